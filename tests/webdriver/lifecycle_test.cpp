// Starting and ending whole browsers: what is left behind after quit, and
// how a browser that went away is recognised. Each case has its own browser.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>

#include "browser_env.h"
#include "webdriver/driver_process.h"
#include "webdriver/webdriver_tools.h"

namespace {

using lq::webdriver::Edge;
using lq::webdriver::ErrorKind;
using lq::webdriver::WebDriverError;
namespace fs = std::filesystem;
namespace tools = lq::WebDriverTools;

class Lifecycle : public ::testing::Test {
 protected:
  void SetUp() override { lq::test::use_headless_browser(); }
};

bool group_alive(pid_t pgid) { return lq::webdriver::group_has_live_members(pgid); }

// The main browser process: the one started with our profile folder and no
// --type= switch (the others are its helpers).
pid_t browser_pid(const fs::path& profile) {
  for (const auto& entry : fs::directory_iterator("/proc")) {
    std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in(entry.path() / "cmdline", std::ios::binary);
    std::string cmd((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (cmd.find("--user-data-dir=" + profile.string()) != std::string::npos &&
        cmd.find("--type=") == std::string::npos)
      return static_cast<pid_t>(std::stol(name));
  }
  return -1;
}

TEST_F(Lifecycle, QuitLeavesNoProcessAndNoProfileBehind) {
  auto edge = std::make_unique<Edge>();
  pid_t driver = edge->driver_process()->pid();
  fs::path profile = edge->profile_dir();
  ASSERT_TRUE(edge->session_id());
  ASSERT_FALSE(profile.empty());
  EXPECT_TRUE(fs::is_directory(profile));
  EXPECT_EQ(fs::status(profile).permissions() & (fs::perms::group_all | fs::perms::others_all), fs::perms::none);
  EXPECT_GT(browser_pid(profile), 0);
  // noted while it runs, for the next start should this run be killed
  const fs::path note = profile.parent_path() / "drivers" / std::to_string(driver);
  EXPECT_TRUE(fs::exists(note));

  edge->quit();
  EXPECT_FALSE(fs::exists(note));
  EXPECT_FALSE(edge->session_id());
  EXPECT_TRUE(tools::is_driver_closed(*edge));
  EXPECT_FALSE(fs::exists(profile));
  EXPECT_FALSE(group_alive(driver));
  EXPECT_EQ(browser_pid(profile), -1);
  edge->quit();  // again: nothing happens
  edge.reset();
}

TEST_F(Lifecycle, ClosingTheLastWindowIsAClosedBrowser) {
  Edge edge;
  fs::path profile = edge.profile_dir();
  EXPECT_FALSE(tools::is_driver_closed(edge));
  edge.close_window();
  EXPECT_TRUE(tools::is_driver_closed(edge));
  edge.quit();
  EXPECT_FALSE(fs::exists(profile));
}

TEST_F(Lifecycle, AKilledBrowserIsAClosedBrowser) {
  Edge edge;
  pid_t browser = browser_pid(edge.profile_dir());
  ASSERT_GT(browser, 0);
  ASSERT_EQ(::kill(browser, SIGKILL), 0);
  // The driver notices the lost browser on the next command.
  bool closed = false;
  for (int i = 0; i < 50 && !closed; ++i) {
    closed = tools::is_driver_closed(edge);
    if (!closed) ::usleep(100 * 1000);
  }
  EXPECT_TRUE(closed);
  try {
    edge.title();
    FAIL() << "no error";
  } catch (const WebDriverError& e) {
    EXPECT_EQ(e.kind(), ErrorKind::invalid_session) << e.what();
  }
}

TEST_F(Lifecycle, AKilledDriverIsAClosedBrowser) {
  Edge edge;
  fs::path profile = edge.profile_dir();
  pid_t driver = edge.driver_process()->pid();
  ASSERT_EQ(::kill(driver, SIGKILL), 0);
  bool closed = false;
  for (int i = 0; i < 50 && !closed; ++i) {
    closed = tools::is_driver_closed(edge);
    if (!closed) ::usleep(100 * 1000);
  }
  EXPECT_TRUE(closed);
  // The browser the driver left behind ends with quit.
  EXPECT_GT(browser_pid(profile), 0);
  edge.quit();
  EXPECT_EQ(browser_pid(profile), -1);
  EXPECT_FALSE(fs::exists(profile));
}

}  // namespace
