// LastSetFrame: the platform reception settings window ("接待设置") of
// "千牛", "拼多多", "抖店", "京东" and "闲鱼": the reception account nicknames
// with the default knowledge base of each, the reception switches, the
// platform's own switches and browser window count, and the picture
// recognition row; for "闲鱼" also the Xianyu title-to-link table.
//
// The reception control frame builds it inside a new top-level window
// (`master`), places `frame` and centres the window. The window shows Params
// and keeps the seller's edits in its widgets until "保存", which checks
// them and saves everything through the staged save: Params changes only
// when the service accepted the save, and a refused entry or a failed save
// leaves Params as it was and the window open. Rows of the account table
// are never removed: a row's delete button empties it and the save skips
// rows left empty. GUI thread only.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "apps/platform_settings/hooks.h"
#include "apps/platform_settings/ui.h"
#include "tk/widget.h"

namespace lq::params {
class Params;
}
namespace lq::widgets {
class ScrollFrame;
}

namespace lq::apps::platform_settings {

using lq::params::Params;
class XianYvLinksFrameSetupFrame;

class LastSetFrame {
 public:
  LastSetFrame(const tk::Widget& master, Params& params, const std::string& platform,
               PlatformSettingsHooks hooks = {}, const tk::Args& options = {});
  ~LastSetFrame();
  LastSetFrame(const LastSetFrame&) = delete;
  LastSetFrame& operator=(const LastSetFrame&) = delete;

  // Builds every widget from Params; called once by the constructor.
  void create_weights();
  // "添加": an empty account row showing the default knowledge base.
  void add_relation();
  // A row's delete button: empties row `index` and takes the button away.
  void del_relation(size_t index);
  // Sizes the master window to the frame.
  void update_window_size();
  // "保存": checks, stages and saves; closes the window once saved.
  void save_relations();

  tk::Widget master;
  tk::Widget frame;  // the caller places it
  Params& params;
  const std::string platform;

  tk::Widget notice_label, names_frame, add_button;
  std::unique_ptr<widgets::ScrollFrame> nick_names_frame;
  // Row i's nickname entry, knowledge-base box and (for rows built at
  // opening) delete button; row 0 is the default row.
  std::vector<tk::Widget> nick_names, datasets, del_buttons;

  BoolVar if_not_gust_question_var, auto_refresh_var, open_recongnize_var;
  tk::Widget if_not_gust_question_checkbutton, auto_refresh_checkbutton;
  // "拼多多"
  std::unique_ptr<BoolVar> use_pdd_web_var, allow_change_address_var, refuse_change_address_var;
  tk::Widget use_pdd_web_checkbutton, allow_change_address_checkbutton, refuse_change_address_checkbutton;
  tk::Widget pdd_count_frame, pdd_count_entry;
  // "抖店"
  std::unique_ptr<BoolVar> use_doudian_web_var;
  tk::Widget use_doudian_web_checkbutton, doudian_count_frame, doudian_count_entry;
  // "京东"
  tk::Widget jingdong_count_frame, jingdong_count_entry;
  // "闲鱼"
  tk::Widget xianyv_frame, xianyv_counts_label, xianyv_counts_entry;
  std::unique_ptr<XianYvLinksFrameSetupFrame> xianyv_links_frame;

  tk::Widget img_recongnize_frame, open_recongnize_check_checkbutton, recongnize_img_count_entry;
  tk::Widget save_button, close_button;

 private:
  tk::Widget make_check(const tk::Widget& parent, const std::string& text, const BoolVar& var);
  tk::Widget make_count_row(const std::string& label, tk::Widget& entry, const std::string& value);
  tk::Widget make_dataset_box(const std::vector<std::string>& names);
  // Grids `w` in the next row of the frame; returns that row.
  int place(const tk::Widget& w, const tk::Args& extra = {});
  // The platform's window count, or nothing after an error box.
  std::optional<int> read_window_count(const tk::Widget& entry);

  PlatformSettingsHooks hooks_;
  int next_row_ = 0;
};

}  // namespace lq::apps::platform_settings
