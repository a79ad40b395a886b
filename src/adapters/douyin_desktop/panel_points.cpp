/*
 * Works out click points from the rectangles of the client's controls and splits a transfer
 * target's text, by calculation alone.
 */
#include "adapters/douyin_desktop/panel_points.h"

#include "json/text.h"

namespace lq::adapters::doudian {

platform::Point notice_click_point(const platform::Rect& r) {
  return {(r.left + r.right) / 2, static_cast<int>(r.top + 0.3 * (r.bottom - r.top))};
}

TabPoints tab_points(const platform::Rect& tab, double factor) {
  const platform::Point c = tab.centre();
  // A tab from y 100 to 120 has h 20, which puts the search field at 154 (120 + 34.2, cut).
  const int h = tab.bottom - tab.top;
  return {c, {c.x, static_cast<int>(tab.bottom + 1.71 * h)}, {c.x, static_cast<int>(tab.bottom + factor * h)}};
}

bool no_result_row(const platform::Color& c) { return c == platform::Color{255, 255, 255}; }

TransferTarget parse_target(const std::string& target) {
  // The full-width colon wins when both occur: "组：a:b" names the group "a:b".
  const std::string sep = lq::text::contains(target, "：") ? "：" : lq::text::contains(target, ":") ? ":" : "：";
  auto pieces = lq::text::split(target, sep);
  if (pieces.size() < 2) return {"人", target};
  return {pieces[0], pieces[1]};
}

}  // namespace lq::adapters::doudian
