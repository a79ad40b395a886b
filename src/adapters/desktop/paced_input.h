// Synthetic clicks and key presses of a desktop-client adapter, each
// followed by a short pause on the adapter's clock so that the client can
// take it in before the next one.
#pragma once

#include <chrono>

#include "base/clock.h"
#include "platform/platform.h"

namespace lq::adapters::desktop {

class PacedInput {
 public:
  explicit PacedInput(Clock& clock, std::chrono::milliseconds pause = std::chrono::milliseconds(100))
      : clock_(clock), pause_(pause) {}

  void click(platform::Point p);
  // A click at the centre of the element's rectangle (integer mid-points).
  void click_centre(const platform::ElementPtr& e);
  void move(platform::Point p);
  void press(platform::Key k, unsigned mods = platform::kNoMod);

 private:
  Clock& clock_;
  std::chrono::milliseconds pause_;
};

}  // namespace lq::adapters::desktop
