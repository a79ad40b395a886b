// What a killed run leaves of its browsers, and what the next start clears:
// drivers stand-ins are process groups of `sleep`, notes and profile
// folders are written as a run writes them.
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

#include "base/paths.h"
#include "webdriver/driver_process.h"
#include "webdriver/leftovers.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using lq::webdriver::process_start_time;

// A process that leads its own group, with a child of its own in it.
pid_t spawn_group() {
  const char* argv[] = {"/bin/sh", "-c", "sleep 60 & exec sleep 60", nullptr};
  posix_spawnattr_t at;
  posix_spawnattr_init(&at);
  posix_spawnattr_setpgroup(&at, 0);
  posix_spawnattr_setflags(&at, POSIX_SPAWN_SETPGROUP);
  pid_t pid = -1;
  posix_spawn(&pid, "/bin/sh", nullptr, &at, const_cast<char**>(argv), environ);
  posix_spawnattr_destroy(&at);
  return pid;
}

// The id of a process that has ended.
pid_t ended_process() {
  pid_t pid = ::fork();
  if (pid == 0) ::_exit(0);
  ::waitpid(pid, nullptr, 0);
  return pid;
}

class Leftovers : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/leftovers_XXXXXX";
    root_ = fs::path(::mkdtemp(tmpl));
    fs::create_directories(root_ / "run");
    fs::permissions(root_ / "run", fs::perms::owner_all);
    ::setenv("XDG_RUNTIME_DIR", (root_ / "run").c_str(), 1);
    dir_ = lq::base::private_temp_dir();
    fs::create_directories(dir_ / "drivers");
  }
  void TearDown() override {
    for (pid_t g : groups_) {
      ::kill(-g, SIGKILL);
      ::waitpid(g, nullptr, 0);
    }
    fs::remove_all(root_);
  }
  pid_t group() {
    groups_.push_back(spawn_group());
    // its start time is there once the shell runs
    for (int i = 0; i < 100 && process_start_time(groups_.back()) < 0; ++i) ::usleep(10000);
    return groups_.back();
  }
  fs::path profile(const std::string& name) {
    fs::create_directories(dir_ / name / "Default");
    std::ofstream(dir_ / name / "Default" / "Cookies") << "session";
    return dir_ / name;
  }
  void note(pid_t owner, long long owner_start, pid_t driver, long long driver_start, const fs::path& profile) {
    nlohmann::json j = {{"owner", owner}, {"owner_start", owner_start}, {"driver", driver},
                        {"driver_start", driver_start}, {"profile", profile.string()}};
    std::ofstream(dir_ / "drivers" / std::to_string(driver)) << j.dump();
  }
  bool group_alive(pid_t g) {
    ::waitpid(g, nullptr, WNOHANG);  // the leader is our child: reap it once it ended
    return lq::webdriver::group_has_live_members(g);
  }

  fs::path root_, dir_;
  std::vector<pid_t> groups_;
};

TEST_F(Leftovers, OnlyTheNotedDriversOfARunThatIsGoneAreEnded) {
  const pid_t gone = ended_process();
  const pid_t me = ::getpid();

  const pid_t orphan = group();  // its run was killed
  const fs::path orphan_profile = profile("browser-profile-" + std::to_string(gone) + "-aaaaaa");
  note(gone, 1, orphan, process_start_time(orphan), orphan_profile);

  const pid_t ours = group();  // a run that still goes (this one)
  const fs::path our_profile = profile("browser-profile-" + std::to_string(me) + "-bbbbbb");
  note(me, process_start_time(me), ours, process_start_time(ours), our_profile);

  const pid_t reused = group();  // the noted driver's id now names another process
  const fs::path reused_profile = profile("browser-profile-" + std::to_string(gone) + "-cccccc");
  note(gone, 1, reused, process_start_time(reused) + 12345, reused_profile);

  const fs::path old_style = profile("browser-profile-Xy12Zq");  // no run named: an older run's
  const fs::path unrelated = profile("downloads");

  const auto done = lq::webdriver::clear_leftover_browsers();
  EXPECT_EQ(done.drivers_ended, 1);
  for (int i = 0; i < 200 && group_alive(orphan); ++i) ::usleep(10000);
  EXPECT_FALSE(group_alive(orphan)) << "the killed run's driver and what it started";
  EXPECT_TRUE(group_alive(ours));
  EXPECT_TRUE(group_alive(reused)) << "only the very process that was noted";

  EXPECT_FALSE(fs::exists(orphan_profile));
  EXPECT_FALSE(fs::exists(reused_profile));
  EXPECT_FALSE(fs::exists(old_style));
  EXPECT_TRUE(fs::exists(our_profile));
  EXPECT_TRUE(fs::exists(unrelated));
  EXPECT_FALSE(fs::exists(dir_ / "drivers" / std::to_string(orphan)));
  EXPECT_FALSE(fs::exists(dir_ / "drivers" / std::to_string(reused)));
  EXPECT_TRUE(fs::exists(dir_ / "drivers" / std::to_string(ours)));
}

TEST_F(Leftovers, AProfileFolderIsNamedAfterItsRunAndPrivate) {
  const fs::path p = lq::webdriver::make_profile_folder();
  EXPECT_EQ(p.parent_path(), dir_);
  EXPECT_EQ(p.filename().string().rfind("browser-profile-" + std::to_string(::getpid()) + "-", 0), 0u);
  EXPECT_EQ(fs::status(p).permissions() & fs::perms::all, fs::perms::owner_all);
  lq::webdriver::clear_leftover_browsers();
  EXPECT_TRUE(fs::exists(p)) << "this run's folder stays";
}

}  // namespace
