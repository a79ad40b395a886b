// How the reception windows talk to the seller outside their own widgets:
// message boxes, the picture chooser, the clipboard, the file manager and the
// alert sound. The defaults use the toolkit and the desktop; tests replace
// them so that no modal box waits for a click.
#pragma once

#include <functional>
#include <string>

#include "tk/widget.h"

namespace lq::apps::monitor {

struct MonitorUi {
  // Modal boxes over `parent` (the box's title may be empty).
  std::function<void(const tk::Widget& parent, const std::string& title, const std::string& message)> info;
  std::function<void(const tk::Widget& parent, const std::string& title, const std::string& message)> error;
  // The file-open dialog for a picture; the chosen path, or "" when cancelled.
  std::function<std::string(const tk::Widget& owner)> choose_picture;
  // Replaces the text clipboard.
  std::function<void(const std::string& text)> copy_to_clipboard;
  // Shows a folder in the desktop's file manager and waits for the command.
  std::function<void(const std::string& folder)> open_folder;
  // The alert sound, over a widget.
  std::function<void(const tk::Widget& w)> bell;
};

// The toolkit's boxes and dialogs, the Tk clipboard, xdg-open, the Tk bell.
MonitorUi default_monitor_ui();

}  // namespace lq::apps::monitor
