// The notice window, the notice toast and the window-centring rule.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "tk/widget.h"

namespace lq::widgets {

// The centring rule: the child keeps its size and moves so that its centre
// lies over the parent's; each size is halved (rounded down) on its own.
// Returns the geometry text "WxH+X+Y" (a negative X or Y keeps its sign).
std::string center_geometry(int parent_x, int parent_y, int parent_width, int parent_height,
                            int child_width, int child_height);
// Applies the rule to two windows, after their pending layout work, and then
// keeps the child on its screen (keep_on_screen).
void center_child_window(const tk::Widget& parent, const tk::Widget& child);

// Where a window of a given size and place ends up on a screen: no wider or
// taller than `max_width` x `max_height` (the largest size the toolkit gives
// a window there), then moved as little as needed to lie wholly within the
// screen's `screen_width` x `screen_height`.
struct Placement {
  int width, height, x, y;
};
Placement on_screen(int width, int height, int x, int y, int screen_width, int screen_height, int max_width,
                    int max_height);
// The geometry text "WxH+X+Y" of a size and place (a negative X or Y keeps
// its sign).
std::string geometry_text(int width, int height, int x, int y);
// A toplevel's size and place as its geometry "WxH+X+Y" gives them (a
// negative X or Y keeps its sign); nothing when that cannot be read.
std::optional<Placement> window_geometry(const tk::Widget& window);
// Places a toplevel by on_screen(): a window larger than its screen takes
// the largest size there (its content then has to grow and shrink with the
// window), and one lying partly off the screen moves onto it. A window that
// fits where it is stays as it is.
void keep_on_screen(const tk::Widget& window);
// Gives a toplevel the size its `content` asks for, and at least
// `least_width` x `least_height` pixels, as far as the screen allows, and
// keeps it on the screen.
void fit_to_content(const tk::Widget& window, const tk::Widget& content, int least_width = 0, int least_height = 0);

// Opens an address in the user's browser. The default starts `xdg-open` with
// the address as its one argument (no shell); tests replace it.
using UrlOpener = std::function<void(const std::string& url)>;
void set_url_opener(UrlOpener opener);
void open_in_browser(const std::string& url);

class NotionWindow {
 public:
  NotionWindow(const tk::Widget& master, const std::string& msg, const std::string& title = "通知",
               int height = 10, int width = 60, const std::string& url = "");

  void creat_weights();
  void fit_text_to_screen();
  void sure();   // "确认": opens the address if there is one, else closes
  void close();  // "关闭" and the close box

  tk::Widget master;
  tk::Widget window;  // the notice's own toplevel
  std::string msg;
  int height;
  int width;
  std::string url;
  tk::Widget msg_text;
  tk::Widget sure_button;
  tk::Widget cancel_button;
};

struct NotionOptions {
  std::string title = "通知";
  int height = 10;
  int width = 60;
  std::string url;
  bool alert = false;
};

// Opens a notice centred over master and returns at once. From another
// thread the call is carried out on the GUI thread (and returns an empty
// pointer); on the GUI thread it returns the window, which lives until it is
// closed or master goes.
std::weak_ptr<NotionWindow> show_notion(const tk::Widget& master, const std::string& msg,
                                        const NotionOptions& options = {});

// A borderless toast over parent, faded out after `time` ms and then gone.
// Returns the toast's toplevel.
tk::Widget create_transparent_window(const tk::Widget& parent, const std::string& message, int time);
// One step of the fading; schedules the next one itself.
void fade_out(const tk::Widget& root);

}  // namespace lq::widgets
