#include "utils/chatlog_tools.h"

#include <sys/stat.h>
#include <time.h>

#include <chrono>
#include <iostream>
#include <memory>
#include <mutex>

#include "base/paths.h"

namespace lq::utils {

namespace {

constexpr const char* kCreateTable = R"sql(
CREATE TABLE IF NOT EXISTS chatlog (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    客户名字 TEXT NOT NULL,
    时间 TEXT NOT NULL,
    所在平台 TEXT NOT NULL,
    ai回复 TEXT NOT NULL,
    客户问题 TEXT NOT NULL,
    本次回复所用时间 REAL NOT NULL,
    参考的知识 TEXT,
    情景监控结果 TEXT DEFAULT ''
))sql";

// The dashboard filters every query by the time text and groups by customer:
// the time index covers the range queries without touching the long reply
// texts, the customer index serves one customer's records, and the platform
// and scenario indexes serve those filters and list their distinct values
// without reading every record.
constexpr const char* kCreateIndexes = R"sql(
CREATE INDEX IF NOT EXISTS chatlog_range_idx
    ON chatlog (时间, 客户名字, 本次回复所用时间, 情景监控结果);
CREATE INDEX IF NOT EXISTS chatlog_customer_idx ON chatlog (客户名字, 时间);
CREATE INDEX IF NOT EXISTS chatlog_platform_time_idx
    ON chatlog (所在平台, 时间, 客户名字, 本次回复所用时间);
CREATE INDEX IF NOT EXISTS chatlog_scenario_time_idx
    ON chatlog (情景监控结果, 时间, 客户名字, 本次回复所用时间);
)sql";

std::string format_local(std::chrono::system_clock::time_point tp) {
  std::time_t t = std::chrono::system_clock::to_time_t(tp);
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
  return buf;
}

std::int64_t insert_row(Db& db, const std::string& customer_name, const std::string& when,
                        const std::string& platform, const std::string& ai_response,
                        const std::string& customer_question, double response_time,
                        const std::optional<std::string>& reference, const std::string& scenario) {
  Transaction tx(db);
  db.prepare(
        "INSERT INTO chatlog (客户名字, 时间, 所在平台, ai回复, 客户问题, 本次回复所用时间, "
        "参考的知识, 情景监控结果) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)")
      .bind(1, customer_name)
      .bind(2, when)
      .bind(3, platform)
      .bind(4, ai_response)
      .bind(5, customer_question)
      .bind(6, response_time)
      .bind(7, reference)
      .bind(8, scenario)
      .run();
  std::int64_t id = db.last_insert_id();
  tx.commit();
  return id;
}


// The reception threads' connection, kept open between records: opening the
// file and, as its last connection, closing it (which checkpoints the
// write-ahead log) would cost more than the insert itself. It is opened again
// when the data folder or the file itself changed (replaced or removed).
struct Writer {
  std::mutex mu;
  std::unique_ptr<Db> db;
  std::filesystem::path path;
  dev_t dev = 0;
  ino_t ino = 0;

  Db& get() {
    const auto want = chatlog_db_path();
    struct stat st {};
    const bool exists = ::stat(want.c_str(), &st) == 0;
    if (!db || want != path || !exists || st.st_dev != dev || st.st_ino != ino) {
      db.reset();
      auto fresh = std::make_unique<Db>(open_chatlog_db());
      if (::stat(want.c_str(), &st) != 0) throw DbError(14, "unable to open database file: " + want.string());
      db = std::move(fresh);
      path = want;
      dev = st.st_dev;
      ino = st.st_ino;
    }
    return *db;
  }
};

Writer& writer() {
  static Writer w;
  return w;
}

}  // namespace

std::filesystem::path chatlog_db_path() {
  return lq::base::user_data_dir() / "data" / "db" / "chatlog.db";
}

Db open_chatlog_db() {
  Db db(chatlog_db_path());
  // In write-ahead mode a commit needs no disc flush to be safe against a
  // crash of the program, and readers never block the reception threads.
  db.exec("PRAGMA synchronous=NORMAL");
  return db;
}

void create_chatlog_table() {
  Db db(chatlog_db_path());
  db.exec("PRAGMA journal_mode=WAL");
  Transaction tx(db);
  db.exec(kCreateTable);
  db.exec(kCreateIndexes);
  tx.commit();
}

std::string local_time_text() { return format_local(std::chrono::system_clock::now()); }

std::int64_t insert_chat_record(const std::string& customer_name, const std::string& platform,
                                const std::string& ai_response, const std::string& customer_question,
                                double response_time, const std::optional<std::string>& reference,
                                const std::optional<std::string>& timestamp, const std::string& scenario) {
  const std::string when = timestamp ? *timestamp : local_time_text();
  std::int64_t id;
  Writer& w = writer();
  {
    std::lock_guard lk(w.mu);
    try {
      id = insert_row(w.get(), customer_name, when, platform, ai_response, customer_question, response_time,
                      reference, scenario);
    } catch (...) {
      w.db.reset();  // never reuse a connection after a failure
      throw;
    }
  }
  std::cout << "成功插入聊天记录，ID: " << id << std::endl;
  return id;
}


void insert_sample_data() {
  using namespace std::chrono;
  const auto now = system_clock::now();
  struct Sample {
    const char* name;
    const char* platform;
    const char* question;
    const char* answer;
    double seconds;
    int minutes_ago;
    const char* scenario;
  };
  const Sample samples[] = {
      {"小王", "千牛 旗舰店客服", "这款有现货吗？", "亲，有现货的，今天下单今天发货哦。", 6.2, 5, ""},
      {"小王", "千牛 旗舰店客服", "发什么快递？", "默认发中通快递，可以备注指定快递。", 8.4, 3, ""},
      {"lily", "拼多多 小店", "我要退货", "亲，已为您转接售后专员处理。", 12.5, 40, "退货退款"},
      {"张先生", "京东 自营客服", "能开发票吗？", "可以的，下单时填写发票抬头即可。", 18.0, 90, ""},
      {"阿杰", "抖店 官方店", "质量太差了，我要差评", "非常抱歉给您带来不好的体验，马上为您处理。", 26.3, 150,
       "命中关键词：差评"},
      {"阿杰", "抖店 官方店", "尽快处理", "好的亲，售后已经在跟进了。", 9.1, 140, ""},
      {"小美", "闲鱼 二手小铺", "还能便宜点吗？", "已经是最低价啦，包邮哦。", 33.0, 300, ""},
  };
  for (const auto& s : samples) {
    insert_chat_record(s.name, s.platform, s.answer, s.question, s.seconds, std::nullopt,
                       format_local(now - minutes(s.minutes_ago)), s.scenario);
  }
}

}  // namespace lq::utils
