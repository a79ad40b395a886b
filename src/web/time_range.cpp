/*
 * Keeps local wall-clock time as a plain count of seconds and converts it to and from calendar
 * fields. One helper splits a count for the three formatters, and the date parser goes the other
 * way. The range rule uses both sides: it works out the bounds from the argument and the caller's
 * now, then renders them as text.
 */
#include "web/time_range.h"

#include <time.h>

#include <cstdio>
#include <regex>

namespace lq::web {

namespace {

using namespace std::chrono;

struct Civil {
  int y;
  unsigned m, d, hh, mm, ss;
};

// Rounds the day down before 1970 too, so the rest stays in 0..86399: t = -1 gives day -1 and rest
// 86399, which is 1969-12-31 23:59:59.
Civil civil(LocalSeconds t) {
  LocalSeconds days_count = t >= 0 ? t / kDay : -((-t + kDay - 1) / kDay);
  LocalSeconds rest = t - days_count * kDay;
  year_month_day ymd{sys_days{days{days_count}}};
  return {int(ymd.year()), unsigned(ymd.month()), unsigned(ymd.day()), unsigned(rest / 3600),
          unsigned(rest % 3600 / 60), unsigned(rest % 60)};
}

}  // namespace

LocalSeconds to_local_seconds(system_clock::time_point tp) {
  std::time_t tt = system_clock::to_time_t(tp);
  std::tm tm{};
  localtime_r(&tt, &tm);
  // The local fields are counted as if they were UTC, so the zone offset ends up inside the number
  // and civil() gets the same fields back.
  year_month_day ymd{year{tm.tm_year + 1900}, month{unsigned(tm.tm_mon + 1)}, day{unsigned(tm.tm_mday)}};
  return LocalSeconds(sys_days{ymd}.time_since_epoch().count()) * kDay + tm.tm_hour * 3600 +
         tm.tm_min * 60 + tm.tm_sec;
}

std::string format_datetime(LocalSeconds t) {
  Civil c = civil(t);
  char buf[40];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02u %02u:%02u:%02u", c.y, c.m, c.d, c.hh, c.mm, c.ss);
  return buf;
}

std::string format_hour(LocalSeconds t) {
  Civil c = civil(t);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02u %02u", c.y, c.m, c.d, c.hh);
  return buf;
}

std::string format_day(LocalSeconds t) {
  Civil c = civil(t);
  char buf[24];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", c.y, c.m, c.d);
  return buf;
}

std::optional<LocalSeconds> parse_date(const std::string& text) {
  static const std::regex form(R"(^(\d{4})-(\d{1,2})-(\d{1,2})$)");
  std::smatch m;
  if (!std::regex_match(text, m, form)) return std::nullopt;
  year_month_day ymd{year{std::stoi(m[1])}, month{unsigned(std::stoi(m[2]))}, day{unsigned(std::stoi(m[3]))}};
  // The pattern lets through 2023-02-30 and the year 0000; ok() turns down the first, the year
  // check the second.
  if (!ymd.ok() || int(ymd.year()) < 1) return std::nullopt;
  return LocalSeconds(sys_days{ymd}.time_since_epoch().count()) * kDay;
}

TimeRange time_range_rule(const std::string& text, LocalSeconds now) {
  TimeRange r;
  r.end = now;
  if (text == "7d") {
    r.start = now - 7 * kDay;
  } else if (text == "30d") {
    r.start = now - 30 * kDay;
  } else if (text == "24h") {
    r.start = now - kDay;
  } else {
    auto comma = text.find(',');
    if (comma != std::string::npos && text.find(',', comma + 1) == std::string::npos) {
      const std::string first = text.substr(0, comma), second = text.substr(comma + 1);
      auto a = parse_date(first), b = parse_date(second);
      auto no_date = [](const std::string& part) {
        return BadTimeRange("时间范围无效：“" + part + "”不是日期（应为 YYYY-MM-DD）");
      };
      if (!a) throw no_date(first);
      if (!b) throw no_date(second);
      r.start = *a;
      // The second day counts in full: "2024-03-01,2024-03-01" spans 86400 seconds, not zero.
      r.end = *b + kDay;
    } else {
      r.start = now - kDay;
    }
  }
  r.start_text = format_datetime(r.start);
  r.end_text = format_datetime(r.end);
  return r;
}

}  // namespace lq::web
