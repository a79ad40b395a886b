#include "platform/display_loss.h"

#include <X11/Xlib.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <system_error>

namespace lq::platform {

// Runs the calling thread's OnOwnDisplayLoss work, once.
void run_own_display_loss_work();

namespace {

// Never destroyed: a connection may find the server gone while the process
// is already ending.
struct Ending {
  std::mutex mu;
  std::function<void(const EndCause&)> words;
  std::function<void(const EndCause&)> begins;
  bool begun = false;
};
Ending& ending() {
  static auto* e = new Ending;
  return *e;
}

// True on the thread that runs the last words.
thread_local bool t_speaking = false;
// This thread's work to leave done if its own connection finds the loss.
thread_local OnOwnDisplayLoss* t_own = nullptr;

[[noreturn]] void end_now() { ::_exit(kEndStatus); }

[[noreturn]] void wait_for_the_end() {
  for (;;) ::pause();
}

const char* signal_name(int signal) {
  switch (signal) {
    case SIGTERM: return "SIGTERM";
    case SIGHUP: return "SIGHUP";
    case SIGINT: return "SIGINT";
    default: return "a signal";
  }
}

// Begins the end, if none has begun: its bound starts now (the process
// ends kLastWordsTime from here, whatever runs then), `begins` is told, and
// the last words are handed to the caller. False when an end had begun.
bool begin_end(EndCause& cause, std::function<void(const EndCause&)>& words) {
  std::function<void(const EndCause&)> begins;
  {
    std::lock_guard lk(ending().mu);
    if (ending().begun) return false;
    ending().begun = true;
    words = std::move(ending().words);
    begins = ending().begins;
  }
  t_speaking = true;
  cause.ends_at = std::chrono::steady_clock::now() + kLastWordsTime;
  if (cause.signal)
    std::fprintf(stderr, "%s received: the program ends\n", signal_name(cause.signal));
  else
    std::fputs("X display lost: the program ends\n", stderr);
  try {
    std::thread([ends_at = cause.ends_at] {
      std::this_thread::sleep_until(ends_at);
      end_now();
    }).detach();
  } catch (...) {
    // Without a thread to spare, the words get all the time they take.
  }
  if (begins) begins(cause);
  return true;
}

// The last words of the end this thread began, then the end.
[[noreturn]] void speak_and_end(const EndCause& cause, const std::function<void(const EndCause&)>& words) {
  try {
    if (words) words(cause);
  } catch (...) {
  }
  std::fflush(nullptr);
  end_now();
}

// Xlib's I/O-error handler: it must not return, or Xlib ends the process
// itself.
int on_display_lost(Display*) {
  if (t_speaking) end_now();  // the end's own work met the display itself
  EndCause cause;
  std::function<void(const EndCause&)> words;
  const bool first = begin_end(cause, words);
  run_own_display_loss_work();
  if (!first) wait_for_the_end();
  speak_and_end(cause, words);
}

// The write end of the signals' pipe while an EndOnSignals lives, else -1.
std::atomic<int> g_signal_pipe{-1};
constexpr int kSignals[] = {SIGTERM, SIGHUP, SIGINT};

// Only what is safe in a signal handler: one write of the signal's number.
extern "C" void on_end_signal(int signal) {
  const int saved = errno;
  const int fd = g_signal_pipe.load();
  if (fd >= 0) {
    const unsigned char n = static_cast<unsigned char>(signal);
    (void)!::write(fd, &n, 1);
  }
  errno = saved;
}

}  // namespace

void run_own_display_loss_work() {
  // Taken off first: work that meets the loss again does not run twice.
  OnOwnDisplayLoss* own = t_own;
  t_own = nullptr;
  for (; own; own = own->outer_) {
    try {
      if (own->done_) own->done_();
    } catch (...) {
    }
  }
}

void end_process_on_display_loss() { XSetIOErrorHandler(on_display_lost); }

EndOnSignals::EndOnSignals() {
  if (::pipe2(pipe_, O_CLOEXEC) != 0) throw std::system_error(errno, std::generic_category(), "signal pipe");
  try {
    thread_ = std::thread([fd = pipe_[0]] {
      for (;;) {
        unsigned char n = 0;
        const ssize_t got = ::read(fd, &n, 1);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0 || n == 0) return;  // the object goes
        EndCause cause{n};
        std::function<void(const EndCause&)> words;
        if (!begin_end(cause, words)) wait_for_the_end();
        speak_and_end(cause, words);
      }
    });
  } catch (...) {
    ::close(pipe_[0]);
    ::close(pipe_[1]);
    throw;
  }
  g_signal_pipe = pipe_[1];
  struct sigaction sa {};
  sa.sa_handler = on_end_signal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  for (int s : kSignals) ::sigaction(s, &sa, nullptr);
}

EndOnSignals::~EndOnSignals() {
  struct sigaction sa {};
  sa.sa_handler = SIG_DFL;
  sigemptyset(&sa.sa_mask);
  for (int s : kSignals) ::sigaction(s, &sa, nullptr);
  // A signal that came just before is read before the word to end.
  const unsigned char quit = 0;
  (void)!::write(pipe_[1], &quit, 1);
  thread_.join();
  g_signal_pipe = -1;
  ::close(pipe_[1]);
  ::close(pipe_[0]);
}

void set_last_words(std::function<void(const EndCause&)> words) {
  std::unique_lock lk(ending().mu);
  if (ending().begun) {
    lk.unlock();
    if (!t_speaking) wait_for_the_end();
    return;
  }
  ending().words = std::move(words);
}

void set_end_begins(std::function<void(const EndCause&)> told) {
  std::lock_guard lk(ending().mu);
  ending().begins = std::move(told);
}

OnOwnDisplayLoss::OnOwnDisplayLoss(std::function<void()> done) : done_(std::move(done)), outer_(t_own) {
  t_own = this;
}

OnOwnDisplayLoss::~OnOwnDisplayLoss() {
  if (t_own == this) t_own = outer_;
}

}  // namespace lq::platform
