#include "adapters/desktop/paced_input.h"

namespace lq::adapters {

void PacedInput::click(platform::Point p) {
  platform::input().click(p);
  clock_.sleep_for(pause_);
}

void PacedInput::move(platform::Point p) {
  platform::input().move(p);
  clock_.sleep_for(pause_);
}

void PacedInput::chord(unsigned mods, platform::Key k) {
  platform::input().chord(mods, k);
  clock_.sleep_for(pause_);
}

void PacedInput::click(const platform::ElementPtr& e) { click(e->bounding_rectangle().centre()); }

}  // namespace lq::adapters
