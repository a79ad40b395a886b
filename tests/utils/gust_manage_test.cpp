#include "utils/gust_manage.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <thread>
#include <vector>

#include "utils/sqlite_db.h"
#include "utils/test_data_home.h"

namespace lq::utils {
namespace {

std::vector<std::string> table_names() {
  Db db(gust_db_path());
  auto q = db.prepare("SELECT name FROM sqlite_master WHERE type='table' ORDER BY name");
  std::vector<std::string> out;
  while (q.step()) out.push_back(q.text(0));
  return out;
}

class GustManageTest : public ::testing::Test {
 protected:
  void SetUp() override { home_.make_data_dirs(); }
  lq::testing::TempDataHome home_;
};

TEST_F(GustManageTest, NoticeIsNewOnceThenSeenAndNumberEqualsText) {
  ASSERT_FALSE(std::filesystem::exists(gust_db_path()));
  EXPECT_FALSE(check_notion_id_readed(std::int64_t{12}));
  // Only the table of the operation that ran exists.
  EXPECT_EQ(table_names(), std::vector<std::string>{"notions"});
  EXPECT_TRUE(check_notion_id_readed("12"));
  EXPECT_TRUE(check_notion_id_readed(std::int64_t{12}));
  EXPECT_FALSE(check_notion_id_readed("12 "));
}

TEST_F(GustManageTest, PictureCacheKeepsFirstDescriptionAndExactKeys) {
  EXPECT_EQ(check_img_recognized("http://img/a.png"), std::nullopt);
  save_img_recognize_res("http://img/a.png", "一只猫");
  save_img_recognize_res("http://img/a.png", "一只狗");
  EXPECT_EQ(check_img_recognized("http://img/a.png"), "一只猫");
  save_img_recognize_res("http://img/b.png", "");
  EXPECT_EQ(check_img_recognized("http://img/b.png"), "");  // an empty description is a hit
  EXPECT_EQ(check_img_recognized("HTTP://img/a.png"), std::nullopt);
  EXPECT_EQ(check_img_recognized("http://img/a.png "), std::nullopt);
  // A key that looks like SQL is just a key.
  save_img_recognize_res("x' OR '1'='1", "注入");
  EXPECT_EQ(check_img_recognized("y' OR '1'='1"), std::nullopt);
  EXPECT_EQ(check_img_recognized("x' OR '1'='1"), "注入");
}

TEST_F(GustManageTest, CustomerIdentityIsStablePerNameAndPlatform) {
  auto a = get_gust_id("小王", "千牛");
  auto b = get_gust_id("小王", "京东");
  EXPECT_NE(a, b);
  EXPECT_EQ(get_gust_id("小王", "千牛"), a);
  EXPECT_EQ(get_gust_id("小王", "京东"), b);
  EXPECT_NE(get_gust_id("小王 ", "千牛"), a);
}

TEST_F(GustManageTest, ConcurrentCallersEachSeeANoticeNewExactlyOnce) {
  // Several threads ask about the same notices at once: every notice must be
  // reported new exactly once and no call may fail on a lock.
  constexpr int kThreads = 8, kNotices = 30;
  std::atomic<int> fresh{0}, errors{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int n = 0; n < kNotices; ++n) {
        try {
          if (!check_notion_id_readed(std::int64_t{n})) ++fresh;
          get_gust_id("买家" + std::to_string(n), "闲鱼");
        } catch (const DbError&) {
          ++errors;
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(errors.load(), 0);
  EXPECT_EQ(fresh.load(), kNotices);
  Db db(gust_db_path());
  auto q = db.prepare("SELECT COUNT(*), COUNT(DISTINCT name) FROM users");
  ASSERT_TRUE(q.step());
  EXPECT_EQ(q.integer(0), kNotices);
  EXPECT_EQ(q.integer(1), kNotices);
}

TEST(GustManageNoFolderTest, MissingDataFolderIsADatabaseError) {
  lq::testing::TempDataHome home;  // data/ not created
  EXPECT_THROW(check_notion_id_readed("1"), DbError);
  EXPECT_THROW(save_img_recognize_res("k", "v"), DbError);
}

TEST_F(GustManageTest, LockHeldBrieflyByAnotherConnectionIsWaitedFor) {
  // Another connection holds the write lock for a moment; the call waits
  // instead of failing at once.
  check_notion_id_readed("1");
  Db other(gust_db_path());
  other.exec("BEGIN IMMEDIATE");
  std::thread release([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    other.exec("COMMIT");
  });
  EXPECT_FALSE(check_notion_id_readed("2"));
  release.join();
}

}  // namespace
}  // namespace lq::utils
