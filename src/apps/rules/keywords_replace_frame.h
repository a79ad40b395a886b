// The replacement rules: the main window's panel KeyWordsReplaceFrame, with
// a line on what the rules are for and the button that opens the editor
// KeyWordsReplaceSetupFrame in a modal window ("关键词替换") over the main
// window (or brings the open one to the front).
//
// The editor shows one row per rule of Params.replace_keywords: the words
// (separated by "，") and what takes their place (empty: the words are
// removed). Rows are only appended; a row's delete button empties it in
// place. "保存" rebuilds the whole list, numbered from "1", and saves it with
// every other setting; Params.replace_keywords becomes the new list only
// when the service accepts it. GUI thread only.
#pragma once

#include <memory>
#include <vector>

#include "apps/rules/hooks.h"
#include "tk/widget.h"

namespace lq::params {
class Params;
}
namespace lq::widgets {
class ScrollFrame;
}

namespace lq::apps {

using lq::params::Params;

class KeyWordsReplaceSetupFrame {
 public:
  KeyWordsReplaceSetupFrame(const tk::Widget& master, Params& params, rules::RulesHooks hooks = {},
                            const tk::Args& options = {});
  ~KeyWordsReplaceSetupFrame();
  KeyWordsReplaceSetupFrame(const KeyWordsReplaceSetupFrame&) = delete;
  KeyWordsReplaceSetupFrame& operator=(const KeyWordsReplaceSetupFrame&) = delete;

  void creat_weights();
  // "添加": an empty row at the end, without a delete button.
  void add_relation();
  // A row's delete button: the button goes, the row's two fields are emptied.
  void del_relation(size_t index);
  // "保存": sign-in check, the new list, the save and its report.
  void save_keywords();
  void update_window_size();

  tk::Widget master;
  tk::Widget frame;  // the editor itself; the creator places it
  Params& params;

  // The list's heading row (it scrolls sideways with the rows) and its
  // headings.
  tk::Widget title_frame, order_title, keywords_title, target_title, delete_title;
  std::unique_ptr<widgets::ScrollFrame> scroll_frame;
  std::vector<tk::Widget> orders, keywords, target_keywords;
  std::vector<tk::Widget> del_buttons;  // only the rows built at opening have one
  tk::Widget add_button, save_button;

 private:
  void make_row(const std::string& number, const std::string& words, const std::string& target, bool stored);

  rules::RulesHooks hooks_;
};

class KeyWordsReplaceFrame {
 public:
  KeyWordsReplaceFrame(const tk::Widget& master, Params& params, rules::RulesHooks hooks = {},
                       const tk::Args& options = {});

  void creat_weights();
  // "点击打开配置": the editor in a modal window over the main window, or the
  // open editor brought to the front.
  void open_emo_level_setup();
  void center_child_window(const tk::Widget& window);

  tk::Widget master;
  tk::Widget frame;  // the panel's labelled frame; the creator places it
  Params& params;
  tk::Widget notion_text, set_button;
  tk::Widget emo_level_setup_window;
  std::shared_ptr<KeyWordsReplaceSetupFrame> emo_level_setup_frame;

 private:
  rules::RulesHooks hooks_;
};

}  // namespace lq::apps
