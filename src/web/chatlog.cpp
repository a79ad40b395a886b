#include "web/chatlog.h"

#include <sys/socket.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <condition_variable>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <regex>
#include <sstream>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "base/clock.h"
#include "config/deploy.h"
#include "json/text.h"
#include "utils/chatlog_tools.h"
#include "web/queries.h"
#include "web/server_pool.h"
#include "web/time_range.h"

namespace lq::web {

using nlohmann::json;

namespace {

// A whole number as a query argument: optional blanks and sign, digits.
std::int64_t whole_number(const std::string& text) {
  size_t b = text.find_first_not_of(" \t");
  size_t e = text.find_last_not_of(" \t");
  if (b == std::string::npos) throw std::invalid_argument("not a whole number: " + text);
  const char* first = text.data() + b;
  const char* last = text.data() + e + 1;
  if (*first == '+') ++first;
  std::int64_t v = 0;
  auto [ptr, ec] = std::from_chars(first, last, v);
  if (ec != std::errc() || ptr != last || first == last) throw std::invalid_argument("not a whole number: " + text);
  return v;
}

std::string arg(const httplib::Request& req, const char* name, const std::string& fallback) {
  return req.has_param(name) ? req.get_param_value(name) : fallback;
}

std::string read_file(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + file.string());
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void send_json(httplib::Response& res, const json& value, int status = 200) {
  res.status = status;
  // Sorted keys, compact, non-ASCII as \u escapes; bytes that are no UTF-8
  // show as U+FFFD instead of failing the whole reply.
  res.set_content(value.dump(-1, ' ', true, json::error_handler_t::replace), "application/json");
}

bool loopback_host(std::string host, int port) {
  std::transform(host.begin(), host.end(), host.begin(), [](unsigned char c) { return std::tolower(c); });
  const std::string suffix = ":" + std::to_string(port);
  for (const char* name : {"127.0.0.1", "localhost", "[::1]"}) {
    if (host == name + suffix) return true;
    if (port == 80 && host == name) return true;
  }
  return false;
}

}  // namespace

struct App::Impl {
  httplib::Server svr;
  std::shared_ptr<ConnectionWatch> watch = std::make_shared<ConnectionWatch>();
  int listen_socket = -1;

  mutable std::mutex mu;
  std::map<std::string, std::string> config;
  std::shared_ptr<lq::Clock> clock = lq::system_clock();
  std::filesystem::path page;
  std::filesystem::path chart;
  bool listening = false;
  bool stop_requested = false;
  std::condition_variable cv;

  std::atomic<int> port{0};
  std::atomic<bool> debug{false};

  std::string page_title() const {
    std::lock_guard lk(mu);
    auto it = config.find("PAGE_TITLE");
    return it == config.end() ? kDefaultPageTitle : it->second;
  }
  std::filesystem::path page_file() const {
    std::lock_guard lk(mu);
    return page.empty() ? std::filesystem::path(lq::config::current().get("dashboard_page", "data/chatlog.html"))
                        : page;
  }
  std::filesystem::path chart_file() const {
    std::lock_guard lk(mu);
    return chart.empty() ? chart_library_path() : chart;
  }
  LocalSeconds now() const {
    std::shared_ptr<lq::Clock> c;
    {
      std::lock_guard lk(mu);
      c = clock;
    }
    return to_local_seconds(c->now());
  }

  void routes();
};

void App::Impl::routes() {
  using httplib::Request;
  using httplib::Response;

  // Only pages of this machine reach the dashboard: a request whose Host is
  // not the loopback address with our port (another site's page, a renamed
  // address) is refused.
  svr.new_task_queue = [w = watch] { return new ConnectionPool(w); };
  svr.set_pre_routing_handler([this](const Request& req, Response& res) {
    watch->headers_read(req.remote_port);
    if (loopback_host(req.get_header_value("Host"), port.load())) return httplib::Server::HandlerResponse::Unhandled;
    res.status = 403;
    res.set_content("Forbidden", "text/plain; charset=utf-8");
    return httplib::Server::HandlerResponse::Handled;
  });

  // A failing route answers a plain 500 and the server goes on.
  svr.set_exception_handler([this](const Request& req, Response& res, std::exception_ptr ep) {
    std::string what = "unknown error";
    try {
      std::rethrow_exception(ep);
    } catch (const std::exception& e) {
      what = e.what();
    } catch (...) {
    }
    if (debug) std::cerr << "dashboard: " << req.method << " " << req.path << " failed: " << what << std::endl;
    res.status = 500;
    res.set_content("Internal Server Error", "text/plain; charset=utf-8");
  });

  // A port shared with another listener would split the requests between
  // two servers: bind exclusively (no SO_REUSEPORT).
  svr.set_socket_options([this](socket_t sock) {
    listen_socket = sock;
    int yes = 1;
    ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });

  svr.set_logger([this](const Request& req, const Response& res) {
    watch->answer_sent(req.remote_port);
    if (debug) std::cerr << "dashboard: " << req.method << " " << req.path << " " << res.status << std::endl;
  });

  svr.Get("/", [this](const Request&, Response& res) {
    std::string page = read_file(page_file());
    static const std::regex slot(R"(\{\{\s*page_title\s*\}\})");
    const std::string title = lq::text::html_escape(page_title());
    std::string out;
    auto tail = page.cbegin();
    for (std::sregex_iterator it(page.cbegin(), page.cend(), slot), end; it != end; ++it) {
      out.append(tail, (*it)[0].first);
      out += title;
      tail = (*it)[0].second;
    }
    out.append(tail, page.cend());
    res.set_content(out, "text/html; charset=utf-8");
  });

  svr.Get("/static/chart.umd.js", [this](const Request&, Response& res) {
    std::ifstream in(chart_file(), std::ios::binary);
    if (!in) {
      res.status = 404;
      res.set_content("Not Found", "text/plain; charset=utf-8");
      return;
    }
    std::ostringstream ss;
    ss << in.rdbuf();
    res.set_header("Cache-Control", "max-age=3600");
    res.set_content(ss.str(), "application/javascript; charset=utf-8");
  });

  svr.Get("/api/customers", [this](const Request& req, Response& res) {
    detail::CustomerFilter f;
    f.platform = arg(req, "platform", "");
    const std::string range_text = arg(req, "time_range", "24h");
    f.scenario = arg(req, "scenario", "");
    f.keyword = arg(req, "keyword", "");
    f.page = req.has_param("page") ? whole_number(req.get_param_value("page")) : 1;
    f.page_size = req.has_param("page_size") ? whole_number(req.get_param_value("page_size")) : 10;
    if (f.page_size == 0) {
      send_json(res, {{"error", "page_size 不能为 0"}}, 400);
      return;
    }
    const TimeRange range = time_range_rule(range_text, now());
    json reply;
    {
      auto db = lq::utils::open_chatlog_db();
      reply = detail::customers(db, range, f);
    }
    send_json(res, reply);
  });

  svr.Get(R"(/api/chat_history/([^/]+))", [](const Request& req, Response& res) {
    json reply;
    {
      auto db = lq::utils::open_chatlog_db();
      reply = detail::chat_history(db, req.matches[1].str());
    }
    send_json(res, reply);
  });

  svr.Get("/api/statistics", [this](const Request& req, Response& res) {
    const TimeRange range = time_range_rule(arg(req, "time_range", "24h"), now());
    const bool hourly = arg(req, "granularity", "hour") == "hour";
    json reply;
    try {
      auto db = lq::utils::open_chatlog_db();
      reply = detail::statistics(db, range, hourly);
    } catch (const detail::BadRequest& e) {
      send_json(res, {{"error", e.what()}}, 400);
      return;
    }
    send_json(res, reply);
  });

  svr.Get("/api/platforms", [](const Request&, Response& res) {
    json reply;
    {
      auto db = lq::utils::open_chatlog_db();
      reply = detail::platforms(db);
    }
    send_json(res, reply);
  });

  svr.Get("/api/scenarios", [](const Request&, Response& res) {
    json reply;
    {
      auto db = lq::utils::open_chatlog_db();
      reply = detail::scenarios(db);
    }
    send_json(res, reply);
  });

  // Every route is read-only: other methods get 405, OPTIONS the list of
  // allowed methods (and nothing that would open the routes to other sites).
  for (const char* pattern : {"/", "/static/chart.umd.js", "/api/customers", R"(/api/chat_history/([^/]+))",
                              "/api/statistics", "/api/platforms", "/api/scenarios"}) {
    auto not_allowed = [](const Request&, Response& res) {
      res.status = 405;
      res.set_header("Allow", "GET, HEAD, OPTIONS");
      res.set_content("Method Not Allowed", "text/plain; charset=utf-8");
    };
    svr.Post(pattern, not_allowed);
    svr.Put(pattern, not_allowed);
    svr.Patch(pattern, not_allowed);
    svr.Delete(pattern, not_allowed);
    svr.Options(pattern, [](const Request&, Response& res) {
      res.set_header("Allow", "GET, HEAD, OPTIONS");
      res.status = 200;
    });
  }
}

App::App() : impl_(std::make_unique<Impl>()) { impl_->routes(); }

App::~App() { stop(); }

void App::set_config(const std::string& key, const std::string& value) {
  std::lock_guard lk(impl_->mu);
  impl_->config[key] = value;
}

std::string App::config(const std::string& key, const std::string& fallback) const {
  std::lock_guard lk(impl_->mu);
  auto it = impl_->config.find(key);
  return it == impl_->config.end() ? fallback : it->second;
}

void App::set_clock(std::shared_ptr<lq::Clock> clock) {
  std::lock_guard lk(impl_->mu);
  impl_->clock = std::move(clock);
}

void App::set_page_template(const std::filesystem::path& file) {
  std::lock_guard lk(impl_->mu);
  impl_->page = file;
}

void App::set_chart_library(const std::filesystem::path& file) {
  std::lock_guard lk(impl_->mu);
  impl_->chart = file;
}

int App::bind(const std::string& host, int port) {
  int bound = -1;
  if (port == 0) {
    bound = impl_->svr.bind_to_any_port(host);
  } else if (port > 0 && port < 65536 && impl_->svr.bind_to_port(host, port)) {
    bound = port;
  }
  if (bound <= 0) throw std::runtime_error("dashboard cannot listen on " + host + ":" + std::to_string(port));
  // httplib listens with a backlog of 5; a second listen() sets ours.
  if (impl_->listen_socket >= 0) ::listen(impl_->listen_socket, kListenBacklog);
  impl_->port = bound;
  impl_->watch->set_port(bound);
  return bound;
}

void App::listen() {
  if (impl_->port == 0) throw std::runtime_error("dashboard: listen() before bind()");
  {
    std::lock_guard lk(impl_->mu);
    if (impl_->stop_requested) return;
    impl_->listening = true;
  }
  impl_->svr.listen_after_bind();
  std::lock_guard lk(impl_->mu);
  impl_->listening = false;
  impl_->cv.notify_all();
}

void App::run(const std::string& host, int port, bool debug) {
  impl_->debug = debug;
  bind(host, port);
  listen();
}

void App::stop() {
  std::unique_lock lk(impl_->mu);
  impl_->stop_requested = true;
  // The server only takes a stop once its accept loop runs: repeat until
  // listen() has returned.
  while (impl_->listening) {
    impl_->svr.stop();
    impl_->cv.wait_for(lk, std::chrono::milliseconds(10));
  }
}

int App::port() const { return impl_->port; }

App& app() {
  static App the_app;
  return the_app;
}

std::filesystem::path chart_library_path() {
  std::string configured = lq::config::current().get("dashboard_chartjs", "");
  if (!configured.empty()) return configured;
#ifdef LQ_DASHBOARD_CHARTJS
  return LQ_DASHBOARD_CHARTJS;
#else
  return "data/chart.umd.js";
#endif
}

int dashboard_port() { return lq::config::current().get_int("dashboard_port", kDefaultPort); }

}  // namespace lq::web
