// The keyword rules: the main window's panel KeyWordsFrame, whose button
// opens the editor KeyWordsSetupFrame in a modal window over the main window
// (or brings the open one to the front).
//
// The editor shows one row per rule of Params.keywords. Rows are only
// appended ("添加", without a delete button); a row's "删除" empties it in place
// and the emptied row is left out at the next save. "保存" rebuilds the whole
// list from the rows, numbered from "1", and saves it with every other
// setting; Params.keywords becomes the new list only when the service
// accepts it. The reply and product fields open a larger editor on a click;
// "选择图片或视频" picks a local picture or video through the hooks' dialog.
// GUI thread only.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "apps/rules/hooks.h"
#include "tk/widget.h"

namespace lq::params {
class Params;
}
namespace lq::widgets {
class ScrollFrame;
class EidtFrame;
class BoolVar;
}  // namespace lq::widgets

namespace lq::apps {

using lq::params::Params;

class KeyWordsSetupFrame {
 public:
  KeyWordsSetupFrame(const tk::Widget& master, Params& params, rules::RulesHooks hooks = {},
                     const tk::Args& options = {});
  ~KeyWordsSetupFrame();
  KeyWordsSetupFrame(const KeyWordsSetupFrame&) = delete;
  KeyWordsSetupFrame& operator=(const KeyWordsSetupFrame&) = delete;

  // The header, one row per stored rule, "添加" and "保存".
  void creat_weights();
  // "添加": an empty row at the end, numbered after every row so far.
  void add_relation();
  // A row's "删除": the button goes, the row's keywords, match way, picture
  // and reply are emptied.
  void del_relation(size_t index);
  // A click on a row's reply field or product field: the larger editor.
  void edit_reply(size_t index);
  void edit_goods(size_t index);
  // "选择图片或视频": the chosen file's path into the row's field; a cancelled
  // dialog keeps what the field held.
  void select_img(size_t index);
  // "保存": sign-in check, the new list, the save and its report.
  void save_keywords();
  void center_child_window(const tk::Widget& window);
  void update_window_size();

  tk::Widget master;
  tk::Widget frame;  // the editor itself; the creator places it
  Params& params;

  tk::Widget title_frame, order_title, keywords_title, match_title, goods_title, msg_title, img_title,
      img_select_title, dont_repeat_title, delete_title;
  std::unique_ptr<widgets::ScrollFrame> scroll_frame;
  std::vector<tk::Widget> orders, keywords, match, goods, msg, img, img_selects;
  std::vector<std::unique_ptr<widgets::BoolVar>> dont_repeat_vars;
  std::vector<tk::Widget> dont_repeat_buttons;
  std::vector<tk::Widget> del_buttons;  // only the rows built at opening have one
  tk::Widget add_button, save_button;

  tk::Widget edit_window;
  std::shared_ptr<widgets::EidtFrame> edit_frame;

 private:
  void make_row(const std::string& number, const nlohmann::ordered_json& rule, bool stored);

  rules::RulesHooks hooks_;
};

class KeyWordsFrame {
 public:
  KeyWordsFrame(const tk::Widget& master, Params& params, rules::RulesHooks hooks = {},
                const tk::Args& options = {});

  void creat_weights();
  // "点击打开配置": the editor in a modal window over the main window, or the
  // open editor brought to the front.
  void open_emo_level_setup();
  void center_child_window(const tk::Widget& window);

  tk::Widget master;
  tk::Widget frame;  // the panel's labelled frame; the creator places it
  Params& params;
  tk::Widget set_button;
  tk::Widget emo_level_setup_window;
  std::shared_ptr<KeyWordsSetupFrame> emo_level_setup_frame;

 private:
  rules::RulesHooks hooks_;
};

}  // namespace lq::apps
