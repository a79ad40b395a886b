// The notice window, the notice toast and the window-centring rule.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tk/widget.h"
#include "tk/window_manager.h"

namespace lq::widgets {

// The centring rule: the child keeps its size and moves so that its centre
// lies over the parent's; each size is halved (rounded down) on its own.
// Returns the geometry text "WxH+X+Y" (a negative X or Y keeps its sign).
std::string center_geometry(int parent_x, int parent_y, int parent_width, int parent_height,
                            int child_width, int child_height);
// Applies the rule to two windows, after their pending layout work, then
// keeps the child on its screen (keep_on_screen) and clear of the windows
// that stay on top of the others (the reception monitor), which would
// otherwise hide it: it moves beside them, as little as it can.
void center_child_window(const tk::Widget& parent, const tk::Widget& child);

// What a toplevel may take of its screen: the work area (the screen less a
// panel's reserved room), the largest size the toolkit gives a window
// there (Tk's `wm maxsize`), and the frame the window manager puts around
// it (title bar and borders), none without a window manager.
struct ScreenRoom {
  tk::Box area;
  int max_width = 0, max_height = 0;
  tk::Edges frame;
};
// The room of `window` now. Its frame is the one the window manager drew
// around it, or, before the window has one, the frame of another of the
// program's windows, or else, where a window manager runs, the allowance
// kTitleBarAllowance.
ScreenRoom screen_room(const tk::Widget& window);
inline constexpr tk::Edges kTitleBarAllowance{4, 30, 4, 8};

// Where a window of a given size and place ends up on a screen. `x` and
// `y` are where its frame's top-left corner stands (as in `wm geometry`),
// `width` and `height` its own size. It gets no larger than the largest
// window and than what its frame leaves of the work area, then moves as
// little as needed for the frame to lie wholly in the work area.
struct Placement {
  int width, height, x, y;
};
Placement on_screen(int width, int height, int x, int y, const ScreenRoom& room);
// Where a window placed at `p` goes so that its frame covers none of
// `others` (outer rectangles): unchanged where it covers none, else the
// place in the work area, against one of their sides, that is nearest to
// `p`; unchanged where there is none.
Placement clear_of(const Placement& p, const std::vector<tk::Box>& others, const ScreenRoom& room);
// The geometry text "WxH+X+Y" of a size and place (a negative X or Y keeps
// its sign).
std::string geometry_text(int width, int height, int x, int y);
// A toplevel's size and place as its geometry "WxH+X+Y" gives them (a
// negative X or Y keeps its sign); nothing when that cannot be read.
std::optional<Placement> window_geometry(const tk::Widget& window);
// Places a toplevel by on_screen(): a window larger than its screen takes
// the largest size there (its content then has to grow and shrink with the
// window), and one lying partly off the screen moves onto it, its frame
// counted. A window that fits where it is stays as it is.
void keep_on_screen(const tk::Widget& window);
// Gives a toplevel the size its `content` asks for, and at least
// `least_width` x `least_height` pixels, as far as the screen allows, and
// keeps it on the screen.
void fit_to_content(const tk::Widget& window, const tk::Widget& content, int least_width = 0, int least_height = 0);
// The outer rectangles of the program's windows that stay on top of the
// others (mapped, `wm attributes -topmost`), `window` itself left out.
std::vector<tk::Box> topmost_windows(const tk::Widget& window);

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
