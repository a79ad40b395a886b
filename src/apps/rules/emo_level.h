// The scenario rules: the main window's panel EmoLevelFrame, whose button
// opens the editor EmoLevelSetupFrame in a modal window over the main
// window (or brings the open one to the front), and the example table
// EmoLevelSetupSampleFrame under the editor's buttons.
//
// The editor shows one row per rule of Params.emo_settings: description,
// keywords, transfer target, message before the transfer, SMS switch and
// number (hidden when the distribution code is the contact-link one), and
// the row's off-hours settings, kept in the editor's own lists and edited
// in NightSetFrame. Rows are only appended; a row's delete button empties
// it in place. "保存" rebuilds the whole list, numbered from "1", and saves it
// with every other setting; Params.emo_settings becomes the new list only
// when the service accepts it, and then the scenario list of the
// classification prompt is rebuilt from it, so a reception that is running
// uses the new scenarios at its next check. GUI thread only.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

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
class NightSetFrame;

// One of the example records of the table.
struct EmoSample {
  std::string no;
  std::string emo_content;
  std::optional<std::string> key_words;
  std::string trans_to;
  std::string number;
  bool notice = false;
};

class EmoLevelSetupSampleFrame {
 public:
  // `agent`: the distribution code; the SMS columns are shown unless it is
  // `contact_link_agent`. Further options go to the labelled frame.
  EmoLevelSetupSampleFrame(const tk::Widget& master, const std::string& agent, const std::string& contact_link_agent,
                           const tk::Args& options = {});
  ~EmoLevelSetupSampleFrame();

  void creat_weights();

  tk::Widget master;
  tk::Widget frame;  // the labelled frame; the creator places it
  std::string agent;
  std::string contact_link_agent;
  std::vector<EmoSample> sample;
  tk::Widget text;
  tk::Widget order_title, emo_title, keywords_title, trans_to_title, notion_title, notion_number, delete_title;
  std::vector<tk::Widget> orders, emo_names, keywords, trans_to_shows, notion_switchs, numbers, del_buttons;

 private:
  std::vector<std::unique_ptr<widgets::BoolVar>> notion_vars_;
};

class EmoLevelSetupFrame {
 public:
  EmoLevelSetupFrame(const tk::Widget& master, Params& params, rules::RulesHooks hooks = {},
                     const tk::Args& options = {});
  ~EmoLevelSetupFrame();
  EmoLevelSetupFrame(const EmoLevelSetupFrame&) = delete;
  EmoLevelSetupFrame& operator=(const EmoLevelSetupFrame&) = delete;

  // The header, one row per stored rule (stored rules without off-hours
  // settings get the defaults in Params), the buttons and the example table.
  void creat_weights();
  // "添加": an empty row at the end with the prepared message, no delete button.
  void add_relation();
  // A row's delete button: the button goes, the row's texts are emptied and
  // its SMS switch turned off; its off-hours settings stay.
  void del_relation(size_t index);
  // A row's "夜间设置": the off-hours settings window of the row.
  void open_night_setting(size_t idx);
  // A click on a row's message: the larger editor.
  void edit_reply(size_t index);
  // "保存": sign-in check, the new list, the save and its report.
  void save_relations();
  void center_child_window(const tk::Widget& window);
  void update_window_size();

  // Whether the SMS columns are shown (the distribution code is not the
  // contact-link one).
  bool shows_sms() const { return shows_sms_; }

  tk::Widget master;
  tk::Widget frame;  // the editor itself; the creator places it
  Params& params;

  tk::Widget title_frame, order_title, emo_title, keywords_title, trans_to_title, msg_title, notion_title, night_title,
      delete_title;
  std::unique_ptr<widgets::ScrollFrame> scroll_frame;
  std::vector<tk::Widget> orders, emo_names, keywords, trans_to_shows, msgs, notion_switchs, numbers, night_buttons;
  std::vector<std::unique_ptr<widgets::BoolVar>> notion_vars;  // the switches' values
  std::vector<std::string> night_reply;
  std::vector<nlohmann::ordered_json> night_time;
  std::vector<tk::Widget> del_buttons;  // only the rows built at opening have one
  tk::Widget add_button, save_button;
  std::unique_ptr<EmoLevelSetupSampleFrame> sample_frame;

  // The child window opened last and its content.
  tk::Widget edit_window;
  std::shared_ptr<widgets::EidtFrame> edit_frame;
  std::shared_ptr<NightSetFrame> night_set_frame;

 private:
  void make_row(const nlohmann::ordered_json& rule, bool stored);

  rules::RulesHooks hooks_;
  bool shows_sms_ = true;
};

class EmoLevelFrame {
 public:
  EmoLevelFrame(const tk::Widget& master, Params& params, rules::RulesHooks hooks = {},
                const tk::Args& options = {});

  void creat_weights();
  // "点击打开配置": the editor in a modal window, centred over the main window,
  // or the open editor brought to the front.
  void open_emo_level_setup();
  void center_child_window(const tk::Widget& window);

  tk::Widget master;
  tk::Widget frame;  // the panel's labelled frame; the creator places it
  Params& params;
  tk::Widget notion_text, set_button;
  tk::Widget emo_level_setup_window;
  std::shared_ptr<EmoLevelSetupFrame> emo_level_setup_frame;

 private:
  rules::RulesHooks hooks_;
};

}  // namespace lq::apps
