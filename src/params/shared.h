// Building blocks for state shared between the GUI thread, the start-up
// loading thread, the synchronisation thread and the reception threads:
// a value behind a mutex with snapshot reads and whole-value writes, a JSON
// record held copy-on-write, the notice queue and a logger that outlives the
// view it forwards to.
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include <nlohmann/json_fwd.hpp>

#include "base/logger.h"

namespace lq::params {

using ojson = nlohmann::ordered_json;

// A value of type T behind its own mutex. get() hands out a copy, set()
// replaces the whole value, update() changes it in one locked step.
template <class T>
class Guarded {
 public:
  Guarded() = default;
  explicit Guarded(T v) : v_(std::move(v)) {}
  Guarded(const Guarded&) = delete;
  Guarded& operator=(const Guarded&) = delete;

  T get() const {
    std::lock_guard lk(mu_);
    return v_;
  }
  void set(T v) {
    std::lock_guard lk(mu_);
    v_ = std::move(v);
  }
  template <class F>
  auto update(F&& f) {
    std::lock_guard lk(mu_);
    return f(v_);
  }

 private:
  mutable std::mutex mu_;
  T v_{};
};

// A JSON value (a record or a list of records) held copy-on-write: readers
// get the whole old value or the whole new one, never a half-changed one,
// and a snapshot stays valid however long the reader keeps it.
class JsonValue {
 public:
  JsonValue();                        // null
  explicit JsonValue(const ojson& v);
  JsonValue(const JsonValue&) = delete;
  JsonValue& operator=(const JsonValue&) = delete;

  std::shared_ptr<const ojson> get() const;  // snapshot, never null
  ojson value() const;                       // a copy
  void set(ojson v);
  void set(std::shared_ptr<const ojson> v);
  // Applies f to a copy of the current value and publishes the result, in
  // one step with respect to other update() and set() calls.
  void update(const std::function<void(ojson&)>& f);

 private:
  mutable std::mutex mu_;
  std::shared_ptr<const ojson> v_;
};

// Notice records from the synchronisation thread to the main window.
// First in, first out, no size limit.
class NotionQueue {
 public:
  NotionQueue();
  ~NotionQueue();
  void put(const ojson& record);
  bool get(ojson& out);  // false when empty; never blocks
  bool empty() const;
  size_t size() const;

 private:
  mutable std::mutex mu_;
  std::deque<std::shared_ptr<const ojson>> items_;
};

// The reception log. Params owns one for the whole run; the reception
// monitor points it at its log view while it is open and clears it when it
// closes. Records made while no view is set are dropped.
class ForwardingLogger : public Logger {
 public:
  void set_target(std::shared_ptr<Logger> target);
  void clear_target();
  std::shared_ptr<Logger> target() const;
  void log(LogLevel level, const std::string& message) override;

 private:
  mutable std::mutex mu_;
  std::shared_ptr<Logger> target_;
};

// A screen rectangle in physical pixels.
struct Rect {
  int left = 0;
  int top = 0;
  int right = 0;
  int bottom = 0;
  bool operator==(const Rect&) const = default;
};

}  // namespace lq::params
