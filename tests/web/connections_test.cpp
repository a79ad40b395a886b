// The dashboard's connection handling on its own, with a plain answer that
// echoes the request path: kept-alive and pipelined requests, the header
// and body deadlines, the framing of requests, requests followed by the
// client's half-close, the bound on header size and on waiting connections
// and queued requests, a stop with requests in hand, and no wake-up while
// no client is there.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <future>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "raw_socket.h"
#include "web/server_pool.h"

namespace lq::web {
namespace {

using namespace std::chrono_literals;
using raw_socket::closed_by_server;
using raw_socket::connect_to;

void send_text(int fd, const std::string& s) { ASSERT_TRUE(raw_socket::send_all(fd, s)); }

// What the server sends within `wait`, until it has sent `want` bytes or
// closed the connection.
std::string receive(int fd, size_t want, std::chrono::milliseconds wait = 3s) {
  std::string got;
  const auto end = std::chrono::steady_clock::now() + wait;
  while (got.size() < want) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    pollfd p{fd, POLLIN, 0};
    if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
    char buf[4096];
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    got.append(buf, static_cast<size_t>(n));
  }
  return got;
}

std::string request(const std::string& path, bool close = false) {
  return "GET " + path + " HTTP/1.1\r\nHost: x\r\n" + (close ? "Connection: close\r\n" : "") + "\r\n";
}

std::string answer_to(const std::string& path) {
  return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(path.size()) + "\r\n\r\n" + path;
}

// A server whose answer is the request's path; requests asking to close
// get their connection closed. While the gate is closed, answers wait.
class Connections : public ::testing::Test {
 protected:
  void start(ConnectionServer::Options o, std::chrono::milliseconds answer_time = 0ms) {
    server_ = std::make_unique<ConnectionServer>(
        [this, answer_time](Connection& c, bool last) {
          const std::string& head = c.request;
          const size_t sp = head.find(' ');
          const std::string path = head.substr(sp + 1, head.find(' ', sp + 1) - sp - 1);
          ++answered;
          while (gate_closed) std::this_thread::sleep_for(5ms);
          std::this_thread::sleep_for(answer_time);
          const std::string reply = answer_to(path);
          ::send(c.fd, reply.data(), reply.size(), MSG_NOSIGNAL);
          return !last && head.find("Connection: close") == std::string::npos;
        },
        o);
    port_ = server_->bind("127.0.0.1", 0);
    std::promise<pid_t> tid;
    thread_ = std::thread([this, &tid] {
      tid.set_value(static_cast<pid_t>(::syscall(SYS_gettid)));
      server_->serve();
    });
    front_tid_ = tid.get_future().get();
  }
  void TearDown() override {
    gate_closed = false;
    if (server_) server_->stop();
    if (thread_.joinable()) thread_.join();
  }
  // Times the front thread has woken from a wait so far.
  long front_wakeups() const {
    std::ifstream in("/proc/self/task/" + std::to_string(front_tid_) + "/status");
    std::string line;
    while (std::getline(in, line))
      if (line.rfind("voluntary_ctxt_switches:", 0) == 0) return std::stol(line.substr(24));
    return -1;
  }

  std::unique_ptr<ConnectionServer> server_;
  std::thread thread_;
  int port_ = 0;
  pid_t front_tid_ = 0;
  std::atomic<int> answered{0};
  std::atomic<bool> gate_closed{false};
};

TEST_F(Connections, KeepsAConnectionForItsNextRequestsAndAnswersPipelinedOnesInOrder) {
  start({});
  int fd = connect_to(port_);
  ASSERT_GE(fd, 0);
  send_text(fd, request("/a") + request("/bb"));  // two in one piece
  const std::string both = answer_to("/a") + answer_to("/bb");
  EXPECT_EQ(receive(fd, both.size()), both);
  std::this_thread::sleep_for(50ms);
  // A request sent in pieces, then one that asks to close.
  send_text(fd, "GET /c HTTP/1.1\r\nHo");
  std::this_thread::sleep_for(50ms);
  send_text(fd, "st: x\r\n\r\n" + request("/d", true));
  const std::string rest = answer_to("/c") + answer_to("/d");
  EXPECT_EQ(receive(fd, rest.size()), rest);
  EXPECT_TRUE(closed_by_server(fd, 2s));
  ::close(fd);
  EXPECT_EQ(answered.load(), 4);
}

// A client that does not complete its headers in time, or keeps its
// connection without asking again, is closed; the others go on.
TEST_F(Connections, ClosesConnectionsWhoseHeadersTakeTooLong) {
  ConnectionServer::Options o;
  o.header_time = 300ms;
  start(o);
  int silent = connect_to(port_), partial = connect_to(port_), kept = connect_to(port_);
  send_text(partial, "GET /slow HTTP/1.1\r\n");
  send_text(kept, request("/kept"));
  EXPECT_EQ(receive(kept, answer_to("/kept").size()), answer_to("/kept"));
  for (int i = 0; i < 2; ++i) {
    std::this_thread::sleep_for(100ms);
    send_text(partial, "X-Slow: 1\r\n");  // bytes keep coming, the headers never end
  }
  for (int fd : {silent, partial, kept}) EXPECT_TRUE(closed_by_server(fd, 1s));
  int other = connect_to(port_);
  send_text(other, request("/other"));
  EXPECT_EQ(receive(other, answer_to("/other").size()), answer_to("/other"));
  for (int fd : {silent, partial, kept, other}) ::close(fd);
  EXPECT_EQ(answered.load(), 2);
}

TEST_F(Connections, RefusesHeadersLargerThanTheLimit) {
  start({});
  int fd = connect_to(port_);
  send_text(fd, "GET /big HTTP/1.1\r\nX-Big: " + std::string(kMaxHeaderBytes, 'a'));
  const std::string got = receive(fd, 1 << 20);
  EXPECT_EQ(got.rfind("HTTP/1.1 431 ", 0), 0u) << got;
  EXPECT_TRUE(closed_by_server(fd, 1s));
  ::close(fd);
  EXPECT_EQ(answered.load(), 0);
}

// Past the bound of waiting connections the one that has waited longest
// makes room; a new client is served.
TEST_F(Connections, MakesRoomByClosingTheConnectionThatWaitedLongest) {
  ConnectionServer::Options o;
  o.max_waiting = 3;
  start(o);
  std::vector<int> idle;
  for (int i = 0; i < 3; ++i) {
    idle.push_back(connect_to(port_));
    std::this_thread::sleep_for(20ms);
  }
  int fresh = connect_to(port_);
  EXPECT_TRUE(closed_by_server(idle[0], 1s));
  EXPECT_FALSE(closed_by_server(idle[1], 100ms));
  send_text(fresh, request("/fresh"));
  EXPECT_EQ(receive(fresh, answer_to("/fresh").size()), answer_to("/fresh"));
  for (int fd : idle) ::close(fd);
  ::close(fresh);
}

// A request goes to a worker only once its body is whole: clients that
// announce a body and send none hold no worker (here the only one), and
// are closed when their time for it is up.
TEST_F(Connections, BodiesAreReadBeforeARequestTakesAWorker) {
  ConnectionServer::Options o;
  o.max_workers = 1;
  o.body_time = 2s;
  start(o);
  std::vector<int> held;
  for (int i = 0; i < 4; ++i) {
    held.push_back(connect_to(port_));
    send_text(held.back(), "POST /held HTTP/1.1\r\nHost: x\r\nContent-Length: 10\r\n\r\n");
  }
  int now = connect_to(port_);
  send_text(now, request("/now", true));
  EXPECT_EQ(receive(now, answer_to("/now").size()), answer_to("/now"));
  EXPECT_EQ(answered.load(), 1);
  // A body that comes in pieces is answered once it is whole.
  send_text(held[0], "01234");
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(answered.load(), 1);
  send_text(held[0], "56789");
  EXPECT_EQ(receive(held[0], answer_to("/held").size()), answer_to("/held"));
  for (size_t i = 1; i < held.size(); ++i) EXPECT_TRUE(closed_by_server(held[i], 5s));
  for (int fd : held) ::close(fd);
  ::close(now);
  EXPECT_EQ(answered.load(), 2);
}

// The front frames every request itself. Framing that is ambiguous or
// broken is refused and ends the connection: nothing sent after it (here a
// second request hidden in the body) is served. Sound framing is served,
// and so is the request after it.
TEST_F(Connections, FramesRequestsAndRefusesAmbiguousOnes) {
  start({});
  const std::string post = "POST /first HTTP/1.1\r\nHost: x\r\n";
  const std::string next = request("/next", true);
  const std::string served = answer_to("/first") + answer_to("/next");
  struct Case {
    const char* name;
    std::string bytes;
    std::string reply;  // the whole reply up to the close, or the refusal's status line
    int answered;
  };
  const Case cases[] = {
      {"Content-Length and Transfer-Encoding",
       post + "Content-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n" + next, "HTTP/1.1 400 ", 0},
      {"Transfer-Encoding and Content-Length",
       post + "Transfer-Encoding: chunked\r\nContent-Length: 0\r\n\r\n0\r\n\r\n" + next, "HTTP/1.1 400 ", 0},
      {"two Content-Lengths that differ", post + "Content-Length: 0\r\ncontent-length: 39\r\n\r\n" + next,
       "HTTP/1.1 400 ", 0},
      {"a list of lengths that differ", post + "Content-Length: 0, 39\r\n\r\n" + next, "HTTP/1.1 400 ", 0},
      {"a length that is no number", post + "Content-Length: +0\r\n\r\n" + next, "HTTP/1.1 400 ", 0},
      {"a chunk size that is no number", post + "Transfer-Encoding: chunked\r\n\r\nz\r\n" + next,
       "HTTP/1.1 400 ", 0},
      {"a chunk longer than its size", post + "Transfer-Encoding: chunked\r\n\r\n3\r\nabcd\r\n0\r\n\r\n" + next,
       "HTTP/1.1 400 ", 0},
      {"a coding other than chunked", post + "Transfer-Encoding: gzip, chunked\r\n\r\n0\r\n\r\n" + next,
       "HTTP/1.1 501 ", 0},
      {"a length past the bound", post + "Content-Length: " + std::to_string(kMaxBodyBytes + 1) + "\r\n\r\n",
       "HTTP/1.1 413 ", 0},
      {"a chunk past the bound", post + "Transfer-Encoding: chunked\r\n\r\n10001\r\n", "HTTP/1.1 413 ", 0},
      // The parser behind reads lines up to a LF and skips those without
      // its CR, and no trailer: the front refuses what it would read otherwise.
      {"a LF alone ending a field line", post + "X-A: a\nContent-Length: " + std::to_string(next.size()) +
                                             "\r\n\r\n" + next,
       "HTTP/1.1 400 ", 0},
      {"LF line ends", "GET /first HTTP/1.1\nHost: x\n\n" + next, "HTTP/1.1 400 ", 0},
      {"a LF alone ending the request line", "GET /first HTTP/1.1\nHost: x\r\n\r\n" + next, "HTTP/1.1 400 ", 0},
      {"a LF alone ending a chunk's size", post + "Transfer-Encoding: chunked\r\n\r\n3;\nabc\r\n0\r\n\r\n" + next,
       "HTTP/1.1 400 ", 0},
      {"a trailer after the last chunk",
       post + "Transfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\nX-Sum: 1\r\n\r\n" + next, "HTTP/1.1 400 ", 0},
      // A field line is a name, a colon and a value.
      {"an obs-fold line", post + "X-A: a\r\n b\r\nContent-Length: 0\r\n\r\n" + next, "HTTP/1.1 400 ", 0},
      {"a blank before the colon", post + "Content-Length : 5\r\n\r\nabcde" + next, "HTTP/1.1 400 ", 0},
      {"a line without a colon", post + "X-A\r\n\r\n" + next, "HTTP/1.1 400 ", 0},
      {"an empty first line", "\r\n" + next, "HTTP/1.1 400 ", 0},
      {"the same length twice", post + "Content-Length: 3\r\nContent-Length: 3\r\n\r\nabc" + next, served, 2},
      {"chunks with an extension",
       post + "Transfer-Encoding: Chunked\r\n\r\n3;x=1\r\nabc\r\nA ; y\r\n0123456789\r\n0\r\n\r\n" + next, served,
       2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const int before = answered.load();
    int fd = connect_to(port_);
    send_text(fd, c.bytes);
    const std::string got = receive(fd, 1 << 20);
    EXPECT_TRUE(closed_by_server(fd, 1s));
    ::close(fd);
    if (c.answered == 0) {
      EXPECT_EQ(got.rfind(c.reply, 0), 0u) << got;
      EXPECT_EQ(got.find("HTTP/", 1), std::string::npos) << got;  // nothing after the refusal
    } else {
      EXPECT_EQ(got, c.reply);
    }
    EXPECT_EQ(answered.load() - before, c.answered);
  }
}

// A client that shuts its sending side right after its requests (as
// HTTP/1.0 clients and scripts do), here in the same packet, has every
// request it sent whole answered, then its connection closed; a request it
// left incomplete is not.
TEST_F(Connections, AnswersWhatTheClientSentBeforeShuttingItsSendingSide) {
  start({});
  auto send_and_shut = [&](const std::string& bytes) {
    int fd = connect_to(port_);
    int on = 1;  // held back until the shutdown, which goes out with it
    ::setsockopt(fd, IPPROTO_TCP, TCP_CORK, &on, sizeof on);
    send_text(fd, bytes);
    ::shutdown(fd, SHUT_WR);
    return fd;
  };
  for (int round = 0; round < 10; ++round) {
    SCOPED_TRACE(round);
    int one = send_and_shut(request("/one")), two = send_and_shut(request("/a") + request("/b"));
    EXPECT_EQ(receive(one, answer_to("/one").size()), answer_to("/one"));
    const std::string both = answer_to("/a") + answer_to("/b");
    EXPECT_EQ(receive(two, both.size()), both);
    for (int fd : {one, two}) {
      EXPECT_TRUE(closed_by_server(fd, 1s));
      ::close(fd);
    }
  }
  int partial = send_and_shut(request("/whole") + "GET /partial HTTP/1.1\r\nHo");
  EXPECT_EQ(receive(partial, 1 << 20), answer_to("/whole"));
  ::close(partial);
  EXPECT_EQ(answered.load(), 31);
}

// Whole requests waiting for a worker count with the connections waiting
// for their clients: past the bound the connection that has waited longest
// for its client is closed first, and when every one is a request in the
// queue, the oldest of those.
TEST_F(Connections, QueuedRequestsCountWithTheWaitingConnections) {
  ConnectionServer::Options o;
  o.max_workers = 1;
  o.max_waiting = 3;
  start(o);
  gate_closed = true;
  int busy = connect_to(port_);
  send_text(busy, request("/busy", true));
  while (answered.load() == 0) std::this_thread::sleep_for(5ms);
  auto next = [&](const char* path) {
    int fd = connect_to(port_);
    if (path) send_text(fd, request(path, true));
    std::this_thread::sleep_for(30ms);
    return fd;
  };
  int idle = next(nullptr), first = next("/first"), second = next("/second");
  int fresh = next(nullptr);  // one more: the idle connection makes room
  EXPECT_TRUE(closed_by_server(idle, 1s));
  EXPECT_FALSE(closed_by_server(first, 0ms));
  send_text(fresh, request("/fresh", true));
  std::this_thread::sleep_for(30ms);
  int last = next(nullptr);  // all three are queued requests: the oldest makes room
  EXPECT_TRUE(closed_by_server(first, 1s));
  EXPECT_EQ(receive(first, 1), "");
  gate_closed = false;
  for (auto [fd, path] : {std::pair{busy, "/busy"}, {second, "/second"}, {fresh, "/fresh"}})
    EXPECT_EQ(receive(fd, answer_to(path).size()), answer_to(path)) << path;
  for (int fd : {busy, idle, first, second, fresh, last}) ::close(fd);
  EXPECT_EQ(answered.load(), 3);
}

// A stop while a request is being answered lets the answer go out.
TEST_F(Connections, StopLetsTheRequestsInHandBeAnswered) {
  start({}, 300ms);
  int fd = connect_to(port_);
  send_text(fd, request("/late"));
  while (answered.load() == 0) std::this_thread::sleep_for(5ms);
  server_->stop();
  thread_.join();
  EXPECT_EQ(receive(fd, answer_to("/late").size()), answer_to("/late"));
  EXPECT_TRUE(closed_by_server(fd, 1s));
  ::close(fd);
}

// With no client the server sleeps: its thread does not wake by itself.
TEST_F(Connections, NothingWakesWhileNoClientIsThere) {
  start({});
  int fd = connect_to(port_);
  send_text(fd, request("/once", true));
  receive(fd, answer_to("/once").size());
  ::close(fd);
  std::this_thread::sleep_for(100ms);
  const long before = front_wakeups();
  std::this_thread::sleep_for(1500ms);
  EXPECT_EQ(front_wakeups(), before);
}

}  // namespace
}  // namespace lq::web
