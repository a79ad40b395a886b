#include "web/server_pool.h"

#include <malloc.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

namespace lq::web {

namespace {

unsigned long inode_of(int fd) {
  struct stat st{};
  if (::fstat(fd, &st) != 0 || !S_ISSOCK(st.st_mode)) return 0;
  return static_cast<unsigned long>(st.st_ino);
}

int port_of(const sockaddr_storage& a) {
  if (a.ss_family == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in&>(a).sin_port);
  if (a.ss_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6&>(a).sin6_port);
  return -1;
}

// The local and remote ports of a connected socket.
bool ports_of(int fd, int* local, int* remote) {
  sockaddr_storage a{};
  socklen_t n = sizeof a;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n) != 0) return false;
  *local = port_of(a);
  n = sizeof a;
  if (::getpeername(fd, reinterpret_cast<sockaddr*>(&a), &n) != 0) return false;
  *remote = port_of(a);
  return true;
}

}  // namespace

ConnectionWatch::~ConnectionWatch() { stop(); }

// httplib does not hand the accepted socket to its task queue: it is the one
// socket of ours on the server's port that was not there before.
int ConnectionWatch::take_new_connection() {
  std::error_code ec;
  std::lock_guard lk(mu_);
  std::map<unsigned long, bool> present;
  int found = -1;
  Conn conn;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
    int fd = -1;
    try {
      fd = std::stoi(entry.path().filename().string());
    } catch (const std::exception&) {
      continue;
    }
    unsigned long ino = inode_of(fd);
    if (ino == 0) continue;
    present[ino] = true;
    if (known_inodes_.count(ino)) continue;
    int local = -1, remote = -1;
    if (!ports_of(fd, &local, &remote) || local != port_) continue;
    found = fd;
    conn.inode = ino;
    conn.remote_port = remote;
  }
  known_inodes_ = std::move(present);
  if (found >= 0) {
    conn.since = std::chrono::steady_clock::now();
    conns_[found] = conn;
  }
  return found;
}

void ConnectionWatch::mark(int remote_port, bool awaiting) {
  std::lock_guard lk(mu_);
  for (auto& [fd, c] : conns_) {
    if (c.remote_port != remote_port) continue;
    c.awaiting_headers = awaiting;
    c.since = std::chrono::steady_clock::now();
  }
}

void ConnectionWatch::headers_read(int remote_port) { mark(remote_port, false); }
void ConnectionWatch::answer_sent(int remote_port) { mark(remote_port, true); }

void ConnectionWatch::busy() {
  std::lock_guard lk(mu_);
  ++busy_;
}

void ConnectionWatch::idle() {
  std::lock_guard lk(mu_);
  if (--busy_ == 0) {
    trim_due_ = true;
    idle_since_ = std::chrono::steady_clock::now();
  }
}

void ConnectionWatch::start() {
  std::lock_guard lk(mu_);
  if (thread_.joinable()) return;
  stopping_ = false;
  thread_ = std::thread([this] { run(); });
}

void ConnectionWatch::stop() {
  {
    std::lock_guard lk(mu_);
    stopping_ = true;
  }
  cv_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void ConnectionWatch::run() {
  using namespace std::chrono_literals;
  std::unique_lock lk(mu_);
  while (!stopping_) {
    cv_.wait_for(lk, 100ms);
    auto now = std::chrono::steady_clock::now();
    for (auto it = conns_.begin(); it != conns_.end();) {
      // A closed socket (or its number taken by another file) leaves the table.
      if (inode_of(it->first) != it->second.inode) {
        it = conns_.erase(it);
        continue;
      }
      if (it->second.awaiting_headers && now - it->second.since > header_time_) {
        // Ends the worker's read; httplib then closes the socket.
        ::shutdown(it->first, SHUT_RDWR);
        it->second.awaiting_headers = false;
      }
      ++it;
    }
    // Large queries grow the workers' heaps; once the server has been idle
    // for a moment, what they freed goes back to the system.
    if (trim_due_ && busy_ == 0 && now - idle_since_ > 300ms) {
      trim_due_ = false;
      lk.unlock();
      ::malloc_trim(0);
      lk.lock();
    }
  }
}

ConnectionPool::ConnectionPool(std::shared_ptr<ConnectionWatch> watch, std::size_t max_workers)
    : watch_(std::move(watch)), max_workers_(max_workers) {
  // glibc gives each new thread a heap (arena) of its own, up to eight per
  // core, and keeps in each what its thread freed: after a few hundred large
  // queries on many workers the process stayed at 150-250 MB against 10 MB
  // idle, malloc_trim or not. Two arenas for the process keep it near its
  // idle size after use; the threads' own caches still serve small
  // allocations without contention.
  static const bool capped = ::mallopt(M_ARENA_MAX, kMallocArenas) != 0;
  (void)capped;
  watch_->start();
}

ConnectionPool::~ConnectionPool() { shutdown(); }

void ConnectionPool::enqueue(std::function<void()> fn) {
  watch_->take_new_connection();
  std::lock_guard lk(mu_);
  jobs_.push_back(std::move(fn));
  if (idle_workers_ < jobs_.size() && workers_.size() < max_workers_) workers_.emplace_back([this] { work(); });
  cv_.notify_one();
}

void ConnectionPool::work() {
  std::unique_lock lk(mu_);
  for (;;) {
    ++idle_workers_;
    cv_.wait(lk, [&] { return shutdown_ || !jobs_.empty(); });
    --idle_workers_;
    if (jobs_.empty()) return;  // shut down
    auto fn = std::move(jobs_.front());
    jobs_.pop_front();
    lk.unlock();
    watch_->busy();
    fn();
    watch_->idle();
    lk.lock();
  }
}

void ConnectionPool::shutdown() {
  {
    std::lock_guard lk(mu_);
    if (shutdown_ && workers_.empty()) return;
    shutdown_ = true;
  }
  cv_.notify_all();
  for (auto& t : workers_) t.join();
  workers_.clear();
  watch_->stop();
}

}  // namespace lq::web
