// A chat log that cannot be used as it is, met at start or by a reception
// thread's record: a damaged or foreign file is moved aside whole under a
// dated name and a new chat log made, an older table gets its missing
// columns, a foreign summary table is dropped only after a copy of the
// whole file was made; each told once, and the records go on being
// written.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "utils/chat_log_news.h"
#include "utils/chatlog_tools.h"
#include "utils/fault_vfs.h"
#include "utils/test_data_home.h"

namespace lq::utils {
namespace {

namespace fs = std::filesystem;
using lq::testing::FaultVfs;

std::string bytes_of(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::vector<std::string> customers(const fs::path& db) {
  Db d(db);
  auto q = d.prepare("SELECT 客户名字 FROM chatlog ORDER BY id");
  std::vector<std::string> out;
  while (q.step()) out.push_back(q.text(0));
  return out;
}

// The files set aside beside the chat log, of one kind ("damaged", "copy").
std::vector<fs::path> set_aside(const std::string& kind) {
  std::vector<fs::path> out;
  for (const auto& e : fs::directory_iterator(chatlog_db_path().parent_path())) {
    const std::string name = e.path().filename().string();
    if (name.rfind("chatlog-" + kind + "-", 0) == 0 && e.path().extension() == ".db") out.push_back(e.path());
  }
  return out;
}

// A chat log of this program holding `n` records, written through a
// connection of its own (the reception writer never opened this file).
void chat_log_with(int n) {
  create_chatlog_table();
  Db d(chatlog_db_path());
  {
    Transaction tx(d);
    auto ins = d.prepare(
        "INSERT INTO chatlog (客户名字, 时间, 所在平台, ai回复, 客户问题, 本次回复所用时间) "
        "VALUES (?1, '2024-05-01 10:00:00', '测试 客服', ?2, '问题', 1)");
    for (int i = 0; i < n; ++i) {
      ins.reset();
      ins.bind(1, "旧客户" + std::to_string(i)).bind(2, std::string(300, 'a')).run();
    }
    tx.commit();
  }
  d.exec("PRAGMA wal_checkpoint(TRUNCATE)");
}

void write_bytes(const fs::path& p, const std::string& bytes) { std::ofstream(p, std::ios::binary) << bytes; }

class ChatLogDamage : public ::testing::Test {
 protected:
  void SetUp() override {
    home_.make_data_dirs();
    FaultVfs::install().clear();
  }
  void TearDown() override {
    FaultVfs::install().clear();
    write_kept_chat_records(std::chrono::milliseconds(0));
  }
  std::vector<ChatLogNews::Kind> kinds() { return heard_.kinds(); }
  std::string texts() { return heard_.texts(); }
  void forget_news() { heard_.forget(); }
  // A reception thread's record, written at once.
  bool written(const std::string& customer) {
    ::testing::internal::CaptureStdout();
    const auto id = insert_or_keep_chat_record(customer, "测试 客服", "回复", "问题", 1.5, std::nullopt, "");
    ::testing::internal::GetCapturedStdout();
    return id.has_value();
  }

  lq::testing::TempDataHome home_;
  lq::testing::ChatLogNewsHeard heard_;
};

struct Damage {
  const char* name;
  // Leaves the chat log damaged; returns what the file set aside must
  // hold afterwards (checked by `kept`).
  std::function<void()> make;
  std::function<void(const fs::path& aside)> kept;
};

std::vector<Damage> damages() {
  const fs::path db = chatlog_db_path();
  return {
      {"truncated",
       [db] {
         chat_log_with(200);
         fs::resize_file(db, fs::file_size(db) / 2);
       },
       [](const fs::path& aside) { EXPECT_GT(fs::file_size(aside), 0u); }},
      {"garbage",
       [db] {
         std::mt19937 random(7);
         std::string bytes(8192, '\0');
         for (auto& c : bytes) c = static_cast<char>(random());
         write_bytes(db, bytes);
       },
       [](const fs::path& aside) { EXPECT_EQ(fs::file_size(aside), 8192u); }},
      {"a folder in its place",
       [db] {
         fs::create_directories(db);
         write_bytes(db / "note.txt", "kept");
       },
       [](const fs::path& aside) { EXPECT_EQ(bytes_of(aside / "note.txt"), "kept"); }},
      {"read-only",
       [db] {
         chat_log_with(3);
         FaultVfs::install().mark_read_only(db);
       },
       [](const fs::path& aside) {
         FaultVfs::install().clear();
         EXPECT_EQ(customers(aside), (std::vector<std::string>{"旧客户0", "旧客户1", "旧客户2"}));
       }},
      {"a table chatlog of another program",
       [db] {
         Db d(db);
         d.exec("CREATE TABLE chatlog (订单号 TEXT, 金额 REAL); INSERT INTO chatlog VALUES ('A1', 9.9)");
       },
       [](const fs::path& aside) {
         Db d(aside);
         auto q = d.prepare("SELECT 订单号 FROM chatlog");
         ASSERT_TRUE(q.step());
         EXPECT_EQ(q.text(0), "A1");
       }},
  };
}

// Each damage met at start: the file is moved aside whole (side files with
// it), told once with its new name, and a new chat log takes records.
TEST_F(ChatLogDamage, AtStartTheFileIsMovedAsideWholeAndANewChatLogMade) {
  for (const Damage& d : damages()) {
    SCOPED_TRACE(d.name);
    fs::remove_all(chatlog_db_path().parent_path());
    fs::create_directories(chatlog_db_path().parent_path());
    forget_news();
    d.make();
    ASSERT_NO_THROW(create_chatlog_table());
    EXPECT_EQ(kinds(), std::vector<ChatLogNews::Kind>{ChatLogNews::moved_aside}) << texts();
    const auto aside = set_aside("damaged");
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_NE(texts().find(aside[0].string()), std::string::npos) << texts();
    d.kept(aside[0]);
    EXPECT_TRUE(fs::is_regular_file(chatlog_db_path()));
    EXPECT_TRUE(written("新客户"));
    EXPECT_EQ(customers(chatlog_db_path()), std::vector<std::string>{"新客户"});
    EXPECT_EQ(chat_log_trouble(), std::nullopt);
  }
}

// The same damage met by a reception thread's record, the file replaced
// under the writer's open connection: the record is written into a new
// chat log at once, and the damage told once.
TEST_F(ChatLogDamage, MetByARecordTheFileIsMovedAsideAndTheRecordWritten) {
  for (const Damage& d : damages()) {
    SCOPED_TRACE(d.name);
    fs::remove_all(chatlog_db_path().parent_path());
    fs::create_directories(chatlog_db_path().parent_path());
    create_chatlog_table();
    ASSERT_TRUE(written("之前"));
    fs::rename(chatlog_db_path(), home_.root() / "before.db");
    for (const char* side : {"-wal", "-shm"}) fs::remove(chatlog_db_path().string() + side);
    forget_news();
    d.make();
    EXPECT_TRUE(written("此后1"));
    EXPECT_TRUE(written("此后2"));
    EXPECT_EQ(kinds(), std::vector<ChatLogNews::Kind>{ChatLogNews::moved_aside}) << texts();
    ASSERT_EQ(set_aside("damaged").size(), 1u);
    d.kept(set_aside("damaged")[0]);
    EXPECT_EQ(customers(chatlog_db_path()), (std::vector<std::string>{"此后1", "此后2"}));
  }
}

// An older table without the scenario column keeps its records and gets
// the column; nothing is set aside and nothing told.
TEST_F(ChatLogDamage, AnOlderTableIsMigrated) {
  {
    Db d(chatlog_db_path());
    d.exec(
        "CREATE TABLE chatlog (id INTEGER PRIMARY KEY AUTOINCREMENT, 客户名字 TEXT NOT NULL, 时间 TEXT NOT NULL, "
        "所在平台 TEXT NOT NULL, ai回复 TEXT NOT NULL, 客户问题 TEXT NOT NULL, 本次回复所用时间 REAL NOT NULL, "
        "参考的知识 TEXT);"
        "INSERT INTO chatlog (客户名字, 时间, 所在平台, ai回复, 客户问题, 本次回复所用时间) "
        "VALUES ('老客户', '2024-05-01 10:00:00', '千牛 店', '好的', '在吗', 2.5)");
  }
  ASSERT_NO_THROW(create_chatlog_table());
  EXPECT_TRUE(written("新客户"));
  EXPECT_EQ(customers(chatlog_db_path()), (std::vector<std::string>{"老客户", "新客户"}));
  Db d(chatlog_db_path());
  auto q = d.prepare("SELECT 情景监控结果, (SELECT sum(n) FROM chatlog_customers) FROM chatlog ORDER BY id");
  ASSERT_TRUE(q.step());
  EXPECT_EQ(q.opt_text(0), std::string());
  EXPECT_EQ(q.integer(1), 2);
  EXPECT_TRUE(set_aside("damaged").empty());
  EXPECT_TRUE(kinds().empty()) << texts();
}

// A table of another program under a summary's name is dropped only after
// a copy of the whole file (which keeps it) was made; the records stay.
TEST_F(ChatLogDamage, AForeignSummaryTableIsCopiedBeforeItIsDropped) {
  chat_log_with(2);
  {
    Db d(chatlog_db_path());
    d.exec(
        "DROP TABLE chatlog_customers; CREATE TABLE chatlog_customers (会员 TEXT, 积分 INTEGER);"
        "INSERT INTO chatlog_customers VALUES ('张三', 120); PRAGMA user_version = 0");
  }
  ASSERT_NO_THROW(create_chatlog_table());
  EXPECT_EQ(kinds(), std::vector<ChatLogNews::Kind>{ChatLogNews::copied}) << texts();
  const auto copies = set_aside("copy");
  ASSERT_EQ(copies.size(), 1u);
  {
    Db copy(copies[0]);
    auto q = copy.prepare("SELECT 会员, 积分 FROM chatlog_customers");
    ASSERT_TRUE(q.step());
    EXPECT_EQ(q.text(0), "张三");
    EXPECT_EQ(q.integer(1), 120);
  }
  EXPECT_TRUE(written("新客户"));
  EXPECT_EQ(customers(chatlog_db_path()), (std::vector<std::string>{"旧客户0", "旧客户1", "新客户"}));
  Db d(chatlog_db_path());
  auto q = d.prepare("SELECT sum(n) FROM chatlog_customers");
  ASSERT_TRUE(q.step());
  EXPECT_EQ(q.integer(0), 3);
  // A second start finds the summaries of its own: no second copy.
  create_chatlog_table();
  EXPECT_EQ(set_aside("copy").size(), 1u);
}

// What cannot be mended at start (the folder of the chat log replaced by a
// file) is told once as the trouble, with its reason, and thrown.
TEST_F(ChatLogDamage, AChatLogThatCannotBeMadeIsTroubleToldWithItsReason) {
  fs::remove_all(chatlog_db_path().parent_path());
  write_bytes(chatlog_db_path().parent_path(), "not a folder");
  EXPECT_THROW(create_chatlog_table(), DbError);
  EXPECT_THROW(create_chatlog_table(), DbError);
  EXPECT_EQ(kinds(), std::vector<ChatLogNews::Kind>{ChatLogNews::trouble});
  ASSERT_TRUE(chat_log_trouble());
  EXPECT_NE(chat_log_trouble()->find("无法打开数据库文件"), std::string::npos) << *chat_log_trouble();
  // Once the folder is back, a record ends the trouble.
  fs::remove(chatlog_db_path().parent_path());
  fs::create_directories(chatlog_db_path().parent_path());
  EXPECT_TRUE(written("恢复后"));
  EXPECT_EQ(chat_log_trouble(), std::nullopt);
  EXPECT_EQ(kinds(), (std::vector<ChatLogNews::Kind>{ChatLogNews::trouble, ChatLogNews::recovered}));
}

}  // namespace
}  // namespace lq::utils
