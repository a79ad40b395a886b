// The web adapters' browser factory and the command counter, in a real
// headless browser: the deployment's browser arguments reach the browser
// (a host name mapped to this machine), and the commands of a few element
// calls are counted one by one.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "config/deploy.h"
#include "local_server.h"
#include "webdriver/browser_factory.h"

namespace {

using lq::webdriver::BrowserFactory;
using lq::webdriver::By;
using lq::webdriver::CommandCounter;
using lq::webdriver::Edge;
using lq::webdriver::EdgeOptions;

TEST(BrowserFactory, DeploymentArgumentsAndCountedCommands) {
  lq::config::Deploy d(nlohmann::ordered_json::parse(
      R"({"web_consoles": {"browser_arguments": ["--host-resolver-rules=MAP *.test 127.0.0.1"]}})"));
  d.set_bool("webdriver.headless", true);
  lq::config::set_current(d);

  lq::test::LocalServer server;
  server.server().Get("/", [](const httplib::Request& req, httplib::Response& res) {
    res.set_content("<!doctype html><html><head><meta charset='utf-8'><title>" + req.get_header_value("Host") +
                        "</title></head><body><div id='name'>小王的店</div>"
                        "<ul><li class='row'>1</li><li class='row'>2</li></ul></body></html>",
                    "text/html; charset=utf-8");
  });
  server.start();

  // What a web adapter's test injects: the default browser, counted.
  std::unique_ptr<CommandCounter> counter;
  BrowserFactory factory = [&](EdgeOptions o) {
    auto b = lq::webdriver::default_browser_factory()(std::move(o));
    counter = std::make_unique<CommandCounter>(*b);
    return b;
  };
  std::unique_ptr<Edge> browser = factory(EdgeOptions{});
  ASSERT_TRUE(counter);
  EXPECT_EQ(counter->count(), 0u);

  const std::string host = "console.test:" + std::to_string(server.port());
  browser->get("http://" + host + "/");
  EXPECT_EQ(browser->title(), host);  // the mapped host name reached our server

  counter->reset();
  auto name = browser->find_element(By::css_selector, "#name");
  EXPECT_EQ(name.text(), "小王的店");
  EXPECT_TRUE(name.is_displayed());
  EXPECT_EQ(browser->find_elements(By::css_selector, ".row").size(), 2u);
  const auto cmds = counter->commands();
  ASSERT_EQ(counter->count(), 4u);
  EXPECT_EQ(cmds[0], "POST /element");
  EXPECT_EQ(cmds[1], "GET /element/" + name.id() + "/text");
  EXPECT_EQ(cmds[2], "GET /element/" + name.id() + "/displayed");
  EXPECT_EQ(cmds[3], "POST /elements");
  browser->quit();
}

}  // namespace
