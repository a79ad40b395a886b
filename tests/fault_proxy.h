// A proxy of the tests' own on 127.0.0.1, in front of the stand-in service:
// it passes every exchange through and breaks the ones a test chooses, one
// kind at a time, counted per path (the n-th request to a path, then the
// next k). What it can do to an exchange: answer 500 or 429 itself, stall
// without answering, reset the connection, answer HTML, answer with a
// record nested past every bound, carry the request out and answer a
// redirect, or pass the service's answer on changed — `user_data: null`,
// one saved web login's name with bytes that are not UTF-8, the `code` as
// text — or trickling, one byte at a time.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <list>
#include <mutex>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "raw_socket.h"

namespace lq::test {

enum class Break {
  none,
  status_500,       // 500 with a refusal in JSON, the request not passed on
  status_429,       // 429 with a plain-text body, not passed on
  stall,            // no answer at all until `stall_ms` has passed, then closed
  reset,            // the connection reset once the request has arrived
  html,             // 200 with an HTML page, not passed on
  deep_nesting,     // 200 with a user record nested far past any bound
  null_user_data,   // the service's answer with `user_data` null
  bad_login_name,   // the service's answer with bytes that are not UTF-8 in
                    // the name of the first saved web login
  bad_rule_text,    // ... in the reply of the first keyword rule
  trickle,          // the service's answer, one byte every `trickle_ms`
  redirect,         // the request carried out (unless told not to),
                    // answered with 302
  code_as_text,     // the service's answer with its `code` as text ("1")
};

inline const char* break_name(Break b) {
  switch (b) {
    case Break::none: return "none";
    case Break::status_500: return "500";
    case Break::status_429: return "429";
    case Break::stall: return "stall";
    case Break::reset: return "reset";
    case Break::html: return "HTML";
    case Break::deep_nesting: return "deep nesting";
    case Break::null_user_data: return "user_data null";
    case Break::bad_login_name: return "bad bytes in a web login";
    case Break::bad_rule_text: return "bad bytes in a keyword rule";
    case Break::trickle: return "trickle";
    case Break::redirect: return "302";
    case Break::code_as_text: return "code as text";
  }
  return "?";
}

struct BreakSpec {
  Break what = Break::none;
  std::string path;  // the path it applies to ("/getuserdata")
  int skip = 0;      // requests to the path passed before the first broken
  int times = 1;     // requests broken then (-1: every one)
  int stall_ms = 60000;
  int trickle_ms = 1000;
  bool carried_out = true;  // redirect: the request passed on first
};

class FaultProxy {
 public:
  // `upstream_port`: the stand-in's port on 127.0.0.1.
  explicit FaultProxy(int upstream_port) : upstream_(upstream_port) {
    fd_ = raw_socket::listen_on_loopback(port_);
    accepter_ = std::thread([this] { accept_loop(); });
  }
  ~FaultProxy() {
    stop_ = true;
    accepter_.join();
    std::list<std::thread> workers;
    {
      std::lock_guard lk(mu_);
      workers.swap(workers_);
    }
    for (auto& t : workers) t.join();
    ::close(fd_);
  }
  FaultProxy(const FaultProxy&) = delete;
  FaultProxy& operator=(const FaultProxy&) = delete;

  std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }

  // Breaks what `spec` says from now on (in place of any earlier break).
  void breaks(BreakSpec spec) {
    std::lock_guard lk(mu_);
    spec_ = std::move(spec);
    seen_ = 0;
  }
  void clear() { breaks({}); }
  // Exchanges broken so far.
  int broken() const { return broken_.load(); }

 private:
  struct Exchange {
    std::string method, path, head, body;  // head: request line and headers, without the blank line
  };

  void accept_loop() {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 20) <= 0) continue;
      int c = ::accept(fd_, nullptr, nullptr);
      if (c < 0) continue;
      std::lock_guard lk(mu_);
      workers_.emplace_back([this, c] {
        serve(c);
        ::close(c);
      });
    }
  }

  // Waits `ms` (less when the proxy goes).
  void rest(int ms) const {
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!stop_ && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }

  bool read_request(int c, Exchange& ex) const {
    std::string buf;
    char tmp[65536];
    size_t end = std::string::npos;
    while ((end = buf.find("\r\n\r\n")) == std::string::npos) {
      if (!read_some(c, buf, tmp, sizeof tmp)) return false;
    }
    ex.head = buf.substr(0, end);
    std::string rest = buf.substr(end + 4);
    size_t sp1 = ex.head.find(' '), sp2 = ex.head.find(' ', sp1 + 1);
    ex.method = ex.head.substr(0, sp1);
    std::string target = ex.head.substr(sp1 + 1, sp2 - sp1 - 1);
    ex.path = target.substr(0, target.find('?'));
    size_t length = 0;
    std::string lower = ex.head;
    for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    if (size_t at = lower.find("\r\ncontent-length:"); at != std::string::npos)
      length = std::stoul(lower.substr(at + 17));
    while (rest.size() < length)
      if (!read_some(c, rest, tmp, sizeof tmp)) return false;
    ex.body = rest.substr(0, length);
    return true;
  }

  bool read_some(int c, std::string& into, char* tmp, size_t n) const {
    while (!stop_) {
      pollfd p{c, POLLIN, 0};
      int r = ::poll(&p, 1, 20);
      if (r < 0) return false;
      if (r == 0) continue;
      ssize_t got = ::recv(c, tmp, n, 0);
      if (got <= 0) return false;
      into.append(tmp, static_cast<size_t>(got));
      return true;
    }
    return false;
  }

  // The request passed to the stand-in; its whole answer as it came (the
  // stand-in closes the connection after it).
  std::string pass_on(const Exchange& ex) const {
    const int u = raw_socket::connect_to(upstream_);
    if (u < 0) return "";
    std::string head;
    size_t from = 0;
    for (size_t at; (at = ex.head.find("\r\n", from)) != std::string::npos || from < ex.head.size();) {
      std::string line = ex.head.substr(from, at == std::string::npos ? std::string::npos : at - from);
      from = at == std::string::npos ? ex.head.size() : at + 2;
      std::string lower = line;
      for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
      if (lower.rfind("connection:", 0) == 0) continue;
      head += line + "\r\n";
    }
    raw_socket::send_all(u, head + "Connection: close\r\n\r\n" + ex.body);
    std::string answer;
    char tmp[65536];
    for (;;) {
      ssize_t n = ::recv(u, tmp, sizeof tmp, 0);
      if (n <= 0) break;
      answer.append(tmp, static_cast<size_t>(n));
    }
    ::close(u);
    return answer;
  }

  // An answer's body (its chunks joined when it came in chunks).
  static std::string body_of(const std::string& answer) {
    size_t end = answer.find("\r\n\r\n");
    if (end == std::string::npos) return "";
    std::string head = answer.substr(0, end), rest = answer.substr(end + 4);
    std::string lower = head;
    for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    if (lower.find("transfer-encoding: chunked") == std::string::npos) return rest;
    std::string body;
    size_t at = 0;
    for (;;) {
      size_t eol = rest.find("\r\n", at);
      if (eol == std::string::npos) break;
      size_t n = std::stoul(rest.substr(at, eol - at), nullptr, 16);
      if (n == 0) break;
      body += rest.substr(eol + 2, n);
      at = eol + 2 + n + 2;
    }
    return body;
  }

  static std::string answer(int status, const char* reason, const std::string& type, const std::string& body,
                            const std::string& more = "") {
    return "HTTP/1.1 " + std::to_string(status) + " " + reason + "\r\nContent-Type: " + type +
           "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" + more + "Connection: close\r\n\r\n" + body;
  }
  static std::string json_answer(const std::string& body) {
    return answer(200, "OK", "application/json; charset=utf-8", body);
  }

  // The break for this exchange, counted.
  Break take(const std::string& path) {
    std::lock_guard lk(mu_);
    if (spec_.what == Break::none || path != spec_.path) return Break::none;
    const int n = seen_++;
    if (n < spec_.skip || (spec_.times >= 0 && n >= spec_.skip + spec_.times)) return Break::none;
    ++broken_;
    return spec_.what;
  }

  void serve(int c) {
    Exchange ex;
    if (!read_request(c, ex)) return;
    BreakSpec spec;
    {
      std::lock_guard lk(mu_);
      spec = spec_;
    }
    switch (take(ex.path)) {
      case Break::none:
        raw_socket::send_all(c, pass_on(ex));
        return;
      case Break::status_500:
        raw_socket::send_all(c, answer(500, "Internal Server Error", "application/json; charset=utf-8",
                           R"({"code": 500, "msg": "服务器内部错误"})"));
        return;
      case Break::status_429:
        raw_socket::send_all(c, answer(429, "Too Many Requests", "text/plain", "Too Many Requests"));
        return;
      case Break::stall:
        rest(spec.stall_ms);
        return;
      case Break::reset: {
        linger l{1, 0};  // closing now sends a reset
        ::setsockopt(c, SOL_SOCKET, SO_LINGER, &l, sizeof l);
        return;
      }
      case Break::html:
        raw_socket::send_all(c, answer(200, "OK", "text/html; charset=utf-8",
                           "<!doctype html><html><body><h1>502 Bad Gateway</h1></body></html>"));
        return;
      case Break::deep_nesting: {
        const size_t depth = 100000;
        raw_socket::send_all(c, json_answer(R"({"code": 1, "msg": "ok", "user_data": )" + std::string(depth, '[') +
                                std::string(depth, ']') + "}"));
        return;
      }
      case Break::null_user_data: {
        nlohmann::ordered_json j = nlohmann::ordered_json::parse(body_of(pass_on(ex)), nullptr, false);
        if (j.is_object()) j["user_data"] = nullptr;
        raw_socket::send_all(c, json_answer(j.dump()));
        return;
      }
      case Break::bad_login_name:
      case Break::bad_rule_text: {
        nlohmann::ordered_json j = nlohmann::ordered_json::parse(body_of(pass_on(ex)), nullptr, false);
        const bool login = spec.what == Break::bad_login_name;
        const char* list = login ? "web_cookies" : "keywords";
        const char* field = login ? "name" : "msg";
        const char* marker = "@@BAD-BYTES@@";
        std::string text = j.dump();
        if (j.is_object() && j["user_data"].is_object() && j["user_data"][list].is_array() &&
            !j["user_data"][list].empty()) {
          auto& entry = j["user_data"][list][0];
          entry[field] = entry.value(field, std::string()) + marker;
          text = j.dump();
          size_t at = text.find(marker);
          text.replace(at, std::strlen(marker), "\xff\xfe");
        }
        raw_socket::send_all(c, json_answer(text));
        return;
      }
      case Break::trickle: {
        const std::string whole = pass_on(ex);
        for (char ch : whole) {
          if (stop_ || !raw_socket::send_all(c, std::string(1, ch))) return;
          rest(spec.trickle_ms);
        }
        return;
      }
      case Break::code_as_text: {
        nlohmann::ordered_json j = nlohmann::ordered_json::parse(body_of(pass_on(ex)), nullptr, false);
        if (j.is_object() && j.contains("code")) j["code"] = j["code"].dump();
        raw_socket::send_all(c, json_answer(j.dump()));
        return;
      }
      case Break::redirect:
        if (spec.carried_out) pass_on(ex);
        raw_socket::send_all(c, answer(302, "Found", "text/html", "", "Location: " + ex.path + "\r\n"));
        return;
    }
  }

  int upstream_;
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread accepter_;
  mutable std::mutex mu_;
  std::list<std::thread> workers_;
  BreakSpec spec_;
  int seen_ = 0;
  std::atomic<int> broken_{0};
};

}  // namespace lq::test
