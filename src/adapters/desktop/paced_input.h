// Synthetic keyboard and mouse input for driving a desktop client: every
// click, pointer move and key press is followed by a short pause (0.1 s) on
// the adapter's clock, so the client can take each action in.
#pragma once

#include <chrono>

#include "base/clock.h"
#include "platform/platform.h"

namespace lq::adapters {

class PacedInput {
 public:
  explicit PacedInput(Clock& clock, std::chrono::milliseconds pause = std::chrono::milliseconds(100))
      : clock_(clock), pause_(pause) {}

  void click(platform::Point p);
  void move(platform::Point p);
  void chord(unsigned mods, platform::Key k);
  void key(platform::Key k) { chord(platform::kNoMod, k); }
  // A click at the centre of the element's rectangle.
  void click(const platform::ElementPtr& e);

 private:
  Clock& clock_;
  std::chrono::milliseconds pause_;
};

}  // namespace lq::adapters
