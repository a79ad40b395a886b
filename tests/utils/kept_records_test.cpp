// Chat records that meet another program's write lock on the database: kept
// in memory, in order, and written once the lock is free; bounded; given one
// more try at the program's end. The lock is held by the sqlite3 shell in a
// process of its own, so every first record waits the whole busy time-out.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "utils/chat_log_news.h"
#include "utils/chatlog_tools.h"
#include "utils/fault_vfs.h"
#include "utils/test_data_home.h"
#include "utils/write_lock_holder.h"

namespace lq::utils {
namespace {

using lq::testing::WriteLockHolder;

std::vector<std::string> customers_written() {
  Db db(chatlog_db_path());
  auto q = db.prepare("SELECT 客户名字 FROM chatlog ORDER BY id");
  std::vector<std::string> out;
  while (q.step()) out.push_back(q.text(0));
  return out;
}

std::optional<std::int64_t> record(const std::string& customer, const std::string& reply = "回复") {
  return insert_or_keep_chat_record(customer, "测试 客服", reply, "问题", 1.5, std::nullopt, "");
}

// Waits, with a generous limit, until no record is kept.
bool all_written() {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (kept_chat_records() > 0 && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  return kept_chat_records() == 0;
}

class KeptRecords : public ::testing::Test {
 protected:
  void SetUp() override {
    home_.make_data_dirs();
    create_chatlog_table();
  }
  void TearDown() override { write_kept_chat_records(std::chrono::milliseconds(0)); }
  lq::testing::TempDataHome home_;
};

// The first record waits the busy time-out and is kept; those that follow
// are kept behind it at once; all are written once the lock is free, each
// once, in the order they came, and the next goes straight in.
TEST_F(KeptRecords, AreWrittenOnceInOrderWhenTheLockIsFree) {
  {
    WriteLockHolder other(chatlog_db_path());
    ASSERT_TRUE(other.holding());
    EXPECT_EQ(record("客户1"), std::nullopt);
    for (const char* c : {"客户2", "客户3", "客户4", "客户5"}) EXPECT_EQ(record(c), std::nullopt);
    EXPECT_EQ(kept_chat_records(), 5u);
    EXPECT_TRUE(customers_written().empty());
  }
  ASSERT_TRUE(all_written());
  EXPECT_EQ(customers_written(), (std::vector<std::string>{"客户1", "客户2", "客户3", "客户4", "客户5"}));
  EXPECT_NE(record("客户6"), std::nullopt);
  EXPECT_EQ(customers_written().size(), 6u);
}

// At the end the kept records get their last try: written when the lock is
// free by then, else dropped and counted, and never written later.
TEST_F(KeptRecords, GetOneMoreTryAtTheEnd) {
  {
    WriteLockHolder other(chatlog_db_path());
    ASSERT_TRUE(other.holding());
    EXPECT_EQ(record("客户1"), std::nullopt);
    EXPECT_EQ(record("客户2"), std::nullopt);
    const LostChatRecords lost = write_kept_chat_records(std::chrono::milliseconds(200));
    EXPECT_EQ(lost.count, 2u);
    // Each named with its buyer, for the error log.
    EXPECT_NE(lost.named.find("客户“客户1”（测试 客服）"), std::string::npos) << lost.named;
    EXPECT_NE(lost.named.find("客户“客户2”（测试 客服）"), std::string::npos) << lost.named;
    EXPECT_EQ(kept_chat_records(), 0u);
  }
  EXPECT_NE(record("客户3"), std::nullopt);
  EXPECT_EQ(customers_written(), std::vector<std::string>{"客户3"});

  WriteLockHolder other(chatlog_db_path());
  ASSERT_TRUE(other.holding());
  EXPECT_EQ(record("客户4"), std::nullopt);
  other.release();
  EXPECT_EQ(write_kept_chat_records(std::chrono::seconds(30)).count, 0u);
  EXPECT_EQ(customers_written(), (std::vector<std::string>{"客户3", "客户4"}));
}

// What is kept is bounded in records and in bytes: past either a record
// fails as any other failure does, and those kept stay.
TEST_F(KeptRecords, AreBoundedInNumberAndSize) {
  {
    WriteLockHolder other(chatlog_db_path());
    ASSERT_TRUE(other.holding());
    EXPECT_EQ(record("客户0"), std::nullopt);
    EXPECT_THROW(record("大", std::string(kMaxKeptBytes, 'x')), DbError);
    for (size_t i = 1; i < kMaxKeptRecords; ++i) ASSERT_EQ(record("客户" + std::to_string(i)), std::nullopt);
    EXPECT_THROW(record("多一条"), DbError);
    EXPECT_EQ(kept_chat_records(), kMaxKeptRecords);
  }
  ASSERT_TRUE(all_written());
  const auto written = customers_written();
  ASSERT_EQ(written.size(), kMaxKeptRecords);
  for (size_t i = 0; i < written.size(); ++i) EXPECT_EQ(written[i], "客户" + std::to_string(i));
}

// Records that cannot be written for another reason than a lock (a full
// disc, the chat log's folder replaced by a file): kept in order, the
// trouble told once with its reason however many records meet it, and all
// written, in order, once the cause is gone; that is told once too.
TEST_F(KeptRecords, ThatMeetAFullDiscOrALostFolderAreWrittenOnceTheyCan) {
  namespace fs = std::filesystem;
  auto& vfs = lq::testing::FaultVfs::install();
  const fs::path folder = chatlog_db_path().parent_path(), away = home_.root() / "db-away";
  struct Case {
    const char* name;
    std::function<void()> break_it, mend_it;
    const char* reason;
  };
  const Case cases[] = {
      {"a full disc", [&] { vfs.full = true; }, [&] { vfs.full = false; }, "磁盘空间已满"},
      {"the chat log's folder replaced by a file",
       [&] {
         fs::rename(folder, away);
         std::ofstream(folder) << "x";
       },
       [&] {
         fs::remove(folder);
         fs::rename(away, folder);
       },
       "无法打开数据库文件"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    lq::testing::ChatLogNewsHeard heard;
    const size_t before = customers_written().size();
    ASSERT_NE(record("之前"), std::nullopt);
    c.break_it();
    for (const char* customer : {"客户1", "客户2", "客户3"}) EXPECT_EQ(record(customer), std::nullopt);
    EXPECT_EQ(kept_chat_records(), 3u);
    EXPECT_EQ(heard.kinds(), std::vector<ChatLogNews::Kind>{ChatLogNews::trouble});
    EXPECT_NE(heard.texts().find(c.reason), std::string::npos) << heard.texts();
    c.mend_it();
    ASSERT_TRUE(all_written());
    const auto written = customers_written();
    ASSERT_EQ(written.size(), before + 4);
    EXPECT_EQ(std::vector<std::string>(written.end() - 4, written.end()),
              (std::vector<std::string>{"之前", "客户1", "客户2", "客户3"}));
    EXPECT_EQ(heard.kinds(), (std::vector<ChatLogNews::Kind>{ChatLogNews::trouble, ChatLogNews::recovered}));
    EXPECT_EQ(chat_log_trouble(), std::nullopt);
  }
}

}  // namespace
}  // namespace lq::utils
