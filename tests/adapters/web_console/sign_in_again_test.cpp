// The three consoles after their browser dies, for a seller who signed in by
// QR code in this run (no saved login when reception started): the window
// opened afresh is signed in with that login, and the buyer's next message
// is answered there.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "adapters/web_console/processes.h"
#include "adapters/web_console/three_consoles.h"

namespace sign_in_again {
namespace {

using lq::adapters::WebConsoleBase;
using lq::test::ConsoleEnv;
using lq::test::FixtureServer;
using ojson = nlohmann::ordered_json;
namespace pdd = lq::test::pdd;
namespace dd = lq::test::doudian;
namespace jd = lq::test::jd;

const char* kShop = "扫码店";
const char* kBuyer = "买家甲";

// A console as this test uses it.
struct Subject {
  const lq::test::ConsoleKind& kind;
  // Where the seller's scan of the QR code leads the login page.
  std::function<std::string(FixtureServer&)> scanned;
  // The page with the buyer waiting, who has written `says`.
  std::function<ojson(const std::string& says)> waiting;
  std::string login_suffix;  // after "正在自动登录账号：" + the shop
};

std::vector<Subject> subjects() {
  const auto& kinds = lq::test::three_consoles();
  return {
      {kinds.at(0),
       [](FixtureServer& s) { return s.signin_url(pdd::kHost, kShop, s.url(pdd::kHost, "/chat-merchant/#/")); },
       [](const std::string& says) {
         return ojson{{"name", kShop},
                      {"rows", {{{"cls", "unreply"}, {"name", kBuyer}, {"msgs", {pdd::buyer_text(says)}}}}}};
       },
       ",成功登录后请关闭引导提示和弹窗..."},
      {kinds.at(1),
       // the back office, from where the console goes on to the workspace
       [](FixtureServer& s) { return s.signin_url(dd::kLoginHost, kShop, s.url(dd::kLoginHost, "/")); },
       [](const std::string& says) {
         return ojson{{"name", kShop},
                      {"rows", {{{"name", kBuyer}, {"wait", "1分钟"}}}},
                      {"messages", {{{"kind", "text"}, {"text", says}}}}};
       },
       ",成功登录后请将弹窗关闭！"},
      {kinds.at(2),
       [](FixtureServer& s) { return s.signin_url(jd::kConsoleHost, kShop, s.url(jd::kConsoleHost, "/")); },
       [](const std::string& says) {
         return ojson{{"name", kShop},
                      {"rows", {{{"name", kBuyer}, {"mark", "reply"}}}},
                      {"messages", {{{"kind", "text"}, {"text", says}}}}};
       },
       ",成功登录后请手动将在线状态调整为“在线”！"},
  };
}

TEST(SignInAgain, AWindowOpenedAfreshAfterItsBrowserDiedIsSignedInWithTheLoginOfThisRun) {
  for (const Subject& s : subjects()) {
    for (const bool driver : {false, true}) {
      SCOPED_TRACE(s.kind.name + (driver ? ", driver killed" : ", browser killed"));
      ConsoleEnv env;
      s.kind.serve(env.server);
      env.params->mynames.set({kShop});
      env.params->reset_showing_drivers();
      s.kind.prepare(*env.params);
      std::unique_ptr<WebConsoleBase> console(s.kind.make(env));
      ASSERT_EQ(console->drivers.size(), 1u);
      ASSERT_TRUE(env.params->get_web_cookies(s.kind.platform).empty());

      // the seller scans the code while a buyer waits: the first pass
      // after it saves the login and serves the buyer
      env.server.add_account(kShop);
      env.server.set_state(kShop, s.waiting("在吗？"));
      console->drivers[0]->get(s.scanned(env.server));
      console->check();
      EXPECT_EQ(env.params->get_web_cookies(s.kind.platform).size(), 1u);
      EXPECT_EQ(env.server.texts("sent").size(), 1u);

      ASSERT_TRUE(lq::test::kill_under(*console->drivers[0], driver));
      EXPECT_THROW(console->check(), std::exception);
      env.reset();
      console->restart();
      EXPECT_TRUE(env.logged("正在重新打开第1号浏览器..."));
      EXPECT_TRUE(env.logged("正在自动登录账号：" + std::string(kShop) + s.login_suffix));
      EXPECT_TRUE(env.logged("重启服务成功"));

      // the buyer writes again: answered in the window opened afresh
      env.server.set_state(kShop, s.waiting("有红色的吗？"));
      FixtureServer::render(*console->drivers[0]);
      console->check();
      ASSERT_EQ(env.server.texts("sent").size(), 1u);
      ASSERT_EQ(env.records.size(), 1u);
      EXPECT_EQ(env.records[0].customer, kBuyer);
      EXPECT_EQ(env.records[0].question, "有红色的吗？");
      bool signed_in = false;
      for (const ojson& e : env.params->showing_drivers())
        if (e.value("name", "") == kShop) signed_in = e.value("logined", false);
      EXPECT_TRUE(signed_in);
    }
  }
}

}  // namespace
}  // namespace sign_in_again
