// The dashboard with hostile clients: connections that trickle their
// headers or never send their body neither stall other requests nor stay
// open for ever, bodies no route takes are not read, a request whose
// framing is ambiguous is refused and every other one answered once, and
// connections past the open-file limit neither make the server spin nor
// keep others out.
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <iostream>

#include "dashboard_fixture.h"
#include "limited_child.h"
#include "raw_socket.h"
#include "web/server_pool.h"

namespace lq::testing {
namespace {

using raw_socket::closed_by_server;
using raw_socket::connect_to;
using namespace std::chrono_literals;

// What the server sends until it closes the connection (or `wait` passes).
std::string reply_until_closed(int fd, std::chrono::milliseconds wait) {
  std::string out;
  char buf[4096];
  for (pollfd p{fd, POLLIN, 0}; ::poll(&p, 1, static_cast<int>(wait.count())) > 0;) {
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

TEST_F(DashboardTest, AnswersWhileSlowClientsTrickleTheirHeaders) {
  seed({{.name = "张三", .time = "2025-03-10 09:00:00"}});
  const std::string host = "Host: 127.0.0.1:" + std::to_string(port_) + "\r\n";
  std::vector<int> slow;
  for (int i = 0; i < 100; ++i) {
    int fd = connect_to(port_);
    ASSERT_GE(fd, 0);
    std::string start = "GET /api/platforms HTTP/1.1\r\n" + host;
    ASSERT_GT(::send(fd, start.data(), start.size(), MSG_NOSIGNAL), 0);
    slow.push_back(fd);
  }
  // One more header line every second from each, for as long as they may.
  std::atomic<bool> done{false};
  std::thread trickle([&] {
    while (!done) {
      for (int fd : slow) ::send(fd, "X-Slow: 1\r\n", 11, MSG_NOSIGNAL);
      for (int i = 0; i < 10 && !done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  // Other clients are answered meanwhile, each on a connection of its own.
  for (int round = 0; round < 5; ++round) {
    httplib::Client c("127.0.0.1", port_);
    c.set_read_timeout(3, 0);
    c.set_connection_timeout(3, 0);
    auto res = c.Get("/api/platforms");
    ASSERT_TRUE(res) << "round " << round;
    EXPECT_EQ(res->status, 200);
  }
  // Past the time for headers the server has cut every slow client off.
  std::this_thread::sleep_until(std::chrono::steady_clock::now() + lq::web::kHeaderTime);
  for (int fd : slow) EXPECT_TRUE(closed_by_server(fd, std::chrono::milliseconds(1500)));
  done = true;
  trickle.join();
  for (int fd : slow) ::close(fd);
  // A browser's request, sent at once, is answered as before.
  EXPECT_EQ(get_json("/api/platforms").size(), 1u);
}

// Clients that announce a body and never send it wait at the front, not on
// a worker: as many of them as there are workers do not hold up a
// browser's request, round after round.
TEST_F(DashboardTest, ClientsThatNeverSendTheirBodyHoldNoWorker) {
  seed({{.name = "张三", .time = "2025-03-10 09:00:00"}});
  const std::string post = "POST /api/platforms HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) +
                           "\r\nContent-Length: 10\r\n\r\n";
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    std::vector<int> held;
    for (size_t i = 0; i < lq::web::kMaxWorkers; ++i) {
      held.push_back(connect_to(port_));
      ASSERT_TRUE(raw_socket::send_all(held.back(), post));
    }
    // Answered well within the time the others have left for their body.
    httplib::Client c("127.0.0.1", port_);
    c.set_read_timeout(2, 0);
    auto res = c.Get("/api/platforms");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    for (int fd : held) EXPECT_FALSE(closed_by_server(fd, 0ms));
    for (int fd : held) ::close(fd);
  }
}

// A request whose framing is ambiguous (here a second request hidden in a
// body that a Content-Length and a chunked coding end at different places)
// is answered 400 and its connection closed: nothing after it is served.
TEST_F(DashboardTest, AmbiguousFramingIsRefusedAndNothingAfterItServed) {
  const std::string host = "Host: 127.0.0.1:" + std::to_string(port_) + "\r\n";
  const std::string hidden = "GET /api/platforms HTTP/1.1\r\n" + host + "\r\n";
  int fd = connect_to(port_);
  ASSERT_TRUE(raw_socket::send_all(fd, "POST /api/platforms HTTP/1.1\r\n" + host + "Content-Length: " +
                                           std::to_string(5 + hidden.size()) +
                                           "\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n" + hidden));
  const std::string reply = reply_until_closed(fd, 3s);
  ::close(fd);
  EXPECT_EQ(reply.rfind("HTTP/1.1 400 ", 0), 0u) << reply;
  EXPECT_EQ(reply.find("HTTP/", 1), std::string::npos) << reply;
}

// The status of each answer in `reply`, in order (the bodies skipped by
// their length).
std::vector<int> statuses(const std::string& reply) {
  std::vector<int> out;
  for (size_t pos = 0; reply.compare(pos, 9, "HTTP/1.1 ") == 0;) {
    out.push_back(std::atoi(reply.c_str() + pos + 9));
    const size_t end = reply.find("\r\n\r\n", pos);
    if (end == std::string::npos) break;
    size_t length = 0;
    const size_t field = reply.substr(pos, end - pos).find("Content-Length: ");
    if (field != std::string::npos) length = std::strtoul(reply.c_str() + pos + field + 16, nullptr, 10);
    pos = end + 4 + length;
  }
  return out;
}

// Each request is answered once, as its framing allows, and at once: also
// one the client follows in the same packet with the shutdown of its
// sending side; one with line ends the parser behind would read otherwise,
// an obs-fold line, a blank before a colon (all refused, and nothing they
// hide served); a malformed query argument is the client's fault.
TEST_F(DashboardTest, EachRequestIsAnsweredOnceAsItsFramingAllows) {
  seed({{.name = "张三", .time = "2025-03-10 09:00:00"}});
  const std::string host = "Host: 127.0.0.1:" + std::to_string(port_) + "\r\n";
  const std::string hidden = "GET /api/platforms HTTP/1.1\r\n" + host + "\r\n";
  const std::string length = "Content-Length: " + std::to_string(hidden.size());
  struct Case {
    const char* name;
    std::string bytes;
    bool shut = false;  // the client shuts its sending side in the same packet
    std::vector<int> answers;
  };
  const Case cases[] = {
      {"a request and the half-close in one packet", hidden, true, {200}},
      {"two requests and the half-close in one packet", hidden + hidden, true, {200, 200}},
      {"LF line ends", "GET /api/platforms HTTP/1.1\nHost: 127.0.0.1:" + std::to_string(port_) + "\n\n", false, {400}},
      {"a LF alone inside a head", "POST /api/platforms HTTP/1.1\r\n" + host + "X-A: a\n" + length + "\r\n\r\n" + hidden,
       false, {400}},
      {"an obs-fold line", "GET /api/platforms HTTP/1.1\r\n" + host + "X-A: a\r\n b\r\n\r\n", false, {400}},
      {"a blank before the colon", "POST /api/platforms HTTP/1.1\r\n" + host + "Content-Length : " +
                                       std::to_string(hidden.size()) + "\r\n\r\n" + hidden,
       false, {400}},
      {"a malformed time range",
       "GET /api/statistics?time_range=2025-13-01,2025-03-02 HTTP/1.1\r\n" + host + "Connection: close\r\n\r\n", false,
       {400}},
      {"a page that is no number", "GET /api/customers?page=x HTTP/1.1\r\n" + host + "Connection: close\r\n\r\n",
       false, {400}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (int round = 0; round < (c.shut ? 10 : 1); ++round) {
      int fd = connect_to(port_);
      ASSERT_GE(fd, 0);
      int on = 1;  // held back until the shutdown, which goes out with it
      if (c.shut) ::setsockopt(fd, IPPROTO_TCP, TCP_CORK, &on, sizeof on);
      ASSERT_TRUE(raw_socket::send_all(fd, c.bytes));
      if (c.shut) ::shutdown(fd, SHUT_WR);
      // Well before the time for headers runs out: the answer and the close
      // come at once.
      const auto waited = std::chrono::steady_clock::now();
      const std::string reply = reply_until_closed(fd, lq::web::kHeaderTime - 1s);
      const auto took = std::chrono::steady_clock::now() - waited;
      ::close(fd);
      EXPECT_EQ(statuses(reply), c.answers) << reply;
      EXPECT_LT(took, lq::web::kHeaderTime - 1s) << "the connection was not closed";
    }
  }
  // The refused requests' reasons are told.
  auto res = get("/api/statistics?time_range=" + enc("2025-03-01,3月"));
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 400);
  EXPECT_EQ(nlohmann::json::parse(res->body)["error"], "时间范围无效：“3月”不是日期（应为 YYYY-MM-DD）");
}

// Out of file descriptors, the dashboard neither spins on the connections
// it cannot accept nor stays stuck: once they are gone it serves again.
TEST(DashboardOutOfFiles, ConnectionsPastTheOpenFileLimitDoNotSpin) {
  TempDataHome home;
  home.make_data_dirs();
  lq::utils::create_chatlog_table();
  seed({{.name = "张三", .time = "2025-03-10 09:00:00"}});
  limited_child::Child child(16, [](const std::function<void(int)>& ready) {
    lq::web::App app;
    ready(app.bind("127.0.0.1", 0));
    app.listen();
  });
  ASSERT_GT(child.port(), 0);
  const double cpu = child.cpu_seconds_beside(64, std::chrono::seconds(3));
  EXPECT_GE(cpu, 0);
  EXPECT_LT(cpu, 0.5) << "CPU seconds over 3 s";
  httplib::Client c("127.0.0.1", child.port());
  c.set_connection_timeout(10, 0);
  c.set_read_timeout(10, 0);
  auto res = c.Get("/api/platforms");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(nlohmann::json::parse(res->body), nlohmann::json::array({"千牛 店A"}));
}

// A connection to `port` made within `wait`, or -1.
int connect_within(int port, std::chrono::milliseconds wait) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  pollfd p{fd, POLLOUT, 0};
  int error = 0;
  socklen_t len = sizeof error;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 ||
      (errno == EINPROGRESS && ::poll(&p, 1, static_cast<int>(wait.count())) > 0 &&
       ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len) == 0 && error == 0))
    return fd;
  ::close(fd);
  return -1;
}

// Idle connections past the open-file limit do not keep a browser out: the
// ones that have waited longest make room, and its request is answered at
// once while the client still holds them all, before any of them has run
// out of time for its headers. Both where the bound on connections follows
// a low limit (256 files, 600 idle connections) and where the rest of the
// program leaves less room than that bound (16 files to spare, 64 idle).
TEST(DashboardOutOfFiles, ARequestIsAnsweredWhileMoreIdleConnectionsThanTheLimitAreHeld) {
  TempDataHome home;
  home.make_data_dirs();
  lq::utils::create_chatlog_table();
  seed({{.name = "张三", .time = "2025-03-10 09:00:00"}});
  struct Case {
    const char* name;
    limited_child::Limit limit;
    int idle;
    size_t room;  // more idle connections than this are past the limit
  } cases[] = {{"a limit of 256 files", {.total = 256}, 600, 256}, {"16 files to spare", {.spare = 16}, 64, 16}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    limited_child::Child child(c.limit, [](const std::function<void(int)>& ready) {
      lq::web::App app;
      ready(app.bind("127.0.0.1", 0));
      app.listen();
    });
    ASSERT_GT(child.port(), 0);
    const auto first = std::chrono::steady_clock::now();
    std::vector<int> idle;
    for (int i = 0; i < c.idle && std::chrono::steady_clock::now() - first < 2s; ++i)
      if (int fd = connect_within(child.port(), 1s); fd >= 0) idle.push_back(fd);
    ASSERT_GT(idle.size(), c.room);
    // The answer must come before the first of them could have run out of
    // time for its headers: the server may not wait for them to go.
    const auto asked = std::chrono::steady_clock::now();
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(lq::web::kHeaderTime - (asked - first)) - 500ms;
    httplib::Client browser("127.0.0.1", child.port());
    browser.set_connection_timeout(left / 2);
    browser.set_read_timeout(left / 2);
    auto res = browser.Get("/api/platforms");
    const auto answered = std::chrono::steady_clock::now();
    ASSERT_TRUE(res) << "no answer while the idle connections were held";
    EXPECT_EQ(res->status, 200);
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(answered - asked).count();
    std::cout << c.name << ": answered in " << ms << " ms beside " << idle.size() << " idle connections" << std::endl;
    ::testing::Test::RecordProperty(c.idle == 600 ? "answer_ms_600_idle" : "answer_ms_64_idle", static_cast<int>(ms));
    for (int fd : idle) ::close(fd);
  }
}

// No route takes a body: a large one is refused before it is read, and the
// connection serves on.
TEST_F(DashboardTest, ALargeBodyIsRefusedUnread) {
  httplib::Client c("127.0.0.1", port_);
  c.set_keep_alive(true);
  auto res = c.Post("/api/customers", std::string(1 << 20, 'x'), "text/plain");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 413);
  res = c.Post("/api/customers", "x", "text/plain");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 405);
}

// Replies only cross this machine: they go uncompressed whatever the
// browser accepts.
TEST_F(DashboardTest, RepliesAreNotCompressed) {
  seed({{.name = "张三", .time = "2025-03-10 09:00:00"}});
  auto res = get("/api/statistics?time_range=30d", {{"Accept-Encoding", "gzip, deflate, br"}});
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_FALSE(res->has_header("Content-Encoding"));
  EXPECT_EQ(nlohmann::json::parse(res->body)["basic_stats"]["消息总量"], 1);
}

}  // namespace
}  // namespace lq::testing
