// A top-level window of the client held by its name: the window
// directly below the desktop root whose name equals the text. It is looked
// for at its first use, every 0.5 s for up to 10 s, and the element found
// serves every later use.
#pragma once

#include <chrono>
#include <string>

#include "base/clock.h"
#include "platform/platform.h"

namespace lq::adapters {

class TopLevelWindow {
 public:
  TopLevelWindow(std::string name, Clock& clock, std::chrono::milliseconds timeout = std::chrono::seconds(10),
                 std::chrono::milliseconds interval = std::chrono::milliseconds(500));

  const std::string& name() const { return name_; }
  bool resolved() const { return element_ != nullptr; }

  // The window's element, searched for at the first call; platform::NoSuchWindow
  // when no such window appears in time.
  platform::ElementPtr element();
  // One search without waiting (the element is kept when found); null when
  // there is no such window now.
  platform::ElementPtr find_now();
  // Asks for the keyboard focus. A refusal is no failure; a window that
  // cannot be found, or that has gone, is.
  void focus();

 private:
  std::string name_;
  Clock& clock_;
  std::chrono::milliseconds timeout_;
  std::chrono::milliseconds interval_;
  platform::ElementPtr element_;
};

}  // namespace lq::adapters
