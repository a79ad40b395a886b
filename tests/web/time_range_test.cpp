/*
 * Checks how a time range text becomes a start and an end, and how local seconds are printed as
 * date, hour and day keys. Each range test passes its own "now" to time_range_rule, so no result
 * depends on the clock. The number of comma-separated parts decides the outcome: two parts must
 * both be dates or BadTimeRange is thrown, while other unknown text quietly gives the last 24
 * hours.
 */
#include "web/time_range.h"

#include <gtest/gtest.h>

namespace lq::web {
namespace {

// The parsed date is dereferenced unchecked, so pass only valid dates; it counts as that day's
// midnight.
LocalSeconds at(const char* date, int h, int m, int s) { return *parse_date(date) + h * 3600 + m * 60 + s; }

TEST(TimeRangeTest, FixedSpansEndNow) {
  const LocalSeconds now = at("2025-03-10", 14, 35, 12);
  struct Case {
    const char* text;
    const char* start;
  } cases[] = {
      {"24h", "2025-03-09 14:35:12"},
      {"7d", "2025-03-03 14:35:12"},
      {"30d", "2025-02-08 14:35:12"},
      // Anything that is not two parts falls back to the last 24 hours.
      {"", "2025-03-09 14:35:12"},
      {"2025-03-01", "2025-03-09 14:35:12"},
      {"2025-03-01,2025-03-02,2025-03-03", "2025-03-09 14:35:12"},
      {"1d", "2025-03-09 14:35:12"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto r = time_range_rule(c.text, now);
    EXPECT_EQ(r.start_text, c.start);
    EXPECT_EQ(r.end_text, "2025-03-10 14:35:12");
    EXPECT_EQ(r.end, now);
  }
}

TEST(TimeRangeTest, TwoDatesCoverTheSecondDayWhole) {
  const LocalSeconds now = at("2025-03-10", 14, 35, 12);
  auto r = time_range_rule("2025-03-01,2025-03-02", now);
  EXPECT_EQ(r.start_text, "2025-03-01 00:00:00");
  // The end is the midnight after the second date, so 2025-03-02 gives 2025-03-03 00:00:00.
  EXPECT_EQ(r.end_text, "2025-03-03 00:00:00");
  // One- or two-digit month and day; month and year ends roll over.
  EXPECT_EQ(time_range_rule("2025-2-28,2025-2-28", now).end_text, "2025-03-01 00:00:00");
  EXPECT_EQ(time_range_rule("2024-02-29,2024-12-31", now).end_text, "2025-01-01 00:00:00");
  // A first date after the second is taken as it is.
  auto rev = time_range_rule("2025-03-05,2025-03-01", now);
  // Start is 03-05 00:00 and end 03-02 00:00, three days earlier; the two are not swapped.
  EXPECT_LT(rev.end, rev.start);
}

TEST(TimeRangeTest, APartThatIsNoDateIsRefused) {
  // An empty part still counts as a part, so "2025-03-01," and "," throw instead of falling back.
  for (const char* text : {"2025-13-01,2025-03-02", "2025-03-01,2025-02-30", "2025-02-29,2025-03-01",
                           "2025-03-01,", ",", "25-03-01,25-03-02", " 2025-03-01,2025-03-02",
                           "2025-03-01,2025-03-02 ", "2025/03/01,2025/03/02", "2025-003-01,2025-03-02"}) {
    SCOPED_TRACE(text);
    EXPECT_THROW(time_range_rule(text, 0), BadTimeRange);
  }
}

TEST(TimeRangeTest, KeysOfHoursAndDays) {
  const LocalSeconds t = at("2025-03-01", 9, 5, 7);
  EXPECT_EQ(format_datetime(t), "2025-03-01 09:05:07");
  EXPECT_EQ(format_hour(t), "2025-03-01 09");
  EXPECT_EQ(format_day(t), "2025-03-01");
  // Just before 1970 a Unix-style count is negative, where division truncating toward zero would
  // give the wrong day.
  EXPECT_EQ(format_datetime(at("1969-12-31", 23, 59, 59)), "1969-12-31 23:59:59");
}

}  // namespace
}  // namespace lq::web
