// The customer database data/my_gust.db in the per-user data folder: notices
// already shown, pictures already described, and customer identities by name
// and platform. Every call opens its own connection, creates the table it
// needs when missing and closes again, so any thread may call at any time.
// Failures are thrown as DbError after the open transaction is rolled back.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace lq::utils {

std::filesystem::path gust_db_path();

// True when the notice was seen before; otherwise records it and answers
// false. The number 12 and the text "12" are the same notice.
bool check_notion_id_readed(const std::string& id);
bool check_notion_id_readed(std::int64_t id);

// The description stored first for this picture key, or nothing.
std::optional<std::string> check_img_recognized(const std::string& img_url);

// Stores one more description row for the picture key.
void save_img_recognize_res(const std::string& img_url, const std::string& recognized_res);

// The identity number of the customer on that platform, registered on first use.
std::int64_t get_gust_id(const std::string& username, const std::string& platform);

}  // namespace lq::utils
