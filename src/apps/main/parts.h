// What the main window and the reception control frame are built from:
// the panels and windows of other window groups, the message boxes and the
// browser, and the platforms' adapters. The program entry fills every one of
// them with program_parts().
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "apps/main/local_widgets.h"
#include "base/logger.h"
#include "adapters/adapter.h"
#include "tk/widget.h"

namespace lq::params {
class Params;
}

namespace lq::apps {

using lq::params::Params;

// A panel of the main window: its outer frame (placed by the caller) and
// the object behind it, kept for as long as the main window lives; other
// windows reach it through the main window's attributes.
struct Panel {
  tk::Widget frame;
  std::shared_ptr<void> object;
  // The part of its window that no other window may cover, kept at the size
  // it asks for (the test chat's input row); none for most panels.
  tk::Widget keep_shown = {};
  // The height above keep_shown that stays in view too (the test chat's
  // newest lines), in pixels.
  int keep_shown_above = 0;
};
// Builds a panel as a child of `parent`.
using PanelFn = std::function<Panel(const tk::Widget& parent, Params& params)>;

// The reception monitor frame placed in the monitor window.
class ListenFrame {
 public:
  virtual ~ListenFrame() = default;
  virtual tk::Widget frame() const = 0;
  // Whether the monitor has window titles to watch for the chosen platforms.
  virtual bool find_windows() const = 0;
  // Redraws the stop areas for the current pause flag (GUI thread).
  virtual void check_pause() = 0;
  // `moved` runs after each time the monitor has followed a chat window to
  // another place (GUI thread).
  virtual void when_followed(std::function<void()> moved) = 0;
};

// A log view placed in the monitor window; `logger` becomes Params.logger's
// target while the monitor is open.
struct LogPanel {
  tk::Widget frame;
  std::shared_ptr<Logger> logger;
};

struct WindowParts {
  // Main window panels.
  PanelFn user_frame;       // the user panel
  // The contact code: a captioned frame with the code of `link` at its left
  // (rows 0 and 1) and its column 1 left free for the two help buttons.
  std::function<Panel(const tk::Widget& parent, const std::string& link, const std::string& text, double size,
                      bool center)>
      qr_frame;
  PanelFn my_data_pools;           // knowledge bases
  PanelFn data_pool_frame;         // product-to-knowledge-base relations
  PanelFn emo_level_frame;         // scenario rules
  PanelFn keywords_frame;          // keyword rules
  PanelFn keywords_replace_frame;  // replacement rules

  // Reception windows: each builds its content inside `master`, a new
  // top-level window.
  std::function<std::shared_ptr<ListenFrame>(const tk::Widget& master, Params& params)> listen_frame;
  std::function<LogPanel(const tk::Widget& master)> logger_frame;
  // The review window of training mode; it takes over the close button of
  // `master`.
  PanelFn check_msg_frame;
  // The test chat; it stores its chat in Params.test_frame.
  PanelFn chat_test_frame;

  // Per-platform reception settings ("千牛", "拼多多", "抖店", "京东", "闲鱼")
  // and the WeChat filters, each in a window of its own.
  std::function<Panel(const tk::Widget& master, Params& params, const std::string& platform)> last_set_frame;
  PanelFn wechat_setting_frame;

  // The platforms' adapters for the runner.
  lq::adapters::AdapterFactory adapters;

  // After a sign-in made outside the user panel (the start-up's own, tried
  // again): the user panel, then the knowledge-base panel, built anew.
  std::function<void(const Panel& user_panel)> signed_in;
};

// How the windows talk to the seller; tests replace them.
struct Ui {
  std::function<void(const tk::Widget& parent, const std::string& title, const std::string& message)> info;
  std::function<void(const tk::Widget& parent, const std::string& title, const std::string& message)> warning;
  std::function<void(const tk::Widget& parent, const std::string& title, const std::string& message)> error;
  // Buttons as "text:style"; answers the pressed button's text, or "".
  std::function<std::string(const tk::Widget& parent, const std::string& title, const std::string& message,
                            const std::vector<std::string>& buttons, bool alert)>
      question;
  // Opens an address in the browser (http and https only).
  std::function<void(const std::string& url)> open_url;
  std::function<void(const std::string& text)> copy_to_clipboard;
  // The non-blocking notice window.
  std::function<void(const NotionArgs& args)> notion;
};

// The toolkit's boxes, the notice window, the browser and the clipboard.
Ui default_ui();
// The notice of a page that no browser could open: the address is copied
// with `copy` and shown. On the GUI thread.
void say_browser_failed(const std::string& url, const std::function<void(const std::string&)>& copy);

// A second start on the per-user folder of a running program: the running
// program's main window (its handle as noted, "" when none) is brought to
// the front and the seller told (kAlreadyRunning) in a box of its own.
void say_already_running(const std::string& first_window);
inline constexpr const char* kAlreadyRunning =
    "栖蓝智能已在运行，已为您切换到已打开的窗口。\n同一用户同时只能打开一个栖蓝智能，请在已打开的窗口中操作。";

// What the program is built with: the account windows' user panel and
// contact code, the knowledge-base panels (rebuilt after a sign-in or
// sign-out on the user panel), the rule panels, the monitor, review and test chat windows,
// the platform reception settings windows, and the platforms' adapters.
WindowParts program_parts();

}  // namespace lq::apps
