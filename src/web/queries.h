// The dashboard's database queries, each answering one JSON route with the
// reply's JSON text, written as the rows are read (no tree of the whole
// reply besides its text). Internal to the dashboard module.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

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

// Where the figures come from: the summaries the chat-record store keeps
// (see utils/chatlog_tools.h) wherever they serve and cost less than the
// records (best), wherever they serve at all (summaries), or the records
// alone. All give the same reply.
enum class Plan { best, records, summaries };

std::string customers(lq::utils::Db& db, const TimeRange& range, const CustomerFilter& f, Plan plan = Plan::best);
std::string chat_history(lq::utils::Db& db, const std::string& customer_name);
std::string platforms(lq::utils::Db& db);
std::string scenarios(lq::utils::Db& db);
std::string statistics(lq::utils::Db& db, const TimeRange& range, bool hourly, Plan plan = Plan::best);

// Most periods one statistics reply lists (some eleven years of hours).
inline constexpr std::int64_t kMaxPeriods = 100000;
// Customers whose newest record lies after the range, each looked up on its
// own, beyond which the customer list is read from the records instead.
inline constexpr std::int64_t kMaxLateCustomers = 1000;

}  // namespace lq::web::detail
