#include "web/chatlog.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <condition_variable>
#include <fstream>
#include <iostream>
#include <cerrno>
#include <cstring>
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

std::string arg(const httplib::Request& req, const char* name, const std::string& fallback) {
  return req.has_param(name) ? req.get_param_value(name) : fallback;
}

// A whole-number query argument: optional blanks and sign, digits; another
// text is refused (400).
std::int64_t whole_number(const httplib::Request& req, const char* name, std::int64_t fallback) {
  if (!req.has_param(name)) return fallback;
  const std::string text = req.get_param_value(name);
  const size_t b = text.find_first_not_of(" \t");
  const size_t e = text.find_last_not_of(" \t");
  const char* first = b == std::string::npos ? text.data() : text.data() + b;
  const char* last = b == std::string::npos ? text.data() : text.data() + e + 1;
  if (first != last && *first == '+') ++first;
  std::int64_t v = 0;
  auto [ptr, ec] = std::from_chars(first, last, v);
  if (ec != std::errc() || ptr != last || first == last) throw detail::BadRequest(std::string(name) + " 必须是整数");
  return v;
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

// httplib's request handling over one of our connections: it reads the
// whole request the front has read and framed, and nothing past it; it
// writes to the socket, every wait bounded.
class ConnectionStream : public httplib::Stream {
 public:
  explicit ConnectionStream(Connection& c) : c_(c) {}

  bool is_readable() const override { return pos_ < c_.request.size(); }
  bool is_writable() const override { return wait(POLLOUT, kBodyTime); }

  ssize_t read(char* ptr, size_t size) override {
    if (pos_ == c_.request.size()) asked_past_end_ = true;
    const size_t n = std::min(size, c_.request.size() - pos_);
    std::memcpy(ptr, c_.request.data() + pos_, n);
    pos_ += n;
    return static_cast<ssize_t>(n);
  }

  // Whether the parser read the request as the front framed it: all of
  // it, and no more.
  bool read_as_framed() const { return pos_ == c_.request.size() && !asked_past_end_; }

  ssize_t write(const char* ptr, size_t size) override {
    for (;;) {
      const ssize_t sent = ::send(c_.fd, ptr, size, MSG_NOSIGNAL);
      if (sent >= 0) return sent;
      if (errno == EINTR) continue;
      if ((errno != EAGAIN && errno != EWOULDBLOCK) || !wait(POLLOUT, kBodyTime)) return -1;
    }
  }

  void get_remote_ip_and_port(std::string& ip, int& port) const override { address(::getpeername, ip, port); }
  void get_local_ip_and_port(std::string& ip, int& port) const override { address(::getsockname, ip, port); }
  socket_t socket() const override { return c_.fd; }

 private:
  bool wait(short events, std::chrono::milliseconds ms) const {
    pollfd p{c_.fd, events, 0};
    for (;;) {
      const int r = ::poll(&p, 1, static_cast<int>(ms.count()));
      if (r < 0 && errno == EINTR) continue;
      return r > 0 && (p.revents & (events | POLLHUP | POLLERR));
    }
  }
  template <class Get>
  void address(Get get, std::string& ip, int& port) const {
    sockaddr_storage a{};
    socklen_t n = sizeof a;
    ip.clear();
    port = 0;
    if (get(c_.fd, reinterpret_cast<sockaddr*>(&a), &n) != 0) return;
    char text[INET6_ADDRSTRLEN] = "";
    if (a.ss_family == AF_INET) {
      auto& v4 = reinterpret_cast<sockaddr_in&>(a);
      ::inet_ntop(AF_INET, &v4.sin_addr, text, sizeof text);
      port = ntohs(v4.sin_port);
    } else if (a.ss_family == AF_INET6) {
      auto& v6 = reinterpret_cast<sockaddr_in6&>(a);
      ::inet_ntop(AF_INET6, &v6.sin6_addr, text, sizeof text);
      port = ntohs(v6.sin6_port);
    }
    ip = text;
  }

  Connection& c_;
  size_t pos_ = 0;
  bool asked_past_end_ = false;
};

// httplib's request handling, on a stream of our own.
class HttpServer : public httplib::Server {
 public:
  bool answer(httplib::Stream& s, bool last, bool& closed) {
    return process_request(s, last, closed, [](httplib::Request& req) {
      // Replies stay uncompressed: they only cross this machine, and the
      // library's brotli at its highest level took seconds for a year's
      // statistics.
      req.headers.erase("Accept-Encoding");
    });
  }
};

// A route's JSON text, handed over without a copy.
void send_reply(httplib::Response& res, std::string text) {
  res.status = 200;
  res.body = std::move(text);
  res.set_header("Content-Type", "application/json");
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
  HttpServer svr;
  // A request the parser read otherwise than the front framed it (a head
  // it could not parse, a body it left or looked past) ends its connection
  // after its answer: the front and the parser might no longer agree on
  // where the next request begins.
  ConnectionServer front{[this](Connection& c, bool last) {
    ConnectionStream s(c);
    bool closed = false;
    return svr.answer(s, last, closed) && !closed && s.read_as_framed();
  }};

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
  svr.set_keep_alive_timeout(std::chrono::duration_cast<std::chrono::seconds>(kHeaderTime).count());
  svr.set_keep_alive_max_count(kMaxRequestsPerConnection);
  // No route takes a body: one that is larger than a form's is refused
  // (413) instead of being read.
  svr.set_payload_max_length(kMaxBodyBytes);
  svr.set_pre_routing_handler([this](const Request& req, Response& res) {
    if (loopback_host(req.get_header_value("Host"), port.load())) return httplib::Server::HandlerResponse::Unhandled;
    res.status = 403;
    res.set_content("Forbidden", "text/plain; charset=utf-8");
    return httplib::Server::HandlerResponse::Handled;
  });

  // A query argument the route cannot take is answered 400 with the reason
  // the page shows; a chat log that cannot be read 503, with its reason; a
  // route that fails otherwise 500, with its reason too; the server goes on.
  svr.set_exception_handler([this](const Request& req, Response& res, std::exception_ptr ep) {
    std::string what = "unknown error";
    try {
      std::rethrow_exception(ep);
    } catch (const detail::BadRequest& e) {
      return send_json(res, {{"error", e.what()}}, 400);
    } catch (const BadTimeRange& e) {
      return send_json(res, {{"error", e.what()}}, 400);
    } catch (const lq::utils::DbError& e) {
      std::cerr << "dashboard: " << req.method << " " << req.path << " failed: " << e.what() << std::endl;
      return send_json(res, {{"error", "聊天记录数据库无法读取（" + lq::utils::chat_log_reason(e) + "）"}}, 503);
    } catch (const std::exception& e) {
      what = e.what();
    } catch (...) {
    }
    std::cerr << "dashboard: " << req.method << " " << req.path << " failed: " << what << std::endl;
    send_json(res, {{"error", "服务器处理请求时出错：" + what}}, 500);
  });

  svr.set_logger([this](const Request& req, const Response& res) {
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
    f.page = whole_number(req, "page", 1);
    f.page_size = whole_number(req, "page_size", 10);
    const TimeRange range = time_range_rule(range_text, now());
    auto db = lq::utils::open_chatlog_db();
    send_reply(res, detail::customers(db, range, f));
  });

  svr.Get(R"(/api/chat_history/([^/]+))", [](const Request& req, Response& res) {
    auto db = lq::utils::open_chatlog_db();
    send_reply(res, detail::chat_history(db, req.matches[1].str()));
  });

  svr.Get("/api/statistics", [this](const Request& req, Response& res) {
    const TimeRange range = time_range_rule(arg(req, "time_range", "24h"), now());
    const bool hourly = arg(req, "granularity", "hour") == "hour";
    auto db = lq::utils::open_chatlog_db();
    send_reply(res, detail::statistics(db, range, hourly));
  });

  svr.Get("/api/platforms", [](const Request&, Response& res) {
    auto db = lq::utils::open_chatlog_db();
    send_reply(res, detail::platforms(db));
  });

  svr.Get("/api/scenarios", [](const Request&, Response& res) {
    auto db = lq::utils::open_chatlog_db();
    send_reply(res, detail::scenarios(db));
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
  const int bound = impl_->front.bind(host, port);
  impl_->port = bound;
  return bound;
}

void App::listen() {
  if (impl_->port == 0) throw std::runtime_error("dashboard: listen() before bind()");
  {
    std::lock_guard lk(impl_->mu);
    if (impl_->stop_requested) return;
    impl_->listening = true;
  }
  impl_->front.serve();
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
  impl_->front.stop();
  impl_->cv.wait(lk, [&] { return !impl_->listening; });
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
