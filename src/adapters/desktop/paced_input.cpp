/*
 * Forwards each pointer and key action to the back end fetched at that call, then sleeps for the
 * standing pause; reading the cursor takes no pause.
 */
#include "adapters/desktop/paced_input.h"

namespace lq::adapters::desktop {

void PacedInput::chord(unsigned mods, platform::Key k) {
  platform::input().chord(mods, k);
  settle();
}

void PacedInput::move(platform::Point p) {
  platform::input().move(p);
  settle();
}

void PacedInput::click(platform::Point p) {
  platform::input().click(p);
  settle();
}

void PacedInput::double_click(platform::Point p) {
  platform::input().double_click(p);
  settle();
}

void PacedInput::wheel(int delta) {
  platform::input().wheel(delta);
  settle();
}

platform::Point PacedInput::cursor() { return platform::input().cursor(); }

void PacedInput::click(const platform::ElementPtr& e) {
  e->click();
  settle();
}

// The focus must come first, since the chord carries no target; its pause is the only one here.
void PacedInput::key_to(const platform::ElementPtr& e, platform::Key k, unsigned mods) {
  e->set_focus();
  chord(mods, k);
}

}  // namespace lq::adapters::desktop
