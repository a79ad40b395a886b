// WechatSettingFrame: the WeChat filters window ("微信接待设置"): in which
// group chats the WeChat reception answers, whether only when the seller is
// mentioned with "@" (and under which nicknames), whether it answers
// one-to-one chats, and which persons it never answers.
//
// The reception control frame builds it inside a new top-level window
// (`master`) and places `frame`. "保存" reads the six values back, refuses
// names that the settings string cannot carry, saves them through the
// staged save and reports the result; once saved the window closes, a
// refused or failed save leaves Params as it was and the window open.
// GUI thread only.
#pragma once

#include "apps/platform_settings/hooks.h"
#include "apps/platform_settings/ui.h"
#include "tk/widget.h"

namespace lq::params {
class Params;
}

namespace lq::apps::platform_settings {

using lq::params::Params;

class WechatSettingFrame {
 public:
  WechatSettingFrame(const tk::Widget& master, Params& params, PlatformSettingsHooks hooks = {},
                     const tk::Args& options = {});
  WechatSettingFrame(const WechatSettingFrame&) = delete;
  WechatSettingFrame& operator=(const WechatSettingFrame&) = delete;

  // Builds the widgets from Params; called once by the constructor.
  void create_weights();
  // "保存".
  void save();

  tk::Widget master;
  tk::Widget frame;  // the caller places it
  Params& params;

  BoolVar all_wechat_group_check_var, wechat_reply_only_at_check_var, wechat_reply_single_check_var;

  tk::Widget wechat_group_setting_frame;
  tk::Widget all_wechat_group_lable, all_wechat_group_check;
  tk::Widget selected_group_lable, selected_group_entry;
  tk::Widget only_at_lable, only_at_check;
  tk::Widget my_name_lable, my_name_entry, my_name_state;
  tk::Widget wechat_single_setting_frame;
  tk::Widget wechat_reply_single_lable, wechat_reply_single_check;
  tk::Widget exclude_lable, exclude_entry;
  tk::Widget save_button;

 private:
  PlatformSettingsHooks hooks_;
};

}  // namespace lq::apps::platform_settings
