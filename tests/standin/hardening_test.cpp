// The stand-in under hostile clients: deep JSON bodies and bodies of a
// million members, extreme page numbers, floods that the request recorder
// must not keep whole, clients that trickle their headers, bodies over the
// limit, many bodies at once past the budget, connections past the
// open-file limit.
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <future>
#include <limits>
#include <sstream>
#include <thread>

#include "limited_child.h"
#include "proc_status.h"
#include "raw_socket.h"
#include "standin/internal.h"
#include "standin_test_util.h"

using namespace standin_test;

namespace {

long rss_kib() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  return -1;
}

using lq::standin::Server;
using raw_socket::closed_by_server;
using raw_socket::connect_to;
using raw_socket::send_all;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// What the server sends until it closes the connection (or `wait` passes).
std::string read_until_closed(int fd, milliseconds wait) {
  std::string out;
  const auto deadline = Clock::now() + wait;
  char buf[4096];
  while (Clock::now() < deadline) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 50) <= 0) continue;
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

class HardeningTest : public StandinTest {
 protected:
  void SetUp() override {
    StandinTest::SetUp();
    auto [token, record] = demo();
    general = record["general_apikey"];
    collection = record["datasets"][0]["collection_id"];
  }
  std::string general, collection;
};

TEST_F(HardeningTest, DeeplyNestedBodiesAreRefusedAndTheServerGoesOn) {
  const size_t deep = 200000;
  const std::string arrays = std::string(deep, '[') + std::string(deep, ']');
  struct Case {
    std::string path, body, key;
  };
  const std::vector<Case> cases = {
      {"/api/v1/chat/completions", arrays, ""},  // no key at all
      {"/api/v1/chat/completions", R"({"chatId":"c","messages":)" + arrays + "}", server->demo_app_key()},
      {"/api/core/dataset/data/list", R"({"collectionId":")" + collection + R"(","x":)" + arrays + "}", general},
      {"/api/core/dataset/data/pushData", arrays, general},
      {"/savesettings", R"({"username":"u","settings":)" + arrays + "}", ""},
      {"/recongnize", arrays, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    std::vector<std::pair<std::string, std::string>> h{{"Content-Type", "application/json"}};
    if (!c.key.empty()) h.emplace_back("Authorization", "Bearer " + c.key);
    auto r = http_call(port, "POST", c.path, c.body, h);
    ASSERT_NE(r.status, 0) << "no answer";
    ojson j = r.json();
    ASSERT_TRUE(j.is_object()) << r.body.substr(0, 200);
    EXPECT_NE(j.value("code", 200), 200);
    EXPECT_NE(j.value("code", 1), 1);
  }
  // Still serving.
  EXPECT_EQ(login(server->demo_username(), server->demo_password())["code"], 1);
}

TEST(EntryPage, PageArithmeticNeverOverflows) {
  using lq::standin::detail::entry_page;
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  struct Case {
    int64_t page, size;
    int64_t want_page, want_size, want_offset;
  };
  const Case cases[] = {
      {1, 25, 1, 25, 0},
      {3, 10, 3, 10, 20},
      {0, 10, 1, 10, 0},
      {-5, 10, 1, 10, 0},
      {2, 0, 2, 1, 1},
      {2, 5000, 2, 1000, 1000},
      {2147483647, 1000, 2147483647, 1000, 2147483646LL * 1000},
      {kMax, 1000, kMax, 1000, kMax},
      {kMax / 1000 + 1, 1000, kMax / 1000 + 1, 1000, (kMax / 1000) * 1000},
      {kMax / 1000 + 2, 1000, kMax / 1000 + 2, 1000, kMax},
      {kMin, kMin, 1, 1, 0},
      {kMax, kMax, kMax, 1000, kMax},
  };
  for (const auto& c : cases) {
    auto p = entry_page(c.page, c.size);
    EXPECT_EQ(p.page, c.want_page) << c.page << " " << c.size;
    EXPECT_EQ(p.size, c.want_size) << c.page << " " << c.size;
    EXPECT_EQ(p.offset, c.want_offset) << c.page << " " << c.size;
  }
}

TEST_F(HardeningTest, ExtremePageNumbersGiveEmptyPages) {
  ojson items = ojson::array({ojson{{"q", "面料"}, {"a", "纯棉"}}});
  ASSERT_EQ(post_json("/api/core/dataset/data/pushData",
                      ojson{{"collectionId", collection}, {"trainingMode", "chunk"}, {"data", items}}, general)["code"],
            200);
  auto first = post_json("/api/core/dataset/data/list",
                         ojson{{"collectionId", collection}, {"pageNum", 1}, {"pageSize", 1000}}, general);
  const size_t on_first_page = first["data"]["data"].size();
  ASSERT_GE(on_first_page, 1u);
  for (const std::string page : {"2147483647", "9223372036854775807", "18446744073709551615", "-9223372036854775808"}) {
    SCOPED_TRACE(page);
    std::string body = R"({"collectionId":")" + collection + R"(","pageNum":)" + page + R"(,"pageSize":1000})";
    auto r = http_call(port, "POST", "/api/core/dataset/data/list", body,
                       {{"Content-Type", "application/json"}, {"Authorization", "Bearer " + general}});
    ojson j = r.json();
    ASSERT_EQ(j["code"], 200) << r.body;
    EXPECT_EQ(j["data"]["total"], first["data"]["total"]);
    EXPECT_EQ(j["data"]["data"].size(), page[0] == '-' ? on_first_page : 0u);
  }
}

TEST_F(HardeningTest, RecorderKeepsTheNewestWithinItsBounds) {
  using lq::standin::Server;
  server->clear_requests();
  const long before = rss_kib();
  const std::string mb(1 << 20, 'x');
  for (int i = 0; i < 50; ++i) {
    auto r = http_call(port, "POST", "/recongnize?n=" + std::to_string(i), mb, {{"Content-Type", "application/json"}});
    ASSERT_NE(r.status, 0);
  }
  auto rec = server->requests();
  size_t bytes = 0;
  for (const auto& r : rec) bytes += r.body.size();
  EXPECT_LE(bytes, Server::kRecordedBytes);
  ASSERT_FALSE(rec.empty());
  EXPECT_EQ(rec.back().target, "/recongnize?n=49");
  EXPECT_EQ(rec.back().body.size(), mb.size());
  rec.clear();
  // 50 MB went through; what stays is the recorder's 16 MB and buffers.
  // (Under AddressSanitizer freed memory waits in its quarantine, so the
  // process size says nothing there; the recorded bytes above still do.)
  const long grown_mib = (rss_kib() - before) / 1024;
#ifndef __SANITIZE_ADDRESS__
  EXPECT_LT(grown_mib, 40) << "RSS grew by " << grown_mib << " MiB";
#else
  (void)grown_mib;
#endif

  // A body above the whole budget is kept cut; many small requests keep
  // only the newest.
  http_call(port, "POST", "/recongnize", std::string(Server::kRecordedBytes + 1, 'y'),
            {{"Content-Type", "application/json"}});
  rec = server->requests();
  EXPECT_EQ(rec.back().body.size(), Server::kRecordedBytes / 2);
  server->clear_requests();
  const int n = static_cast<int>(Server::kRecordedRequests) + 50;
  for (int i = 0; i < n; ++i) http_call(port, "GET", "/getconfig?i=" + std::to_string(i));
  rec = server->requests();
  EXPECT_EQ(rec.size(), Server::kRecordedRequests);
  EXPECT_EQ(rec.back().target, "/getconfig?i=" + std::to_string(n - 1));
  EXPECT_EQ(rec.front().target, "/getconfig?i=50");
}

// A million members in a body cost time in proportion to its length:
// four such bodies at once are answered, and so is a sign-in meanwhile.
TEST_F(HardeningTest, BodiesOfAMillionMembersAreAnswered) {
  std::string members = "{\"username\":\"nobody\"";
  for (int i = 0; i < 1'000'000; ++i) members += ",\"k" + std::to_string(i) + "\":" + std::to_string(i);
  members += "}";
  std::vector<std::future<Reply>> bodies;
  for (const char* path : {"/savesettings", "/recongnize", "/savelinksinfo", "/api/core/dataset/data/pushData"})
    bodies.push_back(std::async(std::launch::async, [&, path] {
      return http_call(port, "POST", path, members, {{"Content-Type", "application/json"}});
    }));
  EXPECT_EQ(login(server->demo_username(), server->demo_password())["code"], 1);
  for (auto& b : bodies) {
    Reply r = b.get();
    EXPECT_NE(r.status, 0) << "no answer";
    EXPECT_TRUE(r.json().is_object()) << r.body.substr(0, 200);
  }
}

// Clients that trickle their headers are cut off once their time is up;
// everyone else is answered meanwhile, and a kept-alive connection may
// rest between requests.
TEST_F(HardeningTest, SlowClientsAreCutOffWhileOthersAreServed) {
  const std::string start = "GET /getconfig HTTP/1.1\r\nHost: 127.0.0.1\r\n";
  std::vector<int> slow;
  for (int i = 0; i < 100; ++i) {
    int fd = connect_to(port);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(send_all(fd, start));
    slow.push_back(fd);
  }
  int silent = connect_to(port);  // sends nothing at all
  ASSERT_GE(silent, 0);
  std::atomic<bool> done{false};
  std::thread trickle([&] {
    while (!done) {
      for (int fd : slow) ::send(fd, "X-Slow: 1\r\n", 11, MSG_NOSIGNAL);
      std::this_thread::sleep_for(milliseconds(300));
    }
  });
  const auto opened = Clock::now();
  for (int i = 0; i < 5; ++i) EXPECT_EQ(login(server->demo_username(), server->demo_password())["code"], 1);

  // A kept-alive connection idle for longer than a header may take.
  int kept = connect_to(port);
  ASSERT_GE(kept, 0);
  const std::string request = "GET /getconfig HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 0\r\n\r\n";
  ASSERT_TRUE(send_all(kept, request));
  EXPECT_NE(read_until_closed(kept, milliseconds(500)).find("HTTP/1.1 200"), std::string::npos);

  std::this_thread::sleep_until(opened + Server::kHeaderTime + milliseconds(500));
  for (int fd : slow) EXPECT_TRUE(closed_by_server(fd, milliseconds(1500)));
  EXPECT_TRUE(closed_by_server(silent, milliseconds(1500)));
  ASSERT_TRUE(send_all(kept, request));
  EXPECT_NE(read_until_closed(kept, milliseconds(1000)).find("HTTP/1.1 200"), std::string::npos);
  done = true;
  trickle.join();
  for (int fd : slow) ::close(fd);
  ::close(silent);
  ::close(kept);
}

// A body over the limit is answered with 413 and the JSON refusal, whether
// it is announced and held back (Expect: 100-continue), sent at once or
// sent in chunks; the server goes on serving.
TEST_F(HardeningTest, BodiesOverTheLimitAreAnswered413) {
  const size_t over = Server::kBodyLimit + 1;
  const std::string head = "POST /savesettings HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n";
  std::string chunked = head + "Transfer-Encoding: chunked\r\n\r\n";
  const std::string chunk(1 << 20, 'x');
  char size_line[32];
  std::snprintf(size_line, sizeof size_line, "%zx\r\n", chunk.size());
  for (size_t sent = 0; sent < over; sent += chunk.size()) chunked += size_line + chunk + "\r\n";
  chunked += "0\r\n\r\n";
  struct Case {
    const char* name;
    std::string bytes;
  };
  const Case cases[] = {
      {"announced and held back", head + "Expect: 100-continue\r\nContent-Length: " + std::to_string(over) + "\r\n\r\n"},
      {"sent at once", head + "Content-Length: " + std::to_string(over) + "\r\n\r\n" + std::string(over, 'x')},
      {"sent in chunks", chunked},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    int fd = connect_to(port);
    ASSERT_GE(fd, 0);
    std::thread writer([&] { send_all(fd, c.bytes); });
    const std::string reply = read_until_closed(fd, milliseconds(10'000));
    writer.join();
    ::close(fd);
    EXPECT_EQ(reply.rfind("HTTP/1.1 413", 0), 0u) << reply.substr(0, 200);
    const size_t body = reply.find("\r\n\r\n");
    ASSERT_NE(body, std::string::npos);
    EXPECT_EQ(ojson::parse(reply.substr(body + 4), nullptr, false), ojson::parse(R"({"code":413,"msg":"请求内容过大"})"));
  }
  // A body of exactly the limit is read and answered as usual.
  auto r = http_call(port, "POST", "/recongnize", std::string(Server::kBodyLimit, 'x'), {{"Content-Type", "application/json"}});
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(login(server->demo_username(), server->demo_password())["code"], 1);
}

// A stand-in of its own with a small budget for the bodies held at once.
class BodyBudgetTest : public ::testing::Test {
 protected:
  static constexpr size_t kBudget = 16u << 20;
  void SetUp() override {
    Server::Options o;
    o.deploy_path = source_dir() + "/data/deploy.json";
    o.body_budget = kBudget;
    server = std::make_unique<Server>(o);
    port = server->start();
  }
  void TearDown() override { server->stop(); }
  std::unique_ptr<Server> server;
  int port = 0;
};

// A body whose announced length does not fit in what is left of the budget
// is refused before the client sends it; once the budget is free again the
// same body is read.
TEST_F(BodyBudgetTest, ABodyPastTheBudgetIsRefusedUnread) {
  const std::string head = "POST /recongnize HTTP/1.1\r\nHost: 127.0.0.1\r\nExpect: 100-continue\r\nContent-Length: ";
  int holder = connect_to(port);
  ASSERT_TRUE(send_all(holder, head + std::to_string(kBudget) + "\r\n\r\n"));
  char cont[64] = {};
  pollfd p{holder, POLLIN, 0};
  ASSERT_GT(::poll(&p, 1, 5000), 0);
  ASSERT_GT(::recv(holder, cont, sizeof cont - 1, 0), 0);
  ASSERT_EQ(std::string(cont).rfind("HTTP/1.1 100", 0), 0u) << cont;  // the budget is its

  int other = connect_to(port);
  ASSERT_TRUE(send_all(other, head + "1000\r\n\r\n"));
  const std::string refused = read_until_closed(other, milliseconds(5000));
  ::close(other);
  ASSERT_EQ(refused.rfind("HTTP/1.1 503", 0), 0u) << refused;  // no "100 Continue" first
  EXPECT_EQ(ojson::parse(refused.substr(refused.find("\r\n\r\n") + 4), nullptr, false)["code"], 503);

  ::close(holder);
  int status = 503;
  for (int i = 0; i < 100 && status == 503; ++i) {
    if (i > 0) std::this_thread::sleep_for(milliseconds(20));
    status = http_call(port, "POST", "/recongnize", std::string(1000, 'x')).status;
  }
  EXPECT_EQ(status, 200);
}

// 100 clients send chunked bodies at once: what the stand-in holds stays
// within the budget (besides the request recorder's own bound), those past
// it are answered 503, and the budget is whole again afterwards.
TEST_F(BodyBudgetTest, ManyChunkedBodiesStayWithinTheBudget) {
  constexpr size_t kBody = 1u << 20;
  const std::string head =
      "POST /recongnize HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\nTransfer-Encoding: chunked\r\n\r\n";
  const std::string chunk = "10000\r\n" + std::string(0x10000, 'x') + "\r\n";
  std::atomic<int> answered{0}, refused{0};
  bench::PeakMemory peak;
  std::vector<std::thread> clients;
  for (int i = 0; i < 100; ++i)
    clients.emplace_back([&] {
      int fd = connect_to(port);
      bool sent = send_all(fd, head);
      for (size_t n = 0; sent && n < kBody; n += 0x10000) sent = send_all(fd, chunk);
      if (sent) send_all(fd, "0\r\n\r\n");
      const std::string reply = read_until_closed(fd, milliseconds(30'000));
      ::close(fd);
      if (reply.rfind("HTTP/1.1 503", 0) == 0) {
        ++refused;
      } else if (reply.rfind("HTTP/1.1 ", 0) == 0) {
        ++answered;
      }
    });
  for (auto& t : clients) t.join();
  const long peak_mib = peak.grown_mib();
  EXPECT_EQ(answered + refused, 100);
  EXPECT_GT(answered, 0);
  EXPECT_GT(refused, 0);
  // Without the budget the bodies alone took 100 MB and their copies as
  // much again.
#ifndef __SANITIZE_ADDRESS__
  EXPECT_LT(peak_mib, static_cast<long>((kBudget + Server::kRecordedBytes) >> 20) + 16)
      << "peak grew by " << peak_mib << " MiB";
#endif
  std::printf("  100 chunked bodies of 1 MB: %d answered, %d refused, peak +%ld MiB\n", answered.load(),
              refused.load(), peak_mib);
  EXPECT_EQ(http_call(port, "POST", "/recongnize", std::string(kBudget, 'x')).status, 200);
}

// Out of file descriptors, the stand-in neither spins on the connections it
// cannot accept nor stays stuck: once they are gone it serves again.
TEST(StandinOutOfFiles, ConnectionsPastTheOpenFileLimitDoNotSpin) {
#ifdef __SANITIZE_ADDRESS__
  // The sanitizers check a virtual call on a type new to them through a
  // pipe of their own, which a process out of file descriptors cannot
  // open: they would report the stand-in's first time-out as a fault.
  GTEST_SKIP() << "not under the sanitizers";
#endif
  limited_child::Child child(16, [](const std::function<void(int)>& ready) {
    Server::Options o;
    o.deploy_path = source_dir() + "/data/deploy.json";
    Server server(o);
    ready(server.start());
    for (;;) ::pause();
  });
  ASSERT_GT(child.port(), 0);
  const double cpu = child.cpu_seconds_beside(64, std::chrono::seconds(3));
  EXPECT_GE(cpu, 0);
  EXPECT_LT(cpu, 0.5) << "CPU seconds over 3 s";
  EXPECT_EQ(http_call(child.port(), "GET", "/getconfig").status, 200);
}

}  // namespace
