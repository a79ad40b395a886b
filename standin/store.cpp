/*
 * Keeps the account, token, SMS, dataset, entry and notice state in one SQLite connection and
 * hands it out as plain structs or JSON. A call builds a local Stmt, binds its values in
 * placeholder order, steps it, and copies the columns out before the statement is finalized. The
 * Store methods hold mu_ while they use the connection; some call others with it held, so mu_ must
 * be lockable again by the thread that owns it. SQLite failures met while preparing or stepping
 * surface as std::runtime_error. Password hashing is done outside the lock because it is slow by
 * design.
 */
#include <sodium.h>
#include <sqlite3.h>

#include <stdexcept>

#include "json/limits.h"
#include "standin/internal.h"

namespace lq::standin::detail {

namespace {

// One prepared statement with positional text/integer binding.
class Stmt {
 public:
  // When prepare fails the destructor does not run, but SQLite has then set st_ to null, so
  // nothing is left to finalize.
  Stmt(sqlite3* db, const char* sql) : db_(db) {
    if (sqlite3_prepare_v2(db, sql, -1, &st_, nullptr) != SQLITE_OK)
      throw std::runtime_error(std::string("sqlite prepare: ") + sqlite3_errmsg(db));
  }
  ~Stmt() { sqlite3_finalize(st_); }
  // Fills the next placeholder: n_ is raised first because SQLite numbers parameters from 1.
  // SQLITE_TRANSIENT makes SQLite copy the bytes, so a temporary string may be bound and die
  // before step().
  Stmt& bind(const std::string& v) {
    sqlite3_bind_text(st_, ++n_, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
    return *this;
  }
  Stmt& bind(int64_t v) {
    sqlite3_bind_int64(st_, ++n_, v);
    return *this;
  }
  Stmt& bind(double v) {
    sqlite3_bind_double(st_, ++n_, v);
    return *this;
  }
  // True means a row is ready to read, false that the statement has finished. Any other result
  // throws, including a lock still held by another connection when the busy time-out ends.
  bool step() {
    int rc = sqlite3_step(st_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    throw std::runtime_error(std::string("sqlite step: ") + sqlite3_errmsg(db_));
  }
  void run() { step(); }
  // Ready to run again with new values.
  void reset() {
    // A statement that has been stepped must be reset before SQLite accepts new bindings. Setting
    // n_ back to 0 makes the next bind() start at the first placeholder again.
    sqlite3_reset(st_);
    sqlite3_clear_bindings(st_);
    n_ = 0;
  }
  // Columns count from 0, unlike placeholders. SQL NULL becomes an empty string. The byte count is
  // asked for after the text pointer, as SQLite advises, and keeps text with embedded zero bytes
  // whole.
  std::string text(int col) const {
    auto p = sqlite3_column_text(st_, col);
    return p ? std::string(reinterpret_cast<const char*>(p), sqlite3_column_bytes(st_, col)) : std::string();
  }
  int64_t integer(int col) const { return sqlite3_column_int64(st_, col); }
  double real(int col) const { return sqlite3_column_double(st_, col); }

 private:
  // Borrowed from the Store and used here only to fetch error messages; st_ is what this object
  // owns.
  sqlite3* db_;
  sqlite3_stmt* st_ = nullptr;
  int n_ = 0;
};

// The order is a contract with read_account, which reads by position: a column added or moved here
// needs the same change there.
constexpr const char* kAccountCols =
    "id, username, my_code, from_code, agent, creat_time, general_apikey, earn_money, spent_money";

Account read_account(const Stmt& s) {
  Account a;
  a.id = s.integer(0);
  a.username = s.text(1);
  a.my_code = s.text(2);
  a.from_code = s.text(3);
  a.agent = s.text(4);
  a.creat_time = s.text(5);
  a.general_apikey = s.text(6);
  a.earn_money = s.real(7);
  a.spent_money = s.real(8);
  return a;
}

// Shared by the SELECTs, read_dataset and the INSERT in create_dataset. A new column therefore
// also needs another placeholder and another bind in that INSERT, at the same position.
constexpr const char* kDatasetCols =
    "dataset_id, username, dataset_name, api_key, app_id, collection_id, model, system_prompt, description";

Dataset read_dataset(const Stmt& s) {
  Dataset d;
  d.dataset_id = s.text(0);
  d.username = s.text(1);
  d.dataset_name = s.text(2);
  d.api_key = s.text(3);
  d.app_id = s.text(4);
  d.collection_id = s.text(5);
  d.model = s.text(6);
  d.system_prompt = s.text(7);
  d.description = s.text(8);
  return d;
}

// A state kept in memory (the tests') hashes at the lowest cost: its
// accounts end with the process, and a memory-hard hash per sign-in slows a
// loaded test machine past the client's read time-out.
std::string password_hash(const std::string& digest, bool quick) {
  char out[crypto_pwhash_STRBYTES];
  // The result is a zero-terminated string that carries its own salt and cost settings, so
  // verification needs no extra column and works for hashes made at either cost. A nonzero return
  // usually means the memory for the hash could not be had.
  if (crypto_pwhash_str(out, digest.data(), digest.size(),
                        quick ? crypto_pwhash_OPSLIMIT_MIN : crypto_pwhash_OPSLIMIT_INTERACTIVE,
                        quick ? crypto_pwhash_MEMLIMIT_MIN : crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0)
    throw std::runtime_error("password hashing failed");
  return out;
}

}  // namespace

// Only the exact path ":memory:" selects the quick hash; it also skips the write-ahead log below.
Store::Store(const std::string& path) : quick_hash_(path == ":memory:") {
  // sodium_init returns 1 when the library is already initialized, so a second Store in the same
  // process is no error; only a negative value is.
  if (sodium_init() < 0) throw std::runtime_error("libsodium init failed");
  if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                      nullptr) != SQLITE_OK) {
    // SQLite usually hands back a handle even when opening fails. The message belongs to that
    // handle, so it is copied before the close; a null handle means SQLite could not allocate one.
    std::string err = db_ ? sqlite3_errmsg(db_) : "out of memory";
    sqlite3_close(db_);
    throw std::runtime_error("cannot open " + path + ": " + err);
  }
  // Another connection's lock on the file is waited for up to 2000 ms before a statement fails as
  // busy.
  sqlite3_busy_timeout(db_, 2000);
  // A database file keeps a write-ahead log: a commit then costs no wait for
  // the disk, and a process killed in the middle of a transaction still
  // leaves the database as it was before it.
  if (path != ":memory:") exec("PRAGMA journal_mode = WAL; PRAGMA synchronous = NORMAL;");
  // IF NOT EXISTS lets an existing file be reopened with its data, but it also means that a column
  // changed here does not reach tables already created. No table declares a foreign key, so links
  // such as entries.collection_id are kept up by the code alone. The AUTOINCREMENT keys only grow,
  // which is why ordering by id or seq gives insertion order.
  exec(R"(
    PRAGMA foreign_keys = ON;
    CREATE TABLE IF NOT EXISTS accounts (
      id INTEGER PRIMARY KEY AUTOINCREMENT,
      username TEXT NOT NULL UNIQUE,
      pw_hash TEXT NOT NULL,
      my_code TEXT NOT NULL UNIQUE,
      from_code TEXT NOT NULL DEFAULT '',
      agent TEXT NOT NULL DEFAULT '',
      creat_time TEXT NOT NULL,
      general_apikey TEXT NOT NULL UNIQUE,
      earn_money REAL NOT NULL DEFAULT 0,
      spent_money REAL NOT NULL DEFAULT 0);
    CREATE TABLE IF NOT EXISTS tokens (
      token_hash TEXT PRIMARY KEY,
      username TEXT NOT NULL,
      kind TEXT NOT NULL,
      created INTEGER NOT NULL);
    CREATE TABLE IF NOT EXISTS sms (
      id INTEGER PRIMARY KEY AUTOINCREMENT,
      target TEXT NOT NULL,
      sms_type TEXT NOT NULL,
      code TEXT NOT NULL,
      sender TEXT NOT NULL,
      params TEXT NOT NULL,
      created INTEGER NOT NULL,
      used INTEGER NOT NULL DEFAULT 0);
    CREATE TABLE IF NOT EXISTS user_records (
      username TEXT PRIMARY KEY,
      record TEXT NOT NULL);
    CREATE TABLE IF NOT EXISTS datasets (
      dataset_id TEXT PRIMARY KEY,
      username TEXT NOT NULL,
      dataset_name TEXT NOT NULL,
      api_key TEXT NOT NULL UNIQUE,
      app_id TEXT NOT NULL UNIQUE,
      collection_id TEXT NOT NULL UNIQUE,
      model TEXT NOT NULL,
      system_prompt TEXT NOT NULL,
      description TEXT NOT NULL DEFAULT '');
    CREATE TABLE IF NOT EXISTS entries (
      seq INTEGER PRIMARY KEY AUTOINCREMENT,
      id TEXT NOT NULL UNIQUE,
      collection_id TEXT NOT NULL,
      q TEXT NOT NULL,
      a TEXT NOT NULL,
      updated INTEGER NOT NULL);
    CREATE INDEX IF NOT EXISTS entries_collection ON entries(collection_id);
    CREATE TABLE IF NOT EXISTS notices (
      seq INTEGER PRIMARY KEY AUTOINCREMENT,
      notice TEXT NOT NULL);
  )");
}

// sqlite3_close refuses to close while statements are open; the methods keep each Stmt local, so
// none outlives its call.
Store::~Store() { sqlite3_close(db_); }

// For SQL without parameters or results, possibly several statements in one string. The error text
// is allocated by SQLite, so it is copied and freed before the throw.
void Store::exec(const char* sql) {
  char* err = nullptr;
  if (sqlite3_exec(db_, sql, nullptr, nullptr, &err) != SQLITE_OK) {
    std::string msg = err ? err : "?";
    sqlite3_free(err);
    throw std::runtime_error("sqlite: " + msg);
  }
}

// An unknown name gives nullopt, not an error. Username is UNIQUE, so one step is enough; the same
// holds for the two lookups that follow.
std::optional<Account> Store::account(const std::string& username) {
  std::lock_guard lk(mu_);
  Stmt s(db_, (std::string("SELECT ") + kAccountCols + " FROM accounts WHERE username = ?").c_str());
  s.bind(username);
  if (!s.step()) return std::nullopt;
  return read_account(s);
}

std::optional<Account> Store::account_by_code(const std::string& my_code) {
  std::lock_guard lk(mu_);
  Stmt s(db_, (std::string("SELECT ") + kAccountCols + " FROM accounts WHERE my_code = ?").c_str());
  s.bind(my_code);
  if (!s.step()) return std::nullopt;
  return read_account(s);
}

std::optional<Account> Store::account_by_general_key(const std::string& key) {
  std::lock_guard lk(mu_);
  Stmt s(db_, (std::string("SELECT ") + kAccountCols + " FROM accounts WHERE general_apikey = ?").c_str());
  s.bind(key);
  if (!s.step()) return std::nullopt;
  return read_account(s);
}

// A username already in use breaks the UNIQUE constraint, so the insert throws and no account is
// made.
Account Store::create_account(const std::string& username, const std::string& password_digest,
                              const std::string& from_code, const std::string& agent) {
  std::string hash = password_hash(password_digest, quick_hash_);  // slow: outside the lock
  std::lock_guard lk(mu_);
  std::string code;
  // Draws until a six-digit code is free, skipping the reserved "000001". After 20 draws the last
  // code is kept; if that one is taken, the UNIQUE constraint on my_code makes the insert throw.
  for (int tries = 0; tries < 20; ++tries) {
    code = random_digits(6);
    Stmt s(db_, "SELECT 1 FROM accounts WHERE my_code = ?");
    s.bind(code);
    if (!s.step() && code != "000001") break;
  }
  Stmt ins(db_,
           "INSERT INTO accounts (username, pw_hash, my_code, from_code, agent, creat_time, general_apikey) "
           "VALUES (?, ?, ?, ?, ?, ?, ?)");
  ins.bind(username).bind(hash).bind(code).bind(from_code).bind(agent).bind(now_text()).bind(
      "fastgpt-" + random_alnum(48));
  ins.run();
  // Reads the row back so that the caller also gets the id and the zero balances the database
  // filled in. This takes mu_ a second time, and the row is sure to be found because it was
  // inserted under the same hold.
  return *account(username);
}

bool Store::check_password(const std::string& username, const std::string& password_digest) {
  // The lock covers only the read of the stored hash. Verifying is deliberately slow, and doing it
  // under mu_ would stall every other call on the store.
  std::string hash;
  {
    std::lock_guard lk(mu_);
    Stmt s(db_, "SELECT pw_hash FROM accounts WHERE username = ?");
    s.bind(username);
    if (!s.step()) return false;
    hash = s.text(0);
  }
  return crypto_pwhash_str_verify(hash.c_str(), password_digest.data(), password_digest.size()) == 0;
}

// An unknown username changes no row and is not reported. Tokens are left alone; drop_tokens is
// the call that removes them.
void Store::set_password(const std::string& username, const std::string& password_digest) {
  std::string hash = password_hash(password_digest, quick_hash_);
  std::lock_guard lk(mu_);
  Stmt s(db_, "UPDATE accounts SET pw_hash = ? WHERE username = ?");
  s.bind(hash).bind(username).run();
}

// Matches the given account's my_code against the from_code of others, and lists them in the order
// they were created.
std::vector<Account> Store::invited_by(const std::string& my_code) {
  std::lock_guard lk(mu_);
  Stmt s(db_, (std::string("SELECT ") + kAccountCols + " FROM accounts WHERE from_code = ? ORDER BY id").c_str());
  s.bind(my_code);
  std::vector<Account> out;
  while (s.step()) out.push_back(read_account(s));
  return out;
}

// Only the hash of the token is stored, so the plain value exists solely in the return value and
// cannot be read back later.
std::string Store::issue_token(const std::string& username, const std::string& kind) {
  std::string token = random_hex(24);
  std::lock_guard lk(mu_);
  Stmt s(db_, "INSERT INTO tokens (token_hash, username, kind, created) VALUES (?, ?, ?, ?)");
  s.bind(sha256_hex(token)).bind(username).bind(kind).bind(now_seconds()).run();
  return token;
}

// Hashes the token the same way as issue_token and looks that up. The kind must match too, so a
// token issued for one kind is not accepted for another.
std::optional<std::string> Store::token_user(const std::string& token, const std::string& kind) {
  if (token.empty()) return std::nullopt;
  std::lock_guard lk(mu_);
  Stmt s(db_, "SELECT username FROM tokens WHERE token_hash = ? AND kind = ?");
  s.bind(sha256_hex(token)).bind(kind);
  if (!s.step()) return std::nullopt;
  return s.text(0);
}

// Removes the user's tokens of every kind at once.
void Store::drop_tokens(const std::string& username) {
  std::lock_guard lk(mu_);
  Stmt s(db_, "DELETE FROM tokens WHERE username = ?");
  s.bind(username).run();
}

void Store::record_sms(const std::string& target, const std::string& sms_type, const std::string& code,
                       const std::string& sender, const ojson& params) {
  std::lock_guard lk(mu_);
  Stmt s(db_, "INSERT INTO sms (target, sms_type, code, sender, params, created) VALUES (?, ?, ?, ?, ?, ?)");
  // The replace handler turns invalid UTF-8 in the parameters into replacement characters; the
  // default handler would throw and the SMS would not be recorded.
  s.bind(target).bind(sms_type).bind(code).bind(sender).bind(params.dump(-1, ' ', false, ojson::error_handler_t::replace))
      .bind(now_seconds()).run();
}

// An empty sms_type matches all types, which is why it is bound twice: once for the emptiness
// test, once for the comparison. Rows without a code are passed over, and used codes still count.
std::string Store::last_code(const std::string& phone, const std::string& sms_type) {
  std::lock_guard lk(mu_);
  Stmt s(db_,
         "SELECT code FROM sms WHERE target = ? AND code <> '' AND (? = '' OR sms_type = ?) "
         "ORDER BY id DESC LIMIT 1");
  s.bind(phone).bind(sms_type).bind(sms_type);
  return s.step() ? s.text(0) : "";
}

// Redeems a code once. Finding it and marking it used happen under one hold of mu_, so two
// simultaneous requests cannot both succeed with the same code.
bool Store::take_code(const std::string& phone, const std::string& sms_type, const std::string& code,
                      int64_t ttl_seconds) {
  if (code.empty()) return false;
  std::lock_guard lk(mu_);
  Stmt s(db_,
         "SELECT id, code, created FROM sms WHERE target = ? AND sms_type = ? AND used = 0 AND code <> '' "
         "ORDER BY id DESC LIMIT 1");
  s.bind(phone).bind(sms_type);
  if (!s.step()) return false;
  int64_t id = s.integer(0);
  // Only the newest unused code of this type is compared, and a failed try leaves it unused. The
  // age limit is inclusive: with a ttl of 300 and a code created at 1000, it is accepted at 1300
  // and refused at 1301.
  if (s.text(1) != code || now_seconds() - s.integer(2) > ttl_seconds) return false;
  Stmt u(db_, "UPDATE sms SET used = 1 WHERE id = ?");
  u.bind(id).run();
  return true;
}

// A user with no stored record gets an empty object, so a first read needs no special case.
ojson Store::user_record(const std::string& username) {
  std::lock_guard lk(mu_);
  Stmt s(db_, "SELECT record FROM user_records WHERE username = ?");
  s.bind(username);
  if (!s.step()) return ojson::object();
  return lq::json::parse_stored_or_discarded(s.text(0));
}

// Inserts or overwrites in one statement. The whole record is replaced, not merged, so a caller
// changing one field must pass the others along.
void Store::put_user_record(const std::string& username, const ojson& record) {
  std::lock_guard lk(mu_);
  Stmt s(db_,
         "INSERT INTO user_records (username, record) VALUES (?, ?) "
         "ON CONFLICT(username) DO UPDATE SET record = excluded.record");
  s.bind(username).bind(record.dump(-1, ' ', false, ojson::error_handler_t::replace)).run();
}

Dataset Store::create_dataset(const std::string& username, const std::string& name, const std::string& model,
                              const std::string& system_prompt, const std::string& description) {
  std::lock_guard lk(mu_);
  Dataset d;
  d.dataset_id = random_hex(12);
  d.username = username;
  d.dataset_name = name;
  d.api_key = "fastgpt-" + random_alnum(48);
  d.app_id = random_hex(12);
  d.collection_id = random_hex(12);
  d.model = model;
  d.system_prompt = system_prompt;
  d.description = description;
  // The binds below must follow kDatasetCols exactly. All nine values are text, so swapping two
  // would raise no type error and simply store them in the wrong columns.
  Stmt s(db_, (std::string("INSERT INTO datasets (") + kDatasetCols + ") VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)").c_str());
  s.bind(d.dataset_id).bind(d.username).bind(d.dataset_name).bind(d.api_key).bind(d.app_id).bind(d.collection_id)
      .bind(d.model).bind(d.system_prompt).bind(d.description).run();
  return d;
}

// Defines one lookup per key column. The column is joined to the SQL by string literal
// concatenation, so it must be a literal, while the searched value is bound.
#define LQ_DATASET_BY(fn, col)                                                                              \
  std::optional<Dataset> Store::fn(const std::string& v) {                                                 \
    std::lock_guard lk(mu_);                                                                                \
    Stmt s(db_, (std::string("SELECT ") + kDatasetCols + " FROM datasets WHERE " col " = ?").c_str());     \
    s.bind(v);                                                                                              \
    if (!s.step()) return std::nullopt;                                                                     \
    return read_dataset(s);                                                                                 \
  }
// These four columns are the primary key or UNIQUE, so a lookup has at most one match. A column
// without that guarantee would return an arbitrary one of its matches.
LQ_DATASET_BY(dataset_by_id, "dataset_id")
LQ_DATASET_BY(dataset_by_key, "api_key")
LQ_DATASET_BY(dataset_by_app, "app_id")
LQ_DATASET_BY(dataset_by_collection, "collection_id")
#undef LQ_DATASET_BY

std::vector<Dataset> Store::datasets_of(const std::string& username) {
  std::lock_guard lk(mu_);
  // The table has no sequence column of its own, so SQLite's implicit rowid supplies the creation
  // order.
  Stmt s(db_, (std::string("SELECT ") + kDatasetCols + " FROM datasets WHERE username = ? ORDER BY rowid").c_str());
  s.bind(username);
  std::vector<Dataset> out;
  while (s.step()) out.push_back(read_dataset(s));
  return out;
}

// Compares exactly, including case, and only within one user's datasets. Neither the schema nor
// create_dataset rejects a repeated name, so this check has to be made before creating.
bool Store::dataset_name_taken(const std::string& username, const std::string& name) {
  std::lock_guard lk(mu_);
  Stmt s(db_, "SELECT 1 FROM datasets WHERE username = ? AND dataset_name = ?");
  s.bind(username).bind(name);
  return s.step();
}

void Store::delete_dataset(const std::string& dataset_id) {
  std::lock_guard lk(mu_);
  // Entries are tied to the collection id, not the dataset id, so the dataset has to be read
  // before it is deleted. The lookup locks mu_ again.
  auto d = dataset_by_id(dataset_id);
  if (!d) return;
  // Entries go first: if the second delete fails, the dataset is still there and the call can be
  // repeated. The other order could leave entries that no dataset leads to.
  Stmt e(db_, "DELETE FROM entries WHERE collection_id = ?");
  e.bind(d->collection_id).run();
  Stmt s(db_, "DELETE FROM datasets WHERE dataset_id = ?");
  s.bind(dataset_id).run();
}

// Overwrites both fields, so a caller changing one must pass the current value of the other. An
// unknown app_id changes nothing and is not reported.
void Store::update_app(const std::string& app_id, const std::string& model, const std::string& system_prompt) {
  std::lock_guard lk(mu_);
  Stmt s(db_, "UPDATE datasets SET model = ?, system_prompt = ? WHERE app_id = ?");
  s.bind(model).bind(system_prompt).bind(app_id).run();
}

// Stores all pairs or none, and returns the new ids in the order of the input. If the third of
// three inserts fails, the first two are rolled back and the caller gets the exception instead of
// ids.
std::vector<std::string> Store::add_entries(const std::string& collection_id,
                                            const std::vector<std::pair<std::string, std::string>>& entries) {
  std::lock_guard lk(mu_);
  std::vector<std::string> ids;
  ids.reserve(entries.size());
  const int64_t now = now_seconds();
  // IMMEDIATE takes the write lock now rather than at the first insert. It stands outside the try
  // because a failed BEGIN leaves nothing to roll back. mu_ must stay held until the commit: the
  // connection is shared, and another thread's write would otherwise join this transaction.
  exec("BEGIN IMMEDIATE");
  try {
    Stmt s(db_, "INSERT INTO entries (id, collection_id, q, a, updated) VALUES (?, ?, ?, ?, ?)");
    for (const auto& [q, a] : entries) {
      ids.push_back(random_hex(12));
      s.bind(ids.back()).bind(collection_id).bind(q).bind(a).bind(now).run();
      s.reset();
    }
    exec("COMMIT");
  } catch (...) {
    // Calls SQLite directly because exec() could throw here and hide the original error.
    sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    throw;
  }
  return ids;
}

std::optional<Entry> Store::entry(const std::string& id) {
  std::lock_guard lk(mu_);
  Stmt s(db_, "SELECT id, collection_id, q, a FROM entries WHERE id = ?");
  s.bind(id);
  if (!s.step()) return std::nullopt;
  return Entry{s.text(0), s.text(1), s.text(2), s.text(3)};
}

// The row keeps its seq, and with it its place in the listings.
bool Store::update_entry(const std::string& id, const std::string& q, const std::string& a) {
  std::lock_guard lk(mu_);
  Stmt s(db_, "UPDATE entries SET q = ?, a = ?, updated = ? WHERE id = ?");
  s.bind(q).bind(a).bind(now_seconds()).bind(id).run();
  // Counts matched rows, so writing identical text still returns true; false means the id is
  // unknown. The count belongs to the connection's latest write, so it must be read before mu_ is
  // released.
  return sqlite3_changes(db_) > 0;
}

bool Store::delete_entry(const std::string& id) {
  std::lock_guard lk(mu_);
  Stmt s(db_, "DELETE FROM entries WHERE id = ?");
  s.bind(id).run();
  return sqlite3_changes(db_) > 0;
}

// Returns one page, newest first, while *total counts all matches regardless of the page. With 25
// matches, offset 20 and limit 10, the page holds the 5 oldest and *total is 25. total may be
// null.
std::vector<Entry> Store::entries(const std::string& collection_id, const std::string& search, int64_t offset, int limit,
                                  int* total) {
  std::lock_guard lk(mu_);
  // instr() keeps the search text literal (no LIKE wildcards).
  const char* where = " FROM entries WHERE collection_id = ? AND (? = '' OR instr(q, ?) > 0 OR instr(a, ?) > 0)";
  {
    // Both queries share the same condition and run under one lock, so the count and the page
    // describe the same state.
    Stmt c(db_, (std::string("SELECT count(*)") + where).c_str());
    c.bind(collection_id).bind(search).bind(search).bind(search);
    c.step();
    if (total) *total = static_cast<int>(c.integer(0));
  }
  Stmt s(db_, (std::string("SELECT id, collection_id, q, a") + where + " ORDER BY seq DESC LIMIT ? OFFSET ?").c_str());
  // The binds repeat the order used for the count, then add the page. The cast of limit is needed:
  // a plain int converts equally well to int64_t and double, and the bind() call would be
  // ambiguous.
  s.bind(collection_id).bind(search).bind(search).bind(search).bind(static_cast<int64_t>(limit)).bind(
      static_cast<int64_t>(offset));
  std::vector<Entry> out;
  while (s.step()) out.push_back(Entry{s.text(0), s.text(1), s.text(2), s.text(3)});
  return out;
}

// Oldest first, the reverse of entries(), and without a page limit.
std::vector<Entry> Store::all_entries(const std::string& collection_id) {
  std::lock_guard lk(mu_);
  Stmt s(db_, "SELECT id, collection_id, q, a FROM entries WHERE collection_id = ? ORDER BY seq");
  s.bind(collection_id);
  std::vector<Entry> out;
  while (s.step()) out.push_back(Entry{s.text(0), s.text(1), s.text(2), s.text(3)});
  return out;
}

void Store::put_notice(const ojson& notice) {
  std::lock_guard lk(mu_);
  Stmt s(db_, "INSERT INTO notices (notice) VALUES (?)");
  s.bind(notice.dump()).run();
}

// Returns an array in the order the notices were stored; it is empty, not null, when there are
// none.
ojson Store::notices() {
  std::lock_guard lk(mu_);
  Stmt s(db_, "SELECT notice FROM notices ORDER BY seq");
  ojson out = ojson::array();
  while (s.step()) out.push_back(lq::json::parse_stored_or_discarded(s.text(0)));
  return out;
}

// Stops at the first row, so the answer costs the same however many notices are stored and none
// has to be parsed.
bool Store::has_notices() {
  std::lock_guard lk(mu_);
  Stmt s(db_, "SELECT 1 FROM notices LIMIT 1");
  return s.step();
}

}  // namespace lq::standin::detail
