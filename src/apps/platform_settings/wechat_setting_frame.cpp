/*
 * Builds a form of three switches and three name lists from Params, and on save turns the form
 * back into one set of changes. The switches live in variables owned by the frame and the lists in
 * the text of their entries, so edits stay out of Params until the shared staged save is accepted.
 * List text is written by show_filter_list and read by read_filter_list, which have to agree on
 * the separator. The save button calls back into this object, so it must stay alive as long as the
 * window can be used.
 */
#include "apps/platform_settings/wechat_setting_frame.h"

#include "apps/platform_settings/logic.h"
#include "params/params.h"
#include "params/settings_changes.h"
#include "tk/styles.h"

namespace lq::apps::platform_settings {

WechatSettingFrame::WechatSettingFrame(const tk::Widget& master_, Params& params_, PlatformSettingsHooks hooks,
                                       const tk::Args& options)
    : master(master_),
      params(params_),
      all_wechat_group_check_var(params_.wechat_reply_all_group),
      wechat_reply_only_at_check_var(params_.wechat_reply_only_at),
      wechat_reply_single_check_var(params_.wechat_reply_single),
      hooks_(with_defaults(std::move(hooks))) {
  // The outer frame has to exist before create_weights, which uses it as the parent of both groups
  // and the button.
  frame = tk::make("ttk::frame", master, options);
  create_weights();
}

void WechatSettingFrame::create_weights() {
  const std::string toggle = tk::style("round-toggle", "TCheckbutton");
  auto cell = [](const tk::Widget& w, int row, int column, const char* sticky, const tk::Args& extra = {}) {
    tk::Args a{"-row", row, "-column", column, "-padx", 5, "-pady", 5, "-sticky", sticky};
    // Extra options go after the defaults because Tk lets the last of a repeated option win: the
    // hint under the nickname entry passes "-pady" 0 and so overrides the 5 above.
    a.insert(a.end(), extra.begin(), extra.end());
    w.grid(a);
  };
  auto label = [](const tk::Widget& parent, const char* text) {
    return tk::make("ttk::label", parent, {"-text", text});
  };
  auto entry = [](const tk::Widget& parent, int width, const Texts& items) {
    tk::Widget e = tk::make("ttk::entry", parent, {"-width", width});
    // The list is shown joined by the wide comma, so an untouched entry is split at that same mark
    // when saved.
    set_text(e, show_filter_list(items));
    return e;
  };

  wechat_group_setting_frame = tk::make("ttk::labelframe", frame, {"-text", "接待群聊设置"});
  all_wechat_group_lable = label(wechat_group_setting_frame, "接待所有群聊：");
  // The check button is tied to its variable by the Tcl name. A click changes the variable, and
  // save() reads that and not the widget.
  all_wechat_group_check = tk::make("ttk::checkbutton", wechat_group_setting_frame,
                                    {"-style", toggle, "-variable", all_wechat_group_check_var.name()});
  selected_group_lable = label(wechat_group_setting_frame, "仅接待以下指定群聊（逗号间隔）：");
  selected_group_entry = entry(wechat_group_setting_frame, 45, params.wechat_reply_groups.get());
  only_at_lable = label(wechat_group_setting_frame, "仅回复@我的消息：");
  only_at_check = tk::make("ttk::checkbutton", wechat_group_setting_frame,
                           {"-style", toggle, "-variable", wechat_reply_only_at_check_var.name()});
  my_name_lable = label(wechat_group_setting_frame, "我在群聊里中的昵称（逗号间隔）：");
  my_name_entry = entry(wechat_group_setting_frame, 45, params.wechat_my_name_in_group.get());
  my_name_state = label(wechat_group_setting_frame, "（无需一一对应，有几种不同的名字就填几种）");
  cell(all_wechat_group_lable, 0, 0, "e");
  cell(all_wechat_group_check, 0, 1, "w");
  cell(selected_group_lable, 1, 0, "e");
  cell(selected_group_entry, 1, 1, "ew");
  // Row 2 is left unused; Tk gives an empty grid row no height, so no gap shows.
  cell(only_at_lable, 3, 0, "e");
  cell(only_at_check, 3, 1, "w");
  cell(my_name_lable, 4, 0, "e");
  cell(my_name_entry, 4, 1, "ew");
  // The hint sits in column 1 to line up with the entry it explains.
  cell(my_name_state, 5, 1, "w", {"-pady", 0});

  wechat_single_setting_frame = tk::make("ttk::labelframe", frame, {"-text", "接待个人设置"});
  wechat_reply_single_lable = label(wechat_single_setting_frame, "接待个人：");
  wechat_reply_single_check = tk::make("ttk::checkbutton", wechat_single_setting_frame,
                                       {"-style", toggle, "-variable", wechat_reply_single_check_var.name()});
  exclude_lable = label(wechat_single_setting_frame, "不接待以下个人（逗号间隔）：");
  exclude_entry = entry(wechat_single_setting_frame, 48, params.wechat_exclude.get());
  cell(wechat_reply_single_lable, 0, 0, "e");
  cell(wechat_reply_single_check, 0, 1, "w");
  cell(exclude_lable, 1, 0, "e");
  cell(exclude_entry, 1, 1, "ew");

  save_button = tk::make("ttk::button", frame, {"-text", "保存", "-style", tk::style("primary", "TButton")});
  save_button.on_command([this] { save(); });
  cell(wechat_group_setting_frame, 0, 0, "nsew");
  cell(wechat_single_setting_frame, 1, 0, "nsew");
  cell(save_button, 2, 0, "nsew");
  // Column 0 takes all spare width, so both groups and the button, sticky on every side, stretch
  // with the frame.
  frame.grid_columnconfigure(0, {"-weight", 1});
}

void WechatSettingFrame::save() {
  // The sign-in test comes first, so a seller who is not signed in gets this message and none
  // about the names typed.
  if (!params.logined) {
    hooks_.error(tk::Widget(), "提示", kNotSignedIn);
    return;
  }
  // The values are gathered in `c` and Params is left alone, so the early return below needs no
  // undoing.
  params::SettingsChanges c;
  c.wechat_reply_all_group = all_wechat_group_check_var.get();
  // A cleared entry gives an empty list, which is staged like any other value and so replaces the
  // stored names.
  c.wechat_reply_groups = read_filter_list(text_of(selected_group_entry));
  c.wechat_reply_only_at = wechat_reply_only_at_check_var.get();
  c.wechat_my_name_in_group = read_filter_list(text_of(my_name_entry));
  c.wechat_reply_single = wechat_reply_single_check_var.get();
  c.wechat_exclude = read_filter_list(text_of(exclude_entry));
  // The settings string separates its fields with "," and list items with
  // "@": a name holding either would come back as another name.
  for (const auto* list : {&*c.wechat_reply_groups, &*c.wechat_my_name_in_group, &*c.wechat_exclude}) {
    // The three lists were assigned just above, so taking their addresses through the optionals is
    // valid. The first bad item ends the whole save, even if the other lists are fine: "小王，a@b" in
    // the nickname entry is refused because of "a@b", and the window stays open for correction.
    if (auto bad = unstorable_filter_item(*list)) {
      hooks_.error(master, "错误提示", unstorable_item_message(*bad));
      return;
    }
  }
  save_and_close(master, params, c, hooks_);
}

}  // namespace lq::apps::platform_settings
