#include "adapters/desktop/client_window.h"

namespace lq::adapters::desktop {

void focus_window(const platform::ElementPtr& window) {
  try {
    const platform::WindowHandle h = window->native_handle();
    auto& d = platform::desktop();
    if (h && d.is_iconic(h)) {
      auto info = platform::window_info(d, h);
      d.show_window(h, platform::ShowCommand::restore);
      if (info && info->maximized) d.show_window(h, platform::ShowCommand::maximize);
    }
    window->set_focus();
  } catch (const platform::PlatformError&) {
    // The next read of the window meets the problem and reports it.
  }
}

}  // namespace lq::adapters::desktop
