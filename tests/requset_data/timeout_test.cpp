// The read time-out counts from the moment the request waits for its reply:
// a reply just inside the limit is taken and one just past it never is, from
// the first call of the process on. A stop of the calling thread ends a
// request in flight at once. A binary of its own, so that its first call is
// the process's first.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include <nlohmann/json.hpp>

#include "config/deploy.h"
#include "recorder.h"
#include "requset_data/http.h"
#include "requset_data/req.h"

namespace {

using lq::LocalRequest;
using lq::testing::deploy_for;
using lq::testing::json_reply;
using lq::testing::Recorder;
using lq::testing::Reply;
using ojson = nlohmann::ordered_json;

// /getconfig waits 5 s; scaled to 1 s here.
constexpr double kScale = 0.2;
constexpr int kLimitMs = 1000;

TEST(ReadTimeOut, ReplyInsideTheLimitIsTakenOnePastItNeverIs) {
  Recorder rec;
  LocalRequest client(deploy_for(rec.base_url()));
  client.set_timeout_scale(kScale);
  const ojson ok = ojson::parse(R"({"code": 1, "msg": "ok", "title": "t"})");
  struct Row {
    int delay_ms;
    bool taken;
  } rows[] = {{kLimitMs + 500, false}, {kLimitMs - 500, true}, {kLimitMs + 500, false},
              {kLimitMs - 500, true},  {kLimitMs + 500, false}, {kLimitMs + 500, false}};
  int call = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE("call " + std::to_string(++call) + ", reply after " + std::to_string(row.delay_ms) + " ms");
    Reply r = json_reply(ok.dump());
    r.delay_ms = row.delay_ms;
    rec.script("/getconfig", r);
    ojson got = client.get_config("1", "00000000001");
    if (row.taken)
      EXPECT_EQ(got, ok);
    else
      EXPECT_EQ(got, ojson::parse(R"({"code": 2, "msg": "网络请求失败"})"));
  }
}

TEST(AbortWhen, AStopEndsTheRequestInFlightAtOnce) {
  Recorder rec;
  Reply slow = json_reply(R"({"code": 1, "msg": "ok"})");
  slow.delay_ms = 20000;
  rec.script("/getconfig", slow);
  LocalRequest client(deploy_for(rec.base_url()));
  client.set_timeout_scale(10);  // a 50 s limit: only the stop ends it

  std::atomic<bool> stop{false};
  ojson got;
  std::chrono::steady_clock::time_point ended;
  std::thread caller([&] {
    lq::requset_data::http::AbortWhen abort([&] { return stop.load(); });
    got = client.get_config("1", "1");
    ended = std::chrono::steady_clock::now();
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  auto stopped = std::chrono::steady_clock::now();
  stop = true;
  caller.join();
  EXPECT_LT(std::chrono::duration<double>(ended - stopped).count(), 0.5);
  EXPECT_EQ(got, ojson::parse(R"({"code": 2, "msg": "网络请求失败"})"));

  // Outside the scope the thread's requests run as before; a scope of
  // another thread does not reach them.
  stop = true;
  rec.script("/getconfig", json_reply(R"({"code": 1, "msg": "ok"})"));
  EXPECT_EQ(client.get_config("1", "1")["code"], 1);
}

}  // namespace
