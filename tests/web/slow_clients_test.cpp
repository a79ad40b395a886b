// The dashboard with hostile clients: connections that trickle their
// headers or never send their body neither stall other requests nor stay
// open for ever, bodies no route takes are not read, a request whose
// framing is ambiguous is refused, and connections past the open-file limit
// do not make the server spin.
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>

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
