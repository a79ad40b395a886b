// The dashboard's time range and paging arguments: any text and any page
// numbers give a reply or a refusal, over a small chat record, from the
// summaries and from the records alike.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include <unistd.h>

#include "utils/chatlog_tools.h"
#include "web/queries.h"
#include "web/time_range.h"

// Runs once before the first input and builds the record that the inputs then query. The data
// folder variable is set before the database path is asked for, so the rows land in a folder of
// this process.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  auto home = std::filesystem::temp_directory_path() / ("lq-fuzz-dashboard-" + std::to_string(::getpid()));
  std::filesystem::create_directories(home);
  ::setenv("XDG_DATA_HOME", home.c_str(), 1);
  std::filesystem::create_directories(lq::utils::chatlog_db_path().parent_path());
  lq::utils::create_chatlog_table();
  lq::utils::Db db(lq::utils::chatlog_db_path());
  // Clears rows left by an earlier process that had the same pid.
  db.exec("DELETE FROM chatlog");
  // Seven buyers over nine days: row 29 is buyer 1 on 2025-03-03.
  for (int i = 0; i < 30; ++i)
    db.exec("INSERT INTO chatlog (客户名字, 时间, 所在平台, ai回复, 客户问题, 本次回复所用时间, 情景监控结果) VALUES ('买家" +
            std::to_string(i % 7) + "', '2025-03-0" + std::to_string(1 + i % 9) +
            " 10:00:00', '千牛 店', '答', '问', 3.5, '')");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 16) return 0;
  int64_t page = 0, page_size = 0;
  std::memcpy(&page, data, 8);
  std::memcpy(&page_size, data + 8, 8);
  std::string text(reinterpret_cast<const char*>(data) + 16, size - 16);
  // A fixed time, the day after the last row, makes an input give the same range on each replay.
  const lq::web::LocalSeconds now = 1741588512;  // 2025-03-10 06:35:12 UTC
  lq::web::TimeRange range;
  try {
    range = lq::web::time_range_rule(text, now);
  } catch (const lq::web::BadTimeRange&) {
    return 0;
  }
  (void)lq::web::parse_date(text);
  lq::utils::Db db(lq::utils::chatlog_db_path());
  lq::web::detail::CustomerFilter f;
  f.page = page;
  f.page_size = page_size;
  f.keyword = text.size() < 64 ? text : std::string();
  using lq::web::detail::Plan;
  for (Plan plan : {Plan::best, Plan::records, Plan::summaries}) {
    // BadRequest is an accepted answer, and one from customers skips statistics for that plan; an
    // exception of another type leaves the function and stops the run.
    try {
      (void)lq::web::detail::customers(db, range, f, plan);
      (void)lq::web::detail::statistics(db, range, (page & 1) != 0, plan);
    } catch (const lq::web::detail::BadRequest&) {
    }
  }
  return 0;
}
