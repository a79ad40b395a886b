// The staged values of a settings editor, for Params::save_settings_with.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace lq::params {

using ojson = nlohmann::ordered_json;

// The staged values of a settings editor: what is set here is sent with
// /savesettings in place of the live value and reaches Params only when the
// service accepts the save (code 1); what is left empty goes as it stands.
struct SettingsChanges {
  // Lists, each replaced whole.
  std::optional<ojson> datasets;
  std::optional<ojson> goods_settings;
  std::optional<ojson> emo_settings;
  std::optional<ojson> keywords;
  std::optional<ojson> default_datasets;
  std::optional<ojson> replace_keywords;
  std::optional<ojson> xianyv_title_links;
  // Settings that travel in the settings string.
  std::optional<std::string> pdd_name;
  std::optional<bool> wechat_reply_all_group;
  std::optional<std::vector<std::string>> wechat_reply_groups;
  std::optional<bool> wechat_reply_only_at;
  std::optional<std::vector<std::string>> wechat_my_name_in_group;
  std::optional<bool> wechat_reply_single;
  std::optional<std::vector<std::string>> wechat_exclude;
  std::optional<bool> open_img_recongnize;
  std::optional<bool> add_hello_if_not_gust_question;
  std::optional<bool> use_pdd_web;
  std::optional<bool> allow_change_address;
  std::optional<bool> refuse_change_address;
  std::optional<bool> use_doudian_web;
  std::optional<bool> auto_refresh;
  std::optional<int> recongnize_img_count;
  // Run-time settings that are not sent but belong to the same edit.
  std::optional<std::vector<std::string>> mynames;
  std::optional<int> refresh_interval;
  std::optional<int> xianyv_count;
  std::optional<int> pdd_count;
  std::optional<int> jingdong_count;
  std::optional<int> doudian_count;
};

}  // namespace lq::params
