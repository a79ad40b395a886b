// A dashboard on 127.0.0.1 (any free port) over a chat record in a fresh
// per-user data folder, with the clock standing at a fixed local time.
#pragma once

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include "base/clock.h"
#include "utils/chatlog_tools.h"
#include "utils/test_data_home.h"
#include "web/chatlog.h"
#include "web/time_range.h"

namespace lq::testing {

// Tests fill rows with designated initializers, which must follow the order of these fields. An
// unset scenario is stored as empty text, an unset reference as null; the routes keep the two
// apart.
struct Row {
  std::string name;
  std::string time;
  std::string platform = "千牛 店A";
  double seconds = 10;
  std::optional<std::string> scenario = std::string();
  std::string question = "问题";
  std::string answer = "回答";
  std::optional<std::string> reference = std::nullopt;
};

// Adds to what the table already holds, so a test may call it twice. The rows go in under one
// transaction and count only after the commit.
inline void seed(const std::vector<Row>& rows) {
  lq::utils::Db db(lq::utils::chatlog_db_path());
  lq::utils::Transaction tx(db);
  for (const auto& r : rows) {
    auto ins = db.prepare(
        "INSERT INTO chatlog (客户名字, 时间, 所在平台, ai回复, 客户问题, 本次回复所用时间, 参考的知识, 情景监控结果) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)");
    ins.bind(1, r.name).bind(2, r.time).bind(3, r.platform).bind(4, r.answer).bind(5, r.question);
    ins.bind(6, r.seconds).bind(7, r.reference).bind(8, r.scenario);
    ins.run();
  }
  tx.commit();
}

// Percent-encodes a query value or path segment.
inline std::string enc(const std::string& s) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  // The byte must be unsigned: a negative char would index before the digits. "三" is E4 B8 89 in
  // UTF-8 and becomes "%E4%B8%89".
  for (unsigned char c : s) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

// The fixed "now" of the tests: 2025-03-10 14:35:12 local time.
inline std::chrono::system_clock::time_point fixed_now() {
  std::tm tm{};
  tm.tm_year = 2025 - 1900;
  tm.tm_mon = 2;
  tm.tm_mday = 10;
  tm.tm_hour = 14;
  tm.tm_min = 35;
  tm.tm_sec = 12;
  // Lets mktime work out whether summer time applies on that day.
  tm.tm_isdst = -1;
  return std::chrono::system_clock::from_time_t(std::mktime(&tm));
}

class DashboardTest : public ::testing::Test {
 protected:
  // The clock is set before serving starts, and bind runs on this thread so that the port is known
  // before the client is built.
  void SetUp() override {
    home_.make_data_dirs();
    lq::utils::create_chatlog_table();
    app_.set_clock(std::make_shared<lq::FakeClock>(fixed_now()));
    if (const char* src = std::getenv("LQ_SOURCE_DIR")) app_.set_page_template(std::string(src) + "/data/chatlog.html");
    port_ = app_.bind("127.0.0.1", 0);
    server_ = std::thread([this] { app_.listen(); });
    client_ = std::make_unique<httplib::Client>("127.0.0.1", port_);
    // Paths go out as written, since enc has already encoded them.
    client_->set_url_encode(false);
  }
  void TearDown() override {
    app_.stop();
    server_.join();
  }

  httplib::Result get(const std::string& path, const httplib::Headers& headers = {}) {
    return client_->Get(path.c_str(), headers);
  }
  // Yields null when no reply came, after recording the failure.
  nlohmann::json get_json(const std::string& path) {
    auto res = get(path);
    EXPECT_TRUE(res) << path;
    if (!res) return nullptr;
    EXPECT_EQ(res->status, 200) << path << ": " << res->body;
    EXPECT_EQ(res->get_header_value("Content-Type"), "application/json");
    return nlohmann::json::parse(res->body);
  }

  // Declared before the app, so the data folder is destroyed after it.
  TempDataHome home_;
  lq::web::App app_;
  int port_ = 0;
  std::thread server_;
  std::unique_ptr<httplib::Client> client_;
};

}  // namespace lq::testing
