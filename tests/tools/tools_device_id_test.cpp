/*
 * Checks a 48-bit device id along its path: picked from a folder of network adapters, or drawn
 * once and kept in a file, then written as six upper-case hex pairs. The fixture builds the
 * adapter folder by hand under the test temp folder, so the choice between adapters does not
 * depend on the machine. The last test makes the public call twice and expects one well-formed id.
 */
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>

#include <gtest/gtest.h>

#include "tools/device_id.h"

namespace fs = std::filesystem;
using namespace lq::tools;

TEST(DeviceId, FormatKeepsLeadingZerosInUpperCasePairs) {
  EXPECT_EQ(format_mac(0x00163E0A0B0CULL), "00:16:3E:0A:0B:0C");
  EXPECT_EQ(format_mac(0), "00:00:00:00:00:00");
  EXPECT_EQ(format_mac(0xFFFFFFFFFFFFULL), "FF:FF:FF:FF:FF:FF");
}

namespace {

struct NetDir : ::testing::Test {
  fs::path dir;
  void SetUp() override {
    dir = fs::path(testing::TempDir()) / ("tools_net_" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  void TearDown() override { fs::remove_all(dir); }
  void adapter(const std::string& name, const std::string& address, bool physical) {
    fs::create_directories(dir / name);
    std::ofstream(dir / name / "address") << address << "\n";
    // An empty device folder is all that marks an adapter as physical here, like the entry Linux
    // shows for real hardware.
    if (physical) fs::create_directories(dir / name / "device");
  }
};

}  // namespace

TEST_F(NetDir, ChoosesAPhysicalAdapterByNameNeverLoopback) {
  EXPECT_FALSE(read_adapter_address(dir));
  adapter("lo", "00:00:00:00:00:00", false);
  adapter("docker0", "02:42:ac:11:00:02", false);
  EXPECT_EQ(read_adapter_address(dir), 0x0242ac110002ULL);
  adapter("eth9", "02:42:ac:11:00:09", false);  // a container's own link beats the bridge
  EXPECT_EQ(read_adapter_address(dir), 0x0242ac110009ULL);
  adapter("wlan0", "3c:22:fb:00:00:01", true);
  adapter("eth0", "00:16:3e:0a:0b:0c", true);
  adapter("eth1", "garbage", true);
  // eth0 and wlan0 both count as physical and eth0 sorts first, although wlan0 was added earlier;
  // both beat eth9, which won until now.
  EXPECT_EQ(read_adapter_address(dir), 0x00163e0a0b0cULL);
  EXPECT_EQ(read_adapter_address(dir / "missing"), std::nullopt);
}

TEST_F(NetDir, FallbackIsDrawnOnceAndKept) {
  // Nothing here creates the data folder: the call has to do so before it can keep the id.
  fs::path store = dir / "data" / "device_id";
  std::uint64_t a = fallback_address(store);
  EXPECT_TRUE(a & 0x010000000000ULL);  // multicast bit: no adapter has it
  EXPECT_LE(a, 0xFFFFFFFFFFFFULL);
  EXPECT_EQ(fallback_address(store), a);  // the next start reads the same
  std::ofstream(store) << "not an id\n";
  EXPECT_NE(fallback_address(store), a);  // a damaged file is drawn anew
}

TEST(DeviceId, StableWithinTheProcess) {
  // A machine without adapters keeps its drawn id in the data folder: a
  // private one here.
  fs::path home = fs::path(testing::TempDir()) / ("tools_id_home_" + std::to_string(::getpid()));
  ::setenv("XDG_DATA_HOME", home.c_str(), 1);
  std::string id = get_mac_address();
  EXPECT_TRUE(std::regex_match(id, std::regex("([0-9A-F]{2}:){5}[0-9A-F]{2}"))) << id;
  EXPECT_EQ(get_mac_address(), id);
  fs::remove_all(home);
}
