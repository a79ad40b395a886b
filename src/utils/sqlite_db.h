// A small RAII layer over the SQLite C API for the local record databases.
// Every connection waits up to five seconds for a lock held by another
// connection (the C API's default is to fail at once).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

struct sqlite3;
struct sqlite3_stmt;

namespace lq::utils {

// Any failure of the database library: cannot open, constraint, locked, ...
class DbError : public std::runtime_error {
 public:
  DbError(int code, const std::string& what) : std::runtime_error(what), code_(code) {}
  int code() const { return code_; }

 private:
  int code_;
};

inline constexpr int kBusyTimeoutMs = 5000;

class Stmt;

class Db {
 public:
  // Opens (and creates when missing) the file; the folder must exist.
  explicit Db(const std::filesystem::path& file);
  ~Db();
  Db(Db&& o) noexcept : db_(o.db_) { o.db_ = nullptr; }
  Db(const Db&) = delete;
  Db& operator=(const Db&) = delete;

  void exec(const std::string& sql);               // one or more statements, no values
  Stmt prepare(const std::string& sql);
  std::int64_t last_insert_id() const;
  sqlite3* handle() const { return db_; }

 private:
  sqlite3* db_ = nullptr;
};

// One transaction: committed by commit(), rolled back when left otherwise.
class Transaction {
 public:
  // immediate: takes the write lock at once, so two writers never deadlock
  // on a read lock that each wants to upgrade.
  explicit Transaction(Db& db, bool immediate = true);
  ~Transaction();
  void commit();

 private:
  Db& db_;
  bool open_ = false;
};

class Stmt {
 public:
  Stmt(Db& db, const std::string& sql);
  ~Stmt();
  Stmt(Stmt&& o) noexcept;
  Stmt(const Stmt&) = delete;
  Stmt& operator=(const Stmt&) = delete;

  // Binding by 1-based position.
  Stmt& bind(int i, const std::string& v);
  Stmt& bind(int i, const char* v) { return bind(i, std::string(v)); }
  Stmt& bind(int i, std::int64_t v);
  Stmt& bind(int i, int v) { return bind(i, static_cast<std::int64_t>(v)); }
  Stmt& bind(int i, double v);
  Stmt& bind(int i, const std::optional<std::string>& v);
  Stmt& bind_null(int i);

  bool step();                                      // true: a row is ready
  void run() { while (step()) {} }
  void reset();                                     // ready to run again, bindings cleared

  int columns() const;
  std::string column_name(int i) const;
  bool is_null(int i) const;
  int type(int i) const;                            // SQLITE_INTEGER, ...
  std::string text(int i) const;
  std::string_view text_view(int i) const;          // valid until the next step
  std::optional<std::string> opt_text(int i) const;
  std::int64_t integer(int i) const;
  double real(int i) const;

 private:
  sqlite3* db_;
  sqlite3_stmt* st_ = nullptr;
};

}  // namespace lq::utils
