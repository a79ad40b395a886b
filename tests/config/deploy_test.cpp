/*
 * Checks how settings are put together from built-in defaults, a JSON file or object laid over
 * them, and single values set in code. Dotted names such as request_key.login reach into nested
 * objects, and the fallback a caller passes counts only when no other source has the key. The
 * console tests read the same settings through the web console helpers.
 */
#include "config/deploy.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace {

TEST(Deploy, FileOverridesDefaultsAndKeepsOthers) {
  std::string path = testing::TempDir() + "deploy_test.json";
  {
    // The inner block closes the stream, so the whole text is on disk before load reads it.
    std::ofstream out(path);
    out << R"({"account_base_url": "http://x/api", "request_key": {"login": "w"}, "dashboard_port": "7000"})";
  }
  auto d = lq::config::Deploy::load(path);
  EXPECT_EQ(d.get("account_base_url"), "http://x/api");
  EXPECT_EQ(d.get("request_key.login"), "w");
  // The file holds the port as the text "7000", and get_int still gives the number 7000, not the
  // fallback 1.
  EXPECT_EQ(d.get_int("dashboard_port", 1), 7000);
  EXPECT_FALSE(d.get("fastgpt_base_url").empty());
  EXPECT_EQ(d.get("no.such.key", "fb"), "fb");
  std::remove(path.c_str());
}

TEST(Deploy, MissingOrBrokenFileGivesDefaults) {
  auto missing = lq::config::Deploy::load("/nonexistent/deploy.json");
  // With 0 as the fallback, 6698 can only come from the built-in defaults.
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

// The web consoles' settings: the real consoles unless a file or a test
// says otherwise, one key changed leaving the others; the shipped file and
// the built-in defaults agree.
TEST(Deploy, WebConsoles) {
  lq::config::Deploy d;
  auto dd = lq::config::web_console("doudianweb", d);
  EXPECT_EQ(dd.url, "https://im.jinritemai.com/pc_seller_v2/main/workspace");
  EXPECT_EQ(dd.login_url, "https://fxg.jinritemai.com/login/common");
  EXPECT_EQ(dd.cookie_exclude_domain, "fxg.jinritemai.com");
  EXPECT_EQ(dd.cookie_only_domain, ".jinritemai.com");
  EXPECT_EQ(lq::config::web_console("pddweb", d).url, "https://mms.pinduoduo.com/chat-merchant/#/");
  EXPECT_EQ(lq::config::browser_title_name(d), "Chromium");
  EXPECT_TRUE(lq::config::browser_arguments(d).empty());
  EXPECT_TRUE(lq::config::web_console("nosuch", d).url.empty());

  // Only url is given for doudianweb, so the cookie domain checked below survives only if objects
  // are merged level by level, not replaced whole.
  lq::config::Deploy t(nlohmann::ordered_json::parse(R"({"web_consoles": {
      "browser_arguments": ["--host-resolver-rules=MAP *.test 127.0.0.1"],
      "doudianweb": {"url": "http://im.dd.test:8080/pc_seller_v2/main/workspace"}}})"));
  EXPECT_EQ(lq::config::web_console("doudianweb", t).url, "http://im.dd.test:8080/pc_seller_v2/main/workspace");
  EXPECT_EQ(lq::config::web_console("doudianweb", t).cookie_only_domain, ".jinritemai.com");
  EXPECT_EQ(lq::config::browser_arguments(t),
            std::vector<std::string>{"--host-resolver-rules=MAP *.test 127.0.0.1"});

  const char* src = std::getenv("LQ_SOURCE_DIR");
  auto shipped = lq::config::Deploy::load(std::string(src ? src : ".") + "/data/deploy.json");
  // ordered_json compares members in order, so the shipped file must list the same keys in the
  // same order as the defaults.
  EXPECT_EQ(shipped.values()["web_consoles"], d.values()["web_consoles"]);
}

}  // namespace
