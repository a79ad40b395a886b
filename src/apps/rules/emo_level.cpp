/*
 * Builds the scenario rule editor from parallel lists in which index i means row i. Each rule goes
 * through make_row, which appends one entry to every per-row list except the delete buttons; the
 * fields then hold the edits until save_relations reads them back by index into a new list.
 * Callbacks capture their row number, which stays right because rows are emptied in place and not
 * taken out. Off-hours settings have no field in the row and travel in night_reply and night_time.
 * The panel opens the editor, and the example table below it displays fixed records that are not
 * saved.
 */
#include "apps/rules/emo_level.h"

#include "apps/rules/logic.h"
#include "apps/rules/night_set_frame.h"
#include "apps/rules/ui.h"
#include "params/params.h"
#include "params/settings_changes.h"
#include "scripts/flow_tools.h"
#include "tk/styles.h"
#include "widgets/edit_frame.h"
#include "widgets/form.h"
#include "widgets/scroll_frame.h"
#include "widgets/tip_top.h"

namespace lq::apps {

using ojson = nlohmann::ordered_json;

namespace {

// Tooltip of the message heading and of each row's message field. It tells the seller why the
// message must be filled in: with an offline target and no message, the transfer may be tried
// again and again.
const char* const kMsgTip =
    "如果你想在此情景下转交，而且转交给的人有时候不在线，则你必须要设置该栏的回复消息（例如设置为：“正在尝试为您转接专门客服，"
    "若未转交成功则说明专门客服不在线，您可继续向我咨询。”）\n否则可能因为转交的目标客服不在线而导致一直循环尝试转交。";

const char* const kSampleExplanation =
    "说明：\n"
    " 1、客户情绪或者行为意图：AI大模型通过近期聊天记录推算出，为防止重复触发可以填写限制词（例如:'客户最新的消息'、'且客户尚未恢复正常'）\n"
    " 2、转交给：可以指定转交给某个客服或者组，请填写 组别：昵称 ，如下表。为空则不转交。\n"
    " 3、短信提醒和提醒号码：可以指定通过短信提醒特定电话号码";

// The records show the ways to fill in a rule: 1 and 2 give both a description and keywords, 3 to
// 5 a description alone, 6 and 7 keywords alone. Where the SMS switch is on (2, 5 and 6) a number
// is given too.
std::vector<EmoSample> sample_records() {
  return {
      {"1", "客户想要退货、换货、退款", "退货，退款，售后", "组：售后组", "", false},
      {"2", "客户最新的消息询问联系方式", "怎么联系，有微信吗", "人：销售小王", "13800001111", true},
      {"3", "客户最新的消息表明要购买", std::nullopt, "人：同事小李", "", false},
      {"4", "客户最新的消息表面想要咨询商品A", std::nullopt, "组：专卖商品A的组", "", false},
      {"5", "客户最新的消息表示要给差评", std::nullopt, "组：售后组", "13900002222", true},
      {"6", "", "人工客服，投诉，有真人吗，怎么回事", "人：店长小张", "13800001111", true},
      {"7", "", "量大，批发", "人：同事小赵", "", false},
  };
}

// Without options the entry keeps the toolkit's default width, and the grid column decides how
// wide it is drawn.
tk::Widget filled_entry(const tk::Widget& parent, const std::string& text, const tk::Args& options = {}) {
  tk::Widget e = tk::make("ttk::entry", parent, options);
  rules::set_text(e, text);
  return e;
}

// The checkbutton knows its variable by name only, so the caller must keep `var` alive for as long
// as the switch is used.
tk::Widget toggle(const tk::Widget& parent, const widgets::BoolVar& var) {
  return tk::make("ttk::checkbutton", parent,
                  {"-style", tk::style("round-toggle", "TCheckbutton"), "-variable", var.name()});
}

}  // namespace

// ================================================================ example table

EmoLevelSetupSampleFrame::EmoLevelSetupSampleFrame(const tk::Widget& master_, const std::string& agent_,
                                                   const std::string& contact_link_agent_, const tk::Args& options)
    : master(master_), agent(agent_), contact_link_agent(contact_link_agent_), sample(sample_records()) {
  frame = tk::make("ttk::labelframe", master, options);
  creat_weights();
}

// Defined here because the header only forward-declares BoolVar, and destroying the list of owned
// variables needs the complete type.
EmoLevelSetupSampleFrame::~EmoLevelSetupSampleFrame() = default;

void EmoLevelSetupSampleFrame::creat_weights() {
  // The SMS columns disappear when the two codes are equal, the same test the editor makes for its
  // own rows, so the examples match the table above them.
  const bool sms = agent != contact_link_agent;
  text = tk::make("text", frame, {"-height", 5, "-wrap", "word"});
  text.call({"insert", "end", kSampleExplanation});
  text.grid({"-row", 0, "-column", 0, "-columnspan", 7, "-padx", 1, "-sticky", "ew"});

  order_title = rules::header_label(frame, "序号", 0, "secondary");
  emo_title = rules::header_label(frame, "情景描述", 40, "secondary");
  keywords_title = rules::header_label(frame, "关键词触发(请以中文逗号间隔)", 40, "primary");
  trans_to_title = rules::header_label(frame, "转交给", 0, "secondary");
  notion_title = rules::header_label(frame, "短信提醒", 0, "secondary");
  notion_number = rules::header_label(frame, "提醒号码", 0, "secondary");
  delete_title = rules::header_label(frame, "删除", 0, "secondary");
  // The column number advances even for a skipped heading, so with the SMS headings left out the
  // delete heading still stands in column 6, above its buttons.
  int column = 0;
  for (const tk::Widget* w :
       {&order_title, &emo_title, &keywords_title, &trans_to_title, &notion_title, &notion_number, &delete_title}) {
    const int c = column++;
    if (!sms && (c == 4 || c == 5)) continue;
    w->grid({"-row", 1, "-column", c, "-padx", 1, "-sticky", "ew"});
  }

  orders.clear();
  emo_names.clear();
  keywords.clear();
  trans_to_shows.clear();
  notion_switchs.clear();
  numbers.clear();
  del_buttons.clear();
  notion_vars_.clear();
  for (size_t i = 0; i < sample.size(); ++i) {
    const EmoSample& s = sample[i];
    // Grid row 0 holds the explanation and row 1 the headings, so the first example stands in row
    // 2 and the seventh in row 8.
    const int row = static_cast<int>(i) + 2;
    tk::Widget order = tk::make("ttk::label", frame, {"-text", "示例"});
    order.grid({"-row", row, "-column", 0, "-padx", 1});
    tk::Widget emo = filled_entry(frame, s.emo_content);
    emo.grid({"-row", row, "-column", 1, "-sticky", "ew"});
    tk::Widget keys = filled_entry(frame, s.key_words.value_or(""));
    keys.grid({"-row", row, "-column", 2, "-sticky", "ew"});
    tk::Widget trans = filled_entry(frame, s.trans_to);
    trans.grid({"-row", row, "-column", 3, "-sticky", "ew"});
    // The variable goes into its list before the switch is made, so that it already has the owner
    // that keeps it alive as long as this table.
    notion_vars_.push_back(std::make_unique<widgets::BoolVar>(s.notice));
    tk::Widget sw = toggle(frame, *notion_vars_.back());
    // The switch and number are created even when they are not placed, which keeps all the lists
    // equally long for the loop that disables them.
    tk::Widget number = filled_entry(frame, s.number);
    if (sms) {
      sw.grid({"-row", row, "-column", 4});
      number.grid({"-row", row, "-column", 5, "-sticky", "ew"});
    }
    tk::Widget del = tk::make("ttk::button", frame, {"-text", "  删除  ", "-style", tk::style("outline-danger", "TButton")});
    del.grid({"-row", row, "-column", 6, "-sticky", "ew"});
    orders.push_back(order);
    emo_names.push_back(emo);
    keywords.push_back(keys);
    trans_to_shows.push_back(trans);
    notion_switchs.push_back(sw);
    numbers.push_back(number);
    del_buttons.push_back(del);
  }
  // Disabling comes last because a disabled Tk entry ignores insertions: done earlier, the example
  // texts would stay blank.
  for (size_t i = 0; i < emo_names.size(); ++i)
    for (auto* list : {&orders, &emo_names, &keywords, &trans_to_shows, &notion_switchs, &numbers, &del_buttons})
      (*list)[i].configure({"-state", "disabled"});
  // In a window narrower than the table asks, the text columns give way, so
  // that the last column stays in the window.
  for (int c : {1, 2, 3}) frame.grid_columnconfigure(c, {"-weight", 1});
}

// ================================================================ editor

EmoLevelSetupFrame::EmoLevelSetupFrame(const tk::Widget& master_, Params& params_, rules::RulesHooks hooks,
                                       const tk::Args& options)
    : master(master_), params(params_), hooks_(rules::with_defaults(std::move(hooks))) {
  // The frame must exist before creat_weights, which makes it the parent of everything else. It is
  // not placed here; that is left to the creator.
  frame = tk::make("ttk::frame", master, options);
  creat_weights();
}

// Defined here, where the types behind the owned pointers, such as ScrollFrame and BoolVar, are
// complete.
EmoLevelSetupFrame::~EmoLevelSetupFrame() = default;

void EmoLevelSetupFrame::creat_weights() {
  // Set before any row is built, since make_row reads it to decide whether the switch and number
  // are placed.
  shows_sms_ = params.agent.get() != params.contact_link_agent;

  // make_row takes a row's index from the length of emo_names, so the lists have to be empty here
  // for the first stored rule to become row 0.
  for (auto* list : {&orders, &emo_names, &keywords, &trans_to_shows, &msgs, &notion_switchs, &numbers, &night_buttons,
                     &del_buttons})
    list->clear();
  notion_vars.clear();
  night_reply.clear();
  night_time.clear();
  // The headings stand in the list's heading row, which scrolls sideways
  // with the rows.
  scroll_frame = std::make_unique<widgets::ScrollFrame>(frame);
  title_frame = scroll_frame->header();
  order_title = rules::header_label(title_frame, "序号", 0);
  emo_title = rules::header_label(title_frame, "情景描述", 31);
  keywords_title = rules::header_label(title_frame, "关键词触发(请以中文逗号间隔)", 31);
  trans_to_title = rules::header_label(title_frame, "转交给(哪个能搜到就填哪个)", 22);
  msg_title = rules::header_label(title_frame, "回复消息（必填）", 19);
  tk::add_tooltip(msg_title, kMsgTip);
  notion_title = rules::header_label(title_frame, "短信提醒(电话号码)", 25);
  night_title = rules::header_label(title_frame, "夜间设置", 10);
  delete_title = rules::header_label(title_frame, "删除", 10);
  // Each heading stands in the column of its fields; the SMS heading spans
  // the switch and the phone number.
  int column = 0;
  // The SMS heading counts for two columns whether or not it is placed. The off-hours heading is
  // therefore in column 7 and the delete heading in column 8 in both cases, matching the fixed
  // columns used for the row widgets.
  for (const tk::Widget* w : {&order_title, &emo_title, &keywords_title, &trans_to_title, &msg_title, &notion_title,
                              &night_title, &delete_title}) {
    const int c = column;
    column += w == &notion_title ? 2 : 1;
    if (w == &notion_title && !shows_sms_) continue;
    w->grid({"-row", 0, "-column", c, "-columnspan", w == &notion_title ? 2 : 1, "-padx", 1, "-sticky", "ew"});
  }

  // Stored rules without off-hours settings get the defaults, in Params too
  // (they reach the service with the next save of any settings).
  ojson stored = *params.emo_settings.get();
  // The defaults are first tried on the local copy, and Params is updated only if that changed
  // something. The rows below are built from the copy, so they show the defaults as well.
  if (rules::add_night_defaults(stored)) params.emo_settings.update([](ojson& v) { rules::add_night_defaults(v); });
  // Anything other than an array gives an editor without rows; the seller can still add some.
  if (stored.is_array()) {
    for (const ojson& rule : stored) {
      // Read before make_row appends to emo_names; read afterwards it would be one too high, and
      // the button would empty the next row.
      const size_t i = emo_names.size();
      make_row(rule, true);
      tk::Widget del = tk::make("ttk::button", scroll_frame->content_frame,
                                {"-text", "  删除  ", "-style", tk::style("outline-danger", "TButton")});
      // The index is captured by value, so every button keeps the number of its own row after the
      // loop has moved on.
      del.on_command([this, i] { del_relation(i); });
      del.grid({"-row", static_cast<int>(i), "-column", 8, "-sticky", "ew"});
      // make_row binds the wheel for the widgets it creates; this button is made outside it and
      // has to be bound separately.
      scroll_frame->bind_row_wheel(del);
      del_buttons.push_back(del);
    }
  }
  scroll_frame->frame.grid({"-row", 1, "-column", 0, "-sticky", "nsew"});
  // Called once all stored rows are in place, because the widths the headings have to follow
  // depend on them. add_relation repeats it for each new row.
  scroll_frame->align_header();

  add_button = tk::make("ttk::button", frame, {"-text", "添加", "-style", tk::style("info", "TButton")});
  add_button.on_command([this] { add_relation(); });
  save_button = tk::make("ttk::button", frame, {"-text", "保存", "-style", tk::style("success", "TButton")});
  save_button.on_command([this] { save_relations(); });
  add_button.grid({"-row", 2, "-column", 0, "-columnspan", 2, "-padx", 5, "-pady", "5 0", "-sticky", "ew"});
  save_button.grid({"-row", 3, "-column", 0, "-columnspan", 4, "-padx", 5, "-pady", 5, "-sticky", "ew"});
  // The example table gets the distribution code as it is now, the same value shows_sms_ was
  // derived from above.
  sample_frame = std::make_unique<EmoLevelSetupSampleFrame>(frame, params.agent.get(), params.contact_link_agent,
                                                            tk::Args{"-text", "以下是示例说明"});
  sample_frame->frame.grid({"-row", 4, "-column", 0, "-columnspan", 7, "-pady", "10 0", "-sticky", "ew"});
  // Column 0 takes spare width and row 1, the scrolling list, takes spare height, so enlarging the
  // window shows more rules while the buttons and examples keep their height.
  frame.grid_columnconfigure(0, {"-weight", 1});
  frame.grid_rowconfigure(0, {"-weight", 0});
  frame.grid_rowconfigure(1, {"-weight", 1});
}

// Builds one row at the end of the table and appends to every per-row list except del_buttons.
// With `stored` false the rule's message, switch and off-hours settings are not consulted and
// prepared values are used instead.
void EmoLevelSetupFrame::make_row(const ojson& rule, bool stored) {
  const tk::Widget& content = scroll_frame->content_frame;
  const size_t i = emo_names.size();
  const int row = static_cast<int>(i);

  // A stored rule shows the number it was saved with, an added row its position: after three rows
  // the next one shows 4.
  tk::Widget order = tk::make("ttk::label", content,
                              {"-text", stored ? rules::shown(rule, "no") : std::to_string(i + 1), "-width", 3});
  tk::Widget emo = filled_entry(content, rules::shown(rule, "emo_content"), {"-width", 30});
  tk::Widget keys = filled_entry(content, rules::shown(rule, "key_words"), {"-width", 30});
  tk::Widget trans = filled_entry(content, rules::shown(rule, "trans_to"), {"-width", 21});
  tk::Widget message =
      filled_entry(content, stored ? rules::shown(rule, "msg") : rules::kDefaultTransferMsg, {"-width", 18});
  tk::add_tooltip(message, kMsgTip);
  // A click anywhere in the message field opens the larger editor for this row; the captured index
  // finds the field again in msgs.
  message.bind("<Button-1>", [this, i](const tk::Event&) { edit_reply(i); });
  // Held by pointer, so moving it into notion_vars below leaves the variable itself where it is
  // and the switch's link to it intact.
  auto var = std::make_unique<widgets::BoolVar>(stored && rules::ticked(rule, "notice"));
  tk::Widget sw = toggle(content, *var);
  tk::Widget number = filled_entry(content, rules::shown(rule, "number"));
  tk::Widget night = tk::make("ttk::button", content,
                              {"-text", "夜间设置", "-style", tk::style("outline-dark", "TButton")});
  night.on_command([this, i] { open_night_setting(i); });

  if (stored)
    order.grid({"-row", row, "-column", 0, "-padx", 1, "-sticky", "ew"});
  else
    order.grid({"-row", row, "-column", 0});
  int column = 1;
  for (const tk::Widget* w : {&emo, &keys, &trans, &message}) w->grid({"-row", row, "-column", column++, "-sticky", "ew"});
  // With the SMS columns hidden, the switch and number still exist and hold the rule's values.
  // save_relations reads them as usual, so hiding the columns does not blank what was stored.
  if (shows_sms_) {
    sw.grid({"-row", row, "-column", 5});
    number.grid({"-row", row, "-column", 6, "-sticky", "ew"});
  }
  night.grid({"-row", row, "-column", 7, "-sticky", "ew"});
  for (const tk::Widget* w : {&order, &emo, &keys, &trans, &message, &sw, &number, &night})
    scroll_frame->bind_row_wheel(*w);

  // All these lists must grow together. The length of emo_names serves as the row count, and
  // saving indexes the other lists with it.
  orders.push_back(order);
  emo_names.push_back(emo);
  keywords.push_back(keys);
  trans_to_shows.push_back(trans);
  msgs.push_back(message);
  notion_vars.push_back(std::move(var));
  notion_switchs.push_back(sw);
  numbers.push_back(number);
  night_buttons.push_back(night);
  // The off-hours times are looked up only after checking that the rule is an object holding that
  // key, because reading a missing key from a const JSON value is undefined behaviour. A rule
  // without them gets the default times.
  if (stored) {
    night_reply.push_back(rules::shown(rule, "night_reply"));
    night_time.push_back(rule.is_object() && rule.contains("night_time") ? rule["night_time"]
                                                                          : ojson(rules::default_night_time()));
  } else {
    night_reply.push_back(rules::kDefaultNightReply);
    night_time.push_back(rules::default_night_time());
  }
}

// The empty object stands for a rule without any stored values. No delete button is made, so
// del_buttons stays shorter than the other lists from the first added row on.
void EmoLevelSetupFrame::add_relation() {
  make_row(ojson::object(), false);
  scroll_frame->align_header();
}

// The row keeps its place and its entries in the lists. Erasing them would shift the later rows
// and leave their callbacks pointing at the wrong index.
void EmoLevelSetupFrame::del_relation(size_t index) {
  if (index >= emo_names.size()) return;
  // Stored rows come first, so a row's index is also its button's index. With three stored rows,
  // indexes 0 to 2 have a button and index 3, an added row, has none. Forgetting takes the button
  // out of the layout without destroying it, which matters because this runs from that button's
  // own command.
  if (index < del_buttons.size()) tk::App::get().call({"grid", "forget", del_buttons[index].path()});
  for (const tk::Widget* w : {&emo_names[index], &keywords[index], &trans_to_shows[index], &msgs[index], &numbers[index]})
    rules::set_text(*w, "");
  notion_vars[index]->set(false);
}

// The window receives both whole lists and the row's index, not a copy of one row's settings. What
// it changes there is picked up when save_relations reads the lists.
void EmoLevelSetupFrame::open_night_setting(size_t idx) {
  if (idx >= night_time.size()) return;
  edit_window = rules::child_window(master, "夜间设置");
  night_set_frame = std::make_shared<NightSetFrame>(edit_window, night_reply, night_time, idx, 5, 40, hooks_);
  tk::keep_with(edit_window, night_set_frame);
  rules::place_in_window(edit_window, night_set_frame->frame, master);
}

// The heading text is put together at the click from the fields as they stand, so it shows a
// description or keywords that have been typed but not saved.
void EmoLevelSetupFrame::edit_reply(size_t index) {
  if (index >= msgs.size()) return;
  edit_frame = rules::open_zoom_editor(master, edit_window, "请填写转交前的回复", msgs[index],
                                       "情绪文字描述：" + rules::text_of(emo_names[index]) + "\n关键词触发：" +
                                           rules::text_of(keywords[index]));
}

// The sign-in check comes before anything is collected; when it fails, the typed rows stay as they
// are in the editor.
void EmoLevelSetupFrame::save_relations() {
  if (!rules::signed_in(params, hooks_)) return;
  std::vector<rules::EmoRow> rows;
  // The values are matched to EmoRow by position: description, keywords, target, message, number,
  // switch, off-hours times, off-hours reply. Most are strings, so two swapped ones would still
  // compile and be saved in the wrong field. Emptied rows are handed over too.
  for (size_t i = 0; i < emo_names.size(); ++i)
    rows.push_back({rules::text_of(emo_names[i]), rules::text_of(keywords[i]), rules::text_of(trans_to_shows[i]),
                    rules::text_of(msgs[i]), rules::text_of(numbers[i]), notion_vars[i]->get(), night_time[i],
                    night_reply[i]});
  params::SettingsChanges changes;
  changes.emo_settings = rules::build_emo_settings(rows);
  // The follow-up rebuilds the prompt's scenario list from the settings in Params, not from the
  // rows, so it has to run after the new list has been stored there. It holds a reference to
  // Params and not to this editor, and so touches none of the editor's widgets.
  rules::save_rules(master, params, std::move(changes), hooks_,
                    [&p = params] { p.emos.set(scripts::build_emos(p.emo_settings.value())); });
}

void EmoLevelSetupFrame::center_child_window(const tk::Widget& window) {
  widgets::center_child_window(master, window);
}

void EmoLevelSetupFrame::update_window_size() { rules::fit_window(master, frame); }

// ================================================================ panel

EmoLevelFrame::EmoLevelFrame(const tk::Widget& master_, Params& params_, rules::RulesHooks hooks,
                             const tk::Args& options)
    : master(master_), params(params_), hooks_(rules::with_defaults(std::move(hooks))) {
  // The fixed title comes first and the caller's options are passed as a second set; placing the
  // frame is left to the creator.
  frame = tk::make("ttk::labelframe", master, {"-text", "情景及关键词监控（可选）"}, options);
  creat_weights();
}

void EmoLevelFrame::creat_weights() {
  notion_text = tk::make("text", frame, {"-height", 2, "-width", 48, "-wrap", "word"});
  // The wording is chosen once, when the panel is built: SMS reminders are mentioned only if the
  // distribution code differs from the contact-link one, in line with the columns the editor
  // offers.
  notion_text.call({"insert", "end",
                    params.agent.get() == params.contact_link_agent
                        ? "当与客户的聊天状态触发某一情景时实施转交等。可自然语言描述情景，也可以关键词触发。"
                        : "当与客户的聊天状态触发某一情景时实施转交、短信提醒等。可自然语言描述情景，也可以关键词触发。"});
  // Made read-only after the text is in, since a disabled text widget accepts no insertions from
  // code either.
  notion_text.configure({"-state", "disabled"});
  set_button = tk::make("ttk::button", frame, {"-text", "点击打开配置"});
  set_button.on_command([this] { open_emo_level_setup(); });
  notion_text.grid({"-row", 0, "-column", 0, "-padx", 5, "-pady", 5, "-sticky", "nsew"});
  set_button.grid({"-row", 1, "-column", 0, "-padx", 5, "-pady", "0 5", "-sticky", "nsew"});
  frame.grid_columnconfigure(0, {"-weight", 1});
}

// The hooks passed on already have their defaults. The editor applies with_defaults again, which
// changes nothing, so panel and editor use the same message boxes.
void EmoLevelFrame::open_emo_level_setup() {
  rules::open_editor(emo_level_setup_window, emo_level_setup_frame, master, "客户情绪及行为意图监控，关键词触发优先！",
                     params, hooks_);
}

// Centres over the main window supplied by the hooks, whereas the editor's method of the same name
// centres over the editor's own parent.
void EmoLevelFrame::center_child_window(const tk::Widget& window) {
  widgets::center_child_window(hooks_.main_window(), window);
}

}  // namespace lq::apps
