// A small scripted HTTP server on 127.0.0.1 for the client's tests: it
// records every request raw and answers each path from a queue of scripted
// replies (the last one repeats), so a test can send exact bytes back.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "config/deploy.h"
#include "raw_socket.h"

namespace lq::testing {

// Plays back scripted replies over real sockets and keeps what the client sent. One thread accepts
// connections and starts a worker for each; the worker reads a whole request, records it, picks
// the reply by path, waits, answers and closes. Tests and workers share the scripts and the
// recorded requests under one mutex. A stop flag, polled in every wait, lets the destructor join
// the threads without sitting out long delays.
struct Reply {
  int status = 200;
  // Assigning `headers` replaces this default too. Content-Length and Connection do not belong
  // here, as `serve` adds them itself.
  std::vector<std::pair<std::string, std::string>> headers = {
      {"Content-Type", "application/json"}};
  std::string body;
  int delay_ms = 0;      // wait before answering
  bool drop = false;     // close without answering
};

struct Recorded {
  std::string method, target, path, query, body;
  std::vector<std::pair<std::string, std::string>> headers;
  // Names compare without regard to case and the first match wins. An absent header gives the same
  // empty string as an empty one; `has_header` tells them apart.
  std::string header(const std::string& name) const {
    for (const auto& [k, v] : headers)
      if (strcasecmp(k.c_str(), name.c_str()) == 0) return v;
    return "";
  }
  bool has_header(const std::string& name) const {
    for (const auto& [k, v] : headers)
      if (strcasecmp(k.c_str(), name.c_str()) == 0) return true;
    return false;
  }
};

inline Reply json_reply(std::string body, int status = 200) {
  Reply r;
  r.status = status;
  r.body = std::move(body);
  return r;
}

class Recorder {
 public:
  Recorder() {
    fd_ = raw_socket::listen_on_loopback(port_);
    // Started in the constructor's body, when the members declared after `thread_`, such as the
    // mutex and the worker list, already exist.
    thread_ = std::thread([this] { loop(); });
  }
  ~Recorder() {
    stop_ = true;
    // The accepting thread is joined first: it alone adds workers, so afterwards the list can be
    // walked without the lock.
    thread_.join();
    for (auto& t : workers_) t.join();
    ::close(fd_);
  }

  std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }

  // Replies for a path, used in order; the last one keeps answering.
  void script(const std::string& path, std::vector<Reply> replies) {
    std::lock_guard lk(mu_);
    // Replaces whatever was left of an earlier script for this path.
    scripts_[path] = std::deque<Reply>(replies.begin(), replies.end());
  }
  void script(const std::string& path, Reply reply) { script(path, std::vector<Reply>{reply}); }

  std::vector<Recorded> requests() const {
    std::lock_guard lk(mu_);
    return requests_;
  }
  size_t count(const std::string& path) const {
    std::lock_guard lk(mu_);
    size_t n = 0;
    for (const auto& r : requests_) n += r.path == path;
    return n;
  }
  void clear() {
    std::lock_guard lk(mu_);
    requests_.clear();
  }

 private:
  void loop() {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      // The 50 ms limit brings the loop back to the stop flag when nobody connects.
      if (::poll(&p, 1, 50) <= 0) continue;
      int c = ::accept(fd_, nullptr, nullptr);
      if (c < 0) continue;
      std::lock_guard lk(mu_);
      workers_.emplace_back([this, c] { serve(c); });
    }
  }

  // Appends one received chunk to `buf`. False means a stop, an error or a peer that closed, and
  // the caller then gives the connection up.
  static bool read_more(int c, std::string& buf, const std::atomic<bool>& stop) {
    char tmp[65536];
    while (!stop) {
      pollfd p{c, POLLIN, 0};
      int pr = ::poll(&p, 1, 50);
      if (pr < 0) return false;
      if (pr == 0) continue;
      ssize_t n = ::recv(c, tmp, sizeof tmp, 0);
      if (n <= 0) return false;
      buf.append(tmp, static_cast<size_t>(n));
      return true;
    }
    return false;
  }

  void serve(int c) {
    std::string buf;
    size_t head_end;
    while ((head_end = buf.find("\r\n\r\n")) == std::string::npos)
      if (!read_more(c, buf, stop_)) return (void)::close(c);
    Recorded rq;
    std::string head = buf.substr(0, head_end);
    size_t line_end = head.find("\r\n");
    std::string first = head.substr(0, line_end);
    // The target lies between the first and the last space. For "GET /a?b=1 HTTP/1.1" these are at
    // 3 and 10, so 6 characters from 4 give "/a?b=1", split into path "/a" and query "b=1".
    size_t s1 = first.find(' '), s2 = first.rfind(' ');
    rq.method = first.substr(0, s1);
    rq.target = first.substr(s1 + 1, s2 - s1 - 1);
    size_t q = rq.target.find('?');
    rq.path = rq.target.substr(0, q);
    if (q != std::string::npos) rq.query = rq.target.substr(q + 1);
    size_t content_length = 0;
    // A request without headers has no line end in `head`; starting at its end skips the header
    // loop.
    size_t pos = line_end == std::string::npos ? head.size() : line_end + 2;
    while (pos < head.size()) {
      size_t e = head.find("\r\n", pos);
      if (e == std::string::npos) e = head.size();
      std::string line = head.substr(pos, e - pos);
      size_t colon = line.find(':');
      std::string name = line.substr(0, colon);
      std::string value = colon == std::string::npos ? "" : line.substr(colon + 1);
      while (!value.empty() && value.front() == ' ') value.erase(0, 1);
      if (strcasecmp(name.c_str(), "Content-Length") == 0) content_length = std::stoul(value);
      rq.headers.emplace_back(name, value);
      pos = e + 2;
    }
    // The reads for the head may already have brought part of the body along.
    std::string body = buf.substr(head_end + 4);
    while (body.size() < content_length)
      if (!read_more(c, body, stop_)) return (void)::close(c);
    rq.body = body.substr(0, content_length);

    Reply reply = json_reply(R"({"code": 404, "msg": "no script"})", 404);
    {
      std::lock_guard lk(mu_);
      // Recorded before the delay and before a drop, so a test can also inspect requests that
      // never got an answer.
      requests_.push_back(rq);
      auto it = scripts_.find(rq.path);
      if (it != scripts_.end() && !it->second.empty()) {
        reply = it->second.front();
        // The last reply is never popped, which is what makes it repeat.
        if (it->second.size() > 1) it->second.pop_front();
      }
    }
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(reply.delay_ms);
    while (!stop_ && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (!reply.drop && !stop_) {
      std::string out = "HTTP/1.1 " + std::to_string(reply.status) + " X\r\n";
      for (const auto& [k, v] : reply.headers) out += k + ": " + v + "\r\n";
      out += "Content-Length: " + std::to_string(reply.body.size()) + "\r\nConnection: close\r\n\r\n";
      out += reply.body;
      size_t sent = 0;
      while (sent < out.size()) {
        // A send may take only part of the bytes. MSG_NOSIGNAL turns a client that has hung up
        // into an error result instead of a SIGPIPE that would end the test process.
        ssize_t n = ::send(c, out.data() + sent, out.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) break;
        sent += static_cast<size_t>(n);
      }
    }
    ::shutdown(c, SHUT_WR);
    ::close(c);
  }

  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::vector<std::thread> workers_;
  mutable std::mutex mu_;
  std::map<std::string, std::deque<Reply>> scripts_;
  std::vector<Recorded> requests_;
};

// Deployment settings with both services at `base` (a recorder's address)
// and request keys of their own ("wsms", "wreg", "wlogin", "wreset").
inline lq::config::Deploy deploy_for(const std::string& base) {
  lq::config::Deploy d;
  // One base address ends in a slash and the other does not; the wire tests expect single-slash
  // paths from both.
  d.set("account_base_url", base + "/");
  d.set("fastgpt_base_url", base);
  d.set("request_key.sendsms", "wsms");
  d.set("request_key.register", "wreg");
  d.set("request_key.login", "wlogin");
  d.set("request_key.resetpassword", "wreset");
  return d;
}

}  // namespace lq::testing
