#include "adapters/desktop/paced_input.h"

namespace lq::adapters::desktop {

void PacedInput::click(platform::Point p) {
  platform::input().click(p);
  clock_.sleep_for(pause_);
}

void PacedInput::click_centre(const platform::ElementPtr& e) {
  const platform::Rect r = e->bounding_rectangle();
  click({(r.left + r.right) / 2, (r.top + r.bottom) / 2});
}

void PacedInput::move(platform::Point p) {
  platform::input().move(p);
  clock_.sleep_for(pause_);
}

void PacedInput::press(platform::Key k, unsigned mods) {
  platform::input().chord(mods, k);
  clock_.sleep_for(pause_);
}

}  // namespace lq::adapters::desktop
