// The WebDriver client against a scripted driver on 127.0.0.1: how answers
// and failures of the driver reach callers, and the errors for a driver or
// browser that is not installed. No browser needed.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <atomic>
#include <exception>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/paths.h"
#include "config/deploy.h"
#include "local_server.h"
#include "webdriver/client.h"
#include "webdriver/driver_process.h"
#include "webdriver/edge_driver.h"
#include "webdriver/locator.h"
#include "webdriver/webdriver_tools.h"

namespace {

using lq::webdriver::By;
using lq::webdriver::ErrorKind;
using lq::webdriver::WebDriver;
using lq::webdriver::WebDriverError;
using nlohmann::json;

// A driver that opens session "s1" and answers GET .../title with whatever
// the test set last.
class FakeDriver {
 public:
  // Handlers run on the server's own threads while the test thread changes the answers, so the
  // state both sides touch is reached under mu_. The routes are in place before start(), because
  // the WebDriver constructor asks for a session as soon as a test makes one.
  FakeDriver() {
    auto& s = srv_.server();
    // Fixed answer, independent of answer() and error(): a client can be constructed whatever the
    // test has set before, and its later paths start with /session/s1.
    s.Post("/session", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(R"({"value":{"sessionId":"s1","capabilities":{}}})", "application/json");
    });
    s.Get("/session/s1/title", [this](const httplib::Request&, httplib::Response& res) {
      std::lock_guard lk(mu_);
      res.status = status_;
      res.set_content(body_, "application/json");
    });
    // Shares status_ and body_ with the title route, so a test must set an element reference with
    // answer() before it calls find_element. The raw request body is kept for the test to parse.
    s.Post("/session/s1/element", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lk(mu_);
      last_find_ = req.body;
      res.status = status_;
      res.set_content(body_, "application/json");
    });
    s.Delete("/session/s1", [this](const httplib::Request&, httplib::Response& res) {
      std::lock_guard lk(mu_);
      ++deletes_;
      res.set_content(R"({"value":null})", "application/json");
    });
    srv_.start();
  }
  // Status and body change under one lock, so a request cannot see the new status with the old
  // body. The answer stays in force until the next call.
  void answer(int status, const std::string& body) {
    std::lock_guard lk(mu_);
    status_ = status;
    body_ = body;
  }
  // Builds an error answer in the WebDriver shape. Codes such as "timeout" and "invalid selector"
  // both go out with 500, so the client can tell them apart by the code in the body and not by the
  // HTTP status.
  void error(const std::string& code) {
    answer(code == "no such element" || code == "no such window" || code == "stale element reference" ||
                   code == "invalid session id"
               ? 404
               : 500,
           json{{"value", {{"error", code}, {"message", code + ": from the fake"}, {"stacktrace", ""}}}}.dump());
  }
  std::string last_find() {
    std::lock_guard lk(mu_);
    return last_find_;
  }
  int deletes() {
    std::lock_guard lk(mu_);
    return deletes_;
  }
  std::string url() const { return srv_.url(); }
  void stop() { srv_.stop(); }

 private:
  lq::test::LocalServer srv_;
  std::mutex mu_;
  int status_ = 200;
  std::string body_ = R"({"value":"title"})";
  std::string last_find_;
  int deletes_ = 0;
};

TEST(WebDriverClient, ErrorAnswersBecomeTypedErrors) {
  FakeDriver fake;
  WebDriver d(fake.url(), json::object());
  struct Case {
    const char* code;
    ErrorKind kind;
  };
  // Two codes may share a kind, as both time-outs do. A code without a kind of its own, such as
  // "unexpected alert open", becomes unknown, but w3c_error() still has to give the driver's code.
  const Case cases[] = {
      {"no such element", ErrorKind::no_such_element},
      {"stale element reference", ErrorKind::stale_element},
      {"no such window", ErrorKind::no_such_window},
      {"invalid session id", ErrorKind::invalid_session},
      {"timeout", ErrorKind::timeout},
      {"script timeout", ErrorKind::timeout},
      {"invalid selector", ErrorKind::invalid_selector},
      {"invalid cookie domain", ErrorKind::invalid_cookie_domain},
      {"unexpected alert open", ErrorKind::unknown},
      {"unknown error", ErrorKind::unknown},
  };
  for (const auto& c : cases) {
    fake.error(c.code);
    try {
      d.title();
      // ADD_FAILURE records the miss and lets the loop go on; FAIL would return from the test and
      // leave the remaining codes untried.
      ADD_FAILURE() << c.code << ": no error";
    } catch (const WebDriverError& e) {
      EXPECT_EQ(e.kind(), c.kind) << c.code;
      EXPECT_EQ(e.w3c_error(), c.code);
      EXPECT_NE(std::string(e.what()).find("from the fake"), std::string::npos) << e.what();
    }
  }
}

TEST(WebDriverClient, AnswersThatAreNotWebDriverJsonAreErrors) {
  FakeDriver fake;
  WebDriver d(fake.url(), json::object());
  // Neither a 200 with HTML nor a 502 with plain text parses as JSON. Both have to arrive as
  // WebDriverError, since callers that catch that type would miss a bare JSON parse exception.
  fake.answer(200, "<html>proxy page</html>");
  try {
    d.title();
    FAIL() << "no error";
  } catch (const WebDriverError& e) {
    EXPECT_EQ(e.kind(), ErrorKind::unknown);
  }
  fake.answer(502, "bad gateway");
  try {
    d.title();
    FAIL() << "no error";
  } catch (const WebDriverError& e) {
    EXPECT_EQ(e.kind(), ErrorKind::unknown);
  }
  // The same client is used again: a bad answer must not spoil the session for the commands after
  // it.
  fake.answer(200, R"({"value":"商品详情"})");
  EXPECT_EQ(d.title(), "商品详情");
}

TEST(WebDriverClient, ClassNameAndIdLocatorsAreSentAsCssSelectors) {
  FakeDriver fake;
  WebDriver d(fake.url(), json::object());
  // One reference serves the whole table, since the cases differ in what is sent and not in what
  // comes back.
  fake.answer(200, json{{"value", {{lq::webdriver::kElementKey, "e1"}}}}.dump());
  struct Case {
    By by;
    std::string value, using_, sent;
  };
  // Class names are split at blanks and joined with dots, so " a  b " becomes ".a.b". A selector
  // cannot start a class with a digit, so the 1 of "1st:x" is written as its hex code 31 with a
  // closing blank, and the colon gets a backslash. Ids and names go into a quoted attribute
  // selector, where the colon may stand and the quote is escaped. XPath and tag name pass
  // unchanged.
  const Case cases[] = {
      {By::class_name, "EditorContent ", "css selector", ".EditorContent"},
      {By::class_name, "c_stream-content", "css selector", ".c_stream-content"},
      {By::class_name, " a  b ", "css selector", ".a.b"},
      {By::class_name, "1st:x", "css selector", ".\\31 st\\:x"},
      {By::id, "a:b\"c", "css selector", "[id=\"a:b\\\"c\"]"},
      {By::name, "q", "css selector", "[name=\"q\"]"},
      {By::xpath, "//div[@class='x']", "xpath", "//div[@class='x']"},
      {By::tag_name, "body", "tag name", "body"},
  };
  for (const auto& c : cases) {
    auto e = d.find_element(c.by, c.value);
    EXPECT_EQ(e.id(), "e1");
    auto sent = json::parse(fake.last_find());
    EXPECT_EQ(sent["using"], c.using_) << c.value;
    EXPECT_EQ(sent["value"], c.sent) << c.value;
  }
  try {
    // A name of blanks leaves no class to select. to_w3c is called directly here, so the refusal
    // is shown to come before any request.
    lq::webdriver::to_w3c(By::class_name, "  ");
    FAIL() << "empty class name accepted";
  } catch (const WebDriverError& e) {
    EXPECT_EQ(e.kind(), ErrorKind::invalid_argument);
  }
}

TEST(WebDriverClient, IsDriverClosedOnlyForGoneWindowsSessionsAndDrivers) {
  FakeDriver fake;
  WebDriver d(fake.url(), json::object());
  fake.answer(200, R"({"value":"t"})");
  EXPECT_FALSE(lq::WebDriverTools::is_driver_closed(d));
  struct Case {
    const char* code;
    bool closed;
  };
  // An error answer proves that the driver still talks. Just the two codes that say the window or
  // session is gone count as closed; a time-out or a script error must not make a caller give up a
  // living browser.
  const Case cases[] = {
      {"no such window", true},   {"invalid session id", true},     {"unknown error", false},
      {"timeout", false},         {"unexpected alert open", false}, {"javascript error", false},
  };
  for (const auto& c : cases) {
    fake.error(c.code);
    EXPECT_EQ(lq::WebDriverTools::is_driver_closed(d), c.closed) << c.code;
  }
  // An unreadable answer still came from something that listens, so it does not count as closed.
  fake.answer(200, "not json");
  EXPECT_FALSE(lq::WebDriverTools::is_driver_closed(d));
  fake.stop();  // nothing listens any more: connection refused
  EXPECT_TRUE(lq::WebDriverTools::is_driver_closed(d));
}

TEST(WebDriverClient, QuitEndsTheSessionOnceAndLaterCommandsFailLocally) {
  FakeDriver fake;
  {
    // The inner block ends d before the deletes are counted, so a second DELETE from the repeated
    // quit() or from the destructor would show up in the count.
    WebDriver d(fake.url(), json::object());
    ASSERT_EQ(d.session_id().value_or(""), "s1");
    d.quit();
    d.quit();
    EXPECT_FALSE(d.session_id());
    EXPECT_TRUE(lq::WebDriverTools::is_driver_closed(d));
    // A null pointer counts as closed; the cast gives the bare nullptr its type.
    EXPECT_TRUE(lq::WebDriverTools::is_driver_closed(static_cast<WebDriver*>(nullptr)));
    try {
      // The fake would still answer the title of s1 with 200, so this error shows that the client
      // no longer uses the ended session.
      d.title();
      FAIL() << "no error";
    } catch (const WebDriverError& e) {
      EXPECT_EQ(e.kind(), ErrorKind::invalid_session);
    }
  }
  EXPECT_EQ(fake.deletes(), 1);
}

TEST(WebDriverClient, NoDriverListeningIsConnectionRefused) {
  // A port that was free a moment ago, so nothing is expected to listen on it. The constructor
  // already asks for a session, which is why the error comes from there and not from a later
  // command.
  int port = lq::webdriver::free_local_port();
  try {
    WebDriver d("http://127.0.0.1:" + std::to_string(port), json::object());
    FAIL() << "no error";
  } catch (const WebDriverError& e) {
    EXPECT_EQ(e.kind(), ErrorKind::connection_refused);
  }
}

// The current deployment is shared by the whole process. TearDown also runs after a failed
// assertion, so the nonexistent paths set by these cases cannot reach later tests.
class MissingInstall : public ::testing::Test {
 protected:
  void TearDown() override { lq::config::set_current(lq::config::Deploy()); }
};

TEST_F(MissingInstall, MissingDriverNamesThePackageToInstall) {
  lq::config::Deploy d;
  d.set("webdriver.driver_path", "/nonexistent/chromedriver");
  lq::config::set_current(d);
  try {
    lq::webdriver::EdgeDriver e;
    FAIL() << "started without a driver";
  } catch (const WebDriverError& e) {
    EXPECT_EQ(e.kind(), ErrorKind::driver_missing);
    EXPECT_NE(std::string(e.what()).find("/nonexistent/chromedriver"), std::string::npos) << e.what();
    EXPECT_NE(std::string(e.what()).find("install chromium-driver"), std::string::npos) << e.what();
  }
}

TEST_F(MissingInstall, MissingBrowserNamesThePackageToInstall) {
  lq::config::Deploy d;
  d.set("webdriver.browser_path", "/nonexistent/chromium");
  lq::config::set_current(d);
  try {
    lq::webdriver::EdgeDriver e;
    FAIL() << "started without a browser";
  } catch (const WebDriverError& e) {
    EXPECT_EQ(e.kind(), ErrorKind::browser_missing);
    // This text is also the beginning of "install chromium-driver", so the check of the kind above
    // is what tells the two cases apart.
    EXPECT_NE(std::string(e.what()).find("install chromium"), std::string::npos) << e.what();
  }
}

TEST(DriverProcess, ADriverThatEndsAtStartIsReportedNotAwaited) {
  lq::webdriver::DriverService svc;
  // Exits at once with a failure status and never opens a port, like a driver that cannot start.
  svc.executable_path = "/bin/false";
  svc.start_timeout_s = 600;  // would hang the test if the early end went unnoticed
  try {
    lq::webdriver::DriverProcess p(svc);
    FAIL() << "started";
  } catch (const WebDriverError& e) {
    EXPECT_EQ(e.kind(), ErrorKind::driver_failed);
    EXPECT_NE(std::string(e.what()).find("ended at start"), std::string::npos) << e.what();
  }
}

TEST(DriverProcessDeathTest, AProgramThatDiesTakesItsDriverAlong) {
  // The fast style forks and runs the statement in the copy, so parent and child share the path
  // worked out below. The threadsafe style would run the test again in a new process, whose
  // different process id gives a different file name.
  GTEST_FLAG_SET(death_test_style, "fast");
  // The driver's id comes back through a file because the parent cannot see memory the child
  // writes after the fork. The stream in the statement is a temporary, so it is flushed and closed
  // before std::terminate.
  auto pid_file = lq::base::private_temp_dir() / ("driver-pid-" + std::to_string(::getpid()));
  EXPECT_DEATH(
      {
        lq::webdriver::DriverService svc;
        svc.executable_path = "/usr/bin/chromedriver";
        lq::webdriver::DriverProcess p(svc);
        std::ofstream(pid_file) << p.pid();
        std::terminate();
      },
      "");
  pid_t driver = -1;
  std::ifstream(pid_file) >> driver;
  std::filesystem::remove(pid_file);
  // If the file is missing or empty, driver keeps its -1. The test must stop then, because the
  // group check and the kill of -driver below would be aimed at processes that are not ours.
  ASSERT_GT(driver, 0);
  bool alive = true;
  // The driver may end a little after the program, so this allows 100 polls of 20 ms, about two
  // seconds.
  for (int i = 0; i < 100 && alive; ++i) {
    alive = lq::webdriver::group_has_live_members(driver);
    if (alive) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_FALSE(alive);
  if (alive) ::kill(-driver, SIGKILL);  // leave nothing running
}

// The live processes whose command line holds `marker`.
std::vector<pid_t> processes_with(const std::string& marker) {
  std::vector<pid_t> out;
  // With an error code the iterator does not throw when /proc cannot be opened; the loop then has
  // nothing to visit.
  std::error_code none;
  for (const auto& e : std::filesystem::directory_iterator("/proc", none)) {
    const std::string name = e.path().filename();
    // Process entries have all-digit names; this skips ones like "self" and also makes the stol
    // below sound.
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(e.path() / "stat");
    std::string line;
    std::getline(stat, line);
    // The line reads "pid (name) state ...", and the name may itself hold blanks and parentheses,
    // so the last ')' is the one to look for. In "42 (a) b) Z 1" it is at index 8 and the state Z
    // at index 10.
    const size_t close = line.rfind(')');
    // A process that ended since the listing gives an empty line and is skipped. A zombie (Z) has
    // ended as well and merely waits to be reaped.
    if (close == std::string::npos || line.size() < close + 3 || line[close + 2] == 'Z') continue;
    std::ifstream cmd(e.path() / "cmdline");
    // Arguments are separated by zero bytes. Reading by iterator keeps them in the string, so the
    // search reaches beyond the first argument.
    std::string text((std::istreambuf_iterator<char>(cmd)), std::istreambuf_iterator<char>());
    if (text.find(marker) != std::string::npos) out.push_back(static_cast<pid_t>(std::stol(name)));
  }
  return out;
}

// The end of a program that runs no exit handler (its last words, then
// _exit) while other threads keep starting and stopping drivers: every
// driver is ended, the one another thread is starting at that moment
// included, and none starts after it.
TEST(DriverProcessDeathTest, TheEndKillsEveryDriverWhileOthersStartAndStop) {
  GTEST_FLAG_SET(death_test_style, "fast");
  // The log path doubles as the mark on each driver's command line. It holds this process's id, so
  // drivers of other programs are not matched.
  const std::string marker =
      (lq::base::private_temp_dir() / ("driver-end-" + std::to_string(::getpid()) + ".log")).string();
  EXPECT_EXIT(
      {
        lq::webdriver::DriverService svc;
        svc.executable_path = "/usr/bin/chromedriver";
        svc.args = {"--log-path=" + marker};
        std::atomic<int> started{0};
        std::vector<std::thread> threads;
        for (int i = 0; i < 4; ++i)
          threads.emplace_back([&, i] {
            std::vector<std::unique_ptr<lq::webdriver::DriverProcess>> mine;
            // The workers have no way out and are not joined; _exit ends them without running
            // destructors. So the drivers held in mine can be ended by kill_running_drivers and
            // not by their owners. Once starts are refused, the catch below keeps the loop
            // turning.
            for (;;) {
              try {
                // Some are kept running, some stopped at once.
                auto p = std::make_unique<lq::webdriver::DriverProcess>(svc);
                ++started;
                // Mixes kept and stopped drivers: with started at 2, thread 0 keeps its driver and
                // thread 1 stops it. Another thread may raise the counter in between, which does
                // no harm, as just the mixture matters.
                if ((started + i) % 2) p->stop(1);
                else mine.push_back(std::move(p));
              } catch (const WebDriverError&) {
              }
            }
          });
        while (started < 8) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        const bool ended = lq::webdriver::kill_running_drivers();
        bool refused = false;
        try {
          // A start after the kill must be refused with driver_failed. The parent sees nothing but
          // the exit code, so that code is 0 only if both the kill and the refusal worked.
          lq::webdriver::DriverProcess late(svc);
        } catch (const WebDriverError& e) {
          refused = e.kind() == ErrorKind::driver_failed;
        }
        ::_exit(ended && refused ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
  std::vector<pid_t> left;
  for (int i = 0; i < 100; ++i) {
    left = processes_with(marker);
    if (left.empty()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  for (pid_t p : left) ::kill(p, SIGKILL);  // leave nothing running
  EXPECT_TRUE(left.empty()) << left.size() << " drivers outlived the program";
  std::filesystem::remove(marker);
}

}  // namespace
