/*
 * Keeps the settings as one JSON tree: the built-in defaults with the file's values merged over
 * them. Dotted keys are walked by find for reading and by slot for writing, and the typed getters
 * return their fallback when a value is missing or does not fit. current loads the tree on first
 * use and set_current swaps it, both under g_mu; reading through the returned reference takes no
 * lock.
 */
#include "config/deploy.h"

#include <algorithm>
#include <cstdlib>

#include <fstream>
#include <mutex>
#include <vector>

#include <nlohmann/json.hpp>

namespace lq::config {
namespace {

using ojson = nlohmann::ordered_json;

// Values used when data/deploy.json does not set them. Addresses point at the
// stand-in service's default port on this machine.
ojson defaults() {
  return ojson::parse(R"({
    "account_base_url": "http://127.0.0.1:8765",
    "fastgpt_base_url": "http://127.0.0.1:8765",
    "ask_answer_url": "http://127.0.0.1:8765/api/v1/chat/completions",
    "dashboard_port": 6698,
    "max_question_chars": 20000,
    "max_answer_chars": 2000,
    "web_consoles": {
      "browser_title_name": "Chromium",
      "browser_arguments": [],
      "pddweb": {
        "url": "https://mms.pinduoduo.com/chat-merchant/#/",
        "login_url": "https://mms.pinduoduo.com/login/",
        "cookie_exclude_domain": "",
        "cookie_only_domain": ""
      },
      "doudianweb": {
        "url": "https://im.jinritemai.com/pc_seller_v2/main/workspace",
        "login_url": "https://fxg.jinritemai.com/login/common",
        "cookie_exclude_domain": "fxg.jinritemai.com",
        "cookie_only_domain": ".jinritemai.com"
      },
      "jingdongweb": {
        "url": "https://dd.jd.com/",
        "login_url": "https://passport.jd.com/new/login.aspx",
        "cookie_exclude_domain": "dd.jd.com",
        "cookie_only_domain": ""
      },
      "xianyvweb": {
        "url": "https://www.goofish.com/im",
        "login_url": "https://www.goofish.com/",
        "cookie_exclude_domain": "",
        "cookie_only_domain": ""
      }
    }
  })");
}

// Goes down one object per dotted part: "web_consoles.pddweb.url" takes three steps. A missing
// part, or a value that is not an object on the way, gives nullptr. The result points into `root`
// and must not outlive it.
const ojson* find(const ojson& root, const std::string& key) {
  const ojson* node = &root;
  size_t start = 0;
  while (true) {
    size_t dot = key.find('.', start);
    std::string part = key.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
    if (!node->is_object()) return nullptr;
    auto it = node->find(part);
    if (it == node->end()) return nullptr;
    node = &*it;
    if (dot == std::string::npos) return node;
    start = dot + 1;
  }
}

// The writing counterpart of find: it adds missing parts and replaces whatever blocks the path
// with an empty object. Setting "a.b" where "a" is 5 drops the 5 and leaves "a" as an object
// holding "b".
ojson& slot(ojson& root, const std::string& key) {
  ojson* node = &root;
  size_t start = 0;
  while (true) {
    size_t dot = key.find('.', start);
    std::string part = key.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
    if (!node->is_object()) *node = ojson::object();
    node = &(*node)[part];
    if (dot == std::string::npos) return *node;
    start = dot + 1;
  }
}

void merge(ojson& into, const ojson& from) {
  if (!from.is_object()) return;
  for (auto it = from.begin(); it != from.end(); ++it) {
    if (it.value().is_object() && into.contains(it.key()) && into[it.key()].is_object())
      merge(into[it.key()], it.value());
    else
      into[it.key()] = it.value();
  }
}

std::mutex g_mu;
std::unique_ptr<Deploy> g_current;

}  // namespace

Deploy::Deploy() : values_(std::make_unique<ojson>(defaults())) {}
// Delegating to the default constructor fills in the defaults first. Values that are not an object
// at the top change nothing.
Deploy::Deploy(const ojson& values) : Deploy() { merge(*values_, values); }
Deploy::~Deploy() = default;
// Copies the whole tree, so a later set on one object does not show in the other.
Deploy::Deploy(const Deploy& o) : values_(std::make_unique<ojson>(*o.values_)) {}
Deploy& Deploy::operator=(const Deploy& o) {
  if (this != &o) values_ = std::make_unique<ojson>(*o.values_);
  return *this;
}

Deploy Deploy::load(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return Deploy();
  // With exceptions off, a syntax error comes back as a discarded value, which the next line turns
  // into the defaults.
  ojson v = ojson::parse(in, nullptr, /*allow_exceptions=*/false);
  if (v.is_discarded()) return Deploy();
  return Deploy(v);
}

std::string Deploy::get(const std::string& key, const std::string& fallback) const {
  const ojson* v = find(*values_, key);
  if (!v || v->is_null()) return fallback;
  if (v->is_string()) return v->get<std::string>();
  // Other types come back as JSON text: the number 6698 becomes "6698".
  return v->dump();
}

int Deploy::get_int(const std::string& key, int fallback) const {
  const ojson* v = find(*values_, key);
  if (v && v->is_number_integer()) return v->get<int>();
  if (v && v->is_string()) {
    // stoi reads leading digits, so "80x" gives 80. Text without a number, or one too large for
    // int, throws and ends at the fallback.
    try { return std::stoi(v->get<std::string>()); } catch (...) {}
  }
  return fallback;
}

bool Deploy::get_bool(const std::string& key, bool fallback) const {
  const ojson* v = find(*values_, key);
  // Only a JSON boolean counts; the text "true" gives the fallback.
  if (v && v->is_boolean()) return v->get<bool>();
  return fallback;
}

void Deploy::set(const std::string& key, const std::string& value) { slot(*values_, key) = value; }
void Deploy::set_int(const std::string& key, int value) { slot(*values_, key) = value; }
void Deploy::set_bool(const std::string& key, bool value) { slot(*values_, key) = value; }
const ojson& Deploy::values() const { return *values_; }

WebConsole web_console(const std::string& platform, const Deploy& d) {
  // The braces below fill WebConsole by position, so their order must match its fields. An unknown
  // platform yields four empty texts.
  const std::string k = "web_consoles." + platform + ".";
  return {d.get(k + "url"), d.get(k + "login_url"), d.get(k + "cookie_exclude_domain"),
          d.get(k + "cookie_only_domain")};
}

// A setting of 0 or -5 becomes 1, while one that is not a number becomes 2000.
int max_answer_chars(const Deploy& d) { return std::max(1, d.get_int("max_answer_chars", 2000)); }

std::string browser_title_name(const Deploy& d) { return d.get("web_consoles.browser_title_name"); }

std::vector<std::string> browser_arguments(const Deploy& d) {
  std::vector<std::string> out;
  const ojson* v = find(d.values(), "web_consoles.browser_arguments");
  if (!v || !v->is_array()) return out;
  for (const auto& a : *v)
    if (a.is_string()) out.push_back(a.get<std::string>());
  return out;
}

std::string deploy_file() {
  const char* v = std::getenv(kDeployFileVariable);
  return v && *v ? std::string(v) : std::string(kDeployFile);
}

const Deploy& current() {
  std::lock_guard lk(g_mu);
  // A failed load stores the defaults too, so the file is not tried again on later calls.
  if (!g_current) g_current = std::make_unique<Deploy>(Deploy::load(deploy_file()));
  return *g_current;
}

void set_current(const Deploy& d) {
  std::lock_guard lk(g_mu);
  // The old object stays valid for readers holding a reference only until
  // the next replacement; tests replace settings before starting workers.
  static std::vector<std::unique_ptr<Deploy>> retired;
  // Moving the pointer leaves the old object at its address, so references from current stay
  // usable. Entries are not removed here, so the list grows with each replacement.
  if (g_current) retired.push_back(std::move(g_current));
  g_current = std::make_unique<Deploy>(d);
}

}  // namespace lq::config
