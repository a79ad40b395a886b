// NightSetFrame: the off-hours settings of one scenario row, in a modal
// window of its own ("夜间设置") opened from the row's "夜间设置" button. It edits
// the scenario editor's own lists of off-hours replies and windows (element
// `idx` of each); the rules in Params change only when the editor saves.
//
// "确认" checks the four numbers first (hours 0 to 23, minutes 0 to 59,
// full-width digits accepted) and then stores the trimmed reply and the
// window as four integers together, or, when a number is refused, neither.
// GUI thread only.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "apps/rules/hooks.h"
#include "tk/widget.h"

namespace lq::apps {

class NightSetFrame {
 public:
  // `reply` and `time` are the editor's lists, shared, not copied; they
  // must outlive the window. `master` is the window the frame fills.
  NightSetFrame(const tk::Widget& master, std::vector<std::string>& reply, std::vector<nlohmann::ordered_json>& time,
                size_t idx, int height = 5, int width = 40, rules::RulesHooks hooks = {},
                const tk::Args& options = {});

  void creat_weights();
  // "确认": stores the reply and the window and closes the window; a refused
  // number shows why, stores nothing and leaves the window open. Returns
  // whether anything was stored.
  bool sure();

  tk::Widget master;
  tk::Widget frame;  // the frame itself; the creator places it
  std::vector<std::string>& reply;
  std::vector<nlohmann::ordered_json>& time;
  size_t idx;
  int height;
  int width;

  tk::Widget reply_frame, night_time_frame;
  tk::Widget edit_text;
  tk::Widget start_hour_entry, start_min_entry, stop_hour_entry, stop_min_entry;
  tk::Widget start_hour_label, start_min_label, mid_label, stop_hour_label, stop_min_label;
  tk::Widget sure_button;

 private:
  rules::RulesHooks hooks_;
};

}  // namespace lq::apps
