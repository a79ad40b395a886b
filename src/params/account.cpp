// Sign-in, sign-up, the user record and saving the settings.
#include <iostream>

#include <nlohmann/json.hpp>

#include "params/detail.h"
#include "params/params.h"
#include "params/protect.h"
#include "params/settings_changes.h"
#include "params/user_record.h"
#include "requset_data/req.h"

namespace lq::params {

using detail::as_text;
using detail::is_code;
using detail::is_false;

namespace {

constexpr const char* kSaveUnconfirmed =
    "服务器未及时回应，未能确认是否已保存至云端。请稍后重新打开本窗口查看，或再次保存";
constexpr const char* kSavedOnReadBack = "已保存（服务器回应超时，已核对云端数据）";
constexpr const char* kSignInMalformed = "登录失败：服务器的回应格式有误，请稍后重试";
constexpr const char* kNotRead = "尚未成功读取账号数据，未保存。请重新登录后再试";

std::string unread_text(const std::string& why) {
  return "登录失败：未能读取您的账号数据（" + why + "）。为保护您云端的数据，读取成功前不会登录，请稍后重试";
}
std::string unread_after_sign_up(const std::string& why) {
  return "注册成功，但未能读取您的账号数据（" + why + "），请稍后登录";
}
std::string stale_text(const std::string& why) {
  return "未能读取云端的最新数据（" + why + "），为免覆盖其他设备上的修改，本次未保存，请稍后重试";
}
std::string conflict_text(const std::string& names) {
  return "云端的" + names +
         "已在其他设备或另一个窗口中修改，为免覆盖，本次未保存。请重新打开本窗口查看云端的最新内容；"
         "如仍以本窗口的内容为准，请再次保存";
}

// A reply whose code is no number is not an answer the program understands.
bool numeric_code(const ojson& r) {
  auto it = r.find("code");
  return it != r.end() && it->is_number();
}

std::vector<std::string> split_fields(const std::string& s) {
  std::vector<std::string> out;
  size_t from = 0;
  for (;;) {
    size_t at = s.find(',', from);
    out.push_back(s.substr(from, at == std::string::npos ? std::string::npos : at - from));
    if (at == std::string::npos) return out;
    from = at + 1;
  }
}

std::string join_fields(const std::vector<std::string>& f) {
  std::string out;
  for (size_t i = 0; i < f.size(); ++i) out += (i ? "," : "") + f[i];
  return out;
}

constexpr size_t kSettingsFields = 26;

// The merge of the settings string field by field (as one text where one of
// the four is not made of the 26 fields): see pick() in user_record.h, with
// the base of each side, since the service's text may be written otherwise
// than Params would build it.
struct SettingsMerge {
  std::string out;
  bool whole = false;
  std::vector<size_t> mine, conflicts;  // fields sent as Params holds them, in conflict
  std::vector<std::string> theirs;      // the service's fields (whole: one)
};

SettingsMerge merge_settings(const std::string& mine, const std::string& base_mine, const std::string& base_theirs,
                             const std::string& theirs_raw) {
  auto fields = [](const std::string& s) { return split_fields(Params::check_setting_string(s)); };
  std::vector<std::string> m = fields(mine), bm = fields(base_mine), bt = fields(base_theirs), t = fields(theirs_raw);
  SettingsMerge r;
  if (m.size() != kSettingsFields || bm.size() != kSettingsFields || bt.size() != kSettingsFields ||
      t.size() != kSettingsFields) {
    r.whole = true;
    m = {Params::check_setting_string(mine)};
    bm = {Params::check_setting_string(base_mine)};
    bt = {Params::check_setting_string(base_theirs)};
    t = {Params::check_setting_string(theirs_raw)};
  }
  std::vector<std::string> out = t;
  for (size_t i = 0; i < m.size(); ++i) {
    if (m[i] == bm[i]) continue;
    if (t[i] == bt[i] || t[i] == m[i]) {
      out[i] = m[i];
      r.mine.push_back(i);
    } else {
      r.conflicts.push_back(i);
    }
  }
  r.theirs = t;
  r.out = r.mine.empty() ? theirs_raw : join_fields(out);
  return r;
}

// `base` with the fields `which` of `from` (the whole text when `whole`).
std::string with_fields(const std::string& base, const std::vector<std::string>& from,
                        const std::vector<size_t>& which, bool whole) {
  if (which.empty()) return base;
  if (whole) return from.at(0);
  std::vector<std::string> f = split_fields(Params::check_setting_string(base));
  if (f.size() != kSettingsFields) return base;
  for (size_t i : which) f[i] = from.at(i);
  return join_fields(f);
}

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
  {
    std::lock_guard save(save_mu_);
    base_.reset();  // nothing is saved for the new account before its record is read
  }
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

JsonValue* Params::record_list(const std::string& key) {
  if (key == "goodssettings") return &goods_settings;
  if (key == "emosettings") return &emo_settings;
  if (key == "datasets") return &datasets;
  if (key == "keywords") return &keywords;
  if (key == "default_datasets") return &default_datasets;
  if (key == "replace_keywords") return &replace_keywords;
  if (key == "links_info") return &links_info;
  if (key == "xianyv_title_links") return &xianyv_title_links;
  return nullptr;
}

// The user record as the service holds it now, read as Params takes it.
detail::UserRecord Params::read_user_record(const std::string& account, const std::string& token) {
  requset_data::DeliveryNote note;
  ojson v = service_->get_user_data(account, token);
  detail::UserRecord r = detail::read_user_record(
      v, note.repaired(), login_key.get(), [this](const std::string& sealed) { return protector().unprotect(sealed); });
  if (!r.ok && !v.is_object()) {
    if (!note.refusal().empty())
      r.why = note.refusal();
    else if (note.last() == requset_data::Delivery::not_sent)
      r.why = "无法连接服务器";
    else if (note.last() == requset_data::Delivery::unknown)
      r.why = "服务器未及时回应，或回应无法识别";
  }
  return r;
}

// Takes the record's lists, settings string and saved web logins into Params.
void Params::take_user_record(const detail::UserRecord& data) {
  user_data.set(data.record);
  for (const detail::RecordList& l : detail::kRecordLists) {
    JsonValue* into = record_list(l.key);
    auto it = data.lists.find(l.key);
    if (it != data.lists.end())
      into->set(*it);
    else if (l.empty_when_missing)
      into->set(ojson::array());
  }
  if (data.settings_string) settings_string.set(*data.settings_string);
  if (data.general_apikey) general_apikey.set(*data.general_apikey);
  std::lock_guard rk(registry_mu_);
  *web_cookies_ = data.own_cookies;
  *foreign_cookies_ = data.kept_cookies;
}

// What the service holds, as the base of the saves to come.
void Params::take_base(const detail::UserRecord& data) {
  auto base = std::make_unique<detail::SavedBase>();
  for (const detail::RecordList& l : detail::kRecordLists)
    if (detail::is_saved_list(l.key)) base->lists[l.key] = record_list(l.key)->value();
  std::lock_guard save(save_mu_);
  generate_settings_string();
  base->settings_mine = settings_string.get();
  base->settings_theirs = data.settings_string.value_or("");
  base->cookies = detail::all_cookies(data);
  base_ = std::move(base);
}

SignInResult Params::sign_in_saved() {
  std::lock_guard lk(account_mu_);
  SignInResult out;
  std::string user = saved_username.get(), digest = saved_password.get();
  if (user.empty() || digest.empty()) return out;
  out.outcome = SignInResult::Outcome::failed;
  ojson r = service_->login(user, digest);
  if (is_false(r) || !r.is_object()) {
    out.message = "登录失败";
    return out;
  }
  if (!numeric_code(r)) {
    out.message = kSignInMalformed;
    out.retry = true;
    return out;
  }
  if (!is_code(r, 1)) {
    out.message = as_text(r.value("msg", ojson("")));
    if (out.message.empty() || out.message == "登录成功") out.message = "登录失败";
    return out;
  }
  const ojson* rec = account_record(r);
  if (!usable_reply(r, rec)) {
    out.message = "登录失败";
    return out;
  }
  detail::UserRecord data = read_user_record((*rec)["username"].get<std::string>(), r["token"].get<std::string>());
  if (!data.ok) {
    out.outcome = SignInResult::Outcome::unread;
    out.retry = true;
    out.message = unread_text(data.why);
    return out;
  }
  adopt_account(r, *rec, nullptr, data);
  read_from_local_db_and_cloud();
  take_base(data);
  out.outcome = SignInResult::Outcome::done;
  out.message = "登录成功";
  out.warnings = data.warnings;
  return out;
}

std::optional<std::string> Params::login_and_read_user_data() {
  SignInResult r = sign_in_saved();
  if (r.outcome == SignInResult::Outcome::none) return std::nullopt;
  return r.message;
}

// Takes the signed-in account from a successful sign-in or sign-up reply
// whose user record has been read: a different account first drops
// everything of the previous one; the credentials file is written and the
// user's data taken.
void Params::adopt_account(const ojson& r, const ojson& rec, const std::string* password_digest,
                           const detail::UserRecord& data) {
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
  take_user_record(data);
}

std::string Params::sign_up(const std::string& username, const std::string& password,
                            const std::string& from_code, const std::string& sent_code) {
  std::lock_guard lk(account_mu_);
  ojson r = service_->register_(username, password, from_code, sent_code, agent.get());
  if (is_false(r) || !r.is_object()) return "注册请求失败，请检查网络";
  if (!numeric_code(r)) return "注册失败：服务器的回应格式有误，请稍后重试";
  if (!is_code(r, 1)) {
    std::string msg = as_text(r.value("msg", ojson("")));
    return msg.empty() || msg == "注册成功" ? "注册请求失败，请检查网络" : msg;
  }
  auto it = r.find("insert_user");
  const ojson* rec = (it != r.end() && it->is_object()) ? &*it : nullptr;
  if (!usable_reply(r, rec)) return "注册请求失败，请检查网络";

  detail::UserRecord data = read_user_record((*rec)["username"].get<std::string>(), r["token"].get<std::string>());
  if (!data.ok) {
    // The account exists: the next sign-in takes it with its record.
    saved_username.set((*rec)["username"].get<std::string>());
    saved_password.set(password);
    return unread_after_sign_up(data.why);
  }
  adopt_account(r, *rec, &password, data);
  take_base(data);
  return "注册成功";
}

std::optional<std::string> Params::get_user_data() {
  std::lock_guard lk(account_mu_);
  if (!logined) return "请先登录";
  detail::UserRecord data = read_user_record(local_account.get(), token.get());
  if (!data.ok) return std::nullopt;
  take_user_record(data);
  take_base(data);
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
  if (!logined) return {{"code", -1}, {"msg", "请先登录"}};
  if (!base_) return {{"code", -1}, {"msg", kNotRead}};
  const std::string account = local_account.get(), tok = token.get();
  std::string settings = settings_string_with(c);
  // Saved web logins go in the record's own form: `cookies` is the cookie
  // list itself, so any installation of the account can read them.
  ojson my_cookies = ojson::array();
  const std::string me = login_key.get();
  {
    std::lock_guard lk(registry_mu_);
    for (ojson& item : *web_cookies_) {
      item["mac_address"] = me;
      my_cookies.push_back(item);
    }
    for (const ojson& item : *foreign_cookies_) my_cookies.push_back(item);
  }
  // A staged list, or a snapshot of the live one.
  auto pick_list = [](const std::optional<ojson>& staged, const JsonValue& live) {
    return staged ? std::make_shared<const ojson>(*staged) : live.get();
  };
  struct Unit {
    const char* key;  // in the user record
    const std::optional<ojson>& staged;
    JsonValue& live;
    std::shared_ptr<const ojson> mine;
    ojson out;
    bool sent_mine = false;
    bool conflict = false;
    ojson theirs;  // as read, readable entries only
  };
  std::vector<Unit> units;
  auto unit = [&](const char* key, const std::optional<ojson>& staged, JsonValue& live) {
    units.push_back(Unit{key, staged, live, pick_list(staged, live), ojson(), false, false, ojson()});
  };
  unit("datasets", c.datasets, datasets);
  unit("goodssettings", c.goods_settings, goods_settings);
  unit("emosettings", c.emo_settings, emo_settings);
  unit("keywords", c.keywords, keywords);
  unit("default_datasets", c.default_datasets, default_datasets);
  unit("replace_keywords", c.replace_keywords, replace_keywords);
  unit("xianyv_title_links", c.xianyv_title_links, xianyv_title_links);

  // What the service holds now: nothing of it is written over unless the
  // seller changed it here.
  detail::UserRecord now = read_user_record(account, tok);
  if (!now.ok) return {{"code", -1}, {"msg", stale_text(now.why)}};
  bool changes = false;
  std::string names;
  auto name = [&](const char* key) { names += std::string("“") + detail::list_title(key) + "”"; };
  for (Unit& u : units) {
    const ojson& base = base_->lists[u.key];
    auto raw = now.record.find(u.key);
    auto read = now.lists.find(u.key);
    bool empties = true;
    for (const detail::RecordList& l : detail::kRecordLists)
      if (u.key == std::string(l.key)) empties = l.empty_when_missing;
    u.theirs = read != now.lists.end() ? *read : empties ? ojson::array() : base;
    switch (detail::pick(*u.mine, base, u.theirs)) {
      case detail::Pick::theirs:
        u.out = raw != now.record.end() ? *raw : u.theirs;
        break;
      case detail::Pick::mine:
        // The entries the service holds that could not be read here go back
        // as they came.
        u.out = detail::with_left_out(now, u.key, *u.mine);
        u.sent_mine = true;
        break;
      case detail::Pick::conflict:
        u.conflict = true;
        name(u.key);
        break;
    }
    bool held = raw != now.record.end() ? detail::same_json(*raw, u.out) : u.out.is_array() && u.out.empty();
    changes = changes || !held;
  }
  const std::string theirs_settings = now.settings_string.value_or("");
  SettingsMerge sm = merge_settings(settings, base_->settings_mine, base_->settings_theirs, theirs_settings);
  if (!sm.conflicts.empty()) name("settings_string");
  changes = changes || sm.out != theirs_settings;
  auto raw_cookies = now.record.find("web_cookies");
  detail::CookieMerge cm = detail::merge_cookies(my_cookies, base_->cookies, detail::all_cookies(now), me);
  changes = changes || !(raw_cookies != now.record.end() ? detail::same_json(*raw_cookies, cm.out) : cm.out.empty());

  if (!names.empty()) {
    // Nothing is written. The service's lists are taken, so that the window
    // opened again shows them; a second save sends what the seller has.
    for (Unit& u : units) {
      if (!u.conflict) continue;
      base_->lists[u.key] = u.theirs;
      u.live.set(u.theirs);
    }
    base_->settings_theirs = with_fields(base_->settings_theirs, sm.theirs, sm.conflicts, sm.whole);
    return {{"code", -1}, {"msg", conflict_text(names)}};
  }

  auto list_out = [&](const char* key) -> const ojson& {
    for (const Unit& u : units)
      if (u.key == std::string(key)) return u.out;
    throw std::logic_error(key);
  };
  ojson reply = {{"code", 1}, {"msg", "ok"}};
  if (changes) {
    requset_data::DeliveryNote note;
    reply = service_->save_settings(account, list_out("datasets"), list_out("emosettings"), tok,
                                    list_out("goodssettings"), list_out("keywords"), sm.out, saved_password.get(),
                                    list_out("default_datasets"), list_out("replace_keywords"),
                                    list_out("xianyv_title_links"), cm.out);
    if (!is_code(reply, 1) && note.last() == requset_data::Delivery::unknown) {
      // Sent, but no answer (or redirected): the record the service holds
      // tells whether the save was carried out.
      ojson record = service_->get_user_data(account, tok);
      if (!record.is_object()) return detail::unconfirmed(kSaveUnconfirmed);
      auto holds = [&](const char* key, const ojson& sent) {
        auto it = record.find(key);
        return it != record.end() && detail::same_json(*it, sent);
      };
      bool stored = holds("settings_string", ojson(sm.out)) && holds("web_cookies", cm.out);
      for (const Unit& u : units) stored = stored && holds(u.key, u.out);
      // Not held (yet): the save may still arrive.
      reply = stored ? ojson{{"code", 1}, {"msg", kSavedOnReadBack}} : detail::unconfirmed(kSaveUnconfirmed);
    }
  }
  if (is_code(reply, 1)) {
    // What was sent is what is held now; a list goes in as the very value sent.
    for (Unit& u : units) {
      if (u.staged) u.live.set(u.mine);
      if (u.sent_mine) base_->lists[u.key] = *u.mine;
    }
    commit_settings(c, settings);
    std::vector<std::string> mine_fields = split_fields(Params::check_setting_string(settings));
    if (sm.whole) mine_fields = {Params::check_setting_string(settings)};
    base_->settings_mine = with_fields(base_->settings_mine, mine_fields, sm.mine, sm.whole);
    base_->settings_theirs = with_fields(base_->settings_theirs, mine_fields, sm.mine, sm.whole);
    base_->cookies = detail::cookies_base_after(base_->cookies, my_cookies, cm.sent_mine, me);
  }
  return reply;
}

}  // namespace lq::params
