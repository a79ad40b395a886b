// The Douyin shop web console in headless Chromium against its fixture
// pages: windows and logins, the workspace pass, the reader, sending,
// uploads, the transfer panel, reload and restart.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "adapters/doudian_web/doudian_pages.h"
#include "adapters/doudian_web/doudian_web.h"
#include "adapters/web_console/console_env.h"
#include "platform/platform.h"
#include "scripts/flow_tools.h"
#include "webdriver/client.h"

namespace {

using lq::adapters::DouDianWeb;
using lq::test::ConsoleEnv;
using lq::test::FixtureServer;
using lq::webdriver::By;
using ojson = nlohmann::ordered_json;
namespace dd = lq::test::doudian;

// The adapter with its page hooks reachable from the tests.
class Console : public DouDianWeb {
 public:
  using DouDianWeb::check_unreply;
  using DouDianWeb::close_tipup;
  using DouDianWeb::DouDianWeb;
};

// Gives back a copy of the first registered window with this name, or a null json when there is
// none. Calling value() on that null throws, so a window that was never registered fails the test
// with an exception instead of a false comparison.
ojson entry(lq::params::Params& p, const std::string& name) {
  for (auto& e : p.showing_drivers())
    if (e.value("name", "") == name) return e;
  return nullptr;
}

// ---------------------------------------------------------------- windows and logins

class DouDianLifecycle : public ::testing::Test {
 protected:
  // The console is left to each test, because its constructor already opens the start windows from
  // doudian_count and the saved logins; both have to be in place before it is built.
  void SetUp() override {
    env = std::make_unique<ConsoleEnv>();
    dd::serve(env->server);
  }
  // The console was built on the params and options of env, so it goes first.
  void TearDown() override {
    console.reset();
    env.reset();
  }
  void save_login(const std::string& name) {
    env->params->save_web_cookie(dd::saved_cookies(name), name, "doudianweb");
  }
  std::unique_ptr<ConsoleEnv> env;
  std::unique_ptr<Console> console;
};

// A start window whose desktop element cannot be looked up: the guess at
// the cause comes with the reason, in the log view and the error log, and
// the window is closed.
TEST_F(DouDianLifecycle, AStartWindowWhoseElementCannotBeLookedUpSaysWhy) {
  env->params->reset_showing_drivers();
  env->params->doudian_count = 1;
  // With a count of 1 this single failure hits the only start window, which is why the list of
  // drivers must end up empty.
  env->desktop.fail_next_lookups(1);
  console = std::make_unique<Console>(*env->params, env->options());
  EXPECT_TRUE(console->drivers.empty());
  const std::string line =
      "对接抖店窗口：抖店登录-抖店后台-抖音电商后台 - Chromium失败，可能是因为窗口加载时间过长，请检查网络。"
      "原因：窗口元素查找超时";
  EXPECT_TRUE(env->logged(line));
  // Comparing the whole vector also shows that the line is written to the error log once and that
  // nothing else lands there.
  EXPECT_EQ(env->error_log, std::vector<std::string>{line});
}

// Four windows are asked for with three saved logins. Window 1 (甲店) fails, window 2 takes 乙店,
// window 3 the expired 丙店, and window 4 has no account. The failed one leaves no gap, so
// drivers[0] is 乙店, drivers[1] is 丙店 and drivers[2] is the empty window.
TEST_F(DouDianLifecycle, StartWindowsTakeSavedLoginsByNumberAndRestoreOnlyParentDomainCookies) {
  for (const char* a : {"甲店", "乙店", "丙店"}) {
    env->server.add_account(a);
    env->server.set_state(a, {{"name", a}});
    save_login(a);
  }
  env->server.expire("丙店");
  env->params->reset_showing_drivers();
  env->params->doudian_count = 4;
  env->desktop.hide_next_browsers(1);  // window 1 shows no desktop window
  // Has the very title the adapter looks for but belongs to another profile folder, so a match by
  // title alone would adopt it; its handle must not turn up in windows_handle.
  const auto foreign = env->desktop.add_foreign_window("抖店登录-抖店后台-抖音电商后台 - Chromium", "chromium (/其他)");
  // Counting starts after the logins above were stored, so the final check on saves covers only
  // what the console's start does.
  env->service->saves = 0;

  console = std::make_unique<Console>(*env->params, env->options());

  ASSERT_EQ(console->drivers.size(), 3u);
  EXPECT_TRUE(env->logged("正在打开第1号浏览器，打开后请自行扫码登录抖店账号..."));
  EXPECT_TRUE(env->logged("第1个浏览器窗口对接失败，已关闭，不影响其他浏览器的运行。原因：桌面上未出现该浏览器的窗口"
                          "（标题含有“抖店登录-抖店后台-抖音电商后台”和“Chromium”，且属于其配置文件夹）"));
  EXPECT_TRUE(env->logged("对接抖店窗口：抖店登录-抖店后台-抖音电商后台 - Chromium中"));
  EXPECT_FALSE(env->logged("正在自动登录账号：甲店,成功登录后请将弹窗关闭！"));  // its window did not open
  EXPECT_TRUE(env->logged("正在自动登录账号：乙店,成功登录后请将弹窗关闭！"));
  EXPECT_TRUE(env->logged("第4号浏览器未设置账号，请手动登录。成功登录后请将弹窗关闭！"));
  EXPECT_EQ(std::count(console->windows_handle.begin(), console->windows_handle.end(), foreign), 0);
  // windows_handle runs parallel to drivers: the same index has to mean the same window in both,
  // also after the failed window was dropped.
  for (size_t i = 0; i < 3; ++i)
    EXPECT_EQ(console->windows_handle[i], env->desktop.handle_of(*console->drivers[i])) << i;

  // window 1 (now number 0) holds 乙店: only the parent-domain cookie
  ojson cookies = console->drivers[0]->get_cookies();
  // The saved login holds two cookies, lq_sid for the parent domain and lq_host for one host. Both
  // flags start false, so the loop has to find the first with its domain intact and must not meet
  // the second.
  bool parent = false, host_only = false;
  for (auto& c : cookies) {
    if (c.value("name", "") == "lq_sid") parent = c.value("domain", "") == ".dd.test";
    if (c.value("name", "") == "lq_host") host_only = true;
  }
  EXPECT_TRUE(parent);
  EXPECT_FALSE(host_only);
  ojson yi = entry(*env->params, "乙店");
  EXPECT_TRUE(yi.value("logined", false));
  // The registry keeps the window handle as decimal text, hence the conversion before comparing.
  EXPECT_EQ(yi.value("handle", ""), std::to_string(console->windows_handle[0]));
  // an expired login ends on the login page, registered as not signed in
  ojson bing = entry(*env->params, "丙店");
  // The fallback is the opposite of what is expected, so an entry that lacks the key fails here
  // instead of passing by default.
  EXPECT_FALSE(bing.value("logined", true));
  EXPECT_TRUE(bing["cookies"].empty());
  EXPECT_NE(console->drivers[1]->current_url().find(dd::kLoginPath), std::string::npos);
  // the start check saves nothing
  EXPECT_EQ(env->service->saves.load(), 0);
  // The names are sized by the four windows asked for, not by the three that opened, and stay
  // blank because no check() has run yet to read them.
  EXPECT_EQ(console->my_names, (std::vector<std::string>(4, "")));
}

TEST_F(DouDianLifecycle, NoStartWindowsAndASignInThroughTheBackOfficeIsSavedOnce) {
  env->params->doudian_count = 0;
  console = std::make_unique<Console>(*env->params, env->options());
  EXPECT_TRUE(console->drivers.empty());
  console->check();  // nothing to do

  // A request with no cookies opens a blank window for a sign-in by hand. The next check() takes
  // it up, but registers nothing and logs no automatic login, since the account is not known yet.
  env->params->drvers_for_add.set(ojson::parse(R"([{"name": "new", "platform": "doudianweb", "cookies": []}])"));
  console->check();
  ASSERT_EQ(console->drivers.size(), 1u);
  EXPECT_TRUE(env->params->showing_drivers().empty());
  EXPECT_TRUE(env->lines_with("正在自动登录账号").empty());

  // the seller scans the code: the login page leads to the back office
  env->server.add_account("新店");
  env->server.set_state("新店", {{"name", "新店"}});
  auto& b = *console->drivers[0];
  // Visiting this address stands in for the scan: it signs 新店 in and leads on to the back office,
  // which the menu_app element then confirms.
  b.get(env->server.signin_url(dd::kLoginHost, "新店", env->server.url(dd::kLoginHost, "/")));
  ASSERT_TRUE(b.check_element_exist(By::id, "menu_app"));
  env->service->saves = 0;
  console->check();  // back office -> workspace, whose name is read: login saved, window registered
  EXPECT_NE(b.current_url().find(dd::kWorkPath), std::string::npos);
  EXPECT_EQ(env->service->saves.load(), 1);
  // A second pass over the same signed-in window must leave the count at 1; the login is saved
  // when the name is first read, not on each pass.
  console->check();
  EXPECT_EQ(env->service->saves.load(), 1);
  ojson e = entry(*env->params, "新店");
  EXPECT_TRUE(e.value("logined", false));
  EXPECT_EQ(e.value("handle", ""), std::to_string(env->desktop.handle_of(b)));

  // a saved account asked for again: registered at once with its cookies
  env->params->drvers_for_add.set(ojson::array({{{"name", "旧店"}, {"platform", "doudianweb"},
                                                  {"cookies", dd::saved_cookies("旧店")}}}));
  // Unlike the blank request, this one carries a name and cookies, so one pass is enough to
  // register it as signed in, and the window comes on top of the first: 2 drivers.
  console->check();
  EXPECT_TRUE(env->logged("正在自动登录账号：旧店,成功登录后请将弹窗关闭！"));
  EXPECT_TRUE(entry(*env->params, "旧店").value("logined", false));
  EXPECT_EQ(console->drivers.size(), 2u);
}

// ---------------------------------------------------------------- the workspace

const char* kShop = "抖店旗舰店";

// One console and one browser window serve the whole suite, so what a test leaves in the core, the
// params or the page can reach the next one. Tests therefore draw their own page with show() and
// clear the logs with env->reset() where they compare exact counts.
class DouDianWorkspace : public lq::test::SharedConsole<Console> {
 protected:
  static void SetUpTestSuite() {
    start({dd::serve, dd::saved_cookies, "doudianweb"}, {kShop}, [](lq::params::Params& p) {
      p.doudian_count = 1;
      // The second entry shortens the title 夏季连衣裙 长款 to 连衣裙 in the transcript. 冬季羽绒服 is not
      // listed, so the tests expect it with its full title.
      p.goods_settings.set(ojson::parse(R"([
      {"full_title":"默认","dataset_name":"默认库","format_title":"","key_words":"","api_key":"key-default"},
      {"full_title":"夏季连衣裙 长款","dataset_name":"默认库","format_title":"连衣裙","key_words":"","api_key":""}])"));
    });
    console->check();  // reads the name and saves the login
  }
  // Pictures and cards carry no `me` here. The sender is told by the read mark: with `read` true
  // the reader takes the message as the seller's, otherwise as the buyer's.
  static ojson picture(const std::string& src, bool read = false) {
    return {{"kind", "picture"}, {"src", src}, {"read", read}};
  }
  static ojson card(std::vector<std::string> lines, bool read = false) {
    return {{"kind", "card"}, {"lines", lines}, {"read", read}};
  }
  static ojson notice(std::vector<std::string> lines) { return {{"kind", "notice"}, {"lines", lines}}; }
  // A list with one row whose label is fixed text, so it does not tick; the name is passed on as
  // given, surrounding blanks included.
  static ojson waiting(const std::string& buyer) {
    return ojson::array({{{"name", buyer}, {"wait", "2分钟"}}});
  }
};

// Guards the cost of a pass that finds nobody waiting: with 0 rows and with 30 answered ones it
// must take the same two browser commands, so reading row by row would fail the second round.
TEST_F(DouDianWorkspace, AnIdlePassAsksEachWindowTwoThingsWhateverTheListLength) {
  // The window's title, then the cached list tested and read in one script.
  for (int answered : {0, 30}) {
    ojson rows = ojson::array();
    for (int i = 0; i < answered; ++i) rows.push_back({{"name", "买家" + std::to_string(i)}, {"wait", ""}});
    show({{"rows", rows}});
    console->check();  // caches the conversation list
    // Counting begins after the pass that looked up the list, because that lookup costs extra
    // commands and happens only while nothing is cached.
    lq::webdriver::CommandCounter counter(browser());
    console->check();
    const auto cmds = counter.commands();
    ASSERT_EQ(cmds.size(), 2u) << answered << ::testing::PrintToString(cmds);
    EXPECT_EQ(cmds[0], "GET /title");
    EXPECT_EQ(cmds[1], "POST /execute/sync");
  }
}

TEST_F(DouDianWorkspace, WaitingLabelsMarkTheFirstWaitingRow) {
  struct Case {
    std::vector<std::string> labels;
    std::string served;  // "" when none waits
  };
  const std::vector<Case> cases = {
      {{"3分钟"}, "买家1"},       {{"20秒"}, "买家1"},  {{"2小时"}, "买家1"},
      {{"刚刚", "已结束"}, ""},   {{"", "1分钟", "5秒"}, "买家2"},
  };
  // A label counts as waiting when it is a time span such as 20秒 or 2小时; 刚刚, 已结束 and an empty
  // label do not. For {"", "1分钟", "5秒"} the first row is passed over, 买家2 is taken and 买家3 is left
  // for later.
  for (const Case& c : cases) {
    ojson rows = ojson::array();
    for (size_t i = 0; i < c.labels.size(); ++i) rows.push_back({{"name", "买家" + std::to_string(i + 1)}, {"wait", c.labels[i]}});
    show({{"rows", rows}});
    // Cleared so that a name left by the previous case cannot satisfy the comparison, above all in
    // the case where nobody waits and the name must stay empty.
    console->core().gust_name = "";
    EXPECT_EQ(console->check_unreply(), !c.served.empty()) << c.labels.front();
    EXPECT_EQ(console->core().gust_name, c.served);  // white space around the name removed
    EXPECT_LE(console->unreply_sessions.size(), 1u);
  }
}

TEST_F(DouDianWorkspace, TheWaitingBuyerIsServedWhileTheWaitingLabelsTick) {
  // Every second, and faster than the commands of a pass: the row read in
  // the list's capture no longer matches the live row when it is taken.
  for (int tick_ms : {1000, 5}) {
    // 200 answered rows come before the two waiting ones, so the buyer to serve sits deep in a
    // long list. 347 seconds shows as 5分47秒 and changes with each tick, which means a row cannot
    // be found again by comparing its whole text.
    ojson rows = ojson::array();
    for (int i = 0; i < 200; ++i) rows.push_back({{"name", "买家" + std::to_string(i)}, {"wait", ""}});
    rows.push_back({{"name", "等待的买家"}, {"wait_s", 347}});
    rows.push_back({{"name", "后面的买家"}, {"wait_s", 20}});
    env->reset();
    show({{"rows", rows}, {"tick_ms", tick_ms}, {"messages", {text("这件有货吗")}}});
    console->check();
    // The page's own log tells which row was really clicked: the first waiting one, once, and not
    // the one behind it.
    EXPECT_EQ(env->server.texts("open", "name"), (std::vector<std::string>{"等待的买家"})) << tick_ms;
    EXPECT_EQ(env->server.texts("sent"), (std::vector<std::string>{"模型回复"})) << tick_ms;
    ASSERT_EQ(env->records.size(), 1u) << tick_ms;
    EXPECT_EQ(env->records[0].customer, "等待的买家") << tick_ms;
  }
  // Leaves no row waiting for the tests that follow.
  show({{"rows", ojson::array()}});
}

TEST_F(DouDianWorkspace, AMessageListTheCaptureScriptFailsOnIsReadWithElementCalls) {
  // The page has to be drawn before getAttribute is overridden, as the override sits on the .msgs
  // element that exists at that moment.
  show({{"rows", waiting("王小姐")}, {"messages", {text("在吗"), text("这件有货吗")}}});
  // The page breaks the script that reads the list at once.
  browser().execute_script(
      "document.querySelector('.msgs').getAttribute = function () { throw new Error('页面脚本出错'); };");
  // The capture script now throws inside the page, so the pass has to fall back on single element
  // calls and still deliver the same lines, the reply and the record.
  console->check();
  EXPECT_EQ(console->core().talk_his, (std::vector<std::string>{"客户：在吗", "客户：这件有货吗"}));
  EXPECT_EQ(env->server.texts("sent"), (std::vector<std::string>{"模型回复"}));
  ASSERT_EQ(env->records.size(), 1u);
  EXPECT_EQ(env->records[0].customer, "王小姐");
}

// Fourteen messages give twelve lines. The standard greeting 很高兴为您服务 and the coupon card leave
// none, and neither may shift or cut off the others.
TEST_F(DouDianWorkspace, OnePageWithEveryMessageKindGivesTheExactLines) {
  show({{"rows", waiting("  王小姐 ")},
        {"messages",
         {notice({"用户正在查看商品，来自电商小助手的推荐", "夏季连衣裙 长款", "￥99.00"}),
          text("你好"),
          text("很高兴为您服务，请问有什么可以帮您", true),
          card({"来自电商小助手的推荐", "夏季连衣裙 长款", "￥99.00"}),
          card({"订单号：6912345", "退款中", "冬季羽绒服"}),
          card({"邀请下单", "夏季连衣裙 长款", "￥99.00"}, true),
          card({"优惠券", "满100减10"}),
          text("在的", true),
          {{"kind", "emoji"}, {"alts", {"[微笑]", "[爱心]"}}},
          {{"kind", "emoji"}, {"me", true}, {"alts", {"[OK]"}}},
          picture("/pic/seller.png", true),
          notice({"用户正在查看订单", "订单编号 6912345", "下单时间 今天", "订单状态 已发货", "冬季羽绒服"}),
          picture("/pic/kind-page.png"),
          text("这件有货吗")}}});
  console->check();

  auto& core = console->core();
  const std::vector<std::string> expected = {
      "客户动作：从商品[连衣裙]详情页发起咨询",
      "客户：你好",
      "客户：我想咨询商品[连衣裙]",
      "客户：我想咨询我的关于商品[冬季羽绒服]的订单（提示：订单售后状态为：退款中，订单编号为：订单号：6912345）",
      "你的动作：发送了卡片消息",
      "你：在的",
      "客户：发送了表情：[微笑][爱心]",
      "你：发送了表情：[OK]",
      "你的动作：发送了无法识别的图片",
      "客户动作：从订单[冬季羽绒服]详情页发起咨询",
      "客户动作：发送了图片，图片内容为：一件红色连衣裙（请你不要描述图片内容，结合对话场景回复客户即可！）",
      "客户：这件有货吗"};
  EXPECT_EQ(core.talk_his, expected);
  // Each product is listed once, in order of first appearance and under its short title where it
  // has one, although both come up in several messages.
  EXPECT_EQ(core.watching_links, (std::vector<std::string>{"连衣裙", "冬季羽绒服"}));
  // The question gathers what the buyer did since the seller's last message, here the seller's
  // picture: the order notice, the recognised picture and the last text, which loses its 客户：
  // prefix. qa_word holds that last text alone.
  EXPECT_EQ(core.gust_question, "客户动作：从订单[冬季羽绒服]详情页发起咨询\n" + expected[10] + "\n这件有货吗");
  EXPECT_EQ(core.qa_word, "这件有货吗");
  // The page logs the name as drawn, blanks included, so the row is clicked as it stands; the
  // blanks are removed only for the record checked below.
  EXPECT_EQ(env->server.texts("open", "name"), (std::vector<std::string>{"  王小姐 "}));
  EXPECT_EQ(env->server.texts("sent"), (std::vector<std::string>{"模型回复"}));
  ASSERT_EQ(env->records.size(), 1u);
  EXPECT_EQ(env->records[0].customer, "王小姐");
  EXPECT_EQ(env->records[0].platform, std::string("抖店 ") + kShop);
  EXPECT_EQ(env->records[0].reply, "模型回复");
  EXPECT_EQ(env->remote->asks.at(0).chat_id, "demo-doudianweb");
  EXPECT_TRUE(env->logged("客户商品浏览历史为：连衣裙，冬季羽绒服"));
}

TEST_F(DouDianWorkspace, PicturesAreRecognisedWithinTheLimitAndTheFifteenNewest) {
  struct Case {
    const char* what;
    int pictures;       // buyer pictures, newest last
    int texts_after;    // buyer texts after them
    int limit;
    bool on;
    int recognised;
  };
  // Positions count back from the newest message, starting at 0. Fifteen texts after a picture put
  // it at position 15, outside the fifteen newest (0 to 14), while fourteen put it at 14, still
  // inside. With a limit of 3, four of the five pictures are recognised and the oldest is not.
  const std::vector<Case> cases = {
      {"five pictures, limit 3", 5, 0, 3, true, 4},
      {"a picture at position 15", 1, 15, 10, true, 0},
      {"at position 14", 1, 14, 10, true, 1},
      {"recognition off", 2, 0, 3, false, 0},
  };
  for (const Case& c : cases) {
    env->params->recongnize_img_count = c.limit;
    env->params->open_img_recongnize = c.on;
    ojson msgs = ojson::array();
    for (int i = 0; i < c.pictures; ++i) msgs.push_back(picture(std::string("/pic/") + c.what + std::to_string(i) + ".png"));
    for (int i = 0; i < c.texts_after; ++i) msgs.push_back(text("再问" + std::to_string(i)));
    show({{"messages", msgs}});
    // The reader is called directly, without a pass, so no row is opened and no reply goes out.
    const auto lines = console->read_talk_history();
    int described = 0, not_described = 0;
    for (auto& l : lines) {
      if (l.find("图片内容为") != std::string::npos) ++described;
      if (l == "客户动作：发送了无法识别的图片") ++not_described;
    }
    EXPECT_EQ(described, c.recognised) << c.what;
    // A picture that is not recognised still has to leave a line; the two counts together must
    // match the number of pictures, or one was dropped from the transcript.
    EXPECT_EQ(described + not_described, c.pictures) << c.what;
    if (c.pictures == 5) { EXPECT_EQ(lines.front(), "客户动作：发送了无法识别的图片") << "the oldest is the fifth"; }
  }
}

// The bare message breaks the reading. What is newer survives in its usual order, oldest first,
// while the text before the break is lost and one log line tells of the cut.
TEST_F(DouDianWorkspace, ABrokenMessageKeepsTheNewerLines) {
  show({{"messages",
         {text("最早的问题"),
          {{"kind", "bare"}, {"html", "<div class=\"leaveMessage\"></div><img src=\"/e.png\"><img src=\"/f.png\">"}},
          text("第二个问题"), text("最新的问题")}}});
  const auto lines = console->read_talk_history();
  EXPECT_EQ(lines, (std::vector<std::string>{"客户：第二个问题", "客户：最新的问题"}));
  EXPECT_EQ(env->lines_with("识别聊天记录时中途被错误截断，错误信息：").size(), 1u);
}

// Sends through the reply core as a composed reply would go out.
class DouDianSending : public DouDianWorkspace {};

// GoogleTest runs tests suite by suite, so these come after all DouDianWorkspace tests, including
// those further down, and SetUpTestSuite runs again for them.
TEST_F(DouDianSending, RepliesAreTypedOrPastedAndTaggedFilesGoOutInOrder) {
  show({{"messages", {text("你好")}}});
  const std::string pic = env->media_file("尺码表.png");
  struct Case {
    std::string reply;
    std::vector<std::string> log;
    bool pasted;
    bool in_front;  // the window was brought to the front
    std::string last_sent;
  };
  // A line break inside the reply forces a paste, after the outer blanks are trimmed. A complete
  // file tag splits the reply into text, upload and text, sent in that order, and only the last
  // text is remembered as sent. A tag without its closing part is plain text. Emoji are typed
  // without the clipboard.
  const std::vector<Case> cases = {
      {"亲，有货的", {"sent:亲，有货的"}, false, false, "亲，有货的"},
      {"  第一行\n第二行 \n", {"sent:第一行\n第二行"}, true, true, "第一行\n第二行"},
      {"请看<文件>" + pic + "</文件>尺码表", {"sent:请看", "upload:image:尺码表.png", "sent:尺码表"}, false, true,
       "尺码表"},
      {"<文件>" + pic, {"sent:<文件>" + pic}, false, false, "<文件>" + pic},
      {"好的😀👍，马上发货🚚", {"sent:好的😀👍，马上发货🚚"}, false, false, "好的😀👍，马上发货🚚"},
  };
  for (const Case& c : cases) {
    env->reset();
    env->send(*console, c.reply);
    EXPECT_EQ(env->page_log(), c.log) << c.reply;
    EXPECT_EQ(env->sim_events("key Ctrl+V") > 0, c.pasted) << c.reply;
    EXPECT_EQ(env->sim_events("foreground " + std::to_string(handle())) > 0, c.in_front) << c.reply;
    EXPECT_EQ(console->core().msg_sent_pre, c.last_sent) << c.reply;
  }
}

TEST_F(DouDianSending, ARepeatedReplyIsRewrittenOnceAndSentAsItIsWhenTheRewriteFails) {
  show({{"messages", {text("你好")}}});
  // The third argument is the conversation so far. 在的亲 already stands there as a seller's line,
  // which makes the new reply a repeat and triggers the rewrite.
  env->send(*console, "在的亲", {"客户：在吗", "你：在的亲", "客户：在吗"});
  EXPECT_EQ(env->page_log(), (std::vector<std::string>{"sent:换个说法"}));
  EXPECT_TRUE(env->logged("重新生成消息成功"));
  ASSERT_EQ(env->remote->rewrites.size(), 1u);

  env->reset();
  // Code 0 marks a failed rewrite. The reply then goes out unchanged, and the reason is written to
  // both logs.
  env->remote->rewrite = [](const std::string&) { return ojson{{"code", 0}, {"msg", "请求失败"}, {"result", ""}}; };
  env->send(*console, "在的亲", {"你：在的亲"});
  EXPECT_EQ(env->page_log(), (std::vector<std::string>{"sent:在的亲"}));
  EXPECT_TRUE(env->logged("重新生成消息失败：请求失败，将按原样发送"));
  EXPECT_EQ(env->error_log, std::vector<std::string>{"重新生成消息失败：请求失败，将按原样发送"});
  // Puts the succeeding rewrite back, since the replacement would otherwise stay in the shared env
  // for the tests after this one.
  env->remote->rewrite = [](const std::string&) { return ojson{{"code", 1}, {"msg", "ok"}, {"result", "换个说法"}}; };
}

TEST_F(DouDianSending, ABlockedSendButtonMaximisesTheWindowAndClicksAgain) {
  show({{"messages", {text("你好")}}, {"blocked", true}});
  env->send(*console, "马上为您处理");
  // The first click hits the overlay and the second gets through, so the text must appear once,
  // neither lost nor doubled.
  EXPECT_EQ(env->page_log(), (std::vector<std::string>{"sent:马上为您处理"}));
  const auto lines = env->lines_with("可能由于窗口大小过小，导致发送按钮无法点击");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("\n原因："), std::string::npos) << lines[0];
  EXPECT_EQ(env->error_log, lines) << "the error log too";
  EXPECT_EQ(env->sim_events("show " + std::to_string(handle()) + " maximize"), 1u);
}

TEST_F(DouDianSending, PicturesAndVideosByExtension) {
  struct Case {
    std::string file;      // under the media folder; "" for the link case
    bool video_confirm;
    bool went_out;
    std::vector<std::string> log;
    std::string line;      // a log line the case writes
  };
  const std::string missing = (env->root / "media" / "没有.png").string();
  // Extensions are matched without regard to case (.PNG, .AVI). Files of a type not accepted, such
  // as .bmp, .webp or .mov, are turned down before anything is uploaded, so their page log stays
  // empty.
  const std::vector<Case> cases = {
      {"图一.PNG", false, true, {"upload:image:图一.PNG"}, ""},
      {"图二.jpeg", false, true, {"upload:image:图二.jpeg"}, ""},
      {"图三.bmp", false, false, {}, "是否为图片文件！"},
      {"图四.webp", false, false, {}, "是否为图片文件！"},
      {"视频.mp4", true, true, {"upload:video:视频.mp4"}, ""},
      {"视频.AVI", true, true, {"upload:video:视频.AVI"}, ""},
      {"视频.mov", true, false, {}, "是否为视频文件！"},
      {"视频2.mp4", false, false, {}, "失败"},  // the confirmation never shows
  };
  for (const Case& c : cases) {
    env->reset();
    show({{"messages", {text("你好")}}, {"video_confirm", c.video_confirm}});
    // The file is put in the media folder for each case, so a refusal comes from its extension;
    // the path that does not exist is tried separately after the loop.
    const std::string path = env->media_file(c.file);
    EXPECT_EQ(console->send_img(path), c.went_out) << c.file;
    EXPECT_EQ(env->page_log(), c.log) << c.file;
    if (!c.line.empty()) { EXPECT_FALSE(env->lines_with(c.line).empty()) << c.file; }
    // With video_confirm off the page never asks, the wait for the box runs out after 2 seconds
    // and the video counts as not sent, with one line in the error log.
    if (c.line == "失败") {
      EXPECT_TRUE(env->logged("发送视频:" + path + "失败：视频确认框在2秒内未显示"));
      EXPECT_EQ(env->error_log.size(), 1u);
    }
  }
  env->reset();
  EXPECT_FALSE(console->send_img(missing));
  EXPECT_TRUE(env->logged("图片或视频不存在，请检查路径是否正确"));
  // A web link is not looked up on disk: it goes out as an ordinary text message and counts as
  // sent.
  EXPECT_TRUE(console->send_img("https://cdn.example.test/a.png"));
  EXPECT_EQ(env->page_log(), (std::vector<std::string>{"sent:https://cdn.example.test/a.png"}));
}

TEST_F(DouDianWorkspace, TransfersFindTheirTargetOrFallBackOrGiveUp) {
  struct Case {
    std::string target;
    ojson agents, groups;
    bool done;
    std::string to, tab;
    bool fallback;
  };
  const ojson agents = {"张三", "李四"};
  const ojson groups = {"售后组", "物流组"};
  // 人 and 组 choose the tab, with a full-width or plain colon, and a bare name means a person.
  // Anything after a second colon is ignored (值班). An empty name takes the first agent without
  // counting as a fallback, and an unknown one falls back to 张三. The last case fails although
  // groups are listed, because the fallback looks for an agent.
  const std::vector<Case> cases = {
      {"人：李四", agents, groups, true, "李四", "person", false},
      {"组：物流组", agents, groups, true, "物流组", "group", false},
      {"组:售后组", agents, groups, true, "售后组", "group", false},
      {"组：物流组：值班", agents, groups, true, "物流组", "group", false},
      {"李四", agents, groups, true, "李四", "person", false},
      {"人：", agents, groups, true, "张三", "person", false},
      {"人：王五", agents, groups, true, "张三", "person", true},
      {"组：王五", ojson::array(), groups, false, "", "", true},
  };
  for (const Case& c : cases) {
    env->reset();
    // trans_to is called without a pass, so the buyer has to be set by hand; a failed transfer
    // writes this name to the file read below.
    console->core().gust_name = "赵先生";
    show({{"messages", {text("我要退货")}}, {"agents", c.agents}, {"groups", c.groups}, {"confirm", true}});
    EXPECT_EQ(console->trans_to(c.target, "消息命中关键词：退货"), c.done) << c.target;
    const auto moved = env->server.log("transfer");
    if (c.done) {
      ASSERT_EQ(moved.size(), 1u) << c.target;
      EXPECT_EQ(moved[0].value("to", ""), c.to) << c.target;
      EXPECT_EQ(moved[0].value("tab", ""), c.tab) << c.target;
    } else {
      EXPECT_TRUE(moved.empty()) << c.target;
    }
    EXPECT_EQ(env->logged("没有搜到对应的客服，尝试转交给任意客服"), c.fallback) << c.target;
  }
  // nobody at all: the buyer goes to the desktop file and the panel is closed
  EXPECT_TRUE(env->logged("未找到任何在线客服"));
  // The log covers only the last case, as each round resets it: one press opened the panel and the
  // second closed it again after nobody was found.
  EXPECT_EQ(env->server.texts("click", "what"), (std::vector<std::string>{"transfer-button", "transfer-button"}));
  const std::string defeated = env->trans_defeat_text();
  EXPECT_NE(defeated.find("赵先生"), std::string::npos);
  EXPECT_NE(defeated.find("消息命中关键词：退货"), std::string::npos);
}

TEST_F(DouDianWorkspace, AFailedTransferLetsTheReplyGoOut) {
  expect_a_failed_transfer_lets_the_reply_go_out(waiting("钱女士"));
}

TEST_F(DouDianWorkspace, TheReloadRestoresAMinimisedWindowAndClosesThePopUp) {
  show({{"popup", true}});
  auto& desktop = lq::platform::desktop();
  desktop.show_window(handle(), lq::platform::ShowCommand::minimize);
  // Makes sure the window really is minimised; otherwise the check after the reload would pass
  // without anything having been restored.
  ASSERT_TRUE(desktop.is_iconic(handle()));
  console->refresh_all_drvers();
  EXPECT_FALSE(desktop.is_iconic(handle()));
  EXPECT_TRUE(env->logged("可以将窗口放在后台，但是请勿点击最小化按钮，否则可能会出错"));
  EXPECT_TRUE(env->logged("浏览器刷新成功"));
  EXPECT_EQ(env->server.texts("click", "what"), (std::vector<std::string>{"popup-close"}));
  // a window merely in the background is reloaded without the hint
  env->reset();
  console->refresh_all_drvers();
  EXPECT_FALSE(env->logged("可以将窗口放在后台，但是请勿点击最小化按钮，否则可能会出错"));
}

TEST_F(DouDianWorkspace, ARestartReloadsForgetsTheWindowAndReadsTheNameAgain) {
  show({{"popup", true}});
  ASSERT_EQ(console->my_names[0], kShop);
  // Set to true beforehand so that the restart has something to clear; the check below reads a
  // missing key as true and would fail as well.
  env->params->set_showing_driver_msg_in(kShop, "doudianweb", true);
  const int saves = env->service->saves.load();
  console->restart();
  EXPECT_EQ(env->log->messages().front(), "重启服务中...");
  EXPECT_TRUE(env->logged("重启服务成功"));
  EXPECT_EQ(console->my_names[0], "");
  EXPECT_FALSE(entry(*env->params, kShop).value("msg_in", true));
  // the pop-up is closed before the reload and again after it
  EXPECT_EQ(env->server.texts("click", "what"), (std::vector<std::string>{"popup-close", "popup-close"}));
  // The restart blanked the name, so this pass reads it again as for a new window, which saves the
  // login once more: exactly one save above the count taken earlier.
  console->check();
  EXPECT_EQ(env->service->saves.load(), saves + 1);
}

// Last: closes the suite's window.
TEST_F(DouDianWorkspace, ZZAClosedWindowIsNamedAndTheRestartOpensItAfresh) {
  // GoogleTest runs a suite's tests in the order they are written, so new DouDianWorkspace tests
  // belong above this one, while the shared window is still open.
  expect_a_closed_window_is_opened_afresh("抖店", ",成功登录后请将弹窗关闭！");
}

}  // namespace
