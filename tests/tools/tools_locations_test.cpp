// The browser executable search: candidates tried in order, the deployment's
// browser_path first.
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "config/deploy.h"
#include "tools/text.h"

namespace fs = std::filesystem;
using lq::tools::edge_candidates;
using lq::tools::find_edge_directory;

namespace {

// "second" and "third" each hold an msedge file. "first" is never made, so a path below it is a
// candidate that does not exist.
struct EdgeSearch : ::testing::Test {
  fs::path dir;
  void SetUp() override {
    // The process id keeps runs side by side apart. An id can come up again, so what an earlier
    // run left is removed first.
    dir = fs::path(testing::TempDir()) / ("tools_locations_" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir / "second");
    fs::create_directories(dir / "third");
    std::ofstream(dir / "second" / "msedge") << "x";
    std::ofstream(dir / "third" / "msedge") << "x";
  }
  void TearDown() override {
    // The deployment set by a test is shared by the whole process; a default one goes back so that
    // a configured path does not reach the next test.
    lq::config::set_current(lq::config::Deploy());
    fs::remove_all(dir);
  }
  std::string p(const char* rel) { return (dir / rel).string(); }
};

TEST_F(EdgeSearch, FirstExistingCandidateInOrder) {
  struct Case {
    const char* name;
    std::vector<std::string> candidates;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {"first found", {p("second/msedge"), p("third/msedge")}, p("second/msedge")},
      {"later found", {p("first/msedge"), "", p("third/msedge")}, p("third/msedge")},
      {"none", {p("first/msedge"), p("second/missing")}, std::nullopt},
      {"empty list", {}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(find_edge_directory(c.candidates), c.expected) << c.name;
}

TEST_F(EdgeSearch, DeploymentBrowserPathComesBeforeThePlatformLocations) {
  lq::config::Deploy d;
  d.set("webdriver.browser_path", p("third/msedge"));
  lq::config::set_current(d);
  auto list = edge_candidates();
  // One configured path and at least one platform location. front() on an empty list would be
  // undefined, hence the ASSERT.
  ASSERT_GE(list.size(), 2u);
  EXPECT_EQ(list.front(), p("third/msedge"));
  EXPECT_EQ(find_edge_directory(), p("third/msedge"));

  // A configured browser that is not there: the search goes on to the usual
  // locations, whichever of them this machine has.
  d.set("webdriver.browser_path", p("gone/msedge"));
  lq::config::set_current(d);
  list = edge_candidates();
  EXPECT_EQ(list.front(), p("gone/msedge"));
  // Worked out from the list itself, from index 1 on, so the test holds with or without an
  // installed browser; with none it stays nullopt.
  std::optional<std::string> expected;
  for (size_t i = 1; i < list.size() && !expected; ++i)
    if (fs::exists(list[i])) expected = list[i];
  EXPECT_EQ(find_edge_directory(), expected);

  // Unset: only the usual locations.
  d.set("webdriver.browser_path", "");
  lq::config::set_current(d);
  // list still has the configured entry at its front. An empty setting must add no entry, not an
  // empty one, so exactly one fewer remains.
  EXPECT_EQ(edge_candidates().size(), list.size() - 1);
}

}  // namespace
