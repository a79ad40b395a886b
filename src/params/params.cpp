/*
 * Builds the shared Params object, fills it from deployment settings and then from the service's
 * configuration, and runs the signalling that other threads wait on. The constructor sets
 * defaults, settles which service to talk through and may start the sync thread; the destructor
 * wakes and joins the threads. Stop requests and sign-out change their state first and then raise
 * an event, which bumps a counter, wakes waiters and calls the registered watchers. The JSON
 * helpers at the top are the ones the account code uses to judge replies and compare records.
 */
#include "params/params.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sodium.h>

#include <algorithm>
#include <fstream>
#include <iostream>
#include <map>

#include <nlohmann/json.hpp>

#include "base/paths.h"
#include "config/deploy.h"
#include "params/detail.h"
#include "params/protect.h"
#include "params/user_record.h"

namespace lq::params {
namespace fs = std::filesystem;

namespace {

// Both the starting agent and the one the configuration request falls back to when the service
// does not accept the stored one.
constexpr const char* kDefaultAgent = "00000000001";

std::string deploy(const char* key, const std::string& fallback = "") {
  return lq::config::current().get(key, fallback);
}

std::string default_chatlog_url() {
  return "http://127.0.0.1:" + std::to_string(lq::config::current().get_int("dashboard_port", 6698));
}

std::string default_additional_prompt() {
  return "另外你还需遵守以下回复要求：\n"
         "1、当你回复文件路径时一定要将路径包裹在标签对<文件></文件>中，例如：视频教程在<文件>D:\\a.mp4</文件>";
}

}  // namespace

// ---------------------------------------------------------------- helpers

namespace detail {

std::string as_text(const ojson& v) {
  if (v.is_string()) return v.get<std::string>();
  if (v.is_null()) return "";
  return v.dump();
}

bool is_code(const ojson& r, int code) {
  if (!r.is_object()) return false;
  auto it = r.find("code");
  // The comparison is by value, so a code of 1.0 matches 1, while the text "1" does not.
  return it != r.end() && it->is_number() && *it == code;
}

bool same_json(const ojson& a, const ojson& b) {
  if (a.is_object() && b.is_object()) {
    // With equal sizes, looking up a's names in b is enough: {"x":1,"y":2} against {"x":1,"z":2}
    // passes the size test and fails at "y".
    if (a.size() != b.size()) return false;
    for (auto it = a.begin(); it != a.end(); ++it) {
      auto other = b.find(it.key());
      if (other == b.end() || !same_json(*it, *other)) return false;
    }
    return true;
  }
  if (a.is_array() && b.is_array()) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
      if (!same_json(a[i], b[i])) return false;
    return true;
  }
  // Scalars and values of different kinds end up here; 1 equals 1.0, and an empty array differs
  // from an empty object.
  return a == b;
}

// The code of -1 makes is_code(reply, 1) fail like any refusal; the extra flag is what tells an
// unknown outcome from a definite one.
ojson unconfirmed(const std::string& msg) { return {{"code", -1}, {"msg", msg}, {kUnconfirmed, true}}; }

bool is_false(const ojson& r) {
  // An empty array and the number 0 do not count as false.
  return r.is_null() || (r.is_boolean() && !r.get<bool>()) ||
         (r.is_object() && r.empty()) || (r.is_string() && r.get_ref<const std::string&>().empty());
}

}  // namespace detail

using detail::as_text;
using detail::is_code;

// ---------------------------------------------------------- construction

struct Params::Events {
  // Guards watchers and next_id, and is the mutex that wait_unless sleeps on.
  std::mutex mu;
  std::condition_variable cv;
  std::atomic<std::uint64_t> count{0};  // changed under mu, read without it
  std::map<int, std::function<void()>> watchers;
  int next_id = 1;

  // Copies the watchers under the lock and runs them on the calling thread after releasing it, so
  // a watcher may itself register, unregister or raise an event without deadlock.
  void event() {
    std::vector<std::function<void()>> run;
    {
      std::lock_guard lk(mu);
      count.fetch_add(1);
      for (auto& [id, w] : watchers) run.push_back(w);
    }
    cv.notify_all();
    for (auto& w : run) w();
  }
};

Params::Params() : Params(Options{}) {}

// Members are initialised in the order the class declares them, so user_data_dir must be declared
// before the paths built from it, and the protector's key path too.
Params::Params(Options o)
    : request(o.request),
      logger(std::make_shared<ForwardingLogger>()),
      version("beta0.7.7.test1"),
      title("栖蓝智能"),
      document_url(deploy("vendor_site_url")),
      document_url_prefix(deploy("vendor_site_url")),
      video_url(""),
      chatlog_url(default_chatlog_url()),
      wechat_url(deploy("support_contact_url")),
      wechat_lable("微信扫码添加好友进入答疑交流群"),
      notice("邀请好友注册使用，好友每次充值您都可获得相应比例的佣金奖励，佣金可随时提现。"
             "您的邀请码见上方，好友注册时填写即可。"),
      QA_template_url(deploy("qa_template_url")),
      additional_prompt(default_additional_prompt()),
      emo_key(""),
      models(ojson::array()),
      cooperation_notify(""),
      prompts(ojson::array()),
      platforms_url(ojson::array({"", "", ""})),
      links_info_template_url(deploy("links_info_template_url")),
      paths(detail::default_paths()),
      rewrite_key(deploy("rewrite_key")),
      user_data_dir(lq::base::user_data_dir()),
      folder_path(user_data_dir / "data"),
      db_folder_path(user_data_dir / "data" / "db"),
      log_folder_path(user_data_dir / "data" / "log"),
      file_path(user_data_dir / "data" / "data.txt"),
      temp_img_path(user_data_dir / "data" / "temp_img"),
      agent_file_path(o.agent_file_path),
      earn_money(ojson("")),
      user_data(ojson::object()),
      invited_detail(ojson::array()),
      goods_settings(ojson::array()),
      emo_settings(ojson::array()),
      keywords(ojson::array()),
      datasets(ojson::array()),
      replace_keywords(ojson::array()),
      xianyv_title_links(ojson::array()),
      default_datasets(ojson::array()),
      links_info(ojson::array()),
      accept_seller_msg("请稍等人工回复"),
      current_quotes(ojson::array()),
      drvers_for_add(ojson::array()),
      agent(kDefaultAgent),
      contact_link_agent(deploy("contact_link_agent")),
      service_(std::move(o.service)),
      clock_(o.clock ? std::move(o.clock) : lq::system_clock()),
      records_(std::move(o.records)),
      protector_(std::make_unique<Protector>(user_data_dir / "data" / "local.key")),
      web_cookies_(std::make_unique<ojson>(ojson::array())),
      foreign_cookies_(std::make_unique<ojson>(ojson::array())),
      showing_drivers_(std::make_unique<ojson>(ojson::array())),
      events_(std::make_shared<Events>()) {
  // A service passed in the options wins; otherwise one is built over the given request, or over a
  // new local request if there is none.
  if (!service_) {
    if (!request) request = detail::make_local_request();
    service_ = detail::service_over(request);
  }
  if (o.default_records) records_ = detail::default_records();
  login_key.set(o.device_id ? o.device_id() : detail::device_id());
  read_agent_info();
  // Started last, so that the thread finds service_, login_key and agent already set.
  if (o.start_sync_thread) start_request_data_in_thread();
}

Params::~Params() {
  closing_ = true;
  {
    // Taking the mutex after setting closing_ means a thread that tests the flag under this mutex
    // cannot miss the wake-up between its test and its wait.
    std::lock_guard lk(thread_mu_);
    thread_cv_.notify_all();
  }
  if (request_data_thread_.joinable()) request_data_thread_.join();
  if (chatlog_web_thread_.joinable()) {
    // The dashboard is told to stop before its thread is joined, since the join waits for that
    // thread to end. An exception must not leave the destructor, as that would terminate the
    // program.
    if (records_.stop_dashboard) {
      try {
        records_.stop_dashboard();
      } catch (...) {
      }
    }
    chatlog_web_thread_.join();
  }
}

Protector& Params::protector() const { return *protector_; }

void Params::stop(const std::string& reason) {
  {
    // Reason and flag change under one lock, so stop_state() returns a matching pair. The event is
    // raised after the lock is released, which lets a watcher call stop_state().
    std::lock_guard lk(stop_mu_);
    stop_info.set(reason);
    stop_flag = true;
  }
  reception_event();
}

void Params::reception_event() { events_->event(); }

std::uint64_t Params::reception_events() const { return events_->count.load(); }

std::function<void()> Params::event_reporter() const {
  // Holds only a weak reference, so the returned function may outlive Params and then does
  // nothing.
  return [weak = std::weak_ptr<Events>(events_)] {
    if (auto e = weak.lock()) e->event();
  };
}

int Params::watch_reception(std::function<void()> watcher) {
  std::lock_guard lk(events_->mu);
  // Ids count up from 1 and are not reused, so 0 can stand for no watcher.
  const int id = events_->next_id++;
  events_->watchers.emplace(id, std::move(watcher));
  return id;
}

// An event already under way has its own copy of the watcher and may still call it after this
// returns. An unknown id is ignored.
void Params::unwatch_reception(int id) {
  std::lock_guard lk(events_->mu);
  events_->watchers.erase(id);
}

// Returns once done() is true or the time is up, without saying which; a negative time means no
// limit, and zero tests without sleeping. done() runs with the events mutex held, so it must not
// raise an event or change watchers; reception_events() is fine there, as it takes no lock.
// Whatever makes done() true must be followed by an event, or the waiter sleeps on.
void Params::wait_unless(double seconds, const std::function<bool()>& done) {
  std::unique_lock lk(events_->mu);
  if (seconds < 0) {
    events_->cv.wait(lk, done);
  } else {
    events_->cv.wait_for(lk, std::chrono::duration<double>(seconds), done);
  }
}

std::pair<bool, std::string> Params::stop_state() const {
  std::lock_guard lk(stop_mu_);
  return {stop_flag.load(), stop_info.get()};
}

void Params::sign_out() {
  // Lists and settings stay in memory; adopt_account() clears them when a different account signs
  // in next. The event comes last so that watchers already see the signed-out state.
  logined = false;
  local_account.set("");
  my_code.set("");
  earn_money.set(ojson(""));
  invited_detail.set(ojson::array());
  reception_event();
}

// ------------------------------------------------------ distribution code

void Params::read_agent_info() {
  std::ifstream in(agent_file_path);
  // Without a file, or with a blank first line, the default agent from the constructor stays.
  if (!in) return;
  std::string line;
  if (!std::getline(in, line)) return;
  std::string code = detail::strip(line);
  if (!code.empty()) agent.set(code);
}

// --------------------------------------------------- server configuration

void Params::get_config_from_server() {
  ojson r = service_->get_config(version, agent.get());
  if (!is_code(r, 1)) {
    // The default replaces the stored agent for later calls too, even if this second request
    // fails.
    agent.set(kDefaultAgent);
    r = service_->get_config(version, kDefaultAgent);
  }
  if (!is_code(r, 1)) {
    start_failed = true;
    return;
  }
  auto has = [&](const char* k) { return r.contains(k); };
  // Accepts a number or text that starts with one: "120" gives 120, while "abc" makes stoi throw
  // and gives the fallback.
  auto as_int = [](const ojson& v, int fallback) {
    if (v.is_number()) return v.get<int>();
    if (v.is_string()) {
      try {
        return std::stoi(v.get<std::string>());
      } catch (...) {
      }
    }
    return fallback;
  };
  // Required keys: the copying stops at the first one that is missing.
  auto required = [&](const char* k) {
    if (has(k)) return true;
    std::cerr << "server configuration without " << k << "\n";
    return false;
  };
  // Values copied before a missing key stay in force: a reply without "models" still updates title
  // to emo_key, but leaves models and everything after it, the optional keys included, as they
  // were.
  if (!required("title")) return;
  title.set(as_text(r["title"]) + version);
  if (!required("wechat_url")) return;
  wechat_url.set(as_text(r["wechat_url"]));
  if (!required("wechat_lable")) return;
  wechat_lable.set(as_text(r["wechat_lable"]));
  if (!required("notice")) return;
  notice.set(as_text(r["notice"]));
  if (!required("emo")) return;
  emo_key.set(as_text(r["emo"]));
  if (!required("models")) return;
  models.set(r["models"]);
  if (!required("prompts")) return;
  prompts.set(r["prompts"]);
  if (!required("document_url")) return;
  std::string doc = as_text(r["document_url"]);
  document_url.set(doc);
  if (has("document_url_prefix")) {
    document_url_prefix.set(as_text(r["document_url_prefix"]));
  } else {
    std::string p = doc;
    // Derives the prefix by cutting out the 10 characters of the page name wherever they occur:
    // "docs/guide.html" becomes "docs/".
    for (size_t at; (at = p.find("guide.html")) != std::string::npos;) p.erase(at, 10);
    document_url_prefix.set(p);
  }
  if (!required("video_url")) return;
  video_url.set(as_text(r["video_url"]));
  if (!required("notice_height")) return;
  notice_height = as_int(r["notice_height"], notice_height);
  if (!required("platforms_url")) return;
  platforms_url.set(r["platforms_url"]);
  // From here on a missing key resets the value to its default instead of ending the copying, so a
  // setting the service drops does not linger.
  cooperation_notify.set(has("cooperation_notify") ? as_text(r["cooperation_notify"]) : "");
  QA_template_url.set(has("QA_template_url") ? as_text(r["QA_template_url"])
                                             : deploy("qa_template_url"));
  links_info_template_url.set(has("links_info_template_url")
                                  ? as_text(r["links_info_template_url"])
                                  : deploy("links_info_template_url"));
  jd_switch_interval = has("jd_switch_interval") ? as_int(r["jd_switch_interval"], 1800) : 1800;
  paths.set(has("paths") ? r["paths"] : detail::default_paths());
  additional_prompt.set(has("additional_prompt") ? as_text(r["additional_prompt"])
                                                 : default_additional_prompt());
  rewrite_key.set(has("rewrite_key") ? as_text(r["rewrite_key"]) : deploy("rewrite_key"));
  chatlog_url.set(has("chatlog_url") ? as_text(r["chatlog_url"]) : default_chatlog_url());
  cooperation_url.set(has("cooperation_url") ? as_text(r["cooperation_url"]) : "");
  cooperation_name.set(has("cooperation_name") ? as_text(r["cooperation_name"]) : "");
}

// ------------------------------------------------------------ first launch

void Params::check_first_launch() {
  // With an error code, exists() does not throw; a path that cannot be examined counts as absent.
  std::error_code ec;
  if (fs::exists(file_path, ec)) {
    std::ifstream in(file_path, std::ios::binary);
    if (!in) {
      std::cerr << "credentials file cannot be read\n";
      return;
    }
    Texts lines;
    std::string line;
    while (std::getline(in, line)) lines.push_back(line);
    local_settings.set(std::move(lines));
    return;
  }
  if (!(fs::exists(log_folder_path, ec) && fs::is_directory(folder_path, ec))) {
    lq::base::make_private_dirs(log_folder_path);
    lq::base::make_private_dirs(temp_img_path);
  }
  // No O_TRUNC, so a file that appeared since the check keeps its content. Mode 0600 limits a new
  // one to its owner. If creation fails, the next launch tries again.
  int fd = ::open(file_path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  if (fd >= 0) ::close(fd);
}

// --------------------------------------------------------- password digest

std::string Params::hash_str(const std::string& s) {
  // sodium_init() may be called repeatedly; only a negative result is a failure.
  if (sodium_init() < 0) std::abort();
  unsigned char d[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(d, reinterpret_cast<const unsigned char*>(s.data()), s.size());
  // Two hex digits for each of the 32 bytes plus the terminator, 65 in all, so the result is 64
  // lowercase characters even for empty input.
  char hex[crypto_hash_sha256_BYTES * 2 + 1];
  sodium_bin2hex(hex, sizeof hex, d, sizeof d);
  return hex;
}

}  // namespace lq::params
