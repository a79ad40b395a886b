// How the account windows reach the main window and the seller: the main
// window's top-level, its forced focus, the rebuild of its knowledge-base
// panel after a sign-in or sign-out, the message boxes, the browser and the
// clipboard.
// Functions left empty get their defaults from with_defaults().
#pragma once

#include <functional>
#include <string>

#include "tk/widget.h"

namespace lq::apps::account {

// A message box; an empty parent means a box without parent window.
using MessageFn =
    std::function<void(const tk::Widget& parent, const std::string& title, const std::string& message)>;

struct AccountHooks {
  // The main window: parent of the account windows and the window they are
  // centred over. Default: the root window ".".
  std::function<tk::Widget()> main_window;
  // Takes the keyboard focus to the main window even when another window is
  // in front (before a success message). Default: `focus -force`.
  std::function<void()> focus_main_window;
  // Destroys the widgets of the main window's knowledge-base panel and builds
  // it again from Params (empty while nobody is signed in); called after a
  // successful sign-in or sign-up and after a sign-out, once the user panel
  // stands again. Default: nothing.
  std::function<void()> rebuild_data_pool;
  // The toolkit's information and error boxes (modal until dismissed).
  MessageFn info;
  MessageFn error;
  // Opens an http or https address in the browser (other addresses never
  // reach it). Default: lq::tools::open_url.
  std::function<void(const std::string& url)> open_url;
  // Replaces the system clipboard's text. Default: the toolkit's clipboard.
  std::function<void(const std::string& text)> copy_to_clipboard;
  // Period of the SMS resend countdown.
  int countdown_tick_ms = 1000;
};

// The hooks with every empty function replaced by its default.
AccountHooks with_defaults(AccountHooks hooks);

// Gives `window` the application's input grab; a window that is not yet
// viewable takes it as soon as it is mapped.
void take_grab(const tk::Widget& window);

// The display scale in percent of the screen that shows `w` (96 pixels per
// inch give 100; scale_fator_of in logic.h).
int screen_scale_fator(const tk::Widget& w);

}  // namespace lq::apps::account
