/*
 * Keeps three small lookup tables in one SQLite file: notion ids already seen, recognition results
 * by image URL, and numeric ids for name and platform pairs. Each function that touches the
 * database opens its own connection, creates the table it needs if missing, and commits before
 * returning, so callers need no set-up call first.
 */
#include "utils/gust_manage.h"

#include "base/paths.h"
#include "utils/sqlite_db.h"

namespace lq::utils {

namespace {

// The table does not enforce unique name and platform pairs; that rests on the lookup before the
// insert in get_gust_id.
constexpr const char* kCreateUsers =
    "CREATE TABLE IF NOT EXISTS users (id INTEGER PRIMARY KEY, name TEXT, platform TEXT)";
constexpr const char* kCreateNotions =
    "CREATE TABLE IF NOT EXISTS notions (id INTEGER PRIMARY KEY, notion_id TEXT)";
constexpr const char* kCreateImgs =
    "CREATE TABLE IF NOT EXISTS recognized_imgs (id INTEGER PRIMARY KEY, imgs_url TEXT, recognized_res TEXT)";

}  // namespace

std::filesystem::path gust_db_path() { return lq::base::user_data_dir() / "data" / "my_gust.db"; }

// Asking also marks: the first call for an id stores it and returns false, later calls return
// true.
bool check_notion_id_readed(const std::string& id) {
  Db db(gust_db_path());
  Transaction tx(db);
  db.exec(kCreateNotions);
  auto q = db.prepare("SELECT 1 FROM notions WHERE notion_id = ?1 LIMIT 1");
  q.bind(1, id);
  bool seen = q.step();
  if (!seen) db.prepare("INSERT INTO notions (notion_id) VALUES (?1)").bind(1, id).run();
  tx.commit();
  return seen;
}

// Shares rows with the text form, so 42 and "42" are the same notion.
bool check_notion_id_readed(std::int64_t id) { return check_notion_id_readed(std::to_string(id)); }

std::optional<std::string> check_img_recognized(const std::string& img_url) {
  Db db(gust_db_path());
  Transaction tx(db);
  db.exec(kCreateImgs);
  // With several rows for one URL, the lowest id answers.
  auto q = db.prepare("SELECT recognized_res FROM recognized_imgs WHERE imgs_url = ?1 ORDER BY id LIMIT 1");
  q.bind(1, img_url);
  std::optional<std::string> res;
  if (q.step()) res = q.opt_text(0);
  tx.commit();
  return res;
}

void save_img_recognize_res(const std::string& img_url, const std::string& recognized_res) {
  Db db(gust_db_path());
  Transaction tx(db);
  db.exec(kCreateImgs);
  db.prepare("INSERT INTO recognized_imgs (imgs_url, recognized_res) VALUES (?1, ?2)")
      .bind(1, img_url)
      .bind(2, recognized_res)
      .run();
  tx.commit();
}

// The same name on two platforms gets two ids.
std::int64_t get_gust_id(const std::string& username, const std::string& platform) {
  Db db(gust_db_path());
  Transaction tx(db);
  db.exec(kCreateUsers);
  auto q = db.prepare("SELECT id FROM users WHERE name = ?1 AND platform = ?2 ORDER BY id LIMIT 1");
  q.bind(1, username).bind(2, platform);
  std::int64_t id;
  if (q.step()) {
    id = q.integer(0);
  } else {
    db.prepare("INSERT INTO users (name, platform) VALUES (?1, ?2)").bind(1, username).bind(2, platform).run();
    // Read on the connection that made the insert, before any other insert there.
    id = db.last_insert_id();
  }
  tx.commit();
  return id;
}

}  // namespace lq::utils
