// How the reply rules windows reach what lies outside their group: the main
// window, the message boxes and the file dialog of the keyword editor's
// media picker. Functions left empty get their defaults from
// with_defaults(); tests replace the boxes and the dialog so that nothing
// modal waits for a click.
#pragma once

#include <functional>
#include <string>

#include "tk/widget.h"

namespace lq::apps::rules {

// A message box over `parent`; an empty parent means a box without parent.
using MessageFn =
    std::function<void(const tk::Widget& parent, const std::string& title, const std::string& message)>;

struct RulesHooks {
  // The main window: parent of the editor windows and the window they are
  // centred over. Default: the root window ".".
  std::function<tk::Widget()> main_window;
  // The toolkit's information and error boxes (modal until dismissed).
  MessageFn info;
  MessageFn error;
  // The open-file dialog over `owner` offering pictures and videos; the
  // chosen file's full path, or "" when the seller cancelled.
  std::function<std::string(const tk::Widget& owner)> choose_media;
};

// The hooks with every empty function replaced by its default.
RulesHooks with_defaults(RulesHooks hooks);

}  // namespace lq::apps::rules
