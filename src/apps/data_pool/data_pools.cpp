/*
 * Shows the knowledge-base panel and the way into the relation settings, and opens the windows
 * reached from them. My_Data_Pools draws a button for each knowledge base and a chooser for the
 * default one; rebuild destroys these controls and makes them again from the current Params.
 * Windows opened from the panel call back through links, whose functions share a flag that the
 * destructor clears, so a window may outlast the panel. The opening methods check the sign-in
 * state, make a window, fill it and centre it last, when its content exists. DataPoolFrame works
 * apart from the panel: a note and a button that opens DataPoolSellect.
 */
#include "apps/data_pool/data_pools.h"

#include <nlohmann/json.hpp>

#include "apps/account/hooks.h"
#include "apps/account/logic.h"
#include "apps/account/save.h"
#include "apps/account/signed_in_windows.h"
#include "apps/data_pool/add_dataset_window.h"
#include "apps/data_pool/data_pool_sellect.h"
#include "apps/data_pool/logic.h"
#include "apps/data_pool/ui.h"
#include "params/params.h"
#include "params/settings_changes.h"
#include "tk/styles.h"
#include "widgets/scroll_frame.h"
#include "widgets/tip_top.h"

namespace lq::apps {

using data_pool::make_button;
using ojson = nlohmann::ordered_json;

namespace {

// Each pair is an event and the argument its script passes to the scroll command. Tk replaces %D
// with the wheel's delta; on X11 the wheel can arrive as buttons 4 and 5, which carry no delta, so
// fixed values take its place and one handler serves all three events.
const char* const kWheelEvents[][2] = {{"<MouseWheel>", "%D"}, {"<Button-4>", "120"}, {"<Button-5>", "-120"}};

// Places a window's content at row 0, column 0, stretched on all sides.
void place_content(const tk::Widget& window, const data_pool::WindowContent& content) {
  content.frame.grid({"-row", 0, "-column", 0, "-sticky", "nsew"});
  window.grid_rowconfigure(0, {"-weight", 1});
  window.grid_columnconfigure(0, {"-weight", 1});
  // The window has to hold the object itself: the panel's own member is overwritten when the next
  // window of the kind opens, while this one may still be on screen.
  if (content.object) tk::keep_with(window, content.object);
}

// True while a seller is signed in; otherwise the information box `notice`
// over `over`.
bool signed_in_or_say(const Params& params, const data_pool::DataPoolHooks& hooks, const tk::Widget& over,
                      const char* notice) {
  if (params.logined) return true;
  hooks.info(over, "提示", notice);
  return false;
}

}  // namespace

// ================================================================ My_Data_Pools

My_Data_Pools::My_Data_Pools(const tk::Widget& master_, Params& params_, data_pool::DataPoolHooks hooks,
                             const tk::Args& options)
    : master(master_), params(params_), hooks_(data_pool::with_defaults(std::move(hooks))),
      alive_(std::make_shared<bool>(true)) {
  widget = tk::make("ttk::labelframe", master, {"-text", "知识库管理"}, options);
  creat_weights();
}

// The lambdas made by links hold their own copies of the pointer, so the flag can still be read
// after the panel has gone.
My_Data_Pools::~My_Data_Pools() { *alive_ = false; }

// Each function tests the shared flag before it touches `this`. Once the panel is gone, the two
// actions do nothing and the four getters return an empty widget or content. The getters read the
// panel's members when called, so they give the window opened last and not the one that stood when
// the links were made.
data_pool::PanelLinks My_Data_Pools::links() {
  data_pool::PanelLinks l;
  auto alive = alive_;
  l.rebuild_data_pool = [this, alive] {
    if (*alive) rebuild();
  };
  l.open_dataset_detail_window = [this, alive](const ojson& dataset_info, const tk::Widget& centre_over) {
    if (*alive) open_dataset_detail_window(dataset_info, centre_over);
  };
  l.dataset_detail_window = [this, alive] { return *alive ? dataset_detail_window : tk::Widget(); };
  l.dataset_detail_frame = [this, alive] { return *alive ? dataset_detail_frame : data_pool::WindowContent{}; };
  l.links_info_window = [this, alive] { return *alive ? links_info_window : tk::Widget(); };
  l.links_info_frame = [this, alive] { return *alive ? links_info_frame : data_pool::WindowContent{}; };
  return l;
}

// Runs from the constructor and again from each rebuild, when the old controls are already
// destroyed. Clearing pool_shows drops their handles, and the scale is measured anew. The scroll
// frame must exist before bind_pool_wheel, which works on its parts.
void My_Data_Pools::creat_weights() {
  pool_shows.clear();
  scale_fator = account::screen_scale_fator(widget);
  data_pool::PoolSize size = data_pool::pool_size(scale_fator);

  dataset_pool = std::make_shared<widgets::ScrollFrame>(widget, size.height, size.width);
  bind_pool_wheel();
  dataset_pool->set_container_size(0, 3);
  // Signed out, the panel shows nothing of the account that was signed in.
  const bool signed_in = params.logined;
  // An empty list in place of the account's lets the code below run unchanged when signed out: it
  // makes no buttons, offers no choices and takes the default text from an empty relation list.
  const auto nothing = std::make_shared<const ojson>(ojson::array());
  auto datasets = signed_in ? params.datasets.get() : nothing;
  int i = 0;
  if (datasets->is_array()) {
    for (const auto& record : *datasets) {
      // The button's handler needs a record of its own, since the list in Params can be replaced
      // while the button stands.
      ojson d = record;
      tk::Widget b = make_button(dataset_pool->content_frame, data_pool::name_of(d), "outline-primary");
      // The record as it stands when the button is pressed, not as it stood
      // when the panel was built: a saved model and prompt show.
      b.on_command([this, d] { open_dataset_detail_window(data_pool::current_record(*params.datasets.get(), d)); });
      // Three buttons to a row: the fifth record has i = 4 and lands in row 1, column 1.
      b.grid({"-row", i / 3, "-column", i % 3, "-padx", 2, "-pady", 2, "-sticky", "nsew"});
      tk::add_tooltip(b, data_pool::pool_tooltip(d));
      pool_shows.push_back(b);
      ++i;
    }
  }

  links_info_button = make_button(widget, "点击管理商品信息库", "info");
  links_info_button.on_command([this] { open_links_info_window(); });
  tk::add_tooltip(links_info_button, "推荐上方知识库中填写QA知识，此处填写宝贝链接的文字资料和店铺总体资料。");

  add_pool_button = make_button(widget, "创建知识库", "primary");
  add_pool_button.on_command([this] { open_add_dataset_window(); });

  defualt_dataset_select_frame = tk::make("ttk::labelframe", widget, {"-text", data_pool::kChooseDefault});
  defualt_dataset_select =
      tk::make("ttk::combobox", defualt_dataset_select_frame, {"-style", tk::style("primary", "TCombobox")});
  data_pool::set_choices(defualt_dataset_select, data_pool::dataset_names(*datasets));
  // Setting the text from code raises no <<ComboboxSelected>>, so showing the stored default
  // starts no save; only a pick by the user does.
  defualt_dataset_select.call(
      {"set", data_pool::default_choice_text(signed_in ? *params.goods_settings.get() : *nothing)});
  defualt_dataset_select.bind("<<ComboboxSelected>>", [this](const tk::Event&) { save_default_dataset(); });
  defualt_dataset_select.grid({"-row", 0, "-column", 0, "-padx", 5, "-pady", 5, "-sticky", "ew"});
  defualt_dataset_select_frame.grid_columnconfigure(0, {"-weight", 1});

  shops_manage_button = make_button(widget, "店铺管理", "outline-info");
  shops_manage_button.on_command([this] { open_links_info_window(); });
  tk::add_tooltip(shops_manage_button, "此处管理您的店铺和接待账号");

  dataset_pool->frame.grid({"-row", 0, "-column", 0, "-columnspan", 2, "-padx", 5, "-pady", 5, "-sticky", "nsew"});
  links_info_button.grid({"-row", 1, "-column", 0, "-columnspan", 2, "-padx", 5, "-pady", "0 5", "-sticky", "nsew"});
  add_pool_button.grid({"-row", 2, "-column", 0, "-padx", 5, "-pady", "0 5", "-sticky", "nsew"});
  defualt_dataset_select_frame.grid({"-row", 2, "-column", 1, "-padx", "0 5", "-pady", "0 5", "-sticky", "nsew"});
  shops_manage_button.grid({"-row", 3, "-column", 0, "-columnspan", 2, "-padx", 5, "-pady", "0 5", "-sticky", "nsew"});
  // Weight 0 keeps the list at the height from pool_size. Column 1 has weight 0 too, so all the
  // extra width goes to column 0.
  widget.grid_rowconfigure(0, {"-weight", 0});
  widget.grid_columnconfigure(0, {"-weight", 2});
  widget.grid_columnconfigure(1, {"-weight", 0});
}

// The list scrolls with the wheel wherever the pointer is over it, buttons
// included: while the pointer is inside, the wheel is bound application-wide.
void My_Data_Pools::bind_pool_wheel() {
  auto& app = tk::App::get();
  // The handlers below capture these handles and not `this`, because rebuild puts a new scroll
  // frame in dataset_pool while callbacks of the old one may still arrive.
  const tk::Widget frame = dataset_pool->frame, canvas = dataset_pool->canvas, bar = dataset_pool->scrollbar_v;
  // The scroll bar shows only while the list is longer than its window; the
  // list needs no horizontal one.
  app.call({"grid", "remove", dataset_pool->scrollbar_h.path()});
  canvas.set_command_option("-yscrollcommand", [bar](const std::vector<std::string>& a) {
    // Tk passes the first and last visible fractions: \"0.0 1.0\" means the whole list fits and
    // the bar goes, \"0.0 0.4\" brings it back. `grid remove` remembers the bar's cell options, so
    // a bare `grid configure` restores its place. The exists check covers a call that comes while
    // the list is being destroyed.
    if (a.size() < 2 || !bar.exists()) return;
    bar.call({"set", a[0], a[1]});
    bool all_shown = std::atof(a[0].c_str()) <= 0.0 && std::atof(a[1].c_str()) >= 1.0;
    tk::App::get().call({"grid", all_shown ? "remove" : "configure", bar.path()});
  });
  // The buttons fill the list's width.
  canvas.bind("<Configure>", [canvas](const tk::Event& e) {
    tk::App::get().try_call({canvas.path(), "itemconfigure", "all", "-width", e.width});
  });

  std::string scroll = app.add_command(
      tk::CommandFn([canvas](const std::vector<std::string>& a) {
        // The delta comes as text in the first argument. The script is bound application-wide, so
        // the canvas is checked before use, and a delta worth 0 units scrolls nothing.
        if (a.empty() || !canvas.exists()) return std::string();
        int units = data_pool::pool_wheel_units(std::atoi(a[0].c_str()));
        if (units != 0) canvas.call({"yview", "scroll", units, "units"});
        return std::string();
      }),
      frame.path());
  // Binding an empty script removes the binding. The `all` tag holds one script per event, so
  // entering the list replaces a wheel script already bound there, and leaving clears it without
  // putting the earlier one back.
  auto unbind = [] {
    for (const auto& ev : kWheelEvents) tk::App::get().try_call({"bind", "all", ev[0], ""});
  };
  frame.bind("<Enter>", [scroll](const tk::Event&) {
    for (const auto& ev : kWheelEvents) tk::App::get().call({"bind", "all", ev[0], scroll + " " + ev[1]});
  });
  frame.bind("<Leave>", [frame, unbind](const tk::Event& e) {
    // Moving onto a button of the list is no leaving.
    std::string under;
    tk::App::get().try_call({"winfo", "containing", e.x_root, e.y_root}, &under);
    // The added dot keeps out siblings whose names merely begin alike: for a frame .p.f, .p.f.b1
    // counts as inside and .p.f2 does not. An empty answer means that the pointer is over no
    // window of this application, so the wheel is unbound.
    if (!under.empty() && (under == frame.path() || under.rfind(frame.path() + ".", 0) == 0)) return;
    unbind();
  });
  // rebuild can destroy the list while the pointer is over it, so the application-wide binding is
  // also removed here and does not stay behind with a canvas that is gone.
  frame.bind("<Destroy>", [frame, unbind](const tk::Event& e) {
    if (e.widget == frame.path()) unbind();
  });
}

// The object can outlast its frame, for example when a link is called late, hence the check. Only
// the children are destroyed, so the panel keeps its place in its parent.
void My_Data_Pools::rebuild() {
  if (!widget.exists()) return;
  for (auto& w : widget.children()) w.destroy();
  creat_weights();
}

// Runs when the user picks an entry. A name that matches no knowledge base changes nothing.
// Otherwise the choice is sent to be saved, and whenever that is refused or fails the chooser goes
// back to the default that Params still holds.
void My_Data_Pools::save_default_dataset() {
  std::string name = data_pool::text_of(defualt_dataset_select);
  auto dataset = data_pool::find_dataset(*params.datasets.get(), name);
  if (!dataset) return;
  auto back = [this] {
    data_pool::set_text(defualt_dataset_select, data_pool::default_choice_text(*params.goods_settings.get()));
  };
  if (!params.logined) {
    hooks_.error(widget, "提示", data_pool::kSignInFirst);
    back();
    return;
  }
  // The default is kept in two lists, the relations and default_datasets. Both are worked out from
  // the same pick and travel in one SettingsChanges, so a single save carries them together.
  auto lists = data_pool::with_default_dataset(*params.goods_settings.get(), *params.default_datasets.get(),
                                               *dataset);
  params::SettingsChanges changes;
  changes.goods_settings = std::move(lists.goods_settings);
  changes.default_datasets = std::move(lists.default_datasets);
  account::save_settings(widget, params, std::move(changes), [this, back](const ojson& r) {
    if (account::is_done(r)) {
      hooks_.info(widget, "提示", data_pool::kSaved);
    } else {
      back();
      hooks_.info(widget, "提示", data_pool::failure_message(r, data_pool::kSaveFailed));
    }
  });
}

// The common start of the panel's windows. The title and the closing at sign-out are set here; the
// caller adds the content and centres the window afterwards.
tk::Widget My_Data_Pools::new_window(const std::string& title) {
  tk::Widget w = tk::toplevel(hooks_.main_window());
  tk::wm_title(w, title);
  account::close_at_sign_out(w);
  return w;
}

// This window takes the grab, unlike the entries and goods windows. It passes the form its links,
// through which a successful creation rebuilds this panel and opens the new knowledge base.
void My_Data_Pools::open_add_dataset_window() {
  if (!signed_in_or_say(params, hooks_, widget, data_pool::kCloudNotice)) return;
  add_dataset_window = new_window("创建知识库");
  account::take_grab(add_dataset_window);
  add_dataset_window_frame = std::make_shared<AddDatasetWindow>(add_dataset_window, params, hooks_, links());
  // The member alone would not do: opening another creation window overwrites it.
  tk::keep_with(add_dataset_window, add_dataset_window_frame);
  add_dataset_window_frame->widget.grid({"-row", 0, "-column", 0, "-sticky", "nsew"});
  add_dataset_window.grid_rowconfigure(0, {"-weight", 1});
  add_dataset_window.grid_columnconfigure(0, {"-weight", 1});
  center_child_window(add_dataset_window);
}

void My_Data_Pools::open_dataset_detail_window(const ojson& dataset_info, const tk::Widget& centre_over) {
  // The hook is tested first, so without one the call ends silently and shows no sign-in notice.
  if (!hooks_.dataset_detail_frame || !signed_in_or_say(params, hooks_, widget, data_pool::kCloudNotice)) return;
  tk::Widget w = new_window(data_pool::name_of(dataset_info));
  data_pool::WindowContent content = hooks_.dataset_detail_frame(w, params, dataset_info, links());
  place_content(w, content);
  // Stored only after the hook has returned, so links called while the content is being built
  // still give the previous window. Several of these windows can be open at once; the members
  // refer to the latest.
  dataset_detail_window = w;
  dataset_detail_frame = content;
  // The creation form passes its own window, which it destroys only after this call. Without a
  // standing window to centre over, the main window serves.
  if (!centre_over.empty() && centre_over.exists())
    widgets::center_child_window(centre_over, w);
  else
    center_child_window(w);
}

// Takes the same steps as the entries window, but with another sign-in notice and always centred
// over the main window.
void My_Data_Pools::open_links_info_window() {
  if (!hooks_.links_info_frame || !signed_in_or_say(params, hooks_, widget, account::kSignInToUse)) return;
  tk::Widget w = new_window("商品信息库管理");
  data_pool::WindowContent content = hooks_.links_info_frame(w, params, links());
  place_content(w, content);
  links_info_window = w;
  links_info_frame = content;
  center_child_window(w);
}

void My_Data_Pools::center_child_window(const tk::Widget& window) {
  widgets::center_child_window(hooks_.main_window(), window);
}

// ================================================================ DataPoolFrame

DataPoolFrame::DataPoolFrame(const tk::Widget& master_, Params& params_, data_pool::DataPoolHooks hooks,
                             const tk::Args& options)
    : master(master_), params(params_), hooks_(data_pool::with_defaults(std::move(hooks))) {
  widget = tk::make("ttk::labelframe", master, {"-text", "知识库和商品关系配置（可选）"}, options);
  creat_weights();
}

void DataPoolFrame::creat_weights() {
  notion_text = tk::make("text", widget, {"-height", 2, "-width", 48, "-wrap", "word"});
  notion_text.call({"insert", "end",
                    "1、为特定商品指定特定知识库\n2、关键词触发特定知识库\n3、为您的商品取配置标准化的名字以优化AI大模型的理解"});
  // Disabled only after the insert, because a disabled text widget ignores inserted text.
  notion_text.configure({"-state", "disabled"});
  notion_text.grid({"-row", 0, "-column", 0, "-padx", 5, "-pady", 5, "-sticky", "ew"});
  button = make_button(widget, "点击打开配置", "primary");
  button.on_command([this] { open_data_pool_setup(); });
  button.grid({"-row", 1, "-column", 0, "-padx", 5, "-pady", "0 5", "-sticky", "ew"});
  widget.grid_columnconfigure(0, {"-weight", 1});
}

// The table is built anew at each opening from the relations then in Params, so edits left unsaved
// in a closed window do not come back. The window holds the DataPoolSellect object through
// keep_with, since the member is overwritten at the next opening.
void DataPoolFrame::open_data_pool_setup() {
  if (!signed_in_or_say(params, hooks_, widget, data_pool::kCloudNotice)) return;
  data_pool_setup_window = tk::toplevel(hooks_.main_window());
  tk::wm_title(data_pool_setup_window, "知识库和商品关系配置");
  account::close_at_sign_out(data_pool_setup_window);
  account::take_grab(data_pool_setup_window);
  data_pool_setup_frame = std::make_shared<DataPoolSellect>(data_pool_setup_window, params, hooks_);
  tk::keep_with(data_pool_setup_window, data_pool_setup_frame);
  data_pool_setup_frame->widget.grid({"-row", 0, "-column", 0, "-sticky", "nsew"});
  data_pool_setup_window.grid_rowconfigure(0, {"-weight", 1});
  data_pool_setup_window.grid_columnconfigure(0, {"-weight", 1});
  center_child_window(data_pool_setup_window);
}

void DataPoolFrame::center_child_window(const tk::Widget& window) {
  widgets::center_child_window(hooks_.main_window(), window);
}

}  // namespace lq::apps
