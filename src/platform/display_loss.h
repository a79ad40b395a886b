// The end of the process when its X server goes away (a log-out, a crash of
// the display).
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
// process with _exit(kDisplayLossStatus): no exit handler and no static
// destructor runs. Every other thread that finds out waits for that end.
// The last words may take kLastWordsTime at most; the process ends then
// whatever they are doing.
#pragma once

#include <chrono>
#include <functional>

namespace lq::platform {

// A log-out is an ordinary end of the program.
inline constexpr int kDisplayLossStatus = 0;
inline constexpr std::chrono::seconds kLastWordsTime{5};

// Makes the loss of the X server end the process as above. Call it before
// any connection is opened.
void end_process_on_display_loss();

// What must be done before that end (stop reception, write what must be
// written). It runs on whichever thread found the loss while the others wait
// where they are, with the locks they hold: it must not touch the display
// (if it does, the process ends at once) and may wait for others only for a
// bounded time. Empty: nothing. Replacing the last words while they run on
// another thread does not return, since the process is ending: drop them
// this way before anything they use goes away.
void set_display_loss_words(std::function<void()> words);

}  // namespace lq::platform
