// The settings string (26 comma-separated fields that travel to the service
// in the user record), the nickname list and the credentials file.
#include <cctype>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "base/paths.h"
#include "params/detail.h"
#include "params/params.h"
#include "params/protect.h"
#include "params/settings_changes.h"

namespace lq::params {
namespace {

// The number of fields generate_settings_string writes and settings_string_with requires.
// Positions count from 0 to 25 and are written out as plain numbers below, so a new field has to
// change the writer, apply_settings_fields, settings_string_with and this count together.
constexpr int kFields = 26;
const std::string kWideComma = "，";
const std::string kWideAt = "＠";

// Steps past each inserted text, so a replacement that itself contains `from` is not replaced
// again. `from` must not be empty: an empty match is found at every step and the loop would not
// end.
std::string replace_all(std::string s, const std::string& from, const std::string& to) {
  for (size_t at = 0; (at = s.find(from, at)) != std::string::npos; at += to.size())
    s.replace(at, from.size(), to);
  return s;
}

// Keeps empty pieces, which is what holds the field positions steady: "a,,b" gives "a", "" and
// "b", and an empty string gives one empty piece. `sep` must not be empty, or the search never
// moves on.
std::vector<std::string> split(const std::string& s, const std::string& sep) {
  std::vector<std::string> out;
  size_t start = 0;
  while (true) {
    size_t at = s.find(sep, start);
    if (at == std::string::npos) {
      out.push_back(s.substr(start));
      return out;
    }
    out.push_back(s.substr(start, at - start));
    start = at + sep.size();
  }
}

// Used for lists, where an empty field has to mean no items; plain split would give a list holding
// one empty name.
std::vector<std::string> split_nonempty(const std::string& s, const std::string& sep) {
  std::vector<std::string> out;
  for (auto& p : split(s, sep))
    if (!p.empty()) out.push_back(p);
  return out;
}

// Joins the half-open range from `from` up to but not including `to`, with `to` cut to the size of
// the list. An empty range gives an empty string.
std::string join(const std::vector<std::string>& v, const std::string& sep, size_t from = 0,
                 size_t to = std::string::npos) {
  std::string out;
  to = std::min(to, v.size());
  for (size_t i = from; i < to; ++i) {
    if (i > from) out += sep;
    out += v[i];
  }
  return out;
}

// The cast matters for non-ASCII text: std::tolower is undefined for a negative char.
std::string lower(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Text fields may not hold the field separator.
std::string text_field(const std::string& s) { return replace_all(s, ",", kWideComma); }

// List items may hold neither the field nor the item separator.
std::string list_field(const std::vector<std::string>& items) {
  // "a,b@c" becomes "a，b＠c" and so stays one item. Reading does not turn the wide characters back,
  // so the item keeps them after a round trip.
  std::vector<std::string> clean;
  for (auto& i : items) clean.push_back(replace_all(text_field(i), "@", kWideAt));
  return join(clean, "@");
}

std::string bool_field(bool b) { return b ? "True" : "False"; }

// Anything but "true" in some mix of cases counts as false, including an empty field, "1" and text
// with spaces around it.
bool read_bool(const std::string& s) { return lower(s) == "true"; }

// A decimal integer, surrounding white space and a sign allowed.
int read_int(const std::string& field) {
  std::string s = detail::strip(field);
  size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  // Catches an empty field as well as a lone sign.
  if (i == s.size()) throw std::invalid_argument("not an integer: " + field);
  // std::stoi alone would take "12abc" as 12, so every character after the sign is checked first.
  // A number too large for int still throws, from std::stoi itself.
  for (size_t j = i; j < s.size(); ++j)
    if (!std::isdigit(static_cast<unsigned char>(s[j])))
      throw std::invalid_argument("not an integer: " + field);
  return std::stoi(s);
}

// Accepts exactly 64 hexadecimal digits in either case. The credentials reader uses this to tell a
// bare digest from a protected one, and to check what unprotecting gave.
bool is_plain_digest(const std::string& s) {
  if (s.size() != 64) return false;
  for (char c : s)
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
  return true;
}

}  // namespace

// The order of the pushes is the format: apply_settings_fields reads the same positions back. Free
// text goes through text_field or list_field, because one stray comma would shift every field
// after it.
void Params::generate_settings_string() {
  // Field 1 carries the password digest, which the same save sends as `ps`.
  std::vector<std::string> f;
  f.reserve(kFields);
  f.push_back(text_field(local_account.get()));
  f.push_back(text_field(saved_password.get()));
  f.push_back(list_field(selected_platforms.get()));
  f.push_back(text_field(pdd_name.get()));
  f.push_back(bool_field(open_emo));
  f.push_back(std::to_string(card_wait.load()));
  f.push_back(text_field(stop_key.get()));
  f.push_back(text_field(notice_number.get()));
  f.push_back(std::to_string(check_wait.load()));
  f.push_back(bool_field(wechat_reply_all_group));
  f.push_back(list_field(wechat_reply_groups.get()));
  f.push_back(bool_field(wechat_reply_only_at));
  f.push_back(list_field(wechat_my_name_in_group.get()));
  f.push_back(bool_field(wechat_reply_single));
  f.push_back(list_field(wechat_exclude.get()));
  f.push_back(bool_field(wait_check));
  f.push_back(text_field(accept_seller_msg.get()));
  f.push_back(bool_field(qianniu_keep_check));
  f.push_back(bool_field(open_img_recongnize));
  f.push_back(bool_field(add_hello_if_not_gust_question));
  f.push_back(bool_field(use_pdd_web));
  f.push_back(bool_field(allow_change_address));
  f.push_back(bool_field(refuse_change_address));
  f.push_back(bool_field(use_doudian_web));
  f.push_back(bool_field(auto_refresh));
  f.push_back(std::to_string(recongnize_img_count.load()));
  settings_string.set(join(f, ","));
}

std::string Params::check_setting_string(const std::string& settings_string) {
  // Field 3 (the nicknames) may have been typed with ASCII commas. It ends
  // before the first later field that is a truth value as a whole, which
  // field 4 always is.
  std::vector<std::string> f = split(settings_string, ",");
  if (f.size() < 5) return settings_string;
  // Zero stands for "no truth value found"; a real find is at least 4, where the search starts.
  size_t end = 0;
  for (size_t j = 4; j < f.size(); ++j) {
    std::string l = lower(f[j]);
    if (l == "true" || l == "false") {
      end = j;
      break;
    }
  }
  // At 4 the nicknames already fill just one field, so there is nothing to mend.
  if (end == 0 || end == 4) return settings_string;
  std::vector<std::string> out(f.begin(), f.begin() + 3);
  // For "u,p,s,a,b,True,5" the truth value is found at 5, so pieces 3 and 4 are joined to "a，b"
  // and True moves back to position 4.
  out.push_back(join(f, kWideComma, 3, end));
  out.insert(out.end(), f.begin() + static_cast<long>(end), f.end());
  return join(out, ",");
}

// A settings string already held wins, and its mended form is stored back. Only when there is none
// is the first line of the local settings read, which also supplies the user name and password
// digest.
void Params::read_from_local_db_and_cloud() {
  std::vector<std::string> fields;
  std::string ss = settings_string.get();
  if (!ss.empty()) {
    ss = check_setting_string(ss);
    settings_string.set(ss);
    fields = split(ss, ",");  // fields 0 and 1 are never taken from here
  } else {
    Texts lines = local_settings.get();
    if (lines.empty()) return;
    std::string line = lines.front();
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    fields = split(check_setting_string(line), ",");
    if (fields.size() >= 2) {
      saved_username.set(fields[0]);
      // The digest may stand in the line bare or protected. One that cannot be recovered as 64
      // hexadecimal digits leaves the saved password empty.
      if (is_plain_digest(fields[1])) {
        saved_password.set(fields[1]);
      } else {
        auto plain = protector().unprotect(fields[1]);
        saved_password.set(plain && is_plain_digest(*plain) ? *plain : "");
      }
    }
  }
  // The two-field line that save_local_data writes stops here: it carries credentials but no
  // settings.
  if (fields.size() >= 8) apply_settings_fields(fields);
}

void Params::apply_settings_fields(const Texts& f) {
  // A short or malformed string assigns what it can, in field order.
  try {
    // at() throws on a missing field, and that ends the whole pass: with eight fields, 2 to 7 are
    // taken and the read of field 8 stops it. Settings not reached keep their earlier values.
    selected_platforms.set(split_nonempty(f.at(2), "@"));
    pdd_name.set(f.at(3));
    // Has to follow the line above, since the names may be derived from pdd_name; it may also
    // overwrite pdd_name from default_datasets.
    generate_mynames();
    open_emo = read_bool(f.at(4));
    card_wait = read_int(f.at(5));
    stop_key.set(f.at(6));
    notice_number.set(f.at(7));
    check_wait = read_int(f.at(8));
    wechat_reply_all_group = read_bool(f.at(9));
    wechat_reply_groups.set(split_nonempty(f.at(10), "@"));
    wechat_reply_only_at = read_bool(f.at(11));
    wechat_my_name_in_group.set(split_nonempty(f.at(12), "@"));
    wechat_reply_single = read_bool(f.at(13));
    wechat_exclude.set(split_nonempty(f.at(14), "@"));
    wait_check = read_bool(f.at(15));
    accept_seller_msg.set(f.at(16));
    qianniu_keep_check = read_bool(f.at(17));
    open_img_recongnize = read_bool(f.at(18));
    add_hello_if_not_gust_question = read_bool(f.at(19));
    use_pdd_web = read_bool(f.at(20));
    allow_change_address = read_bool(f.at(21));
    refuse_change_address = read_bool(f.at(22));
    use_doudian_web = read_bool(f.at(23));
    auto_refresh = read_bool(f.at(24));
    // The web consoles reload hourly while the switch is on, in effect never
    // while it is off (180 days).
    refresh_interval = auto_refresh ? 3600 : 15552000;
    // Read last, so a string ending at field 24 still gets its refresh interval before this
    // throws.
    recongnize_img_count = read_int(f.at(25));
  } catch (const std::exception&) {
  }
}

// With more than one default dataset, the nicknames come from those after the first, and pdd_name
// is rewritten to match. Otherwise they are split out of pdd_name.
void Params::generate_mynames() {
  auto dd = default_datasets.get();
  if (dd->is_array() && dd->size() > 1) {
    Texts names;
    // Throws when an element has no text under nick_name. Nothing has been set by then, so mynames
    // and pdd_name both stay as they were.
    for (size_t i = 1; i < dd->size(); ++i) names.push_back((*dd)[i].at("nick_name").get<std::string>());
    mynames.set(names);
    pdd_name.set(join(names, kWideComma));
    return;
  }
  std::string p = pdd_name.get();
  // The wide comma takes precedence: "a，b,c" gives "a" and "b,c". ASCII commas separate names only
  // where no wide one occurs.
  if (p.find(kWideComma) != std::string::npos)
    mynames.set(split_nonempty(p, kWideComma));
  else if (p.find(',') != std::string::npos)
    mynames.set(split_nonempty(p, ","));
  else
    mynames.set(p.empty() ? Texts{} : Texts{p});
}

// The settings string with an editor's staged values in place of the live
// ones. The live string is rebuilt first (and kept, as every save does);
// the staged fields are then written over their places.
std::string Params::settings_string_with(const SettingsChanges& c) {
  generate_settings_string();
  std::vector<std::string> f = split(settings_string.get(), ",");
  // The positions below hold only for exactly 26 fields; with another count the live string is
  // returned without the staged values.
  if (f.size() != kFields) return settings_string.get();
  // An unset value leaves the live field alone, while a staged empty text or list clears it.
  // Staged text is escaped like live text, so it cannot shift the fields.
  auto text = [&](size_t i, const std::optional<std::string>& v) {
    if (v) f[i] = text_field(*v);
  };
  auto list = [&](size_t i, const std::optional<Texts>& v) {
    if (v) f[i] = list_field(*v);
  };
  auto flag = [&](size_t i, const std::optional<bool>& v) {
    if (v) f[i] = bool_field(*v);
  };
  // These positions must match the push order in generate_settings_string. Fields 0 to 2, 4 to 8
  // and 15 to 17 have no staged counterpart and go out with their live values.
  text(3, c.pdd_name);
  flag(9, c.wechat_reply_all_group);
  list(10, c.wechat_reply_groups);
  flag(11, c.wechat_reply_only_at);
  list(12, c.wechat_my_name_in_group);
  flag(13, c.wechat_reply_single);
  list(14, c.wechat_exclude);
  flag(18, c.open_img_recongnize);
  flag(19, c.add_hello_if_not_gust_question);
  flag(20, c.use_pdd_web);
  flag(21, c.allow_change_address);
  flag(22, c.refuse_change_address);
  flag(23, c.use_doudian_web);
  flag(24, c.auto_refresh);
  if (c.recongnize_img_count) f[25] = std::to_string(*c.recongnize_img_count);
  return join(f, ",");
}

// Takes the staged scalar values into Params after an accepted save.
void Params::commit_settings(const SettingsChanges& c, const std::string& settings) {
  // Two helpers because plain values are assigned, while texts and lists are replaced through
  // set(). Both skip what was not staged.
  auto put = [](auto& into, const auto& v) {
    if (v) into = *v;
  };
  auto set = [](auto& into, const auto& v) {
    if (v) into.set(*v);
  };
  set(pdd_name, c.pdd_name);
  set(mynames, c.mynames);
  put(wechat_reply_all_group, c.wechat_reply_all_group);
  set(wechat_reply_groups, c.wechat_reply_groups);
  put(wechat_reply_only_at, c.wechat_reply_only_at);
  set(wechat_my_name_in_group, c.wechat_my_name_in_group);
  put(wechat_reply_single, c.wechat_reply_single);
  set(wechat_exclude, c.wechat_exclude);
  put(open_img_recongnize, c.open_img_recongnize);
  put(add_hello_if_not_gust_question, c.add_hello_if_not_gust_question);
  put(use_pdd_web, c.use_pdd_web);
  put(allow_change_address, c.allow_change_address);
  put(refuse_change_address, c.refuse_change_address);
  put(use_doudian_web, c.use_doudian_web);
  put(auto_refresh, c.auto_refresh);
  put(recongnize_img_count, c.recongnize_img_count);
  // Not derived from auto_refresh here, unlike in apply_settings_fields: an edit that flips the
  // switch must stage the interval too.
  put(refresh_interval, c.refresh_interval);
  put(xianyv_count, c.xianyv_count);
  put(pdd_count, c.pdd_count);
  put(jingdong_count, c.jingdong_count);
  put(doudian_count, c.doudian_count);
  // Stored as passed in, not rebuilt, so the caller has to hand over the string that already
  // includes the staged values.
  settings_string.set(settings);
}

void Params::save_local_data() {
  std::string line = local_account.get() + "," + protector().protect(saved_password.get());
  // The file is written before local_settings changes, so a failed write throws and leaves the
  // lines in memory as they were.
  if (!lq::base::write_private_file(file_path, line)) throw std::runtime_error("cannot write the credentials file");
  local_settings.set({line});
}

namespace detail {

// Text that is all white space gives an empty string; the second loop stops at `b`, so the length
// cannot go below zero.
std::string strip(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
  return s.substr(b, e - b);
}

ojson default_paths() {
  // Parsed anew on each call, so every caller gets a copy of its own to change. Malformed text
  // here would throw at run time, not fail the build.
  return ojson::parse(R"({
    "doudian": {
      "gust_name": [0, 2, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0],
      "myname": [0, 2, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0],
      "home": [0, 2, 0],
      "msg_container": [0, 2, 0, 0, 0],
      "trans_to_people": [0, 2, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 6, 0, 1, 0, 1, 1, 0, 0, 0, 0, 0, 0],
      "trans_to_group": [0, 2, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 6, 0, 1, 0, 1, 1, 0, 0, 0, 0, 1, 0],
      "send_box": [0, 2, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 6, 0, 1, 5, 2]
    },
    "qianniu": {
      "msg_document": [1, 0, 0, 0],
      "msg_container_from_msg_document": [0, 0, 0, 0, 0],
      "gust_name": [0, 0, 0, 0, 0, 0, 0, 0, 1]
    }
  })");
}

}  // namespace detail
}  // namespace lq::params
