// The reception monitor: stop area and pause display, following the chat
// window, the web reception accounts and their requests to the web
// adapters, notes, minimising, the log view's end with the window, and the
// error-report collector — on the in-memory desktop.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "apps/monitor/listen_frame.h"
#include "apps/account/qr_frame.h"
#include "apps/monitor/submit_erro_frame.h"
#include "gui_helpers.h"
#include "monitor_env.h"
#include "platform/sim.h"
#include "tk/styles.h"
#include "widgets/logger_frame.h"
#include "widgets/scroll_frame.h"

namespace monitor_test {
namespace {

using lq::apps::monitor::LocalListenFrame;
using lq::apps::monitor::SubmitErroFrame;

const auto* kEnv = ::testing::AddGlobalTestEnvironment(new TkEnv);

class Monitor : public WithStandin {
 protected:
  void SetUp() override {
    WithStandin::SetUp();
    sim = std::make_shared<lq::platform::SimBackend>(1280, 1024);
    lq::platform::install(sim);
    params->stop_flag = false;
    params->selected_platforms.set({"拼多多", "京东"});
  }
  void TearDown() override {
    params->stop("测试结束");
    if (top.exists()) top.destroy();
    app().update();
    monitor.reset();
    lq::platform::install(nullptr);
    WithStandin::TearDown();
  }
  void open() {
    top = lq::tk::toplevel(lq::tk::root());
    lq::tk::wm_title(top, "栖蓝智能-监听窗口");
    LocalListenFrame::Options o;
    o.ui = boxes.ui();
    o.timers = false;
    monitor = std::make_shared<LocalListenFrame>(top, *params, lq::tk::Args{}, o);
    app().update();
  }
  // The log view below the monitor, as reception opens it, made the
  // program's logger.
  std::shared_ptr<lq::widgets::LoggerFrame> open_log_view() {
    auto view = std::make_shared<lq::widgets::LoggerFrame>(top);
    view->frame.grid({"-row", 2, "-column", 0, "-sticky", "nsew"});
    params->logger->set_target(view);
    app().update();
    return view;
  }
  std::vector<std::string> row_texts() {
    std::vector<std::string> out;
    for (auto& b : monitor->status_buttons) out.push_back(b.cget("-text"));
    return out;
  }
  int canvas_height() { return std::stoi(monitor->showing_drivers_content_frame->canvas.cget("-height")); }
  ojson queue() { return params->drvers_for_add.value(); }
  ojson cookies() { return ojson::parse(R"([{"name":"sid","value":"secret"}])"); }

  Boxes boxes;
  std::shared_ptr<lq::platform::SimBackend> sim;
  lq::tk::Widget top;
  std::shared_ptr<LocalListenFrame> monitor;
};

TEST_F(Monitor, SavedAccountsStartGreyAndFollowTheRegistry) {
  params->save_web_cookie(cookies(), "店铺A", "pddweb");
  params->save_web_cookie(cookies(), "店铺B", "xianyvweb");
  params->drvers_for_add.set(ojson::array({ojson{{"name", "old"}, {"platform", "pddweb"}, {"cookies", ojson::array()}}}));
  open();
  EXPECT_EQ(queue(), ojson::array());  // left-over requests are dropped
  EXPECT_EQ(row_texts(), (std::vector<std::string>{"店铺A - 拼多多 - 未登录，点击登录", "店铺B - 闲鱼 - 未登录，点击登录"}));
  EXPECT_EQ(canvas_height(), 100);

  params->refresh_showing_drivers("4242", "店铺A", "pddweb", cookies());
  monitor->refresh_opend_drivers();
  EXPECT_EQ(row_texts()[0], "店铺A - 拼多多 - 已登录，点击显示");
  EXPECT_EQ(monitor->status_buttons[0].cget("-style"), lq::tk::style("info", "TButton"));
  params->set_showing_driver_msg_in("店铺A", "pddweb", true);
  params->set_showing_driver_msg_in("店铺B", "xianyvweb", true);
  monitor->refresh_opend_drivers();
  EXPECT_EQ(row_texts(), (std::vector<std::string>{"店铺A - 拼多多 - 新消息处理中，点击显示",
                                                   "店铺B - 闲鱼 - 新消息处理中，点击显示"}));
  EXPECT_EQ(monitor->status_buttons[1].cget("-style"), lq::tk::style("warning", "TButton"));
  // A not logged-in row asks for a window even while it shows new messages:
  // here its platform is not selected, so it is refused.
  monitor->status_buttons[1].call({"invoke"});
  EXPECT_EQ(boxes.infos.back(), "开始接待前未勾选闲鱼平台，无法直接打开闲鱼浏览器登录。");
  EXPECT_EQ(queue(), ojson::array());

  // Heights follow the number of entries.
  const std::vector<std::pair<int, int>> heights = {{3, 200}, {5, 200}, {6, 400}, {7, 400}};
  int added = 2;
  for (auto [n, h] : heights) {
    while (added < n) params->refresh_showing_drivers("", "帐号" + std::to_string(added++), "jingdongweb", cookies());
    monitor->refresh_opend_drivers();
    EXPECT_EQ(canvas_height(), h) << n;
    EXPECT_EQ(monitor->status_buttons.size(), static_cast<size_t>(n));
  }
  // A change of the cookies alone redraws the rows.
  auto before = monitor->status_buttons[0].path();
  params->refresh_showing_drivers("4242", "店铺A", "pddweb", ojson::parse(R"([{"name":"sid","value":"new"}])"));
  monitor->refresh_opend_drivers();
  EXPECT_NE(monitor->status_buttons[0].path(), before);
  // After reception stops the rows stay as they are.
  monitor->stop_listen();
  params->refresh_showing_drivers("", "迟到的帐号", "jingdongweb", cookies());
  monitor->refresh_opend_drivers();
  EXPECT_EQ(monitor->status_buttons.size(), 7u);
}

TEST_F(Monitor, SavedAccountRequestsAreQueuedOnce) {
  params->save_web_cookie(cookies(), "店铺A", "pddweb");
  open();
  monitor->status_buttons[0].call({"invoke"});
  monitor->status_buttons[0].call({"invoke"});
  ASSERT_EQ(queue().size(), 1u);
  EXPECT_EQ(queue()[0]["name"], "店铺A");
  EXPECT_EQ(queue()[0]["platform"], "pddweb");
  EXPECT_EQ(queue()[0]["cookies"], cookies());
  EXPECT_EQ(boxes.infos.size(), 2u);
  EXPECT_EQ(boxes.infos[0],
            "新的浏览器窗口将在若干秒后自动打开并登录，如若网页加载完毕后一直停留在登录界面，则登录信息过期需要重新登录");
}

TEST_F(Monitor, AddAccountDialogQueuesBlankWindowsPerPlatform) {
  params->selected_platforms.set({"千牛", "拼多多", "测试"});
  params->use_pdd_web = false;
  open();
  for (int round = 0; round < 2; ++round) {
    monitor->add_browser_button.call({"invoke"});
    app().update();
    ASSERT_EQ(monitor->add_buttons.size(), 2u);  // the test platform has no accounts to add
    EXPECT_EQ(monitor->add_buttons[1].cget("-text"), "拼多多（请勾选接待平台后，勾选接待网页版）");
    monitor->add_buttons[1].call({"invoke"});
    EXPECT_FALSE(monitor->add_browser_window.exists());
  }
  ASSERT_EQ(queue().size(), 2u);
  EXPECT_EQ(queue()[1], (ojson{{"name", "new"}, {"platform", "pddweb"}, {"cookies", ojson::array()}}));
  EXPECT_EQ(boxes.infos.back(), "新的浏览器窗口将在若干秒后自动打开，请以任意方式登录，登陆后该账号登录状态将被保存");

  monitor->open_add_browser_window();
  app().update();
  for (const auto& b : monitor->add_buttons) EXPECT_NE(b.cget("-text"), "测试");
  monitor->add_buttons[0].call({"invoke"});
  EXPECT_FALSE(monitor->add_browser_window.exists());
  EXPECT_NE(boxes.infos.back().find("千牛接待多个店铺时"), std::string::npos);
}

TEST_F(Monitor, NotesAreShownAndSavedWithTheLogin) {
  params->save_web_cookie(cookies(), "店铺A", "pddweb");
  open();
  monitor->edit_show_name_buttons[0].call({"invoke"});
  app().update();
  EXPECT_EQ(monitor->show_name_entry.call({"get"}), "店铺A");
  EXPECT_EQ(monitor->account_label.cget("-text"), "账号：店铺A");
  server->clear_requests();
  monitor->show_name_entry.call({"delete", 0, "end"});
  monitor->show_name_entry.call({"insert", 0, "  主店  "});
  monitor->sure_edit_showing_name_button.call({"invoke"});
  gui_test::settle();
  EXPECT_FALSE(monitor->edit_show_name_window.exists());
  EXPECT_EQ(params->web_cookies()[0]["show_name"], "  主店  ");
  EXPECT_FALSE(server->requests().empty());  // all settings went to the service
  monitor->refresh_opend_drivers();
  EXPECT_EQ(row_texts()[0], "  主店   - 拼多多 - 未登录，点击登录");

  // An empty note shows an empty name.
  monitor->sure_edit_show_name(params->showing_drivers()[0], "");
  gui_test::settle();
  monitor->refresh_opend_drivers();
  EXPECT_EQ(row_texts()[0], " - 拼多多 - 未登录，点击登录");

  // An account logged in by hand but never saved keeps its note in the
  // registry only.
  params->refresh_showing_drivers("9", "手动帐号", "pddweb", cookies());
  server->clear_requests();
  monitor->sure_edit_show_name(ojson{{"name", "手动帐号"}, {"platform", "pddweb"}}, "临时");
  gui_test::settle();
  EXPECT_TRUE(server->requests().empty());
  EXPECT_EQ(params->showing_drivers()[1]["show_name"], "临时");

  // Deleting removes the saved login and the row.
  monitor->refresh_opend_drivers();
  gui_test::press(monitor->delete_buttons[0]);
  monitor->refresh_opend_drivers();
  EXPECT_EQ(row_texts(), std::vector<std::string>{"临时 - 拼多多 - 已登录，点击显示"});
  EXPECT_TRUE(params->web_cookies().empty());
}

// The save of the record after a saved login is deleted, answered late:
// the monitor answers meanwhile and shows that it waits; then the login is
// gone from the monitor and from the service.
TEST_F(Monitor, DeletingALoginAnswersWhileItsSaveIsSlowThenTheServiceForgetsIt) {
  params->save_web_cookie(cookies(), "店铺A", "pddweb");
  params->save_web_cookie(cookies(), "店铺B", "pddweb");
  open();
  monitor->refresh_opend_drivers();
  constexpr int kLateMs = 700;
  server->set_fault("/savesettings", {lq::standin::Fault::slow, kLateMs});
  const gui_test::Waited waited = gui_test::wait_out([&] {
    monitor->delete_buttons[0].call({"invoke"});
    return top;
  });
  server->clear_faults();
  EXPECT_TRUE(waited.held);
  // On the GUI thread the save would hold the monitor for all of it.
  EXPECT_LT(waited.longest_gap_s, 0.5) << "the monitor did not answer for " << waited.longest_gap_s << " s";
  EXPECT_GE(waited.took_s, kLateMs / 1000.0);
  EXPECT_EQ(waited.caption, "正在保存至云端，请稍候...");
  monitor->refresh_opend_drivers();
  EXPECT_EQ(row_texts(), std::vector<std::string>{"店铺B - 拼多多 - 未登录，点击登录"});
  std::vector<std::string> stored;
  for (const auto& login : params->stored_user_record().value("web_cookies", ojson::array()))
    stored.push_back(login.value("name", ""));
  EXPECT_EQ(stored, std::vector<std::string>{"店铺B"});

  // The service refuses the save: the login is gone here, and the log view
  // says that the service still holds it, and why.
  auto view = open_log_view();
  server->set_fault("/savesettings", {lq::standin::Fault::refuse, 0, 0, "保存失败：账号已冻结"});
  gui_test::press(monitor->delete_buttons[0]);
  server->clear_faults();
  EXPECT_TRUE(params->web_cookies().empty());
  auto said = [&] { return view->text.call({"get", "1.0", "end"}); };
  ASSERT_TRUE(pump_until([&] { return said().find("店铺B") != std::string::npos; }, 5));
  EXPECT_NE(said().find("接待账号“店铺B”的删除未能保存至云端：保存失败：账号已冻结"), std::string::npos) << said();
}

TEST_F(Monitor, WindowsOfRowsAreShownAndAllAreMinimised) {
  auto a = sim->add_window("拼多多商家后台 - 店铺A", {0, 0, 800, 600});
  auto b = sim->add_window("京东 - 店铺B", {0, 0, 800, 600});
  auto h = [](const lq::platform::SimElementPtr& w) { return std::to_string(w->native_handle()); };
  params->save_web_cookie(cookies(), "无窗口", "pddweb");
  open();
  params->refresh_showing_drivers(h(a), "店铺A", "pddweb", cookies());
  params->refresh_showing_drivers("not-a-handle", "坏句柄", "jingdongweb", cookies());
  params->refresh_showing_drivers(h(b), "店铺B", "jingdongweb", cookies());
  monitor->refresh_opend_drivers();
  monitor->iconfy_button.call({"invoke"});
  // Entries without a window are skipped and a bad handle stops nothing.
  EXPECT_TRUE(sim->desktop().is_iconic(a->native_handle()));
  EXPECT_TRUE(sim->desktop().is_iconic(b->native_handle()));
  monitor->status_buttons[1].call({"invoke"});
  EXPECT_FALSE(sim->desktop().is_iconic(a->native_handle()));
  EXPECT_EQ(sim->desktop().foreground(), a->native_handle());
  // A closed window: the click does nothing, the rows go on.
  sim->close_window(b->native_handle());
  monitor->status_buttons[3].call({"invoke"});
  monitor->refresh_opend_drivers();
  EXPECT_EQ(monitor->status_buttons.size(), 4u);
}

TEST_F(Monitor, StopAreaStopsAndShowsThePauseFromAnyThread) {
  open();
  EXPECT_EQ(monitor->stop_buttons[1].cget("-text"), "鼠标点击红色区域，可停止接待");
  params->pause_flag = true;
  std::thread([&] { monitor->check_pause(); }).join();
  ASSERT_TRUE(pump_until([&] { return monitor->stop_buttons[1].cget("-text") != "鼠标点击红色区域，可停止接待"; }));
  EXPECT_EQ(monitor->stop_buttons[1].cget("-text"), "已暂停接待，鼠标点击灰色区域，可停止接待");
  EXPECT_EQ(monitor->stop_buttons[2].cget("-text"), "按下CTRL键+ALT键+S键可开始接待");
  for (auto& b : monitor->stop_buttons) EXPECT_EQ(b.cget("-style"), lq::tk::style("secondary", "TButton"));
  params->pause_flag = false;
  monitor->check_pause();
  EXPECT_EQ(monitor->stop_buttons[2].cget("-text"), "按下CTRL键+ALT键+S键可暂停接待");
  params->pause_flag = true;
  monitor->check_pause();
  monitor->stop_buttons[0].call({"invoke"});
  EXPECT_EQ(params->stop_state(), std::make_pair(true, std::string("已主动停止接待")));
}

// A pause set elsewhere (the QianNiu adapter's mouse guard sets the flag
// directly) shows in the stop area at the next refresh, as a pause from the
// main window does, and so does its end.
TEST_F(Monitor, APauseSetElsewhereShowsAtTheNextRefresh) {
  open();
  params->pause_flag = true;
  monitor->refresh_opend_drivers();
  EXPECT_EQ(monitor->stop_buttons[1].cget("-text"), "已暂停接待，鼠标点击灰色区域，可停止接待");
  EXPECT_EQ(monitor->stop_buttons[2].cget("-text"), "按下CTRL键+ALT键+S键可开始接待");
  params->pause_flag = false;
  monitor->refresh_opend_drivers();
  EXPECT_EQ(monitor->stop_buttons[1].cget("-text"), "鼠标点击红色区域，可停止接待");
}

TEST_F(Monitor, FollowsTheChatWindowOfTheSelectedPlatforms) {
  params->selected_platforms.set({});
  open();
  EXPECT_FALSE(monitor->find_windows);
  top.destroy();
  app().update();

  params->selected_platforms.set({"测试"});
  open();
  EXPECT_TRUE(monitor->find_windows);
  EXPECT_EQ(monitor->target_windows, std::vector<std::string>{"AI客服效果测试"});
  lq::tk::wm_set_geometry(top, "+30+40");
  app().update();
  int w = std::stoi(lq::tk::wm_geometry(top));
  int screen = top.winfo_int("screenwidth");
  // Those who place windows beside the monitor hear of each move it makes
  // by following, and only of those.
  int moves = 0;
  monitor->when_followed([&] { ++moves; });
  auto other = sim->add_window("记事本", {0, 0, 300, 300});
  sim->desktop().set_foreground(other->native_handle());
  monitor->follow_target_window();
  app().update();
  EXPECT_NE(lq::tk::wm_geometry(top).find("+30+40"), std::string::npos);
  EXPECT_EQ(moves, 0);

  auto chat = sim->add_window("AI客服效果测试", {100, 50, 600, 450});
  sim->desktop().set_foreground(chat->native_handle());
  monitor->follow_target_window();
  app().update();
  EXPECT_NE(lq::tk::wm_geometry(top).find("+600+50"), std::string::npos) << lq::tk::wm_geometry(top);
  EXPECT_EQ(moves, 1);
  monitor->follow_target_window();  // the chat window has not moved, nor has the monitor
  app().update();
  EXPECT_EQ(moves, 1);

  chat->set_rect({screen - w - 100, 70, screen - 20, 400});
  monitor->follow_target_window();
  app().update();
  EXPECT_NE(lq::tk::wm_geometry(top).find("+" + std::to_string(screen - w) + "+70"), std::string::npos)
      << lq::tk::wm_geometry(top);
  EXPECT_EQ(moves, 2);

  // Level with a chat window lower down, the monitor's foot stays on the
  // screen.
  const int screen_h = top.winfo_int("screenheight"), h = top.winfo_int("height");
  chat->set_rect({100, screen_h - 50, 600, screen_h});
  monitor->follow_target_window();
  app().update();
  EXPECT_NE(lq::tk::wm_geometry(top).find("+600+" + std::to_string(screen_h - h)), std::string::npos)
      << lq::tk::wm_geometry(top) << " on a screen " << screen_h << " high";
  EXPECT_EQ(moves, 3);
  monitor->when_followed(nullptr);
}

TEST_F(Monitor, ClosingTheMonitorDetachesTheLogView) {
  open();
  auto view = open_log_view();
  top.destroy();
  app().update();
  EXPECT_EQ(params->logger->target(), nullptr);
  std::thread([&] {
    for (int i = 0; i < 50; ++i) params->logger->info("迟到的日志");
  }).join();
  app().update();
}

// A buyer message of 5 MB on one line, logged by a reception thread: the
// monitor shows its start and keeps answering (its stop area too).
TEST_F(Monitor, AFiveMegabyteBuyerMessageIsShownWithinAFrame) {
  open();
  auto view = open_log_view();
  std::string message;
  while (message.size() < (5u << 20)) message += "亲，这件衣服有没有大一号的，颜色和图片一样吗？";
  std::thread([&] { params->logger->info("客户问题为：" + message); }).join();
  auto shown = [&] { return view->text.call({"get", "1.0", "end"}).find("全文共") != std::string::npos; };
  for (int i = 0; i < 200 && !shown(); ++i) {
    auto t0 = std::chrono::steady_clock::now();
    app().update();
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(1)) << "update " << i;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_TRUE(shown());
  const std::string text = view->text.call({"get", "1.0", "end"});
  EXPECT_LT(text.size(), 10'000u);
  EXPECT_NE(text.find("客户问题为：亲，这件衣服"), std::string::npos);
  monitor->stop_buttons[1].call({"invoke"});
  EXPECT_EQ(params->stop_state(), std::make_pair(true, std::string("已主动停止接待")));
}

TEST_F(Monitor, ErrorCollectorDumpsOnlyChatClientWindows) {
  fs::path log_dir = root / "work" / "data" / "log";
  auto chat = sim->add_window("千牛接待台", {0, 0, 400, 300});
  auto list = chat->add("会话列表", "List", {0, 0, 100, 300});
  list->add("买家甲", "ListItem", {0, 0, 100, 20});
  list->add("买家乙", "ListItem", {0, 20, 100, 40});
  sim->add_window("", {0, 0, 10, 10});
  sim->add_window("网上银行", {0, 0, 10, 10});
  // Topmost first: 网上银行 (0), untitled (1), 千牛接待台 (2).
  top = lq::tk::toplevel(lq::tk::root());
  SubmitErroFrame::Options o;
  o.ui = boxes.ui();
  o.title_fragments = {"-接待中心", "千牛接待台"};
  o.log_dir = log_dir;
  o.clock = std::make_shared<lq::FakeClock>();
  auto frame = std::make_shared<SubmitErroFrame>(top, "http://127.0.0.1:8765/contact", o);
  frame->frame.grid({"-row", 0, "-column", 0});
  EXPECT_TRUE(frame->qrframe->img.has_value());  // a code was drawn
  frame->collect_erro_info_button.call({"invoke"});
  frame->collect_erro_info_button.call({"invoke"});  // while collecting
  ASSERT_TRUE(pump_until([&] { return frame->collect_erro_info_button.cget("-state") == "disabled"; }));
  EXPECT_EQ(frame->collect_erro_info_button.cget("-text"), "已收集完成，请扫码发送错误信息");
  EXPECT_EQ(boxes.infos, std::vector<std::string>{"正在收集错误信息中，请勿重复点击"});
  std::vector<fs::path> files;
  for (auto& e : fs::directory_iterator(log_dir)) files.push_back(e.path());
  ASSERT_EQ(files.size(), 1u);
  EXPECT_NE(files[0].filename().string().find("_2.w"), std::string::npos) << files[0];
  std::ifstream in(files[0], std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), {});
  EXPECT_NE(text.find("\"name\": \"买家乙\""), std::string::npos);
  EXPECT_NE(text.find("\"path\": \"0,0,1\""), std::string::npos);
  EXPECT_EQ(text.find("网上银行"), std::string::npos);
  frame->open_folder_button.call({"invoke"});
  EXPECT_EQ(boxes.opened_folders, std::vector<std::string>{log_dir.string()});
  top.destroy();
  app().update();
}

}  // namespace
}  // namespace monitor_test
