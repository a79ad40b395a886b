// The read time-out counts from the moment the request waits for its reply:
// a reply just inside the limit is taken and one just past it never is, from
// the first call of the process on. A stop of the calling thread ends a
// request in flight at once. How a write ended, as its caller can tell it. A binary of its own, so that its first call is
// the process's first.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include <nlohmann/json.hpp>

#include "config/deploy.h"
#include "free_port.h"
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

// A write that went out and got no readable answer may have been carried
// out; one that found no connection cannot have been. The results the
// callers see stay the fallbacks they were.
TEST(Delivery, TellsAWriteThatMayHaveArrivedFromOneThatCannotHave) {
  using lq::requset_data::Delivery;
  using lq::requset_data::DeliveryNote;
  Recorder rec;
  const std::string nobody = "http://127.0.0.1:" + std::to_string(lq::test::free_port());
  Reply late = json_reply(R"({"code": 200, "data": {"insertLen": 1}})");
  late.delay_ms = kLimitMs + 500;
  Reply dropped;
  dropped.drop = true;
  Reply html = json_reply("<html>502 Bad Gateway</html>", 502);
  html.headers = {{"Content-Type", "text/html"}};
  struct Row {
    const char* name;
    std::string base;
    Reply reply;
    Delivery delivery;
    int code;  // of the result of add_qa_datas
  } rows[] = {
      {"stored", rec.base_url(), json_reply(R"({"code": 200, "data": {"insertLen": 1}})"), Delivery::answered, 1},
      {"refused", rec.base_url(), json_reply(R"({"code": 500, "statusText": "busy", "data": {"insertLen": 0}})"),
       Delivery::answered, 0},
      {"answered past the time-out", rec.base_url(), late, Delivery::unknown, -1},
      {"connection dropped unanswered", rec.base_url(), dropped, Delivery::unknown, -1},
      {"a body that is no JSON", rec.base_url(), html, Delivery::unknown, -1},
      {"nothing listening", nobody, json_reply("{}"), Delivery::not_sent, -1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    rec.script("/api/core/dataset/data/pushData", row.reply);
    rec.script("/savesettings", row.reply);
    LocalRequest client(deploy_for(row.base));
    client.set_timeout_scale(kScale);
    const ojson entries = ojson::parse(R"([{"q": "问", "a": "答"}])");
    DeliveryNote note;
    EXPECT_EQ(note.last(), Delivery::none);
    ojson got = client.add_qa_datas("key", "c1", entries);
    EXPECT_EQ(got["code"], row.code);
    if (row.code == -1) EXPECT_EQ(got, ojson::parse(R"({"code": -1, "msg": "请求失败，请重试或者扫码软件左下角联系", "insert_len": 0})"));
    EXPECT_EQ(note.last(), row.delivery);
    // The account service's calls are noted alike.
    if (row.delivery != Delivery::answered) {
      EXPECT_EQ(client.save_settings("u", ojson::array(), ojson::array(), "t", ojson::array(), ojson::array(), "",
                                     "", ojson::array(), ojson::array(), ojson::array(), ojson::array()),
                ojson(false));
      EXPECT_EQ(note.last(), row.delivery);
    }
  }

  // Scopes nest: the innermost notes; without a scope nothing is noted.
  rec.script("/getconfig", json_reply(R"({"code": 1, "msg": "ok"})"));
  LocalRequest client(deploy_for(rec.base_url()));
  client.get_config("1", "1");
  DeliveryNote outer;
  {
    DeliveryNote inner;
    client.get_config("1", "1");
    EXPECT_EQ(inner.last(), Delivery::answered);
  }
  EXPECT_EQ(outer.last(), Delivery::none);
}

}  // namespace
