// The Linux back end over an X11 display: top-level windows by title,
// window calls, XTest input, screen pixels, the clipboard and the bell.
// Linux chat clients expose no automation trees, so a window's element has
// no children.
#pragma once

#include <memory>
#include <string>

#include "platform/platform.h"

namespace lq::platform {

// Opens the display (null: $DISPLAY); PlatformError when it cannot be opened.
std::shared_ptr<Backend> make_x11_backend(const char* display_name = nullptr);

}  // namespace lq::platform
