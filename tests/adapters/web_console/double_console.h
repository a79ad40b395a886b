// A console double on the web-console base, for the base's own tests: a page
// that shows the signed-in account, waiting rows and a box with its send
// button, and an adapter whose reader makes each buyer's talk from the row
// (or from `talks`, where a test wrote one).
//
// Page state per account: "name"; "rows" (buyer names waiting); with
// "keep_rows" a send answers only the row clicked last (else every row);
// with "hang" the page never finishes loading (a picture that never comes),
// with "hang_loads" N only its next N loads.
#pragma once

#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "adapters/web_console/console_env.h"
#include "adapters/web_console/web_console.h"
#include "webdriver/error.h"

namespace lq::test {

inline const char* kDoubleHost = "console.base.test";

inline const char* kDoublePage = R"HTML(<!doctype html><html><head><meta charset="utf-8"><title>测试控制台</title>
<script src="/__fixture/lib.js"></script><script>
var rows = null, current = null;
function lqRender(keep) {
  var s = lqState();
  if (!keep) rows = (s.rows || []).slice();
  var h = '';
  if (s.name) h += '<span id="account">' + s.name + '</span>';
  rows.forEach(function (r) { h += '<div class="waiting" onclick="current = this.textContent">' + r + '</div>'; });
  h += '<div><textarea></textarea><button onclick="send()">发送</button></div>';
  h += '<span id="tool" onclick="lqOpenFileDialog(\'#file\')">图片</span>';
  h += '<input type="file" id="file" style="display:none" onchange="lqLog(\'upload\', {name: this.files[0].name})">';
  document.getElementById('app').innerHTML = h;
}
function send() {
  var t = document.querySelector('textarea');
  lqLog('sent', {text: t.value, to: current});
  t.value = '';
  rows = lqState().keep_rows ? rows.filter(function (r) { return r != current; }) : [];
  lqRender(true);
}
</script></head><body><div id="app"></div><!--hang--></body></html>)HTML";

// Serves the double's page on kDoubleHost.
inline void serve_double(FixtureServer& server) {
  server.page(kDoubleHost, "/console", [&server](const httplib::Request&, const std::string& account) {
    std::string page = kDoublePage;
    bool hang = false;
    server.update_state(account, [&](nlohmann::ordered_json& s) {
      hang = s.value("hang", false);
      if (const int n = s.value("hang_loads", 0); n > 0) {
        s["hang_loads"] = n - 1;
        hang = true;
      }
    });
    if (hang) page.replace(page.find("<!--hang-->"), 11, "<img src=\"/__fixture/hang\">");
    return page;
  });
}

inline nlohmann::ordered_json double_login(const std::string& name) {
  return {{"name", name},
          {"platform", "testweb"},
          {"cookies",
           nlohmann::ordered_json::array(
               {{{"name", "lq_sid"}, {"value", name}, {"domain", ".base.test"}, {"path", "/"}}})},
          {"update_time", "2026-01-01_00:00:00"}};
}

// The console of the double: Params.doudian_count windows, the Douyin shop
// web console's profile, saved logins under "testweb".
inline lq::adapters::ConsoleSpec double_spec(FixtureServer& server) {
  lq::adapters::ConsoleSpec c;
  c.platform = "testweb";
  c.profile = lq::scripts::Platform::DouDianWeb;
  c.chat_id_ending = "-testweb";
  c.window_count = &lq::params::Params::doudian_count;
  c.home_url = server.url(kDoubleHost, "/console");
  c.title_fragment = "测试控制台";
  c.cookie_only_domain = ".base.test";
  c.open_text = "正在打开第{n}号浏览器";
  c.auto_login_suffix = ",成功登录后请将弹窗关闭！";
  c.manual_login_text = "第{n}号浏览器未设置账号，请手动登录。";
  c.send_button_path = {-1, 1};
  c.msg_list_xpath = "//*[@id='app']";  // read only by a reading made to fail
  c.confirms_by_messages = false;       // its talks are not on the page
  return c;
}

class DoubleConsole : public lq::adapters::WebConsoleBase {
 public:
  using Element = lq::adapters::Element;
  DoubleConsole(lq::params::Params& p, lq::adapters::ConsoleSpec spec, Options o)
      : WebConsoleBase(p, std::move(spec), std::move(o)) {
    open_drivers();
  }
  // What the registry showed for the account while its buyer was read.
  std::vector<bool> busy_while_reading;
  // Talks by buyer name; a buyer without one asks "在吗".
  std::map<std::string, std::vector<std::string>> talks;
  // The next row opened has gone from the page by then.
  bool vanish_next = false;
  // The next reading is cut short by an error of the driver before it has
  // read anything.
  bool read_fails_next = false;
  // Passes made, and the passes that failed (by number, from 1).
  int passes = 0;
  std::vector<int> failed_passes;

  void check() override {
    ++passes;
    try {
      WebConsoleBase::check();
    } catch (...) {
      failed_passes.push_back(passes);
      throw;
    }
  }

 protected:
  std::optional<Element> find_name_element() override {
    return current_driver->check_element_exist(lq::webdriver::By::id, "account");
  }
  bool check_unreply() override {
    begin_rows();
    for (const Element& row : current_driver->find_elements(lq::webdriver::By::css_selector, ".waiting")) {
      const std::string name = row.text();
      if (!take_row(name)) continue;
      core().gust_name = name;
      unreply_sessions.push_back(row);
      return true;
    }
    return false;
  }
  bool open_unreply(const Element& row) override {
    if (vanish_next) {
      vanish_next = false;
      current_driver->execute_script("arguments[0].remove();", nlohmann::json::array({row.reference()}));
    }
    return WebConsoleBase::open_unreply(row);
  }
  std::vector<std::string> read_conversation() override {
    if (read_fails_next) {
      read_fails_next = false;
      return read_messages([](const auto&, auto&, auto&) {
               throw lq::webdriver::WebDriverError(lq::webdriver::ErrorKind::stale_element, "stale element reference");
             }).first;
    }
    for (auto& e : params().showing_drivers())
      if (e.value("name", "") == core().myname) busy_while_reading.push_back(e.value("msg_in", false));
    auto it = talks.find(core().gust_name);
    if (it != talks.end()) return it->second;
    return {"客户：" + core().gust_name + "问：在吗"};
  }
  bool send_img(const std::string&) override { return false; }
  bool send_video(const std::string&) override { return false; }
  bool transfer(const std::string&, const std::string&) override { return false; }
};

}  // namespace lq::test
