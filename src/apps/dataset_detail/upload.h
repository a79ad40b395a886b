// What the spreadsheet imports run beside their window: a worker thread for
// reading a file and for the requests of an upload, what became of each
// batch as a value, the note of an upload the program's end may cut short,
// and the libraries an upload holds, whose editing windows stay disabled
// until it ends.
#pragma once

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "tk/widget.h"

namespace lq::apps::dataset_detail {

// ---------------------------------------------------------------- outcomes

// What became of one batch (or one row) of an upload, once a write without
// an answer has been checked against what the service holds.
enum class Outcome {
  stored,   // the service answered that it stored it, or holds it
  refused,  // the service answered and did not store it
  failed,   // not stored: the request found no connection
  unknown,  // went unanswered and what the service holds does not show it
            // (yet) or could not be read: it may be stored
};

struct BatchOutcome {
  Outcome outcome = Outcome::unknown;
  std::string message;  // the service's text, or the client's when there was no answer
  // For a batch not stored whole: a truth value per row, true for the rows
  // the service holds; empty when it holds none.
  std::vector<bool> held;
};

// A write's result (Params' add_qa_datas or save_links_info) as an outcome:
// code 1 stored; an unconfirmed result unknown; the client's result of a
// request that found no connection (code -1) failed; any other code
// refused. The message is the result's, else `fallback`.
BatchOutcome outcome_of(const nlohmann::ordered_json& result, const std::string& fallback);

// ---------------------------------------------------------------- worker

// Runs one job at a time on a thread of its own. The job talks back to the
// GUI only through its Control, whose posts are dropped once the worker is
// gone. Owned and used on the GUI thread.
class Worker {
 public:
  class Control {
   public:
    // The seller asked to stop, or the worker's owner is going.
    bool cancelled() const;
    // Waits `ms` milliseconds; false (at once) when cancelled meanwhile.
    bool pause(int ms);
    // Runs `fn` on the GUI thread, unless the worker is gone by then.
    void post(tk::Callback fn);

   private:
    friend class Worker;
    struct State;
    explicit Control(std::shared_ptr<State> s) : state_(std::move(s)) {}
    std::shared_ptr<State> state_;
  };
  using Job = std::function<void(Control&)>;

  Worker();
  // Ends a request in flight (its outcome is then unknown) and joins.
  ~Worker();
  Worker(const Worker&) = delete;
  Worker& operator=(const Worker&) = delete;

  // Starts `job`; a job that ran before is joined first.
  void start(Job job);
  // Asks the job to stop at its next check; a request in flight is answered
  // first.
  void cancel();
  // Whether a job has been started and has not returned yet.
  bool running() const { return running_->load(); }

 private:
  std::shared_ptr<Control::State> state_;
  std::shared_ptr<std::atomic<bool>> running_;
  std::thread thread_;
};

// ---------------------------------------------------------------- interrupted uploads

// A note on disk, in the per-user data folder (data/uploads, private files),
// of an upload into `library` whose rows may be stored without an answer
// having said so: written before its batches are sent, and removed once an
// upload into that library ends knowing what became of every row. The
// program's end during an upload (a lost display, a signal, a kill) leaves
// it for the next import into the same library, which first checks what
// the service holds. Any thread.
class UploadNote {
 public:
  explicit UploadNote(std::string library);
  // What the note holds; nullopt when there is none (or it cannot be read).
  std::optional<nlohmann::ordered_json> read() const;
  bool write(const nlohmann::ordered_json& content) const;
  void remove() const;
  // The note's file.
  const std::filesystem::path& file() const { return file_; }

 private:
  std::string library_;
  std::filesystem::path file_;
};

// ---------------------------------------------------------------- libraries held

// The library of a knowledge base's entries and the product-information
// library, as upload keys.
std::string qa_library(const std::string& collection_id);
inline constexpr const char* kLinksLibrary = "links_info";

// The libraries an upload holds, or an entry's addition, change or
// deletion under way. GUI thread only.
class LibraryUploads {
 public:
  // Holds `library` until the returned token is released.
  static std::shared_ptr<void> hold(const std::string& library);
  static bool held(const std::string& library);
  // Keeps `widgets` disabled while an upload holds `library`: set now, and
  // again whenever that changes, for as long as the first of them exists.
  static void disable_while_held(const std::string& library, std::vector<tk::Widget> widgets);
};

}  // namespace lq::apps::dataset_detail
