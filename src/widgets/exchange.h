// Exchanges with the remote services started from a window (a sign-in, a
// save of the settings): each runs on a thread of its own, so that the GUI
// answers meanwhile, while the window shows that it waits — its input held
// and the busy cursor at once, the loading indicator over it with a caption
// once the wait lasts, its close button held — and then the rest of the work
// is done on the GUI thread.
#pragma once

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "tk/widget.h"

namespace lq::widgets {

struct Waiting {
  std::string caption = "正在连接服务器，请稍候...";
  // How long the exchange may take as a whole (its requests' deadlines
  // together): the indicator fills over it.
  double limit_s = 15;
};

// Runs `work` on a thread of its own while the toplevel of `window` (the
// root window's included) waits; then `then` on the GUI thread, unless
// `window` is gone by then (what `work` did stands: its results are the
// state's, not the window's). While a window waits, a second exchange
// started from it is not run (a key pressed again). An exception thrown by
// `work` is thrown again on the GUI thread (reported as any failure of code
// the event loop runs). GUI thread only.
void run_exchange(const tk::Widget& window, const Waiting& waiting, std::function<void()> work,
                  std::function<void()> then);

template <class R>
void run_exchange(const tk::Widget& window, const Waiting& waiting, std::function<R()> work,
                  std::function<void(R)> then) {
  auto result = std::make_shared<std::optional<R>>();
  run_exchange(
      window, waiting, [result, work = std::move(work)] { result->emplace(work()); },
      [result, then = std::move(then)] { then(std::move(**result)); });
}

// How many exchanges have not finished yet (`then` included). GUI thread.
int exchanges_running();
// Whether the toplevel of `window` waits for an exchange now, and the
// caption its indicator shows ("" before the indicator comes). GUI thread.
bool waiting(const tk::Widget& window);
std::string waiting_caption(const tk::Widget& window);
// At the program's end: ends the requests of the exchanges under way (they
// fail at once), waits for their threads and drops what they left for the
// GUI thread. Exchanges may be started again afterwards.
void end_exchanges();

}  // namespace lq::widgets
