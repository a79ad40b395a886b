/*
 * Builds the replacement-rule editor and the main window panel that opens it. The editor turns
 * each stored rule into a row of widgets and keeps the rows in parallel vectors, so one index
 * names the same row in all of them. Rows are emptied but never erased while the editor is open,
 * which keeps the indexes held by the button callbacks valid. Saving reads every row back, lets
 * the rules logic drop the empty ones and number the rest, and hands the new list over to be
 * saved.
 */
#include "apps/rules/keywords_replace_frame.h"

#include <nlohmann/json.hpp>

#include "apps/rules/logic.h"
#include "apps/rules/ui.h"
#include "params/params.h"
#include "params/settings_changes.h"
#include "tk/styles.h"
#include "widgets/scroll_frame.h"
#include "widgets/tip_top.h"

namespace lq::apps {

using ojson = nlohmann::ordered_json;

// ================================================================ editor

KeyWordsReplaceSetupFrame::KeyWordsReplaceSetupFrame(const tk::Widget& master_, Params& params_,
                                                     rules::RulesHooks hooks, const tk::Args& options)
    : master(master_), params(params_), hooks_(rules::with_defaults(std::move(hooks))) {
  frame = tk::make("ttk::frame", master, options);
  creat_weights();
}

// Defined here because the header only forward-declares ScrollFrame, and destroying the unique_ptr
// needs the complete type.
KeyWordsReplaceSetupFrame::~KeyWordsReplaceSetupFrame() = default;

void KeyWordsReplaceSetupFrame::creat_weights() {
  // make_row takes its grid row from keywords.size(), and a delete button is matched to its row by
  // position, so all four lists have to start empty together.
  orders.clear();
  keywords.clear();
  target_keywords.clear();
  del_buttons.clear();
  // The headings stand in the list's heading row, which scrolls sideways
  // with the rows.
  scroll_frame = std::make_unique<widgets::ScrollFrame>(frame);
  // The scroll frame has to exist before this point: the headings are children of its header, and
  // make_row puts the rows into its content_frame.
  title_frame = scroll_frame->header();
  order_title = rules::header_label(title_frame, "序号", 0);
  keywords_title = rules::header_label(title_frame, "关键词（中文逗号间隔）", 40);
  target_title = rules::header_label(title_frame, "替换为（此栏留空则去除消息中的关键词）", 40);
  delete_title = rules::header_label(title_frame, "删除", 9);
  int column = 0;
  // The headings take columns 0 to 3, the same columns the rows use: number, words, replacement,
  // delete button.
  for (const tk::Widget* w : {&order_title, &keywords_title, &target_title, &delete_title})
    w->grid({"-row", 0, "-column", column++, "-padx", 1, "-sticky", "ew"});

  auto rules_now = params.replace_keywords.get();
  // A stored value that is not an array gives an editor without rows, and the buttons below are
  // still built.
  if (rules_now->is_array()) {
    for (const ojson& rule : *rules_now) {
      // Read before make_row appends, so i is the index of the row about to be made. The callback
      // copies it, and the button is gridded on that same row.
      const size_t i = keywords.size();
      make_row(rules::shown(rule, "no"), rules::shown(rule, "key_words"), rules::shown(rule, "target_keyword"), true);
      tk::Widget del = tk::make("ttk::button", scroll_frame->content_frame,
                                {"-text", "  删除  ", "-style", tk::style("outline-danger", "TButton")});
      del.on_command([this, i] { del_relation(i); });
      del.grid({"-row", static_cast<int>(i), "-column", 3, "-sticky", "ew"});
      scroll_frame->bind_row_wheel(del);
      // Each stored rule adds one row and one button in the same pass, so del_buttons[i] belongs
      // to row i.
      del_buttons.push_back(del);
    }
  }
  scroll_frame->frame.grid({"-row", 1, "-column", 0, "-sticky", "nsew"});
  scroll_frame->align_header();

  add_button = tk::make("ttk::button", frame, {"-text", "添加", "-style", tk::style("info", "TButton")});
  add_button.on_command([this] { add_relation(); });
  save_button = tk::make("ttk::button", frame, {"-text", "保存", "-style", tk::style("success", "TButton")});
  save_button.on_command([this] { save_keywords(); });
  save_button.grid({"-row", 3, "-column", 0, "-padx", 5, "-pady", 5, "-sticky", "ew"});
  add_button.grid({"-row", 2, "-column", 0, "-padx", 5, "-pady", "5 0", "-sticky", "ew"});
  // Only the list's row and the single column have weight, so extra space goes to the list while
  // the two buttons keep their height.
  frame.grid_columnconfigure(0, {"-weight", 1});
  frame.grid_rowconfigure(1, {"-weight", 1});
}

void KeyWordsReplaceSetupFrame::make_row(const std::string& number, const std::string& words,
                                         const std::string& target, bool stored) {
  const tk::Widget& content = scroll_frame->content_frame;
  // Taken before the push_backs below: the first row gets grid row 0, and the index in the vectors
  // equals the grid row.
  const int row = static_cast<int>(keywords.size());
  tk::Widget order = tk::make("ttk::label", content, {"-text", number, "-width", 3});
  tk::Widget key = tk::make("ttk::entry", content, {"-width", 39});
  tk::Widget to = tk::make("ttk::entry", content, {"-width", 39});
  rules::set_text(key, words);
  rules::set_text(to, target);
  order.grid({"-row", row, "-column", 0, "-padx", stored ? 1 : 0});
  key.grid({"-row", row, "-column", 1, "-sticky", "ew"});
  to.grid({"-row", row, "-column", 2, "-sticky", "ew"});
  // The wheel is bound on each widget of the row, as is done for the delete button, so that
  // scrolling also works with the pointer over a field.
  for (const tk::Widget* w : {&order, &key, &to}) scroll_frame->bind_row_wheel(*w);
  orders.push_back(order);
  keywords.push_back(key);
  target_keywords.push_back(to);
}

void KeyWordsReplaceSetupFrame::add_relation() {
  // Emptied rows still count here: with three rows, one of them emptied, the new one shows "4".
  // The number is only a label, since saving numbers the kept rows afresh.
  make_row(std::to_string(keywords.size() + 1), "", "", false);
  scroll_frame->align_header();
}

void KeyWordsReplaceSetupFrame::del_relation(size_t index) {
  if (index >= keywords.size()) return;
  // Rows added by hand come after all stored rows, so their index is past the end of del_buttons
  // and there is no button to hide. "grid forget" takes the button off the screen without
  // destroying it, so the vector keeps its positions.
  if (index < del_buttons.size()) tk::App::get().call({"grid", "forget", del_buttons[index].path()});
  rules::set_text(keywords[index], "");
  rules::set_text(target_keywords[index], "");
}

void KeyWordsReplaceSetupFrame::save_keywords() {
  if (!rules::signed_in(params, hooks_)) return;
  std::vector<rules::ReplaceRow> rows;
  // Emptied rows are passed on too and dropped by build_replace_keywords. Rows "a,b" to "x", an
  // emptied one, and "c" to "" become two records, "1" and "2".
  for (size_t i = 0; i < keywords.size(); ++i)
    rows.push_back({rules::text_of(keywords[i]), rules::text_of(target_keywords[i])});
  params::SettingsChanges changes;
  // Only this field of the changes is filled in here; the sign-in check has already returned early
  // if it failed.
  changes.replace_keywords = rules::build_replace_keywords(rows);
  rules::save_rules(master, params, std::move(changes), hooks_);
}

void KeyWordsReplaceSetupFrame::update_window_size() { rules::fit_window(master, frame); }

// ================================================================ panel

KeyWordsReplaceFrame::KeyWordsReplaceFrame(const tk::Widget& master_, Params& params_, rules::RulesHooks hooks,
                                           const tk::Args& options)
    : master(master_), params(params_), hooks_(rules::with_defaults(std::move(hooks))) {
  frame = tk::make("ttk::labelframe", master, {"-text", "替换或者去除AI回复中的词（可选）"}, options);
  creat_weights();
}

void KeyWordsReplaceFrame::creat_weights() {
  notion_text = tk::make("text", frame, {"-height", 1, "-width", 48});
  notion_text.call({"insert", "end", "可用于替换AI回复中可能包含的敏感词、去除礼貌用语等"});
  // Has to follow the insert, because a disabled Tk text widget ignores insertions.
  notion_text.configure({"-state", "disabled"});
  set_button = tk::make("ttk::button", frame, {"-text", "点击打开配置"});
  set_button.on_command([this] { open_emo_level_setup(); });
  frame.grid_columnconfigure(0, {"-weight", 1});
  notion_text.grid({"-row", 0, "-column", 0, "-padx", 5, "-pady", 5, "-sticky", "nsew"});
  set_button.grid({"-row", 1, "-column", 0, "-padx", 5, "-pady", 5, "-sticky", "nsew"});
}

void KeyWordsReplaceFrame::open_emo_level_setup() {
  rules::open_editor(emo_level_setup_window, emo_level_setup_frame, hooks_.main_window(), "关键词替换", params,
                     hooks_);
}

void KeyWordsReplaceFrame::center_child_window(const tk::Widget& window) {
  widgets::center_child_window(hooks_.main_window(), window);
}

}  // namespace lq::apps
