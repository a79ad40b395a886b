// The dashboard with hostile clients: connections that trickle their
// headers neither stall other requests nor stay open for ever.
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
  for (int i = 0; i < 20; ++i) {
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
  for (int round = 0; round < 3; ++round) {
    httplib::Client c("127.0.0.1", port_);
    c.set_read_timeout(1, 0);
    c.set_connection_timeout(1, 0);
    auto t0 = std::chrono::steady_clock::now();
    auto res = c.Get("/api/platforms");
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
    ASSERT_TRUE(res) << "round " << round;
    EXPECT_EQ(res->status, 200);
    EXPECT_LT(ms, 1000) << "round " << round;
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

}  // namespace
}  // namespace lq::testing
