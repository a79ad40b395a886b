// Small helpers of the GUI tests: reading and driving widgets through the
// interpreter as a user would.
#pragma once

#include <algorithm>
#include <chrono>
#include <deque>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tk/app.h"
#include "tk/widget.h"
#include "widgets/exchange.h"

namespace gui_test {

using lq::tk::Widget;

inline std::string text_of(const Widget& w) { return w.cget("-text"); }
// Replaces the text of an entry or a combobox.
inline void type_into(const Widget& entry, const std::string& text) {
  entry.call({"delete", 0, "end"});
  entry.call({"insert", 0, text});
}
inline std::string entry_text(const Widget& entry) { return entry.call({"get"}); }
// Runs the event loop until no exchange with the services started from a
// window is under way (its window answered), at most `seconds`.
inline bool settle(double seconds = 60) {
  auto& app = lq::tk::App::get();
  auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (lq::widgets::exchanges_running() > 0) {
    if (std::chrono::steady_clock::now() > end) return false;
    if (!app.do_one_event(false)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}
// Runs the event loop while `busy` holds (at most `seconds`) with a timer
// every 10 ms, and gives the longest time between two of its turns: how
// long the window left the seller without an answer.
inline double longest_gap_while(const std::function<bool()>& busy, double seconds = 60) {
  using Clock = std::chrono::steady_clock;
  auto& app = lq::tk::App::get();
  auto last = Clock::now();
  double longest = 0;
  bool armed = false;
  std::function<void()> tick = [&] {
    const auto now = Clock::now();
    longest = std::max(longest, std::chrono::duration<double>(now - last).count());
    last = now;
    armed = false;
  };
  const auto end = Clock::now() + std::chrono::duration<double>(seconds);
  while (busy() && Clock::now() < end) {
    if (!armed) {
      armed = true;
      app.after(10, tick);
    }
    app.do_one_event(true);
  }
  // The timer of the last turn must not outlive `tick`.
  while (armed) app.do_one_event(true);
  return longest;
}

// How a window fared while an exchange started from it ran: the longest
// time its event loop went without a turn, whether it held its input at
// once, the caption of the loading indicator that came over it, and how
// long the exchange took.
struct Waited {
  double longest_gap_s = 0;
  bool held = false;
  std::string caption;
  double took_s = 0;
};
// Runs `start` (a press that starts an exchange; it gives the window that
// waits) from the event loop, whose gaps count from before the press, then
// the event loop until no exchange is under way, at most `seconds`.
inline Waited wait_out(const std::function<Widget()>& start, double seconds = 60) {
  const auto t0 = std::chrono::steady_clock::now();
  Waited w;
  Widget window;
  bool pressed = false;
  lq::tk::App::get().after(0, [&] {
    window = start();
    w.held = lq::widgets::waiting(window);
    pressed = true;
  });
  w.longest_gap_s = longest_gap_while(
      [&] {
        if (!pressed) return true;
        if (w.caption.empty()) w.caption = lq::widgets::waiting_caption(window);
        return lq::widgets::exchanges_running() > 0;
      },
      seconds);
  w.took_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  return w;
}

// Presses a button as a user would and waits for what it sent to the
// services (settle).
inline void press(const Widget& button) {
  button.call({"invoke"});
  settle();
}
inline bool placed(const Widget& w) { return w.exists() && w.winfo("manager") == "grid"; }
inline std::string title_of(const Widget& top) { return lq::tk::App::get().call({"wm", "title", top.path()}); }
inline std::string grab_holder() { return lq::tk::App::get().call({"grab", "current"}); }
// One option of a widget's grid placement ("-row", "-column", ...).
inline std::string grid_option(const Widget& w, const std::string& option) {
  auto info = lq::tk::split_list(lq::tk::App::get().call({"grid", "info", w.path()}));
  for (size_t i = 0; i + 1 < info.size(); i += 2)
    if (info[i] == option) return info[i + 1];
  return "";
}
// The width the text of a label needs in the label's style, whatever width
// is set on the label.
inline int label_text_width(const Widget& label) {
  Widget probe = lq::tk::make("ttk::label", Widget(label.winfo("parent")),
                              {"-text", label.cget("-text"), "-style", label.cget("-style")});
  const int width = probe.winfo_int("reqwidth");
  probe.destroy();
  return width;
}
// The left and right edges on the screen of columns `first` to `last` of a
// grid.
inline std::pair<int, int> columns_on_screen(const Widget& grid, int first, int last) {
  auto& app = lq::tk::App::get();
  auto a = lq::tk::split_list(app.call({"grid", "bbox", grid.path(), first, 0}));
  auto b = lq::tk::split_list(app.call({"grid", "bbox", grid.path(), last, 0}));
  const int x = grid.winfo_int("rootx");
  return {x + std::stoi(a.at(0)), x + std::stoi(b.at(0)) + std::stoi(b.at(2))};
}

// Message boxes and questions recorded instead of shown. `on_box` runs when
// a box "shows", so a test can look at the windows as the user sees them
// behind the box. A window's own recorder adds its other hooks.
struct BoxRecorder {
  struct Box {
    std::string kind, parent, title, message;
  };
  std::vector<Box> boxes;
  std::function<void(const Box&)> on_box;
  std::vector<std::string> questions;
  std::deque<std::string> answers;  // the next answers to questions
  std::string unanswered;           // the answer when none is left ("": the box closed)

  // A message-box hook that records a box of `kind` over its parent.
  std::function<void(const Widget&, const std::string&, const std::string&)> box(const char* kind) {
    return [this, kind](const Widget& parent, const std::string& t, const std::string& m) {
      Box b{kind, parent.empty() ? "" : parent.path(), t, m};
      boxes.push_back(b);
      if (on_box) on_box(b);
    };
  }
  // The messages of the recorded boxes in order; only those of `kind` when
  // it is given.
  std::vector<std::string> messages(const std::string& kind = "") const {
    std::vector<std::string> out;
    for (const auto& b : boxes)
      if (kind.empty() || b.kind == kind) out.push_back(b.message);
    return out;
  }
  // Records a question's message and gives the next answer.
  std::string answer(const std::string& message) {
    questions.push_back(message);
    if (answers.empty()) return unanswered;
    std::string a = answers.front();
    answers.pop_front();
    return a;
  }
};
}  // namespace gui_test
