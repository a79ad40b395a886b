// XianYvLinksFrameSetupFrame: the Xianyu title-to-link table, embedded in
// the platform reception settings window for "闲鱼". Each row pairs the
// seller's title of a product with its Xianyu link (or a part of it); the
// Xianyu reception names a conversation's product by the first record whose
// link occurs in the product card's address.
//
// The table makes no request of its own: the host window's save takes the
// rows as the new list and stages it with every other setting. Rows are
// never removed: a row's delete button empties it, and the save skips rows
// left empty. GUI thread only.
#pragma once

#include <memory>
#include <optional>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "apps/platform_settings/hooks.h"
#include "tk/widget.h"

namespace lq::params {
class Params;
}
namespace lq::widgets {
class ScrollFrame;
}

namespace lq::apps::platform_settings {

using lq::params::Params;

class XianYvLinksFrameSetupFrame {
 public:
  XianYvLinksFrameSetupFrame(const tk::Widget& master, Params& params, PlatformSettingsHooks hooks = {},
                             const tk::Args& options = {});
  ~XianYvLinksFrameSetupFrame();
  XianYvLinksFrameSetupFrame(const XianYvLinksFrameSetupFrame&) = delete;
  XianYvLinksFrameSetupFrame& operator=(const XianYvLinksFrameSetupFrame&) = delete;

  // Header bar, one row per stored record, the "添加" button.
  void creat_weights();
  // Appends an empty row numbered after every row made so far.
  void add_relation();
  // Empties row `index` and takes its delete button away.
  void del_relation(size_t index);
  // The rows as the new list of Xianyu title links (not yet in Params: the
  // host window's save stages it). Nothing, after an error box, while no
  // user is signed in.
  std::optional<nlohmann::ordered_json> save_relation();

  tk::Widget master;
  tk::Widget frame;  // the labelled frame itself; the host places it
  Params& params;

  tk::Widget title_frame, order_title, keywords_title, target_title, delete_title;
  std::unique_ptr<widgets::ScrollFrame> scroll_frame;
  tk::Widget add_button;
  std::vector<tk::Widget> orders, keywords, target_keywords, del_buttons;

 private:
  void add_row_widgets(const std::string& number, const std::string& title, const std::string& link,
                       bool stored);
  PlatformSettingsHooks hooks_;
};

}  // namespace lq::apps::platform_settings
