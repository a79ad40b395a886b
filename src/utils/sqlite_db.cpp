#include "utils/sqlite_db.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include "json/text.h"

namespace lq::utils {

namespace {

[[noreturn]] void fail(sqlite3* db, int rc) {
  std::string msg = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
  throw DbError(rc, msg);
}

// Our databases hold buyers' messages and names: the file is made readable
// by the user alone before SQLite opens it, and SQLite gives its -wal, -shm
// and journal files the mode of the database file. An existing file is
// never opened here: closing a descriptor of it would drop every lock this
// process holds on it (POSIX record locks belong to the process), those of
// its other connections included, and another program could then take the
// file over under them (a checkpoint, the shared-memory file removed).
void make_private_file(const std::filesystem::path& file) {
  const std::string& name = file.native();
  if (name.empty() || name == ":memory:" || name.rfind("file:", 0) == 0) return;
  struct stat st{};
  if (::stat(name.c_str(), &st) != 0) {
    // A new file: no connection holds a lock on it yet.
    int fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) ::close(fd);  // else SQLite reports why it cannot open the file
  } else if ((st.st_mode & 077) != 0) {
    ::chmod(name.c_str(), st.st_mode & 0700);
  }
  // Files left by an earlier version keep their mode otherwise.
  for (const char* side : {"-wal", "-shm", "-journal"}) {
    std::string other = name + side;
    if (::stat(other.c_str(), &st) == 0 && (st.st_mode & 077) != 0) ::chmod(other.c_str(), st.st_mode & 0700);
  }
}

}  // namespace

Db::Db(const std::filesystem::path& file) {
  make_private_file(file);
  int rc = sqlite3_open_v2(file.string().c_str(), &db_,
                           SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
  if (rc != SQLITE_OK) {
    std::string msg = db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc);
    sqlite3_close(db_);
    db_ = nullptr;
    throw DbError(rc, msg + ": " + file.string());
  }
  sqlite3_extended_result_codes(db_, 1);
  sqlite3_busy_timeout(db_, kBusyTimeoutMs);
}

Db::~Db() { sqlite3_close_v2(db_); }

void Db::exec(const std::string& sql) {
  char* err = nullptr;
  int rc = sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &err);
  if (rc != SQLITE_OK) {
    std::string msg = err ? err : sqlite3_errstr(rc);
    sqlite3_free(err);
    throw DbError(rc, msg);
  }
}

Stmt Db::prepare(const std::string& sql) { return Stmt(*this, sql); }

std::int64_t Db::last_insert_id() const { return sqlite3_last_insert_rowid(db_); }

Transaction::Transaction(Db& db, bool immediate) : db_(db) {
  db_.exec(immediate ? "BEGIN IMMEDIATE" : "BEGIN");
  open_ = true;
}

Transaction::~Transaction() {
  if (open_) sqlite3_exec(db_.handle(), "ROLLBACK", nullptr, nullptr, nullptr);
}

void Transaction::commit() {
  db_.exec("COMMIT");
  open_ = false;
}

Stmt::Stmt(Db& db, const std::string& sql) : db_(db.handle()) {
  int rc = sqlite3_prepare_v2(db_, sql.c_str(), static_cast<int>(sql.size()), &st_, nullptr);
  if (rc != SQLITE_OK) fail(db_, rc);
}

Stmt::~Stmt() { sqlite3_finalize(st_); }

Stmt::Stmt(Stmt&& o) noexcept : db_(o.db_), st_(o.st_) { o.st_ = nullptr; }

Stmt& Stmt::bind(int i, const std::string& v) {
  // Texts go in as well-formed UTF-8, whatever reached us: other readers of
  // the files (the dashboard's JSON, SQLite tools) cannot decode anything else.
  if (!lq::text::utf8_valid(v)) return bind(i, lq::text::utf8_repair(v));
  int rc = sqlite3_bind_text(st_, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
  if (rc != SQLITE_OK) fail(db_, rc);
  return *this;
}

Stmt& Stmt::bind(int i, std::int64_t v) {
  int rc = sqlite3_bind_int64(st_, i, v);
  if (rc != SQLITE_OK) fail(db_, rc);
  return *this;
}

Stmt& Stmt::bind(int i, double v) {
  int rc = sqlite3_bind_double(st_, i, v);
  if (rc != SQLITE_OK) fail(db_, rc);
  return *this;
}

Stmt& Stmt::bind(int i, const std::optional<std::string>& v) {
  return v ? bind(i, *v) : bind_null(i);
}

Stmt& Stmt::bind_null(int i) {
  int rc = sqlite3_bind_null(st_, i);
  if (rc != SQLITE_OK) fail(db_, rc);
  return *this;
}

bool Stmt::step() {
  int rc = sqlite3_step(st_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  fail(db_, rc);
}

void Stmt::reset() {
  sqlite3_reset(st_);
  sqlite3_clear_bindings(st_);
}

int Stmt::columns() const { return sqlite3_column_count(st_); }

std::string Stmt::column_name(int i) const {
  const char* n = sqlite3_column_name(st_, i);
  return n ? n : "";
}

bool Stmt::is_null(int i) const { return sqlite3_column_type(st_, i) == SQLITE_NULL; }

int Stmt::type(int i) const { return sqlite3_column_type(st_, i); }

std::string Stmt::text(int i) const {
  const unsigned char* p = sqlite3_column_text(st_, i);
  int n = sqlite3_column_bytes(st_, i);
  return p ? std::string(reinterpret_cast<const char*>(p), static_cast<size_t>(n)) : std::string();
}

std::string_view Stmt::text_view(int i) const {
  const unsigned char* p = sqlite3_column_text(st_, i);
  int n = sqlite3_column_bytes(st_, i);
  return p ? std::string_view(reinterpret_cast<const char*>(p), static_cast<size_t>(n)) : std::string_view();
}

std::optional<std::string> Stmt::opt_text(int i) const {
  if (is_null(i)) return std::nullopt;
  return text(i);
}

std::int64_t Stmt::integer(int i) const { return sqlite3_column_int64(st_, i); }

double Stmt::real(int i) const { return sqlite3_column_double(st_, i); }

}  // namespace lq::utils
