/*
 * Sorts write results into outcomes, runs jobs on a worker thread, keeps notes of uploads on disk,
 * and counts the holds that keep editing widgets disabled. A worker and its thread share one
 * state: stop flags travel to the job, and callbacks travel back through the application's queue,
 * to be dropped once the worker is destroyed. The hold counts and the listening widgets are static
 * containers without a lock, so they belong to the GUI thread. Taking or releasing a hold changes
 * the count first and then sets the widgets registered for that library.
 */
#include "apps/dataset_detail/upload.h"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <system_error>

#include "base/paths.h"
#include "params/params.h"
#include "requset_data/http.h"

namespace lq::apps::dataset_detail {

// ================================================================ outcomes

BatchOutcome outcome_of(const nlohmann::ordered_json& result, const std::string& fallback) {
  BatchOutcome out;
  long long code = 0;
  std::string message;
  bool unconfirmed = false;
  if (result.is_object()) {
    auto c = result.find("code");
    if (c != result.end() && c->is_number()) code = c->get<long long>();
    auto m = result.find("msg");
    if (m != result.end() && m->is_string()) message = m->get<std::string>();
    auto u = result.find(params::kUnconfirmed);
    unconfirmed = u != result.end() && u->is_boolean() && u->get<bool>();
    auto h = result.find("held");
    // Anything but a boolean true counts as not held but still takes its place, so positions go on
    // matching rows: [true, null, true] becomes true, false, true.
    if (h != result.end() && h->is_array())
      for (const auto& v : *h) out.held.push_back(v.is_boolean() && v.get<bool>());
  }
  // The order decides: code -1 with the unconfirmed mark is unknown, not failed, because the rows
  // may be stored. A result that is no object, or has no numeric code, keeps code 0 and ends as
  // refused.
  out.outcome = code == 1       ? Outcome::stored
                : unconfirmed   ? Outcome::unknown
                : code == -1    ? Outcome::failed
                                : Outcome::refused;
  out.message = message.empty() ? fallback : message;
  return out;
}

// ================================================================ worker

struct Worker::Control::State {
  std::mutex mu;
  std::condition_variable cv;
  std::atomic<bool> cancel{false};  // the seller's stop: checked between requests
  std::atomic<bool> stop{false};    // the owner is going: also ends a request in flight
  // Read and cleared on the GUI thread only.
  std::shared_ptr<bool> alive = std::make_shared<bool>(true);
};

bool Worker::Control::cancelled() const { return state_->cancel.load() || state_->stop.load(); }

// The predicate is tested before sleeping and at each wake-up, so a spurious wake-up does not
// shorten the pause. wait_for returns the predicate's last value, hence the negation: a full wait
// gives true.
bool Worker::Control::pause(int ms) {
  std::unique_lock lk(state_->mu);
  return !state_->cv.wait_for(lk, std::chrono::milliseconds(ms < 0 ? 0 : ms), [this] { return cancelled(); });
}

// The queued callback owns a share of the flag, so the test stays valid after the worker is
// destroyed.
void Worker::Control::post(tk::Callback fn) {
  tk::App::post([alive = state_->alive, fn = std::move(fn)] {
    if (*alive) fn();
  });
}

Worker::Worker()
    : state_(std::make_shared<Control::State>()), running_(std::make_shared<std::atomic<bool>>(false)) {}

// Clearing `alive` first drops the posts still queued. `stop` is set under the mutex so that a
// pause between its test and its sleep cannot miss the wake-up. The join blocks until the job
// returns.
Worker::~Worker() {
  *state_->alive = false;
  {
    std::lock_guard lk(state_->mu);
    state_->stop = true;
  }
  state_->cv.notify_all();
  if (thread_.joinable()) thread_.join();
}

void Worker::start(Job job) {
  // The old job is joined before `cancel` is cleared; otherwise it could find its stop withdrawn
  // and carry on. The caller waits here until it returns.
  if (thread_.joinable()) thread_.join();
  state_->cancel = false;
  running_->store(true);
  thread_ = std::thread([state = state_, running = running_, job = std::move(job)] {
    Control control(state);
    {
      // Watches `stop` alone: cancel() lets a request in flight finish, the destructor does not.
      requset_data::http::AbortWhen abort([state] { return state->stop.load(); });
      try {
        job(control);
      } catch (const std::exception& e) {
        // Copied because the exception no longer exists when the posted callback runs.
        const std::string what = e.what();
        control.post([what] { tk::App::get().report_background_error(what); });
      }
    }
    running->store(false);
  });
}

void Worker::cancel() {
  {
    std::lock_guard lk(state_->mu);
    state_->cancel = true;
  }
  state_->cv.notify_all();
}

// ================================================================ interrupted uploads

namespace {

// The note's file name: a hash of the library key, so that no text from the
// service ever makes up a path.
std::string note_name(const std::string& library) {
  std::uint64_t h = 14695981039346656037ull;  // 64-bit FNV-1a
  for (unsigned char c : library) {
    h ^= c;
    h *= 1099511628211ull;
  }
  // 16 hex digits, ".json" and the terminator take 22 bytes.
  char name[32];
  std::snprintf(name, sizeof name, "%016llx.json", static_cast<unsigned long long>(h));
  return name;
}

}  // namespace

UploadNote::UploadNote(std::string library)
    : library_(std::move(library)), file_(base::user_data_dir() / "data" / "uploads" / note_name(library_)) {}

std::optional<nlohmann::ordered_json> UploadNote::read() const {
  std::ifstream in(file_, std::ios::binary);
  if (!in) return std::nullopt;
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // With exceptions off, a damaged or half-written note parses to a discarded value, which fails
  // the object test below.
  nlohmann::ordered_json note = nlohmann::ordered_json::parse(text, nullptr, false);
  // A note of another library under the same name is none of this one's.
  if (!note.is_object() || !note.contains("content")) return std::nullopt;
  const auto named = note.find("library");
  if (named == note.end() || !named->is_string() || named->get_ref<const std::string&>() != library_) return std::nullopt;
  return note["content"];
}

bool UploadNote::write(const nlohmann::ordered_json& content) const {
  const nlohmann::ordered_json note{{"library", library_}, {"content", content}};
  return base::write_private_file(file_, note.dump());
}

void UploadNote::remove() const {
  std::error_code ec;
  std::filesystem::remove(file_, ec);
}

// ================================================================ libraries held

namespace {

struct Listener {
  std::string library;
  std::vector<tk::Widget> widgets;
};

std::map<std::string, int>& holds() {
  static std::map<std::string, int> m;
  return m;
}

std::vector<Listener>& listeners() {
  static std::vector<Listener> v;
  return v;
}

void apply(const Listener& l, bool held) {
  for (const auto& w : l.widgets)
    if (w.exists()) w.configure({"-state", held ? "disabled" : "normal"});
}

void changed(const std::string& library) {
  const bool now = LibraryUploads::held(library);
  auto& all = listeners();
  // The first widget stands for the whole group: once it is gone, the group is forgotten.
  std::erase_if(all, [](const Listener& l) { return l.widgets.empty() || !l.widgets.front().exists(); });
  for (const auto& l : all)
    if (l.library == library) apply(l, now);
}

}  // namespace

std::string qa_library(const std::string& collection_id) { return "qa:" + collection_id; }

// Holds are counted, so they may overlap: with two tokens out, releasing one leaves 1 and the
// widgets disabled; releasing the other erases the entry and enables them. The shared_ptr carries
// no object, yet its deleter still runs when the last copy goes.
std::shared_ptr<void> LibraryUploads::hold(const std::string& library) {
  ++holds()[library];
  changed(library);
  return std::shared_ptr<void>(nullptr, [library](void*) {
    auto it = holds().find(library);
    if (it != holds().end() && --it->second <= 0) holds().erase(it);
    if (tk::App::exists()) changed(library);
  });
}

bool LibraryUploads::held(const std::string& library) {
  auto it = holds().find(library);
  return it != holds().end() && it->second > 0;
}

void LibraryUploads::disable_while_held(const std::string& library, std::vector<tk::Widget> widgets) {
  Listener l{library, std::move(widgets)};
  if (held(library)) apply(l, true);
  listeners().push_back(std::move(l));
}

}  // namespace lq::apps::dataset_detail
