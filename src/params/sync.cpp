// Start-up loading, the background synchronisation thread and the dashboard.
#include <iostream>

#include <nlohmann/json.hpp>

#include "base/paths.h"
#include "params/detail.h"
#include "params/params.h"
#include "requset_data/http.h"

namespace lq::params {

using detail::is_code;

namespace {

constexpr double kTick = 10;
constexpr double kNoticeInterval = 180;
constexpr double kRestartInterval = 60;
constexpr int kRestartThreshold = 5;
constexpr double kAlertInterval = 14400;

}  // namespace

void Params::init_data(const std::function<void(const std::string&)>& change_text) {
  auto progress = [&](const char* p) {
    try {
      if (change_text) change_text(p);
    } catch (...) {
    }
  };
  // A failing step is logged and the loading goes on: the main window must
  // come up in any case.
  auto step = [&](const char* name, const std::function<void()>& f) {
    try {
      f();
    } catch (const std::exception& e) {
      std::cerr << "start-up step " << name << " failed: " << e.what() << "\n";
      logger->error(std::string("启动步骤失败：") + name + "：" + e.what());
    } catch (...) {
      std::cerr << "start-up step " << name << " failed\n";
      logger->error(std::string("启动步骤失败：") + name);
    }
  };
  progress("10");
  step("get_config_from_server", [&] { get_config_from_server(); });
  progress("35");
  step("check_first_launch", [&] { check_first_launch(); });
  progress("55");
  step("read_from_local_db_and_cloud", [&] { read_from_local_db_and_cloud(); });
  progress("65");
  // How it ended is kept for the main window, which tells the seller when
  // the account's data could not be read.
  step("login_and_read_user_data", [&] { start_sign_in.set(sign_in_saved()); });
  progress("95");
  step("start_chatlog_web", [&] { start_chatlog_web(); });
  progress("100");
}

void Params::start_request_data_in_thread() {
  std::lock_guard lk(thread_mu_);
  if (request_data_thread_.joinable()) return;
  sync_running_ = true;
  request_data_thread_ = std::thread([this] { run_async_in_thread(); });
}

void Params::run_async_in_thread() {
  // Closing the program ends a request of this thread in flight.
  lq::requset_data::http::AbortWhen abort([this] { return main_window_closed.load() || closing_.load(); });
  try {
    request_data_in_thread();
  } catch (...) {
  }
  sync_running_ = false;
}

bool Params::request_data_thread_running() const { return sync_running_; }

void Params::sync_wait() {
  auto ms = std::chrono::milliseconds(static_cast<long long>(kTick * 1000));
  if (dynamic_cast<SystemClock*>(clock_.get())) {
    // Real time: wake at once when the object goes away.
    std::unique_lock lk(thread_mu_);
    thread_cv_.wait_for(lk, ms, [this] { return closing_.load(); });
  } else {
    clock_->sleep_for(ms);
  }
}

void Params::request_data_in_thread() {
  Clock& c = *clock_;
  double notion_pre_time = c.now_seconds();
  double notion_now_time = c.now_seconds() + kNoticeInterval + 1;
  double restart_check_pre_time = c.now_seconds();
  double restart_check_now_time = c.now_seconds() + kRestartInterval + 1;
  double system_error_sent_time = 0;

  while (!main_window_closed && !closing_) {
    // A bad reply or a failed call never ends the loop.
    try {
      if (notion_now_time > notion_pre_time + kNoticeInterval) {
        std::string user = local_account.get();
        ojson r = service_->get_notion_list(user.empty() ? "null" : user, version, "any",
                                            agent.get());
        if (is_code(r, 1) && r.contains("notion_list") && r["notion_list"].is_array())
          for (const ojson& n : r["notion_list"]) notion_queue.put(n);
        notion_pre_time = notion_now_time;
      }
    } catch (const std::exception& e) {
      std::cerr << "notice fetch failed: " << e.what() << "\n";
      notion_pre_time = notion_now_time;
    }
    notion_now_time = c.now_seconds();

    if (agent.get() != contact_link_agent) {
      try {
        if (stop_flag) {
          system_error_sent_time = 0;
        } else if (restart_check_now_time > restart_check_pre_time + kRestartInterval) {
          int restarts = restart_times.exchange(0);
          if (restarts > kRestartThreshold &&
              restart_check_now_time > system_error_sent_time + kAlertInterval) {
            std::string user = local_account.get();
            system_error_sent_time = restart_check_now_time;
            service_->send_sms(user, "system_error_notice", {""}, user);
          }
          restart_check_pre_time = restart_check_now_time;
        }
      } catch (const std::exception& e) {
        std::cerr << "restart check failed: " << e.what() << "\n";
      }
      restart_check_now_time = c.now_seconds();
    }
    sync_wait();
  }
}

// The table (and, on a database of an earlier version, the summaries of
// its records, which may take seconds) is made on the dashboard's own
// thread before it serves: start-up does not wait for it.
void Params::start_chatlog_web() {
  lq::base::make_private_dirs(db_folder_path);
  std::lock_guard lk(thread_mu_);
  if (chatlog_web_thread_.joinable()) return;
  std::string page_title = title.get() + "-数据分析平台";
  std::string url = chatlog_url.get();
  chatlog_web_thread_ = std::thread([this, page_title, url] {
    try {
      if (records_.create_chatlog_table) records_.create_chatlog_table();
    } catch (const std::exception& e) {
      std::cerr << "chat record table not made: " << e.what() << "\n";
    }
    if (!records_.run_dashboard) return;
    try {
      size_t colon = url.rfind(':');
      if (colon == std::string::npos) throw std::invalid_argument("no port in " + url);
      std::string digits = url.substr(colon + 1);
      while (!digits.empty() && digits.back() == '/') digits.pop_back();
      size_t used = 0;
      int port = std::stoi(digits, &used);
      if (used != digits.size() || port <= 0 || port > 65535)
        throw std::invalid_argument("bad port in " + url);
      records_.run_dashboard(page_title, "127.0.0.1", port);
    } catch (const std::exception& e) {
      std::cerr << "dashboard not started: " << e.what() << "\n";
    }
  });
}

}  // namespace lq::params
