// The end of the process without its ordered end: when its X server goes
// away (a log-out, a crash of the display) or when it is asked to end by
// SIGTERM, SIGHUP or SIGINT (a shutdown, a session manager, a log-out that
// ends the session's processes, Ctrl+C in a terminal). Either way the
// process ends with the same last words and status kEndStatus, within
// kLastWordsTime of the moment the end began.
//
// Xlib tells of a lost server through one I/O-error handler for the whole
// process, called on every thread whose connection finds out: the GUI's,
// the hot-key's, the clipboard's, a listener's. Its default prints a line
// and calls exit() on each of those threads, so that the exit handlers and
// static destructors run on two threads at once. Tk 8.6 sets no handler of
// its own (only one for protocol errors), so the one set here serves the
// GUI's connection as well as ours.
//
// With it, the first thread to find out runs the last words, then ends the
// process with _exit(kEndStatus): no exit handler and no static destructor
// runs. Every other thread that finds out waits for that end. A signal is
// handed by its handler (which only writes to a pipe) to a thread of its
// own, which runs the last words the same way; the other threads go on
// meanwhile. Only one end ever runs: whichever begins first. The end's
// bound runs from its beginning: what the thread that finds the loss
// leaves done (OnOwnDisplayLoss) and the last words together take
// kLastWordsTime at most; the process ends then whatever they are doing.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace lq::platform {

// A log-out or a shutdown is an ordinary end of the program.
inline constexpr int kEndStatus = 0;
inline constexpr std::chrono::seconds kLastWordsTime{5};

// What ends the process: a signal's number, or 0 when the X display went
// away; and when it ends at the latest (kLastWordsTime after the end
// began).
struct EndCause {
  int signal = 0;
  std::chrono::steady_clock::time_point ends_at{};
};

// Makes the loss of the X server end the process as above. Call it before
// any connection is opened.
void end_process_on_display_loss();

// While it lives, SIGTERM, SIGHUP and SIGINT end the process as above; its
// destruction gives them their default action again and joins its thread.
// One at a time. Throws std::system_error when no pipe or thread can be had.
class EndOnSignals {
 public:
  EndOnSignals();
  ~EndOnSignals();
  EndOnSignals(const EndOnSignals&) = delete;
  EndOnSignals& operator=(const EndOnSignals&) = delete;

 private:
  int pipe_[2] = {-1, -1};
  std::thread thread_;
};

// What must be done before that end (stop reception, write what must be
// written). It runs on the thread that found the loss (the others that do
// wait where they are, with the locks they hold) or on the signals' thread
// (the others go on): it must not touch Tk nor the display (if it does
// after a loss, the process ends at once) and may wait for others only for
// a bounded time. Empty: nothing. Replacing the last words while they run
// on another thread does not return, since the process is ending: drop them
// this way before anything they use goes away.
void set_last_words(std::function<void(const EndCause&)> words);

// Told first when the end begins, on the thread that begins it, before any
// thread's OnOwnDisplayLoss work and the last words: what waits (for a
// lock, a reply) must be told to end in time. It must not touch Tk nor
// the display, wait or throw. Empty: nothing.
void set_end_begins(std::function<void(const EndCause&)> told);

// What the thread that makes it leaves done if its own X connection finds
// the display gone: that thread stops in the handler for good, so what it
// was doing (a reply whose record is not written yet) never finishes, and
// whoever waits for it must be told. Run on that thread, innermost first,
// within the end's bound: before it waits for the end or, if it is the
// first to find out, before the last words. Made and destroyed on one
// thread, nested in scope order.
class OnOwnDisplayLoss {
 public:
  explicit OnOwnDisplayLoss(std::function<void()> done);
  ~OnOwnDisplayLoss();
  OnOwnDisplayLoss(const OnOwnDisplayLoss&) = delete;
  OnOwnDisplayLoss& operator=(const OnOwnDisplayLoss&) = delete;

 private:
  friend void run_own_display_loss_work();
  std::function<void()> done_;
  OnOwnDisplayLoss* outer_;
};

}  // namespace lq::platform
