#include "utils/chatlog_tools.h"

#include <sys/stat.h>
#include <time.h>

#include <chrono>
#include <iostream>
#include <memory>
#include <mutex>
#include <vector>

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
// texts, the customer index covers one customer's figures, and the platform
// and scenario indexes serve those filters and list their distinct values
// without reading every record.
constexpr const char* kCreateIndexes = R"sql(
CREATE INDEX IF NOT EXISTS chatlog_range_idx
    ON chatlog (时间, 客户名字, 本次回复所用时间, 情景监控结果);
DROP INDEX IF EXISTS chatlog_customer_idx;
CREATE INDEX IF NOT EXISTS chatlog_customer_time_idx
    ON chatlog (客户名字, 时间, 本次回复所用时间, 所在平台, 情景监控结果);
CREATE INDEX IF NOT EXISTS chatlog_platform_time_idx
    ON chatlog (所在平台, 时间, 客户名字, 本次回复所用时间);
CREATE INDEX IF NOT EXISTS chatlog_scenario_time_idx
    ON chatlog (情景监控结果, 时间, 客户名字, 本次回复所用时间);
)sql";

// The summaries of the records (see chatlog_tools.h), kept by triggers in
// the same transaction as every change of a record, whoever makes it.
constexpr const char* kCreateSummaries = R"sql(
CREATE TABLE IF NOT EXISTS chatlog_hours (
    hour TEXT PRIMARY KEY, n INTEGER NOT NULL, seconds REAL NOT NULL,
    b0 INTEGER NOT NULL, b1 INTEGER NOT NULL, b2 INTEGER NOT NULL,
    b3 INTEGER NOT NULL, b4 INTEGER NOT NULL, b5 INTEGER NOT NULL
) WITHOUT ROWID;
CREATE TABLE IF NOT EXISTS chatlog_odd_times (id INTEGER PRIMARY KEY);
CREATE TABLE IF NOT EXISTS chatlog_customers (
    name TEXT PRIMARY KEY, n INTEGER NOT NULL, last TEXT NOT NULL, scenario_last TEXT
) WITHOUT ROWID;
CREATE INDEX IF NOT EXISTS chatlog_customers_last_idx ON chatlog_customers (last, name);
CREATE INDEX IF NOT EXISTS chatlog_customers_scenario_idx
    ON chatlog_customers (scenario_last, name) WHERE scenario_last IS NOT NULL;
CREATE TABLE IF NOT EXISTS chatlog_platform_customers (
    platform TEXT NOT NULL, name TEXT NOT NULL, last TEXT NOT NULL, PRIMARY KEY (platform, name)
) WITHOUT ROWID;
CREATE INDEX IF NOT EXISTS chatlog_platform_customers_last_idx
    ON chatlog_platform_customers (platform, last, name);
CREATE TABLE IF NOT EXISTS chatlog_scenario_customers (
    scenario TEXT NOT NULL, name TEXT NOT NULL, last TEXT NOT NULL, PRIMARY KEY (scenario, name)
) WITHOUT ROWID;
CREATE INDEX IF NOT EXISTS chatlog_scenario_customers_last_idx
    ON chatlog_scenario_customers (scenario, last, name);
)sql";

// A time text in the stored form "YYYY-MM-DD HH:MM:SS" with a real date and
// time: its hour is its first 13 characters. Other texts are read by the
// dashboard one by one.
std::string plain_time(const std::string& t) {
  return "(length(" + t + ") = 19 AND strftime('%Y-%m-%d %H:%M:%S', " + t + ") IS " + t + ")";
}

// The conditions of the reply-time bands b0 to b5 on the seconds `s`: up to
// 10 s, 15, 20, 25, 30, over 30.
std::vector<std::string> bands(const std::string& s) {
  return {"(" + s + " <= 10)",
          "(" + s + " > 10 AND " + s + " <= 15)",
          "(" + s + " > 15 AND " + s + " <= 20)",
          "(" + s + " > 20 AND " + s + " <= 25)",
          "(" + s + " > 25 AND " + s + " <= 30)",
          "(" + s + " > 30)"};
}

// The statements that count record `r` (NEW or OLD) in, or out of, the
// summaries.
std::string count_in(const std::string& r) {
  const std::string t = r + ".时间", name = r + ".客户名字", seconds = "CAST(" + r + ".本次回复所用时间 AS REAL)";
  std::string band_values;
  for (const auto& b : bands(seconds)) band_values += (band_values.empty() ? "" : ", ") + b;
  return "INSERT INTO chatlog_hours (hour, n, seconds, b0, b1, b2, b3, b4, b5) SELECT substr(" + t + ", 1, 13), 1, " +
         seconds + ", " + band_values + " WHERE " + plain_time(t) +
         " ON CONFLICT(hour) DO UPDATE SET n = n + 1, seconds = seconds + excluded.seconds, b0 = b0 + excluded.b0, "
         "b1 = b1 + excluded.b1, b2 = b2 + excluded.b2, b3 = b3 + excluded.b3, b4 = b4 + excluded.b4, "
         "b5 = b5 + excluded.b5;\n"
         "INSERT INTO chatlog_odd_times (id) SELECT " + r + ".id WHERE NOT " + plain_time(t) + ";\n"
         "INSERT INTO chatlog_customers (name, n, last, scenario_last) VALUES (" + name + ", 1, " + t +
         ", CASE WHEN " + r + ".情景监控结果 <> '' THEN " + t + " END) ON CONFLICT(name) DO UPDATE SET n = n + 1, "
         "last = CASE WHEN excluded.last > last THEN excluded.last ELSE last END, "
         "scenario_last = CASE WHEN excluded.scenario_last IS NULL THEN scenario_last "
         "WHEN scenario_last IS NULL OR excluded.scenario_last > scenario_last THEN excluded.scenario_last "
         "ELSE scenario_last END;\n"
         "INSERT INTO chatlog_platform_customers (platform, name, last) VALUES (" + r + ".所在平台, " + name + ", " + t +
         ") ON CONFLICT(platform, name) DO UPDATE SET "
         "last = CASE WHEN excluded.last > last THEN excluded.last ELSE last END;\n"
         "INSERT INTO chatlog_scenario_customers (scenario, name, last) SELECT " + r + ".情景监控结果, " + name + ", " + t +
         " WHERE " + r + ".情景监控结果 <> '' ON CONFLICT(scenario, name) DO UPDATE SET "
         "last = CASE WHEN excluded.last > last THEN excluded.last ELSE last END;\n";
}

std::string count_out(const std::string& r) {
  const std::string t = r + ".时间", name = r + ".客户名字", seconds = "CAST(" + r + ".本次回复所用时间 AS REAL)";
  std::string band_updates;
  const auto conds = bands(seconds);
  for (size_t b = 0; b < conds.size(); ++b)
    band_updates += ", b" + std::to_string(b) + " = b" + std::to_string(b) + " - " + conds[b];
  const std::string own = "FROM chatlog WHERE 客户名字 = " + name;
  return "UPDATE chatlog_hours SET n = n - 1, seconds = seconds - " + seconds + band_updates +
         " WHERE hour = substr(" + t + ", 1, 13) AND " + plain_time(t) + ";\n"
         "DELETE FROM chatlog_hours WHERE hour = substr(" + t + ", 1, 13) AND n <= 0;\n"
         "DELETE FROM chatlog_odd_times WHERE id = " + r + ".id;\n"
         "UPDATE chatlog_customers SET n = n - 1, last = coalesce((SELECT max(时间) " + own + "), last), "
         "scenario_last = (SELECT max(时间) " + own + " AND 情景监控结果 <> '') WHERE name = " + name + ";\n"
         "DELETE FROM chatlog_customers WHERE name = " + name + " AND n <= 0;\n"
         "UPDATE chatlog_platform_customers SET last = coalesce((SELECT max(时间) " + own + " AND 所在平台 = " + r +
         ".所在平台), last) WHERE platform = " + r + ".所在平台 AND name = " + name + ";\n"
         "DELETE FROM chatlog_platform_customers WHERE platform = " + r + ".所在平台 AND name = " + name +
         " AND NOT EXISTS (SELECT 1 " + own + " AND 所在平台 = " + r + ".所在平台);\n"
         "UPDATE chatlog_scenario_customers SET last = coalesce((SELECT max(时间) " + own + " AND 情景监控结果 = " + r +
         ".情景监控结果), last) WHERE scenario = " + r + ".情景监控结果 AND name = " + name + ";\n"
         "DELETE FROM chatlog_scenario_customers WHERE scenario = " + r + ".情景监控结果 AND name = " + name +
         " AND NOT EXISTS (SELECT 1 " + own + " AND 情景监控结果 = " + r + ".情景监控结果);\n";
}

// The summaries built from the records as they stand (a database written by
// an earlier version, or one whose table was made again), and the triggers
// that keep them from then on.
std::string build_summaries() {
  const std::string s = "CAST(本次回复所用时间 AS REAL)";
  std::string band_sums;
  for (const auto& b : bands("s")) band_sums += ", sum(" + b + ")";
  return std::string(
             "DELETE FROM chatlog_hours; DELETE FROM chatlog_odd_times; DELETE FROM chatlog_customers; "
             "DELETE FROM chatlog_platform_customers; DELETE FROM chatlog_scenario_customers;\n") +
         "INSERT INTO chatlog_hours (hour, n, seconds, b0, b1, b2, b3, b4, b5) SELECT substr(时间, 1, 13), count(*), "
         "total(s)" + band_sums + " FROM (SELECT 时间, " + s + " AS s FROM chatlog WHERE " + plain_time("时间") +
         ") GROUP BY 1;\n"
         "INSERT INTO chatlog_odd_times (id) SELECT id FROM chatlog WHERE NOT " + plain_time("时间") + ";\n"
         "INSERT INTO chatlog_customers (name, n, last, scenario_last) SELECT 客户名字, count(*), max(时间), "
         "max(CASE WHEN 情景监控结果 <> '' THEN 时间 END) FROM chatlog GROUP BY 客户名字;\n"
         "INSERT INTO chatlog_platform_customers (platform, name, last) SELECT 所在平台, 客户名字, max(时间) "
         "FROM chatlog GROUP BY 所在平台, 客户名字;\n"
         "INSERT INTO chatlog_scenario_customers (scenario, name, last) SELECT 情景监控结果, 客户名字, max(时间) "
         "FROM chatlog WHERE 情景监控结果 <> '' GROUP BY 情景监控结果, 客户名字;\n"
         "CREATE TRIGGER chatlog_summaries_insert AFTER INSERT ON chatlog BEGIN\n" + count_in("NEW") + "END;\n"
         "CREATE TRIGGER chatlog_summaries_delete AFTER DELETE ON chatlog BEGIN\n" + count_out("OLD") + "END;\n"
         "CREATE TRIGGER chatlog_summaries_update AFTER UPDATE OF id, 客户名字, 时间, 所在平台, 本次回复所用时间, "
         "情景监控结果 ON chatlog BEGIN\n" + count_out("OLD") + count_in("NEW") + "END;\n";
}

// The form of the summaries and their triggers, kept in the database's
// user_version: a database whose summaries have another form (or none)
// gets them built again.
constexpr int kSummariesVersion = 1;

// Schema work and the reception threads' inserts of this process take
// turns: a first start after an update builds the summaries of every record
// while holding the write lock, which may take longer than an insert would
// wait for it.
std::mutex& schema_mutex() {
  static std::mutex mu;
  return mu;
}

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
  std::lock_guard schema(schema_mutex());
  Db db(chatlog_db_path());
  db.exec("PRAGMA journal_mode=WAL");
  Transaction tx(db);
  db.exec(kCreateTable);
  db.exec(kCreateIndexes);
  db.exec(kCreateSummaries);
  if (!chatlog_summaries_ready(db)) {
    db.exec("DROP TRIGGER IF EXISTS chatlog_summaries_insert; DROP TRIGGER IF EXISTS chatlog_summaries_delete; "
            "DROP TRIGGER IF EXISTS chatlog_summaries_update;");
    db.exec(build_summaries());
    db.exec("PRAGMA user_version = " + std::to_string(kSummariesVersion));
  }
  tx.commit();
}

bool chatlog_summaries_ready(Db& db) {
  auto version = db.prepare("PRAGMA user_version");
  if (!version.step() || version.integer(0) != kSummariesVersion) return false;
  auto q = db.prepare(
      "SELECT count(*) FROM sqlite_schema WHERE type = 'trigger' AND tbl_name = 'chatlog' AND name IN "
      "('chatlog_summaries_insert', 'chatlog_summaries_delete', 'chatlog_summaries_update')");
  return q.step() && q.integer(0) == 3;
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
    std::lock_guard schema(schema_mutex());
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
