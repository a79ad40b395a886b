// The Pinduoduo merchant console in headless Chromium against its fixture
// page: windows and logins, pop-ups, the pass, the reader, sending with the
// duplicate interceptor, both picture roads, videos and the transfer dialog.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "adapters/pdd_web/pdd_pages.h"
#include "adapters/pdd_web/pdd_web.h"
#include "adapters/web_console/console_env.h"
#include "platform/platform.h"
#include "webdriver/client.h"

namespace {

using lq::adapters::PddWeb;
using lq::test::ConsoleEnv;
using lq::test::FixtureServer;
using lq::webdriver::By;
using ojson = nlohmann::ordered_json;
using Lines = std::vector<std::string>;
namespace pdd = lq::test::pdd;
namespace fs = std::filesystem;

// The adapter with its page hooks reachable from the tests.
class Console : public PddWeb {
 public:
  using PddWeb::check_unreply;
  using PddWeb::PddWeb;
};

// Gives the first entry of that name as a copy, so it does not follow later changes and has to be
// fetched again after a pass. With no such entry it returns a JSON null, on which value() throws,
// so a missing account fails the test instead of passing by a default.
ojson entry(lq::params::Params& p, const std::string& name) {
  for (auto& e : p.showing_drivers())
    if (e.value("name", "") == name) return e;
  return nullptr;
}

// Matches a part of a line, which suits the checks that something was not logged: a shop's name
// alone is enough to find it in a longer line.
bool has_line(const Lines& lines, const std::string& part) {
  return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(part) != std::string::npos; });
}

// ---------------------------------------------------------------- windows and logins

class PddLifecycle : public ::testing::Test {
 protected:
  // Each test here gets an environment of its own, because these tests differ in how many windows
  // open at start. The page is registered before a Console exists, since its constructor may
  // already open windows on the configured address.
  void SetUp() override {
    env = std::make_unique<ConsoleEnv>();
    pdd::serve(env->server);
  }
  // The console goes first: it was built on the environment's params and options and must not
  // outlive them.
  void TearDown() override {
    console.reset();
    env.reset();
  }
  // The state holds just the name, so the signed-in page shows a header and no rows. With saved
  // false the account exists on the server but has no stored login, which leaves the sign-in to
  // the test.
  void account(const std::string& name, bool saved) {
    env->server.add_account(name);
    env->server.set_state(name, {{"name", name}});
    if (saved) env->params->save_web_cookie(pdd::saved_cookies(name), name, "pddweb");
  }
  // Declared before console, so that even without TearDown the members would be destroyed in the
  // right order, console first.
  std::unique_ptr<ConsoleEnv> env;
  std::unique_ptr<Console> console;
};

// Two windows for three saved logins, with the first window failing. Saved logins belong to window
// positions, so 甲店 is lost with window 1 and does not move on to window 2, which signs in as 乙店.
TEST_F(PddLifecycle, StartWindowsTakeSavedLoginsByPositionAndLeaveForeignWindowsAlone) {
  for (const char* a : {"甲店", "乙店", "丙店"}) account(a, true);
  env->params->reset_showing_drivers();
  env->params->pdd_count = 2;
  env->desktop.hide_next_browsers(1);  // window 1 shows no desktop window
  // The title fits what the adapter looks for, but the second string names another folder, so the
  // window is told apart by its profile and not by its title.
  const auto foreign = env->desktop.add_foreign_window("拼多多商家后台 - Chromium", "chromium (/其他)");
  // Set to zero after the accounts are stored, so the counts below start from the adapter's own
  // work.
  env->service->saves = 0;

  console = std::make_unique<Console>(*env->params, env->options());

  EXPECT_TRUE(env->logged("正在打开第1号浏览器，打开后请自行扫码登录拼多多商家账号..."));
  EXPECT_TRUE(env->logged("第1个浏览器窗口对接失败，已关闭，不影响其他浏览器的运行。原因：桌面上未出现该浏览器的窗口"
                          "（标题含有“拼多多商家后台”和“Chromium”，且属于其配置文件夹）"));
  // window 2 takes saved login 2; login 1 went with the failed window, 3 is beyond the count
  ASSERT_EQ(console->drivers.size(), 1u);
  EXPECT_TRUE(env->logged("正在自动登录账号：乙店,成功登录后请关闭引导提示和弹窗..."));
  EXPECT_FALSE(has_line(env->log->messages(), "正在自动登录账号：甲店"));
  EXPECT_FALSE(has_line(env->log->messages(), "丙店"));
  ASSERT_EQ(console->windows_handle.size(), 1u);
  EXPECT_NE(console->windows_handle[0], foreign);
  EXPECT_EQ(console->windows_handle[0], env->desktop.handle_of(*console->drivers[0]));
  ojson yi = entry(*env->params, "乙店");
  // The default given to value() is the opposite of what is expected, here and in the checks like
  // it, so a missing field fails the test as well as a wrong one.
  EXPECT_TRUE(yi.value("logined", false));
  EXPECT_EQ(yi.value("handle", ""), std::to_string(console->windows_handle[0]));
  EXPECT_FALSE(entry(*env->params, "丙店").value("logined", true));  // listed by the monitor, never opened
  // the login check at start neither caches the name nor saves
  EXPECT_EQ(console->my_names, Lines({"", ""}));
  EXPECT_EQ(env->service->saves.load(), 0);

  // the first pass reads the name from the title, saves the login once
  console->check();
  // A second pass over the same window: the count of one below would be two if each pass saved the
  // login again.
  console->check();
  EXPECT_EQ(console->my_names[0], "乙店");
  EXPECT_EQ(env->service->saves.load(), 1);
}

// Follows requested windows through the queue, one in each pass: the request named "new" gives a
// blank window, then 丁店 gets one with its expired login, and the request for another platform
// stays where it is.
TEST_F(PddLifecycle, WithoutStartWindowsRequestsOpenOneAPassAndExpiredLoginsWaitForTheSeller) {
  account("丁店", false);
  // The account stays known, but its cookie no longer signs it in, so its window ends up on the
  // login page.
  env->server.expire("丁店");
  env->params->pdd_count = 0;
  console = std::make_unique<Console>(*env->params, env->options());
  EXPECT_TRUE(console->drivers.empty());

  env->params->drvers_for_add.set(ojson::parse(R"([
    {"name": "某店", "platform": "doudianweb", "cookies": []},
    {"name": "new", "platform": "pddweb", "cookies": []},
    {"name": "丁店", "platform": "pddweb", "cookies": [{"name": "lq_sid", "value": "丁店", "domain": ".pdd.test", "path": "/"}]}])"));
  console->check();  // the blank window: no log line, no registry entry
  ASSERT_EQ(console->drivers.size(), 1u);
  EXPECT_TRUE(env->params->showing_drivers().empty());
  EXPECT_TRUE(env->lines_with("正在自动登录账号").empty());
  console->check();  // the expired login: registered without a check
  ASSERT_EQ(console->drivers.size(), 2u);
  EXPECT_TRUE(env->logged("正在自动登录账号：丁店,成功登录后请关闭引导提示和弹窗..."));
  EXPECT_TRUE(entry(*env->params, "丁店").value("logined", false));
  // Read after both passes: of three requests two were taken, and the doudianweb one is left
  // although it stood first in the queue.
  ojson left = *env->params->drvers_for_add.get();
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].value("platform", ""), "doudianweb");
  EXPECT_EQ(console->my_names, Lines({"", ""}));  // neither window is signed in

  // the seller signs in in the blank window: saved and registered once
  account("戊店", false);
  // Counts from here, so that the single save expected below belongs to 戊店.
  env->service->saves = 0;
  // Window 0 is the blank one, opened by the first pass; 丁店's window came second.
  auto& b = *console->drivers[0];
  // Stands in for the seller scanning the code: the address signs 戊店 in within this browser and
  // leads on to the console page, where the next pass can read the name.
  b.get(env->server.signin_url(pdd::kHost, "戊店", env->server.url(pdd::kHost, "/chat-merchant/#/")));
  console->check();
  console->check();
  EXPECT_EQ(env->service->saves.load(), 1);
  EXPECT_TRUE(entry(*env->params, "戊店").value("logined", false));
  // The second slot stays empty because 丁店's window still shows the login page, which has no
  // account name to read.
  EXPECT_EQ(console->my_names, Lines({"戊店", ""}));
}

// ---------------------------------------------------------------- one adapter for the rest

class PddConsole : public lq::test::SharedConsole<Console> {
 protected:
  // One environment and one console with two windows serve the whole suite, so whatever a test
  // changes in them is still there for the next unless it is reset.
  static void SetUpTestSuite() {
    start(
        {pdd::serve, pdd::saved_cookies, "pddweb"}, {kA, kB}, [](lq::params::Params& p) { p.pdd_count = 2; },
        [](ConsoleEnv& e) {
          // Looks at pick on each call instead of copying it, so a test can put in its own choice
          // after the console is built. With none set the first element is chosen, which keeps
          // results fixed.
          return new Console(*e.params, e.options(), [](std::size_t n) { return pick ? pick(n) : 0; });
        });
  }
  // Brings the shared console back to a known start: settings off, both pages without rows, window
  // 0 current.
  void SetUp() override {
    SharedConsole::SetUp();
    // Tests give pick a lambda that refers to their local generator. Left in place, it would be
    // called in a later test after that generator is gone.
    pick = nullptr;
    env->params->allow_change_address = false;
    env->params->refuse_change_address = false;
    env->params->open_emo = false;
    env->params->wait_check = false;
    // A page without rows has nobody waiting, so a buyer left over from the test before cannot be
    // answered in a pass of this one.
    for (const char* a : {kA, kB}) show(a, {{"name", a}});
    use(0);
  }

  // Gives the window of an account. The order matches the saved logins handed to start(), and
  // whatever is not kA counts as kB.
  static int index_of(const std::string& account) { return account == kA ? 0 : 1; }
  // Sets the page state of `account` and draws it in its window.
  static void show(const std::string& account, ojson state) {
    // The state has to be stored before the render, because the page fetches it while it draws.
    env->server.set_state(account, std::move(state));
    FixtureServer::render(*console->drivers.at(index_of(account)));
  }
  // One open conversation in window 0.
  static void conversation(const Lines& msgs, const std::string& name = "买家") {
    // Marking row 0 as open makes the messages show at once, so a test can read them without
    // clicking a row and without a click in the log.
    show(kA, {{"name", kA}, {"open", 0}, {"rows", ojson::array({{{"cls", "unreply"}, {"name", name}, {"msgs", msgs}}})}});
  }
  // Sets by hand what the hooks expect about the current window when a test calls them outside a
  // pass. Index, driver and account name have to change together, or the adapter would act in one
  // window under the other's name.
  static void use(int idx) {
    console->current_idx = idx;
    console->current_driver = console->drivers.at(idx).get();
    console->core().myname = idx == 0 ? kA : kB;
  }
  static Lines read() { return console->read_talk_history(); }

  // The two names share the beginning 售后, so a search for it in the transfer dialog finds the own
  // account as well as others.
  static constexpr const char* kA = "售后A";
  static constexpr const char* kB = "售后B";
  static inline std::function<std::size_t(std::size_t)> pick;
};

TEST_F(PddConsole, PopUpsAreClosedTogetherAndARestartThatClosedOneDoesNotReload) {
  show(kA, {{"name", kA}, {"fullscreen", true}, {"modal", true}});
  // One call closes both pop-ups and returns true, and the click log shows the full-screen one
  // going first. The second call finds nothing and returns false, and that result is what lets
  // restart() choose between stopping and reloading.
  EXPECT_TRUE(console->close_tipup(2));
  EXPECT_EQ(env->server.texts("click", "what"), Lines({"fullscreen", "modal"}));
  EXPECT_FALSE(console->close_tipup(2));

  // a restart that closes a pop-up ends there, busy marks cleared
  env->params->set_showing_driver_msg_in(kA, "pddweb", true);
  // Filled in by hand as a marker: it shows further down whether a restart kept or emptied the
  // window's cached name.
  console->my_names[0] = kA;
  show(kA, {{"name", kA}, {"modal", true}});
  // Taken after show(), so from here the count of page requests rises only if restart() loads the
  // page again.
  const int loads = env->server.hits(pdd::kHost, pdd::kPath);
  console->restart();
  EXPECT_EQ(env->server.hits(pdd::kHost, pdd::kPath), loads);
  EXPECT_FALSE(entry(*env->params, kA).value("msg_in", true));
  EXPECT_EQ(console->my_names[0], kA);  // the caches stay
  // without a pop-up it reloads and empties the window's caches
  console->restart();
  EXPECT_EQ(env->server.hits(pdd::kHost, pdd::kPath), loads + 1);
  EXPECT_EQ(console->my_names[0], "");
  EXPECT_TRUE(env->logged("重启服务成功"));
}

// Tells apart which row is taken and whose name is read. A row counts by its class and by having a
// chat-item inside.
TEST_F(PddConsole, WaitingRowsByClassAndTheHiddenList) {
  struct Case {
    const char* what;
    ojson state;
    const char* served;  // "" = none
  };
  // Each of the first three rows fails in one way: answered already, no class at all, and waiting
  // but without an entry to click. That leaves 张三 李四 as the first to serve, ahead of 第二位.
  const ojson rows = ojson::parse(R"([
    {"cls": "already-unreply", "name": "已回复"},
    {"cls": "", "name": "无标记"},
    {"cls": "unreply", "name": "无条目", "no_item": true},
    {"cls": "unreply", "name": "张三 李四"},
    {"cls": "unreply", "name": "第二位"}])");
  // The two hidden-list styles differ by one space. "display: none;" makes the adapter go on to
  // the real list, while "display:none;" is not recognised, so the hidden row is taken: a buyer is
  // found, yet the name is empty.
  const Case cases[] = {
      {"first waiting row with an entry", {{"name", kA}, {"rows", rows}}, "张三 李四"},
      {"nobody waits", {{"name", kA}, {"rows", ojson::array({rows[0], rows[1]})}}, ""},
      {"hidden list replaced", {{"name", kA}, {"hidden_list", "display: none;"}, {"rows", rows}}, "张三 李四"},
      // its row is taken; hidden, its name reads empty
      {"other style counts as shown", {{"name", kA}, {"hidden_list", "display:none;"}, {"rows", rows}}, ""},
  };
  for (const Case& c : cases) {
    show(kA, c.state);
    // Without this a name from the case before could satisfy the check although nothing was read.
    console->core().gust_name.clear();
    const bool found = console->check_unreply();
    // The expected result hangs on the label, so renaming "nobody waits" in the table changes what
    // is checked.
    EXPECT_EQ(found, std::string(c.what) != "nobody waits") << c.what;
    EXPECT_EQ(console->core().gust_name, c.served) << c.what;
  }
}

TEST_F(PddConsole, OnePassAnswersOneBuyerPerWindowAndRecordsTheFirstWordOfTheName) {
  const Lines msgs = {pdd::buyer_text("在吗")};
  // Both buyers wait, but a pass takes one in each window: 张三 李四 is answered and 王五 stays for the
  // next pass.
  show(kA, {{"name", kA},
            {"rows", ojson::array({{{"cls", "unreply"}, {"name", "张三 李四"}, {"msgs", msgs}},
                                   {{"cls", "unreply"}, {"name", "王五"}, {"msgs", msgs}}})}});
  show(kB, {{"name", kB}, {"rows", ojson::array({{{"cls", "unreply"}, {"name", "赵六"}, {"msgs", msgs}}})}});
  console->check();
  // Two texts from two windows, one each, though three buyers were waiting.
  EXPECT_EQ(env->server.texts("sent"), Lines({"模型回复", "模型回复"}));
  ASSERT_EQ(env->records.size(), 2u);
  // The row's name is "张三 李四"; the record keeps what stands before the space.
  EXPECT_EQ(env->records[0].customer, "张三");
  EXPECT_EQ(env->records[0].platform, "拼多多 售后A");
  EXPECT_EQ(env->records[1].customer, "赵六");
  EXPECT_EQ(env->records[1].platform, "拼多多 售后B");
  EXPECT_TRUE(env->logged("回复拼多多客户，回复内容：模型回复"));
  EXPECT_TRUE(env->logged("客户问题为：在吗"));
  EXPECT_TRUE(env->lines_with("客户商品浏览历史为").empty());  // not a line of this console
  EXPECT_FALSE(entry(*env->params, kA).value("msg_in", true));
}

// One conversation with an element of each kind on both sides, read in a single call, so that the
// kinds are also checked for not disturbing one another.
TEST_F(PddConsole, TheReaderTellsEveryKindApart) {
  // Maps the full title 碎花连衣裙 to the short form 连衣裙A, which the lines below then show. 格子衬衫 has no
  // entry and keeps its own name.
  env->params->goods_settings.update([](ojson& g) {
    g.push_back({{"full_title", "碎花连衣裙"}, {"dataset_name", "默认库"}, {"format_title", "连衣裙A"},
                 {"key_words", ""}, {"api_key", ""}});
  });
  conversation({
      pdd::notice("当前用户来自 商品详情页 碎花连衣裙 ￥59.00"),
      pdd::buyer(pdd::product_card("碎花连衣裙")),
      pdd::buyer_text("有货吗"),
      pdd::seller_text("有的"),
      pdd::buyer(pdd::emoticon("/e/smile.png")),
      pdd::seller(pdd::emoticon("/e/ok.png")),
      pdd::seller(pdd::picture("/p/seller.png")),
      pdd::buyer(pdd::picture("/p/buyer.png")),
      pdd::seller(pdd::product_card("碎花连衣裙")),
      pdd::buyer(pdd::order_card("碎花连衣裙", "待发货", "无售后", "订单编号：123")),
      pdd::seller(pdd::order_card("碎花连衣裙", "已发货", "退款中", "订单编号：456")),
      pdd::buyer("<div class=\"msg-content lego-card\"><span class=\"good\"><span class=\"name\"> 格子衬衫 </span></span>"
                 "<span>看看这个</span></div>"),
      pdd::buyer(pdd::text("msg-content faq", "常见问题")),
      pdd::system_msg("客服小李将该会话转移给客服小王"),
      pdd::notice("碎花连衣裙 ￥59 请尽快处理售后，避免平台介入"),
      pdd::notice("买家已确认收货"),
      pdd::address_card("格子衬衫", {"同意修改", "商品已发货，不可修改"}),
      "<div class=\"other\">不认识的消息</div>",
      pdd::buyer_text("在吗"),
  });
  const std::string pic_note = "（请你不要描述图片内容，结合对话场景回复客户即可！）";
  const std::string emo_note = "（请你不要描述表情内容，结合对话场景回复客户即可！）";
  // Nineteen elements give nineteen lines, but not one for one: the unknown div has no line, while
  // 客户：你好 stands before the transfer note without an element of its own. A seller's picture is
  // noted without a description, whereas emoticons are described on both sides.
  EXPECT_EQ(read(), Lines({
                        "客户动作：从商品[连衣裙A]详情页进店咨询",
                        "客户：我想咨询商品[连衣裙A]",
                        "客户：有货吗",
                        "你：有的",
                        "客户动作：发送了表情，表情内容为：一件红色连衣裙" + emo_note,
                        "你的动作：发送了表情，表情内容为：一件红色连衣裙" + emo_note,
                        "你的动作：发送了图片",
                        "客户动作：发送了图片，图片内容为：一件红色连衣裙" + pic_note,
                        "你：邀请您查看商品[连衣裙A]",
                        "客户：我想咨询我的关于商品[连衣裙A]的订单，订单状态为：待发货，售后状态为：无售后，订单编号：123",
                        "你的动作：发送了关于商品[连衣裙A]的订单，订单状态为：已发货，售后状态为：退款中，订单编号：456",
                        "客户：格子衬衫 看看这个",
                        "客户：常见问题",
                        "客户：你好",
                        "系统提示：客服小李将该会话转移给客服小王",
                        "系统提示：客户申请了关于商品[连衣裙A]的售后，请尽快处理，避免平台介入",
                        "系统提示：买家已确认收货",
                        "客户：我申请为我关于商品[格子衬衫]的订单修改收货地址",
                        "客户：在吗",
                    }));
  // titles as read, oldest first, repeats kept
  EXPECT_EQ(console->core().watching_links,
            Lines({"碎花连衣裙", "碎花连衣裙", "碎花连衣裙", "碎花连衣裙", "碎花连衣裙", "格子衬衫", "碎花连衣裙", "格子衬衫"}));
  // the buyer's emoticon and picture are announced, the seller's are not
  EXPECT_EQ(env->lines_with("表情理解中").size(), 1u);
  // One line each for two emoticons and two pictures in the conversation, since those of the
  // seller are not announced.
  EXPECT_EQ(env->lines_with("图像理解中").size(), 1u);
  EXPECT_TRUE(env->server.log("click").empty());  // both address settings off
  // Takes out the entry added at the top, which is the last one, because the params are shared
  // with the other tests.
  env->params->goods_settings.update([](ojson& g) { g.erase(g.size() - 1); });
}

// Puts two kinds into one message element to see which wins. The buyer's text beats a system note
// that stands before it, a seller item or a notice beats the buyer, and a system note beats an
// address change.
TEST_F(PddConsole, OneKindPerMessageElementByPrecedence) {
  struct Case {
    const char* what;
    std::string html;
    Lines lines;
  };
  const std::string address = pdd::address_card("衬衫", {"同意修改"});
  const Case cases[] = {
      {"buyer over system", pdd::system_msg("系统消息") + pdd::buyer_text("买家说").substr(0), {"客户：买家说"}},
      {"scanning stops at the seller", pdd::seller_text("卖家说") + pdd::buyer_text("买家说"), {"你：卖家说"}},
      {"notice stops the scan", pdd::notice("通知") + pdd::buyer_text("买家说"), {"系统提示：通知"}},
      {"system over address change", address + pdd::system_msg("系统消息"), {"系统提示：系统消息"}},
      {"address change alone", address, {"客户：我申请为我关于商品[衬衫]的订单修改收货地址"}},
      {"none of the five", "<div class=\"buyer-item x\">别的</div>", {}},
  };
  for (const Case& c : cases) {
    // The whole HTML is passed as one message, so the page draws it in a single li and both kinds
    // compete there. As two messages they would give two lines.
    conversation({c.html});
    EXPECT_EQ(read(), c.lines) << c.what;
  }
}

// Reading has a side effect here: read() itself presses the button on the card, so no send or pass
// is needed to see the answer.
TEST_F(PddConsole, AddressChangesAreAnsweredByTheTwoSettings) {
  struct Case {
    bool allow, refuse;
    Lines buttons;
    Lines clicked;
    bool line;
  };
  // The refusing button stands first. With both settings on, the press on it therefore shows that
  // the order on the card decides, not the order of the settings.
  const Lines both = {"商品已发货，不可修改", "同意修改"};
  // The last case has neither of the two known buttons: nothing is pressed, and the card gives no
  // line at all even with both settings on.
  const Case cases[] = {
      {false, false, both, {}, true},
      {true, false, both, {"同意修改"}, true},
      {false, true, both, {"商品已发货，不可修改"}, true},
      {true, true, both, {"商品已发货，不可修改"}, true},  // the first on the card
      {true, true, {"联系买家"}, {}, false},
  };
  for (const Case& c : cases) {
    // The log grows over the cases, and without this the clicks of earlier ones would be counted
    // again.
    env->server.clear_log();
    env->params->allow_change_address = c.allow;
    env->params->refuse_change_address = c.refuse;
    conversation({pdd::address_card("格子衬衫", c.buttons)});
    const Lines lines = read();
    EXPECT_EQ(env->server.texts("click", "what"), c.clicked) << c.allow << c.refuse;
    EXPECT_EQ(lines.size(), c.line ? 1u : 0u) << c.allow << c.refuse;
  }
}

TEST_F(PddConsole, PictureRecognitionLimits) {
  const std::string seen = "客户动作：发送了图片，图片内容为：一件红色连衣裙（请你不要描述图片内容，结合对话场景回复客户即可！）";
  const std::string unseen = "客户动作：发送了无法识别的图片";
  // Builds n buyer messages, oldest first, with the number in the file name. Picture 0 is the
  // oldest and the first to lose its description when there are too many.
  auto pictures = [](int n) {
    Lines m;
    for (int i = 0; i < n; ++i) m.push_back(pdd::buyer(pdd::picture("/p/" + std::to_string(i) + ".png")));
    return m;
  };
  // five pictures, limit 3: the four newest are described
  conversation(pictures(5));
  // The service is shared by the suite and its counter keeps running, so the test compares the
  // difference and not the total.
  int before = env->service->recognitions;
  // Five pictures give one unrecognised line for 0.png and four described ones. Lines come out
  // oldest first although the limit is spent on the newest.
  EXPECT_EQ(read(), Lines({unseen, seen, seen, seen, seen}));
  EXPECT_EQ(env->service->recognitions - before, 4);

  // the 16th message element from the newest is never described
  Lines sixteen = {pdd::buyer(pdd::picture("/p/old.png"))};
  // Fifteen newer texts push the picture to sixteenth place. It is the only picture, so the limit
  // on the number of pictures cannot be what holds it back.
  for (int i = 0; i < 15; ++i) sixteen.push_back(pdd::buyer_text("第" + std::to_string(i) + "句"));
  conversation(sixteen);
  // front() is the oldest line and so belongs to the picture.
  EXPECT_EQ(read().front(), unseen);

  // recognition off: no picture described, emoticons still are
  env->params->open_img_recongnize = false;
  conversation({pdd::buyer(pdd::picture("/p/a.png")), pdd::buyer(pdd::emoticon("/e/a.png"))});
  EXPECT_EQ(read(), Lines({unseen, "客户动作：发送了表情，表情内容为：一件红色连衣裙（请你不要描述表情内容，结合对话场景回复客户即可！）"}));
}

TEST_F(PddConsole, ABrokenElementKeepsTheNewerLines) {
  // The middle element has a buyer item but no msg-content inside, so it cannot be read. The line
  // for 最早, which is older than the broken one, is lost along with it.
  conversation({pdd::buyer_text("最早"), "<div class=\"buyer-item\"><img src=\"/a.png\"></div>", pdd::buyer_text("新问题"),
                pdd::seller_text("新回答")});
  EXPECT_EQ(read(), Lines({"客户：新问题", "你：新回答"}));
}

TEST_F(PddConsole, SystemNotesAreInNeitherQuestionNorQueryText) {
  env->params->add_hello_if_not_gust_question = true;
  // The question starts after the seller's last line, so 旧问题 is out. Of the four elements after
  // 回答, the notice goes into neither text, and the picture goes into the question but not into the
  // query text.
  conversation({pdd::buyer_text("旧问题"), pdd::seller_text("回答"), pdd::buyer_text("能便宜吗"),
                pdd::buyer(pdd::picture("/p/q.png")), pdd::notice("请尽快处理售后，避免平台介入"), pdd::buyer_text("包邮吗")});
  auto& core = console->core();
  // get_gust_question() works on talk_his, so the lines just read have to be stored there first.
  core.talk_his = read();
  core.get_gust_question();
  EXPECT_EQ(core.gust_question,
            "能便宜吗\n客户动作：发送了图片，图片内容为：一件红色连衣裙（请你不要描述图片内容，结合对话场景回复客户即可！）\n包邮吗");
  EXPECT_EQ(core.qa_word, "能便宜吗\n包邮吗");
  // only a system note since the seller's line
  conversation({pdd::seller_text("回答"), pdd::notice("请尽快处理售后，避免平台介入")});
  core.talk_his = read();
  core.get_gust_question();
  // Nothing of the buyer's is left after the seller's line. With the setting switched on at the
  // top, a greeting takes the place of the empty question.
  EXPECT_EQ(core.gust_question, "你好");
}

// Sends each message through the shared core and compares what reached the page: texts, uploads
// and the last text remembered afterwards.
TEST_F(PddConsole, SendingTextsTagsRewriteAndEmoji) {
  const std::string pic = env->media_file("样图.png", "png");
  struct Case {
    const char* what;
    std::string msg;
    // The pending reply is itself the last entry, so a repeat means that the same line is found
    // earlier in the list.
    Lines recent;          // talk_recent, the pending reply line last
    Lines sent;            // texts the page got
    Lines uploads;
    std::string sent_pre;  // msg_sent_pre afterwards
  };
  // The two 你好 cases differ only in an earlier 你：你好. With it the text is replaced by 换个说法; with
  // just the pending line it goes out unchanged. In the tag case the message splits into text,
  // picture and text, and the remembered text is the last piece, 再说.
  const Case cases[] = {
      {"one line typed", "  好的，马上发货  ", {}, {"好的，马上发货"}, {}, "好的，马上发货"},
      {"several lines pasted", "第一行\n第二行", {}, {"第一行\n第二行"}, {}, "第一行\n第二行"},
      {"tags in order", "先看图<文件>" + pic + "</文件>再说", {}, {"先看图", "再说"}, {"样图.png"}, "再说"},
      {"a lone tag is text", "<文件>没有结尾", {}, {"<文件>没有结尾"}, {}, "<文件>没有结尾"},
      {"repeat rewritten", "你好", {"你：你好", "客户：？", "你：你好"}, {"换个说法"}, {}, "换个说法"},
      {"newest line only: kept", "你好", {"客户：？", "你：你好"}, {"你好"}, {}, "你好"},
      {"emoji byte for byte", "好的😊～", {}, {"好的😊～"}, {}, "好的😊～"},
  };
  for (const Case& c : cases) {
    env->server.clear_log();
    console->core().talk_recent = c.recent;
    console->core().send_msg(c.msg);
    EXPECT_EQ(env->server.texts("sent"), c.sent) << c.what;
    EXPECT_EQ(env->server.texts("upload", "name"), c.uploads) << c.what;
    EXPECT_EQ(console->core().msg_sent_pre, c.sent_pre) << c.what;
  }
  // Seven cases and one rewrite: only the real repeat asks for another wording.
  EXPECT_EQ(env->remote->rewrites.size(), 1u);
}

// Each refusal makes the adapter try again with a longer text, until the page accepts it, the
// tries run out or the pop-up offers no way to edit.
TEST_F(PddConsole, TheDuplicateInterceptorIsAnsweredWithRandomCharacters) {
  struct Case {
    const char* what;
    int intercept;
    bool only_continue;
    size_t refused;  // texts refused by the interceptor
    bool sent;
  };
  // With two refusals the third try goes through. With 99 the adapter stops after six refused
  // texts. Without the button 修改后发送 there is a single refusal and no further try.
  const Case cases[] = {
      {"twice", 2, false, 2, true},
      {"for ever: bounded", 99, false, 6, false},
      {"only 继续发送: left alone", 99, true, 1, false},
  };
  // A fixed seed makes the choice of characters the same in each run.
  std::mt19937 gen(7);
  // The distribution includes both ends, so n - 1 is the highest index that may be returned, and n
  // must be at least 1.
  pick = [&gen](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(gen); };
  for (const Case& c : cases) {
    env->reset();
    show(kA, {{"name", kA}, {"intercept", c.intercept}, {"only_continue", c.only_continue}});
    // An entry left by an earlier test could make 请稍等 look like a repeat and have it rewritten,
    // which would change the first try.
    console->core().talk_recent.clear();
    console->core().send_msg("请稍等");
    const Lines refused = env->server.texts("refused");
    // Has to stop the test on failure: front() below needs at least one refused text.
    ASSERT_EQ(refused.size(), c.refused) << c.what;
    // each try adds one character of random_char to the one before
    Lines tries = refused;
    // Adds the accepted text after the refused ones, so the list holds all tries in order: for two
    // refusals that is the plain text, the text with one character, and the text with two.
    for (const auto& s : env->server.texts("sent")) tries.push_back(s);
    EXPECT_EQ(tries.front(), "请稍等") << c.what;
    for (size_t i = 1; i < tries.size(); ++i) {
      // rfind with position 0 asks whether the earlier try is a prefix of this one; the characters
      // are added at the end and earlier ones are kept.
      ASSERT_EQ(tries[i].rfind(tries[i - 1], 0), 0u) << c.what << i;
      // The remainder is compared as a whole string, so a character of several bytes counts as
      // one, and two added at once would not be found in the list.
      const std::string added = tries[i].substr(tries[i - 1].size());
      EXPECT_NE(std::find(console->random_char.begin(), console->random_char.end(), added), console->random_char.end())
          << c.what << added;
    }
    EXPECT_EQ(env->server.texts("sent").size(), c.sent ? 1u : 0u) << c.what;
    // After a direct send the remembered text is the one asked for, without the added characters
    // and even when nothing got through.
    EXPECT_EQ(console->core().msg_sent_pre, "请稍等") << c.what;
    if (!c.sent) { EXPECT_FALSE(env->lines_with("重复消息").empty()) << c.what; }
  }
}

// Served, a reply the interceptor refused goes again lengthened: the record
// holds the text that showed, and the next identical reply is taken for the
// repeat it is (the buyer saw it lengthened) and rewritten.
TEST_F(PddConsole, TheRecordAndTheRepeatCheckHoldTheTextThatShowed) {
  show(kA, {{"name", kA},
            {"intercept", 1},
            {"rows", ojson::array({{{"cls", "unreply"}, {"name", "王五"}, {"msgs", Lines{pdd::buyer_text("在吗")}}}})}});
  console->check();
  // pick is not set in this test, so the first character is taken, and one refusal gives a reply
  // with a single # at its end.
  ASSERT_EQ(env->server.texts("sent"), Lines({"模型回复#"}));
  ASSERT_EQ(env->records.size(), 1u);
  EXPECT_EQ(env->records[0].reply, "模型回复#");

  // A render rebuilds the page from the stored state and drops what the script had added, so the
  // answer that was shown has to be written into the state along with the buyer's new message. The
  // row waits again and the interceptor is off.
  env->server.update_state(kA, [](ojson& st) {
    st["intercept"] = 0;
    st["rows"][0]["cls"] = "unreply";
    st["rows"][0]["msgs"].push_back(pdd::seller_text("模型回复#"));  // as the page showed it
    st["rows"][0]["msgs"].push_back(pdd::buyer_text("还在吗"));
  });
  FixtureServer::render(*console->drivers.at(0));
  console->check();
  // The model answers 模型回复 again, and the conversation holds that text only with the # added. The
  // rewrite shows that the two were still taken for the same reply.
  EXPECT_EQ(env->remote->rewrites.size(), 1u);
  EXPECT_EQ(env->server.texts("sent").back(), "换个说法");
}

TEST_F(PddConsole, PicturesTakeTheQuickRoadElseTheSlowOneAndVideosGoThroughTheMediaSpace) {
  const std::string pic = env->media_file("样图.png", "png");
  const std::string caps = env->media_file("大写.PNG", "png");
  // The name has a second dot on purpose: the file is found as 新品展示, without the .v2 part.
  const std::string clip = env->media_file("新品展示.v2.mp4", "mp4");
  struct Case {
    const char* what;
    ojson state;
    std::string path;
    bool went_out;
    Lines uploads;  // road of each upload
    Lines videos;
    const char* logged;  // a line the case logs ("" none)
  };
  // The search of the page matches parts of names, so 新品展示 also leaves 新品展示二 in the list; the
  // entry pressed has to be the one that fits exactly.
  const ojson base = {{"name", kA}, {"videos", {"旧视频", "新品展示", "新品展示二"}}};
  // Returns a changed copy, so base stays without flags for the other cases.
  auto with = [&](const char* key) {
    ojson s = base;
    s[key] = true;
    return s;
  };
  // no_quick leaves the input in the page and changes its accept attribute, and the upload then
  // comes in by the other input through the file dialog. The refused files fail before either
  // road: no upload is logged for them.
  const Case cases[] = {
      {"quick road", base, pic, true, {"quick"}, {}, ""},
      {"quick failing: slow road", with("no_quick"), pic, true, {"slow"}, {}, "快速发图模式失败，正在慢速发图，重新开始接待可能可以解决问题。原因："},
      {"slow road without a dialog", [&] { ojson s = with("no_quick"); s["no_dialog"] = true; return s; }(), pic, false, {}, {},
       "图片发送失败：文件选择窗口未打开"},
      {"capital extension refused", base, caps, false, {}, {}, "是否为图片文件！"},
      {"missing file", base, env->root.string() + "/media/无.png", false, {}, {}, "图片不存在，请检查路径是否正确"},
      {".mp4 to the video sender, found by its stem", base, clip, true, {}, {"新品展示"}, "图片空间中有"},
  };
  for (const Case& c : cases) {
    env->reset();
    show(kA, c.state);
    EXPECT_EQ(console->send_img(c.path), c.went_out) << c.what;
    EXPECT_EQ(env->server.texts("upload", "road"), c.uploads) << c.what;
    EXPECT_EQ(env->server.texts("video", "name"), c.videos) << c.what;
    if (*c.logged) { EXPECT_FALSE(env->lines_with(c.logged).empty()) << c.what; }
    // Checked after each case, the failing ones too, since a dialog left open would block the
    // window for the next.
    EXPECT_FALSE(env->desktop.dialog_open(*console->drivers[0])) << c.what;
  }
  // an address goes out as text
  env->reset();
  // A web address is no local file: it counts as sent although no upload takes place, and the page
  // receives it as an ordinary message.
  EXPECT_TRUE(console->send_img("https://img.example.test/a.png"));
  EXPECT_EQ(env->server.texts("sent"), Lines({"https://img.example.test/a.png"}));
}

// Two lists matter: the agents the search finds, and all agents when it finds none. The own
// account is dropped from both, and a hit that is only the own account does not lead on to the
// second list.
TEST_F(PddConsole, TransferDropsTheOwnAccountAndFallsBackToTheUnfilteredList) {
  struct Case {
    const char* what;
    Lines agents;
    std::string target;
    bool done;
    std::string to;   // "" = nobody
    const char* via;
    bool closed;      // the dialog was closed by the click at 80 % of the height
    bool file;        // off-hours file written
  };
  std::mt19937 gen(11);
  std::vector<std::size_t> offered;
  pick = [&](std::size_t n) {
    // Records how many candidates each choice was made from, which the last check of the test
    // uses.
    offered.push_back(n);
    return std::uniform_int_distribution<std::size_t>(0, n - 1)(gen);
  };
  // Same seed as gen, so it foretells the first draw. This holds as long as the first call of pick
  // in the test is the one with two candidates.
  std::mt19937 replay(11);
  const std::size_t first = std::uniform_int_distribution<std::size_t>(0, 1)(replay);
  const Lines others = {"售后B", "售后C"};
  // With a search text the page opens the popover, and with an empty search the box, so `via`
  // shows which list the agent came from. The file is written only when the dialog lists nobody at
  // all; an own account standing there alone is enough to prevent it.
  const Case cases[] = {
      {"own dropped, a random other", {"售后A", "售后B", "售后C"}, "人：售后", true, others[first], "popover", false, false},
      {"only the own account found", {"售后A", "售后B"}, "人:售后A", false, "", "", true, false},
      {"nobody found: first other of all", {"售后A", "售后B"}, "组：财务：多余", true, "售后B", "box", false, false},
      {"nobody at all: off-hours file", {}, "财务", false, "", "", true, true},
      {"only the own account at all", {"售后A"}, "财务", false, "", "", true, false},
  };
  const auto desk = env->root / "Desktop";
  for (const Case& c : cases) {
    env->reset();
    // Emptied for each case, so a file found later was written by this case.
    fs::remove_all(desk);
    fs::create_directories(desk);
    show(kA, {{"name", kA}, {"agents", c.agents}});
    console->core().gust_name = "买家甲";
    EXPECT_EQ(console->trans_to(c.target, "消息命中关键词：退货"), c.done) << c.what;
    const auto transfers = env->server.log("transfer");
    if (c.to.empty()) {
      EXPECT_TRUE(transfers.empty()) << c.what;
    } else {
      ASSERT_EQ(transfers.size(), 1u) << c.what;
      EXPECT_EQ(transfers[0].value("to", ""), c.to) << c.what;
      EXPECT_EQ(transfers[0].value("remark", ""), "消息命中关键词：退货") << c.what;
      EXPECT_EQ(transfers[0].value("via", ""), c.via) << c.what;
    }
    const Lines clicks = env->server.texts("click", "what");
    // The page logs this only for a click on the mask itself, outside the dialog. After a
    // completed transfer the dialog goes away on its own and no such click may appear.
    EXPECT_EQ(std::count(clicks.begin(), clicks.end(), "transfer-close"), c.closed ? 1 : 0) << c.what;
    EXPECT_EQ(!fs::is_empty(desk), c.file) << c.what;
    // Logged in each case but the first, so also when the search found just the own account.
    EXPECT_EQ(!env->lines_with("没有搜到对应的客服").empty(), std::string(c.what) != "own dropped, a random other") << c.what;
  }
  // One choice in all five cases, made between 售后B and 售后C. The fallback takes the first other
  // agent without asking pick.
  EXPECT_EQ(offered, std::vector<std::size_t>({2}));
}

}  // namespace
