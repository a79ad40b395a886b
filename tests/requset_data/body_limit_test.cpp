// Reply bodies past the bound of JSON from outside: the client stops taking
// the body once its decoded bytes pass the bound, whatever the content
// coding, and the call fails with its fallback; the process's memory grows
// by little more than the bound meanwhile (measured in a child process of
// this test, where the address sanitizer, if any, keeps no freed memory).
#include <unistd.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "child_process.h"
#include "json/limits.h"
#include "proc_status.h"
#include "requset_data/http.h"
#include "requset_data/req.h"
#include "helpers.h"
#include "recorder.h"

namespace body_limit_test {
namespace {

namespace http = lq::requset_data::http;
using lq::testing::Recorder;
using lq::testing::Reply;

constexpr size_t kLimit = lq::json::kMaxBytes;
const std::vector<std::string> kCodings = {"gzip", "deflate", "zstd", "br"};

// A reply of `decoded` bytes of JSON text once decoded, packed in `coding`.
Reply packed_reply(const std::string& coding, size_t decoded) {
  const std::string head = R"({"code": 1, "msg": ")", unit(1024, 'a'), tail = R"("})";
  Reply r;
  r.body = lq::testing::repeat_pack(coding, head, unit, (decoded - head.size() - tail.size()) / unit.size(), tail);
  r.headers = {{"Content-Type", "application/json"}, {"Content-Encoding", coding}};
  return r;
}

http::Request to(const Recorder& server, const std::string& path) {
  http::Request rq;
  rq.url = server.base_url() + path;
  return rq;
}

// A body within the bound is taken whole, one byte more is refused, as the
// bytes arrive decoded: every coding against a bound of 1 MB, the bound of
// JSON from outside by default.
TEST(BodyLimit, ABodyPastTheBoundIsRefusedWithAClearError) {
  Recorder server;
  for (const std::string& coding : kCodings) {
    SCOPED_TRACE(coding);
    server.script("/big", packed_reply(coding, (1 << 20) + 4096));
    http::Request rq = to(server, "/big");
    rq.body_limit = 1 << 20;
    const http::Result r = http::perform(rq);
    EXPECT_FALSE(r.ok);
    EXPECT_TRUE(r.sent);
    EXPECT_EQ(r.error, std::string(http::kBodyTooLarge) + ": more than 1 MB decoded");
    EXPECT_TRUE(r.response.body.empty());
    rq.body_limit = (1 << 20) + 4096;
    EXPECT_TRUE(http::perform(rq).ok) << coding;
  }

  const std::string body(1000, 'x');
  server.script("/exact", lq::testing::json_reply(body));
  http::Request rq = to(server, "/exact");
  rq.body_limit = 1000;
  http::Result r = http::perform(rq);
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.response.body, body);
  rq.body_limit = 999;
  r = http::perform(rq);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error, std::string(http::kBodyTooLarge) + ": more than 999 bytes decoded");

  // A service call: past 64 MB it gives its fallback, and says the request
  // may have been carried out.
  EXPECT_EQ(http::Request{}.body_limit, kLimit);
  lq::config::Deploy deploy;
  deploy.set("account_base_url", server.base_url());
  lq::LocalRequest client(deploy);
  server.script("/getconfig", packed_reply("zstd", kLimit + 4096));
  lq::requset_data::DeliveryNote note;
  const nlohmann::ordered_json got = client.get_config("1.0", "00000000001");
  EXPECT_EQ(got, nlohmann::ordered_json::parse(R"({"code": 2, "msg": "网络请求失败"})"));
  EXPECT_EQ(note.last(), lq::requset_data::Delivery::unknown);
}

// The growth of the process's resident memory at its peak while a call
// takes a reply that decodes to 8 MB past the bound, in MiB.
long peak_growth_mib(const std::string& coding) {
  Recorder server;
  server.script("/big", packed_reply(coding, kLimit + (8 << 20)));
  std::ofstream("/proc/self/clear_refs") << "5";
  const long before = bench::status_kib("VmRSS:");
  const http::Result r = http::perform(to(server, "/big"));
  const long peak = bench::status_kib("VmHWM:");
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error.rfind(http::kBodyTooLarge, 0), 0u) << r.error;
  return (peak - before) / 1024;
}

constexpr const char* kChildVariable = "LQ_BODY_LIMIT_CHILD";

// Run again in a child process with the sanitizer's quarantine of freed
// memory off; the child measures each coding in turn.
TEST(BodyLimit, MemoryGrowsByLittleMoreThanTheBound) {
  const long bound_mib = static_cast<long>(kLimit >> 20);
  // Room for the decoder's window (a few MB) and, under the address
  // sanitizer, its shadow of what was touched and freed.
#if defined(__SANITIZE_ADDRESS__)
  const long room_mib = 24;
#else
  const long room_mib = 12;
#endif
  if (std::getenv(kChildVariable)) {
    for (const std::string& coding : kCodings) {
      const long grown = peak_growth_mib(coding);
      std::printf("  %-8s peak +%ld MiB (bound %ld MiB)\n", coding.c_str(), grown, bound_mib);
      EXPECT_LT(grown, bound_mib + room_mib) << coding;
    }
    return;
  }
  char self[4096];
  const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
  ASSERT_GT(n, 0);
  self[n] = '\0';
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e)
    if (std::string(*e).rfind("ASAN_OPTIONS=", 0) != 0) env.emplace_back(*e);
  const char* asan = std::getenv("ASAN_OPTIONS");
  env.push_back(std::string("ASAN_OPTIONS=") + (asan ? std::string(asan) + ":" : "") +
                "quarantine_size_mb=0:thread_local_quarantine_size_kb=0");
  env.push_back(std::string(kChildVariable) + "=1");
  char dir[] = "/tmp/body_limit_XXXXXX";
  ASSERT_NE(::mkdtemp(dir), nullptr);
  const std::string out = std::string(dir) + "/child.out";
  lq::test::Child child;
  child.start({self, "--gtest_filter=BodyLimit.MemoryGrowsByLittleMoreThanTheBound"}, env, {}, out, out);
  int status = 0;
  ASSERT_EQ(::waitpid(child.pid, &status, 0), child.pid);
  child.status = status;
  std::ifstream in(out);
  const std::string said((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::filesystem::remove_all(dir);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << said;
  std::istringstream lines(said);
  for (std::string line; std::getline(lines, line);)
    if (line.find("peak +") != std::string::npos) std::printf("%s\n", line.c_str());
}

}  // namespace
}  // namespace body_limit_test
