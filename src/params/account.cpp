// Sign-in, sign-up, the user record and saving the settings.
#include <iostream>

#include <nlohmann/json.hpp>

#include "params/detail.h"
#include "params/params.h"
#include "params/protect.h"
#include "params/settings_changes.h"
#include "requset_data/req.h"

namespace lq::params {

using detail::as_text;
using detail::is_code;
using detail::is_false;

namespace {

constexpr const char* kSaveUnconfirmed =
    "服务器未及时回应，未能确认是否已保存至云端。请稍后重新打开本窗口查看，或再次保存";
constexpr const char* kSavedOnReadBack = "已保存（服务器回应超时，已核对云端数据）";

// The account record of a sign-in or sign-up reply.
const ojson* account_record(const ojson& reply) {
  for (const char* k : {"user", "insert_user"}) {
    auto it = reply.find(k);
    if (it != reply.end() && it->is_object()) return &*it;
  }
  return nullptr;
}

bool usable_reply(const ojson& reply, const ojson* rec) {
  return rec && rec->contains("username") && (*rec)["username"].is_string() &&
         !(*rec)["username"].get_ref<const std::string&>().empty() && reply.contains("token") &&
         reply["token"].is_string();
}

}  // namespace

void Params::reset_user_scope() {
  token.set("");
  fast_token.set("");
  general_apikey.set("");
  my_code.set("");
  earn_money.set(ojson(""));
  user_data.set(ojson::object());
  invited_detail.set(ojson::array());
  settings_string.set("");
  for (JsonValue* l : {&goods_settings, &emo_settings, &keywords, &datasets, &replace_keywords,
                       &xianyv_title_links, &default_datasets, &links_info})
    l->set(ojson::array());
  {
    std::lock_guard lk(registry_mu_);
    *web_cookies_ = ojson::array();
    *foreign_cookies_ = ojson::array();
    *showing_drivers_ = ojson::array();
  }
  selected_platforms.set({});
  pdd_name.set("");
  mynames.set({});
  open_emo = false;
  emos.set("");
  notice_number.set("");
  card_wait = 5;
  check_wait = 1;
  wait_check = false;
  stop_key.set("");
  wechat_reply_all_group = false;
  wechat_reply_groups.set({});
  wechat_reply_only_at = false;
  wechat_my_name_in_group.set({});
  wechat_reply_single = false;
  wechat_exclude.set({});
  accept_seller_msg.set("请稍等人工回复");
  qianniu_keep_check = false;
  open_img_recongnize = true;
  recongnize_img_count = 3;
  add_hello_if_not_gust_question = true;
  use_pdd_web = true;
  use_doudian_web = true;
  allow_change_address = false;
  refuse_change_address = false;
  auto_refresh = false;
  refresh_interval = 3600;
  xianyv_count = 1;
  pdd_count = 1;
  jingdong_count = 1;
  doudian_count = 1;
}

std::optional<std::string> Params::login_and_read_user_data() {
  std::lock_guard lk(account_mu_);
  std::string user = saved_username.get(), digest = saved_password.get();
  if (user.empty() || digest.empty()) return std::nullopt;
  ojson r = service_->login(user, digest);
  if (is_false(r) || !r.is_object()) return "登录失败";
  if (!is_code(r, 1)) return as_text(r.value("msg", ojson("")));
  const ojson* rec = account_record(r);
  if (!usable_reply(r, rec)) return "登录失败";

  adopt_account(r, *rec, nullptr);
  read_from_local_db_and_cloud();
  return "登录成功";
}

// Takes the signed-in account from a successful sign-in or sign-up reply:
// a different account first drops everything of the previous one; the
// credentials file is written and the user's data loaded.
void Params::adopt_account(const ojson& r, const ojson& rec, const std::string* password_digest) {
  std::string account = rec["username"].get<std::string>();
  if (account != last_account_) {
    // Nothing of the previous account may reach this one.
    if (!last_account_.empty()) reset_user_scope();
    last_account_ = account;
  }
  logined = true;
  if (password_digest) {
    saved_password.set(*password_digest);
    saved_username.set(account);
  }
  token.set(r["token"].get<std::string>());
  local_account.set(account);
  my_code.set(as_text(rec.value("my_code", ojson(""))));
  earn_money.set(rec.value("earn_money", ojson("")));
  try {
    save_local_data();
  } catch (const std::exception& e) {
    std::cerr << "credentials file not written: " << e.what() << "\n";
  }
  get_user_data_locked();
}

std::string Params::sign_up(const std::string& username, const std::string& password,
                            const std::string& from_code, const std::string& sent_code) {
  std::lock_guard lk(account_mu_);
  ojson r = service_->register_(username, password, from_code, sent_code, agent.get());
  if (is_false(r) || !r.is_object()) return "注册请求失败，请检查网络";
  if (!is_code(r, 1)) return as_text(r.value("msg", ojson("")));
  auto it = r.find("insert_user");
  const ojson* rec = (it != r.end() && it->is_object()) ? &*it : nullptr;
  if (!usable_reply(r, rec)) return "注册请求失败，请检查网络";

  adopt_account(r, *rec, &password);
  return "注册成功";
}

std::optional<std::string> Params::get_user_data() {
  std::lock_guard lk(account_mu_);
  return get_user_data_locked();
}

std::optional<std::string> Params::get_user_data_locked() {
  if (!logined) return "请先登录";
  ojson r = service_->get_user_data(local_account.get(), token.get());
  if (is_false(r) || !r.is_object()) return std::nullopt;
  user_data.set(r);
  auto list_or_empty = [&](const char* key, JsonValue& into) {
    auto it = r.find(key);
    into.set(it != r.end() ? *it : ojson::array());
  };
  auto if_present = [&](const char* key, JsonValue& into) {
    auto it = r.find(key);
    if (it != r.end()) into.set(*it);
  };
  list_or_empty("goodssettings", goods_settings);
  list_or_empty("emosettings", emo_settings);
  list_or_empty("datasets", datasets);
  if_present("keywords", keywords);
  if (r.contains("settings_string")) settings_string.set(as_text(r["settings_string"]));
  if_present("default_datasets", default_datasets);
  if_present("replace_keywords", replace_keywords);
  if_present("links_info", links_info);
  if (r.contains("general_apikey")) general_apikey.set(as_text(r["general_apikey"]));
  list_or_empty("xianyv_title_links", xianyv_title_links);

  // Saved web logins: this machine's (or no machine's) are ours. Cookies
  // sealed by an earlier version are unsealed where the key is at hand; a
  // login that cannot be read here, like every other machine's login, is set
  // aside and sent back as it came with every save, never dropped.
  ojson own = ojson::array(), kept = ojson::array();
  std::string me = login_key.get();
  auto it = r.find("web_cookies");
  if (it != r.end() && it->is_array()) {
    for (const ojson& item : *it) {
      if (!item.is_object()) {
        kept.push_back(item);
        continue;
      }
      auto mac = item.find("mac_address");
      bool mine = mac == item.end() || mac->is_null() || (mac->is_string() && *mac == me);
      if (!mine) {
        kept.push_back(item);
        continue;
      }
      ojson copy = item;
      auto c = copy.find("cookies");
      if (c != copy.end() && c->is_string()) {
        auto plain = protector().unprotect(c->get<std::string>());
        ojson list = plain ? ojson::parse(*plain, nullptr, false) : ojson(nullptr);
        if (!list.is_array()) {
          kept.push_back(item);
          continue;
        }
        *c = std::move(list);
      }
      own.push_back(std::move(copy));
    }
  }
  {
    std::lock_guard rk(registry_mu_);
    *web_cookies_ = std::move(own);
    *foreign_cookies_ = std::move(kept);
  }
  return "读取成功";
}

ojson Params::save_settings() { return save_settings_with(SettingsChanges{}); }

ojson Params::stored_user_record() {
  if (!logined) return ojson(false);
  ojson r = service_->get_user_data(local_account.get(), token.get());
  return r.is_object() ? r : ojson(false);
}

ojson Params::save_settings_with(const SettingsChanges& c) {
  std::lock_guard save(save_mu_);
  std::string settings = settings_string_with(c);
  // Saved web logins go in the record's own form: `cookies` is the cookie
  // list itself, so any installation of the account can read them.
  ojson outgoing = ojson::array();
  {
    std::string me = login_key.get();
    std::lock_guard lk(registry_mu_);
    for (ojson& item : *web_cookies_) {
      item["mac_address"] = me;
      outgoing.push_back(item);
    }
    for (const ojson& item : *foreign_cookies_) outgoing.push_back(item);
  }
  // A staged list, or a snapshot of the live one.
  auto pick = [](const std::optional<ojson>& staged, const JsonValue& live) {
    return staged ? std::make_shared<const ojson>(*staged) : live.get();
  };
  auto ds = pick(c.datasets, datasets), gs = pick(c.goods_settings, goods_settings),
       es = pick(c.emo_settings, emo_settings), kw = pick(c.keywords, keywords),
       dd = pick(c.default_datasets, default_datasets),
       rk = pick(c.replace_keywords, replace_keywords),
       xl = pick(c.xianyv_title_links, xianyv_title_links);
  requset_data::DeliveryNote note;
  ojson reply = service_->save_settings(local_account.get(), *ds, *es, token.get(), *gs, *kw,
                                        settings, saved_password.get(), *dd, *rk, *xl, outgoing);
  if (!is_code(reply, 1) && note.last() == requset_data::Delivery::unknown) {
    // Sent, but no answer: the record the service holds tells whether the
    // save was carried out. What this save set is compared: the staged
    // lists, the settings string and the saved web logins.
    ojson record = service_->get_user_data(local_account.get(), token.get());
    if (!record.is_object()) return detail::unconfirmed(kSaveUnconfirmed);
    auto holds = [&](const char* key, const ojson& sent) {
      auto it = record.find(key);
      return it != record.end() && detail::same_json(*it, sent);
    };
    struct Staged {
      bool set;
      const char* key;  // in the user record
      const ojson& sent;
    };
    const Staged staged[] = {
        {c.datasets.has_value(), "datasets", *ds},
        {c.goods_settings.has_value(), "goodssettings", *gs},
        {c.emo_settings.has_value(), "emosettings", *es},
        {c.keywords.has_value(), "keywords", *kw},
        {c.default_datasets.has_value(), "default_datasets", *dd},
        {c.replace_keywords.has_value(), "replace_keywords", *rk},
        {c.xianyv_title_links.has_value(), "xianyv_title_links", *xl},
    };
    bool stored = holds("settings_string", ojson(settings)) && holds("web_cookies", outgoing);
    for (const Staged& list : staged)
      if (list.set) stored = stored && holds(list.key, list.sent);
    // Not held (yet): the save may still arrive.
    reply = stored ? ojson{{"code", 1}, {"msg", kSavedOnReadBack}} : detail::unconfirmed(kSaveUnconfirmed);
  }
  if (is_code(reply, 1)) {
    // What was sent is what is held now; a list goes in as the very value sent.
    if (c.datasets) datasets.set(ds);
    if (c.goods_settings) goods_settings.set(gs);
    if (c.emo_settings) emo_settings.set(es);
    if (c.keywords) keywords.set(kw);
    if (c.default_datasets) default_datasets.set(dd);
    if (c.replace_keywords) replace_keywords.set(rk);
    if (c.xianyv_title_links) xianyv_title_links.set(xl);
    commit_settings(c, settings);
  }
  return reply;
}

}  // namespace lq::params
