#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>

#include <gtest/gtest.h>

#include "base/clock.h"
#include "base/paths.h"

namespace fs = std::filesystem;

TEST(Paths, UserDataDirFollowsXdgAndIsPrivate) {
  fs::path tmp = fs::path(testing::TempDir()) / "xdg_base_test";
  fs::remove_all(tmp);
  ::setenv("XDG_DATA_HOME", tmp.c_str(), 1);
  fs::path dir = lq::base::user_data_dir();
  EXPECT_EQ(dir, tmp / "lanqi" / "lanqiAI");
  struct stat st{};
  ASSERT_EQ(::stat(dir.c_str(), &st), 0);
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
