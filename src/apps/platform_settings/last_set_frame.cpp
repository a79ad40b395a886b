/*
 * Builds and saves the settings form of one platform: a table linking account nicknames to
 * knowledge bases, the general ticks, a section that depends on the platform, and the image limit.
 * The constructor builds all widgets from Params. Rows added or blanked afterwards change widgets
 * only. Saving reads the widgets back, checks them, stages the values in a SettingsChanges and
 * hands that to save_and_close. The table lives in parallel vectors whose index 0 is the default
 * relation, so positions must not shift while the form is open.
 */
#include "apps/platform_settings/last_set_frame.h"

#include <nlohmann/json.hpp>

#include "apps/platform_settings/logic.h"
#include "apps/platform_settings/xianyv_links_frame.h"
#include "params/params.h"
#include "params/settings_changes.h"
#include "tk/styles.h"
#include "widgets/scroll_frame.h"
#include "widgets/tip_top.h"

namespace lq::apps::platform_settings {

namespace {

const char* const kHelloTip =
    "在反复转交的过程中、客户撤回消息等情况下会出现客户的未回复计时仍在进行，但是最新的消息却不是客户发的消息，"
    "此时需要回复一句话才能结束对该用户的未回复计时。\n"
    "如果您有时候人工在手机端回复，并且不希望AI对您已经回复的消息进行重复回复，请取消勾选该选项。";
const char* const kRefreshTip = "为了防止小概率的会话过期，勾选该选项后，所有的网页版接待均会每小时刷新一次";
const char* const kAddressTip = "拒绝和同意均不打开时将不会自动处理申请改地址卡片";
const char* const kImageTip =
    "支持平台:千牛\\拼多多网页版\\京东\\闲鱼\\抖店网页版\n\n"
    "云端识别需要耗时，随图片大小变动。识别过的结果会保存起来，下次识别同一张时几乎不耗时。\n"
    "表情消息也能识别，因表情识别耗时较少故默认打开，无法关闭。\n"
    "同时您仍然可以通过设置关键词“发送了无法识别的”来触发很小概率的图片或表情识别失败时的措施。";

// Both are in seconds; save_relations stores one of them as the refresh interval, the long one
// when the hourly tick is off.
constexpr int kRefreshHourly = 3600;
constexpr int kRefreshNever = 15552000;  // 180 days

// The choices of the knowledge base boxes, in stored order; a value that is not an array gives no
// choices.
std::vector<std::string> dataset_names(const ojson& datasets) {
  std::vector<std::string> names;
  if (datasets.is_array())
    for (const auto& d : datasets) names.push_back(field_of(d, "dataset_name"));
  return names;
}

}  // namespace

// The ticks start from the current settings. with_defaults fills the hooks before create_weights
// runs, because that passes them on to the links frame.
LastSetFrame::LastSetFrame(const tk::Widget& master_, Params& params_, const std::string& platform_,
                           PlatformSettingsHooks hooks, const tk::Args& options)
    : master(master_),
      params(params_),
      platform(platform_),
      if_not_gust_question_var(params_.add_hello_if_not_gust_question),
      auto_refresh_var(params_.auto_refresh),
      open_recongnize_var(params_.open_img_recongnize),
      hooks_(with_defaults(std::move(hooks))) {
  frame = tk::make("ttk::frame", master, options);
  create_weights();
}

// Defined here, where the types held by the unique_ptr members are complete, as deleting them
// requires.
LastSetFrame::~LastSetFrame() = default;

// Puts a widget in the next free row of its grid, so the order of the calls is the order on
// screen. The extra options follow the defaults, and Tk lets the last of a repeated option win:
// {"-padx", 0} replaces the 5. The row is returned for callers that give it a weight.
int LastSetFrame::place(const tk::Widget& w, const tk::Args& extra) {
  const int row = next_row_++;
  tk::Args a{"-row", row, "-column", 0, "-padx", 5, "-pady", 5, "-sticky", "nsew"};
  a.insert(a.end(), extra.begin(), extra.end());
  w.grid(a);
  return row;
}

// Button and BoolVar share one Tk variable by name, which is why saving reads the BoolVar and not
// the button.
tk::Widget LastSetFrame::make_check(const tk::Widget& parent, const std::string& text, const BoolVar& var) {
  return tk::make("ttk::checkbutton", parent, {"-text", text, "-variable", var.name()});
}

// Hands the new entry back through the reference, since the caller needs it for reading the count
// later; the returned widget is the row around it.
tk::Widget LastSetFrame::make_count_row(const std::string& label, tk::Widget& entry, const std::string& value) {
  tk::Widget row = tk::make("ttk::frame", frame);
  tk::make("ttk::label", row, {"-text", label}).grid({"-row", 0, "-column", 0, "-padx", 5, "-pady", 5});
  entry = tk::make("ttk::entry", row);
  set_text(entry, value);
  entry.grid({"-row", 0, "-column", 1, "-padx", 5, "-pady", 5});
  // The cells inside already have 5 pixels of padding, so the row itself adds none.
  place(row, {"-padx", 0, "-pady", 0});
  return row;
}

// Needs nick_names_frame to exist already, as the box is created inside its content frame.
tk::Widget LastSetFrame::make_dataset_box(const std::vector<std::string>& names) {
  tk::Widget box = tk::make("ttk::combobox", nick_names_frame->content_frame,
                            {"-style", tk::style("primary", "TCombobox")});
  set_choices(box, names);
  return box;
}

void LastSetFrame::create_weights() {
  // The notice and the captioned frame of the account table.
  notice_label = tk::make("text", frame, {"-height", 3, "-width", 2, "-wrap", "char"});
  names_frame = tk::make("ttk::labelframe", frame, {"-text", "请填入接待账号昵称和其对应的默认知识库"});
  const size_t n = params.default_datasets.get()->is_array() ? params.default_datasets.get()->size() : 0;
  nick_names_frame = std::make_unique<widgets::ScrollFrame>(names_frame, table_height(n));
  notice_label.call({"insert", "1.0", platform_notice(platform, params.use_pdd_web, params.use_doudian_web)});

  const tk::Widget& content = nick_names_frame->content_frame;
  const std::string header = tk::style("inverse-primary", "TLabel");
  int col = 0;
  for (const char* h : {"序号", "接待账号昵称", "默认知识库", "删除"})
    tk::make("ttk::label", content, {"-text", h, "-style", header})
        .grid({"-row", 0, "-column", col++, "-padx", 1, "-sticky", "ew"});
  // The vectors are filled together below: index i is the same relation in all three.
  nick_names.clear();
  datasets.clear();
  del_buttons.clear();
  nick_names_frame->frame.grid({"-row", 0, "-column", 0, "-columnspan", 4, "-sticky", "nsew"});

  // Item 0 stands for the default relation; a list without it gets it now.
  params.default_datasets.update([this](ojson& list) {
    if (!list.is_array()) list = ojson::array();
    // A list with entries stays as it is; only an empty or replaced one gets the default relation.
    if (!list.empty()) return;
    auto goods = params.goods_settings.get();
    // A named empty object gives the reference below something to bind to when there are no goods
    // settings.
    const ojson none = ojson::object();
    const ojson& def = goods->is_array() && !goods->empty() ? (*goods)[0] : none;
    list.push_back(ojson{{"nick_name", kDefaultNickName},
                         {"dataset_name", field_of(def, "dataset_name")},
                         {"api_key", field_of(def, "api_key")}});
  });

  // Read after the update above, so the list has at least one entry and the [0] accesses below the
  // loop are valid.
  auto stored = params.default_datasets.get();
  const auto names = dataset_names(*params.datasets.get());
  for (size_t i = 0; i < stored->size(); ++i) {
    const ojson& item = (*stored)[i];
    // Row 0 holds the headings, so relation i sits in row i + 1: the default relation in row 1,
    // relation 1 in row 2 with the label "1".
    int row = static_cast<int>(i) + 1;
    tk::make("ttk::label", content, {"-text", i == 0 ? std::string("默认") : std::to_string(i)})
        .grid({"-row", row, "-column", 0});
    tk::Widget nick = tk::make("ttk::entry", content);
    set_text(nick, field_of(item, "nick_name"));
    nick.grid({"-row", row, "-column", 1, "-sticky", "ew"});
    tk::Widget box = make_dataset_box(names);
    set_text(box, field_of(item, "dataset_name"));
    box.grid({"-row", row, "-column", 2, "-sticky", "ew"});
    tk::Widget del = tk::make("ttk::button", content,
                              {"-text", "  删除  ", "-style", tk::style("danger-outline", "TButton")});
    // Capturing the index by value works because del_relation blanks a row without erasing it from
    // the vectors.
    del.on_command([this, i] { del_relation(i); });
    del.grid({"-row", row, "-column", 3, "-sticky", "ew"});
    nick_names.push_back(nick);
    datasets.push_back(box);
    del_buttons.push_back(del);
  }
  // The default row mirrors the default relation, chosen in the knowledge-base window.
  tk::add_tooltip(nick_names[0], kDefaultRowTip);
  tk::add_tooltip(datasets[0], kDefaultRowTip);
  // Disabling comes after the texts are set, because a disabled ttk entry ignores inserts and
  // deletes.
  nick_names[0].configure({"-state", "disabled"});
  datasets[0].configure({"-state", "disabled"});
  // The default relation cannot be deleted. Its button only leaves the grid and stays in the
  // vector, so the indices of the other buttons still match their rows.
  tk::App::get().call({"grid", "forget", del_buttons[0].path()});

  add_button = tk::make("ttk::button", names_frame, {"-text", "添加", "-style", tk::style("info", "TButton")});
  add_button.on_command([this] { add_relation(); });
  add_button.grid({"-row", 1, "-column", 0, "-columnspan", 4, "-sticky", "ew"});
  // Show the whole width of the rows.
  tk::App::get().update_idletasks();
  // Tk works out requested sizes when idle, so reqwidth covers the new rows only after the update
  // above.
  nick_names_frame->canvas.configure({"-width", content.winfo_int("reqwidth")});

  place(notice_label);
  // The tables scroll: they give up height when the window is lower than
  // the frame asks (a laptop screen), so the buttons stay in the window.
  frame.grid_rowconfigure(place(names_frame), {"-weight", 1});

  if_not_gust_question_checkbutton = make_check(
      frame, "如果弹窗提醒，却未检测到客户消息，则添加一个“客户：你好”的客户消息", if_not_gust_question_var);
  tk::add_tooltip(if_not_gust_question_checkbutton, kHelloTip);
  place(if_not_gust_question_checkbutton);
  auto_refresh_checkbutton = make_check(frame, "网页版接待每小时刷新一次", auto_refresh_var);
  tk::add_tooltip(auto_refresh_checkbutton, kRefreshTip);
  place(auto_refresh_checkbutton);

  // Only the chosen platform's section is built, and the BoolVars of the others stay null.
  // save_relations must therefore test the same platform before it dereferences one.
  if (platform == kPdd) {
    use_pdd_web_var = std::make_unique<BoolVar>(params.use_pdd_web);
    allow_change_address_var = std::make_unique<BoolVar>(params.allow_change_address);
    refuse_change_address_var = std::make_unique<BoolVar>(params.refuse_change_address);
    use_pdd_web_checkbutton = make_check(
        frame, "接待网页端拼多多（可后台静默回复，不占用鼠标键盘，且无需管理员身份）", *use_pdd_web_var);
    place(use_pdd_web_checkbutton);
    allow_change_address_checkbutton = make_check(frame, "拼多多网页版自动同意修改地址", *allow_change_address_var);
    tk::add_tooltip(allow_change_address_checkbutton, kAddressTip);
    place(allow_change_address_checkbutton);
    refuse_change_address_checkbutton = make_check(frame, "拼多多网页版自动拒绝修改地址", *refuse_change_address_var);
    tk::add_tooltip(refuse_change_address_checkbutton, kAddressTip);
    place(refuse_change_address_checkbutton);
    pdd_count_frame = make_count_row("拼多多多开数量：", pdd_count_entry, std::to_string(params.pdd_count.load()));
  } else if (platform == kDouDian) {
    use_doudian_web_var = std::make_unique<BoolVar>(params.use_doudian_web);
    use_doudian_web_checkbutton =
        make_check(frame, "接待网页端抖店（可后台静默回复，不占用鼠标键盘）", *use_doudian_web_var);
    place(use_doudian_web_checkbutton);
    doudian_count_frame =
        make_count_row("抖店多开数量：", doudian_count_entry, std::to_string(params.doudian_count.load()));
  } else if (platform == kJingDong) {
    jingdong_count_frame =
        make_count_row("京东多开数量：", jingdong_count_entry, std::to_string(params.jingdong_count.load()));
  } else if (platform == kXianYv) {
    xianyv_frame = tk::make("ttk::frame", frame);
    xianyv_counts_label = tk::make("ttk::label", xianyv_frame, {"-text", "闲鱼多开数量："});
    xianyv_counts_label.grid({"-row", 0, "-column", 0, "-padx", 5, "-pady", 5, "-sticky", "w"});
    xianyv_counts_entry = tk::make("ttk::entry", xianyv_frame);
    set_text(xianyv_counts_entry, "1");
    xianyv_counts_entry.grid({"-row", 0, "-column", 1, "-padx", 5, "-pady", 5, "-sticky", "w"});
    xianyv_links_frame = std::make_unique<XianYvLinksFrameSetupFrame>(xianyv_frame, params, hooks_);
    xianyv_links_frame->frame.grid(
        {"-row", 1, "-column", 0, "-columnspan", 2, "-padx", 5, "-pady", 5, "-sticky", "nsew"});
    xianyv_frame.grid_rowconfigure(1, {"-weight", 1});
    xianyv_frame.grid_columnconfigure(1, {"-weight", 1});
    // With the same weight as the account table, this row shares spare or missing height with it
    // equally.
    frame.grid_rowconfigure(place(xianyv_frame), {"-weight", 1});
  }

  img_recongnize_frame = tk::make("ttk::frame", frame);
  open_recongnize_check_checkbutton =
      make_check(img_recongnize_frame, "开启图片消息识别与理解，图片识别张数上限：", open_recongnize_var);
  tk::add_tooltip(open_recongnize_check_checkbutton, kImageTip);
  // A pair gives the left and right padding separately; with no gap between them, the label's
  // closing colon leads straight into the entry.
  open_recongnize_check_checkbutton.grid({"-row", 0, "-column", 0, "-padx", "5 0", "-pady", 5});
  recongnize_img_count_entry = tk::make("ttk::entry", img_recongnize_frame, {"-width", 5});
  set_text(recongnize_img_count_entry, std::to_string(params.recongnize_img_count.load()));
  recongnize_img_count_entry.grid({"-row", 0, "-column", 1, "-padx", "0 5", "-pady", 5});
  place(img_recongnize_frame, {"-padx", 0, "-pady", 0});

  save_button = tk::make("ttk::button", frame, {"-text", "保存", "-style", tk::style("success", "TButton")});
  save_button.on_command([this] { save_relations(); });
  place(save_button, {"-sticky", "ew"});
  close_button = tk::make("ttk::button", frame, {"-text", "关闭", "-style", tk::style("secondary", "TButton")});
  // The command holds a copy of the widget handle instead of this object, which may be gone once
  // its window is destroyed.
  tk::Widget top = master;
  close_button.on_command([top] { top.destroy(); });
  place(close_button, {"-sticky", "ew"});
  frame.grid_columnconfigure(0, {"-weight", 1});
}

// Appends an empty relation to the form; nothing is stored until the form is saved. The row gets
// no delete button, so del_buttons can be shorter than the other two vectors.
void LastSetFrame::add_relation() {
  tk::Widget nick = tk::make("ttk::entry", nick_names_frame->content_frame);
  tk::Widget box = make_dataset_box(dataset_names(*params.datasets.get()));
  nick_names.push_back(nick);
  datasets.push_back(box);
  // Counted after the push: with two rows present the new one gives m = 3, so it takes grid row 3
  // under the headings and the label "2".
  const int m = static_cast<int>(nick_names.size());
  tk::make("ttk::label", nick_names_frame->content_frame, {"-text", std::to_string(m - 1)})
      .grid({"-row", m, "-column", 0});
  auto stored = params.default_datasets.get();
  // The new row starts with the default relation's knowledge base as stored, not with unsaved
  // edits in the form.
  set_text(box, stored->is_array() && !stored->empty() ? field_of((*stored)[0], "dataset_name") : "");
  nick.grid({"-row", m, "-column", 1, "-sticky", "ew"});
  box.grid({"-row", m, "-column", 2, "-sticky", "ew"});
  nick_names_frame->canvas.configure({"-height", table_height(static_cast<size_t>(m))});
  // Without this the new row could lie below the visible part of the table.
  nick_names_frame->scroll_to_bottom();
  update_window_size();
}

// Blanks the row and hides its button instead of erasing it: deleting relation 1 of three leaves
// relation 2 at index 2, where its own button expects it. The blank texts still reach
// build_default_datasets on saving. Each vector is checked on its own because their lengths can
// differ.
void LastSetFrame::del_relation(size_t index) {
  if (index < del_buttons.size()) tk::App::get().call({"grid", "forget", del_buttons[index].path()});
  if (index < nick_names.size()) set_text(nick_names[index], "");
  if (index < datasets.size()) set_text(datasets[index], "");
}

void LastSetFrame::update_window_size() { widgets::fit_to_content(master, frame); }

// Shows the matching error box itself before returning nothing, so callers just stop. Both limits
// are allowed values.
std::optional<int> LastSetFrame::read_window_count(const tk::Widget& entry) {
  auto v = read_count(text_of(entry));
  if (!v) {
    hooks_.error(master, "错误提示", bad_window_count_message(platform));
    return std::nullopt;
  }
  if (*v < kMinWindows || *v > kMaxWindows) {
    hooks_.error(master, "错误提示", window_count_range_message(platform));
    return std::nullopt;
  }
  // The range check comes first, so the conversion to int cannot lose digits.
  return static_cast<int>(*v);
}

// Checks and stages in order: sign-in, image limit, platform section, relations. The first problem
// ends the save with the form still open and Params unchanged.
void LastSetFrame::save_relations() {
  if (!params.logined) {
    hooks_.error(tk::Widget(), "提示", kNotSignedIn);
    return;
  }
  // Everything is staged first; Params takes it only once the service has
  // accepted the save.
  params::SettingsChanges c;
  c.auto_refresh = auto_refresh_var.get();
  auto images = read_count(text_of(recongnize_img_count_entry));
  if (!images) {
    hooks_.error(master, "错误提示", kBadImageCount);
    return;
  }
  // Too small a number is refused, while too large a one is cut to the maximum and the save goes
  // on.
  if (*images < kMinImages) {
    hooks_.error(master, "错误提示", kImageCountRange);
    return;
  }
  const bool capped = *images > kMaxImages;
  c.recongnize_img_count = static_cast<int>(capped ? kMaxImages : *images);
  // Depends on auto_refresh having been staged above, since it dereferences that optional.
  c.refresh_interval = *c.auto_refresh ? kRefreshHourly : kRefreshNever;
  c.open_img_recongnize = open_recongnize_var.get();

  if (platform == kXianYv) {
    // Without links the save ends before the window count is looked at.
    auto links = xianyv_links_frame->save_relation();
    if (!links) return;
    c.xianyv_title_links = std::move(*links);
    // Assigns and tests at once: the condition asks whether a count was returned, not whether it
    // is nonzero. The counts of the other platforms stay unset in c.
    if (!(c.xianyv_count = read_window_count(xianyv_counts_entry))) return;
  } else if (platform == kPdd) {
    c.use_pdd_web = use_pdd_web_var->get();
    c.allow_change_address = allow_change_address_var->get();
    c.refuse_change_address = refuse_change_address_var->get();
    if (!(c.pdd_count = read_window_count(pdd_count_entry))) return;
  } else if (platform == kJingDong) {
    if (!(c.jingdong_count = read_window_count(jingdong_count_entry))) return;
  } else if (platform == kDouDian) {
    c.use_doudian_web = use_doudian_web_var->get();
    if (!(c.doudian_count = read_window_count(doudian_count_entry))) return;
  }

  std::vector<AccountRow> rows;
  // Rows go in by index, which keeps the default relation first. A disabled entry can still be
  // read.
  for (size_t i = 0; i < nick_names.size(); ++i) rows.push_back({text_of(nick_names[i]), text_of(datasets[i])});
  c.default_datasets = build_default_datasets(rows, *params.datasets.get());
  // Taken from the list built just above, so these two steps cannot change places.
  c.pdd_name = pdd_name_of(*c.default_datasets);
  c.add_hello_if_not_gust_question = if_not_gust_question_var.get();

  // The notice waits until all checks have passed, so a save refused by a later check neither
  // rewrites the entry nor announces a cut. The entry then shows the number that was staged.
  if (capped) {
    set_text(recongnize_img_count_entry, std::to_string(kMaxImages));
    hooks_.info(master, "提示", kImageCountCapped);
  }
  save_and_close(master, params, c, hooks_);
}

}  // namespace lq::apps::platform_settings
