/*
 * Looks a window up by name among the desktop's direct children and keeps the element found, which
 * element() and focus() then share.
 */
#include "adapters/douyin_desktop/top_level_window.h"

#include "platform/query.h"

namespace lq::adapters {

namespace {

platform::Conditions top_level(const std::string& name) {
  platform::Conditions c = platform::Conditions::named(name);
  c.max_depth = 1;
  return c;
}

}  // namespace

TopLevelWindow::TopLevelWindow(std::string name, Clock& clock, std::chrono::milliseconds timeout,
                               std::chrono::milliseconds interval)
    : name_(std::move(name)), clock_(clock), timeout_(timeout), interval_(interval) {}

platform::ElementPtr TopLevelWindow::element() {
  if (element_) return element_;
  element_ = platform::wait_find(clock_, platform::desktop_root(platform::desktop()), top_level(name_),
                                 platform::Wait{timeout_, interval_});
  // Nothing is kept after a failed search, so the next call waits through the whole timeout again.
  if (!element_) throw platform::NoSuchWindow(name_);
  return element_;
}

platform::ElementPtr TopLevelWindow::find_now() {
  if (auto e = platform::find_first(platform::desktop_root(platform::desktop()), top_level(name_))) element_ = e;
  return element_;
}

void TopLevelWindow::focus() {
  auto e = element();
  // Only a vanished window may reach the caller from set_focus(), so its handler has to stand
  // before the broader one that ignores the refusal.
  try {
    e->set_focus();
  } catch (const platform::ElementNotAvailable&) {
    throw;  // the window has gone
  } catch (const platform::PlatformError&) {
    // the client kept the focus elsewhere
  }
}

}  // namespace lq::adapters
