#include "utils/chatlog_tools.h"

#include <sqlite3.h>
#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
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
// without reading every record. The few records without a reply have
// indexes of their own, by time and by customer, which give their figures
// without reading the records.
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
CREATE INDEX IF NOT EXISTS chatlog_without_reply_idx
    ON chatlog (时间, 客户名字, 本次回复所用时间) WHERE ai回复 = '';
CREATE INDEX IF NOT EXISTS chatlog_without_reply_customer_idx
    ON chatlog (客户名字, 时间, 本次回复所用时间, 所在平台, 情景监控结果) WHERE ai回复 = '';
)sql";

// The summaries of the records (see chatlog_tools.h), kept by triggers in
// the same transaction as every change of a record, whoever makes it.
// Reply times are added up in whole milliseconds, so that sums taken apart
// and put together again stay exact. The hour figures have their own table
// name (chatlog_hours held sums of seconds): a program of an earlier
// version that meets these tables builds its own again.
constexpr const char* kCreateSummaries = R"sql(
CREATE TABLE IF NOT EXISTS chatlog_hour_totals (
    hour TEXT PRIMARY KEY, n INTEGER NOT NULL, ms INTEGER NOT NULL,
    b0 INTEGER NOT NULL, b1 INTEGER NOT NULL, b2 INTEGER NOT NULL,
    b3 INTEGER NOT NULL, b4 INTEGER NOT NULL, b5 INTEGER NOT NULL
) WITHOUT ROWID;
CREATE TABLE IF NOT EXISTS chatlog_odd_times (id INTEGER PRIMARY KEY);
CREATE TABLE IF NOT EXISTS chatlog_customers (
    name TEXT PRIMARY KEY, n INTEGER NOT NULL, last TEXT NOT NULL, scenario_last TEXT,
    answered INTEGER NOT NULL DEFAULT 0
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
CREATE TABLE IF NOT EXISTS chatlog_replaced (
    id INTEGER PRIMARY KEY, 客户名字, 时间, 所在平台, ai回复, 本次回复所用时间, 情景监控结果,
    counted INTEGER NOT NULL DEFAULT 0
);
)sql";

// Every summary table of this form and of earlier ones, with every column
// any of those forms gave it: a table of one of these names with another
// column is not ours.
struct SummaryForm {
  const char* table;
  std::vector<std::string> columns;
};
const std::vector<SummaryForm>& summary_forms() {
  static const std::vector<SummaryForm> forms = {
      {"chatlog_hours", {"hour", "n", "seconds", "b0", "b1", "b2", "b3", "b4", "b5"}},
      {"chatlog_hour_totals", {"hour", "n", "ms", "b0", "b1", "b2", "b3", "b4", "b5"}},
      {"chatlog_odd_times", {"id"}},
      {"chatlog_customers", {"name", "n", "last", "scenario_last", "answered"}},
      {"chatlog_platform_customers", {"platform", "name", "last"}},
      {"chatlog_scenario_customers", {"scenario", "name", "last"}},
      {"chatlog_replaced", {"id", "客户名字", "时间", "所在平台", "ai回复", "本次回复所用时间", "情景监控结果", "counted"}},
  };
  return forms;
}

// Every summary table and trigger, of this form and of earlier ones.
std::string drop_summaries() {
  std::string sql =
      "DROP TRIGGER IF EXISTS chatlog_summaries_insert;\n"
      "DROP TRIGGER IF EXISTS chatlog_summaries_delete;\n"
      "DROP TRIGGER IF EXISTS chatlog_summaries_update;\n"
      "DROP TRIGGER IF EXISTS chatlog_summaries_keep_insert;\n"
      "DROP TRIGGER IF EXISTS chatlog_summaries_keep_update;\n";
  for (const auto& f : summary_forms()) sql += std::string("DROP TABLE IF EXISTS ") + f.table + ";\n";
  return sql;
}

// A time text in the stored form "YYYY-MM-DD HH:MM:SS" with a real date and
// time: its hour is its first 13 characters. Other texts are read by the
// dashboard one by one.
std::string plain_time(const std::string& t) {
  return "(length(" + t + ") = 19 AND strftime('%Y-%m-%d %H:%M:%S', " + t + ") IS " + t + ")";
}

// Whether record `r` holds a reply: a buyer who was given up, or left
// without an answer, is recorded with an empty one and is no message.
std::string answered(const std::string& r) { return "(" + r + ".ai回复 IS NOT '')"; }

// The reply time of record `r` in seconds, and in whole milliseconds
// (see reply_millis).
std::string seconds_of(const std::string& r) { return "CAST(" + r + ".本次回复所用时间 AS REAL)"; }
std::string millis_of(const std::string& s) {
  const std::string v = "min(max(" + s + ", -1e9), 1e9)";
  return "CAST(" + v + " * 1000 + CASE WHEN " + v + " < 0 THEN -0.5 ELSE 0.5 END AS INTEGER)";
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
  const std::string t = r + ".时间", name = r + ".客户名字", seconds = seconds_of(r);
  std::string band_values;
  for (const auto& b : bands(seconds)) band_values += (band_values.empty() ? "" : ", ") + b;
  return "INSERT INTO chatlog_hour_totals (hour, n, ms, b0, b1, b2, b3, b4, b5) SELECT substr(" + t + ", 1, 13), 1, " +
         millis_of(seconds) + ", " + band_values + " WHERE " + plain_time(t) + " AND " + answered(r) +
         " ON CONFLICT(hour) DO UPDATE SET n = n + 1, ms = ms + excluded.ms, b0 = b0 + excluded.b0, "
         "b1 = b1 + excluded.b1, b2 = b2 + excluded.b2, b3 = b3 + excluded.b3, b4 = b4 + excluded.b4, "
         "b5 = b5 + excluded.b5;\n"
         "INSERT INTO chatlog_odd_times (id) SELECT " + r + ".id WHERE NOT " + plain_time(t) + ";\n"
         "INSERT INTO chatlog_customers (name, n, answered, last, scenario_last) VALUES (" + name + ", 1, " +
         answered(r) + ", " + t + ", CASE WHEN " + r + ".情景监控结果 <> '' THEN " + t + " END) "
         "ON CONFLICT(name) DO UPDATE SET n = n + 1, answered = answered + excluded.answered, "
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

// Counting out looks up the customer's newest remaining records in the
// table as it stands, so it serves a record deleted, changed, or replaced
// by another under its id. The "+" keeps those lookups on the customer's
// own records: through the platform or scenario index they would read a
// whole platform, or every record, for a customer with none left there.
std::string count_out(const std::string& r) {
  const std::string t = r + ".时间", name = r + ".客户名字", seconds = seconds_of(r);
  std::string band_updates;
  const auto conds = bands(seconds);
  for (size_t b = 0; b < conds.size(); ++b)
    band_updates += ", b" + std::to_string(b) + " = b" + std::to_string(b) + " - " + conds[b];
  const std::string own = "FROM chatlog WHERE 客户名字 = " + name;
  return "UPDATE chatlog_hour_totals SET n = n - 1, ms = ms - " + millis_of(seconds) + band_updates +
         " WHERE hour = substr(" + t + ", 1, 13) AND " + plain_time(t) + " AND " + answered(r) + ";\n"
         "DELETE FROM chatlog_hour_totals WHERE hour = substr(" + t + ", 1, 13) AND n <= 0;\n"
         "DELETE FROM chatlog_odd_times WHERE id = " + r + ".id;\n"
         "UPDATE chatlog_customers SET n = n - 1, answered = answered - " + answered(r) +
         ", last = coalesce((SELECT max(时间) " + own + "), last), "
         "scenario_last = (SELECT max(时间) " + own + " AND +情景监控结果 <> '') WHERE name = " + name + ";\n"
         "DELETE FROM chatlog_customers WHERE name = " + name + " AND n <= 0;\n"
         "UPDATE chatlog_platform_customers SET last = coalesce((SELECT max(时间) " + own + " AND +所在平台 = " + r +
         ".所在平台), last) WHERE platform = " + r + ".所在平台 AND name = " + name + ";\n"
         "DELETE FROM chatlog_platform_customers WHERE platform = " + r + ".所在平台 AND name = " + name +
         " AND NOT EXISTS (SELECT 1 " + own + " AND +所在平台 = " + r + ".所在平台);\n"
         "UPDATE chatlog_scenario_customers SET last = coalesce((SELECT max(时间) " + own + " AND +情景监控结果 = " + r +
         ".情景监控结果), last) WHERE scenario = " + r + ".情景监控结果 AND name = " + name + ";\n"
         "DELETE FROM chatlog_scenario_customers WHERE scenario = " + r + ".情景监控结果 AND name = " + name +
         " AND NOT EXISTS (SELECT 1 " + own + " AND +情景监控结果 = " + r + ".情景监控结果);\n";
}

// Every record leaves the summaries through chatlog_replaced: it is put
// there and marked counted, and the table's trigger counts it out (the
// statements of count_out stand once in the schema, which every connection
// reads when it opens). A record that INSERT OR REPLACE (or UPDATE OR
// REPLACE onto its id) takes away fires no deletion trigger unless the
// connection has switched on recursive triggers; so, before every insert
// and every change of an id, the record that holds the id is put there
// unmarked, and the insert or change marks it, if it is still there (a
// deletion trigger that did fire has counted it out already). An insert
// that was ignored leaves it there, harmlessly: it is put there afresh
// before the next write to that id. (The update triggers name no columns: a
// change of the id through rowid fires no trigger "OF id".)
constexpr const char* kReplacedColumns = "id, 客户名字, 时间, 所在平台, ai回复, 本次回复所用时间, 情景监控结果";

std::string keep_aside() {
  return std::string("DELETE FROM chatlog_replaced WHERE id = NEW.id;\n") + "INSERT INTO chatlog_replaced (" +
         kReplacedColumns + ") SELECT " + kReplacedColumns + " FROM chatlog WHERE id = NEW.id;\n";
}

std::string count_out_old() {
  return std::string("INSERT OR REPLACE INTO chatlog_replaced (") + kReplacedColumns +
         ") VALUES (OLD.id, OLD.客户名字, OLD.时间, OLD.所在平台, OLD.ai回复, OLD.本次回复所用时间, OLD.情景监控结果);\n"
         "UPDATE chatlog_replaced SET counted = 1 WHERE id = OLD.id;\n";
}

// The summaries built from the records as they stand (a database written by
// an earlier version, or one whose summaries disagree with its records),
// and the triggers that keep them from then on.
std::string build_summaries() {
  const std::string s = seconds_of("chatlog");
  // The records with a reply, read through an index that holds every
  // column the sums need.
  const std::string with_reply = "id NOT IN (SELECT id FROM chatlog WHERE ai回复 = '')";
  std::string band_sums;
  for (const auto& b : bands("s")) band_sums += ", sum(" + b + ")";
  return std::string(kCreateSummaries) +
         "INSERT INTO chatlog_hour_totals (hour, n, ms, b0, b1, b2, b3, b4, b5) SELECT substr(时间, 1, 13), count(*), "
         "sum(" + millis_of("s") + ")" + band_sums + " FROM (SELECT 时间, " + s + " AS s FROM chatlog WHERE " +
         plain_time("时间") + " AND " + with_reply + ") GROUP BY 1;\n"
         "INSERT INTO chatlog_odd_times (id) SELECT id FROM chatlog WHERE NOT " + plain_time("时间") + ";\n"
         "INSERT INTO chatlog_customers (name, n, answered, last, scenario_last) SELECT 客户名字, count(*), "
         "sum(" + with_reply + "), max(时间), max(CASE WHEN 情景监控结果 <> '' THEN 时间 END) "
         "FROM chatlog GROUP BY 客户名字;\n"
         "INSERT INTO chatlog_platform_customers (platform, name, last) SELECT 所在平台, 客户名字, max(时间) "
         "FROM chatlog GROUP BY 所在平台, 客户名字;\n"
         "INSERT INTO chatlog_scenario_customers (scenario, name, last) SELECT 情景监控结果, 客户名字, max(时间) "
         "FROM chatlog WHERE 情景监控结果 <> '' GROUP BY 情景监控结果, 客户名字;\n"
         "CREATE TRIGGER chatlog_summaries_keep_insert BEFORE INSERT ON chatlog BEGIN\n" + keep_aside() + "END;\n"
         "CREATE TRIGGER chatlog_summaries_keep_update BEFORE UPDATE ON chatlog WHEN NEW.id IS NOT OLD.id "
         "BEGIN\n" + keep_aside() + "END;\n"
         "CREATE TRIGGER chatlog_summaries_replaced AFTER UPDATE OF counted ON chatlog_replaced "
         "WHEN NEW.counted = 1 BEGIN\n" + count_out("OLD") + "DELETE FROM chatlog_replaced WHERE id = OLD.id;\nEND;\n"
         "CREATE TRIGGER chatlog_summaries_insert AFTER INSERT ON chatlog BEGIN\n"
         "UPDATE chatlog_replaced SET counted = 1 WHERE id = NEW.id;\n" + count_in("NEW") + "END;\n"
         "CREATE TRIGGER chatlog_summaries_delete AFTER DELETE ON chatlog BEGIN\n" + count_out_old() + "END;\n"
         "CREATE TRIGGER chatlog_summaries_update AFTER UPDATE ON chatlog BEGIN\n" + count_out_old() +
         "UPDATE chatlog_replaced SET counted = 1 WHERE id = NEW.id AND NEW.id IS NOT OLD.id;\n" + count_in("NEW") +
         "END;\n";
}

// The triggers that keep the summaries.
constexpr const char* kSummaryTriggers[] = {"chatlog_summaries_keep_insert", "chatlog_summaries_keep_update",
                                            "chatlog_summaries_replaced",    "chatlog_summaries_insert",
                                            "chatlog_summaries_delete",      "chatlog_summaries_update"};

// The form of the summaries and their triggers, kept in the database's
// user_version: a database whose summaries have another form (or none)
// gets them built again.
constexpr int kSummariesVersion = 2;

// Schema work and the reception threads' inserts of this process take
// turns: a first start after an update builds the summaries of every record
// while holding the write lock, which may take longer than an insert would
// wait for it.
std::mutex& schema_mutex() {
  static std::mutex mu;
  return mu;
}

// A local time as the record stores it, or in another form `format`.
std::string format_local(std::chrono::system_clock::time_point tp, const char* format = "%Y-%m-%d %H:%M:%S") {
  std::time_t t = std::chrono::system_clock::to_time_t(tp);
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, format, &tm);
  return buf;
}

// One record as it is written.
struct Record {
  std::string customer_name, when, platform, ai_response, customer_question;
  double response_time = 0;
  std::optional<std::string> reference;
  std::string scenario;

  size_t bytes() const {
    return sizeof(Record) + customer_name.size() + when.size() + platform.size() + ai_response.size() +
           customer_question.size() + (reference ? reference->size() : 0) + scenario.size();
  }
  // Its line in the error log when it was never written.
  std::string named() const { return when + " 客户“" + customer_name + "”（" + platform + "）"; }
};

std::int64_t insert_row(Db& db, Stmt& insert, const Record& r) {
  Transaction tx(db);
  insert.reset();
  insert.bind(1, r.customer_name)
      .bind(2, r.when)
      .bind(3, r.platform)
      .bind(4, r.ai_response)
      .bind(5, r.customer_question)
      .bind(6, r.response_time)
      .bind(7, r.reference)
      .bind(8, r.scenario)
      .run();
  std::int64_t id = db.last_insert_id();
  tx.commit();
  return id;
}

void say_inserted(std::int64_t id) { std::cout << "成功插入聊天记录，ID: " << id << std::endl; }

int primary(const DbError& e) { return e.code() & 0xff; }

// Another program holds the database's write lock.
bool is_busy(const DbError& e) { return primary(e) == SQLITE_BUSY; }

// The record itself is refused (a value the table does not take): writing
// it again cannot help.
bool is_refused(const DbError& e) {
  const int code = primary(e);
  return code == SQLITE_CONSTRAINT || code == SQLITE_TOOBIG || code == SQLITE_MISMATCH || code == SQLITE_RANGE;
}

// The file itself cannot be used as it is: no database, damaged, opened
// read-only (while its folder may be writable).
bool is_damage(const DbError& e) {
  const int code = primary(e);
  return code == SQLITE_NOTADB || code == SQLITE_CORRUPT || e.code() == SQLITE_READONLY;
}

// A failed write that setting the chat log up again may mend: the file
// damaged or replaced, the table missing or of an older form. A full disc
// or a failing disc is waited out instead.
bool may_mend(const DbError& e) {
  const int code = primary(e);
  return is_damage(e) || code == SQLITE_CANTOPEN || code == SQLITE_ERROR || code == SQLITE_SCHEMA;
}

// ------------------------------------------------------------------ news

// What the seller has been told, and what is still to be told. Never
// destroyed: the keeping thread may tell at the program's end.
struct Newsroom {
  std::mutex mu;
  std::optional<std::string> trouble;
  std::deque<ChatLogNews> queue;
  std::mutex tell_mu;  // one call of the listener at a time
  std::function<void(const ChatLogNews&)> listener;
};
Newsroom& newsroom() {
  static auto* n = new Newsroom;
  return *n;
}

void say(ChatLogNews::Kind kind, std::string text) {
  Newsroom& n = newsroom();
  std::lock_guard lk(n.mu);
  n.queue.push_back(ChatLogNews{kind, std::move(text)});
}

// A record or the chat log's set-up failed for `reason`: told when the
// trouble begins, not again while it lasts.
std::string trouble_text(const std::string& reason) {
  return "聊天记录无法保存：" + reason + "。接待照常进行，聊天记录暂存在内存中，恢复后按顺序写入";
}

void in_trouble(const std::string& reason) {
  Newsroom& n = newsroom();
  std::lock_guard lk(n.mu);
  if (!n.trouble) n.queue.push_back(ChatLogNews{ChatLogNews::trouble, trouble_text(reason)});
  n.trouble = reason;
}

std::optional<std::string> trouble_reason() {
  Newsroom& n = newsroom();
  std::lock_guard lk(n.mu);
  return n.trouble;
}

// A record was written: the trouble, if any, is over.
void out_of_trouble(size_t still_kept) {
  Newsroom& n = newsroom();
  std::lock_guard lk(n.mu);
  if (!n.trouble) return;
  n.trouble.reset();
  n.queue.push_back(ChatLogNews{
      ChatLogNews::recovered,
      still_kept ? "聊天记录已恢复保存，暂存的" + std::to_string(still_kept) + "条聊天记录正在按顺序写入"
                 : std::string("聊天记录已恢复保存")});
}

// Tells what is queued; called with no lock of the chat log held.
void tell_news() {
  Newsroom& n = newsroom();
  std::lock_guard tell(n.tell_mu);
  for (;;) {
    ChatLogNews item;
    {
      std::lock_guard lk(n.mu);
      if (n.queue.empty()) return;
      item = std::move(n.queue.front());
      n.queue.pop_front();
    }
    std::cerr << item.text << "\n";
    if (n.listener) n.listener(item);
  }
}

// ------------------------------------------------------------------ set-up

// A local time for the names of files set aside.
std::string file_stamp() { return format_local(std::chrono::system_clock::now(), "%Y%m%d-%H%M%S"); }

constexpr const char* kSideFiles[] = {"-wal", "-shm", "-journal"};

bool exists_at(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

// A free name beside `db` for a file set aside: chatlog-<kind>-<date>.db
// (its side files free too).
std::filesystem::path dated_beside(const std::filesystem::path& db, const std::string& kind) {
  const std::string base = (db.parent_path() / db.stem()).string() + "-" + kind + "-" + file_stamp();
  for (int n = 0;; ++n) {
    const std::string name = base + (n ? "-" + std::to_string(n) : "") + db.extension().string();
    bool free = !exists_at(name);
    for (const char* side : kSideFiles) free = free && !exists_at(name + side);
    if (free) return name;
  }
}

// Moves the database (whatever stands at its name) and its side files,
// whole, to a dated name beside it; returns that name. Throws the DbError
// `why` with the reason when the file cannot be moved.
std::filesystem::path move_aside(const std::filesystem::path& db, const DbError& why) {
  const std::filesystem::path to = dated_beside(db, "damaged");
  if (::rename(db.c_str(), to.c_str()) != 0)
    throw DbError(why.code(), std::string(why.what()) + "; it cannot be moved aside: " + std::strerror(errno));
  for (const char* side : kSideFiles) {
    const std::string from = db.string() + side;
    if (exists_at(from)) ::rename(from.c_str(), (to.string() + side).c_str());
  }
  return to;
}

// A copy of the whole database beside it, made through the database
// itself (its write-ahead log included); returns its name.
std::filesystem::path copy_beside(Db& db, const std::filesystem::path& file) {
  const std::filesystem::path to = dated_beside(file, "copy");
  int rc;
  {
    Db copy(to);
    sqlite3_backup* b = sqlite3_backup_init(copy.handle(), "main", db.handle(), "main");
    if (!b) throw DbError(sqlite3_extended_errcode(copy.handle()), sqlite3_errmsg(copy.handle()));
    rc = sqlite3_backup_step(b, -1);
    sqlite3_backup_finish(b);
  }
  if (rc != SQLITE_DONE) {
    std::error_code ec;
    std::filesystem::remove(to, ec);
    throw DbError(rc, std::string("the database cannot be copied: ") + sqlite3_errstr(rc));
  }
  return to;
}

// The file is a database, but its table chatlog is not of this program.
class ForeignChatLog : public DbError {
 public:
  explicit ForeignChatLog(const std::string& what) : DbError(SQLITE_ERROR, what) {}
};

// The columns of table chatlog, each with what an older table that lacks
// it gets added.
struct ChatlogColumn {
  const char* name;
  const char* added;
};
constexpr ChatlogColumn kChatlogColumns[] = {
    {"id", nullptr},
    {"客户名字", "TEXT NOT NULL DEFAULT ''"},
    {"时间", "TEXT NOT NULL DEFAULT ''"},
    {"所在平台", "TEXT NOT NULL DEFAULT ''"},
    {"ai回复", "TEXT NOT NULL DEFAULT ''"},
    {"客户问题", "TEXT NOT NULL DEFAULT ''"},
    {"本次回复所用时间", "REAL NOT NULL DEFAULT 0"},
    {"参考的知识", "TEXT"},
    {"情景监控结果", "TEXT DEFAULT ''"},
};

// Table chatlog as this program writes it: an older one (its id the key,
// every column one of ours) gets the columns it lacks; one of another form
// is no chat log of ours.
void fit_chatlog_table(Db& db) {
  auto info = db.prepare("SELECT name, upper(type), pk FROM pragma_table_info('chatlog')");
  std::vector<std::string> have;
  int keys = 0;
  bool id_key = false;
  while (info.step()) {
    const std::string name = info.text(0);
    auto ours = std::find_if(std::begin(kChatlogColumns), std::end(kChatlogColumns),
                             [&](const ChatlogColumn& c) { return name == c.name; });
    if (ours == std::end(kChatlogColumns)) throw ForeignChatLog("表chatlog中有本程序不认识的列“" + name + "”");
    if (info.integer(2) > 0) {
      ++keys;
      id_key = name == "id" && info.text(1) == "INTEGER";
    }
    have.push_back(name);
  }
  if (keys != 1 || !id_key) throw ForeignChatLog("表chatlog的主键不是本程序的id列");
  for (const auto& c : kChatlogColumns)
    if (c.added && std::find(have.begin(), have.end(), c.name) == have.end())
      db.exec(std::string("ALTER TABLE chatlog ADD COLUMN \"") + c.name + "\" " + c.added);
}

// The tables of the summaries' names that are not of a form of ours.
std::vector<std::string> foreign_summaries(Db& db) {
  std::vector<std::string> out;
  auto kind = db.prepare("SELECT type FROM sqlite_schema WHERE name = ?1");
  auto columns = db.prepare("SELECT name FROM pragma_table_info(?1)");
  for (const auto& f : summary_forms()) {
    kind.reset();
    kind.bind(1, f.table);
    if (!kind.step()) continue;
    bool ours = kind.text(0) == "table";
    kind.reset();
    columns.reset();
    columns.bind(1, f.table);
    while (ours && columns.step())
      ours = std::find(f.columns.begin(), f.columns.end(), columns.text(0)) != f.columns.end();
    if (!ours) out.push_back(f.table);
  }
  return out;
}

void build_summaries_again(Db& db) {
  db.exec(drop_summaries());
  db.exec(build_summaries());
  db.exec("PRAGMA user_version = " + std::to_string(kSummariesVersion));
}

// The table, an older table's columns, the indexes and the summaries, on
// an open chat log. A foreign summary table is dropped only after a copy
// of the whole file was made.
void set_up_schema(Db& db, const std::filesystem::path& file) {
  // A file the user may not write opens read-only: every record would fail.
  if (sqlite3_db_readonly(db.handle(), "main") == 1)
    throw DbError(SQLITE_READONLY, "attempt to write a readonly database");
  db.exec("PRAGMA journal_mode=WAL");
  bool again = false;
  const std::vector<std::string> foreign = foreign_summaries(db);
  if (!foreign.empty()) {
    const std::filesystem::path copy = copy_beside(db, file);
    std::string names;
    for (const auto& t : foreign) names += (names.empty() ? "" : "、") + t;
    say(ChatLogNews::copied, "聊天记录数据库中的表" + names + "不是本程序的统计表，已将整个数据库复制为“" +
                                 copy.string() + "”，然后重建了统计表");
    again = true;
  }
  Transaction tx(db);
  db.exec(kCreateTable);
  fit_chatlog_table(db);
  db.exec(kCreateIndexes);
  if (again || !chatlog_summaries_ready(db)) build_summaries_again(db);
  tx.commit();
}

// Makes the chat log one this program can write, under schema_mutex(): the
// schema set up; a file that cannot be used (damaged, no database,
// read-only, a folder, a foreign table chatlog) moved aside whole and a
// new chat log made. Returns the open connection. Throws when the chat
// log cannot be made usable (the folder missing or not writable, a full
// disc).
Db set_up_chat_log() {
  const std::filesystem::path file = chatlog_db_path();
  for (int attempt = 0;; ++attempt) {
    std::optional<DbError> damage;
    struct stat st {};
    if (::stat(file.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
      damage.emplace(SQLITE_CANTOPEN, "chatlog.db is not a file");
    } else {
      try {
        Db db(file);
        set_up_schema(db, file);
        return db;
      } catch (const DbError& e) {
        const bool foreign = dynamic_cast<const ForeignChatLog*>(&e) != nullptr;
        if (!foreign && !is_damage(e)) throw;
        damage.emplace(e.code(), e.what());
      }
    }
    if (attempt > 0) throw *damage;  // a new file that cannot be used either
    const std::filesystem::path moved = move_aside(file, *damage);
    say(ChatLogNews::moved_aside, "聊天记录数据库无法使用（" + chat_log_reason(*damage) + "），已将原文件整体移至“" +
                                      moved.string() + "”保留，并新建了聊天记录数据库");
  }
}

using SteadyClock = std::chrono::steady_clock;

// True on the thread that writes the kept records.
thread_local bool t_keeper = false;

// The reception threads' connection, kept open between records: opening the
// file and, as its last connection, closing it (which checkpoints the
// write-ahead log) would cost more than the insert itself; so would
// compiling the insert, with the summaries' triggers, for every record. It
// is opened again when the data folder or the file itself changed (replaced
// or removed).
//
// It also keeps the records that could not be written (another program's
// write lock past the busy time-out, a full disc, a file or folder that
// cannot be written) in memory, oldest first, and writes them on a thread
// of its own as soon as it can; while any is kept, the records that follow
// queue behind it.
struct Writer {
  // Made first and so gone last: the keeping thread takes turns on it.
  Writer() { schema_mutex(); }
  ~Writer() {
    const LostChatRecords lost = stop_keeping(SteadyClock::now());
    if (lost.count) std::cerr << lost.count << " chat records not written: " << lost.reason << "\n" << lost.named;
  }

  std::mutex mu;  // the connection
  std::unique_ptr<Db> db;
  std::unique_ptr<Stmt> insert;  // of db (finalized before it is closed)
  std::filesystem::path path;
  dev_t dev = 0;
  ino_t ino = 0;
  // Under mu: when the connection began to wait for the lock.
  SteadyClock::time_point busy_since;
  // No wait for the lock goes on past this (the program's end).
  std::atomic<SteadyClock::rep> give_up_at{SteadyClock::time_point::max().time_since_epoch().count()};
  // The program ends by this (end_chat_records_by): the reception threads'
  // waits end kKeptLastTry before it, the last try of the kept records by it.
  std::atomic<SteadyClock::rep> last_at{SteadyClock::time_point::max().time_since_epoch().count()};

  std::mutex keep_mu;
  std::condition_variable keep_cv;
  std::deque<Record> kept;  // the oldest is written first, and taken off once written
  size_t kept_bytes = 0;
  size_t writing = 0;  // records being written by their own (reception) thread
  bool quit = false;
  std::thread keeper;
  std::vector<std::string> dropped;  // records the table refused on the keeping thread

  Db& get() {
    const auto want = chatlog_db_path();
    struct stat st {};
    const bool exists = ::stat(want.c_str(), &st) == 0;
    if (!db || want != path || !exists || st.st_dev != dev || st.st_ino != ino) {
      reset();
      auto fresh = std::make_unique<Db>(open_chatlog_db());
      if (::stat(want.c_str(), &st) != 0) throw DbError(14, "unable to open database file: " + want.string());
      // The busy time-out as every connection has it, but ended early at
      // the program's end.
      sqlite3_busy_handler(fresh->handle(), &Writer::wait_for_lock, this);
      insert = std::make_unique<Stmt>(fresh->prepare(
          "INSERT INTO chatlog (客户名字, 时间, 所在平台, ai回复, 客户问题, 本次回复所用时间, "
          "参考的知识, 情景监控结果) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)"));
      db = std::move(fresh);
      path = want;
      dev = st.st_dev;
      ino = st.st_ino;
    }
    return *db;
  }

  void reset() {
    insert.reset();
    db.reset();
  }

  // Under schema_mutex() and mu. With `mend`, a write that fails because
  // the chat log cannot be used as it is gets it set up again (a damaged
  // file moved aside) and is tried once more.
  std::int64_t write(const Record& r, bool mend) {
    try {
      Db& d = get();
      return insert_row(d, *insert, r);
    } catch (const DbError& e) {
      // Never reuse a connection after a failure, but for a full disc: the
      // transaction was rolled back, and closing the last connection would
      // check the write-ahead log into the file (the next record then goes
      // in, the one after it fails, and so on while the disc stays full).
      if (primary(e) != SQLITE_FULL) reset();
      if (!mend || is_busy(e) || is_refused(e) || !may_mend(e)) throw;
    } catch (...) {
      reset();
      throw;
    }
    set_up_chat_log();
    try {
      Db& d = get();
      return insert_row(d, *insert, r);
    } catch (...) {
      reset();
      throw;
    }
  }

  static int wait_for_lock(void* self, int tries) {
    auto& w = *static_cast<Writer*>(self);
    const auto now = SteadyClock::now();
    if (tries == 0) w.busy_since = now;
    auto until = std::min(w.busy_since + std::chrono::milliseconds(kBusyTimeoutMs), w.give_up_time());
    if (!t_keeper) until = std::min(until, at(w.last_at) - kKeptLastTry);
    if (now >= until) return 0;
    std::this_thread::sleep_for(std::min<SteadyClock::duration>(std::chrono::milliseconds(10), until - now));
    return 1;
  }

  static SteadyClock::time_point at(const std::atomic<SteadyClock::rep>& t) {
    return SteadyClock::time_point(SteadyClock::duration(t.load()));
  }
  SteadyClock::time_point give_up_time() const { return at(give_up_at); }

  // Puts the record behind those kept, if any are, and returns true; else,
  // with `writing`, counts it as written by its own thread until written().
  bool keep_behind(Record& r, bool writing_it) {
    std::lock_guard lk(keep_mu);
    if (kept.empty()) {
      writing += writing_it;
      return false;
    }
    keep_locked(std::move(r));
    return true;
  }

  // A record that its own thread wrote, or, when `r` is given, kept after
  // it could not be written.
  void written(Record* r) {
    std::lock_guard lk(keep_mu);
    --writing;
    keep_cv.notify_all();
    if (r) keep_locked(std::move(*r));
  }

  void keep_locked(Record&& r) {
    if (!kept.empty() && (kept.size() >= kMaxKeptRecords || kept_bytes + r.bytes() > kMaxKeptBytes))
      throw DbError(SQLITE_FULL, "暂存的聊天记录已达上限（已暂存" + std::to_string(kept.size()) + "条），客户“" +
                                     r.customer_name + "”的本条聊天记录未能保存");
    kept_bytes += r.bytes();
    kept.push_back(std::move(r));
    if (!keeper.joinable()) keeper = std::thread([this] { write_kept(); });
    keep_cv.notify_all();
  }

  // The keeping thread: the oldest kept record, again and again, each try
  // waiting for the lock as long as a connection does.
  void write_kept() {
    t_keeper = true;
    std::unique_lock lk(keep_mu);
    for (;;) {
      keep_cv.wait(lk, [&] { return quit || !kept.empty(); });
      if (quit) return;
      const Record& r = kept.front();  // only this thread takes records off
      lk.unlock();
      std::optional<std::int64_t> id;
      std::optional<DbError> failed;
      {
        std::lock_guard schema(schema_mutex());
        std::lock_guard c(mu);
        try {
          id = write(r, true);
        } catch (const DbError& e) {
          failed = e;
        } catch (const std::exception& e) {
          failed = DbError(SQLITE_ERROR, e.what());
        }
      }
      const bool refused = failed && is_refused(*failed);
      if (id) {
        say_inserted(*id);
        std::lock_guard k(keep_mu);
        out_of_trouble(kept.size() - 1);
      } else if (refused) {
        std::cerr << "chat record of " << r.customer_name << " not written: " << failed->what() << "\n";
      } else if (!is_busy(*failed)) {
        in_trouble(chat_log_reason(*failed));
      }
      tell_news();
      lk.lock();
      if (id || refused) {
        if (refused) dropped.push_back(kept.front().named() + "：" + chat_log_reason(*failed));
        kept_bytes -= kept.front().bytes();
        kept.pop_front();
        if (kept.empty()) keep_cv.notify_all();
      } else if (SteadyClock::now() >= give_up_time()) {
        keep_cv.wait(lk, [&] { return quit; });  // the program ends
      } else {
        // Another failure (a full disc, a file being replaced) pauses a
        // while before the next try; the lock was waited for already.
        const auto pause = is_busy(*failed) ? std::chrono::milliseconds(10) : std::chrono::milliseconds(1000);
        keep_cv.wait_for(lk, pause, [&] { return quit; });
      }
    }
  }

  // Gives the kept records, and those being written by their own thread,
  // until `deadline` (and no later than the program's end allows), then
  // ends the keeping thread and drops what is still kept; returns those
  // and the ones dropped before.
  LostChatRecords stop_keeping(SteadyClock::time_point deadline) {
    deadline = std::min(deadline, at(last_at));
    std::unique_lock lk(keep_mu);
    LostChatRecords lost;
    if (kept.empty() && writing == 0 && !keeper.joinable() && dropped.empty()) return lost;
    give_up_at = std::min(give_up_at.load(), deadline.time_since_epoch().count());
    keep_cv.notify_all();
    keep_cv.wait_until(lk, deadline, [&] { return kept.empty() && writing == 0; });
    // A record whose wait for the lock ended at the deadline is kept just
    // after it.
    keep_cv.wait_for(lk, std::chrono::milliseconds(100), [&] { return writing == 0; });
    quit = true;
    keep_cv.notify_all();
    // Its try ends by the deadline. A thread started meanwhile, for a record
    // that a reception thread kept at the deadline, ends at once.
    while (keeper.joinable()) {
      std::thread t = std::move(keeper);
      lk.unlock();
      t.join();
      lk.lock();
    }
    for (const auto& line : dropped) lost.named += line + "\n";
    for (const auto& r : kept) lost.named += r.named() + "\n";
    lost.count = dropped.size() + kept.size();
    const std::optional<std::string> trouble = trouble_reason();
    lost.reason = trouble ? *trouble : "聊天记录数据库被其他程序占用";
    dropped.clear();
    kept.clear();
    kept_bytes = 0;
    quit = false;
    give_up_at = SteadyClock::time_point::max().time_since_epoch().count();
    return lost;
  }
};

Writer& writer() {
  static Writer w;
  return w;
}

Record make_record(const std::string& customer_name, const std::string& platform, const std::string& ai_response,
                   const std::string& customer_question, double response_time,
                   const std::optional<std::string>& reference, const std::optional<std::string>& timestamp,
                   const std::string& scenario) {
  return Record{customer_name,     timestamp ? *timestamp : local_time_text(),
                platform,          ai_response,
                customer_question, response_time,
                reference,         scenario};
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
  std::optional<Db> db;
  try {
    std::lock_guard schema(schema_mutex());
    db.emplace(set_up_chat_log());
  } catch (const DbError& e) {
    in_trouble(chat_log_reason(e));
    tell_news();
    throw;
  }
  tell_news();
  // The check reads the records and their summaries as one snapshot (every
  // write changes both in one transaction), without the write lock: the
  // reception threads write on meanwhile.
  bool agree;
  {
    Transaction snapshot(*db, false);
    agree = chatlog_summaries_agree(*db);
  }
  if (agree) return;
  std::lock_guard schema(schema_mutex());
  Transaction tx(*db);
  build_summaries_again(*db);
  tx.commit();
}

bool chatlog_summaries_ready(Db& db) {
  auto version = db.prepare("PRAGMA user_version");
  if (!version.step() || version.integer(0) != kSummariesVersion) return false;
  std::string names;
  for (const char* t : kSummaryTriggers) names += std::string(names.empty() ? "'" : ", '") + t + "'";
  auto q = db.prepare("SELECT count(*) FROM sqlite_schema WHERE type = 'trigger' AND name IN (" + names + ")");
  return q.step() && q.integer(0) == static_cast<std::int64_t>(std::size(kSummaryTriggers));
}

namespace {

// The figures of one hour as chatlog_hour_totals holds them, added up from
// reply times as the triggers add them (see count_in and reply_millis).
struct HourFigures {
  std::int64_t n = 0, ms = 0;
  std::array<std::int64_t, 6> bands{};

  void add(double seconds) {
    ++n;
    ms += reply_millis(seconds);
    ++bands[seconds <= 10 ? 0 : seconds <= 15 ? 1 : seconds <= 20 ? 2 : seconds <= 25 ? 3 : seconds <= 30 ? 4 : 5];
  }
  HourFigures& operator-=(const HourFigures& o) {
    n -= o.n;
    ms -= o.ms;
    for (size_t b = 0; b < bands.size(); ++b) bands[b] -= o.bands[b];
    return *this;
  }
  bool operator==(const HourFigures&) const = default;
};

// Every hour of chatlog_hour_totals against the records of that hour: the
// hour's records are read through the time index, one reply time each
// (the long texts stay on disc), and the few that are no message of the
// hour (without a reply, or of another time form) taken out again. Hours
// that have records but no row show in the counts that
// chatlog_summaries_agree compares first.
bool hours_agree(Db& db) {
  std::map<std::string, HourFigures, std::less<>> not_counted;
  auto others = db.prepare(
      "SELECT substr(时间, 1, 13), CAST(本次回复所用时间 AS REAL) FROM chatlog WHERE ai回复 = '' UNION ALL "
      "SELECT substr(c.时间, 1, 13), CAST(c.本次回复所用时间 AS REAL) FROM chatlog_odd_times o "
      "CROSS JOIN chatlog c ON c.id = o.id WHERE c.ai回复 IS NOT ''");
  while (others.step()) not_counted[others.text(0)].add(others.real(1));

  auto hours = db.prepare("SELECT hour, n, ms, b0, b1, b2, b3, b4, b5 FROM chatlog_hour_totals");
  auto records = db.prepare("SELECT CAST(本次回复所用时间 AS REAL) FROM chatlog WHERE 时间 >= ?1 AND 时间 < ?2");
  while (hours.step()) {
    std::string hour = hours.text(0);
    if (hour.size() != 13) return false;
    HourFigures kept;
    kept.n = hours.integer(1);
    kept.ms = hours.integer(2);
    for (size_t b = 0; b < kept.bands.size(); ++b) kept.bands[b] = hours.integer(3 + static_cast<int>(b));

    // Every text that begins with the hour.
    std::string above = hour;
    above.back() = static_cast<char>(above.back() + 1);
    records.reset();
    records.bind(1, hour).bind(2, above);
    HourFigures own;
    while (records.step()) own.add(records.real(0));
    if (auto it = not_counted.find(hour); it != not_counted.end()) own -= it->second;
    if (own != kept) return false;
  }
  return true;
}

}  // namespace

bool chatlog_summaries_agree(Db& db) {
  try {
    // The records are counted through the index that the hours are read
    // through next: a start with a cold disc cache reads it once.
    auto q = db.prepare(
        "SELECT (SELECT count(*) FROM chatlog INDEXED BY chatlog_range_idx), "
        "(SELECT count(*) FROM chatlog WHERE ai回复 = ''), "
        "(SELECT coalesce(sum(n), 0) FROM chatlog_customers), "
        "(SELECT coalesce(sum(answered), 0) FROM chatlog_customers), "
        "(SELECT coalesce(sum(n), 0) FROM chatlog_hour_totals), (SELECT count(*) FROM chatlog_odd_times), "
        "(SELECT count(*) FROM chatlog_odd_times o CROSS JOIN chatlog c ON c.id = o.id), "
        "(SELECT count(*) FROM chatlog_odd_times o CROSS JOIN chatlog c ON c.id = o.id WHERE c.ai回复 IS NOT ''), "
        "(SELECT count(*) FROM chatlog_customers), (SELECT count(*) FROM chatlog_platform_customers), "
        "(SELECT count(*) FROM chatlog_scenario_customers)");
    if (!q.step()) return false;
    const std::int64_t records = q.integer(0), with_reply = records - q.integer(1);
    // Every customer has a platform.
    return q.integer(2) == records && q.integer(3) == with_reply && q.integer(4) + q.integer(7) == with_reply &&
           q.integer(5) == q.integer(6) && q.integer(9) >= q.integer(8) && hours_agree(db);
  } catch (const DbError&) {
    return false;  // a summary table is missing
  }
}

std::string local_time_text() { return format_local(std::chrono::system_clock::now()); }

std::int64_t reply_millis(double seconds) {
  // The same steps as the summaries' SQL (millis_of), in the same double
  // arithmetic: clamped, times 1000, half away from zero, cut to a whole
  // number.
  const double v = std::min(std::max(seconds, -1e9), 1e9);
  return static_cast<std::int64_t>(v * 1000 + (v < 0 ? -0.5 : 0.5));
}

std::int64_t insert_chat_record(const std::string& customer_name, const std::string& platform,
                                const std::string& ai_response, const std::string& customer_question,
                                double response_time, const std::optional<std::string>& reference,
                                const std::optional<std::string>& timestamp, const std::string& scenario) {
  const Record r = make_record(customer_name, platform, ai_response, customer_question, response_time, reference,
                               timestamp, scenario);
  Writer& w = writer();
  std::int64_t id;
  {
    std::lock_guard schema(schema_mutex());
    std::lock_guard lk(w.mu);
    id = w.write(r, false);
  }
  say_inserted(id);
  return id;
}

std::optional<std::int64_t> insert_or_keep_chat_record(const std::string& customer_name, const std::string& platform,
                                                       const std::string& ai_response,
                                                       const std::string& customer_question, double response_time,
                                                       const std::optional<std::string>& reference,
                                                       const std::string& scenario) {
  Record r = make_record(customer_name, platform, ai_response, customer_question, response_time, reference,
                         std::nullopt, scenario);
  Writer& w = writer();
  // Without waiting for the connection, which the keeping thread may hold
  // while it waits for the lock.
  if (w.keep_behind(r, false)) return std::nullopt;
  // What this record made of the chat log's state is told once the locks
  // are given back, also when it fails.
  struct TellAfter {
    ~TellAfter() { tell_news(); }
  } tell_after;
  std::int64_t id;
  {
    std::lock_guard schema(schema_mutex());
    std::lock_guard lk(w.mu);
    if (w.keep_behind(r, true)) return std::nullopt;
    try {
      id = w.write(r, true);
    } catch (const DbError& e) {
      const bool keep = !is_refused(e);
      if (keep && !is_busy(e)) in_trouble(chat_log_reason(e));
      w.written(keep ? &r : nullptr);  // past the bound of what is kept, this throws
      if (!keep) throw;
      return std::nullopt;
    } catch (...) {
      w.written(nullptr);
      throw;
    }
    w.written(nullptr);
  }
  out_of_trouble(kept_chat_records());
  say_inserted(id);
  return id;
}

size_t kept_chat_records() {
  Writer& w = writer();
  std::lock_guard lk(w.keep_mu);
  return w.kept.size();
}

LostChatRecords write_kept_chat_records(std::chrono::milliseconds bound) {
  return writer().stop_keeping(SteadyClock::now() + bound);
}

void end_chat_records_by(std::chrono::steady_clock::time_point last) {
  Writer& w = writer();
  const auto t = last.time_since_epoch().count();
  for (auto now = w.last_at.load(); t < now && !w.last_at.compare_exchange_weak(now, t);) {
  }
}

void on_chat_log_news(std::function<void(const ChatLogNews&)> tell) {
  Newsroom& n = newsroom();
  std::lock_guard lk(n.tell_mu);
  n.listener = std::move(tell);
}

std::optional<std::string> chat_log_trouble() {
  const std::optional<std::string> reason = trouble_reason();
  if (!reason) return std::nullopt;
  return trouble_text(*reason);
}

std::string chat_log_reason(const DbError& e) {
  const int code = primary(e);
  const char* why = code == SQLITE_FULL       ? "磁盘空间已满"
                    : code == SQLITE_NOTADB   ? "文件不是数据库"
                    : code == SQLITE_CORRUPT  ? "数据库文件已损坏"
                    : code == SQLITE_READONLY ? "数据库文件或其文件夹不可写"
                    : code == SQLITE_CANTOPEN ? "无法打开数据库文件"
                    : code == SQLITE_IOERR    ? "读写数据库文件出错"
                    : code == SQLITE_PERM     ? "没有访问权限"
                    : code == SQLITE_BUSY     ? "数据库被其他程序占用"
                    : code == SQLITE_NOMEM    ? "内存不足"
                                              : "数据库出错";
  return std::string(why) + "：" + e.what();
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
      {"小王", "千牛 旗舰店客服", "发什么快递？", "默认发云雀快递，可以备注指定快递。", 8.4, 3, ""},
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
