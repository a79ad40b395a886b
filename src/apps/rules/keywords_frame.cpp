/*
 * Edits the keyword rules as a table of parallel widget lists, where one index selects the same
 * row in each list. Stored rules and added rows both go through make_row, and their callbacks keep
 * the row's index, so rows are emptied in place and never erased. Clicks on the product and reply
 * fields open a larger text editor, and the choose button writes a file path into the media field.
 * Nothing reaches Params until save_keywords reads every row back and hands the new list to the
 * common save.
 */
#include "apps/rules/keywords_frame.h"

#include <nlohmann/json.hpp>

#include "apps/rules/logic.h"
#include "apps/rules/ui.h"
#include "params/params.h"
#include "params/settings_changes.h"
#include "tk/styles.h"
#include "widgets/edit_frame.h"
#include "widgets/form.h"
#include "widgets/scroll_frame.h"
#include "widgets/tip_top.h"

namespace lq::apps {

using ojson = nlohmann::ordered_json;

namespace {

const char* const kEditorTitle = "关键词触发指定消息或者图片视频（也可以仅填写话术一栏以保存起来在辅助接待模式下使用）";

// The tooltips of the picture or video field of a stored row (A) and of an
// added row (B), of the choose button (C), of the "不重复触发" header and of an
// added row's box (D), and of a stored row's box (E).
const char* const kImgTipStored =
    "图片请选择本地图片\n\n视频：拼多多需要在图片空间中存在，且需要在此栏填入图片空间中的名字+ .mp4 后缀\n其他平台请选择本地视频";
const char* const kImgTipAdded =
    "图片请选择本地图片\n\n视频：拼多多需要在图片空间中存在，且需要在此栏填入图片空间中的名字+ .mp4 后缀\n\n其他平台请选择本地视频";
const char* const kSelectTip =
    "图片请选择本地图片\n\n视频：拼多多需要在图片空间中存在，且需要在左侧填入图片空间中的名字+ .mp4 后缀\n\n其他平台请选择本地视频";
const char* const kRepeatTipTen = "勾选该选项保存后，若客户近十条消息内触发过该条规则，当前消息将不会再触发此规则";
const char* const kRepeatTipRecent = "勾选该选项保存后，若客户最近消息触发过该条规则，当前消息将不会再触发此规则";

}  // namespace

// ================================================================ editor

KeyWordsSetupFrame::KeyWordsSetupFrame(const tk::Widget& master_, Params& params_, rules::RulesHooks hooks,
                                       const tk::Args& options)
    : master(master_), params(params_), hooks_(rules::with_defaults(std::move(hooks))) {
  frame = tk::make("ttk::frame", master, options);
  creat_weights();
}

// Defined here, where ScrollFrame and BoolVar, held through owning pointers, are complete types.
KeyWordsSetupFrame::~KeyWordsSetupFrame() = default;

void KeyWordsSetupFrame::creat_weights() {
  // The length of keywords gives the next row its index and grid row, so the lists must start
  // empty for the first stored rule to become row 0.
  orders.clear();
  keywords.clear();
  match.clear();
  goods.clear();
  msg.clear();
  img.clear();
  img_selects.clear();
  dont_repeat_vars.clear();
  dont_repeat_buttons.clear();
  del_buttons.clear();
  // The headings stand in the list's heading row, which scrolls sideways
  // with the rows.
  scroll_frame = std::make_unique<widgets::ScrollFrame>(frame);
  title_frame = scroll_frame->header();
  order_title = rules::header_label(title_frame, "序号", 0);
  keywords_title = rules::header_label(title_frame, "关键词（中文逗号间隔）", 31);
  match_title = rules::header_label(title_frame, "触发方式", 7);
  goods_title = rules::header_label(title_frame, "适用商品", 21);
  msg_title = rules::header_label(title_frame, "回复消息（话术）", 41);
  img_title = rules::header_label(title_frame, "回复图片或视频(请点右侧选择)", 25);
  img_select_title = rules::header_label(title_frame, "选择图片或视频", 15);
  dont_repeat_title = rules::header_label(title_frame, "不重复触发", 13);
  delete_title = rules::header_label(title_frame, "删除", 7);
  tk::add_tooltip(dont_repeat_title, kRepeatTipTen);
  // Headings take columns 0 to 8 in this order, the same columns make_row and the delete buttons
  // use; a new column has to be added in all three places.
  int column = 0;
  for (const tk::Widget* w : {&order_title, &keywords_title, &match_title, &goods_title, &msg_title, &img_title,
                              &img_select_title, &dont_repeat_title, &delete_title})
    w->grid({"-row", 0, "-column", column++, "-padx", 1, "-sticky", "ew"});

  auto rules_now = params.keywords.get();
  // A value that is not an array leaves the table empty, and the buttons below still work.
  if (rules_now->is_array()) {
    for (const ojson& rule : *rules_now) {
      // Taken before make_row appends, so it is the index of the row about to be made and stays
      // valid for the delete button's callback.
      const size_t i = keywords.size();
      make_row(rules::shown(rule, "no"), rule, true);
      tk::Widget del = tk::make("ttk::button", scroll_frame->content_frame,
                                {"-text", "删除", "-style", tk::style("outline-danger", "TButton")});
      del.on_command([this, i] { del_relation(i); });
      del.grid({"-row", static_cast<int>(i), "-column", 8, "-sticky", "ew"});
      // The button is created outside make_row and therefore needs its own wheel binding, or
      // scrolling would stop while the pointer is over it.
      scroll_frame->bind_row_wheel(del);
      del_buttons.push_back(del);
    }
  }
  scroll_frame->frame.grid({"-row", 1, "-column", 0, "-sticky", "nsew"});
  // The headings are aligned after the stored rows exist, and again whenever add_relation appends
  // one.
  scroll_frame->align_header();

  add_button = tk::make("ttk::button", frame, {"-text", "添加", "-style", tk::style("info", "TButton")});
  add_button.on_command([this] { add_relation(); });
  save_button = tk::make("ttk::button", frame, {"-text", "保存", "-style", tk::style("success", "TButton")});
  save_button.on_command([this] { save_keywords(); });
  save_button.grid({"-row", 3, "-column", 0, "-padx", 5, "-pady", "0 5", "-sticky", "ew"});
  add_button.grid({"-row", 2, "-column", 0, "-padx", 5, "-pady", 5, "-sticky", "ew"});
  // Spare width goes to the single column and spare height to row 1, the scrolling list, so the
  // two buttons keep their height.
  frame.grid_columnconfigure(0, {"-weight", 1});
  frame.grid_rowconfigure(0, {"-weight", 0});
  frame.grid_rowconfigure(1, {"-weight", 1});
}

// Appends one row at the end of the table. `stored` selects between the rule's own values and the
// defaults of a new row, and also decides the tooltips and a few sizes.
void KeyWordsSetupFrame::make_row(const std::string& number, const ojson& rule, bool stored) {
  const tk::Widget& content = scroll_frame->content_frame;
  const size_t i = keywords.size();
  const int row = static_cast<int>(i);

  tk::Widget order = tk::make("ttk::label", content, {"-text", number, "-width", 3});
  tk::Widget key = tk::make("ttk::entry", content, {"-width", 30});
  rules::set_text(key, rules::shown(rule, "key_words"));
  tk::Widget way = tk::make("ttk::combobox", content, {"-width", 4, "-style", tk::style("primary", "TCombobox")});
  widgets::set_choices(way, {"包含", "等于", "同时包含"});
  // An added row starts with the first of the three ways to match, so the field is not blank if
  // the seller leaves it alone.
  rules::set_text(way, stored ? rules::shown(rule, "match_way") : "包含");
  tk::Widget product = tk::make("ttk::entry", content);
  const std::string stored_goods = rules::shown(rule, "goods");
  // An added row, or a stored rule whose product text is empty, shows the all-products text; a
  // stored title is shown as it is.
  rules::set_text(product, stored && !stored_goods.empty() ? stored_goods : rules::kAllGoods);
  // The width is only what the field asks for. It is placed with sticky \"ew\", so an added row's
  // field, asking for 24, is stretched to the column's width beside stored rows asking for 40.
  tk::Widget reply = tk::make("ttk::entry", content, {"-width", stored ? 40 : 24});
  rules::set_text(reply, rules::shown(rule, "msg"));
  tk::Widget media = tk::make("ttk::entry", content, {"-width", 24});
  rules::set_text(media, rules::shown(rule, "img_path"));
  // Scrolls to the end of the text, so that a long path shows its file name and not its leading
  // folders.
  media.call({"xview", "end"});
  tk::add_tooltip(media, stored ? kImgTipStored : kImgTipAdded);
  tk::Widget choose = tk::make("ttk::button", content,
                               {"-text", "选择图片或视频", "-style", tk::style("outline-primary", "TButton")});
  tk::add_tooltip(choose, kSelectTip);
  // The box refers to this variable by name. Moving the pointer into dont_repeat_vars below keeps
  // the variable alive without relocating it.
  auto var = std::make_unique<widgets::BoolVar>(stored && rules::ticked(rule, "dont_repeat"));
  tk::Widget box = tk::make("ttk::checkbutton", content, {"-text", "不重复触发", "-variable", var->name()});
  tk::add_tooltip(box, stored ? kRepeatTipRecent : kRepeatTipTen);

  choose.on_command([this, i] { select_img(i); });
  product.bind("<Button-1>", [this, i](const tk::Event&) { edit_goods(i); });
  reply.bind("<Button-1>", [this, i](const tk::Event&) { edit_reply(i); });

  order.grid({"-row", row, "-column", 0, "-padx", stored ? 1 : 0});
  int column = 1;
  for (const tk::Widget* w : {&key, &way, &product, &reply, &media, &choose})
    w->grid({"-row", row, "-column", column++, "-sticky", "ew"});
  box.grid({"-row", row, "-column", 7, "-padx", 5, "-sticky", "ew"});
  for (const tk::Widget* w : {&order, &key, &way, &product, &reply, &media, &choose, &box})
    scroll_frame->bind_row_wheel(*w);

  // One entry goes into every list, keeping them equally long; save_keywords relies on this when
  // it indexes them all by the length of keywords.
  orders.push_back(order);
  keywords.push_back(key);
  match.push_back(way);
  goods.push_back(product);
  msg.push_back(reply);
  img.push_back(media);
  img_selects.push_back(choose);
  dont_repeat_vars.push_back(std::move(var));
  dont_repeat_buttons.push_back(box);
}

void KeyWordsSetupFrame::add_relation() {
  // The number is worked out before the row is appended: with four rows present the new one shows
  // 5.
  make_row(std::to_string(keywords.size() + 1), ojson::object(), false);
  scroll_frame->align_header();
}

// The row stays in the lists with its key, match, media and reply texts emptied, so the indexes
// held by later rows' callbacks remain correct.
void KeyWordsSetupFrame::del_relation(size_t index) {
  if (index >= keywords.size()) return;
  // Only stored rows have a delete button, and they come first, so the row index fits del_buttons
  // directly. The button is taken out of the layout but not destroyed while its own command is
  // running.
  if (index < del_buttons.size()) tk::App::get().call({"grid", "forget", del_buttons[index].path()});
  for (const tk::Widget* w : {&keywords[index], &match[index], &img[index], &msg[index]}) rules::set_text(*w, "");
}

// The keywords shown above the text are read from the field at the click, so they include edits
// not yet saved.
void KeyWordsSetupFrame::edit_reply(size_t index) {
  if (index >= msg.size()) return;
  edit_frame = rules::open_zoom_editor(master, edit_window, "编辑话术回复", msg[index],
                                      "关键词：" + rules::text_of(keywords[index]) + "\n请填写话术：");
}

// The explanation passed along tells the seller the rule for this field: one product title per
// line, or blank for all products.
void KeyWordsSetupFrame::edit_goods(size_t index) {
  if (index >= goods.size()) return;
  edit_frame = rules::open_zoom_editor(
      master, edit_window, "填写指定商品标题", goods[index],
      "关键词：" + rules::text_of(keywords[index]) +
                  "\n填写格式化标题如已配置，否则填写宝贝链接完整标题，每行填一个，适用于所有商品则请设置为空白："
                  "\n(一旦设置为非空白那么只有客户发送过下列商品中的某一个的商品链接卡片或者客户从下列商品中的某一个的"
                  "详情页进入咨询时，该组关键词才可以被触发)");
}

// The index is checked before the dialog opens, so an invalid one does not bring up a file choice
// that could not be stored.
void KeyWordsSetupFrame::select_img(size_t index) {
  if (index >= img.size()) return;
  const std::string path = hooks_.choose_media(master);
  if (path.empty()) return;  // cancelled: the field keeps its path
  rules::set_text(img[index], path);
  img[index].call({"xview", "end"});
}

void KeyWordsSetupFrame::save_keywords() {
  if (!rules::signed_in(params, hooks_)) return;
  std::vector<rules::KeywordRow> rows;
  // The values fill KeywordRow by position: keywords, way to match, products, reply, media path,
  // no-repeat box. The first five are all strings, so a changed order would compile and silently
  // mix up the fields. Emptied rows are included as well.
  for (size_t i = 0; i < keywords.size(); ++i)
    rows.push_back({rules::text_of(keywords[i]), rules::text_of(match[i]), rules::text_of(goods[i]),
                    rules::text_of(msg[i]), rules::text_of(img[i]), dont_repeat_vars[i]->get()});
  params::SettingsChanges changes;
  changes.keywords = rules::build_keywords(rows);
  // No follow-up step is passed: nothing else is rebuilt from the keyword list here once it has
  // been saved.
  rules::save_rules(master, params, std::move(changes), hooks_);
}

void KeyWordsSetupFrame::center_child_window(const tk::Widget& window) {
  widgets::center_child_window(master, window);
}

void KeyWordsSetupFrame::update_window_size() { rules::fit_window(master, frame); }

// ================================================================ panel

KeyWordsFrame::KeyWordsFrame(const tk::Widget& master_, Params& params_, rules::RulesHooks hooks,
                             const tk::Args& options)
    : master(master_), params(params_), hooks_(rules::with_defaults(std::move(hooks))) {
  frame = tk::make("ttk::labelframe", master, {"-text", "关键词触发指定消息或者图片视频与话术库（可选）"}, options);
  creat_weights();
}

void KeyWordsFrame::creat_weights() {
  set_button = tk::make("ttk::button", frame, {"-text", "点击打开配置"});
  set_button.on_command([this] { open_emo_level_setup(); });
  set_button.grid({"-row", 0, "-column", 0, "-padx", 5, "-pady", 5, "-sticky", "nsew"});
  frame.grid_columnconfigure(0, {"-weight", 1});
}

void KeyWordsFrame::open_emo_level_setup() {
  // The main window is asked for at the click and not stored when the panel is built, so the
  // hook's current answer becomes the editor's parent.
  rules::open_editor(emo_level_setup_window, emo_level_setup_frame, hooks_.main_window(), kEditorTitle, params,
                     hooks_);
}

void KeyWordsFrame::center_child_window(const tk::Widget& window) {
  widgets::center_child_window(hooks_.main_window(), window);
}

}  // namespace lq::apps
