// Deployment settings: service addresses, the request-signature action
// words, built-in links and keys. They live in data/deploy.json beside the
// program (the working directory) so nothing of the kind is a constant in
// code; the stand-in service reads the same file.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace lq::config {

class Deploy {
 public:
  Deploy();                                   // built-in defaults only
  explicit Deploy(const nlohmann::ordered_json& values);
  ~Deploy();
  Deploy(const Deploy&);
  Deploy& operator=(const Deploy&);

  // Reads the file; a missing or unreadable file gives the defaults, a
  // key missing from the file keeps its default.
  static Deploy load(const std::string& path);

  // Text value of a dotted key ("request_key.login"); `fallback` when unset.
  std::string get(const std::string& key, const std::string& fallback = "") const;
  int get_int(const std::string& key, int fallback) const;
  bool get_bool(const std::string& key, bool fallback) const;
  void set(const std::string& key, const std::string& value);
  void set_int(const std::string& key, int value);
  void set_bool(const std::string& key, bool value);
  const nlohmann::ordered_json& values() const;

 private:
  std::unique_ptr<nlohmann::ordered_json> values_;
};

// The settings the program uses: loaded once from data/deploy.json (relative
// to the working directory) on first use. Tests replace them with
// set_current().
const Deploy& current();
void set_current(const Deploy& d);

// The longest reply a buyer is sent, in characters: "max_answer_chars",
// 2,000 by default (what the consoles' chat boxes take); a longer answer of
// the service is cut to it. Never below 1.
int max_answer_chars(const Deploy& d = current());

// A web console of the web reception platforms, under the key
// "web_consoles.<platform>" (platform: "pddweb", "doudianweb",
// "jingdongweb", "xianyvweb"). A missing value is empty.
struct WebConsole {
  std::string url;                    // the console page the windows show
  std::string login_url;              // the sign-in page
  std::string cookie_exclude_domain;  // saved cookies of exactly this domain are not put back
  std::string cookie_only_domain;     // when set, only cookies of exactly this domain are put back
};
WebConsole web_console(const std::string& platform, const Deploy& d = current());
// The browser's name as its window titles end with it ("<page> - Chromium"):
// "web_consoles.browser_title_name".
std::string browser_title_name(const Deploy& d = current());
// Further arguments for every browser window of the web consoles:
// "web_consoles.browser_arguments" (a list of texts).
std::vector<std::string> browser_arguments(const Deploy& d = current());

// Default file location relative to the working directory.
inline constexpr const char* kDeployFile = "data/deploy.json";
// An environment variable naming another deployment file to use instead
// (`make run` writes one with the chosen ports).
inline constexpr const char* kDeployFileVariable = "LQ_DEPLOY_FILE";
// The file current() reads: the variable's file when it is set and not
// empty, else kDeployFile.
std::string deploy_file();

}  // namespace lq::config
