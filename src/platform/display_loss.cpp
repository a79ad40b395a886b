#include "platform/display_loss.h"

#include <X11/Xlib.h>
#include <unistd.h>

#include <cstdio>
#include <mutex>
#include <thread>

namespace lq::platform {
namespace {

// Never destroyed: a connection may find the server gone while the process
// is already ending.
struct Ending {
  std::mutex mu;
  std::function<void()> words;
  bool begun = false;
};
Ending& ending() {
  static auto* e = new Ending;
  return *e;
}

// True on the thread that runs the last words.
thread_local bool t_speaking = false;

[[noreturn]] void end_now() { ::_exit(kDisplayLossStatus); }

[[noreturn]] void wait_for_the_end() {
  for (;;) ::pause();
}

// Xlib's I/O-error handler: it must not return, or Xlib ends the process
// itself.
int on_display_lost(Display*) {
  if (t_speaking) end_now();  // the last words met the display themselves
  std::function<void()> words;
  {
    std::unique_lock lk(ending().mu);
    if (ending().begun) {
      lk.unlock();
      wait_for_the_end();
    }
    ending().begun = true;
    words = std::move(ending().words);
  }
  t_speaking = true;
  std::fputs("X display lost: the program ends\n", stderr);
  try {
    std::thread([] {
      std::this_thread::sleep_for(kLastWordsTime);
      end_now();
    }).detach();
  } catch (...) {
    // Without a thread to spare, the words get all the time they take.
  }
  try {
    if (words) words();
  } catch (...) {
  }
  std::fflush(nullptr);
  end_now();
}

}  // namespace

void end_process_on_display_loss() { XSetIOErrorHandler(on_display_lost); }

void set_display_loss_words(std::function<void()> words) {
  std::unique_lock lk(ending().mu);
  if (ending().begun) {
    lk.unlock();
    if (!t_speaking) wait_for_the_end();
    return;
  }
  ending().words = std::move(words);
}

}  // namespace lq::platform
