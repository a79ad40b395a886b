#include "widgets/exchange.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <list>
#include <map>
#include <mutex>
#include <thread>

#include "requset_data/http.h"
#include "widgets/load_frame.h"

namespace lq::widgets {
namespace {

using Clock = std::chrono::steady_clock;

// The indicator shows once a wait has lasted this long: a quick exchange
// only holds the window.
constexpr int kIndicatorAfterMs = 200;
constexpr int kTickMs = 100;

// A window while it waits (GUI thread only).
struct Hold {
  tk::Widget window;  // the toplevel that waits
  tk::Widget from;    // the widget the exchange was started from
  Waiting waiting;
  Clock::time_point started = Clock::now();
  std::shared_ptr<LoadFrame> indicator;
  std::string close_script;  // the window's own close handler, given back after
  bool close_held = false;
  std::uintptr_t timer = 0;

  void begin() {
    auto& app = tk::App::get();
    app.try_call({"tk", "busy", "hold", window.path(), "-cursor", "watch"});
    if (window.path() != ".") {
      // The root's close ends the program, which ends the exchange: only
      // other windows keep theirs until it is over.
      app.try_call({"wm", "protocol", window.path(), "WM_DELETE_WINDOW"}, &close_script);
      std::string none = app.add_command(tk::Callback([] {}), window.path());
      app.try_call({"wm", "protocol", window.path(), "WM_DELETE_WINDOW", none});
      close_held = true;
    }
  }

  void tick() {
    timer = 0;
    if (!window.exists()) return;
    const double waited = std::chrono::duration<double>(Clock::now() - started).count();
    if (!indicator && waited * 1000 >= kIndicatorAfterMs) {
      indicator = std::make_shared<LoadFrame>(window);
      indicator->change_subtext(waiting.caption);
      tk::App::get().try_call({"place", indicator->frame.path(), "-in", window.path(), "-relx", "0.5", "-rely",
                               "0.5", "-anchor", "center"});
      tk::App::get().try_call({"raise", indicator->frame.path()});
    }
    if (indicator) {
      const double share = waiting.limit_s > 0 ? waited / waiting.limit_s : 0;
      indicator->change_text(std::to_string(std::clamp(static_cast<int>(share * 100), 1, 99)));
    }
    timer = tk::App::get().after(indicator ? kTickMs : kIndicatorAfterMs, [this] { tick(); });
  }

  void release() {
    auto& app = tk::App::get();
    if (timer) app.after_cancel(timer);
    timer = 0;
    if (indicator && indicator->frame.exists()) indicator->frame.destroy();
    indicator.reset();
    if (!window.exists()) return;
    app.try_call({"tk", "busy", "forget", window.path()});
    if (close_held) app.try_call({"wm", "protocol", window.path(), "WM_DELETE_WINDOW", close_script});
  }
};

struct Registry {
  std::mutex mu;  // threads
  struct Thread {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  std::list<Thread> threads;
  std::atomic<bool> ending{false};
  // GUI thread only.
  std::uint64_t generation = 0;
  std::uint64_t next_id = 0;
  std::map<std::uint64_t, std::unique_ptr<Hold>> holds;

  // Joins the threads that have ended.
  void reap() {
    std::lock_guard lk(mu);
    for (auto it = threads.begin(); it != threads.end();) {
      if (it->done->load()) {
        if (it->thread.joinable()) it->thread.join();
        it = threads.erase(it);
      } else {
        ++it;
      }
    }
  }
};

Registry& registry() {
  static Registry* r = new Registry;  // threads may still post after static destruction begins
  return *r;
}

}  // namespace

void run_exchange(const tk::Widget& window, const Waiting& waiting_for, std::function<void()> work,
                  std::function<void()> then) {
  Registry& r = registry();
  if (waiting(window)) return;  // pressed again (a key) while it waits: already under way
  r.reap();
  const std::uint64_t id = ++r.next_id, generation = r.generation;
  auto hold = std::make_unique<Hold>();
  hold->window = tk::Widget(window.winfo("toplevel"));
  hold->from = window;
  hold->waiting = waiting_for;
  hold->begin();
  Hold* h = hold.get();
  r.holds.emplace(id, std::move(hold));
  h->timer = tk::App::get().after(kIndicatorAfterMs, [h] { h->tick(); });

  auto done = std::make_shared<std::atomic<bool>>(false);
  std::lock_guard lk(r.mu);
  r.threads.push_back(Registry::Thread{
      std::thread([id, generation, done, work = std::move(work), then = std::move(then)]() mutable {
        std::exception_ptr failed;
        {
          // The program's end ends a request in flight.
          requset_data::http::AbortWhen abort([] { return registry().ending.load(); });
          try {
            work();
          } catch (...) {
            failed = std::current_exception();  // thrown again on the GUI thread
          }
        }
        tk::App::post([id, generation, failed, then = std::move(then)] {
          Registry& reg = registry();
          if (reg.generation != generation) return;  // ended with the program
          auto it = reg.holds.find(id);
          if (it == reg.holds.end()) return;
          std::unique_ptr<Hold> held = std::move(it->second);
          reg.holds.erase(it);
          held->release();
          if (failed) std::rethrow_exception(failed);
          if (held->from.exists()) then();
        });
        done->store(true);
      }),
      done});
}

int exchanges_running() { return static_cast<int>(registry().holds.size()); }

bool waiting(const tk::Widget& window) {
  if (!window.exists()) return false;
  const std::string top = window.winfo("toplevel");
  for (const auto& [id, h] : registry().holds)
    if (h->window.path() == top && h->window.exists()) return true;
  return false;
}

std::string waiting_caption(const tk::Widget& window) {
  if (!window.exists()) return "";
  const std::string top = window.winfo("toplevel");
  for (const auto& [id, h] : registry().holds)
    if (h->window.path() == top && h->indicator && h->indicator->frame.exists()) return h->indicator->subtext();
  return "";
}

void end_exchanges() {
  Registry& r = registry();
  r.ending = true;
  std::list<Registry::Thread> threads;
  {
    std::lock_guard lk(r.mu);
    threads.swap(r.threads);
  }
  for (auto& t : threads)
    if (t.thread.joinable()) t.thread.join();
  ++r.generation;
  for (auto& [id, h] : r.holds) h->release();
  r.holds.clear();
  r.ending = false;
}

}  // namespace lq::widgets
