// The chat record every adapter writes for a handled buyer.
#pragma once

#include <functional>
#include <string>

#include "base/logger.h"

namespace lq::scripts {

// Writes one chat record: customer name, platform text (display name, a
// space, the reception account), reply, question, reply time in seconds,
// quoted knowledge and scenario result.
using ChatRecordWriter =
    std::function<void(const std::string& customer_name, const std::string& platform, const std::string& ai_response,
                       const std::string& customer_question, double response_time, const std::string& reference,
                       const std::string& scenario)>;

// The chat-record store's writer for reception: a record that meets
// another program's write lock is kept and written once the lock is free
// (insert_or_keep_chat_record), with a warning to `logger` meanwhile.
ChatRecordWriter default_chat_record_writer(Logger* logger);

}  // namespace lq::scripts
