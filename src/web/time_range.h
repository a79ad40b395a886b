// Local wall-clock times as the dashboard reads and writes them, and the
// rule that turns a time_range argument ("24h", "7d", "30d" or
// "YYYY-MM-DD,YYYY-MM-DD") into a start and an end.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>

namespace lq::web {

// A local date and time without zone, as seconds from 1970-01-01 00:00:00 of
// the local calendar; steps of hours and days are plain additions.
using LocalSeconds = std::int64_t;

inline constexpr LocalSeconds kHour = 3600;
inline constexpr LocalSeconds kDay = 86400;

LocalSeconds to_local_seconds(std::chrono::system_clock::time_point tp);

// "%Y-%m-%d %H:%M:%S", "%Y-%m-%d %H" or "%Y-%m-%d" of a local time.
std::string format_datetime(LocalSeconds t);
std::string format_hour(LocalSeconds t);
std::string format_day(LocalSeconds t);

// "YYYY-MM-DD" with a four-digit year and one- or two-digit month and day,
// a real calendar date; midnight of that day. Nothing for any other text.
std::optional<LocalSeconds> parse_date(const std::string& text);

// A range argument with a part that is no date.
class BadTimeRange : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

struct TimeRange {
  LocalSeconds start = 0;
  LocalSeconds end = 0;
  std::string start_text;
  std::string end_text;
};

// "24h", "7d", "30d": that span up to now. Two dates joined by ",": from the
// first date's midnight to the midnight after the second date. Any other
// text: the last 24 hours. Throws BadTimeRange when one of two parts is no date.
TimeRange time_range_rule(const std::string& text, LocalSeconds now);

}  // namespace lq::web
