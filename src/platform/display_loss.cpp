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

// The one end: the first caller runs the last words within kLastWordsTime
// and ends the process; any later one waits for that.
[[noreturn]] void speak_and_end(const EndCause& cause) {
  std::function<void(const EndCause&)> words;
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
  if (cause.signal)
    std::fprintf(stderr, "%s received: the program ends\n", signal_name(cause.signal));
  else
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
    if (words) words(cause);
  } catch (...) {
  }
  std::fflush(nullptr);
  end_now();
}

// Xlib's I/O-error handler: it must not return, or Xlib ends the process
// itself.
int on_display_lost(Display*) {
  if (t_speaking) end_now();  // the last words met the display themselves
  run_own_display_loss_work();
  speak_and_end(EndCause{});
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
        speak_and_end(EndCause{n});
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

OnOwnDisplayLoss::OnOwnDisplayLoss(std::function<void()> done) : done_(std::move(done)), outer_(t_own) {
  t_own = this;
}

OnOwnDisplayLoss::~OnOwnDisplayLoss() {
  if (t_own == this) t_own = outer_;
}

}  // namespace lq::platform
