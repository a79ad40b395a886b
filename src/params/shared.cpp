/*
 * Keeps shared JSON values, queued records and a forwarding log target behind mutexes. Published
 * JSON is immutable and held by shared pointer, so get() passes out a reference while value(),
 * put() and the queue's get() do their deep copying outside the lock. JsonValue::update() differs:
 * it holds its lock through both the copy and the callback.
 */
#include "params/shared.h"

#include <nlohmann/json.hpp>

namespace lq::params {

JsonValue::JsonValue() : v_(std::make_shared<const ojson>()) {}
JsonValue::JsonValue(const ojson& v) : v_(std::make_shared<const ojson>(v)) {}

std::shared_ptr<const ojson> JsonValue::get() const {
  std::lock_guard lk(mu_);
  return v_;
}

ojson JsonValue::value() const { return *get(); }

void JsonValue::set(ojson v) {
  auto p = std::make_shared<const ojson>(std::move(v));
  std::lock_guard lk(mu_);
  v_ = std::move(p);
}

void JsonValue::set(std::shared_ptr<const ojson> v) {
  // A null pointer is turned into JSON null, because value() and update() dereference v_ without a
  // check.
  if (!v) v = std::make_shared<const ojson>();
  std::lock_guard lk(mu_);
  v_ = std::move(v);
}

// f must not call get(), set() or update() on this same object: mu_ is held and std::mutex is not
// recursive. If f throws, v_ keeps its old value, since only the copy was touched.
void JsonValue::update(const std::function<void(ojson&)>& f) {
  std::lock_guard lk(mu_);
  auto copy = std::make_shared<ojson>(*v_);
  f(*copy);
  v_ = std::move(copy);
}

NotionQueue::NotionQueue() = default;
NotionQueue::~NotionQueue() = default;

void NotionQueue::put(const ojson& record) {
  auto p = std::make_shared<const ojson>(record);
  std::lock_guard lk(mu_);
  items_.push_back(std::move(p));
}

bool NotionQueue::get(ojson& out) {
  std::shared_ptr<const ojson> p;
  {
    std::lock_guard lk(mu_);
    if (items_.empty()) return false;
    p = std::move(items_.front());
    items_.pop_front();
  }
  out = *p;
  return true;
}

bool NotionQueue::empty() const {
  std::lock_guard lk(mu_);
  return items_.empty();
}

size_t NotionQueue::size() const {
  std::lock_guard lk(mu_);
  return items_.size();
}

void ForwardingLogger::set_target(std::shared_ptr<Logger> target) {
  std::lock_guard lk(mu_);
  target_ = std::move(target);
}

void ForwardingLogger::clear_target() {
  std::lock_guard lk(mu_);
  target_.reset();
}

std::shared_ptr<Logger> ForwardingLogger::target() const {
  std::lock_guard lk(mu_);
  return target_;
}

void ForwardingLogger::log(LogLevel level, const std::string& message) {
  // The view is called outside the lock and kept alive by this reference,
  // so clearing the target while a record is on its way is safe.
  std::shared_ptr<Logger> t = target();
  if (t) t->log(level, message);
}

}  // namespace lq::params
