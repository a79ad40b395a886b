// The web-console base on a console double: the pass over several windows,
// the registry, window-open requests and the login save, in headless
// Chromium on the fixture server and the test desktop for browsers; the
// bounded repeat and the closed-window test on their own.
#include <gtest/gtest.h>

#include <httplib.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "adapters/web_console/console_env.h"
#include "adapters/web_console/double_console.h"
#include "webdriver/client.h"
#include "platform/platform.h"
#include "webdriver/local_server.h"

namespace {

using lq::adapters::ConsoleSpec;
using lq::adapters::Element;
using lq::adapters::WebConsoleBase;
using lq::test::ConsoleEnv;
using lq::webdriver::By;
using ojson = nlohmann::ordered_json;

using lq::test::DoubleConsole;
using lq::test::kDoubleHost;
const char* kHost = kDoubleHost;

ojson login(const std::string& name) { return lq::test::double_login(name); }

class BaseOnDouble : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    env = new ConsoleEnv;
    auto& s = env->server;
    lq::test::serve_double(s);
    for (const char* a : {"甲店", "乙店", "丙店"}) {
      s.add_account(a);
      s.set_state(a, {{"name", a}, {"rows", ojson::array()}});
    }
    for (const char* a : {"甲店", "乙店"}) env->params->save_web_cookie(login(a)["cookies"], a, "testweb");
    env->params->reset_showing_drivers();
    env->params->doudian_count = 3;
    env->service->saves = 0;
    console = new DoubleConsole(*env->params, spec(), env->options());
  }
  static void TearDownTestSuite() {
    delete console;
    delete env;
  }
  void SetUp() override { env->reset(); }

  static ConsoleSpec spec() { return lq::test::double_spec(env->server); }
  static ojson entry(const std::string& name) {
    for (auto& e : env->params->showing_drivers())
      if (e.value("name", "") == name) return e;
    return nullptr;
  }
  static void show_rows(const std::string& account, const std::vector<std::string>& rows) {
    env->server.update_state(account, [&](ojson& s) {
      s["rows"] = rows;
    });
  }

  static ConsoleEnv* env;
  static DoubleConsole* console;
};
ConsoleEnv* BaseOnDouble::env = nullptr;
DoubleConsole* BaseOnDouble::console = nullptr;

TEST_F(BaseOnDouble, StartWindowsTakeTheSavedLoginsByPosition) {
  ASSERT_EQ(console->drivers.size(), 3u);
  ASSERT_EQ(console->windows_handle.size(), 3u);
  for (size_t i = 0; i < 3; ++i)
    EXPECT_EQ(console->windows_handle[i], env->desktop.handle_of(*console->drivers[i])) << i;
  for (const char* a : {"甲店", "乙店"}) {
    ojson e = entry(a);
    ASSERT_TRUE(e.is_object()) << a;
    EXPECT_TRUE(e.value("logined", false)) << a;
    EXPECT_NE(e.value("handle", ""), "");
  }
  // the login check at start neither caches the name nor saves the login
  EXPECT_EQ(console->my_names, (std::vector<std::string>{"", "", ""}));
  EXPECT_EQ(env->service->saves.load(), 0);
}

TEST_F(BaseOnDouble, OnePassServesEverySignedInWindowAndSkipsTheUnsigned) {
  for (auto& d : console->drivers) lq::test::FixtureServer::render(*d);
  show_rows("甲店", {"买家一", "买家二"});
  show_rows("乙店", {"买家三"});
  for (auto& d : console->drivers) lq::test::FixtureServer::render(*d);
  const int saves_before = env->service->saves.load();
  console->busy_while_reading.clear();

  console->check();

  // one buyer per window, the upper row first
  EXPECT_EQ(env->server.texts("sent"), (std::vector<std::string>{"模型回复", "模型回复"}));
  ASSERT_EQ(env->records.size(), 2u);
  EXPECT_EQ(env->records[0].customer, "买家一");
  EXPECT_EQ(env->records[0].platform, "抖店 甲店");
  EXPECT_EQ(env->records[1].customer, "买家三");
  EXPECT_EQ(env->records[1].platform, "抖店 乙店");
  EXPECT_EQ(env->lines_with("处理接待账号为：").size(), 2u);
  // busy while served, free afterwards
  ASSERT_FALSE(console->busy_while_reading.empty());
  for (bool busy : console->busy_while_reading) EXPECT_TRUE(busy);
  EXPECT_FALSE(entry("甲店").value("msg_in", true));
  EXPECT_FALSE(entry("乙店").value("msg_in", true));
  // the first full reading saves each login once, then the name is cached
  EXPECT_EQ(env->service->saves.load(), saves_before + 2);
  EXPECT_EQ(console->my_names, (std::vector<std::string>{"甲店", "乙店", ""}));
  console->check();
  EXPECT_EQ(env->service->saves.load(), saves_before + 2);
  EXPECT_EQ(env->server.texts("sent").size(), 2u);
}

// Every served conversation is recorded; one where nothing went out carries
// its own customer and question and empty reply fields, never those of the
// buyer before it. A row that went away before it was read is no served
// conversation: nothing is recorded.
TEST_F(BaseOnDouble, UnansweredConversationsAreRecordedWithEmptyReplyFields) {
  struct Case {
    const char* name;
    std::string buyer;
    std::function<void()> arrange;  // the conversation's own circumstance
    std::string question;
    bool recorded = true;
  };
  auto& params = *env->params;
  const std::vector<Case> cases = {
      {"empty question", "买家六",
       [&] {
         params.add_hello_if_not_gust_question = false;
         console->talks["买家六"] = {"客户：在吗", "你：您好"};
       },
       ""},
      {"merchant", "商家", [] {}, "商家问：在吗"},
      {"row that vanished", "买家七", [] { console->vanish_next = true; }, "", false},
      {"review handled by hand", "买家八",
       [&] {
         params.wait_check = true;
         env->clock->on_sleep = [&] {
           if (params.ask_check.load()) params.current_msg_sent = true;
         };
       },
       "买家八问：在吗"},
  };
  show_rows("乙店", {});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    env->reset();
    // the buyer before: answered, with a reply and its reference
    show_rows("甲店", {"买家前"});
    for (auto& d : console->drivers) lq::test::FixtureServer::render(*d);
    console->check();
    ASSERT_EQ(env->records.size(), 1u);
    ASSERT_EQ(env->records[0].reply, "模型回复");
    ASSERT_NE(env->records[0].reference, "");

    c.arrange();
    show_rows("甲店", {c.buyer});
    lq::test::FixtureServer::render(*console->drivers[0]);
    console->check();
    params.add_hello_if_not_gust_question = true;
    params.wait_check = false;
    env->clock->on_sleep = nullptr;
    console->talks.clear();
    EXPECT_EQ(env->server.texts("sent").size(), 1u) << "nothing went to " << c.buyer;
    if (!c.recorded) {
      EXPECT_EQ(env->records.size(), 1u);
      continue;
    }
    ASSERT_EQ(env->records.size(), 2u);
    EXPECT_EQ(env->records[1].customer, c.buyer);
    EXPECT_EQ(env->records[1].platform, "抖店 甲店");
    EXPECT_EQ(env->records[1].question, c.question);
    EXPECT_EQ(env->records[1].reply, "");
    EXPECT_EQ(env->records[1].reference, "");
  }
}

// A reading the driver cut short before anything was read: the buyer's
// words are not known, so nothing is answered or recorded; the failed step
// restarts nothing and the buyer is served at the next pass.
TEST_F(BaseOnDouble, AReadingTheDriverCutShortIsNeitherAnsweredNorRecorded) {
  show_rows("甲店", {"买家九"});
  show_rows("乙店", {});
  for (auto& d : console->drivers) lq::test::FixtureServer::render(*d);
  console->read_fails_next = true;
  try {
    console->check();
    ADD_FAILURE() << "the pass went on";
  } catch (const lq::adapters::StepFailed& e) {
    EXPECT_STREQ(e.what(), "读取聊天记录失败：stale element reference");
  }
  EXPECT_TRUE(env->server.texts("sent").empty());
  EXPECT_TRUE(env->records.empty());
  EXPECT_FALSE(entry("甲店").value("msg_in", true));
  console->check();
  EXPECT_EQ(env->server.texts("sent"), (std::vector<std::string>{"模型回复"}));
  ASSERT_EQ(env->records.size(), 1u);
  EXPECT_EQ(env->records[0].customer, "买家九");
  EXPECT_EQ(env->records[0].question, "买家九问：在吗");
}

TEST_F(BaseOnDouble, RequestsOfOtherPlatformsStayAndANewWindowIsRegisteredAfterSignIn) {
  env->params->drvers_for_add.set(ojson::parse(R"([
    {"name": "某店", "platform": "pddweb", "cookies": []},
    {"name": "new", "platform": "testweb", "cookies": []},
    {"name": "new", "platform": "testweb", "cookies": []}])"));
  console->check();
  // one request a pass, other platforms' left in place
  ojson left = env->params->drvers_for_add.value();
  ASSERT_EQ(left.size(), 2u);
  EXPECT_EQ(left[0].value("platform", ""), "pddweb");
  EXPECT_EQ(left[1].value("platform", ""), "testweb");
  ASSERT_EQ(console->drivers.size(), 4u);
  EXPECT_EQ(console->my_names.size(), 4u);
  EXPECT_FALSE(entry("丙店").is_object());  // a blank window is not registered
  env->params->drvers_for_add.set(ojson::array());

  // the seller signs in there by hand; the service refuses to keep the
  // login: said with its reason, and the window serves all the same
  auto& fresh = *console->drivers[3];
  fresh.get(env->server.signin_url(kHost, "丙店", env->server.url(kHost, "/console")));
  const int saves_before = env->service->saves.load();
  env->service->refuse_saves = true;
  console->check();
  console->check();
  env->service->refuse_saves = false;
  EXPECT_EQ(env->service->saves.load(), saves_before + 1);
  EXPECT_EQ(env->lines_with("账号“丙店”的登录信息未能保存至云端（保存失败：账号已冻结），本次接待不受影响").size(), 1u);
  ojson e = entry("丙店");
  ASSERT_TRUE(e.is_object());
  EXPECT_TRUE(e.value("logined", false));
  EXPECT_EQ(e.value("handle", ""), std::to_string(env->desktop.handle_of(fresh)));
  bool saved = false;
  for (auto& w : env->params->web_cookies())
    if (w.value("name", "") == "丙店" && w.value("platform", "") == "testweb") saved = true;
  EXPECT_TRUE(saved);
}

// A window the seller closed: named once, the other windows served in the
// same pass, which then fails so that the restart opens the window afresh
// with its account's saved login.
TEST_F(BaseOnDouble, AClosedWindowIsNamedTheOthersServedAndTheRestartOpensItAfresh) {
  show_rows("甲店", {"买家四"});
  show_rows("乙店", {"买家五"});
  for (auto& d : console->drivers) lq::test::FixtureServer::render(*d);
  const size_t windows = console->drivers.size();
  console->drivers[0]->close_window();
  EXPECT_THROW(console->check(), std::runtime_error);
  ASSERT_EQ(env->records.size(), 1u);
  EXPECT_EQ(env->records[0].customer, "买家五");
  EXPECT_EQ(env->lines_with("抖店第1号浏览器已关闭").size(), 1u);

  console->restart();
  EXPECT_TRUE(env->logged("正在重新打开第1号浏览器..."));
  EXPECT_TRUE(env->logged("正在自动登录账号：甲店,成功登录后请将弹窗关闭！"));
  EXPECT_TRUE(env->logged("重启服务成功"));
  ASSERT_EQ(console->drivers.size(), windows);
  // the new browser's window (the desktop may give it the closed one's handle)
  EXPECT_EQ(console->windows_handle[0], env->desktop.handle_of(*console->drivers[0]));
  ojson e = entry("甲店");
  EXPECT_TRUE(e.value("logined", false));
  EXPECT_EQ(e.value("handle", ""), std::to_string(console->windows_handle[0]));

  // the fresh window is signed in and its buyer served
  env->reset();
  console->check();
  ASSERT_EQ(env->records.size(), 1u);
  EXPECT_EQ(env->records[0].customer, "买家四");
  EXPECT_EQ(env->records[0].platform, "抖店 甲店");
}

TEST_F(BaseOnDouble, TheTestDesktopPassesKeysClicksAndTheFileDialogToThePage) {
  auto& platform = *lq::platform::current();
  lq::webdriver::Edge& b = *console->drivers[1];
  lq::test::FixtureServer::render(b);
  const auto h = env->desktop.handle_of(b);
  ASSERT_NE(h, 0);
  // a click on the screen lands on the page element there; pasted text
  // goes into the focused element
  auto box = b.find_element(By::tag_name, "textarea");
  platform.desktop().set_foreground(h);
  b.execute_script("arguments[0].focus();", ojson::array({box.reference()}));
  platform.clipboard().set_text("第一行\n第二行");
  platform.input().chord(lq::platform::kCtrl, lq::platform::Key::v);
  EXPECT_EQ(box.property_text("value"), "第一行\n第二行");
  auto send = b.find_element(By::xpath, "//button");
  auto at = b.execute_script("var r = arguments[0].getBoundingClientRect(); return [r.left + 5, r.top + 5];",
                             ojson::array({send.reference()}));
  platform.input().click({at[0].get<int>(), at[1].get<int>()});
  EXPECT_EQ(env->server.texts("sent"), (std::vector<std::string>{"第一行\n第二行"}));

  // the file dialog: first child "打开" of the window and a top-level
  // window "打开"; a missing file keeps it open, Esc closes it
  b.find_element(By::id, "tool").click();
  EXPECT_TRUE(env->desktop.dialog_open(b));
  EXPECT_EQ(platform.desktop().element(h)->children().at(0)->name(), "打开");
  EXPECT_TRUE(lq::platform::find_window(platform.desktop(), "打开"));
  platform.clipboard().set_text((env->root / "missing.png").string());
  platform.input().chord(lq::platform::kCtrl, lq::platform::Key::v);
  platform.input().key(lq::platform::Key::enter);
  EXPECT_TRUE(env->desktop.dialog_open(b));
  platform.input().key(lq::platform::Key::escape);
  EXPECT_FALSE(env->desktop.dialog_open(b));
  EXPECT_FALSE(lq::platform::find_window(platform.desktop(), "打开"));
  // an existing file goes into the page's file input
  const std::string pic = env->media_file("图.png");
  b.find_element(By::id, "tool").click();
  ASSERT_TRUE(env->desktop.dialog_open(b));
  platform.clipboard().set_text(pic);
  platform.input().chord(lq::platform::kCtrl, lq::platform::Key::v);
  platform.input().key(lq::platform::Key::enter);
  EXPECT_FALSE(env->desktop.dialog_open(b));
  EXPECT_EQ(env->server.texts("upload", "name"), (std::vector<std::string>{"图.png"}));
}

// ---------------------------------------------------------------- bounded repeat

TEST(BoundedRepeat, StopsAfterFiveTriesOrTenSecondsAndWarns) {
  struct Case {
    int succeed_at;     // try that answers true (0: never)
    double pause;
    int tries;
    bool result;
  };
  for (const Case& c : {Case{1, 0.5, 1, true}, Case{5, 0.5, 5, true}, Case{0, 0.5, 5, false},
                        Case{0, 4.0, 3, false}}) {
    lq::FakeClock clock;
    lq::CapturingLogger log;
    int tries = 0;
    const bool r = lq::adapters::bounded_repeat(
        clock, log, [&] { return ++tries == c.succeed_at; }, "已放弃：a.png", c.pause);
    EXPECT_EQ(r, c.result) << c.succeed_at << "/" << c.pause;
    EXPECT_EQ(tries, c.tries) << c.succeed_at << "/" << c.pause;
    EXPECT_EQ(log.messages().size(), c.result ? 0u : 1u);
    if (!c.result) { EXPECT_EQ(log.records()[0].first, lq::LogLevel::warning); }
  }
}

// ---------------------------------------------------------------- closed windows

// A driver that opens a session and then answers every title request as
// told: "ok", "error" (an unknown error) or "gone" (no such window).
class FakeDriver {
 public:
  FakeDriver() {
    server_.server().Post("/session", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(R"({"value": {"sessionId": "s1", "capabilities": {}}})", "application/json");
    });
    server_.server().Get("/session/s1/title", [this](const httplib::Request&, httplib::Response& res) {
      ++titles;
      const std::string a = answers.empty() ? "ok" : answers.front();
      if (!answers.empty()) answers.erase(answers.begin());
      if (a == "ok") {
        res.set_content(R"({"value": "页面"})", "application/json");
        return;
      }
      res.status = a == "gone" ? 404 : 500;
      res.set_content(a == "gone" ? R"({"value": {"error": "no such window", "message": "closed"}})"
                                  : R"({"value": {"error": "unknown error", "message": "busy"}})",
                      "application/json");
    });
    server_.start();
  }
  std::string url() const { return server_.url(); }
  std::vector<std::string> answers;
  std::atomic<int> titles{0};

 private:
  lq::test::LocalServer server_;
};

// A busy window is passed over for the pass in hand however often it is
// busy; only a window that is gone counts as gone.
TEST(WindowState, BusyIsForOnePassOnlyAndGoneIsGone) {
  using lq::adapters::WindowState;
  struct Case {
    std::vector<std::string> answers;
    std::vector<WindowState> states;  // per visit
  };
  const std::vector<Case> cases = {
      {{"ok"}, {WindowState::open}},
      {{"gone"}, {WindowState::gone}},
      {{"error", "error", "error", "error", "error", "error", "ok"},
       {WindowState::busy, WindowState::busy, WindowState::busy, WindowState::busy, WindowState::busy,
        WindowState::busy, WindowState::open}},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    FakeDriver fake;
    fake.answers = cases[i].answers;
    lq::webdriver::WebDriver driver(fake.url(), ojson::object());
    std::vector<WindowState> states;
    for (size_t v = 0; v < cases[i].states.size(); ++v) states.push_back(lq::adapters::window_state(driver));
    EXPECT_EQ(states, cases[i].states) << "case " << i;
  }
}

}  // namespace
