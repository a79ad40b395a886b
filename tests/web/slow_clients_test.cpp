// The dashboard with hostile clients: connections that trickle their
// headers neither stall other requests nor stay open for ever, and bodies
// no route takes are not read.
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>

#include "dashboard_fixture.h"
#include "raw_socket.h"
#include "web/server_pool.h"

namespace lq::testing {
namespace {

using raw_socket::closed_by_server;
using raw_socket::connect_to;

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
