#include "web/server_pool.h"

#include <fcntl.h>
#include <malloc.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string_view>

namespace lq::web {

namespace {

using Steady = std::chrono::steady_clock;

// Freed heap memory kept for reuse before the idle server hands it back.
constexpr std::size_t kTrimAbove = 8 * 1024 * 1024;
// The most a waiting connection holds of a request: headers and body.
constexpr std::size_t kReadCap = kMaxHeaderBytes + kMaxBodyBytes;
// The most read from one connection at one wake-up (others wait meanwhile).
constexpr std::size_t kReadPerWake = 64 * 1024;

void close_socket(int fd) {
  ::shutdown(fd, SHUT_RDWR);
  ::close(fd);
}

bool same_name(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

std::string_view trimmed(std::string_view s) {
  const std::size_t b = s.find_first_not_of(" \t");
  if (b == std::string_view::npos) return {};
  return s.substr(b, s.find_last_not_of(" \t") - b + 1);
}

// A field name: one or more token characters.
bool field_name(std::string_view name) {
  static constexpr std::string_view kSigns = "!#$%&'*+-.^_`|~";
  return !name.empty() && std::all_of(name.begin(), name.end(), [](char ch) {
    const auto c = static_cast<unsigned char>(ch);
    return (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') || kSigns.find(ch) != kSigns.npos;
  });
}

// The framing the field lines announce, into `f`; a refusal status, or 0.
// Each line of `fields` ends in CRLF.
int read_framing(std::string_view fields, detail::RequestFrame& f) {
  std::optional<std::uint64_t> length;
  bool coded = false;
  std::string codings;
  for (std::size_t pos = 0, eol; (eol = fields.find("\r\n", pos)) != std::string_view::npos; pos = eol + 2) {
    const std::string_view line = fields.substr(pos, eol - pos);
    // A name, a colon, the value: a line that begins with a blank (obs-fold),
    // a blank before the colon or no colon at all is refused, not skipped
    // as the parser behind would.
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos || !field_name(line.substr(0, colon))) return 400;
    const std::string_view name = line.substr(0, colon), value = trimmed(line.substr(colon + 1));
    if (same_name(name, "Content-Length")) {
      // One number, or a list of the same number; headers that differ are
      // ambiguous.
      std::size_t from = 0;
      do {
        const std::size_t comma = std::min(value.find(',', from), value.size());
        const std::string_view item = trimmed(value.substr(from, comma - from));
        from = comma + 1;
        std::uint64_t n = 0;
        const auto [end, ec] = std::from_chars(item.data(), item.data() + item.size(), n);
        if (ec == std::errc::result_out_of_range) return 413;
        if (item.empty() || ec != std::errc() || end != item.data() + item.size()) return 400;
        if (length && *length != n) return 400;
        length = n;
      } while (from <= value.size());
    } else if (same_name(name, "Transfer-Encoding")) {
      coded = true;
      if (!codings.empty()) codings += ',';
      codings += value;
    }
  }
  if (coded && length) return 400;
  if (coded) {
    if (!same_name(trimmed(codings), "chunked")) return 501;
    f.chunked = true;
    return 0;
  }
  if (length && *length > kMaxBodyBytes) return 413;
  f.length = length.value_or(0);
  return 0;
}

// The end of the line that starts at `from` in `in`, its CR: npos while the
// line is incomplete (`searched` then notes how far it was looked through),
// kBareLf when it ends in a LF alone.
constexpr std::size_t kBareLf = std::string::npos - 1;
std::size_t line_end(const std::string& in, std::size_t from, std::size_t& searched) {
  const std::size_t lf = in.find('\n', std::max(from, searched));
  if (lf == std::string::npos) {
    searched = in.size();
    return std::string::npos;
  }
  searched = lf + 1;
  return lf > from && in[lf - 1] == '\r' ? lf - 1 : kBareLf;
}

// The headers, from where `f` stopped: every line ends in CRLF (a LF alone
// is refused at once, where the parser behind would skip the line it ends),
// and they end with the first empty line.
detail::Framed frame_head(const std::string& in, detail::RequestFrame& f) {
  for (;;) {
    const std::size_t cr = line_end(in, f.line, f.searched);
    if (cr == kBareLf) return {400, 0};
    if (cr == std::string::npos) return {in.size() >= kMaxHeaderBytes ? 431 : 0, 0};
    if (cr + 2 > kMaxHeaderBytes) return {431, 0};
    if (cr == f.line) {  // the empty line
      if (f.line == 0) return {400, 0};  // no request line
      const std::size_t fields = in.find("\r\n") + 2;
      if (const int status = read_framing(std::string_view(in).substr(fields, f.line - fields), f)) return {status, 0};
      f.head = cr + 2;
      f.searched = f.head;
      return {};
    }
    f.line = cr + 2;
  }
}

// The chunks of a chunked body, from where `f` stopped; see frame_request.
detail::Framed frame_chunks(const std::string& in, detail::RequestFrame& f) {
  for (;;) {
    const std::size_t pos = f.head + f.length;
    if (f.pending > 0) {  // a chunk's data and the line end after it
      if (f.length + f.pending > kMaxBodyBytes) return {413, 0};
      if (in.size() < pos + f.pending) return {};
      if (in.compare(pos + f.pending - 2, 2, "\r\n") != 0) return {400, 0};
      f.length += f.pending;
      f.pending = 0;
      f.searched = f.head + f.length;
      continue;
    }
    const std::size_t cr = line_end(in, pos, f.searched);
    if (cr == kBareLf) return {400, 0};
    if (cr == std::string::npos) return {in.size() - f.head > kMaxBodyBytes ? 413 : 0, 0};
    const std::string_view line(in.data() + pos, cr - pos);
    f.length = cr + 2 - f.head;
    if (f.length > kMaxBodyBytes) return {413, 0};
    // The parser behind reads no trailer fields: the blank line follows the
    // last chunk at once.
    if (f.last_chunk) return line.empty() ? detail::Framed{0, f.head + f.length} : detail::Framed{400, 0};
    // chunk-size [ chunk-ext ]
    std::size_t size = 0, digits = 0;
    for (; digits < line.size() && std::isxdigit(static_cast<unsigned char>(line[digits])); ++digits) {
      const char c = line[digits];
      size = size * 16 + static_cast<std::size_t>(std::isdigit(static_cast<unsigned char>(c)) ? c - '0'
                                                                                              : (c | 0x20) - 'a' + 10);
      if (size > kMaxBodyBytes) return {413, 0};
    }
    const std::string_view ext = trimmed(line.substr(digits));
    if (digits == 0 || (!ext.empty() && ext.front() != ';')) return {400, 0};
    if (size == 0) {
      f.last_chunk = true;
    } else {
      f.pending = size + 2;
    }
  }
}

const char* reason(int status) {
  switch (status) {
    case 400: return "Bad Request";
    case 413: return "Payload Too Large";
    case 431: return "Request Header Fields Too Large";
    default: return "Not Implemented";
  }
}

// The bound on waiting connections and queued requests that leaves
// kReservedFiles descriptors of the open-file limit to the rest of the
// program, within [kMinWaitingConnections, `most`].
std::size_t bound_by_open_files(std::size_t most) {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return most;
  const rlim_t files = limit.rlim_cur;
  const std::size_t room =
      files > kReservedFiles + kMinWaitingConnections ? static_cast<std::size_t>(files - kReservedFiles)
                                                      : kMinWaitingConnections;
  return std::min(most, room);
}

}  // namespace

namespace detail {

Framed frame_request(const std::string& in, RequestFrame& f) {
  if (f.head == 0) {
    if (const Framed head = frame_head(in, f); head.status != 0 || f.head == 0) return head;
  }
  if (f.chunked) return frame_chunks(in, f);
  if (in.size() < f.head + f.length) return {};
  return {0, f.head + f.length};
}

}  // namespace detail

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
  // idle. With two arenas it still kept 1-10 MB more than idle after a
  // burst of 200 requests: the second arena's free space lay in pieces
  // smaller than a page between a few live blocks, which trimming cannot
  // hand back. Capped at one, no thread makes an arena any more: the
  // workers, and every thread started later, share the arenas already made
  // (the main thread's, and those of threads that ran before the cap, which
  // keep theirs: three in the program). glibc heeds the cap only while fewer
  // than ten arenas have been made. The process then comes back to within
  // about 1 MB, and the queries, which spend their time in SQLite, take no
  // longer.
  static const bool capped = ::mallopt(M_ARENA_MAX, kMallocArenas) != 0;
  (void)capped;
  files_bound_ = bound_by_open_files(options_.max_waiting);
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

// The front: accepts, reads requests as they come, closes connections past
// their time, and hands whole requests to the workers. It sleeps in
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
    for (auto& c : back) take(std::move(c));

    int timeout = -1;
    const auto now = Steady::now();
    auto wake_by = [&](Steady::time_point t) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(t - now).count();
      timeout = timeout < 0 ? static_cast<int>(left) : std::min(timeout, static_cast<int>(left));
    };
    if (accept_paused_) {
      if (accept_resumes_ <= now) {
        epoll_event ev{};
        ev.events = EPOLLIN;
        ev.data.fd = listen_fd_;
        ::epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, listen_fd_, &ev);
        accept_paused_ = false;
      } else {
        wake_by(accept_resumes_);
      }
    }
    for (auto it = waiting_.begin(); it != waiting_.end();) {
      if (it->second.deadline <= now) {
        const int fd = it->first;
        ++it;
        close_waiting(fd);
        continue;
      }
      wake_by(it->second.deadline);
      ++it;
    }

    const int n = ::epoll_wait(epoll_fd_, events.data(), static_cast<int>(events.size()), timeout);
    if (n < 0 && errno != EINTR) break;
    bool accepting = false;
    for (int i = 0; i < n; ++i) {
      const int fd = events[i].data.fd;
      if (fd == wake_fd_) {
        std::uint64_t count;
        while (::read(wake_fd_, &count, sizeof count) > 0) {
        }
      } else if (fd == listen_fd_) {
        accepting = !accept_paused_;
      } else if (auto it = waiting_.find(fd); it != waiting_.end()) {
        read_from(it->second);
      }
    }
    // New connections only once what came on the others is read: a
    // connection accepted at the last wake has its request read before
    // newer ones can make it the longest-waiting and take its place.
    if (accepting) accept_all();
  }
  for (auto& [fd, c] : waiting_) close_socket(fd);
  waiting_.clear();
  ::close(listen_fd_);
  listen_fd_ = -1;
}

// Accepts the connections waiting, at most half the bound at one wake (the
// listening socket stays readable for the rest), so that those accepted
// now do not close each other before their requests are read.
void ConnectionServer::accept_all() {
  for (std::size_t accepted = 0; accepted < std::max<std::size_t>(1, waiting_bound() / 2); ++accepted) {
    int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      if ((errno == EMFILE || errno == ENFILE) && out_of_files()) continue;
      if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
        // The connection stays queued and the listening socket readable
        // until descriptors or memory are free again: rest a moment instead
        // of asking again at once.
        ::epoll_ctl(epoll_fd_, EPOLL_CTL_DEL, listen_fd_, nullptr);
        accept_paused_ = true;
        accept_resumes_ = Steady::now() + kAcceptPause;
      }
      return;  // EAGAIN: none left
    }
    make_room(waiting_bound());
    int yes = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
    Connection c;
    c.fd = fd;
    take(std::move(c));
  }
}

// Out of file descriptors: the connections that have waited longest are
// closed until kSpareFiles descriptors stay free once the next one is
// accepted, and for a while the bound keeps to the connections then left.
// False when there is none to close.
bool ConnectionServer::out_of_files() {
  std::size_t held = waiting_.size();
  {
    std::lock_guard lk(mu_);
    held += jobs_.size();
  }
  if (held == 0) return false;
  lowered_bound_ = held > kSpareFiles ? held - kSpareFiles : 1;
  lowered_until_ = Steady::now() + options_.header_time;
  make_room(lowered_bound_);
  return true;
}

std::size_t ConnectionServer::waiting_bound() const {
  return Steady::now() < lowered_until_ ? std::min(files_bound_, lowered_bound_) : files_bound_;
}

// Closes connections until one more fits under `bound`: first the one that
// has waited longest for its client, when none does the oldest request in
// the queue.
void ConnectionServer::make_room(std::size_t bound) {
  for (;;) {
    Connection dropped;
    {
      std::lock_guard lk(mu_);
      if (waiting_.size() + jobs_.size() < bound) return;
      if (waiting_.empty()) {
        dropped = std::move(jobs_.front());
        jobs_.pop_front();
      }
    }
    if (dropped.fd >= 0) {
      close_socket(dropped.fd);
      continue;
    }
    auto oldest = std::min_element(waiting_.begin(), waiting_.end(),
                                   [](const auto& a, const auto& b) { return a.second.since < b.second.since; });
    close_waiting(oldest->first);
  }
}

// A new connection, or one back from a worker: it waits for its client's
// next request, unless that is already in hand.
void ConnectionServer::take(Connection c) {
  const int fd = c.fd;
  c.since = Steady::now();
  c.deadline = c.since + options_.header_time;
  c.frame = {};
  const bool ended = c.ended;
  epoll_event ev{};
  ev.events = EPOLLIN | EPOLLRDHUP;
  ev.data.fd = fd;
  if (!ended && ::epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, fd, &ev) != 0) {
    close_socket(fd);
    return;
  }
  auto [it, added] = waiting_.insert_or_assign(fd, std::move(c));
  if (ended) {
    end_of_input(it->second);
  } else if (!it->second.in.empty()) {
    advance(it->second);
  }
}

void ConnectionServer::read_from(Connection& c) {
  char buf[4096];
  for (std::size_t read = 0; read < kReadPerWake;) {
    std::size_t want = sizeof buf;
    if (!c.draining) {
      const std::size_t room = kReadCap - std::min(kReadCap, c.in.size());
      if (room == 0) break;
      want = std::min(room, want);
    }
    const ssize_t got = ::recv(c.fd, buf, want, 0);
    if (got > 0) {
      read += static_cast<std::size_t>(got);
      if (!c.draining) c.in.append(buf, static_cast<std::size_t>(got));
      continue;
    }
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    if (got == 0 && !c.draining) {
      // The client has shut its sending side (HTTP/1.0 clients and scripts
      // do, right after their request): the requests it sent whole are
      // answered before the connection closes.
      c.ended = true;
      end_of_input(c);
      return;
    }
    close_waiting(c.fd);  // closed by the client, or failed
    return;
  }
  if (!c.draining) advance(c);
}

// A connection whose client sends nothing more: a whole request in hand
// goes to a worker, anything else ends it.
void ConnectionServer::end_of_input(Connection& c) {
  const int fd = c.fd;
  if (!c.in.empty()) advance(c);
  if (waiting_.contains(fd)) close_waiting(fd);
}

// Frames what a waiting connection has read: a whole request goes to a
// worker, a refused one is answered; an incomplete one waits on, for its
// body from the moment its headers are in.
void ConnectionServer::advance(Connection& c) {
  const bool had_head = c.frame.head != 0;
  const detail::Framed framed = detail::frame_request(c.in, c.frame);
  if (framed.status != 0) {
    refuse(c, framed.status);
    return;
  }
  if (framed.size == 0) {
    if (!had_head && c.frame.head != 0) c.deadline = Steady::now() + options_.body_time;
    return;
  }
  const int fd = c.fd;
  ::epoll_ctl(epoll_fd_, EPOLL_CTL_DEL, fd, nullptr);
  auto node = waiting_.extract(fd);
  Connection& whole = node.mapped();
  whole.request.assign(whole.in, 0, framed.size);
  whole.in.erase(0, framed.size);
  whole.frame = {};
  to_worker(std::move(whole));
}

// Answers the request with `status` and ends the connection: nothing it
// sent after is served. What still comes is dropped for a moment.
void ConnectionServer::refuse(Connection& c, int status) {
  const std::string reply = "HTTP/1.1 " + std::to_string(status) + " " + reason(status) +
                            "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
  (void)::send(c.fd, reply.data(), reply.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
  ::shutdown(c.fd, SHUT_WR);
  c.draining = true;
  c.in = std::string();
  c.deadline = Steady::now() + kLingerTime;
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
    c.request = std::string();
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
