// LocalListenFrame: the upper part of the reception monitor window — the
// stop area that shows the pause state, the web reception accounts with
// their browser windows, and the following of the chat window the seller
// works in. It asks the web adapters for browser windows only through
// Params (the window-open queue) and shows what they registered.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "apps/monitor/monitor_ui.h"
#include "tk/widget.h"

namespace lq::params {
class Params;
}
namespace lq::widgets {
class ScrollFrame;
}

namespace lq::apps::monitor {

using lq::params::Params;
class SubmitErroFrame;

class LocalListenFrame {
 public:
  struct Options {
    MonitorUi ui = default_monitor_ui();
    int follow_ms = 2000;   // following the chat window
    // false: the caller runs the passes itself (no timer, no following of
    // the registry's changes)
    bool timers = true;
  };

  // Builds the monitor in `master` (the monitor window) at row 0, column 0.
  LocalListenFrame(const tk::Widget& master, Params& params, const tk::Args& frame_options, Options options);
  LocalListenFrame(const tk::Widget& master, Params& params);
  ~LocalListenFrame();
  LocalListenFrame(const LocalListenFrame&) = delete;
  LocalListenFrame& operator=(const LocalListenFrame&) = delete;

  void creat_weights();
  std::vector<std::string> get_target_window();
  void follow_target_window();
  // Called after each pass of following that moved the monitor (GUI thread).
  void when_followed(std::function<void()> moved);
  // Redraws the stop area for Params.pause_flag; callable from any thread
  // (the change is carried out on the GUI thread).
  void check_pause();
  void stop_listen();
  void center_child_window(const tk::Widget& child);
  void open_erro_collecting_window();

  // Web reception accounts and browser windows (once a second; the stop
  // area follows the pause state meanwhile).
  void refresh_opend_drivers();
  void open_add_browser_window();
  void add_browser(const std::string& platform_name);
  void add_drivers(const nlohmann::ordered_json& web_cookies);
  void iconfy_all_browser();
  void open_edit_show_name_window(const nlohmann::ordered_json& showing_item);
  void sure_edit_show_name(const nlohmann::ordered_json& showing_item, const std::string& show_name);

  tk::Widget master;
  tk::Widget frame;
  Params& params;
  std::map<std::string, std::string> platform_dict, platform_dict_reverse;
  nlohmann::ordered_json cached_showing_drivers = nlohmann::ordered_json::array();
  std::vector<std::string> target_windows;
  bool find_windows = false;
  std::vector<tk::Widget> stop_buttons;
  tk::Widget iconfy_button;
  tk::Widget showing_drivers_label_frame;
  std::shared_ptr<widgets::ScrollFrame> showing_drivers_content_frame;
  tk::Widget add_browser_button;
  std::vector<tk::Widget> status_buttons, delete_buttons, edit_show_name_buttons;
  tk::Widget info_buttons;
  tk::Widget erro_collecting_window;
  std::shared_ptr<SubmitErroFrame> erro_collecting_frame;

  tk::Widget add_browser_window, add_browser_frame, text;
  std::vector<tk::Widget> add_buttons;
  tk::Widget edit_show_name_window, edit_show_name_frame, platform_label, account_label, show_name_label,
      show_name_entry, sure_edit_showing_name_button;

 private:
  // Follows the test chat window of this program on its moves.
  void follow_own_windows();
  void set_least_width();

  Options options_;
  std::shared_ptr<bool> alive_;
  std::uintptr_t follow_timer_ = 0;
  std::function<void()> followed_;
  bool follow_by_timer_ = true;
  int registry_watch_ = 0;
  bool shown_paused_ = false;  // what the stop area shows
};

}  // namespace lq::apps::monitor
