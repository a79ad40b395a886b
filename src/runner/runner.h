// The reception runner: one listener thread per ticked platform, each driving
// its platform's adapter pass after pass under the one reply lock of the
// program, recovering from failures and ending when reception stops.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/clock.h"
#include "adapters/adapter.h"

namespace lq::params {
class Params;
}

namespace lq::runner {

using lq::params::Params;

using adapters::AdapterFactory;
using adapters::Conversation;
using adapters::ConversationKeeper;
using adapters::DesktopClientAdapter;
using adapters::PlatformAdapter;
using adapters::PollingAdapter;
using adapters::StepFailed;
using adapters::WebConsoleAdapter;

// The listen loop a platform display name selects.
enum class Listen {
  none,
  test,
  pdd_web,
  pdd,
  qianniu,
  doudian_web,
  doudian,
  wechat,
  xianyv,
  jingdong_web,
};

// Dispatch by display name and the web/desktop switches.
Listen choose_listen(const std::string& platform, bool use_pdd_web, bool use_doudian_web);

class Runner {
 public:
  struct Options {
    AdapterFactory factory;
    std::shared_ptr<Clock> clock;  // default: the Params clock
    // Appends an error text to the day's error log; default: the program's
    // error log.
    std::function<void(const std::string&)> save_erro;
  };

  Runner(Params& params, Options options);
  ~Runner();  // ends and joins every listener
  Runner(const Runner&) = delete;
  Runner& operator=(const Runner&) = delete;

  // One listener thread per entry of the selected platforms, in list order.
  // Listeners of an earlier start end at their next pass; a new listener of
  // the same platform starts only after the old one has ended.
  void start();
  // Ends every listener at its next pass and waits for them (program exit).
  void shutdown();
  // Waits at most `time` for the listeners to end, as they do after a stop
  // once their step (a reply with its chat record) is done; false when some
  // still run. Joins nothing.
  bool wait_ended(std::chrono::milliseconds time) const;

  // The listener function of a platform thread (public for tests).
  void run(const std::string& platform, unsigned generation);

  size_t thread_count() const;  // threads started so far
  std::mutex& reply_lock() { return reply_lock_; }

 private:
  bool ended(unsigned generation) const;
  // The wait between passes (and while paused), on the runner's clock; on
  // real time it ends at once when this listener's reception ends, and with
  // `events_seen` it lasts until the next reception event after that count
  // instead of `seconds`.
  void pause(double seconds, unsigned generation, std::optional<std::uint64_t> events_seen = std::nullopt);
  // Writes a failure to the error log and the log view.
  void log_error_text(const std::string& text);
  // Writes a failure to the error log only; one that cannot be written is
  // said once in the log view, until a write succeeds again.
  void save_error_text(const std::string& text);
  // A listener thread that a failure ended outside its steps' handler.
  void listener_ended(const std::string& platform, unsigned generation, const std::exception_ptr& e);
  std::string error_text(const std::exception_ptr& e) const;

  template <class A>
  std::unique_ptr<A> build(const std::string& platform,
                           const std::function<std::unique_ptr<A>(Params&)>& make);

  void passes(unsigned generation, const char* where, PlatformAdapter& adapter, const std::function<void()>& step,
              const std::function<void()>& recover, bool follows_events = false);
  // Records a failed attempt at the conversation the adapter had in hand;
  // the third for the same question gives the conversation up.
  void count_conversation_failure(PlatformAdapter& adapter, std::map<size_t, int>& failures);
  void test_listen(unsigned generation);
  void web_listen(unsigned generation, Listen which);
  void desktop_listen(unsigned generation, Listen which);

  Params& params_;
  AdapterFactory factory_;
  std::shared_ptr<Clock> clock_;
  std::function<void(const std::string&)> save_erro_;

  // The error log could not be written, and the seller was told so.
  std::atomic<bool> error_log_failed_{false};

  std::mutex reply_lock_;
  std::atomic<unsigned> generation_{0};

  // Records whether a listener of a start got its adapter; when none of a
  // start's listeners did, reception stops with the reason.
  void note_start(unsigned generation, const std::string& platform, bool started);

  mutable std::mutex threads_mu_;
  std::vector<std::thread> listen_threads_;
  struct Tally {
    int pending = 0;
    bool started = false;
    std::vector<std::string> failed;
  };
  std::map<unsigned, Tally> tallies_;  // per start, until every listener has built
  // The newest thread of each platform, so a new start can wait for it.
  std::map<std::string, std::shared_ptr<std::atomic<bool>>> running_;
  // The web consoles of stopped listeners: their browser windows stay open
  // until the platform's next start or the program's end.
  std::map<Listen, std::unique_ptr<WebConsoleAdapter>> kept_;
};

// The error text of a caught failure: its message immediately followed by
// a trace (kind, message, and a final line break).
std::string make_error_text(const std::string& where, const std::exception_ptr& e);
// The same for a platform whose adapter cannot be built: the message on its
// own line, then the trace.
std::string make_build_error_text(const std::string& where, const std::exception_ptr& e);

}  // namespace lq::runner
