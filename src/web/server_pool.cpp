#include "web/server_pool.h"

#include <fcntl.h>
#include <malloc.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace lq::web {

namespace {

using Steady = std::chrono::steady_clock;

// Freed heap memory kept for reuse before the idle server hands it back.
constexpr std::size_t kTrimAbove = 8 * 1024 * 1024;

void close_socket(int fd) {
  ::shutdown(fd, SHUT_RDWR);
  ::close(fd);
}

bool headers_complete(const std::string& in) { return in.find("\r\n\r\n") != std::string::npos; }

void refuse_large_headers(int fd) {
  static const char kReply[] =
      "HTTP/1.1 431 Request Header Fields Too Large\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
  (void)::send(fd, kReply, sizeof kReply - 1, MSG_NOSIGNAL | MSG_DONTWAIT);
}

}  // namespace

ConnectionServer::ConnectionServer(Answer answer) : ConnectionServer(std::move(answer), Options{}) {}

ConnectionServer::ConnectionServer(Answer answer, Options options)
    : answer_(std::move(answer)), options_(options) {
  epoll_fd_ = ::epoll_create1(EPOLL_CLOEXEC);
  wake_fd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (epoll_fd_ < 0 || wake_fd_ < 0) throw std::runtime_error("dashboard: no epoll or eventfd");
  epoll_event ev{};
  ev.events = EPOLLIN;
  ev.data.fd = wake_fd_;
  ::epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, wake_fd_, &ev);
}

ConnectionServer::~ConnectionServer() {
  stop();
  {
    std::unique_lock lk(mu_);
    cv_.notify_all();
  }
  for (auto& t : workers_)
    if (t.joinable()) t.join();
  for (auto& [fd, c] : waiting_) close_socket(fd);
  for (auto& c : jobs_) close_socket(c.fd);
  for (auto& c : returned_) close_socket(c.fd);
  if (listen_fd_ >= 0) ::close(listen_fd_);
  ::close(epoll_fd_);
  ::close(wake_fd_);
}

int ConnectionServer::bind(const std::string& host, int port) {
  if (listen_fd_ >= 0) throw std::runtime_error("dashboard: already bound");
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(port);
  if (port < 0 || port > 65535 || ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found) != 0)
    throw std::runtime_error("dashboard cannot listen on " + host + ":" + service);
  int fd = -1;
  for (addrinfo* a = found; a && fd < 0; a = a->ai_next) {
    fd = ::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
    if (fd < 0) continue;
    // A port shared with another listener would split the requests between
    // two servers: no SO_REUSEPORT, only the quick reuse of a port whose
    // earlier connections are closing.
    int yes = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    if (::bind(fd, a->ai_addr, a->ai_addrlen) != 0 || ::listen(fd, kListenBacklog) != 0) {
      ::close(fd);
      fd = -1;
    }
  }
  ::freeaddrinfo(found);
  if (fd < 0) throw std::runtime_error("dashboard cannot listen on " + host + ":" + service);
  sockaddr_storage bound{};
  socklen_t len = sizeof bound;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &len);
  listen_fd_ = fd;
  epoll_event ev{};
  ev.events = EPOLLIN;
  ev.data.fd = listen_fd_;
  ::epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, listen_fd_, &ev);
  if (bound.ss_family == AF_INET6) return ntohs(reinterpret_cast<sockaddr_in6&>(bound).sin6_port);
  return ntohs(reinterpret_cast<sockaddr_in&>(bound).sin_port);
}

void ConnectionServer::stop() {
  {
    std::lock_guard lk(mu_);
    stopping_ = true;
  }
  cv_.notify_all();
  const std::uint64_t one = 1;
  (void)::write(wake_fd_, &one, sizeof one);
}

void ConnectionServer::serve() {
  if (listen_fd_ < 0) throw std::runtime_error("dashboard: serve() before bind()");
  // glibc gives each new thread a heap (arena) of its own, up to eight per
  // core, and keeps in each what its thread freed: after a few hundred large
  // queries on many workers the process stayed at 150-250 MB against 10 MB
  // idle. Two arenas for the process keep it near its idle size after use.
  static const bool capped = ::mallopt(M_ARENA_MAX, kMallocArenas) != 0;
  (void)capped;
  loop();
  // The requests in hand are answered; then the workers end.
  std::vector<std::thread> workers;
  {
    std::lock_guard lk(mu_);
    workers.swap(workers_);
  }
  cv_.notify_all();
  for (auto& t : workers) t.join();
  std::lock_guard lk(mu_);
  for (auto& c : returned_) close_socket(c.fd);
  returned_.clear();
}

// The front: accepts, reads headers as they come, closes connections past
// their time, and hands complete requests to the workers. It sleeps in
// epoll_wait until a socket is ready or the next deadline; with no
// connection waiting it sleeps until one comes.
void ConnectionServer::loop() {
  std::vector<epoll_event> events(64);
  for (;;) {
    std::vector<Connection> back;
    {
      std::lock_guard lk(mu_);
      if (stopping_) break;
      back.swap(returned_);
    }
    for (auto& c : back) {
      if (headers_complete(c.in)) {
        to_worker(std::move(c));
        continue;
      }
      c.deadline = Steady::now() + options_.header_time;
      epoll_event ev{};
      ev.events = EPOLLIN | EPOLLRDHUP;
      ev.data.fd = c.fd;
      if (::epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, c.fd, &ev) != 0) {
        close_socket(c.fd);
        continue;
      }
      const int fd = c.fd;
      waiting_.emplace(fd, std::move(c));
    }

    int timeout = -1;
    const auto now = Steady::now();
    for (auto it = waiting_.begin(); it != waiting_.end();) {
      if (it->second.deadline <= now) {
        const int fd = it->first;
        ++it;
        close_waiting(fd);
        continue;
      }
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(it->second.deadline - now).count();
      timeout = timeout < 0 ? static_cast<int>(left) : std::min(timeout, static_cast<int>(left));
      ++it;
    }

    const int n = ::epoll_wait(epoll_fd_, events.data(), static_cast<int>(events.size()), timeout);
    if (n < 0 && errno != EINTR) break;
    for (int i = 0; i < n; ++i) {
      const int fd = events[i].data.fd;
      if (fd == wake_fd_) {
        std::uint64_t count;
        while (::read(wake_fd_, &count, sizeof count) > 0) {
        }
      } else if (fd == listen_fd_) {
        accept_all();
      } else if (auto it = waiting_.find(fd); it != waiting_.end()) {
        read_from(it->second);
      }
    }
  }
  for (auto& [fd, c] : waiting_) close_socket(fd);
  waiting_.clear();
  ::close(listen_fd_);
  listen_fd_ = -1;
}

void ConnectionServer::accept_all() {
  for (;;) {
    int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      return;  // EAGAIN, or out of descriptors until some close
    }
    if (waiting_.size() >= options_.max_waiting) {
      auto oldest = std::min_element(waiting_.begin(), waiting_.end(), [](const auto& a, const auto& b) {
        return a.second.deadline < b.second.deadline;
      });
      close_waiting(oldest->first);
    }
    int yes = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
    Connection c;
    c.fd = fd;
    c.deadline = Steady::now() + options_.header_time;
    epoll_event ev{};
    ev.events = EPOLLIN | EPOLLRDHUP;
    ev.data.fd = fd;
    if (::epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, fd, &ev) != 0) {
      close_socket(fd);
      continue;
    }
    waiting_.emplace(fd, std::move(c));
  }
}

void ConnectionServer::read_from(Connection& c) {
  char buf[4096];
  for (;;) {
    const std::size_t room = kMaxHeaderBytes - std::min(kMaxHeaderBytes, c.in.size());
    if (room == 0) break;
    const ssize_t got = ::recv(c.fd, buf, std::min(room, sizeof buf), 0);
    if (got > 0) {
      c.in.append(buf, static_cast<std::size_t>(got));
      continue;
    }
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    close_waiting(c.fd);  // closed by the client, or failed
    return;
  }
  if (headers_complete(c.in)) {
    const int fd = c.fd;
    ::epoll_ctl(epoll_fd_, EPOLL_CTL_DEL, fd, nullptr);
    auto node = waiting_.extract(fd);
    to_worker(std::move(node.mapped()));
  } else if (c.in.size() >= kMaxHeaderBytes) {
    refuse_large_headers(c.fd);
    close_waiting(c.fd);
  }
}

void ConnectionServer::close_waiting(int fd) {
  ::epoll_ctl(epoll_fd_, EPOLL_CTL_DEL, fd, nullptr);
  waiting_.erase(fd);
  close_socket(fd);
}

void ConnectionServer::to_worker(Connection c) {
  std::lock_guard lk(mu_);
  jobs_.push_back(std::move(c));
  if (idle_workers_ < jobs_.size() && workers_.size() < options_.max_workers)
    workers_.emplace_back([this] { work(); });
  cv_.notify_one();
}

void ConnectionServer::work() {
  std::unique_lock lk(mu_);
  for (;;) {
    ++idle_workers_;
    cv_.wait(lk, [&] { return stopping_ || !jobs_.empty(); });
    --idle_workers_;
    if (jobs_.empty()) return;  // stopping, nothing left
    Connection c = std::move(jobs_.front());
    jobs_.pop_front();
    ++busy_;
    const bool last = stopping_ || c.answered + 1 >= kMaxRequestsPerConnection;
    lk.unlock();
    bool keep = false;
    try {
      keep = answer_(c, last);
    } catch (...) {
      keep = false;
    }
    ++c.answered;
    finish(std::move(c), keep && !last);
    lk.lock();
    if (--busy_ == 0 && jobs_.empty()) {
      // Large answers grow the heaps; once nothing is in hand, what they
      // freed goes back to the system (looked for only when there is much
      // of it: handing it back costs more than a small request).
      lk.unlock();
      if (::mallinfo2().fordblks > kTrimAbove) ::malloc_trim(0);
      lk.lock();
    }
  }
}

void ConnectionServer::finish(Connection c, bool keep) {
  if (keep) {
    std::lock_guard lk(mu_);
    if (!stopping_) {
      returned_.push_back(std::move(c));
      const std::uint64_t one = 1;
      (void)::write(wake_fd_, &one, sizeof one);
      return;
    }
  }
  close_socket(c.fd);
}

}  // namespace lq::web
