// A desktop client's main window as the automation layer handles it.
#pragma once

#include "platform/platform.h"

namespace lq::adapters::desktop {

// Brings the window forward: a minimised window is restored first (and
// maximised again when it was maximised before), then the window element
// takes the focus. A window that cannot be focused is left as it is.
void focus_window(const platform::ElementPtr& window);

}  // namespace lq::adapters::desktop
