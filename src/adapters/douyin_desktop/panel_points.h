// Where the Douyin shop adapter clicks: the new-message notification, and the
// tabs, search field and first result row of the client's transfer panel;
// and how a scenario's transfer target names an agent or a group.
#pragma once

#include <string>

#include "platform/platform.h"

namespace lq::adapters::doudian {

// 30 % of the notification's height below its top edge, in its middle
// (both cut toward zero).
platform::Point notice_click_point(const platform::Rect& r);

// The points below a tab of the transfer panel: the tab's centre, the
// search field (1.71 tab heights below its bottom) and the first result row
// (`factor` tab heights below: 4.2 on the agent tab, 4 on the group tab).
struct TabPoints {
  platform::Point tab;
  platform::Point search;
  platform::Point first_result;
};
TabPoints tab_points(const platform::Rect& tab, double factor);

// The panel paints the place of a missing result row exactly white.
bool no_result_row(const platform::Color& c);

// A transfer target: "人：<agent>" or "组：<group>" (":" also separates); a
// target without separator names an agent.
struct TransferTarget {
  std::string kind;
  std::string name;
  bool group() const { return kind == "组"; }
};
TransferTarget parse_target(const std::string& target);

}  // namespace lq::adapters::doudian
