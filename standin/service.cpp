// Endpoint logic of the stand-in: the account service and the knowledge-base
// / chat-completion service. Every handler answers a JSON object; refusals
// are answers too (HTTP 200), as the clients read `code`, never the status.
#include <sodium.h>

#include <algorithm>
#include <cstdio>
#include <iostream>

#include "json/limits.h"
#include "standin/internal.h"
#include "xlsx/writer.h"

namespace lq::standin::detail {

namespace {

// Code 0 marks an ordinary refusal, since the account service's successful replies carry code 1.
// handle() passes 404 and 500, the two cases in which the HTTP status is not 200 either.
ojson refuse(const std::string& msg, int code = 0) { return ojson{{"code", code}, {"msg", msg}}; }

// Knowledge-service replies: {code, statusText, message, data}.
ojson kb_ok(ojson data) {
  return ojson{{"code", 200}, {"statusText", ""}, {"message", ""}, {"data", std::move(data)}};
}
// Unlike kb_ok() this sets no `data` key; push_data() adds one itself for its own refusals.
ojson kb_error(int code, const std::string& status_text, const std::string& message) {
  return ojson{{"code", code}, {"statusText", status_text}, {"message", message}};
}

// Sent whenever signed_in() fails, so an unknown token and a token belonging to another user read
// the same to the client.
const char* kExpired = "登录已失效，请重新登录";

// A missing key and an explicit null both give "". A value that is not a string comes back as its
// JSON text, so an id sent as the number 5 reads as "5" and a client may send ids either way.
// Callers that must tell an absent key from an empty one test contains() first, as update_data()
// does.
std::string text_of(const ojson& j, const char* key) {
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return "";
  if (it->is_string()) return it->get<std::string>();
  return it->dump();
}

// The scheme is matched with its capital B and one space; any other form of the header gives "".
// key_owner() and chat_completions() both treat that empty key as no key.
std::string bearer(const Request& req) {
  std::string h = req.header("Authorization");
  if (h.rfind("Bearer ", 0) == 0) return h.substr(7);
  return "";
}

// Walks the header part by part. For "a=1; token=xyz" the first part is "a=1", the second "
// token=xyz", which loses its leading space and yields "xyz". The name must stand at the start of
// a part, so "mytoken=xyz" does not match, and the first match wins.
std::string cookie_token(const Request& req) {
  std::string c = req.header("Cookie");
  size_t pos = 0;
  while (pos < c.size()) {
    size_t semi = c.find(';', pos);
    std::string part = c.substr(pos, semi == std::string::npos ? std::string::npos : semi - pos);
    size_t b = part.find_first_not_of(' ');
    if (b != std::string::npos) part = part.substr(b);
    if (part.rfind("token=", 0) == 0) return part.substr(6);
    if (semi == std::string::npos) break;
    pos = semi + 1;
  }
  return "";
}

// Strips ASCII blanks at both ends; a string of nothing but blanks becomes "", which is how
// callers detect a blank name or question. Full-width spaces are kept.
std::string trim(const std::string& s) {
  size_t b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return "";
  size_t e = s.find_last_not_of(" \t\r\n");
  return s.substr(b, e - b + 1);
}

// The form in which a dataset is copied into the `datasets` list of the user record. The store
// holds the dataset itself, so the two must be changed together: creat_dataset() appends this
// copy, set_app() finds it by app_id to rewrite model and prompt, and delete_dataset() removes it
// by dataset_id.
ojson dataset_record(const Dataset& d) {
  ojson r;
  r["dataset_name"] = d.dataset_name;
  if (!d.description.empty()) r["description"] = d.description;
  r["api_key"] = d.api_key;
  r["app_id"] = d.app_id;
  r["dataset_id"] = d.dataset_id;
  r["collection_id"] = d.collection_id;
  r["model"] = d.model;
  r["system_prompt"] = d.system_prompt;
  return r;
}

// The user record in the order the client takes its keys.
ojson ordered_record(const ojson& stored, const Account& a) {
  // The contains() test is required, not a convenience: operator[] on a const object has no
  // defined result for a missing key. An account that has saved nothing yet thus still gets an
  // empty array for each list.
  auto list = [&](const char* key) { return stored.contains(key) ? stored[key] : ojson::array(); };
  ojson r;
  r["username"] = a.username;
  r["goodssettings"] = list("goodssettings");
  r["emosettings"] = list("emosettings");
  r["datasets"] = list("datasets");
  r["keywords"] = list("keywords");
  r["settings_string"] = stored.contains("settings_string") ? stored["settings_string"] : ojson("");
  r["default_datasets"] = list("default_datasets");
  r["replace_keywords"] = list("replace_keywords");
  r["links_info"] = list("links_info");
  // Like the username, this comes from the account and not from the stored record, so a stored
  // value under the same key would not reach the client.
  r["general_apikey"] = a.general_apikey;
  r["xianyv_title_links"] = list("xianyv_title_links");
  r["web_cookies"] = list("web_cookies");
  return r;
}

// Size of a picture from its first bytes, for the canned description.
std::string describe_image(const std::string& bytes) {
  // Reads past the end give 0 instead of touching memory outside the string. The 0u makes the
  // result unsigned int, so shifting a byte of 0x80 or more left by 24 in be32 cannot overflow a
  // signed int.
  auto u8 = [&](size_t i) { return i < bytes.size() ? static_cast<unsigned char>(bytes[i]) : 0u; };
  auto be32 = [&](size_t i) { return (u8(i) << 24) | (u8(i + 1) << 16) | (u8(i + 2) << 8) | u8(i + 3); };
  char buf[96];
  // 24 bytes cover the 8-byte signature, the length and name of the first chunk (4 + 4), then
  // width at 16 and height at 20, both big-endian. Bytes 00 00 02 80 give 640. The text with two
  // ten-digit numbers takes 49 bytes, well within `buf`.
  if (bytes.size() >= 24 && bytes.compare(0, 8, "\x89PNG\r\n\x1a\n") == 0) {
    std::snprintf(buf, sizeof buf, "一张PNG图片（%u×%u像素）", be32(16), be32(20));
    return buf;
  }
  // GIF stores its sizes little-endian right after the six-byte signature: bytes 40 01 give 0x40 +
  // 0x100 = 320.
  if (bytes.size() >= 10 && (bytes.compare(0, 6, "GIF89a") == 0 || bytes.compare(0, 6, "GIF87a") == 0)) {
    std::snprintf(buf, sizeof buf, "一张GIF动图（%u×%u像素）", u8(6) | (u8(7) << 8), u8(8) | (u8(9) << 8));
    return buf;
  }
  // No size is given for JPEG, because its dimensions sit in a later segment whose position
  // varies.
  if (bytes.size() >= 3 && u8(0) == 0xFF && u8(1) == 0xD8 && u8(2) == 0xFF) return "一张JPEG图片";
  if (bytes.size() >= 2 && bytes.compare(0, 2, "BM") == 0) return "一张BMP图片";
  // The empty string means the format was not recognised; recongnize() turns it into a refusal.
  return "";
}

}  // namespace

// Header names compare without regard to case, and the first match wins. An absent header cannot
// be told from an empty one; both give "".
std::string Request::header(const std::string& name) const {
  std::string n = lower(name);
  for (const auto& [k, v] : headers)
    if (lower(k) == n) return v;
  return "";
}

// Seeding is part of construction, so the demo account and the templates are in place before
// handle() can be called. The order matters: seed() reads the `demo` section that the loop below
// guarantees.
Service::Service(const std::string& db_path, ojson settings, ActionWords words)
    : store_(db_path), settings_(std::move(settings)), words_(std::move(words)) {
  // The sections every handler reads exist, so that reading them from
  // several threads never inserts anything.
  for (const char* section : {"demo", "config"})
    if (!settings_.contains(section) || !settings_[section].is_object()) settings_[section] = ojson::object();
  // Needs `config` to be an object already, hence its place after the loop. creat_dataset() reads
  // config.models through at(), which would throw if the key were absent.
  if (!settings_["config"].contains("models") || !settings_["config"]["models"].is_array())
    settings_["config"]["models"] = ojson::array();
  write_templates();
  seed();
}

// Each template is a workbook of one sheet holding its heading row, the
// columns as wide as the settings say.
void Service::write_templates() {
  // The keys under `templates` are request paths, which handle() compares with the path exactly as
  // it arrives. It looks here after the /api/ paths and the named handlers, so a template whose
  // key equals one of those would not be served.
  const ojson t = settings_.value("templates", ojson::object());
  if (!t.is_object()) return;
  for (const auto& [path, spec] : t.items()) {
    if (!spec.is_object()) continue;
    lq::xlsx::SheetSpec sheet;
    sheet.name = spec.value("sheet", "Sheet1");
    sheet.heading_row = true;
    lq::xlsx::Row heading;
    for (const auto& c : spec.value("columns", ojson::array())) {
      heading.emplace_back(lq::xlsx::Value(c.value("heading", "")));
      sheet.column_widths.push_back(c.value("width", 0.0));
    }
    sheet.rows.push_back(std::move(heading));
    // The workbook is built once and kept as bytes; handle() sends them as they are, without
    // building anything per request.
    templates_[path] = lq::xlsx::workbook_bytes(sheet);
  }
}

// The constructor has made `demo` an object, so at() finds it. An empty name tells seed() that no
// demo account is wanted.
std::string Service::demo_username() const { return settings_.at("demo").value("username", ""); }
std::string Service::demo_password() const { return demo_password_; }
std::string Service::demo_app_key() const { return demo_app_key_; }
std::string Service::last_sms_code(const std::string& phone) { return store_.last_code(phone); }

// The demo account with its knowledge base, made once per database.
void Service::seed() {
  const ojson& demo = settings_["demo"];
  demo_password_ = demo.value("password", "");
  // With no password in the settings a new one is drawn at every start. The digest stored for an
  // existing demo account then differs, and the block below replaces it, so demo_password()
  // matches the database in either case.
  if (demo_password_.empty()) demo_password_ = random_alnum(12);
  std::string user = demo_username();
  // Notices are loaded only into a database that has none, so later changes to the settings do not
  // reach it. This stands before the test for an empty user name because the notices do not depend
  // on a demo account.
  if (!store_.has_notices() && settings_.contains("notices"))
    for (const auto& n : settings_["notices"]) store_.put_notice(n);
  if (user.empty()) return;
  // An account found here keeps its datasets, entries and user record; the password alone is
  // brought into line. The key published for the demo is that of the first dataset the store
  // lists.
  if (auto existing = store_.account(user)) {
    // The demo password is always the one the settings give.
    if (!store_.check_password(user, sha256_hex(demo_password_))) store_.set_password(user, sha256_hex(demo_password_));
    auto ds = store_.datasets_of(user);
    if (!ds.empty()) demo_app_key_ = ds.front().api_key;
    return;
  }
  // The store is given the SHA-256 digest in hex, the form in which clients send passwords, so
  // that login() can compare the two. The empty string is in the place where register_() passes
  // the inviter's code.
  store_.create_account(user, sha256_hex(demo_password_), "", "00000000001");
  Dataset d = store_.create_dataset(user, demo.value("dataset_name", "演示店铺知识库"), demo.value("model", ""),
                                    demo.value("system_prompt", ""));
  demo_app_key_ = d.api_key;
  if (demo.contains("entries")) {
    std::vector<std::pair<std::string, std::string>> rows;
    for (const auto& e : demo["entries"]) rows.emplace_back(e.value("q", ""), e.value("a", ""));
    store_.add_entries(d.collection_id, rows);
  }
  // create_dataset() has to run first: the api_key it returned is repeated here in the dataset
  // list, the goods settings and the default datasets, and a client reading this record uses those
  // copies.
  ojson record;
  record["datasets"] = ojson::array({dataset_record(d)});
  record["goodssettings"] = ojson::array({ojson{{"full_title", ""},
                                                {"dataset_name", d.dataset_name},
                                                {"format_title", ""},
                                                {"key_words", ""},
                                                {"api_key", d.api_key}}});
  record["default_datasets"] = ojson::array(
      {ojson{{"nick_name", "未指定时使用"}, {"dataset_name", d.dataset_name}, {"api_key", d.api_key}}});
  record["emosettings"] = demo.value("emo_settings", ojson::array());
  record["links_info"] = demo.value("links_info", ojson::array());
  store_.put_user_record(user, record);
}

// Whole amounts go out as integers and others unchanged: 12.0 becomes 12, 12.5 stays 12.5. The
// cast requires that v lie within the range of int64_t.
ojson money(double v) {
  if (v == static_cast<double>(static_cast<int64_t>(v))) return static_cast<int64_t>(v);
  return v;
}

// Sent after login and registration. general_apikey is left out here; the client gets it from
// get_user_data().
ojson Service::account_record(const Account& a) const {
  return ojson{{"username", a.username}, {"my_code", a.my_code},       {"earn_money", money(a.earn_money)},
               {"from_code", a.from_code}, {"agent", a.agent},         {"creat_time", a.creat_time}};
}

// A token counts only together with the username it was issued for. Callers go on to dereference
// store_.account(username) without a test, so they rely on a valid token implying an existing
// account. The default token kind is asked for, not the "console" kind that console_login()
// issues.
std::optional<std::string> Service::signed_in(const std::string& username, const std::string& token) {
  auto who = store_.token_user(token);
  if (!who || *who != username) return std::nullopt;
  return who;
}

bool Service::is_knowledge_path(const std::string& path) const { return path.rfind("/api/", 0) == 0; }

// Dispatch depends on the path alone; the HTTP method is not looked at. Handlers return JSON in
// `out`, which is serialised once at the end, while templates, the placeholder page and 404
// replies return directly with their own type or status.
Response Service::handle(const Request& req) {
  const std::string& p = req.path;
  ojson out;
  try {
    // These three account paths take a JSON body. The remaining account paths are read as forms,
    // so a new JSON handler must be listed here as well as in the chain below.
    bool json_body = p == "/recongnize" || p == "/savesettings" || p == "/savelinksinfo";
    // Knowledge paths come first and have their own 404, so that an unknown one is answered in the
    // {code, statusText, message} form their clients parse.
    if (is_knowledge_path(p)) {
      if (p == "/api/v1/chat/completions") out = chat_completions(req);
      else if (p == "/api/core/dataset/data/list") out = data_list(req);
      else if (p == "/api/core/dataset/data/pushData") out = push_data(req);
      else if (p == "/api/core/dataset/data/update") out = update_data(req);
      else if (p == "/api/core/dataset/data/delete") out = delete_data(req);
      else if (p == "/api/support/user/account/loginByPassword") out = console_login(req);
      else if (p == "/api/core/app/detail") out = app_detail(req);
      else if (p == "/api/core/app/version/publish") out = app_publish(req);
      else return Response{404, "application/json; charset=utf-8", kb_error(404, "notFound", "接口不存在").dump()};
    } else if (json_body) {
      // A body that does not parse and one that parses to an array or a number are both refused
      // here, so the three handlers may take `j` to be an object.
      ojson j = lq::json::parse_outside_or_discarded(req.body);
      if (!j.is_object()) {
        out = refuse("请求格式错误");
      } else if (p == "/recongnize") {
        out = recongnize(j);
      } else if (p == "/savesettings") {
        out = save_settings(j);
      } else {
        out = save_links_info(j);
      }
    } else {
      Form f = parse_form(req.body);
      if (p == "/getconfig") out = get_config(f);
      else if (p == "/sendsms") out = send_sms(f);
      else if (p == "/register") out = register_(f);
      else if (p == "/login") out = login(f);
      else if (p == "/resetpassword") out = reset_password(f);
      else if (p == "/getnotionlist") out = get_notion_list(f);
      else if (p == "/getuserdata") out = get_user_data(f);
      else if (p == "/creatdataset") out = creat_dataset(f);
      else if (p == "/deletedataset") out = delete_dataset(f);
      else if (p == "/getinviteddetail") out = get_invited_detail(f);
      else if (p == "/setapp") out = set_app(f);
      else if (p == "/gettraningdatalen") out = get_training_data_len(f);
      else if (auto t = templates_.find(p); t != templates_.end())
        return Response{200, "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet", t->second};
      else if (p == "/contact" || p.rfind("/docs/", 0) == 0 || p.rfind("/download/", 0) == 0)
        return Response{200, "text/html; charset=utf-8",
                        "<!doctype html><html><head><meta charset=\"utf-8\"><title>本地演示服务</title></head>"
                        "<body><p>这是本地演示服务，此链接在演示环境中没有内容。</p></body></html>"};
      else return Response{404, "application/json; charset=utf-8", refuse("接口不存在", 404).dump()};
    }
  } catch (const std::exception& e) {
    // The exception's text goes to the log and not to the client. An exception from a knowledge
    // handler is also answered in the account form {code, msg}.
    std::cerr << "standin: " << p << ": " << e.what() << "\n";
    return Response{500, "application/json; charset=utf-8", refuse("服务器内部错误", 500).dump()};
  }
  // Texts that arrived as broken UTF-8 go back with replacement characters.
  return Response{200, "application/json; charset=utf-8", out.dump(-1, ' ', false, ojson::error_handler_t::replace)};
}

// ---- account service --------------------------------------------------------

namespace {

// Every "{base}" in the texts of `v` becomes `base`.
void put_base(ojson& v, const std::string& base) {
  if (v.is_string()) {
    std::string s = v.get<std::string>();
    // 6 is the length of "{base}". The search resumes after the inserted text, so a base that
    // itself contained "{base}" would not be expanded again and the loop ends.
    for (size_t at = 0; (at = s.find("{base}", at)) != std::string::npos; at += base.size())
      s.replace(at, 6, base);
    v = s;
  } else if (v.is_structured()) {
    // Iterating an object yields its values, so placeholders are replaced at any depth while keys
    // stay as they are.
    for (auto& item : v) put_base(item, base);
  }
}

}  // namespace

ojson Service::get_config(const Form&) {
  // A copy, because put_base() rewrites texts in place and settings_ must keep its placeholders
  // for the next call. The whole section goes to the client, including `emo` and `rewrite_key`, so
  // whatever is added to `config` is sent out too.
  ojson c = settings_.value("config", ojson::object());
  {
    // base_url_ is read under its mutex, as requests may run on several threads; the block keeps
    // the lock to this one step.
    std::lock_guard lk(base_mu_);
    put_base(c, base_url_);
  }
  // Set last, so that a `code` in the settings cannot replace the success mark; a `msg` given
  // there is kept.
  c["code"] = 1;
  if (!c.contains("msg")) c["msg"] = "ok";
  return c;
}

ojson Service::send_sms(const Form& f) {
  std::string user = f.get("username"), type = f.get("sms_type"), target = f.get("target");
  // The client proves it knows the action word by hashing username, word and SMS type joined
  // without separators. register_(), login() and reset_password() do the same with their own word
  // and the password digest in the third place.
  if (f.get("request_key") != sha256_hex(user + words_.sendsms + type)) return refuse("请求校验失败");
  if (!is_phone(target)) return refuse("手机号格式不正确");
  ojson params = f.all("params");
  if (type == "signup" || type == "forget") {
    // Codes go to the account's own number, so username and target must be equal. The notices
    // further down have no such test and may go to another number.
    if (target != user) return refuse("手机号不一致");
    bool exists = store_.account(user).has_value();
    if (type == "signup" && exists) return refuse("该手机号已注册，请直接登录");
    if (type == "forget" && !exists) return refuse("该手机号尚未注册");
    std::string code = random_digits(4);  // the vendor sends four-digit codes
    // `type` is stored with the code, and the words "signup" and "forget" are the ones register_()
    // and reset_password() pass to take_code(). Changing them in one place means changing them in
    // all.
    store_.record_sms(target, type, code, user, params);
    if (log_sms_) std::cout << "standin: 短信验证码 " << code << " 已发送至 " << target << std::endl;
    return ojson{{"code", 1}, {"msg", "验证码已发送"}};
  }
  // Notices need an existing account and carry no code, so an empty one is recorded.
  if (type == "gust_notice" || type == "system_error_notice") {
    if (!store_.account(user)) return refuse("账号不存在");
    store_.record_sms(target, type, "", user, params);
    if (log_sms_) std::cout << "standin: 提醒短信(" << type << ") 已发送至 " << target << std::endl;
    return ojson{{"code", 1}, {"msg", "短信已发送"}};
  }
  return refuse("未知的短信类型");
}

ojson Service::register_(const Form& f) {
  std::string user = f.get("username"), pw = f.get("password");
  if (f.get("request_key") != sha256_hex(user + words_.register_ + pw)) return refuse("请求校验失败");
  if (!is_phone(user)) return refuse("手机号格式不正确");
  // The password must already be a digest, and it is stored in that form; the plain text is not
  // expected here.
  if (!is_digest(pw)) return refuse("密码格式不正确");
  if (store_.account(user)) return refuse("该手机号已注册，请直接登录");
  // The code is tried after all the other checks, so a request refused above never reaches
  // take_code(). Codes last 600 seconds unless the settings say otherwise.
  if (!store_.take_code(user, "signup", f.get("sent_code"), settings_.value("sms_code_ttl_seconds", 600)))
    return refuse("验证码错误或已过期");
  std::string from = f.get("from_code");
  // The code "000001" is treated as having no inviter, the same as leaving the field empty.
  if (from == "000001") from.clear();
  Account a = store_.create_account(user, pw, from, f.get("agent"));
  // The new record is empty; ordered_record() supplies the empty lists when the client first asks
  // for its data.
  store_.put_user_record(user, ojson::object());
  return ojson{{"code", 1}, {"msg", "注册成功"}, {"token", store_.issue_token(user)}, {"insert_user", account_record(a)}};
}

ojson Service::login(const Form& f) {
  std::string user = f.get("username"), pw = f.get("password");
  if (f.get("request_key") != sha256_hex(user + words_.login + pw)) return refuse("请求校验失败");
  if (!store_.check_password(user, pw)) return refuse("账号或密码错误");
  // The dereference rests on check_password() having just succeeded for this user. The same record
  // goes out under `user` and `insert_user`, the latter being the key register_() uses.
  Account a = *store_.account(user);
  ojson rec = account_record(a);
  return ojson{{"code", 1}, {"msg", "登录成功"}, {"token", store_.issue_token(user)}, {"user", rec}, {"insert_user", rec}};
}

ojson Service::reset_password(const Form& f) {
  std::string user = f.get("username"), pw = f.get("password");
  if (f.get("request_key") != sha256_hex(user + words_.resetpassword + pw)) return refuse("请求校验失败");
  if (!is_digest(pw)) return refuse("密码格式不正确");
  if (!store_.account(user)) return refuse("该手机号尚未注册");
  // Asks for a code of the "forget" type, after the digest and the account have been checked, so
  // neither of those refusals reaches take_code().
  if (!store_.take_code(user, "forget", f.get("sent_code"), settings_.value("sms_code_ttl_seconds", 600)))
    return refuse("验证码错误或已过期");
  store_.set_password(user, pw);
  store_.drop_tokens(user);  // a reset signs every session out
  return ojson{{"code", 1}, {"msg", "密码重置成功"}};
}

ojson Service::get_notion_list(const Form&) {
  return ojson{{"code", 1}, {"msg", "ok"}, {"notion_list", store_.notices()}};
}

ojson Service::get_user_data(const Form& f) {
  std::string user = f.get("username");
  if (!signed_in(user, f.get("token"))) return refuse(kExpired);
  Account a = *store_.account(user);
  return ojson{{"code", 1}, {"msg", "ok"}, {"user_data", ordered_record(store_.user_record(user), a)}};
}

ojson Service::creat_dataset(const Form& f) {
  std::string user = f.get("username");
  if (!signed_in(user, f.get("token"))) return refuse(kExpired);
  // Trimmed before the check for duplicates, so " A " and "A" count as the same name.
  std::string name = trim(f.get("dataset_name"));
  if (name.empty()) return refuse("知识库名称不能为空");
  if (store_.dataset_name_taken(user, name)) return refuse("已存在同名的知识库");
  std::string model = f.get("model");
  // Without a model in the request the first one in the configured list is taken. If that list is
  // empty the model stays "" and the dataset is created all the same.
  if (model.empty()) {
    const ojson& models = settings_.at("config").at("models");
    if (models.is_array() && !models.empty()) model = models[0].value("model", "");
  }
  Dataset d = store_.create_dataset(user, name, model, f.get("system_prompt"));
  ojson rec = store_.user_record(user);
  // A record fresh from register_() has no list yet, and push_back() needs an array to append to.
  if (!rec.contains("datasets") || !rec["datasets"].is_array()) rec["datasets"] = ojson::array();
  rec["datasets"].push_back(dataset_record(d));
  store_.put_user_record(user, rec);
  return ojson{{"code", 1}, {"msg", "创建成功"}, {"user_dataset", dataset_record(d)}};
}

ojson Service::delete_dataset(const Form& f) {
  std::string user = f.get("username");
  if (!signed_in(user, f.get("token"))) return refuse(kExpired);
  auto d = store_.dataset_by_id(f.get("dataset_id"));
  // A dataset of another user gets the same answer as one that does not exist.
  if (!d || d->username != user) return refuse("知识库不存在");
  // app_id and collection_id are optional, but each one that is sent must belong to the dataset
  // named by dataset_id, which guards against deleting the wrong one.
  if ((!f.get("app_id").empty() && f.get("app_id") != d->app_id) ||
      (!f.get("collection_id").empty() && f.get("collection_id") != d->collection_id))
    return refuse("知识库信息不一致");
  store_.delete_dataset(d->dataset_id);
  ojson rec = store_.user_record(user);
  if (rec.contains("datasets") && rec["datasets"].is_array()) {
    // The list is rebuilt without the deleted dataset instead of being erased from during
    // iteration. Items that are not objects are kept untouched.
    ojson kept = ojson::array();
    for (const auto& item : rec["datasets"])
      if (!(item.is_object() && item.value("dataset_id", "") == d->dataset_id)) kept.push_back(item);
    rec["datasets"] = kept;
    store_.put_user_record(user, rec);
  }
  return ojson{{"code", 1}, {"msg", "删除成功"}};
}

ojson Service::get_invited_detail(const Form& f) {
  std::string user = f.get("username");
  if (!signed_in(user, f.get("token"))) return refuse(kExpired);
  Account me = *store_.account(user);
  ojson list = ojson::array();
  // The lookup uses the caller's own my_code, so the list covers the caller's invitations and
  // nobody else's.
  for (const auto& a : store_.invited_by(me.my_code))
    list.push_back(ojson{{"username", a.username}, {"creat_time", a.creat_time}, {"spent_money", money(a.spent_money)}});
  return ojson{{"code", 1}, {"msg", "ok"}, {"invited_detail", list}};
}

ojson Service::set_app(const Form& f) {
  std::string user = f.get("username");
  if (!signed_in(user, f.get("token"))) return refuse(kExpired);
  auto d = store_.dataset_by_app(f.get("app_id"));
  if (!d || d->username != user) return refuse("应用不存在");
  // The two fields differ on purpose in how "unchanged" is expressed. An empty model keeps the
  // current one, while for the prompt the presence of the field decides, so sending an empty
  // system_prompt clears it.
  std::string model = f.get("model").empty() ? d->model : f.get("model");
  std::string prompt = f.has("system_prompt") ? f.get("system_prompt") : d->system_prompt;
  store_.update_app(d->app_id, model, prompt);
  // The user record holds a copy of model and prompt from dataset_record(). Without this step
  // get_user_data() would go on returning the old values after the store has been updated.
  ojson rec = store_.user_record(user);
  if (rec.contains("datasets") && rec["datasets"].is_array()) {
    for (auto& item : rec["datasets"])
      if (item.is_object() && item.value("app_id", "") == d->app_id) {
        item["model"] = model;
        item["system_prompt"] = prompt;
      }
    store_.put_user_record(user, rec);
  }
  return ojson{{"code", 1}, {"msg", "设置成功"}};
}

ojson Service::get_training_data_len(const Form& f) {
  std::string user = f.get("username");
  if (!signed_in(user, f.get("token"))) return refuse(kExpired);
  // The answer is constant, but the collection must still exist and belong to the caller.
  auto d = store_.dataset_by_collection(f.get("collection_id"));
  if (!d || d->username != user) return refuse("知识库不存在");
  // Entries are searchable as soon as they are stored: nothing waits for training.
  return ojson{{"code", 1}, {"msg", "ok"}, {"training_len", 0}};
}

ojson Service::recongnize(const ojson& j) {
  // Every refusal here also carries `img_content`, so a client reading that key finds a text on
  // failure as well.
  auto fail = [](const std::string& msg) { return ojson{{"code", 0}, {"msg", msg}, {"img_content", "识别失败"}}; };
  std::string user = text_of(j, "username");
  if (!signed_in(user, text_of(j, "token"))) return fail(kExpired);
  std::string b64 = text_of(j, "img_base64"), url = text_of(j, "img_url");
  std::string canned = settings_.value("recognize_reply", "画面中是一件商品的实物照片");
  if (!b64.empty()) {
    size_t comma = b64.rfind("base64,");
    // For "data:image/png;base64,iVBO" the text after the 7 characters of "base64," is kept,
    // leaving "iVBO". Searching from the end is sound because a comma cannot occur in base64 data.
    // Input without the "data:" prefix is decoded as it stands.
    if (b64.rfind("data:", 0) == 0 && comma != std::string::npos) b64 = b64.substr(comma + 7);
    // Decoding yields three bytes for four characters, so a buffer as long as the input is large
    // enough; it is cut to the real length afterwards.
    std::string bytes(b64.size(), '\0');
    size_t len = 0;
    // Blanks and line breaks are skipped. As no end pointer is passed, libsodium fails on input it
    // cannot consume to the end. The variant is the standard alphabet with padding, so the
    // URL-safe "-" and "_" are refused. The test for a length of 0 catches input made up of blanks
    // alone, which decodes without error.
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size(), b64.data(), b64.size(),
                          " \r\n", &len, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0 ||
        len == 0)
      return fail("图片数据无法解析");
    bytes.resize(len);
    std::string kind = describe_image(bytes);
    if (kind.empty()) return fail("不支持的图片格式");
    // The bytes decide only the format and size in front; the rest is the configured sentence,
    // whatever the picture shows.
    return ojson{{"code", 1}, {"msg", "ok"}, {"img_content", kind + "，" + canned}};
  }
  // The address is not fetched; that it is non-empty is enough. Image data takes precedence when
  // both are sent.
  if (!url.empty()) return ojson{{"code", 1}, {"msg", "ok"}, {"img_content", "一张图片，" + canned}};
  return fail("没有收到图片");
}

ojson Service::save_settings(const ojson& j) {
  std::string user = text_of(j, "username");
  if (!signed_in(user, text_of(j, "token"))) return refuse(kExpired);
  // request key -> user-record key
  static const std::pair<const char*, const char*> lists[] = {
      {"datasets", "datasets"},         {"goods_settings", "goodssettings"},
      {"emo_settings", "emosettings"},  {"keywords", "keywords"},
      {"default_datasets", "default_datasets"}, {"replace_keywords", "replace_keywords"},
      {"xianyv_title_links", "xianyv_title_links"}, {"web_cookies", "web_cookies"}};
  // All types are checked before the record is read and changed, so a refused request changes
  // nothing.
  for (const auto& [from, to] : lists)
    if (j.contains(from) && !j[from].is_array()) return refuse(std::string("参数格式错误：") + from);
  if (j.contains("settings_string") && !j["settings_string"].is_string()) return refuse("参数格式错误：settings_string");
  ojson rec = store_.user_record(user);
  // A list that is sent replaces the stored one whole, and one that is left out stays as it was.
  // `goods_settings`, for example, lands under `goodssettings`. `datasets` replaces the copy in
  // the user record, not the datasets in the store. `links_info` is absent from the table because
  // save_links_info() edits it entry by entry.
  for (const auto& [from, to] : lists)
    if (j.contains(from)) rec[to] = j[from];
  if (j.contains("settings_string")) rec["settings_string"] = j["settings_string"];
  // `ps` (the password digest) is not kept: the account holds its own verifier.
  store_.put_user_record(user, rec);
  return ojson{{"code", 1}, {"msg", "保存成功"}};
}

ojson Service::save_links_info(const ojson& j) {
  std::string user = text_of(j, "username");
  if (!signed_in(user, text_of(j, "token"))) return refuse(kExpired);
  if (!j.contains("index") || !j["index"].is_number_integer()) return refuse("参数格式错误：index");
  int64_t index = j["index"].get<int64_t>();
  std::string op = text_of(j, "operat");
  // The work is done on a copy of the record. Every refusal below returns before
  // put_user_record(), so the stored list stays as it was.
  ojson rec = store_.user_record(user);
  if (!rec.contains("links_info") || !rec["links_info"].is_array()) rec["links_info"] = ojson::array();
  ojson& list = rec["links_info"];
  // The index is a number chosen by the client, not a position in the array. Entries without an
  // integer index are passed over. `pos` points into `list` and becomes invalid once push_back()
  // or erase() has run; nothing uses it after that.
  auto pos = std::find_if(list.begin(), list.end(), [&](const ojson& e) {
    return e.is_object() && e.contains("index") && e["index"].is_number_integer() && e["index"].get<int64_t>() == index;
  });
  if (op == "add" || op == "change") {
    if (!j.contains("format_titles") || !j["format_titles"].is_array() || j["format_titles"].empty())
      return refuse("商品标题不能为空");
    for (const auto& t : j["format_titles"])
      if (!t.is_string()) return refuse("参数格式错误：format_titles");
    if (!j.contains("info") || !j["info"].is_string()) return refuse("参数格式错误：info");
    if (op == "add") {
      // Adding demands an unused index, while changing and deleting demand an existing one, so an
      // index stays unique within the list.
      if (pos != list.end()) return refuse("该编号的商品信息已存在，请刷新后重试");
      list.push_back(ojson{{"format_titles", j["format_titles"]}, {"info", j["info"]}, {"index", index}});
    } else {
      if (pos == list.end()) return refuse("商品信息不存在");
      (*pos)["format_titles"] = j["format_titles"];
      (*pos)["info"] = j["info"];
    }
  } else if (op == "delete") {
    if (pos == list.end()) return refuse("商品信息不存在");
    list.erase(pos);
  } else {
    return refuse("未知的操作");
  }
  store_.put_user_record(user, rec);
  return ojson{{"code", 1}, {"msg", "保存成功"}};
}

// ---- knowledge-base service -------------------------------------------------

std::optional<std::string> Service::key_owner(const std::string& key) {
  // Stops an empty key before the lookups, so it cannot match a record whose key is blank.
  if (key.empty()) return std::nullopt;
  // The account's general key and the key of any one dataset both lead to the username. The data
  // handlers then compare usernames, so either kind of key opens all collections of that owner.
  if (auto a = store_.account_by_general_key(key)) return a->username;
  if (auto d = store_.dataset_by_key(key)) return d->username;
  return std::nullopt;
}

ojson Service::chat_completions(const Request& req) {
  ojson body = lq::json::parse_outside_or_discarded(req.body);
  if (!body.is_object() || !body.contains("messages") || !body["messages"].is_array() || body["messages"].empty())
    return kb_error(400, "invalidRequest", "请求格式错误");
  std::string content;
  // Each match overwrites the one before, so the last user message with a string content is used
  // and the earlier history has no influence. If there is none, the content stays empty and the
  // request goes on.
  for (const auto& m : body["messages"])
    if (m.is_object() && m.value("role", "") == "user" && m.contains("content") && m["content"].is_string())
      content = m["content"].get<std::string>();
  std::string chat_id = text_of(body, "chatId");
  std::string key = bearer(req);
  const ojson& cfg = settings_.at("config");
  std::string emo_key = cfg.value("emo", ""), rewrite_key = cfg.value("rewrite_key", "");
  auto completion = [&](const std::string& text, const std::string& model) {
    return ojson{{"id", chat_id},
                 {"model", model},
                 {"usage", {{"prompt_tokens", 0}, {"completion_tokens", 0}, {"total_tokens", 0}}},
                 {"choices", ojson::array({ojson{{"message", {{"role", "assistant"}, {"content", text}}},
                                                 {"finish_reason", "stop"},
                                                 {"index", 0}}})}};
  };
  // The test for an empty key matters: `emo` and `rewrite_key` default to "", and a request
  // without a key would otherwise equal them and count as a helper.
  bool helper_key = !key.empty() && (key == emo_key || key == rewrite_key ||
                                     std::find(extra_rewrite_keys_.begin(), extra_rewrite_keys_.end(), key) !=
                                         extra_rewrite_keys_.end());
  if (helper_key) {
    // The marker sentence selects classification even under a rewrite key, and the `emo` key
    // selects it even without the marker. Everything else under a helper key is a rewrite.
    if (content.find("我需要分类的情景种类为：") != std::string::npos || key == emo_key)
      return completion(classify_scenario(content), "");
    return completion(rewrite_reply(content), "");
  }
  // The key has to single out one dataset to answer from, so the general key that key_owner()
  // accepts is not tried here.
  auto ds = store_.dataset_by_key(key);
  if (!ds) return kb_error(401, "unAuthApiKey", "无效的 API Key");
  return knowledge_answer(*ds, content, chat_id);
}

ojson Service::knowledge_answer(const Dataset& ds, const std::string& content, const std::string& chat_id) {
  ojson doc = parse_question_document(content);
  // The query is taken from `qa_word`, then `gust_question`, then the whole message, moving on
  // whenever the text is blank. A document lacking both fields is therefore matched as raw text.
  std::string query = doc.value("qa_word", "");
  if (trim(query).empty()) query = doc.value("gust_question", "");
  if (trim(query).empty()) query = content;
  std::string named = doc.value("dataset_id", "");
  if (!named.empty()) {
    // A dataset named in the document is checked for ownership and nothing more. An unknown id
    // passes, and the search still runs on `ds`, the dataset the key belongs to.
    auto other = store_.dataset_by_id(named);
    if (other && other->username != ds.username) return kb_error(403, "unAuthDataset", "无权访问该知识库");
  }
  double threshold = settings_.value("match_threshold", 0.2);
  struct Hit {
    Entry e;
    double score;
  };
  std::vector<Hit> hits;
  for (auto& e : store_.all_entries(ds.collection_id)) {
    // An entry may match by its question or by question and answer together, the latter weighted
    // 0.6 so that matches on the question lead. With similarities of 0.3 and 0.9 the score is
    // max(0.3, 0.54) = 0.54. Both are computed before `e` is moved into the hit list.
    double s = std::max(bigram_similarity(query, e.q), 0.6 * bigram_similarity(query, e.q + " " + e.a));
    if (s >= threshold) hits.push_back({std::move(e), s});
  }
  // The stable sort keeps entries with equal scores in the order the store returned them, so the
  // same question gets the same answer; the best three remain.
  std::stable_sort(hits.begin(), hits.end(), [](const Hit& x, const Hit& y) { return x.score > y.score; });
  if (hits.size() > 3) hits.resize(3);
  ojson quote = ojson::array();
  for (const auto& h : hits) {
    // Rounds to four decimals by adding a half and truncating: 0.123456 becomes 1234.56, then
    // 1235, then 0.1235. This holds for scores that are not negative.
    double v = static_cast<double>(static_cast<int64_t>(h.score * 10000 + 0.5)) / 10000;
    quote.push_back(ojson{{"q", h.e.q},
                          {"a", h.e.a},
                          {"score", ojson::array({ojson{{"type", "fullText"}, {"value", v}, {"index", 0}}})},
                          {"sourceName", ds.dataset_name}});
  }
  std::string reply;
  // The best hit supplies the reply. If its answer is empty, its question text is sent, as entries
  // may be stored with a question alone.
  if (!hits.empty()) reply = hits.front().e.a.empty() ? hits.front().e.q : hits.front().e.a;
  else reply = settings_.value("fallback_reply", "亲，这个问题我需要帮您确认一下，请稍等片刻～");
  // This object is serialised into the message's `content`, so the client has to parse JSON a
  // second time to reach `ai_reply` and `quote`.
  ojson answer{{"ai_reply", reply}, {"quote", quote}};
  // `ai_model` changes the name reported in the reply; the matching above does not depend on it.
  std::string model = doc.value("ai_model", ds.model);
  return ojson{{"id", chat_id},
               {"model", model},
               {"usage", {{"prompt_tokens", 0}, {"completion_tokens", 0}, {"total_tokens", 0}}},
               {"choices", ojson::array({ojson{{"message", {{"role", "assistant"}, {"content", answer.dump()}}},
                                               {"finish_reason", "stop"},
                                               {"index", 0}}})}};
}

ojson Service::data_list(const Request& req) {
  auto owner = key_owner(bearer(req));
  if (!owner) return kb_error(401, "unAuthApiKey", "无效的 API Key");
  ojson j = lq::json::parse_outside_or_discarded(req.body);
  if (!j.is_object()) return kb_error(400, "invalidRequest", "请求格式错误");
  auto d = store_.dataset_by_collection(text_of(j, "collectionId"));
  if (!d || d->username != *owner) return kb_error(403, "unAuthCollection", "无权访问该数据集合");
  // A missing value or one that is not an integer takes the fallback, so the string "2" as pageNum
  // gives page 1.
  auto integer = [&](const char* key, int64_t fallback) {
    if (!j.contains(key) || !j[key].is_number_integer()) return fallback;
    // A number beyond int64 arrives as unsigned; it reads as the largest.
    if (j[key].is_number_unsigned() && j[key].get<uint64_t>() > uint64_t(INT64_MAX)) return INT64_MAX;
    return j[key].get<int64_t>();
  };
  // The reply reports the page and size after clamping, not as requested: pageNum 0 comes back as
  // 1 and pageSize 5000 as 1000. That bound also makes the cast of `size` to int lossless.
  EntryPage pg = entry_page(integer("pageNum", 1), integer("pageSize", 25));
  int64_t page = pg.page, size = pg.size;
  int total = 0;
  auto rows = store_.entries(d->collection_id, text_of(j, "searchText"), pg.offset, static_cast<int>(size), &total);
  ojson list = ojson::array();
  for (const auto& e : rows)
    list.push_back(ojson{{"_id", e.id}, {"q", e.q}, {"a", e.a}, {"datasetId", d->dataset_id},
                         {"collectionId", e.collection_id}, {"chunkIndex", 0}});
  return kb_ok(ojson{{"data", list}, {"total", total}, {"pageNum", page}, {"pageSize", size}});
}

ojson Service::push_data(const Request& req) {
  // Adds `insertLen` 0 to each refusal, so a client that reads the count finds it in failed
  // replies too.
  auto refused = [](int code, const std::string& st, const std::string& m) {
    ojson r = kb_error(code, st, m);
    r["data"] = ojson{{"insertLen", 0}};
    return r;
  };
  auto owner = key_owner(bearer(req));
  if (!owner) return refused(401, "unAuthApiKey", "无效的 API Key");
  ojson j = lq::json::parse_outside_or_discarded(req.body);
  if (!j.is_object() || !j.contains("data") || !j["data"].is_array())
    return refused(400, "invalidRequest", "请求格式错误");
  auto d = store_.dataset_by_collection(text_of(j, "collectionId"));
  if (!d || d->username != *owner) return refused(403, "unAuthCollection", "无权访问该数据集合");
  // The batch is stored in one transaction: whole, or (on any failure) not at all.
  std::vector<std::pair<std::string, std::string>> rows;
  ojson errors = ojson::array();
  for (const auto& item : j["data"]) {
    // An item that is not an object gets an empty question and is sorted out below, so
    // text_of(item, "a") is reached for objects only. Items with a blank question return unchanged
    // in `error` without stopping the rest: three items with one blank give insertLen 2 and one
    // error. Questions are stored untrimmed.
    std::string q = item.is_object() ? text_of(item, "q") : "";
    if (trim(q).empty()) {
      errors.push_back(item);
      continue;
    }
    rows.emplace_back(std::move(q), text_of(item, "a"));
  }
  store_.add_entries(d->collection_id, rows);
  // `overToken` and `repeat` are always empty: no token limit or duplicate is reported here.
  return kb_ok(ojson{{"insertLen", rows.size()}, {"overToken", ojson::array()}, {"repeat", ojson::array()},
                     {"error", errors}});
}

ojson Service::update_data(const Request& req) {
  auto owner = key_owner(bearer(req));
  if (!owner) return kb_error(401, "unAuthApiKey", "无效的 API Key");
  ojson j = lq::json::parse_outside_or_discarded(req.body);
  if (!j.is_object()) return kb_error(400, "invalidRequest", "请求格式错误");
  // `id` takes precedence over `dataId` whenever the key is present, even if its value is empty.
  std::string id = j.contains("id") ? text_of(j, "id") : text_of(j, "dataId");
  auto e = store_.entry(id);
  // Ownership is followed from the entry to its collection, on to the dataset and its user. A
  // foreign entry is answered like a missing one.
  auto d = e ? store_.dataset_by_collection(e->collection_id) : std::nullopt;
  if (!e || !d || d->username != *owner) return kb_error(404, "dataNotFound", "数据不存在");
  // A field that is absent keeps its stored text. One sent as null or "" counts as empty, which
  // clears the answer but is refused for the question.
  std::string q = j.contains("q") ? text_of(j, "q") : e->q;
  std::string a = j.contains("a") ? text_of(j, "a") : e->a;
  if (trim(q).empty()) return kb_error(400, "invalidRequest", "问题不能为空");
  store_.update_entry(id, q, a);
  return kb_ok(ojson::object());
}

ojson Service::delete_data(const Request& req) {
  auto owner = key_owner(bearer(req));
  if (!owner) return kb_error(401, "unAuthApiKey", "无效的 API Key");
  // The id comes from the query string, which has the same syntax as a form body, and not from the
  // body.
  std::string id = parse_form(req.query).get("id");
  auto e = store_.entry(id);
  auto d = e ? store_.dataset_by_collection(e->collection_id) : std::nullopt;
  if (!e || !d || d->username != *owner) return kb_error(404, "dataNotFound", "数据不存在");
  store_.delete_entry(id);
  return kb_ok("success");
}

ojson Service::console_login(const Request& req) {
  ojson j = lq::json::parse_outside_or_discarded(req.body);
  if (!j.is_object()) return kb_error(400, "invalidRequest", "请求格式错误");
  std::string user = text_of(j, "username"), pw = text_of(j, "password");
  // The password goes to the store as received, so the client must send the digest, as it does for
  // login().
  if (!store_.check_password(user, pw)) return kb_error(403, "unAuthorization", "账号或密码错误");
  // Issued with the kind "console", the one app_detail() and app_publish() ask for when they look
  // up the token in the cookie.
  return kb_ok(ojson{{"user", {{"username", user}}}, {"token", store_.issue_token(user, "console")}});
}

ojson Service::app_detail(const Request& req) {
  auto who = store_.token_user(cookie_token(req), "console");
  if (!who) return kb_error(403, "unAuthorization", "请先登录");
  auto d = store_.dataset_by_app(parse_form(req.query).get("appId"));
  if (!d || d->username != *who) return kb_error(404, "appNotFound", "应用不存在");
  // Presents the dataset as an application with a single chat node, whose inputs carry the stored
  // model, prompt and dataset id.
  ojson modules = ojson::array({ojson{
      {"moduleId", "chatModule"},
      {"name", "AI 对话"},
      {"flowType", "chatNode"},
      {"inputs", ojson::array({ojson{{"key", "model"}, {"value", d->model}},
                               ojson{{"key", "systemPrompt"}, {"value", d->system_prompt}},
                               ojson{{"key", "datasets"}, {"value", ojson::array({ojson{{"datasetId", d->dataset_id}}})}}})},
      {"outputs", ojson::array()}}});
  return kb_ok(ojson{{"_id", d->app_id}, {"name", d->dataset_name}, {"type", "simple"}, {"version", "v2"},
                     {"modules", modules}, {"edges", ojson::array()}, {"chatConfig", ojson::object()}});
}

ojson Service::app_publish(const Request& req) {
  auto who = store_.token_user(cookie_token(req), "console");
  if (!who) return kb_error(403, "unAuthorization", "请先登录");
  auto d = store_.dataset_by_app(parse_form(req.query).get("appId"));
  if (!d || d->username != *who) return kb_error(404, "appNotFound", "应用不存在");
  ojson j = lq::json::parse_outside_or_discarded(req.body);
  // `nodes` has to be present, but its content is neither checked nor kept. app_detail() goes on
  // showing the model and prompt in the store, which set_app() changes.
  if (!j.is_object() || !j.contains("nodes")) return kb_error(400, "invalidRequest", "请求格式错误");
  return kb_ok(ojson::object());
}

// ---- helper applications ------------------------------------------------------

EntryPage entry_page(int64_t page, int64_t size) {
  EntryPage p;
  p.page = std::max<int64_t>(page, 1);
  p.size = std::clamp<int64_t>(size, 1, 1000);
  // (page - 1) * size without overflow: past INT64_MAX the offset saturates,
  // which SQLite's OFFSET reads as past the last row.
  int64_t before = p.page - 1;
  // Page 3 of size 25 gives 2 * 25 = 50. Comparing with the quotient tests for overflow without
  // causing it, and the division is valid because the size has been clamped to at least 1.
  p.offset = before > INT64_MAX / p.size ? INT64_MAX : before * p.size;
  return p;
}

ojson parse_question_document(const std::string& content) {
  ojson doc = lq::json::parse_outside_or_discarded(content);
  // Wrapping the text guarantees an object, which the value() calls in knowledge_answer() require.
  // Content such as "42" parses as JSON but is no object, and so is wrapped as well.
  if (doc.is_object()) return doc;
  // A document whose quotes were mangled on the way: read the question as text.
  return ojson{{"gust_question", content}};
}

std::string classify_scenario(const std::string& prompt) {
  const std::string head = "我需要分类的情景种类为：";
  const std::string tail = "请为我判断";
  // The prompt is split at `head`: the conversation before it, the list of scenarios after it, cut
  // off where `tail` begins. Without `head` the list is empty and the fixed phrase below is
  // returned.
  size_t hs = prompt.find(head);
  std::string chat = hs == std::string::npos ? prompt : prompt.substr(0, hs);
  std::string list = hs == std::string::npos ? "" : prompt.substr(hs + head.size());
  size_t ts = list.find(tail);
  if (ts != std::string::npos) list = list.substr(0, ts);
  // The buyer's newest words decide; fall back to the whole conversation.
  const std::string newest = "客户最新未回复的消息：";
  const std::string coming = "AI客服机器人即将回复的消息：";
  size_t ns = chat.find(newest);
  if (ns != std::string::npos) {
    chat = chat.substr(ns + newest.size());
    size_t cs = chat.find(coming);
    if (cs != std::string::npos) chat = chat.substr(0, cs);
  }
  std::vector<std::string> lines;
  size_t start = 0;
  // Splits the list into trimmed lines and drops blank ones, so blank lines at the end cannot take
  // the place of the closing "none of these" line.
  while (start < list.size()) {
    size_t nl = list.find('\n', start);
    std::string line = trim(list.substr(start, nl == std::string::npos ? std::string::npos : nl - start));
    if (!line.empty()) lines.push_back(line);
    if (nl == std::string::npos) break;
    start = nl + 1;
  }
  if (lines.empty()) return "当前聊天状态不属于以上情景";
  const std::string comma = "，";
  int best = -1, best_score = 0;
  for (size_t i = 0; i + 1 < lines.size(); ++i) {  // the last line is "none of these"
    size_t c = lines[i].find(comma);
    // The text up to the first full-width comma is a label and is left out of the scoring:
    // "情景1，客户要求退款" is compared as "客户要求退款". The comma takes three bytes in UTF-8, hence its size()
    // and not 1.
    std::string desc = c == std::string::npos ? lines[i] : lines[i].substr(c + comma.size());
    int s = shared_bigrams(desc, chat);
    // Strictly greater, so the earlier line wins a tie and a score of 0 never wins: scores of 2, 3
    // and 3 select the second line.
    if (s > best_score) {
      best_score = s;
      best = static_cast<int>(i);
    }
  }
  // The whole line is returned, label included. With no shared bigrams, or with a single line in
  // the list, the last line is the answer.
  return best >= 0 ? lines[best] : lines.back();
}

std::string rewrite_reply(const std::string& text) {
  const std::string mark = "即将发送的重复消息：";
  size_t m = text.find(mark);
  // Without the mark the whole text is taken as the reply to repeat.
  std::string reply = trim(m == std::string::npos ? text : text.substr(m + mark.size()));
  const std::string qin = "亲，";
  // Drops a greeting already there, since the new opening brings its own: "亲，在的" becomes
  // "亲，再跟您说明一下：在的".
  if (reply.rfind(qin, 0) == 0) reply = reply.substr(qin.size());
  return "亲，再跟您说明一下：" + reply;
}

}  // namespace lq::standin::detail
