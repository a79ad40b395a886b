/*
 * Checks the per-user folders, the virtual clock and the one-process lock against the real file
 * system and real processes. The folder tests steer the code through environment variables, which
 * the whole test process shares, and look at the result with stat. The lock test forks a holder
 * for each case and hears from it over two pipes, one for readiness and one for the pid of the
 * holder's own child, before it tries the lock itself.
 */
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "base/clock.h"
#include "base/instance_lock.h"
#include "base/paths.h"
#include "child_process.h"

namespace fs = std::filesystem;

TEST(Paths, UserDataDirFollowsXdgAndIsPrivate) {
  fs::path tmp = fs::path(testing::TempDir()) / "xdg_base_test";
  fs::remove_all(tmp);
  ::setenv("XDG_DATA_HOME", tmp.c_str(), 1);
  fs::path dir = lq::base::user_data_dir();
  EXPECT_EQ(dir, tmp / "lanqi" / "lanqiAI");
  struct stat st{};
  ASSERT_EQ(::stat(dir.c_str(), &st), 0);
  // The mask drops the file type bits, so 0700 here means full access for the owner and none for
  // group or others.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  fs::remove_all(tmp);
}

TEST(FakeClock, SleepAdvancesVirtualTime) {
  lq::FakeClock c;
  auto t0 = c.now();
  c.sleep_seconds(1.5);
  EXPECT_EQ(c.now() - t0, std::chrono::milliseconds(1500));
  EXPECT_EQ(c.slept(), std::chrono::milliseconds(1500));
}

TEST(Paths, PrivateTempDirRefusesALinkPlantedInItsPlace) {
  fs::path base = fs::path(testing::TempDir()) / "runtime_base_test";
  fs::remove_all(base);
  fs::create_directories(base / "elsewhere");
  // The link stands under the name that ends in this user's uid, and it has to exist before
  // private_temp_dir runs, or the refusal is not exercised.
  fs::create_directory_symlink(base / "elsewhere", base / ("lanqiAI-" + std::to_string(::getuid())));
  ::setenv("XDG_RUNTIME_DIR", base.c_str(), 1);
  fs::path dir = lq::base::private_temp_dir();
  EXPECT_FALSE(fs::is_symlink(dir));
  EXPECT_NE(fs::canonical(dir), fs::canonical(base / "elsewhere"));
  struct stat st{};
  ASSERT_EQ(::stat(dir.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ::unsetenv("XDG_RUNTIME_DIR");
  fs::remove_all(base);
}

// One program per per-user folder, told apart by processes: a second
// process finds the lock held and who holds it; the holder's end releases
// it, also by kill -9, and a process the holder started (a driver, a
// browser) does not keep it.
TEST(InstanceLock, HeldByOneProcessReleasedByItsEndEvenKilled) {
  using lq::base::InstanceLock;
  const fs::path dir = fs::path(testing::TempDir()) / ("instance_lock_" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  struct Case {
    const char* name;
    int signal;         // how the holder ends; 0: by itself
    bool starts_child;  // the holder starts a program that outlives it
  } cases[] = {{"ends by itself", 0, false}, {"killed", SIGKILL, false}, {"killed, its child lives on", SIGKILL, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int ready = -1;
    int child_pid_pipe[2];
    ASSERT_EQ(::pipe(child_pid_pipe), 0);
    const pid_t holder = lq::test::fork_with_ready(
        [&](int ready_fd) {
          ::close(child_pid_pipe[0]);
          auto lock = InstanceLock::take(dir);
          // Leaving here closes the holder's end of the ready pipe without a byte, so wait_ready
          // reads end of file and fails at once instead of waiting its 10 seconds.
          if (!lock || !lock->held()) ::_exit(3);
          pid_t kept = 0;
          if (c.starts_child) {
            kept = ::fork();
            if (kept == 0) {
              ::execl("/bin/sleep", "sleep", "30", static_cast<char*>(nullptr));
              ::_exit(127);
            }
          }
          const char byte = 1;
          // The child's pid goes out before the ready byte, so once wait_ready succeeds the
          // parent's read of the pid finds it waiting; it is 0 when no child was started.
          if (::write(child_pid_pipe[1], &kept, sizeof kept) != sizeof kept || ::write(ready_fd, &byte, 1) != 1)
            ::_exit(4);
          // Holds the lock until its end (or until it is killed).
          std::this_thread::sleep_for(std::chrono::milliseconds(c.signal ? 60000 : 300));
        },
        ready);
    ASSERT_GT(holder, 0);
    ::close(child_pid_pipe[1]);
    ASSERT_TRUE(lq::test::wait_ready(ready, 10000));
    pid_t kept = 0;
    ASSERT_EQ(::read(child_pid_pipe[0], &kept, sizeof kept), static_cast<ssize_t>(sizeof kept));
    ::close(child_pid_pipe[0]);

    // The holder of the first case sleeps only 300 ms after its ready byte, so this check and the
    // next must run within that time.
    EXPECT_FALSE(InstanceLock::take(dir).has_value()) << "a second process took the lock";
    EXPECT_EQ(InstanceLock::holder(dir), holder);

    if (c.signal) ::kill(holder, c.signal);
    int status = 0;
    // A signal takes effect some time after kill returns, so the holder is reaped before the lock
    // is tried again.
    ASSERT_TRUE(lq::test::wait_end(holder, status, 10));
    auto again = InstanceLock::take(dir);
    ASSERT_TRUE(again.has_value()) << "the lock outlived its holder";
    EXPECT_TRUE(again->held());
    EXPECT_EQ(InstanceLock::holder(dir), ::getpid());
    // The child is killed only now, so that it was still running while the lock was taken again.
    if (kept > 0) {
      ::kill(kept, SIGKILL);
      ::waitpid(kept, &status, 0);
    }
  }
  fs::remove_all(dir);
}
