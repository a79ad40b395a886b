// The chat record: one row of table chatlog in data/db/chatlog.db (per-user
// data folder) for every buyer that reception handled. Written here, read by
// the dashboard. Records are written through one connection of the process
// (five-second busy wait), so reception threads of several platforms may
// write at the same time while the dashboard reads through its own.
// Failures are thrown as DbError; nothing is written then (the reception
// threads' writer keeps what it cannot write instead).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "utils/sqlite_db.h"

namespace lq::utils {

// <per-user data folder>/data/db/chatlog.db, computed on each call.
std::filesystem::path chatlog_db_path();

// Opens the chat-record database (creating the file, never the folder).
Db open_chatlog_db();

// Creates table chatlog (and the indexes the dashboard's queries use) when
// missing; an existing table and its rows stay as they are, an older one
// (without a column of this form, such as 情景监控结果) gets the missing
// columns added. A file that cannot be used as a chat log of this program
// (damaged, not a database, read-only, a folder in its place, a table
// chatlog of another form) is moved aside whole, under a dated name beside
// it (chatlog-damaged-<date>.db, its side files with it), and a new chat
// log made; a table of the summaries' names that is not of a form of ours
// is dropped only after a dated copy of the whole file was made beside it
// (chatlog-copy-<date>.db). Either is told (on_chat_log_news). Also keeps the
// summaries the dashboard reads instead of every record, built from the
// records when the database has none of this form (an earlier version's,
// or a table made again) or when they disagree with the records
// (chatlog_summaries_agree), and from then on kept by triggers in the
// transaction of every insert, change, deletion or replacement (INSERT or
// UPDATE OR REPLACE, with or without recursive triggers) of a record,
// whichever program or connection makes it. Only records with a reply
// (ai回复 not empty) are messages; reply times are summed in whole
// milliseconds (reply_millis), so that the sums stay exact:
//   chatlog_hour_totals (hour, n, ms, b0..b5): per hour text (the first 13
//     characters of 时间) of the messages whose 时间 has the stored form with
//     a real date: their count, the sum of their reply times and their
//     count in each reply-time band (up to 10, 15, 20, 25, 30 s, over 30);
//   chatlog_odd_times (id): the records whose 时间 has any other form;
//   chatlog_customers (name, n, answered, last, scenario_last): per customer
//     name the count of records and of messages, the newest 时间, and the
//     newest 时间 of a record with a non-empty scenario result (null when
//     none);
//   chatlog_platform_customers (platform, name, last) and
//   chatlog_scenario_customers (scenario, name, last): the newest 时间 of
//     each customer per platform and per non-empty scenario result;
//   chatlog_replaced: the record an insert or a change of id may replace,
//     kept aside for the moment of the write.
void create_chatlog_table();

// Whether the summaries follow the records (their triggers are in place).
bool chatlog_summaries_ready(Db& db);

// The check at start: the summaries' counts of records, of messages and of
// records of other time forms equal those of the records (counts through
// indexes), and every hour's count of messages, sum of reply times and
// reply-time bands equal those of its records (read through the time index,
// a reply time each). False also when a summary table is missing.
bool chatlog_summaries_agree(Db& db);

// A reply time in whole milliseconds, as the summaries add reply times up:
// seconds (within ±1e9) times 1000, rounded half away from zero.
std::int64_t reply_millis(double seconds);

// Writes one record and returns its id. Without a timestamp the current local
// time is stored as "%Y-%m-%d %H:%M:%S"; a given timestamp is stored as it
// comes. Prints "成功插入聊天记录，ID: <id>" to standard output.
std::int64_t insert_chat_record(const std::string& customer_name, const std::string& platform,
                                const std::string& ai_response, const std::string& customer_question,
                                double response_time,
                                const std::optional<std::string>& reference = std::nullopt,
                                const std::optional<std::string>& timestamp = std::nullopt,
                                const std::string& scenario = "");

// For the reception threads, whose reply has gone out already: writes one
// record as insert_chat_record does (the current local time as its time),
// but when it cannot be written now, keeps it in memory instead and writes
// it, on a thread of its own, as soon as it can: another program holds the
// database's write lock past the busy time-out, the disc is full, the file
// or its folder cannot be written. A chat log that cannot be used as it is
// is mended first (see create_chatlog_table: a missing table made, an older
// table's columns added, a damaged or foreign file moved aside and a new
// one made). While any record is kept, those that follow are kept behind
// it, so they are written in the order they came. Returns the new id, or
// nothing when the record was kept. Past kMaxKeptRecords records or
// kMaxKeptBytes of them kept, a record fails with a DbError naming its
// buyer, as a record the table refuses does.
inline constexpr size_t kMaxKeptRecords = 1000;
inline constexpr size_t kMaxKeptBytes = size_t{32} << 20;
std::optional<std::int64_t> insert_or_keep_chat_record(const std::string& customer_name, const std::string& platform,
                                                       const std::string& ai_response,
                                                       const std::string& customer_question, double response_time,
                                                       const std::optional<std::string>& reference,
                                                       const std::string& scenario);

// How many records are kept, waiting for the database.
size_t kept_chat_records();

// The records that were never written: how many, and one line for each
// (time, buyer, platform), for the error log.
struct LostChatRecords {
  size_t count = 0;
  std::string named;
  std::string reason;  // why the last of them could not be written
};

// At the program's end: the kept records (and a record that a reception
// thread is waiting to write meanwhile) get until `bound` to be written, then
// the keeping thread ends and what is still kept is dropped. Returns the
// records dropped then, and those the keeping thread had to drop before
// (the table refused them).
LostChatRecords write_kept_chat_records(std::chrono::milliseconds bound);

// The program ends by `last` at the latest (a signal, the display's loss):
// from now on no wait for the database's lock goes on past `last` less
// kKeptLastTry, and the kept records' last try ends by `last`.
inline constexpr std::chrono::seconds kKeptLastTry{1};
void end_chat_records_by(std::chrono::steady_clock::time_point last);

// What the seller must hear of the chat log, each change told once: a
// record could not be written for another reason than another program's
// lock, or the chat log could not be made at start (the trouble, with its
// reason; records are kept meanwhile); a damaged or foreign file moved
// aside whole and a new chat log made, or a copy of the file made before a
// foreign table was dropped (where it is now); records written again. Told
// on the thread that met it, without any lock of the chat log held; one
// listener at a time, replaced or removed (empty) only once no call of the
// previous one is under way.
struct ChatLogNews {
  enum Kind { trouble, moved_aside, copied, recovered };
  Kind kind;
  std::string text;  // the seller's words
};
void on_chat_log_news(std::function<void(const ChatLogNews&)> tell);

// The standing trouble as the seller is told of it (why records cannot be
// written now, and that they are kept), or nothing.
std::optional<std::string> chat_log_trouble();

// The seller's words for a failure of the chat log: what it means, then the
// database's own message.
std::string chat_log_reason(const DbError& e);

// A few demonstration records stamped around the current time.
void insert_sample_data();

// The current local time as "%Y-%m-%d %H:%M:%S".
std::string local_time_text();

}  // namespace lq::utils
