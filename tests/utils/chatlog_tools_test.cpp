#include "utils/chatlog_tools.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <set>
#include <thread>
#include <vector>

#include "utils/gust_manage.h"
#include "utils/test_data_home.h"

namespace lq::utils {
namespace {

std::int64_t count_rows() {
  Db db(chatlog_db_path());
  auto q = db.prepare("SELECT COUNT(*) FROM chatlog");
  q.step();
  return q.integer(0);
}

class ChatlogToolsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    home_.make_data_dirs();
    create_chatlog_table();
  }
  lq::testing::TempDataHome home_;
};

TEST_F(ChatlogToolsTest, InsertStoresColumnsAndDefaultsAndPrintsId) {
  const std::string before = local_time_text();
  ::testing::internal::CaptureStdout();
  auto id = insert_chat_record("小王", "千牛 旗舰店", "有货的亲", "有货吗", 3.25);
  const std::string out = ::testing::internal::GetCapturedStdout();
  const std::string after = local_time_text();
  EXPECT_EQ(out, "成功插入聊天记录，ID: " + std::to_string(id) + "\n");

  Db db(chatlog_db_path());
  auto q = db.prepare(
      "SELECT 客户名字, 时间, 所在平台, ai回复, 客户问题, 本次回复所用时间, 参考的知识, 情景监控结果 "
      "FROM chatlog WHERE id = ?1");
  q.bind(1, id);
  ASSERT_TRUE(q.step());
  EXPECT_EQ(q.text(0), "小王");
  // Local time to the second with leading zeros: fixed width, so it sorts as text.
  const std::string when = q.text(1);
  ASSERT_EQ(when.size(), 19u);
  EXPECT_GE(when, before);
  EXPECT_LE(when, after);
  EXPECT_EQ(q.text(2), "千牛 旗舰店");
  EXPECT_EQ(q.text(3), "有货的亲");
  EXPECT_EQ(q.text(4), "有货吗");
  EXPECT_DOUBLE_EQ(q.real(5), 3.25);
  EXPECT_TRUE(q.is_null(6));             // no reference: null
  EXPECT_FALSE(q.is_null(7));            // no scenario: the empty text
  EXPECT_EQ(q.text(7), "");
}

TEST_F(ChatlogToolsTest, GivenTimestampAndTextsAreStoredAsTheyCome) {
  const std::string sneaky = "'); DROP TABLE chatlog; --";
  auto id = insert_chat_record(sneaky, "京东", "答", "问", 1, std::string("参考"),
                               std::string("2025-03-01 09:05:07"), "命中关键词：差评");
  Db db(chatlog_db_path());
  auto q = db.prepare("SELECT 客户名字, 时间, 参考的知识, 情景监控结果 FROM chatlog WHERE id = ?1");
  q.bind(1, id);
  ASSERT_TRUE(q.step());
  EXPECT_EQ(q.text(0), sneaky);
  EXPECT_EQ(q.text(1), "2025-03-01 09:05:07");
  EXPECT_EQ(q.text(2), "参考");
  EXPECT_EQ(q.text(3), "命中关键词：差评");
}

TEST_F(ChatlogToolsTest, IdsIncreaseAndAreNeverReused) {
  auto a = insert_chat_record("a", "p", "r", "q", 1);
  auto b = insert_chat_record("b", "p", "r", "q", 1);
  EXPECT_EQ(b, a + 1);
  Db(chatlog_db_path()).exec("DELETE FROM chatlog WHERE id = " + std::to_string(b));
  EXPECT_EQ(insert_chat_record("c", "p", "r", "q", 1), b + 1);
}

TEST_F(ChatlogToolsTest, CreateKeepsExistingRowsAndIsRepeatable) {
  insert_chat_record("a", "p", "r", "q", 1);
  create_chatlog_table();
  create_chatlog_table();
  EXPECT_EQ(count_rows(), 1);
}

TEST_F(ChatlogToolsTest, ValueTheColumnCannotHoldWritesNothing) {
  insert_chat_record("a", "p", "r", "q", 1);
  // A reply time that is not a number would be stored as null: refused.
  EXPECT_THROW(insert_chat_record("b", "p", "r", "q", std::numeric_limits<double>::quiet_NaN()), DbError);
  EXPECT_EQ(count_rows(), 1);
}

// The summaries' SQL and the dashboard's own reading of a record give a
// reply time the same whole milliseconds, also at the halves, for values
// that are no exact binary fraction, negative ones and absurd ones.
TEST_F(ChatlogToolsTest, ReplyMillisecondsAreTheSameInSqlAndInTheProgram) {
  const double values[] = {0,       0.0004,  0.0005, 0.0015, 1.0005, 2.675,  10,     10.0005, 10.0004999,
                           29.9995, 30.0005, 12.3456789, 0.49999999999999994 / 1000, -0.0005, -2.5,  1e9,
                           2e9,     -3e12,   std::numeric_limits<double>::infinity(), 4503599627.3704955};
  ::testing::internal::CaptureStdout();
  insert_chat_record("a", "p", "r", "q", 1);
  ::testing::internal::GetCapturedStdout();
  Db db(chatlog_db_path());
  // What the triggers store, read from the summary of one record.
  for (double v : values) {
    SCOPED_TRACE(v);
    auto set = db.prepare("UPDATE chatlog SET 本次回复所用时间 = ?1 WHERE id = 1");
    set.bind(1, v).run();
    auto q = db.prepare("SELECT ms FROM chatlog_hour_totals");
    ASSERT_TRUE(q.step());
    EXPECT_EQ(q.integer(0), reply_millis(v));
  }
  // Halves that are exact binary fractions go away from zero.
  EXPECT_EQ(reply_millis(0.0625), 63);
  EXPECT_EQ(reply_millis(-0.0625), -63);
  EXPECT_EQ(reply_millis(12.5), 12500);
  EXPECT_EQ(reply_millis(1e300), 1000000000000);
}

TEST_F(ChatlogToolsTest, ReceptionThreadsWriteAtOnceWhileTheDashboardReads) {
  constexpr int kThreads = 6, kEach = 40;
  std::atomic<int> errors{0};
  std::atomic<bool> done{false};
  std::thread reader([&] {
    while (!done) {
      try {
        count_rows();
      } catch (const DbError&) {
        ++errors;
      }
    }
  });
  std::vector<std::thread> writers;
  std::vector<std::vector<std::int64_t>> ids(kThreads);
  ::testing::internal::CaptureStdout();
  for (int t = 0; t < kThreads; ++t) {
    writers.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        try {
          ids[t].push_back(insert_chat_record("客户" + std::to_string(t), "平台", "r", "q", i));
        } catch (const DbError&) {
          ++errors;
        }
      }
    });
  }
  for (auto& w : writers) w.join();
  done = true;
  reader.join();
  ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(errors.load(), 0);
  std::set<std::int64_t> all;
  for (auto& v : ids) all.insert(v.begin(), v.end());
  EXPECT_EQ(all.size(), static_cast<size_t>(kThreads * kEach));
  EXPECT_EQ(count_rows(), kThreads * kEach);
}

TEST_F(ChatlogToolsTest, RecordsFollowAFileThatWasReplaced) {
  insert_chat_record("a", "p", "r", "q", 1);
  for (const char* suffix : {"", "-wal", "-shm"})
    std::filesystem::remove(chatlog_db_path().string() + suffix);
  create_chatlog_table();
  insert_chat_record("b", "p", "r", "q", 1);
  EXPECT_EQ(count_rows(), 1);
  // A new data folder (another user's, or a test's) gets its own records.
  lq::testing::TempDataHome other;
  other.make_data_dirs();
  create_chatlog_table();
  insert_chat_record("c", "p", "r", "q", 1);
  EXPECT_EQ(count_rows(), 1);
}

// Buyers' names and messages stay the user's own: the record and customer
// databases and their side files are made 0600 whatever the umask, and
// every text goes in as well-formed UTF-8.
TEST_F(ChatlogToolsTest, DatabasesAreOwnerOnlyAndHoldValidUtf8) {
  const mode_t old_umask = ::umask(022);
  std::filesystem::remove(chatlog_db_path());
  create_chatlog_table();
  const std::string bad = std::string("坏\xFF字\xED\xA0\x80") + '\0' + "尾";
  Db keep(chatlog_db_path());  // keeps -wal and -shm in place while we look
  insert_chat_record(bad, "测试", bad, bad, 1);
  check_notion_id_readed("n1");
  get_gust_id(bad, "测试");
  ::umask(old_umask);

  auto mode = [](const std::filesystem::path& p) {
    struct stat st{};
    return ::stat(p.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 0777) : -1;
  };
  for (const auto& db : {chatlog_db_path(), gust_db_path()}) {
    EXPECT_EQ(mode(db), 0600) << db;
    for (const char* side : {"-wal", "-shm", "-journal"}) {
      auto p = db.string() + side;
      if (std::filesystem::exists(p)) EXPECT_EQ(mode(p), 0600) << p;
    }
  }
  EXPECT_TRUE(std::filesystem::exists(chatlog_db_path().string() + "-wal"));

  auto q = keep.prepare("SELECT 客户名字, ai回复, 客户问题 FROM chatlog");
  ASSERT_TRUE(q.step());
  const std::string fffd = "\xEF\xBF\xBD";
  const std::string want = "坏" + fffd + "字" + fffd + fffd + fffd + std::string(1, '\0') + "尾";
  for (int i = 0; i < 3; ++i) EXPECT_EQ(q.text(i), want);
}

// Whether another process would find the database's shared lock range held
// (fcntl locks belong to a process: it must be asked from outside).
bool held_for_others(const std::filesystem::path& db) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    int fd = ::open(db.c_str(), O_RDONLY | O_CLOEXEC);
    struct flock fl{};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = 0x40000000;  // SQLite's lock bytes
    fl.l_len = 512;
    ::_exit(fd >= 0 && ::fcntl(fd, F_GETLK, &fl) == 0 && fl.l_type != F_UNLCK ? 0 : 1);
  }
  int status = 0;
  return pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A connection that is opened (the dashboard's, the writer's again) leaves
// the locks of the process's other connections in place: without them
// another program could check the write-ahead log into the file, or remove
// its shared memory, under a connection still reading it.
TEST_F(ChatlogToolsTest, OpeningAConnectionLeavesTheOthersTheirLocks) {
  Db reading(chatlog_db_path());
  auto q = reading.prepare("SELECT count(*) FROM chatlog");
  ASSERT_TRUE(q.step());
  ASSERT_TRUE(held_for_others(chatlog_db_path()));
  for (int i = 0; i < 2; ++i) {
    Db another(chatlog_db_path());
    EXPECT_TRUE(held_for_others(chatlog_db_path()));
  }
  ::testing::internal::CaptureStdout();
  insert_chat_record("a", "p", "r", "q", 1);
  ::testing::internal::GetCapturedStdout();
  EXPECT_TRUE(held_for_others(chatlog_db_path()));
}

TEST(ChatlogToolsSetupTest, MissingTableOrFolderIsADatabaseError) {
  lq::testing::TempDataHome home;
  EXPECT_THROW(create_chatlog_table(), DbError);  // data/db does not exist
  home.make_data_dirs();
  EXPECT_THROW(insert_chat_record("a", "p", "r", "q", 1), DbError);  // no table yet
  create_chatlog_table();
  EXPECT_EQ(count_rows(), 0);
}

}  // namespace
}  // namespace lq::utils
