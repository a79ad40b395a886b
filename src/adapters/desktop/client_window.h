// A desktop client's main window as the automation layer handles it.
#pragma once

#include "platform/platform.h"

namespace lq::adapters::desktop {

// Brings the window forward: a minimised window is restored first (and
// maximised again when it was maximised before), then the window element
// takes the focus. A window that cannot be focused is left as it is.
void focus_window(const platform::ElementPtr& window);

// Keys typed into the window through the automation layer: the window takes
// the focus, then the chord goes to it (unlike a synthetic key press, which
// goes wherever the keyboard focus happens to be).
void type_into_window(const platform::ElementPtr& window, platform::Key k, unsigned mods = platform::kNoMod);

}  // namespace lq::adapters::desktop
