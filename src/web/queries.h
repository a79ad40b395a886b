// The dashboard's database queries, each answering one JSON route.
// Internal to the dashboard module (it brings in nlohmann-json).
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

#include "utils/sqlite_db.h"
#include "web/time_range.h"

namespace lq::web::detail {

// A request the dashboard refuses with 400 and this message.
class BadRequest : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

inline constexpr const char* kAnyScenario = "触发过情景监控";

struct CustomerFilter {
  std::string platform;   // exact 所在平台, empty: all
  std::string scenario;   // kAnyScenario, an exact result, or empty: all
  std::string keyword;    // part of the customer name, empty: all
  std::int64_t page = 1;
  std::int64_t page_size = 10;
};

nlohmann::json customers(lq::utils::Db& db, const TimeRange& range, const CustomerFilter& f);
nlohmann::json chat_history(lq::utils::Db& db, const std::string& customer_name);
nlohmann::json platforms(lq::utils::Db& db);
nlohmann::json scenarios(lq::utils::Db& db);
nlohmann::json statistics(lq::utils::Db& db, const TimeRange& range, bool hourly);

// Most periods one statistics reply lists (some eleven years of hours).
inline constexpr std::int64_t kMaxPeriods = 100000;

}  // namespace lq::web::detail
