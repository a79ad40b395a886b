// The stand-in under hostile clients: deep JSON bodies, extreme page
// numbers, and floods that the request recorder must not keep whole.
#include <fstream>
#include <limits>
#include <sstream>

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

}  // namespace
