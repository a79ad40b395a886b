// Synthetic input as the desktop-client adapters make it: every pointer
// move, click, double click, wheel turn, chord and key press is followed by
// a standing pause (0.1 s), taken on the reception clock so tests run on
// virtual time. The calls go to the desktop back end in use at the time.
#pragma once

#include <chrono>

#include "base/clock.h"
#include "platform/platform.h"

namespace lq::adapters::desktop {

class PacedInput {
 public:
  explicit PacedInput(Clock& clock, std::chrono::milliseconds pause = std::chrono::milliseconds(100))
      : clock_(clock), pause_(pause) {}

  void chord(unsigned mods, platform::Key k);
  void key(platform::Key k) { chord(platform::kNoMod, k); }
  void move(platform::Point p);
  void click(platform::Point p);
  void double_click(platform::Point p);
  void wheel(int delta);
  platform::Point cursor();
  // The element's own click (the pointer goes to its centre).
  void click(const platform::ElementPtr& e);
  // Gives the element the focus, then presses the key ("Enter through the
  // window").
  void key_to(const platform::ElementPtr& e, platform::Key k, unsigned mods = platform::kNoMod);

  Clock& clock() { return clock_; }
  // Waits on the reception clock.
  void wait(std::chrono::milliseconds d) { clock_.sleep_for(d); }

 private:
  void settle() { clock_.sleep_for(pause_); }
  Clock& clock_;
  std::chrono::milliseconds pause_;
};

// Window-relative click points are computed in floating point and cut
// toward zero to whole pixels.
inline platform::Point cut_point(double x, double y) { return {static_cast<int>(x), static_cast<int>(y)}; }

}  // namespace lq::adapters::desktop
