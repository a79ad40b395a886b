// The main window against the stand-in service under Xvfb: start-up, the
// reception control frame's start / test / stop, the checks that refuse a
// start, the platform settings windows, notices and the update window.
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "apps/account/signed_in_windows.h"
#include "apps/main/logic.h"
#include "apps/main/parts.h"
#include "apps/monitor/check_msg_frame.h"
#include "gui_fixture.h"
#include "plain_parts.h"
#include "platform/platform.h"
#include "scripts/test_chat.h"
#include "tls_server.h"
#include "tools/image.h"
#include "tools/text.h"
#include "utils/gust_manage.h"

namespace apps_main_test {
namespace {

using ojson = nlohmann::ordered_json;
using State = lq::apps::StartFrame::State;

const auto* kEnv = ::testing::AddGlobalTestEnvironment(new GuiEnv);

std::string text_of(const lq::tk::Widget& w) { return w.cget("-text"); }

// Saves what the screen shows of the main window as a PNG.
void save_screenshot(const fs::path& file) {
  auto& app = lq::tk::App::get();
  app.update();
  lq::tk::Widget r = lq::tk::root();
  int x = r.winfo_int("rootx"), y = r.winfo_int("rooty"), w = r.winfo_int("width"), h = r.winfo_int("height");
  auto png = lq::tools::encode_png(lq::platform::screen().capture({x, y, x + w, y + h}));
  std::ofstream f(file, std::ios::binary);
  f.write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
}

TEST_F(GuiTest, StartUpShowsLoadingThenThePanels) {
  make_params();
  mw = std::make_unique<MainWindow>(*params, plain_options());
  // Loading: the indicator alone, the entry's title, no main window yet.
  EXPECT_EQ(mw->load_frame->amount(), 8);
  EXPECT_EQ(lq::tk::App::get().call({"wm", "title", "."}), "栖蓝智能");
  EXPECT_EQ(params->main_window.load(), nullptr);
  ASSERT_TRUE(pump_until([&] { return mw->ready(); }));

  EXPECT_EQ(params->main_window.load(), mw.get());
  EXPECT_FALSE(mw->load_frame->frame.exists());
  // The title of the server configuration, with the program's version.
  EXPECT_EQ(lq::tk::App::get().call({"wm", "title", "."}), params->title.get());
  EXPECT_NE(params->title.get(), "栖蓝智能");
  EXPECT_TRUE(mw->start_frame->frame.exists());
  EXPECT_EQ(text_of(mw->start_frame->frame), "开始接待");
  EXPECT_EQ(text_of(mw->document_button), "点击查看操作教程");
  for (auto* p : {&mw->userframe, &mw->qrframe, &mw->mydata_pool, &mw->data_pool_frame, &mw->emo_level_frame,
                  &mw->keywords_frame, &mw->keywords_replace_frame})
    EXPECT_TRUE(p->frame.exists());
  EXPECT_TRUE(rec.boxes.empty());  // the configuration was fetched

  // A new user signs in with the demo account on the user panel.
  std::vector<lq::tk::Widget> entries;
  lq::tk::Widget login;
  for (auto& w : mw->userframe.frame.children()) {
    if (w.winfo("class") == "TEntry") entries.push_back(w);
    if (w.winfo("class") == "TButton") login = w;
  }
  ASSERT_EQ(entries.size(), 2u);
  entries[0].call({"insert", 0, server().demo_username()});
  entries[1].call({"insert", 0, server().demo_password()});
  login.call({"invoke"});
  EXPECT_TRUE(params->logined);

  // The help buttons copy, open and tell.
  mw->document_button.call({"invoke"});
  ASSERT_EQ(rec.urls.size(), 1u);
  EXPECT_EQ(rec.urls[0], params->document_url.get());
  EXPECT_EQ(rec.clips, rec.urls);
  EXPECT_NE(rec.messages("info").at(0).find("对应网址(" + params->document_url.get() + ")已复制到剪贴板"),
            std::string::npos);
  // A link the service left empty says so and opens nothing.
  ASSERT_EQ(params->video_url.get(), "");
  mw->video_button.call({"invoke"});
  EXPECT_EQ(rec.urls.size(), 1u);
  EXPECT_EQ(rec.messages("info").back(), lq::apps::kNoLinkText);
}

// A page that no browser could open (the opener fails, as a browser refusing
// to run as root does) is told with its address, which is copied.
TEST_F(GuiTest, FailedBrowserStartShowsAndCopiesTheAddress) {
  auto& app = lq::tk::App::get();
  const std::string url = "http://127.0.0.1:6698/";
  struct Case {
    const char* opener;
    std::string url;
    bool told;
  } cases[] = {{"false", url, true}, {"/nonexistent/opener", url, true}, {"true", "file:///etc/passwd", true},
               {"true", url, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.opener) + " " + c.url);
    lq::tools::set_url_opener(c.opener);
    app.call({"clipboard", "clear"});
    size_t before = lq::tk::root().children().size();
    lq::apps::default_ui().open_url(c.url);
    bool shown = pump_until([&] { return lq::tk::root().children().size() > before; }, c.told ? 10 : 1);
    EXPECT_EQ(shown, c.told);
    if (!shown) continue;
    lq::tk::Widget notice = lq::tk::root().children().back();
    std::string text;
    for (auto& w : notice.children())
      if (w.winfo("class") == "Text") text = w.call({"get", "1.0", "end-1c"});
    EXPECT_EQ(text, lq::apps::browser_failed_text(c.url));
    EXPECT_EQ(app.call({"clipboard", "get"}), c.url);
    notice.destroy();
  }
  lq::tools::set_url_opener("true");
}

// A failure of code the event loop ran is written to the day's error log
// with its trace; the seller hears of it in Chinese, except when it only
// says that a window went meanwhile; Tk's own error dialog never shows.
TEST_F(GuiTest, FailuresOfTimersAndBindingsGoToTheErrorLog) {
  make_window();
  auto& app = lq::tk::App::get();
  const size_t boxes = rec.boxes.size();
  app.eval_internal("after 0 {error 定时任务失败}");
  app.eval_internal("after 0 {.closed.window configure -text x}");
  bool done = false;
  app.after(50, [&] { done = true; });
  ASSERT_TRUE(pump_until([&] { return done; }));
  ASSERT_EQ(rec.boxes.size(), boxes + 1);
  EXPECT_EQ(rec.boxes.back().kind, "error");
  EXPECT_EQ(rec.boxes.back().message, lq::apps::kBackgroundError);
  std::string log;
  for (const auto& f : fs::directory_iterator(lq::tools::erro_path())) {
    std::ifstream in(f.path());
    log += std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  EXPECT_NE(log.find("界面程序错误：定时任务失败"), std::string::npos);
  EXPECT_NE(log.find("error 定时任务失败"), std::string::npos);  // the trace
  EXPECT_NE(log.find("invalid command name \".closed.window\""), std::string::npos);
  for (auto& w : lq::tk::root().children()) EXPECT_NE(w.winfo("class"), "Dialog");
}

TEST_F(GuiTest, ScreenshotOfTheProgramsMainWindow) {
  make_params();
  sign_in();  // saved credentials: start-up signs in again
  MainWindow::Options o;
  o.title = params->title.get();
  o.ui = rec.ui();
  o.hot_key = false;
  o.parts = lq::apps::program_parts();
  mw = std::make_unique<MainWindow>(*params, std::move(o));
  ASSERT_TRUE(pump_until([&] { return mw->ready(); }));
  EXPECT_TRUE(params->logined);
  // The help buttons stand in column 1 of the contact code's frame.
  auto info = lq::tk::split_list(lq::tk::App::get().call({"grid", "info", mw->video_button.path()}));
  EXPECT_EQ(info.at(1), mw->qrframe.frame.path());
  const char* bin = std::getenv("LQ_BINARY_DIR");
  fs::path shot = fs::path(bin ? bin : ".") / "apps_main_window.png";
  save_screenshot(shot);
  EXPECT_GT(fs::file_size(shot), 1000u);
}

TEST_F(GuiTest, TestRunWithTheProgramsMonitorAndTestChat) {
  make_program_window();
  sign_in();
  auto& sf = *mw->start_frame;
  gui_test::press(sf.test_button);
  ASSERT_EQ(sf.state(), State::testing);
  lq::scripts::TestChatModel* chat = params->test_frame.load();
  ASSERT_NE(chat, nullptr);
  chat->buyer_says("怎么退货？");
  ASSERT_TRUE(pump_until([&] { return chat->talk_history().size() >= 2; }, 60));
  EXPECT_NE(chat->talk_history().back().find("7天内"), std::string::npos) << chat->talk_history().back();
  EXPECT_TRUE(sf.listen_frame->find_windows());
  // What the monitor's stop area does.
  params->stop("已主动停止接待");
  ASSERT_TRUE(pump_until([&] { return !rec.notions.empty(); }));
  EXPECT_EQ(rec.notions[0].msg, "已主动停止接待");
  EXPECT_TRUE(windows_titled("AI客服效果测试").empty());
  EXPECT_EQ(params->test_frame.load(), nullptr);
}

TEST_F(GuiTest, FailedConfigurationFetchIsReportedOverTheFinishedWindow) {
  make_params(nullptr, "http://127.0.0.1:1");
  make_window();
  EXPECT_TRUE(params->start_failed);
  ASSERT_EQ(rec.boxes.size(), 1u);
  EXPECT_EQ(rec.boxes[0].kind, "error");
  EXPECT_EQ(rec.boxes[0].title, "温馨提示");
  EXPECT_EQ(rec.boxes[0].message,
            "网络请求失败，请检查网络是否通畅。\n并且关闭加速器、科学上网等软件后重新启动栖蓝智能软件！");
  EXPECT_TRUE(mw->start_frame->frame.exists());
}

TEST_F(GuiTest, TestRunOpensTheMonitorAndEndsWithTheReasonShown) {
  make_window();
  sign_in();
  auto& sf = *mw->start_frame;
  gui_test::press(sf.test_button);
  EXPECT_EQ(sf.state(), State::testing);
  EXPECT_FALSE(params->stop_flag);
  EXPECT_EQ(params->selected_platforms.get(), std::vector<std::string>{"测试"});
  std::string prefix = lq::apps::title_prefix(params->title.get());
  ASSERT_EQ(windows_titled(prefix + "-监听窗口").size(), 1u);
  ASSERT_EQ(windows_titled("AI客服效果测试").size(), 1u);
  EXPECT_EQ(sf.runner->thread_count(), 1u);
  EXPECT_EQ(text_of(sf.start_button), "⏸ 接待中...(点击停止接待)");
  EXPECT_EQ(text_of(sf.test_button), "测试中，请前往效果测试窗口操作(点击停止测试)");
  EXPECT_EQ(params->logger->target(), sf.log_panel.logger);

  // The test platform answers the buyer from the demo knowledge base.
  lq::scripts::TestChatModel* chat = params->test_frame.load();
  ASSERT_NE(chat, nullptr);
  chat->buyer_says("发什么快递？");
  ASSERT_TRUE(pump_until([&] { return chat->talk_history().size() >= 2; }, 60));
  EXPECT_NE(chat->talk_history().back().find("云雀"), std::string::npos) << chat->talk_history().back();

  // The stop button: the buttons at once, the windows and the notice at the
  // next tick of the stop check.
  gui_test::press(sf.start_button);
  EXPECT_TRUE(params->stop_flag);
  EXPECT_EQ(params->stop_info.get(), "已主动停止接待");
  EXPECT_EQ(text_of(sf.start_button), "▶ 开始接待");
  EXPECT_EQ(text_of(sf.test_button), "测试AI客服回复效果");
  ASSERT_TRUE(pump_until([&] { return !rec.notions.empty(); }));
  EXPECT_EQ(rec.notions[0].msg, "已主动停止接待");
  EXPECT_EQ(rec.notions[0].title, "提示");
  EXPECT_EQ(rec.notions[0].height, 5);
  EXPECT_TRUE(rec.notions[0].alert);
  EXPECT_TRUE(windows_titled(prefix + "-监听窗口").empty());
  EXPECT_TRUE(windows_titled("AI客服效果测试").empty());
  EXPECT_FALSE(sf.stop_check_running());

  // A second run ended by signing out.
  gui_test::press(sf.test_button);
  EXPECT_EQ(sf.state(), State::testing);
  params->sign_out();
  ASSERT_TRUE(pump_until([&] { return rec.notions.size() == 2; }));
  EXPECT_EQ(rec.notions[1].msg, "已退出登录");
  EXPECT_EQ(sf.state(), State::stopped);
  EXPECT_TRUE(windows_titled("AI客服效果测试").empty());
}

TEST_F(GuiTest, ReceptionOnAPlatformWithTrainingModeAndTheMonitorsStopArea) {
  lq::adapters::AdapterFactory adapters;
  adapters.jingdong_web = [](Params&) { return std::make_unique<IdleConsole>(); };
  make_window(false, 3600 * 1000, std::move(adapters));
  sign_in();
  params->mynames.set({"演示店铺"});
  auto& sf = *mw->start_frame;
  sf.set_var(sf.platform_vars[3], true);  // 京东: no set-up notice
  sf.set_var(sf.switch_var_wait_check, true);
  params->notice_number.set("5");
  gui_test::press(sf.start_button);
  ASSERT_EQ(sf.state(), State::receiving);
  EXPECT_EQ(params->selected_platforms.get(), std::vector<std::string>{"京东"});
  EXPECT_TRUE(params->wait_check);
  EXPECT_EQ(params->notice_number.get(), "");
  EXPECT_EQ(params->emos.get(), lq::apps::build_emos(params->emo_settings.value()));
  EXPECT_NE(params->emos.get().find("3，当前聊天状态不属于以上情景\n"), std::string::npos);  // two demo scenarios
  std::string prefix = lq::apps::title_prefix(params->title.get());
  EXPECT_EQ(windows_titled(prefix + "-训练窗口").size(), 1u);
  EXPECT_EQ(sf.test_button.cget("-state"), "disabled");  // no test beside reception
  // The monitor's stop area ends the run like the stop button.
  lq::tk::App::get().call({"event", "generate", sf.listen_frame->frame().children().at(0).path(), "<Button-1>"});
  EXPECT_TRUE(params->stop_flag);
  ASSERT_TRUE(pump_until([&] { return !rec.notions.empty(); }));
  EXPECT_EQ(rec.notions[0].msg, "已主动停止接待");
  EXPECT_TRUE(windows_titled(prefix + "-训练窗口").empty());
  EXPECT_EQ(sf.test_button.cget("-state"), "normal");
}

// A reception that ends while its start still opens its windows (a ticked
// platform that cannot be served here stops reception at once, from its
// listener's thread, at whatever step the start is): the main window shows
// "▶ 开始接待" and an enabled test button in the turn that shows the reason,
// and nothing is left open. The stop comes while the monitor opens, while
// the review window opens, and from QianNiu's listener itself.
TEST_F(GuiTest, ReceptionEndedWhileItsWindowsOpenLeavesTheMainWindowStopped) {
  const char* kReason = "无法开始接待：所勾选的平台（千牛）在本系统上均无法接待，已停止接待";
  enum class StopAt { monitor, review, listener };
  for (StopAt at : {StopAt::monitor, StopAt::review, StopAt::listener}) {
    SCOPED_TRACE(static_cast<int>(at));
    make_params();
    MainWindow::Options o = plain_options();
    Params* p = params.get();
    auto listen = o.parts.listen_frame;
    o.parts.listen_frame = [=](const lq::tk::Widget& master, Params& pp) {
      if (at == StopAt::monitor) p->stop(kReason);
      return listen(master, pp);
    };
    auto review = o.parts.check_msg_frame;
    o.parts.check_msg_frame = [=](const lq::tk::Widget& master, Params& pp) {
      if (at == StopAt::review) p->stop(kReason);
      return review(master, pp);
    };
    mw = std::make_unique<MainWindow>(*params, std::move(o));
    ASSERT_TRUE(pump_until([&] { return mw->ready(); }));
    sign_in();
    params->mynames.set({"演示店铺"});
    auto& sf = *mw->start_frame;
    sf.set_var(sf.platform_vars[0], true);  // 千牛, with its set-up notice answered "继续接待"
    sf.set_var(sf.switch_var_wait_check, true);
    rec.notions.clear();
    sf.start_button.call({"invoke"});
    ASSERT_TRUE(pump_until([&] { return !rec.notions.empty(); }, 10));
    EXPECT_EQ(rec.notions[0].msg, kReason);
    EXPECT_EQ(sf.state(), State::stopped);
    EXPECT_EQ(text_of(sf.start_button), "▶ 开始接待");
    EXPECT_EQ(text_of(sf.test_button), "测试AI客服回复效果");
    EXPECT_EQ(sf.test_button.cget("-state"), "normal");
    EXPECT_FALSE(sf.stop_check_running());
    const std::string prefix = lq::apps::title_prefix(params->title.get());
    EXPECT_TRUE(windows_titled(prefix + "-监听窗口").empty());
    EXPECT_TRUE(windows_titled(prefix + "-训练窗口").empty());
    // Nothing later puts it back into the receiving state.
    pump_until([] { return false; }, 0.3);
    EXPECT_EQ(text_of(sf.start_button), "▶ 开始接待");
    EXPECT_EQ(rec.notions.size(), 1u);
    mw.reset();
    for (auto& w : lq::tk::root().children()) w.destroy();
    lq::tk::App::get().update();
    params.reset();
  }
}

// The test chat's close box ends the test as "停止测试" does: the windows
// close, the main window is idle again with the reason shown, and the next
// test's review window starts with an empty reply box, not with the reply
// the last one had.
TEST_F(GuiTest, ClosingTheTestChatEndsTheTest) {
  make_program_window();
  sign_in();
  auto& sf = *mw->start_frame;
  sf.set_var(sf.switch_var_wait_check, true);
  gui_test::press(sf.test_button);  // the test starts once its save is over
  ASSERT_EQ(sf.state(), State::testing);
  params->msg_for_send.set("亲，这是上一次测试的回复");  // what the last review left
  // The close box: what the window manager's WM_DELETE_WINDOW runs.
  const lq::tk::Widget chat = sf.test_window;
  auto& app = lq::tk::App::get();
  app.call({app.call({"wm", "protocol", chat.path(), "WM_DELETE_WINDOW"})});
  EXPECT_TRUE(params->stop_flag);
  EXPECT_EQ(params->stop_info.get(), "已主动停止接待");
  ASSERT_TRUE(pump_until([&] { return !rec.notions.empty(); }));
  EXPECT_EQ(rec.notions[0].msg, "已主动停止接待");
  EXPECT_EQ(sf.state(), State::stopped);
  EXPECT_EQ(text_of(sf.start_button), "▶ 开始接待");
  EXPECT_EQ(text_of(sf.test_button), "测试AI客服回复效果");
  EXPECT_FALSE(chat.exists());
  const std::string prefix = lq::apps::title_prefix(params->title.get());
  EXPECT_TRUE(windows_titled(prefix + "-监听窗口").empty());
  EXPECT_TRUE(windows_titled(prefix + "-训练窗口").empty());

  gui_test::press(sf.test_button);
  ASSERT_EQ(sf.state(), State::testing);
  auto review = std::static_pointer_cast<lq::apps::monitor::CheckMsaFrame>(sf.check_msg_frame.object);
  ASSERT_TRUE(review);
  EXPECT_EQ(review->msg_text.call({"get", "1.0", "end-1c"}), "");
  params->stop("已主动停止接待");
  ASSERT_TRUE(pump_until([&] { return sf.state() == State::stopped; }));
}

TEST_F(GuiTest, StartChecksRefuseInOrderAndLeaveTheFlags) {
  make_window();
  auto& sf = *mw->start_frame;
  auto press_start = [&] {
    rec.boxes.clear();
    params->stop_flag = true;
    params->stop_info.set("");
    params->pause_flag = true;
    gui_test::press(sf.start_button);
  };
  auto last_box = [&] { return rec.boxes.empty() ? std::string() : rec.boxes.back().message; };

  press_start();  // signed out
  EXPECT_EQ(last_box(), "请登录后操作");
  EXPECT_EQ(rec.boxes.back().kind, "info");

  sign_in();
  params->mynames.set({"演示店铺"});
  // No platform ticked.
  press_start();
  EXPECT_EQ(last_box(), "请勾选接待平台后重新点击开始接待！");
  EXPECT_TRUE(params->stop_flag);
  EXPECT_EQ(params->stop_info.get(), "请先勾选目标接待平台");
  EXPECT_TRUE(params->pause_flag);  // cleared only once every check has passed
  EXPECT_TRUE(windows_titled(lq::apps::title_prefix(params->title.get()) + "-监听窗口").empty());
  EXPECT_EQ(sf.state(), State::stopped);

  // A check interval that is no whole number of at least 1: nothing changes.
  for (const char* bad : {"0", "1.5", "", "abc", "-3"}) {
    sf.check_wait_entry.call({"delete", 0, "end"});
    sf.check_wait_entry.call({"insert", 0, bad});
    params->check_wait = 7;
    press_start();
    EXPECT_EQ(rec.boxes.back().kind, "warning") << bad;
    EXPECT_NE(last_box().find("不小于1的整数"), std::string::npos) << bad;
    EXPECT_TRUE(params->stop_flag);
    EXPECT_EQ(params->stop_info.get(), "");
    EXPECT_EQ(params->check_wait, 7);
  }
  sf.check_wait_entry.call({"delete", 0, "end"});
  sf.check_wait_entry.call({"insert", 0, " 2 "});

  // Nicknames: WeChat alone needs none, WeChat with another platform does.
  params->mynames.set({});
  sf.set_var(sf.platform_vars[5], true);
  sf.set_var(sf.platform_vars[0], true);
  rec.answers = {"继续接待", "继续接待"};
  press_start();
  EXPECT_EQ(last_box(), "请在选择平台时填入正确的接待账号昵称全称（接待微信可不填）！");
  EXPECT_EQ(params->selected_platforms.get(), (std::vector<std::string>{"千牛", "微信"}));  // table order
  EXPECT_EQ(params->check_wait, 2);
  EXPECT_EQ(rec.questions.size(), 2u);  // WeChat, then QianNiu

  // The help page of a set-up notice ends the start without a message.
  sf.set_var(sf.platform_vars[0], false);
  rec.questions.clear();
  rec.answers = {"点击前往查看接待微信的必要设置"};
  press_start();
  EXPECT_TRUE(rec.boxes.empty());
  ASSERT_EQ(rec.urls.size(), 1u);
  EXPECT_EQ(rec.urls[0], params->document_url_prefix.get() + "wechat.html");
  EXPECT_TRUE(params->stop_flag);

  // No default knowledge base.
  params->goods_settings.set(ojson::array());
  rec.answers = {"继续接待"};
  press_start();
  EXPECT_EQ(last_box(), "请前往配置默认知识库！");
  EXPECT_TRUE(params->stop_flag);
  rec.boxes.clear();
  params->pause_flag = true;
  gui_test::press(sf.test_button);
  EXPECT_EQ(last_box(), "请前往配置默认知识库！");
  EXPECT_TRUE(params->pause_flag);
  EXPECT_EQ(sf.state(), State::stopped);
}

// The reception settings and switches are the signed-in seller's: signed
// out, ticking a platform or turning a switch answers and changes nothing.
TEST_F(GuiTest, TickingAPlatformOpensItsSettingsOnlyWithADefaultDataset) {
  make_window();
  sign_in();
  auto& sf = *mw->start_frame;
  sf.platform_checkbuttons[3].call({"invoke"});  // 京东
  auto windows = windows_titled("接待设置");
  ASSERT_EQ(windows.size(), 1u);
  EXPECT_TRUE(sf.var(sf.platform_vars[3]));
  sf.platform_checkbuttons[3].call({"invoke"});  // unticking opens and closes nothing
  EXPECT_EQ(windows_titled("接待设置").size(), 1u);
  sf.platform_checkbuttons[5].call({"invoke"});  // 微信
  EXPECT_EQ(windows_titled("微信接待设置").size(), 1u);

  params->goods_settings.set(ojson::array({{{"api_key", ""}}}));
  std::string old_var = sf.platform_vars[0];
  sf.platform_checkbuttons[0].call({"invoke"});  // 千牛
  ASSERT_EQ(rec.notions.size(), 1u);
  EXPECT_EQ(rec.notions[0].msg, "未设置默认知识库！请先前往知识库管理中创建一个知识库，并设置为默认知识库！");
  EXPECT_EQ(rec.notions[0].title, "通知");
  EXPECT_NE(sf.platform_vars[0], old_var);
  EXPECT_FALSE(sf.var(sf.platform_vars[0]));
  EXPECT_EQ(sf.platform_checkbuttons[0].cget("-variable"), sf.platform_vars[0]);
  EXPECT_EQ(windows_titled("接待设置").size(), 1u);
  // The disabled platforms never reach the selection.
  EXPECT_EQ(sf.platform_checkbuttons[7].cget("-state"), "disabled");

  // The settings show the account's reception accounts: sign-out closes
  // them, and while nobody is signed in a ticked box answers and is cleared.
  params->sign_out();
  lq::apps::account::close_signed_in_windows();
  EXPECT_TRUE(windows_titled("接待设置").empty());
  EXPECT_TRUE(windows_titled("微信接待设置").empty());
  sf.platform_checkbuttons[5].call({"invoke"});  // 微信 unticked first
  for (int i : {1, 5}) {  // 拼多多 and 微信
    rec.boxes.clear();
    sf.platform_checkbuttons[i].call({"invoke"});
    EXPECT_EQ(rec.messages(), std::vector<std::string>{"请登录后操作"});
    EXPECT_FALSE(sf.var(sf.platform_vars[i]));
  }
  EXPECT_TRUE(windows_titled("接待设置").empty());
  EXPECT_TRUE(windows_titled("微信接待设置").empty());

  // The two switches answer the same and stay as they are, each way.
  for (const std::string* name : {&sf.switch_var, &sf.switch_var_wait_check})
    for (bool before : {false, true}) {
      SCOPED_TRACE(*name + (before ? " on" : " off"));
      sf.set_var(*name, before);
      rec.boxes.clear();
      (name == &sf.switch_var ? sf.turn_on_emo_listen_switch : sf.wait_check_switch).call({"invoke"});
      EXPECT_EQ(rec.messages(), std::vector<std::string>{"请登录后操作"});
      EXPECT_EQ(sf.var(*name), before);
    }
  // Signed in, a click turns a switch.
  sign_in();
  rec.boxes.clear();
  sf.set_var(sf.switch_var_wait_check, false);
  sf.wait_check_switch.call({"invoke"});
  EXPECT_TRUE(sf.var(sf.switch_var_wait_check));
  EXPECT_TRUE(rec.boxes.empty());
}

TEST_F(GuiTest, NoticesByTypeAndABadOneIsSkipped) {
  make_window(false, 20);
  auto put = [&](ojson n) { params->notion_queue.put(n); };
  auto notice = [](const std::string& id, const std::string& type) {
    return ojson{{"id", id}, {"type", type}, {"title", "标题" + id}, {"content", "内容" + id},
                 {"url", ""},  {"height", 5},   {"width", 40},        {"version", ""}};
  };
  put(ojson{{"id", "bad"}, {"type", "always"}});  // no title or content: skipped, the timer goes on
  ojson linked = notice("once-1", "once");
  linked["url"] = "file:///etc/passwd";  // only web addresses are opened
  put(linked);
  put(notice("start-1", "every_start"));
  put(notice("always-1", "always"));
  put(notice("news-1", "news"));
  put(notice("once-1", "once"));
  put(notice("start-1", "every_start"));
  put(notice("always-1", "always"));
  ojson older = notice("up-1", "update");
  older["version"] = "0.7.6";
  put(older);
  ojson broken = notice("up-2", "update");
  broken["version"] = "7";
  put(broken);
  ASSERT_TRUE(pump_until([&] { return params->notion_queue.empty() && rec.notions.size() >= 4; }));
  pump_until([] { return false; }, 0.2);  // the last tick has run
  std::vector<std::string> shown;
  for (auto& n : rec.notions) shown.push_back(n.msg);
  EXPECT_EQ(shown, (std::vector<std::string>{"内容once-1", "内容start-1", "内容always-1", "内容news-1",
                                             "内容always-1"}));
  EXPECT_EQ(rec.notions[0].title, "标题once-1");
  EXPECT_EQ(rec.notions[0].height, 5);
  EXPECT_EQ(rec.notions[0].url, "");
  EXPECT_FALSE(mw->updating);
  // "once" is remembered across runs in the customer database.
  EXPECT_TRUE(lq::utils::check_notion_id_readed("once-1"));
}

TEST_F(GuiTest, UpdateWindowDownloadsOverHttps) {
  TlsServer tls(make_body(200 * 1024));
  make_params();
  MainWindow::Options o;
  o.title = params->title.get();
  o.ui = rec.ui();
  o.hot_key = false;
  o.notion_interval_ms = 3600 * 1000;
  o.download_folder = root / "Downloads";
  o.update_ca_file = tls.cert().string();
  gui_test::fill_missing_parts(o.parts);
  mw = std::make_unique<MainWindow>(*params, std::move(o));
  ASSERT_TRUE(pump_until([&] { return mw->ready(); }));

  auto offer = [&](const std::string& path) {
    mw->open_update_window(ojson{{"id", 9}, {"type", "update"}, {"version", "0.7.8"}, {"url", tls.url(path)},
                                 {"content", "修复了若干问题"}});
    return mw->update_frame;
  };
  auto finished = [](const std::shared_ptr<lq::apps::UpdateFrame>& f) {
    return [f] {
      std::string s = f->status_label.cget("-text");
      return s.rfind("下载完成", 0) == 0 || s.rfind("下载失败", 0) == 0;
    };
  };

  // Through the notice tick: a newer version opens the window.
  params->notion_queue.put(ojson{{"id", 9}, {"type", "update"}, {"version", "0.7.8"},
                                 {"url", tls.url("/installer.exe")}, {"content", "修复了若干问题"}});
  mw->get_notion();
  ASSERT_TRUE(mw->updating);
  auto f = mw->update_frame;
  EXPECT_EQ(windows_titled("版本更新").size(), 1u);
  EXPECT_EQ(lq::tk::App::get().call({"grab", "current"}), mw->update_window.path());
  EXPECT_EQ(f->notice_text.call({"get", "1.0", "end-1c"}), "修复了若干问题");
  // Another update notice while the window is open is dropped.
  mw->open_update_window(ojson{{"version", "0.7.9"}, {"url", tls.url("/x")}, {"content", ""}});
  EXPECT_EQ(mw->update_frame, f);

  f->download_button.call({"invoke"});
  EXPECT_EQ(f->download_button.cget("-state"), "disabled");
  ASSERT_TRUE(pump_until(finished(f)));
  fs::path file = fs::weakly_canonical(root / "Downloads") / (lq::apps::title_prefix(params->title.get()) +
                                                              "0.7.8安装包.exe");
  EXPECT_NE(f->status_label.cget("-text").find(file.string()), std::string::npos);
  EXPECT_EQ(f->download_button.cget("-text"), "下载完成");
  EXPECT_EQ(f->progress.cget("-value"), std::to_string(tls.body().size()));
  EXPECT_EQ(f->progress.cget("-maximum"), std::to_string(tls.body().size()));
  EXPECT_EQ(f->speed_label.cget("-text").rfind("下载速度: ", 0), 0u);
  {
    std::ifstream in(file, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    EXPECT_EQ(s.str(), tls.body());
  }
  // The vendor's web site instead.
  f->open_url_button.call({"invoke"});
  EXPECT_EQ(rec.urls.back(), params->document_url_prefix.get());
  EXPECT_EQ(rec.boxes.back().title, "更新提示");
  mw->on_update_window_close();
  EXPECT_FALSE(mw->updating);
  fs::remove(file);

  for (auto [path, words] : {std::pair{"/missing.exe", "404"}, std::pair{"/broken.exe", "下载中断"}}) {
    auto g = offer(path);
    g->download_button.call({"invoke"});
    ASSERT_TRUE(pump_until(finished(g))) << path;
    std::string status = g->status_label.cget("-text");
    EXPECT_EQ(status.rfind("下载失败", 0), 0u) << status;
    EXPECT_NE(status.find(words), std::string::npos) << status;
    EXPECT_TRUE(fs::is_empty(root / "Downloads")) << path;  // nothing partial left
    mw->on_update_window_close();
  }
}

}  // namespace
}  // namespace apps_main_test
