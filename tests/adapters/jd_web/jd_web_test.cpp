// The JD console in headless Chromium against its fixture pages: windows,
// logins and the online status, waiting rows, the reader with the product
// panel, sending, uploads through the Open dialog, the transfer panel,
// reload and restart.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "adapters/jd_web/jd_pages.h"
#include "adapters/jd_web/jd_web.h"
#include "adapters/web_console/console_env.h"
#include "platform/platform.h"
#include "scripts/flow_tools.h"

namespace {

using lq::adapters::JinDongWeb;
using lq::test::ConsoleEnv;
using lq::test::FixtureServer;
using ojson = nlohmann::ordered_json;
namespace jd = lq::test::jd;
using namespace std::chrono_literals;

// Start of the log line for a failed status switch; the tests append "。原因：" to match the reason
// that follows.
const char* kFailedSwitch = "切换在线状态失败，请手动切换为在线状态";

// The adapter with its page hooks reachable from the tests.
class Console : public JinDongWeb {
 public:
  using JinDongWeb::check_unreply;
  using JinDongWeb::JinDongWeb;
};

// Gives a copy of the first registered window with that name, or a null value. Test for null where
// the entry may be missing: value() on a null json throws.
ojson entry(lq::params::Params& p, const std::string& name) {
  for (auto& e : p.showing_drivers())
    if (e.value("name", "") == name) return e;
  return nullptr;
}

// Complete status switches the page saw (the tab is the last step).
size_t switches(FixtureServer& server) {
  // A switch logs button, entry and tab in turn, so counting only "tab" leaves out a switch that
  // stopped halfway.
  auto what = server.texts("status", "what");
  return static_cast<size_t>(std::count(what.begin(), what.end(), "tab"));
}

// ---------------------------------------------------------------- windows and logins

class JdLifecycle : public ::testing::Test {
 protected:
  void SetUp() override {
    // Each test of this fixture gets a fresh environment, because the tests start browsers and
    // change which logins are saved.
    env = std::make_unique<ConsoleEnv>();
    jd::serve(env->server);
  }
  void TearDown() override {
    // The console goes first: it was built on the params that belong to env.
    console.reset();
    env.reset();
  }
  // Makes the account known to the page server; with `saved` its cookies are also stored in the
  // params, as after an earlier sign-in. Without it the account can only be signed in by hand.
  void account(const std::string& name, bool saved) {
    env->server.add_account(name);
    env->server.set_state(name, {{"name", name}});
    if (saved) env->params->save_web_cookie(jd::saved_cookies(name), name, "jingdongweb");
  }
  std::unique_ptr<ConsoleEnv> env;
  std::unique_ptr<Console> console;
};

// Four browsers are asked for and three logins are saved. The second browser fails, and its login
// must not slide on to the next one: browser 3 still gets the third login, although it ends up at
// index 1 of drivers.
TEST_F(JdLifecycle, StartWindowsTakeSavedLoginsByNumberAndAFailedAdoptionUsesNone) {
  for (const char* a : {"甲店", "乙店", "丙店"}) account(a, true);
  // The saved cookies stay in the params, but the page no longer accepts them.
  env->server.expire("丙店");
  env->params->reset_showing_drivers();
  env->params->jingdong_count = 4;
  env->service->saves = 0;
  // The second browser shows no desktop window: its adoption fails.
  auto options = env->options();
  int made = 0;
  options.browsers = [&, inner = env->desktop.factory()](lq::webdriver::EdgeOptions o) {
    // Only the second browser is affected, and it has to be hidden before inner() starts it.
    if (++made == 2) env->desktop.hide_next_browsers(1);
    return inner(std::move(o));
  };

  console = std::make_unique<Console>(*env->params, options);

  // An assertion that stops the test, as the indexes 0 to 2 are used below.
  ASSERT_EQ(console->drivers.size(), 3u);
  EXPECT_TRUE(env->logged("正在打开第1号浏览器，打开后请自行扫码登录京东商家账号..."));
  EXPECT_TRUE(env->logged("对接京东窗口：京东-欢迎登录 - Chromium中"));
  EXPECT_TRUE(env->logged("第2个浏览器窗口对接失败，已关闭，不影响其他浏览器的运行。原因：桌面上未出现该浏览器的窗口"
                          "（标题含有“京东-欢迎登录”和“Chromium”，且属于其配置文件夹）"));
  EXPECT_TRUE(env->logged("正在自动登录账号：甲店,成功登录后请手动将在线状态调整为“在线”！"));
  // 乙店 belonged to the browser that failed, so no other window may try it.
  EXPECT_FALSE(env->logged("正在自动登录账号：乙店,成功登录后请手动将在线状态调整为“在线”！"));
  EXPECT_TRUE(env->logged("正在自动登录账号：丙店,成功登录后请手动将在线状态调整为“在线”！"));
  EXPECT_TRUE(env->logged("第4号浏览器未设置账号，请手动登录。成功登录后请手动将在线状态调整为“在线”！"));
  for (size_t i = 0; i < 3; ++i)
    EXPECT_EQ(console->windows_handle[i], env->desktop.handle_of(*console->drivers[i])) << i;

  // 甲店 in window 0: the console host's own cookie was left out
  bool parent = false, host_only = false;
  for (auto& c : console->drivers[0]->get_cookies()) {
    if (c.value("name", "") == "lq_sid") parent = true;
    if (c.value("name", "") == "lq_host") host_only = true;
  }
  EXPECT_TRUE(parent);
  EXPECT_FALSE(host_only);
  EXPECT_TRUE(entry(*env->params, "甲店").value("logined", false));
  // 丙店 expired: on the login page, registered as not signed in, no cookies
  ojson bing = entry(*env->params, "丙店");
  // The default is the opposite of the expected value, so a missing field fails the check as well.
  EXPECT_FALSE(bing.value("logined", true));
  EXPECT_TRUE(bing["cookies"].empty());
  EXPECT_EQ(console->drivers[1]->title(), "京东-欢迎登录");
  // the start check saves nothing and switches no status
  EXPECT_EQ(env->service->saves.load(), 0);
  EXPECT_EQ(switches(env->server), 0u);
  // One slot for each browser asked for, four here, although only three windows were adopted.
  EXPECT_EQ(console->my_names, (std::vector<std::string>(4, "")));

  // the first pass signs 甲店 in fully: status switched, login saved once
  console->check();
  // The second pass has nothing left to do; the counts of one below show that it neither switches
  // nor saves again.
  console->check();
  EXPECT_EQ(switches(env->server), 1u);
  EXPECT_EQ(env->service->saves.load(), 1);
  EXPECT_EQ(console->my_names[0], "甲店");
}

// Requests wait in drvers_for_add and are taken one per check(). The list mixes a blank window, a
// request of another platform and a saved account without cookies, to show which are taken and in
// what order.
TEST_F(JdLifecycle, WindowRequestsOpenOnePerPassAndAnExpiredOneIsLeftForTheSeller) {
  env->params->jingdong_count = 0;
  console = std::make_unique<Console>(*env->params, env->options());
  EXPECT_TRUE(console->drivers.empty());

  env->params->drvers_for_add.set(ojson::parse(R"([
      {"name": "new", "platform": "jingdongweb", "cookies": []},
      {"name": "旧店", "platform": "pddweb", "cookies": []},
      {"name": "乙店", "platform": "jingdongweb", "cookies": []}])"));
  console->check();
  ASSERT_EQ(console->drivers.size(), 1u);
  // A blank window is not registered until somebody has signed in there.
  EXPECT_TRUE(env->params->showing_drivers().empty());
  // Only the blank request was taken; the other two still wait.
  EXPECT_EQ(env->params->drvers_for_add.value().size(), 2u);

  console->check();  // the saved account without cookies
  ASSERT_EQ(console->drivers.size(), 2u);
  EXPECT_TRUE(env->logged("乙店登录信息可能已经失效，请手动登录。"));
  // The window stays open for the seller, but its account is not registered while the login fails.
  EXPECT_TRUE(entry(*env->params, "乙店").is_null());
  EXPECT_EQ(console->drivers[1]->title(), "京东-欢迎登录");
  // the other platform's request stays
  ASSERT_EQ(env->params->drvers_for_add.value().size(), 1u);
  EXPECT_EQ(env->params->drvers_for_add.value()[0].value("platform", ""), "pddweb");

  // the seller signs in by hand in the blank window
  account("新店", false);
  auto& b = *console->drivers[0];
  // Signs the browser in as 新店 and leads it to the console, as a sign-in by hand would.
  b.get(env->server.signin_url(jd::kConsoleHost, "新店", env->server.url(jd::kConsoleHost, "/")));
  env->service->saves = 0;
  console->check();
  console->check();
  // Two passes, one save and one switch: a sign-in is handled once, not at every pass.
  EXPECT_EQ(env->service->saves.load(), 1);
  EXPECT_EQ(switches(env->server), 1u);
  ojson e = entry(*env->params, "新店");
  EXPECT_TRUE(e.value("logined", false));
  // The handle is registered as a decimal string, hence the conversion.
  EXPECT_EQ(e.value("handle", ""), std::to_string(env->desktop.handle_of(b)));
}

// ---------------------------------------------------------------- the console

const char* kShop = "京东自营店";

// The tests of this suite share one browser window and one console, so a test that changes a
// parameter has to put it back or set it again in the next one's setup.
class JdConsole : public lq::test::SharedConsole<Console> {
 protected:
  static void SetUpTestSuite() {
    start({jd::serve, jd::saved_cookies, "jingdongweb"}, {kShop}, [](lq::params::Params& p) {
      p.jingdong_count = 1;
      // So long an interval, in seconds, that no switch falls due by itself in tests that count
      // them.
      p.jd_switch_interval = 1000000;
      // 商品A has two relations, 甲款 and 甲款新, and 商品B and 商品C have none. That shows which relation is
      // used where, and that an unmapped title passes through unchanged.
      p.goods_settings.set(ojson::parse(R"([
      {"full_title":"默认","dataset_name":"默认库","format_title":"","key_words":"","api_key":"key-default"},
      {"full_title":"商品A","dataset_name":"默认库","format_title":"甲款","key_words":"","api_key":""},
      {"full_title":"商品A","dataset_name":"默认库","format_title":"甲款新","key_words":"","api_key":""}])"));
    });
    // Done before the first test, so the tests start with a console that is already signed in.
    console->check();  // reads the name, switches the status, saves the login
  }
  void SetUp() override {
    SharedConsole::SetUp();
    // Set before each test, so one that changes it cannot affect the next.
    env->params->add_hello_if_not_gust_question = true;
  }
  // The builders below describe messages in the form the fixture page draws; they come from the
  // buyer unless `me` is set.
  static ojson picture(const std::string& src, bool me = false) {
    return {{"kind", "picture"}, {"src", src}, {"me", me}};
  }
  static ojson card(const std::string& title, bool me = false) {
    return {{"kind", "card"}, {"title", title}, {"me", me}};
  }
  static ojson emoticon(const std::string& src, bool me = false) {
    return {{"kind", "emoticon"}, {"src", src}, {"me", me}};
  }
  // A list with one row that carries the unreplied mark.
  static ojson waiting(const std::string& buyer) { return ojson::array({{{"name", buyer}, {"mark", "reply"}}}); }
};

// Three ways to a status switch: a reload, the interval running out, and a direct call on a page
// without the button.
TEST_F(JdConsole, OnlineStatusAfterAReloadAtTheIntervalAndItsFailure) {
  show({});
  console->refresh_all_drvers();
  EXPECT_EQ(switches(env->server), 1u);
  EXPECT_TRUE(env->logged("浏览器刷新成功"));

  // the interval on the injected clock, measured from the last switch
  env->reset();
  env->params->jd_switch_interval = 1000;
  // Fixes the start of the interval. At 999 s nothing may happen; 2 s later, at 1001 s, the
  // interval of 1000 has passed and one switch is due.
  console->switch_status_time = env->clock->now_seconds();
  env->clock->advance(999s);
  console->check();
  EXPECT_EQ(switches(env->server), 0u);
  env->clock->advance(2s);
  console->check();
  EXPECT_TRUE(env->logged("正在切换账号在线状态..."));
  EXPECT_EQ(switches(env->server), 1u);
  console->check();  // the next one comes an interval later
  EXPECT_EQ(switches(env->server), 1u);
  // Restored because the following tests use the same params.
  env->params->jd_switch_interval = 1000000;

  // no status button: the seller is asked to do it, nothing is thrown
  env->reset();
  show({{"no_status", true}});
  console->switch_status();
  // The reason has to be part of the line, and the line may appear only once.
  EXPECT_EQ(env->lines_with(std::string(kFailedSwitch) + "。原因：未显示：").size(), 1u) << "the reason";
  EXPECT_EQ(env->error_log.size(), 1u);
  EXPECT_EQ(switches(env->server), 0u);
}

// A row waits when its class is exactly c_stream-item-w and it has either the unreplied or the
// highlight mark. Of several waiting rows the first in the list is served, whichever mark it has.
TEST_F(JdConsole, WaitingRowsByExactClassAndEitherMarkFirstOnly) {
  struct Case {
    const char* what;
    ojson rows;
    std::string served;  // "" when none waits
  };
  // In the fourth case the mark is there but the class is "c_stream-item-w active", so the row is
  // passed over. In the last one 买家2 comes before 买家3.
  const std::vector<Case> cases = {
      {"unreplied mark", {{{"name", "买家1"}, {"mark", "reply"}}}, "买家1"},
      {"highlight", {{{"name", "买家1"}, {"mark", "highlight"}}}, "买家1"},
      {"no mark", {{{"name", "买家1"}, {"mark", ""}}}, ""},
      {"another class too", {{{"name", "买家1"}, {"mark", "reply"}, {"cls", "c_stream-item-w active"}}}, ""},
      {"first waiting row",
       {{{"name", "买家1"}, {"mark", ""}}, {{"name", "买家2"}, {"mark", "highlight"}}, {{"name", "买家3"}, {"mark", "reply"}}},
       "买家2"},
  };
  for (const Case& c : cases) {
    show({{"rows", c.rows}});
    // Cleared so that the buyer of the case before cannot satisfy this one.
    console->core().gust_name = "";
    EXPECT_EQ(console->check_unreply(), !c.served.empty()) << c.what;
    // The page draws the name with spaces around it, so equality also shows that they were
    // trimmed.
    EXPECT_EQ(console->core().gust_name, c.served) << c.what;
    EXPECT_LE(console->unreply_sessions.size(), 1u);
  }
}

// Follows one conversation from the page to the record: the lines read, the products, the question
// for the model, the reply sent and the row written.
TEST_F(JdConsole, OnePageWithEveryItemKindGivesTheExactLinesAndTheRecord) {
  show({{"rows", waiting("王 小姐")},
        {"panel", "商品C\n¥59.00"},
        {"messages",
         {text("你好"), card("商品A"), card("商品B", true), picture("/pic/seller.png", true), text("在的", true),
          emoticon("/e/me.png", true), {{"kind", "empty"}}, emoticon("/e/smile.png"), picture("/pic/red.png"),
          text("这件\n有货吗")}}});
  console->check();

  auto& core = console->core();
  // The speaker decides the wording: a buyer's card becomes a question about the product, a
  // seller's an invitation. 商品A appears here as 甲款, its first relation, and the seller's media are
  // never described.
  const std::vector<std::string> expected = {
      "客户：你好",
      "客户：我想咨询商品[甲款]",
      "你：邀请您查看商品商品[商品B]",
      "你的动作：发送了无法识别的图片",
      "你：在的",
      "你的动作：发送了无法识别的表情",
      "客户动作：发送了未知消息",
      "客户动作：发送了表情，表情内容为：一件红色连衣裙（请你不要描述表情内容，结合对话场景回复客户即可！）",
      "客户动作：发送了图片，图片内容为：一件红色连衣裙（请你不要描述图片内容，结合对话场景回复客户即可！）",
      "客户：这件\n有货吗"};
  EXPECT_EQ(core.talk_his, expected);
  // cards oldest first (mapped by the last matching relation), then the panel's product
  EXPECT_EQ(core.watching_links, (std::vector<std::string>{"甲款新", "商品B", "商品C"}));
  // Holds what the buyer sent after the seller's last message, which is the emoticon at index 5.
  // Plain text loses its 客户： prefix here; the lines for actions keep theirs.
  EXPECT_EQ(core.gust_question, "客户动作：发送了未知消息\n" + expected[7] + "\n" + expected[8] + "\n这件\n有货吗");
  // The buyer's last text alone, without the actions before it.
  EXPECT_EQ(core.qa_word, "这件\n有货吗");
  EXPECT_TRUE(env->logged("客户问题为：" + core.gust_question));
  EXPECT_EQ(env->server.texts("sent"), (std::vector<std::string>{"模型回复"}));
  ASSERT_EQ(env->records.size(), 1u);
  // The customer is the row's name up to the first space: 王 小姐 becomes 王.
  EXPECT_EQ(env->records[0].customer, "王");
  EXPECT_EQ(env->records[0].platform, std::string("京东 ") + kShop);
  EXPECT_EQ(env->remote->asks.at(0).chat_id, "demo-jingdong");
}

// The product is the panel's text before the price, trimmed: "  商品C  ¥59.00 起" gives 商品C. A panel
// with an order number adds no product and only writes a log line, also cut before the price.
TEST_F(JdConsole, ThePanelGivesAProductButAnOrderIsOnlyLogged) {
  struct Case {
    ojson panel;
    std::vector<std::string> links;
    std::string line;
  };
  const std::vector<Case> cases = {
      {"  商品C  ¥59.00 起", {"商品C"}, ""},
      {"订单编号：123456 商品C ¥59.00", {}, "客户正在咨询订单：订单编号：123456 商品C"},
      {nullptr, {}, ""},
  };
  for (const Case& c : cases) {
    env->reset();
    ojson state = {{"messages", {text("在吗")}}};
    // For null the key is left out, so the page draws no panel.
    if (!c.panel.is_null()) state["panel"] = c.panel;
    show(state);
    console->get_watching_link();
    console->core().talk_his = console->read_talk_history();
    EXPECT_EQ(console->core().watching_links, c.links) << c.panel;
    if (!c.line.empty()) { EXPECT_TRUE(env->logged(c.line)) << c.panel; }
    EXPECT_TRUE(env->logged("正在获取客户正在咨询的商品..."));
  }
}

// Two limits apply to the buyer's pictures: a count and a place among the 15 newest items. The
// closing emoticon is described in every case, even with recognition off.
TEST_F(JdConsole, PicturesWithinTheLimitAndTheFifteenNewestEmoticonsAlways) {
  struct Case {
    const char* what;
    int pictures;     // buyer pictures, newest last
    int texts_after;  // texts after them (an emoticon comes last)
    int limit;
    bool on;
    int recognised;
  };
  // The limit is passed by one: with 3, four of five pictures are described. The emoticon counts
  // as item 1 from the bottom, so with 14 texts the picture is item 16 and left out, and with 13
  // it is item 15 and described.
  const std::vector<Case> cases = {
      {"five pictures, limit 3", 5, 0, 3, true, 4},
      {"item 16 from the bottom", 1, 14, 10, true, 0},
      {"item 15 from the bottom", 1, 13, 10, true, 1},
      {"recognition off", 2, 0, 3, false, 0},
  };
  for (const Case& c : cases) {
    env->params->recongnize_img_count = c.limit;
    env->params->open_img_recongnize = c.on;
    ojson msgs = ojson::array();
    for (int i = 0; i < c.pictures; ++i) msgs.push_back(picture(std::string("/pic/") + c.what + std::to_string(i) + ".png"));
    for (int i = 0; i < c.texts_after; ++i) msgs.push_back(text("再问" + std::to_string(i)));
    msgs.push_back(emoticon(std::string("/e/") + c.what + ".png"));
    show({{"messages", msgs}});
    const auto lines = console->read_talk_history();
    int described = 0, not_described = 0;
    for (auto& l : lines) {
      if (l.find("图片内容为") != std::string::npos) ++described;
      if (l == "客户动作：发送了无法识别的图片") ++not_described;
    }
    EXPECT_EQ(described, c.recognised) << c.what;
    // A picture that is not described still gives a line, so the two counts have to add up to all
    // the pictures.
    EXPECT_EQ(described + not_described, c.pictures) << c.what;
    EXPECT_NE(lines.back().find("表情内容为"), std::string::npos) << c.what << ": the emoticon is always described";
    // The oldest picture is the one to lose, which shows that the count runs from the newest
    // message upwards.
    if (c.pictures == 5) { EXPECT_EQ(lines.front(), "客户动作：发送了无法识别的图片") << "the oldest is the fifth"; }
  }
}

// Messages are read from the newest up. The malformed one ends the reading, so the two below it
// are kept and 最早的问题 above it is lost, although it is well formed.
TEST_F(JdConsole, AMalformedThirdItemKeepsTheTwoNewerLines) {
  show({{"messages",
         {text("最早的问题"), {{"kind", "bare"}, {"html", "<div class=\"message_left\"><div></div><div></div></div>"}},
          text("第二个问题"), text("最新的问题")}}});
  const auto lines = console->read_talk_history();
  EXPECT_EQ(lines, (std::vector<std::string>{"客户：第二个问题", "客户：最新的问题"}));
  // The break is reported once, not for each item left unread.
  EXPECT_EQ(env->lines_with("识别聊天记录时中途被错误截断，错误信息：").size(), 1u);
}

// The panel's product is also among the cards. It must appear once and last, since the newest
// product stands at the end.
TEST_F(JdConsole, AReReadKeepsThePanelProductNewest) {
  // panel A, cards B then A: B, A; a new buyer line changes nothing of that
  show({{"panel", "商品A ¥10"}, {"messages", {card("商品B"), card("商品A"), text("有货吗")}}});
  console->get_watching_link();
  console->core().talk_his = console->read_talk_history();
  // Maps the titles by the last matching relation, so 商品A becomes 甲款新.
  console->core().convert_watching_links();
  EXPECT_EQ(console->core().watching_links, (std::vector<std::string>{"商品B", "甲款新"}));

  // Adds a line to the state; the open page shows it only after the render below.
  env->server.update_state(kShop, [](ojson& s) { s["messages"].push_back({{"kind", "text"}, {"text", "能便宜吗"}}); });
  FixtureServer::render(browser());
  console->core().update_gust_question();
  // The second read must neither repeat a product nor move the panel's product from the end.
  EXPECT_EQ(console->core().watching_links, (std::vector<std::string>{"商品B", "甲款新"}));
  // The question text uses 甲款 while the products use 甲款新; the two go through different relations.
  EXPECT_EQ(console->core().gust_question, "我想咨询商品[商品B]\n我想咨询商品[甲款]\n有货吗\n能便宜吗");
}

// ---------------------------------------------------------------- sending

class JdSending : public JdConsole {};

// One table for the ways a reply leaves: typed, pasted, cut into text and files, or rewritten
// because it repeats an earlier one.
TEST_F(JdSending, RepliesAreTypedOrPastedTaggedPiecesInOrderRepeatsRewritten) {
  show({{"messages", {text("你好")}}});
  const std::string pic = env->media_file("尺码表.png");
  const std::string video = env->media_file("演示.mp4");
  struct Case {
    std::string reply;
    std::vector<std::string> recent;  // earlier recent lines
    std::vector<std::string> log;
    bool ctrl_v;  // pasted: the text, or a path into the Open dialog
    std::string last_sent;
  };
  // The text of two lines is pasted, after the spaces and line breaks at its ends are cut. The
  // tagged reply goes out as four pieces in order. A file tag that is never closed is plain text.
  // The last reply equals an earlier line of the seller, so 换个说法 is sent in its place.
  const std::vector<Case> cases = {
      {"亲，有货的", {}, {"sent:亲，有货的"}, false, "亲，有货的"},
      {"\u3000 第一行\n第二行 \n", {}, {"sent:第一行\n第二行"}, true, "第一行\n第二行"},
      {"请看<文件>" + pic + "</文件>尺码表<文件>" + video + "</文件>",
       {},
       {"sent:请看", "upload:image:尺码表.png", "sent:尺码表", "upload:video:演示.mp4"},
       true,
       "尺码表"},
      {"<文件>" + pic, {}, {"sent:<文件>" + pic}, false, "<文件>" + pic},
      {"好的😀👍，马上发货🚚", {}, {"sent:好的😀👍，马上发货🚚"}, false, "好的😀👍，马上发货🚚"},
      {"在的亲", {"客户：在吗", "你：在的亲", "客户：在吗"}, {"sent:换个说法"}, false, "换个说法"},
  };
  for (const Case& c : cases) {
    env->reset();
    env->send(*console, c.reply, c.recent);
    EXPECT_EQ(env->page_log(), c.log) << c.reply;
    // Typing must leave the clipboard keys alone; a paste or a file needs them at least once.
    EXPECT_EQ(env->sim_events("key Ctrl+V") > 0, c.ctrl_v) << c.reply;
    // Remembers the last text, not the last piece: after the video it is still 尺码表.
    EXPECT_EQ(console->core().msg_sent_pre, c.last_sent) << c.reply;
  }
  // Belongs to the last case, the only one with a repeated reply, so that case has to stay at the
  // end.
  EXPECT_TRUE(env->logged("重新生成消息成功"));
}

// Goes through the file kinds, then the ways a dialog can fail: it refuses the path, never opens,
// or a window with the same title belongs to another program.
TEST_F(JdSending, FilesThroughTheOpenDialog) {
  struct Case {
    std::string file;  // under the media folder
    bool went_out;
    std::vector<std::string> log;
    std::string line;  // a log line the case writes
  };
  // The extension decides the tool: .PNG in capitals and .jfif go out as pictures and .mp4 as a
  // video, while .webp and .mov are refused before anything is uploaded.
  const std::vector<Case> cases = {
      {"图一.PNG", true, {"upload:image:图一.PNG"}, "正在发送图片，请确保图片路径："},
      {"图二.jfif", true, {"upload:image:图二.jfif"}, ""},
      {"图三.webp", false, {}, "是否为图片文件！"},
      {"视频.mp4", true, {"upload:video:视频.mp4"}, "正在发送视频，请确保视频路径："},
      {"视频.mov", false, {}, "是否为文件文件！"},
  };
  for (const Case& c : cases) {
    env->reset();
    show({{"messages", {text("你好")}}});
    EXPECT_EQ(console->send_img(env->media_file(c.file)), c.went_out) << c.file;
    EXPECT_EQ(env->page_log(), c.log) << c.file;
    if (!c.line.empty()) { EXPECT_FALSE(env->lines_with(c.line).empty()) << c.file; }
    // Whatever the outcome, no dialog may be left over the browser.
    EXPECT_FALSE(env->desktop.dialog_open(browser())) << c.file;
  }
  // a path the dialog refuses: Esc closes it, nothing uploaded
  env->reset();
  const std::string gone = env->media_file("将删除.png");
  env->desktop.sim()->clear_events();
  show({{"messages", {text("你好")}}});
  // the file disappears after the checks, before the dialog takes it
  env->clock->on_sleep = [&] { std::filesystem::remove(gone); };
  EXPECT_FALSE(console->send_img(gone));
  // Taken off again, since the hook refers to the local `gone` and the clock lives on after this
  // test.
  env->clock->on_sleep = nullptr;
  EXPECT_TRUE(env->page_log().empty());
  EXPECT_GT(env->sim_events("key Esc"), 0u);
  EXPECT_FALSE(env->desktop.dialog_open(browser()));

  // the dialog never opens: nothing is pasted anywhere
  for (const char* file : {"图四.png", "视频2.avi"}) {
    env->reset();
    show({{"messages", {text("你好")}}, {"no_dialog", true}});
    env->desktop.sim()->clear_events();
    EXPECT_FALSE(console->send_img(env->media_file(file))) << file;
    // Without a dialog, the path would otherwise be pasted into whatever has the focus, and Enter
    // could send it to the buyer.
    EXPECT_EQ(env->sim_events("key Ctrl+V"), 0u) << file;
    EXPECT_EQ(env->sim_events("key Enter"), 0u) << file;
    // The failure line depends on the kind of file, told here by the start of its name.
    EXPECT_TRUE(env->logged(std::string(file).find("视频") == 0 ? "视频发送失败" : "图片发送失败")) << file;
    EXPECT_TRUE(env->page_log().empty()) << file;
  }

  // another program's window titled "打开" is not this browser's dialog:
  // left alone, and the file is reported as not sent; this browser's own
  // dialog still takes a file beside it
  const auto foreign = env->desktop.add_foreign_window("打开");
  env->reset();
  show({{"messages", {text("你好")}}, {"no_dialog", true}});
  env->desktop.sim()->clear_events();
  EXPECT_FALSE(console->send_img(env->media_file("图五.png")));
  // The prefix counts every key, a stricter check than the one for Ctrl+V and Enter above.
  EXPECT_EQ(env->sim_events("key "), 0u);
  EXPECT_TRUE(env->logged("图片发送失败"));
  env->reset();
  show({{"messages", {text("你好")}}});
  EXPECT_TRUE(console->send_img(env->media_file("图六.png")));
  EXPECT_EQ(env->page_log(), (std::vector<std::string>{"upload:image:图六.png"}));
  // Closed so that later tests on the shared desktop do not meet it.
  env->desktop.sim()->close_window(foreign);

  // missing files and links
  env->reset();
  EXPECT_FALSE(console->send_img((env->root / "media" / "没有.png").string()));
  EXPECT_TRUE(env->logged("图片不存在，请检查路径是否正确"));
  // A link is not looked up on disk: it goes out as plain text and counts as sent.
  EXPECT_TRUE(console->send_img("https://cdn.example.test/a.png"));
  EXPECT_EQ(env->page_log(), (std::vector<std::string>{"sent:https://cdn.example.test/a.png"}));
}

// ---------------------------------------------------------------- transfer

TEST_F(JdConsole, TransfersFindTheirTargetOrFallBackOrGiveUp) {
  struct Case {
    std::string target;
    ojson agents, groups;
    bool confirm;
    bool done;
    std::string to, tab;  // the transfer the page saw ("" none)
    bool fallback;
  };
  const ojson agents = {"张三", "李四"};
  const ojson groups = {"售后组", "物流组"};
  const ojson own_first = {kShop, "李四"};
  // 人： and 组： choose the tab, with either colon, and a bare name means a person. Without a name
  // the first entry other than the shop itself is taken: from own_first that is 李四. A name not
  // found falls back to anybody, here 售后组. The shop's own name is refused without a fallback.
  const std::vector<Case> cases = {
      {"人：李四", agents, groups, true, true, "李四", "person", false},
      {"组：物流组", agents, groups, true, true, "物流组", "group", false},
      {"组:售后组", agents, groups, true, true, "售后组", "group", false},
      {"李四", agents, groups, true, true, "李四", "person", false},
      {"组：", agents, groups, true, true, "售后组", "group", false},
      {"人：", own_first, groups, true, true, "李四", "person", false},
      {"人：" + std::string(kShop), own_first, groups, true, false, "", "", false},
      {"人：王五", agents, groups, true, true, "售后组", "group", true},
      {"人：王五", agents, ojson::array({kShop}), true, false, "", "", true},
      {"人：李四", agents, groups, false, false, "", "", false},
      {"组：王五", ojson::array(), ojson::array(), true, false, "", "", true},
  };
  for (const Case& c : cases) {
    env->reset();
    // The buyer's name for the file of failed transfers, which is checked at the end.
    console->core().gust_name = "赵先生";
    show({{"messages", {text("我要退货")}}, {"agents", c.agents}, {"groups", c.groups}, {"no_confirm", !c.confirm}});
    EXPECT_EQ(console->trans_to(c.target, "消息命中关键词：退货"), c.done) << c.target;
    const auto moved = env->server.log("transfer");
    // Has to stop the test when the count is wrong, as moved[0] is read next.
    ASSERT_EQ(moved.size(), c.to.empty() ? 0u : 1u) << c.target;
    if (!c.to.empty()) {
      EXPECT_EQ(moved[0].value("to", ""), c.to) << c.target;
      EXPECT_EQ(moved[0].value("tab", ""), c.tab) << c.target;
    }
    EXPECT_EQ(env->logged("没有搜到对应的客服，尝试转交给任意客服"), c.fallback) << c.target;
    // This line appears only when the target was found but no confirmation window came up.
    EXPECT_EQ(env->logged("转交失败，搜索到的目标无法转交"), !c.confirm) << c.target;
  }
  // nobody at all: the buyer goes to the desktop file and the panel is closed
  EXPECT_TRUE(env->logged("未找到任何在线客服"));
  // Two clicks on the same button, one to open the panel and one to close it. These checks look at
  // the last case, where both lists are empty.
  EXPECT_EQ(env->server.texts("click", "what"), (std::vector<std::string>{"transfer-button", "transfer-button"}));
  const std::string defeated = env->trans_defeat_text();
  EXPECT_NE(defeated.find("赵先生"), std::string::npos);
  EXPECT_NE(defeated.find("消息命中关键词：退货"), std::string::npos);
}

TEST_F(JdConsole, AFailedTransferLetsTheReplyGoOut) {
  // The steps are shared with other consoles; only the waiting row is given here.
  expect_a_failed_transfer_lets_the_reply_go_out(waiting("钱女士"));
}

// ---------------------------------------------------------------- restart

TEST_F(JdConsole, ARestartClosesTheDialogsAndReadsTheNameAgain) {
  // Both dialogs are drawn so that the restart has something to close; the click log shows it
  // takes the full-screen one first.
  show({{"fullscreen", true}, {"modal", true}});
  ASSERT_EQ(console->my_names[0], kShop);
  // Set to true so that the check after the restart proves it was cleared.
  env->params->set_showing_driver_msg_in(kShop, "jingdongweb", true);
  // The counter runs on through the suite, so only the difference is compared.
  const int saves = env->service->saves.load();
  console->restart();
  EXPECT_EQ(env->log->messages().front(), "重启服务中...");
  EXPECT_TRUE(env->logged("重启服务成功"));
  EXPECT_EQ(env->server.texts("click", "what"), (std::vector<std::string>{"fullscreen", "modal"}));
  // The restart forgets the name; the next check() reads it from the page again, which also saves
  // the login and switches the status once more.
  EXPECT_EQ(console->my_names[0], "");
  EXPECT_FALSE(entry(*env->params, kShop).value("msg_in", true));
  console->check();
  EXPECT_EQ(env->service->saves.load(), saves + 1);
  EXPECT_EQ(switches(env->server), 1u);
}

// Last: closes the suite's window; the status switch on it fails.
TEST_F(JdConsole, ZZAClosedWindowIsNamedItsStatusSwitchFailsAndTheRestartOpensItAfresh) {
  // With an interval of 1 s and the clock 5 s ahead, a status switch falls due while the window is
  // closed, which gives the failure line counted below.
  expect_a_closed_window_is_opened_afresh("京东", ",成功登录后请手动将在线状态调整为“在线”！", [] {
    env->params->jd_switch_interval = 1;
    env->clock->advance(5s);
  });
  EXPECT_EQ(env->lines_with(std::string(kFailedSwitch) + "。原因：").size(), 1u);
}

}  // namespace
