#include "config/deploy.h"

#include <cstdio>
#include <fstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace {

TEST(Deploy, FileOverridesDefaultsAndKeepsOthers) {
  std::string path = testing::TempDir() + "deploy_test.json";
  {
    std::ofstream out(path);
    out << R"({"account_base_url": "http://x/api", "request_key": {"login": "w"}, "dashboard_port": "7000"})";
  }
  auto d = lq::config::Deploy::load(path);
  EXPECT_EQ(d.get("account_base_url"), "http://x/api");
  EXPECT_EQ(d.get("request_key.login"), "w");
  EXPECT_EQ(d.get_int("dashboard_port", 1), 7000);
  EXPECT_FALSE(d.get("fastgpt_base_url").empty());
  EXPECT_EQ(d.get("no.such.key", "fb"), "fb");
  std::remove(path.c_str());
}

TEST(Deploy, MissingOrBrokenFileGivesDefaults) {
  auto missing = lq::config::Deploy::load("/nonexistent/deploy.json");
  EXPECT_EQ(missing.get_int("dashboard_port", 0), 6698);
  std::string path = testing::TempDir() + "broken.json";
  { std::ofstream(path) << "{not json"; }
  EXPECT_EQ(lq::config::Deploy::load(path).get_int("dashboard_port", 0), 6698);
  std::remove(path.c_str());
}

TEST(Deploy, SetCreatesNestedKeys) {
  lq::config::Deploy d;
  d.set("a.b.c", "v");
  d.set_int("n", 3);
  EXPECT_EQ(d.get("a.b.c"), "v");
  EXPECT_EQ(d.get_int("n", 0), 3);
}

}  // namespace
