// The HTTP side of the stand-in: an asynchronous Boost.Beast server on a few
// threads of its own, the request recorder and the scripted faults.
#include "standin/standin.h"

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <algorithm>
#include <atomic>
#include <deque>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "config/deploy.h"
#include "json/limits.h"
#include "standin/internal.h"

namespace lq::standin {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using detail::ojson;

std::string RecordedRequest::header(const std::string& name) const {
  std::string n = detail::lower(name);
  for (const auto& [k, v] : headers)
    if (detail::lower(k) == n) return v;
  return "";
}

struct ServerCore {
  Server::Options opt;
  std::unique_ptr<detail::Service> service;
  asio::io_context ioc{4};
  std::unique_ptr<tcp::acceptor> acceptor;
  std::unique_ptr<asio::steady_timer> accept_pause;
  std::vector<std::thread> threads;
  int port = 0;
  bool running = false;

  mutable std::mutex mu;
  std::deque<RecordedRequest> recorded;
  size_t recorded_bytes = 0;
  std::map<std::string, FaultSpec> faults;
  // Requests under Fault::held: the path whose answer releases each, and
  // what carries it out and answers it.
  struct Held {
    std::string release_after;
    std::function<void()> release;
  };
  std::vector<Held> held;

  // Bytes of the request bodies held now (see Server::kBodyBudget).
  std::atomic<size_t> bodies_held{0};

  void accept();
  // Takes `n` bytes of the body budget; false when they are not there.
  bool hold(size_t n);
  void let_go(size_t n) { bodies_held -= n; }
  void record(const detail::Request& req, const std::string& target);
  std::optional<FaultSpec> fault_for(const detail::Request& req);
  void hold(std::string release_after, std::function<void()> release);
  // Carries out the held requests that an answer to `path` releases.
  void release_held(const std::string& path);
};

struct Server::Impl : ServerCore {};

namespace {

// A connection is served as long as its client keeps pace: a request's
// header must be whole within Server::kHeaderTime of its first byte (of the
// connection's opening, for its first request), its body within kBodyTime;
// a kept-alive connection waits kIdleTime for its next request. A client
// that trickles is cut off then; the others are served meanwhile, since
// every wait is an asynchronous one.
constexpr auto kBodyTime = std::chrono::seconds(30);
constexpr auto kIdleTime = std::chrono::seconds(30);

class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(tcp::socket socket, ServerCore* impl)
      : stream_(std::move(socket)), timer_(stream_.get_executor()), impl_(impl) {
    on_chunk_ = [this](std::uint64_t size, beast::string_view, beast::error_code& ec) {
      if (!hold_body(size)) {
        over_budget_ = true;
        ec = http::error::body_limit;
      }
    };
  }
  ~Session() { let_go_body(); }

  void start() {
    stream_.expires_after(Server::kHeaderTime);
    read_header();
  }

 private:
  // The next request on a kept-alive connection: idle until its first
  // byte, then the header's own time.
  void read() {
    if (buffer_.size() > 0) {
      stream_.expires_after(Server::kHeaderTime);
      read_header();
      return;
    }
    stream_.expires_after(kIdleTime);
    stream_.async_read_some(buffer_.prepare(4096), [self = shared_from_this()](beast::error_code ec, size_t n) {
      if (ec) {
        self->close();
        return;
      }
      self->buffer_.commit(n);
      self->stream_.expires_after(Server::kHeaderTime);
      self->read_header();
    });
  }

  void read_header() {
    parser_.emplace();
    parser_->body_limit(Server::kBodyLimit);
    parser_->on_chunk_header(on_chunk_);
    over_budget_ = false;
    http::async_read_header(stream_, buffer_, *parser_,
                            [self = shared_from_this()](beast::error_code ec, size_t) { self->on_header(ec); });
  }

  // Clients such as libcurl announce larger bodies with "Expect: 100-continue"
  // and wait for the interim answer before sending them.
  void on_header(beast::error_code ec) {
    if (ec == http::error::body_limit) {
      too_large();
      return;
    }
    if (ec) {
      close();
      return;
    }
    if (auto length = parser_->content_length(); length && !hold_body(*length)) {
      refuse(http::status::service_unavailable, "服务繁忙，请稍后再试");
      return;
    }
    auto expect = parser_->get()[http::field::expect];
    if (beast::iequals(expect, "100-continue")) {
      auto cont = std::make_shared<http::response<http::empty_body>>(http::status::continue_, parser_->get().version());
      http::async_write(stream_, *cont, [self = shared_from_this(), cont](beast::error_code ec, size_t) {
        if (ec) {
          self->close();
          return;
        }
        self->read_body();
      });
      return;
    }
    read_body();
  }

  void read_body() {
    stream_.expires_after(kBodyTime);
    http::async_read(stream_, buffer_, *parser_,
                     [self = shared_from_this()](beast::error_code ec, size_t) { self->on_read(ec); });
  }

  void on_read(beast::error_code ec) {
    if (over_budget_) {
      refuse(http::status::service_unavailable, "服务繁忙，请稍后再试");
      return;
    }
    if (ec == http::error::body_limit) {
      too_large();
      return;
    }
    if (ec) {
      close();
      return;
    }
    auto& msg = parser_->get();
    detail::Request req;
    req.method = std::string(msg.method_string());
    std::string target(msg.target());
    size_t q = target.find('?');
    req.path = target.substr(0, q);
    req.query = q == std::string::npos ? "" : target.substr(q + 1);
    for (const auto& f : msg) req.headers.emplace_back(std::string(f.name_string()), std::string(f.value()));
    req.body = std::move(msg.body());
    keep_alive_ = msg.keep_alive();
    version_ = msg.version();
    impl_->record(req, target);
    auto fault = impl_->fault_for(req);
    if (fault && fault->fault == Fault::down) {
      close();
      return;
    }
    if (fault && fault->fault == Fault::slow) {
      timer_.expires_after(std::chrono::milliseconds(std::max(0, fault->delay_ms)));
      timer_.async_wait([self = shared_from_this(), req = std::move(req)](beast::error_code ec) {
        if (ec) {
          self->close();
          return;
        }
        self->answer(req, std::nullopt);
      });
      return;
    }
    if (fault && fault->fault == Fault::held) {
      impl_->hold(fault->release_after, [self = shared_from_this(), req] {
        auto res = self->response(req, std::nullopt);
        asio::post(self->stream_.get_executor(), [self, res] { self->write(res); });
      });
      return;
    }
    if (fault && fault->fault == Fault::late) {
      auto res = response(req, std::nullopt);
      impl_->release_held(req.path);
      timer_.expires_after(std::chrono::milliseconds(std::max(0, fault->delay_ms)));
      timer_.async_wait([self = shared_from_this(), res](beast::error_code ec) {
        if (ec) {
          self->close();
          return;
        }
        self->write(res);
      });
      return;
    }
    answer(req, fault);
  }

  // The answer is made, then what it releases is carried out, then it goes
  // out: a client that reads this answer finds released writes stored.
  void answer(const detail::Request& req, const std::optional<FaultSpec>& fault) {
    auto res = response(req, fault);
    impl_->release_held(req.path);
    write(res);
  }

  std::shared_ptr<http::response<http::string_body>> response(const detail::Request& req,
                                                              const std::optional<FaultSpec>& fault) {
    auto res = std::make_shared<http::response<http::string_body>>();
    res->version(version_);
    res->keep_alive(keep_alive_);
    res->set(http::field::server, "lq-standin");
    Fault f = fault ? fault->fault : Fault::none;
    bool kb = impl_->service->is_knowledge_path(req.path);
    auto json_reply = [&](int status, const ojson& j) {
      res->result(static_cast<unsigned>(status));
      res->set(http::field::content_type, "application/json; charset=utf-8");
      res->body() = j.dump();
    };
    switch (f) {
      case Fault::non_json:
        res->result(http::status::ok);
        res->set(http::field::content_type, "text/html; charset=utf-8");
        res->body() = "<html><body><h1>502 Bad Gateway</h1></body></html>";
        break;
      case Fault::http500_text:
        res->result(http::status::internal_server_error);
        res->set(http::field::content_type, "text/plain; charset=utf-8");
        res->body() = "Internal Server Error";
        break;
      case Fault::refuse: {
        ojson j{{"code", fault->code}, {"msg", fault->msg}};
        if (kb) {
          j["statusText"] = fault->msg;
          j["message"] = fault->msg;
        }
        // As the service's own refusals of a batch say: nothing inserted.
        if (req.path == "/api/core/dataset/data/pushData") j["data"] = ojson{{"insertLen", 0}};
        json_reply(200, j);
        break;
      }
      case Fault::missing_keys:
        json_reply(200, ojson{{"code", 1}, {"msg", "ok"}});
        break;
      default: {
        detail::Response r = impl_->service->handle(req);
        res->result(static_cast<unsigned>(f == Fault::http500_json ? 500 : r.status));
        res->set(http::field::content_type, r.content_type);
        res->body() = std::move(r.body);
        try {
          if (f == Fault::gzip) {
            res->body() = detail::gzip_encode(res->body());
            res->set(http::field::content_encoding, "gzip");
          } else if (f == Fault::deflate) {
            res->body() = detail::deflate_encode(res->body());
            res->set(http::field::content_encoding, "deflate");
          } else if (f == Fault::zstd) {
            res->body() = detail::zstd_encode(res->body());
            res->set(http::field::content_encoding, "zstd");
          } else if (f == Fault::gbk) {
            res->body() = detail::json_to_gbk(res->body());
            res->set(http::field::content_type, "application/json; charset=gbk");
          }
        } catch (const std::exception& e) {
          std::cerr << "standin: encoding failed: " << e.what() << "\n";
        }
      }
    }
    res->prepare_payload();
    return res;
  }

  void write(const std::shared_ptr<http::response<http::string_body>>& res) {
    let_go_body();  // the request is carried out
    stream_.expires_after(kBodyTime);  // a scripted delay may have used the body's time
    http::async_write(stream_, *res, [self = shared_from_this(), res](beast::error_code ec, size_t) {
      if (ec || !res->keep_alive()) {
        self->close();
        return;
      }
      self->read();
    });
  }

  // The body's string is about to hold `more` bytes beyond what it holds:
  // the capacity it grows to is taken from the budget first (the old one
  // is let go once the new one is there). Growth doubles, as the string's
  // own would, up to the limit of one body.
  bool hold_body(std::uint64_t more) {
    std::string& body = parser_->get().body();
    if (more > Server::kBodyLimit) return false;
    const size_t need = body.size() + static_cast<size_t>(more);
    if (need <= held_) return true;
    const size_t grown = std::max(need, std::min(2 * held_, Server::kBodyLimit));
    if (!impl_->hold(grown)) return false;
    body.reserve(grown);
    impl_->let_go(held_);
    held_ = grown;
    return true;
  }

  void let_go_body() {
    impl_->let_go(held_);
    held_ = 0;
  }

  // A body over the limit, announced or arriving: 413 with the usual JSON
  // refusal, then the connection ends.
  void too_large() { refuse(http::status::payload_too_large, "请求内容过大"); }

  // The refusal of a request's body: `status` with the JSON refusal, then
  // the connection ends. What the client still sends is read and dropped
  // for a moment, so that closing does not reset the connection before it
  // has read the answer.
  void refuse(http::status status, const char* msg) {
    let_go_body();
    parser_.reset();
    auto res = std::make_shared<http::response<http::string_body>>(status, 11);
    res->set(http::field::server, "lq-standin");
    res->set(http::field::content_type, "application/json; charset=utf-8");
    res->keep_alive(false);
    res->body() = ojson{{"code", static_cast<int>(status)}, {"msg", msg}}.dump();
    res->prepare_payload();
    stream_.expires_after(Server::kHeaderTime);
    http::async_write(stream_, *res, [self = shared_from_this(), res](beast::error_code ec, size_t) {
      if (ec) {
        self->close();
        return;
      }
      beast::error_code ignored;
      self->stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
      self->drain();
    });
  }

  void drain() {
    stream_.async_read_some(buffer_.prepare(64 * 1024), [self = shared_from_this()](beast::error_code ec, size_t) {
      if (ec) {
        self->close();
        return;
      }
      self->drain();
    });
  }

  void close() {
    beast::error_code ec;
    stream_.socket().shutdown(tcp::socket::shutdown_both, ec);
    stream_.socket().close(ec);
  }

  beast::tcp_stream stream_;
  asio::steady_timer timer_;
  ServerCore* impl_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  std::function<void(std::uint64_t, beast::string_view, beast::error_code&)> on_chunk_;
  bool over_budget_ = false;  // the request's body was refused for the budget
  size_t held_ = 0;           // bytes of the budget this connection's body holds
  bool keep_alive_ = false;
  unsigned version_ = 11;
};

// The `ai_model` named by a chat request's question document, "" if none.
std::string requested_model(const detail::Request& req) {
  ojson body = lq::json::parse_outside_or_discarded(req.body);
  if (!body.is_object() || !body.contains("messages") || !body["messages"].is_array()) return "";
  for (const auto& m : body["messages"]) {
    if (!m.is_object() || !m.contains("content") || !m["content"].is_string()) continue;
    ojson doc = detail::parse_question_document(m["content"].get<std::string>());
    if (doc.contains("ai_model") && doc["ai_model"].is_string()) return doc["ai_model"].get<std::string>();
  }
  return "";
}

ojson load_settings(const std::string& path) {
  if (path.empty()) return detail::builtin_settings();
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read settings " + path);
  ojson s = ojson::parse(in, nullptr, false);
  if (!s.is_object()) throw std::runtime_error("settings " + path + " is not a JSON object");
  return s;
}

}  // namespace

void ServerCore::accept() {
  acceptor->async_accept(asio::make_strand(ioc), [this](beast::error_code ec, tcp::socket socket) {
    if (ec) {
      if (ec == asio::error::operation_aborted || !acceptor->is_open()) return;
      // Out of file descriptors, the connection stays queued and would fail
      // again at once: wait a moment for some to be freed.
      if (ec == asio::error::no_descriptors || ec == beast::error_code(ENFILE, asio::error::get_system_category()) ||
          ec == asio::error::no_buffer_space || ec == asio::error::no_memory) {
        accept_pause->expires_after(Server::kAcceptPause);
        accept_pause->async_wait([this](beast::error_code ec) {
          if (!ec) accept();
        });
        return;
      }
    } else {
      std::make_shared<Session>(std::move(socket), this)->start();
    }
    accept();
  });
}

bool ServerCore::hold(size_t n) {
  size_t held = bodies_held.load();
  do {
    if (n > opt.body_budget || held > opt.body_budget - n) return false;
  } while (!bodies_held.compare_exchange_weak(held, held + n));
  return true;
}

namespace {
size_t recorded_size(const RecordedRequest& r) {
  size_t n = r.target.size() + r.body.size();
  for (const auto& [k, v] : r.headers) n += k.size() + v.size();
  return n;
}
}  // namespace

void ServerCore::record(const detail::Request& req, const std::string& target) {
  RecordedRequest r{req.method, target, req.path, req.headers,
                    req.body.size() > Server::kRecordedBytes ? req.body.substr(0, Server::kRecordedBytes / 2) : req.body};
  size_t n = recorded_size(r);
  std::lock_guard lk(mu);
  recorded.push_back(std::move(r));
  recorded_bytes += n;
  while (recorded.size() > 1 &&
         (recorded.size() > Server::kRecordedRequests || recorded_bytes > Server::kRecordedBytes)) {
    recorded_bytes -= recorded_size(recorded.front());
    recorded.pop_front();
  }
}

std::optional<FaultSpec> ServerCore::fault_for(const detail::Request& req) {
  std::lock_guard lk(mu);
  auto it = faults.find(req.path);
  if (it == faults.end() || it->second.fault == Fault::none) return std::nullopt;
  FaultSpec& f = it->second;
  if (!f.model.empty() && requested_model(req) != f.model) return std::nullopt;
  // The counters belong to the stored fault, so concurrent requests each
  // take their own turn.
  if (f.skip > 0) {
    --f.skip;
    return std::nullopt;
  }
  if (f.times == 0) return std::nullopt;
  if (f.times > 0) --f.times;
  return f;
}

void ServerCore::hold(std::string release_after, std::function<void()> release) {
  std::lock_guard lk(mu);
  held.push_back(Held{std::move(release_after), std::move(release)});
}

void ServerCore::release_held(const std::string& path) {
  std::vector<Held> now, kept;
  {
    std::lock_guard lk(mu);
    for (auto& h : held) (h.release_after.empty() || h.release_after == path ? now : kept).push_back(std::move(h));
    held = std::move(kept);
  }
  for (auto& h : now) h.release();
}

Server::Server(Options options) : impl_(std::make_unique<Impl>()) {
  impl_->opt = std::move(options);
  ojson settings = load_settings(impl_->opt.settings_path);
  bool builtin = impl_->opt.settings_path.empty();
  if (builtin) settings["demo"]["password"] = "";  // no fixed password without a settings file
  config::Deploy deploy = impl_->opt.deploy_path.empty() ? config::current() : config::Deploy::load(impl_->opt.deploy_path);
  detail::ActionWords words{deploy.get("request_key.sendsms"), deploy.get("request_key.register"),
                            deploy.get("request_key.login"), deploy.get("request_key.resetpassword")};
  impl_->service = std::make_unique<detail::Service>(impl_->opt.db_path, std::move(settings), words);
  impl_->service->set_log_sms(impl_->opt.log_sms);
  impl_->service->add_rewrite_key(deploy.get("rewrite_key"));
}

Server::~Server() { stop(); }

int Server::start() {
  if (impl_->running) return impl_->port;
  auto addr = asio::ip::make_address(impl_->opt.host);
  impl_->acceptor = std::make_unique<tcp::acceptor>(impl_->ioc);
  tcp::endpoint ep(addr, static_cast<unsigned short>(impl_->opt.port));
  impl_->acceptor->open(ep.protocol());
  impl_->acceptor->set_option(asio::socket_base::reuse_address(true));
  impl_->acceptor->bind(ep);
  impl_->acceptor->listen(asio::socket_base::max_listen_connections);
  impl_->accept_pause = std::make_unique<asio::steady_timer>(impl_->ioc);
  impl_->port = impl_->acceptor->local_endpoint().port();
  impl_->service->set_base_url(base_url());
  impl_->ioc.restart();
  impl_->accept();
  impl_->running = true;
  for (int i = 0; i < 4; ++i) impl_->threads.emplace_back([this] { impl_->ioc.run(); });
  return impl_->port;
}

void Server::stop() {
  if (!impl_->running) return;
  impl_->running = false;
  asio::post(impl_->ioc, [this] {
    beast::error_code ec;
    impl_->acceptor->close(ec);
    impl_->accept_pause->cancel();
  });
  impl_->ioc.stop();
  for (auto& t : impl_->threads) t.join();
  impl_->threads.clear();
  impl_->accept_pause.reset();
  impl_->acceptor.reset();
}

int Server::port() const { return impl_->port; }

std::string Server::base_url() const { return "http://127.0.0.1:" + std::to_string(impl_->port); }

std::vector<RecordedRequest> Server::requests() const {
  std::lock_guard lk(impl_->mu);
  return {impl_->recorded.begin(), impl_->recorded.end()};
}

void Server::clear_requests() {
  std::lock_guard lk(impl_->mu);
  impl_->recorded.clear();
  impl_->recorded_bytes = 0;
}

void Server::set_fault(const std::string& path, FaultSpec fault) {
  std::lock_guard lk(impl_->mu);
  impl_->faults[path] = std::move(fault);
}

void Server::clear_faults() {
  std::lock_guard lk(impl_->mu);
  impl_->faults.clear();
}

std::string Server::demo_username() const { return impl_->service->demo_username(); }
std::string Server::demo_password() const { return impl_->service->demo_password(); }
std::string Server::demo_app_key() const { return impl_->service->demo_app_key(); }
std::string Server::last_sms_code(const std::string& phone) const { return impl_->service->last_sms_code(phone); }

}  // namespace lq::standin
