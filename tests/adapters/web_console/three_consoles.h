// The three web consoles on their fixture pages, for the tests and benches
// that run alike over all of them: what serves a console's pages, its saved
// login and how the adapter is made; and one console started with one window
// signed in. A target that includes this links the three consoles' page
// sources and adapters.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "adapters/doudian_web/doudian_pages.h"
#include "adapters/doudian_web/doudian_web.h"
#include "adapters/jd_web/jd_pages.h"
#include "adapters/jd_web/jd_web.h"
#include "adapters/pdd_web/pdd_pages.h"
#include "adapters/pdd_web/pdd_web.h"
#include "adapters/web_console/console_env.h"

namespace lq::test {

// A text message of a conversation: the seller's side's, or the buyer's.
struct Said {
  bool seller;
  std::string text;
};

struct ConsoleKind {
  std::string name;
  void (*serve)(FixtureServer&);
  nlohmann::ordered_json (*cookies)(const std::string&);
  std::string platform;  // of its saved logins
  // One window, and what else the console needs before it is made.
  std::function<void(lq::params::Params&)> prepare;
  std::function<lq::adapters::WebConsoleBase*(ConsoleEnv&)> make;
  // The page state's row of a buyer with these messages, oldest first,
  // waiting (or answered); and of one waiting whose only message its
  // reader cannot read.
  std::function<nlohmann::ordered_json(const std::string& name, const std::vector<Said>& messages, bool waiting)> row;
  std::function<nlohmann::ordered_json(const std::string& name)> unreadable_row;
};

inline const std::vector<ConsoleKind>& three_consoles() {
  static const std::vector<ConsoleKind> kinds = {
      {"Pinduoduo", pdd::serve, pdd::saved_cookies, "pddweb", [](lq::params::Params& p) { p.pdd_count = 1; },
       [](ConsoleEnv& e) { return new lq::adapters::PddWeb(*e.params, e.options(), [](std::size_t) { return 0; }); },
       [](const std::string& name, const std::vector<Said>& messages, bool waiting) {
         nlohmann::ordered_json msgs = nlohmann::ordered_json::array();
         for (const Said& m : messages) msgs.push_back(m.seller ? pdd::seller_text(m.text) : pdd::buyer_text(m.text));
         return nlohmann::ordered_json{{"cls", waiting ? "unreply" : "already-unreply"}, {"name", name}, {"msgs", msgs}};
       },
       [](const std::string& name) {
         return nlohmann::ordered_json{{"cls", "unreply"}, {"name", name}, {"msgs", {"<span>？</span>"}}};
       }},
      {"Douyin shop", doudian::serve, doudian::saved_cookies, "doudianweb",
       [](lq::params::Params& p) { p.doudian_count = 1; },
       [](ConsoleEnv& e) { return new lq::adapters::DouDianWeb(*e.params, e.options()); },
       [](const std::string& name, const std::vector<Said>& messages, bool waiting) {
         nlohmann::ordered_json msgs = nlohmann::ordered_json::array();
         for (const Said& m : messages) msgs.push_back({{"kind", "text"}, {"text", m.text}, {"me", m.seller}});
         return nlohmann::ordered_json{{"name", name}, {"wait", waiting ? "1分钟" : ""}, {"messages", msgs}};
       },
       [](const std::string& name) {
         return nlohmann::ordered_json{
             {"name", name}, {"wait", "1分钟"}, {"messages", {{{"kind", "bare"}, {"html", "<span>？</span>"}}}}};
       }},
      {"JD", jd::serve, jd::saved_cookies, "jingdongweb",
       [](lq::params::Params& p) {
         p.jingdong_count = 1;
         p.jd_switch_interval = 1000000;
       },
       [](ConsoleEnv& e) { return new lq::adapters::JinDongWeb(*e.params, e.options()); },
       // with a product panel: the console does not wait for one in vain
       [](const std::string& name, const std::vector<Said>& messages, bool waiting) {
         nlohmann::ordered_json msgs = nlohmann::ordered_json::array();
         for (const Said& m : messages) msgs.push_back({{"kind", "text"}, {"text", m.text}, {"me", m.seller}});
         return nlohmann::ordered_json{
             {"name", name}, {"mark", waiting ? "reply" : ""}, {"panel", "商品C\n¥59.00"}, {"messages", msgs}};
       },
       [](const std::string& name) {
         return nlohmann::ordered_json{{"name", name},
                                       {"mark", "reply"},
                                       {"messages", {{{"kind", "bare"}, {"html", "<div class=\"notice\">？</div>"}}}}};
       }},
  };
  return kinds;
}

// `kind` in `env`, its one window signed in as `shop` (a reception account)
// and showing `state`; a first pass has read the name and saved the login.
inline std::unique_ptr<lq::adapters::WebConsoleBase> start_console(ConsoleEnv& env, const ConsoleKind& kind,
                                                                   const std::string& shop,
                                                                   const nlohmann::ordered_json& state) {
  kind.serve(env.server);
  env.server.add_account(shop);
  env.server.set_state(shop, state);
  env.params->save_web_cookie(kind.cookies(shop), shop, kind.platform);
  env.params->reset_showing_drivers();
  env.params->mynames.set({shop});
  kind.prepare(*env.params);
  std::unique_ptr<lq::adapters::WebConsoleBase> console(kind.make(env));
  console->check();
  return console;
}

}  // namespace lq::test
