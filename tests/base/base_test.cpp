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

TEST(Paths, PrivateTempDirRefusesALinkPlantedInItsPlace) {
  fs::path base = fs::path(testing::TempDir()) / "runtime_base_test";
  fs::remove_all(base);
  fs::create_directories(base / "elsewhere");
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
