/*
 * Splits the service's user record into parts that can be used and parts that must go back
 * untouched, and merges saved logins by key. read_user_record does the split; with_left_out and
 * all_cookies join the two sides again for sending. merge_cookies compares three login lists and
 * reports which keys went as held here, and cookies_base_after takes such keys to move the base
 * forward. Nothing here keeps state between calls.
 */
#include "params/user_record.h"

#include <algorithm>
#include <cstddef>
#include <map>
#include <set>

#include "params/detail.h"

namespace lq::params::detail {
namespace {

constexpr const char* kReplacement = "\xEF\xBF\xBD";  // U+FFFD in UTF-8

// A missing key and a value that is not a string both give empty text, so callers cannot tell the
// two apart.
std::string text_or_empty(const ojson& v, const char* key) {
  auto it = v.find(key);
  return it != v.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// A login's name and platform as the seller reads them.
std::string login_name(const ojson& login) {
  std::string name = text_or_empty(login, "name"), platform = text_or_empty(login, "platform");
  return "“" + name + "”" + (platform.empty() ? "" : "（" + platform + "）");
}

}  // namespace

bool is_saved_list(const std::string& key) {
  for (const RecordList& l : kRecordLists)
    if (key == l.key) return key != "links_info";
  return false;
}

const char* list_title(const std::string& key) {
  for (const RecordList& l : kRecordLists)
    if (key == l.key) return l.title;
  // These two keys are not in kRecordLists, so they are tested apart; an unknown key gives an
  // empty title, not a null pointer.
  if (key == "web_cookies") return "网页登录记录";
  if (key == "settings_string") return "接待设置";
  return "";
}

bool holds_replacement(const ojson& v) {
  if (v.is_string()) return v.get_ref<const std::string&>().find(kReplacement) != std::string::npos;
  if (v.is_object()) {
    for (auto it = v.begin(); it != v.end(); ++it)
      if (it.key().find(kReplacement) != std::string::npos || holds_replacement(*it)) return true;
    return false;
  }
  if (v.is_array()) {
    for (const ojson& item : v)
      if (holds_replacement(item)) return true;
  }
  return false;
}

UserRecord read_user_record(const ojson& v, bool repaired, const std::string& me,
                            const std::function<std::optional<std::string>(const std::string&)>& unseal) {
  UserRecord r;
  // Returns a fresh record with only `why` set, so lists already read into r never reach the
  // caller of a refused read.
  auto refuse = [&](const std::string& why) {
    UserRecord none;
    none.why = why;
    return none;
  };
  if (!v.is_object()) return refuse("服务器未返回账号数据");
  // U+FFFD counts as damage only when the reply was repaired; otherwise it is ordinary text and
  // the entry is kept.
  auto unreadable = [&](const ojson& item) { return repaired && holds_replacement(item); };

  for (const RecordList& l : kRecordLists) {
    auto it = v.find(l.key);
    if (it == v.end()) continue;
    if (!it->is_array()) return refuse(std::string("账号数据中的“") + l.title + "”无法读取");
    ojson list = ojson::array();
    size_t n = 0;
    for (const ojson& item : *it) {
      ++n;
      if (!item.is_object() || unreadable(item)) {
        r.warnings.push_back(std::string("“") + l.title + "”中的第" + std::to_string(n) +
                             "条无法读取，已跳过（云端的这一条未作改动）");
        // The warning counts from 1, the stored place from 0: an unreadable third entry is
        // reported as 3 and kept as [2, item].
        r.left_out[l.key].push_back(ojson::array({n - 1, item}));
        continue;
      }
      list.push_back(item);
    }
    r.lists[l.key] = std::move(list);
  }

  if (auto it = v.find("settings_string"); it != v.end() && !it->is_null()) {
    if (!it->is_string() || unreadable(*it)) return refuse("账号数据中的“接待设置”无法读取");
    r.settings_string = it->get<std::string>();
  }
  if (auto it = v.find("general_apikey"); it != v.end() && !it->is_null()) {
    // Only an object or array is refused by type; a number or boolean goes through as_text like a
    // string.
    if (it->is_structured() || unreadable(*it)) return refuse("账号数据中的知识库密钥无法读取");
    r.general_apikey = as_text(*it);
  }

  // Saved web logins: this machine's (or no machine's) are ours. Cookies
  // sealed by an earlier version are unsealed where the key is at hand; a
  // login that cannot be read here, like every other machine's login, is
  // set aside and sent back as it came with every save, never dropped.
  if (auto it = v.find("web_cookies"); it != v.end()) {
    if (!it->is_array()) return refuse("账号数据中的“网页登录记录”无法读取");
    for (const ojson& item : *it) {
      if (!item.is_object()) {
        r.kept_cookies.push_back(item);
        continue;
      }
      auto mac = item.find("mac_address");
      // A mac_address that is neither null nor a string fails all three tests, so such a login is
      // kept as another machine's.
      bool mine = mac == item.end() || mac->is_null() || (mac->is_string() && *mac == me);
      if (!mine) {
        r.kept_cookies.push_back(item);
        continue;
      }
      if (unreadable(item)) {
        r.warnings.push_back("网页登录记录" + login_name(item) + "含有无法识别的字符，已跳过（云端的这一条未作改动）");
        r.kept_cookies.push_back(item);
        continue;
      }
      // Unsealing works on a copy, because item must still be unchanged if it has to go to
      // kept_cookies below.
      ojson copy = item;
      auto c = copy.find("cookies");
      if (c != copy.end() && c->is_string()) {
        auto plain = unseal ? unseal(c->get<std::string>()) : std::nullopt;
        // Parsing with exceptions off yields a discarded value for bad text, and a missing or
        // failed unseal yields null. Neither is an array, so both cases end in kept_cookies.
        ojson list = plain ? ojson::parse(*plain, nullptr, false) : ojson(nullptr);
        if (!list.is_array()) {
          r.kept_cookies.push_back(item);
          continue;
        }
        *c = std::move(list);
      }
      r.own_cookies.push_back(std::move(copy));
    }
  }
  r.record = v;
  r.ok = true;
  return r;
}

ojson with_left_out(const UserRecord& r, const std::string& key, ojson list) {
  auto it = r.left_out.find(key);
  if (it == r.left_out.end() || !list.is_array()) return list;
  // In the order of their places, each where it stood while the list is
  // that long.
  for (const ojson& e : *it) {
    // Places ascend, so each insertion restores the index the next one relies on. From [a, X, b,
    // Y] with X and Y unreadable, list is [a, b]: X goes in at 1, then Y at min(3, 3), giving the
    // old order. If b was deleted meanwhile, Y goes in at min(3, 2), the end.
    const size_t at = std::min(e[0].get<size_t>(), list.size());
    list.insert(list.begin() + static_cast<std::ptrdiff_t>(at), e[1]);
  }
  return list;
}

ojson all_cookies(const UserRecord& r) {
  ojson out = r.own_cookies;
  for (const ojson& item : r.kept_cookies) out.push_back(item);
  return out;
}

// The order of the tests matters: no change here is settled first. With base 1 and mine 1, theirs
// 3 gives theirs; with mine 2, theirs 1 or 2 gives mine and theirs 3 gives conflict.
Pick pick(const ojson& mine, const ojson& base, const ojson& theirs) {
  if (same_json(mine, base)) return Pick::theirs;
  if (same_json(theirs, base) || same_json(theirs, mine)) return Pick::mine;
  return Pick::conflict;
}

// The separators keep name "ab" with platform "c" apart from name "a" with platform "bc". An entry
// that is not an object is keyed by its own dump, where the replace handler prevents a throw on
// invalid UTF-8.
std::string cookie_key(const ojson& login, const std::string& me) {
  if (!login.is_object()) return "\x1e" + login.dump(-1, ' ', false, ojson::error_handler_t::replace);
  auto mac = login.find("mac_address");
  std::string machine = mac == login.end() || mac->is_null() ? me : text_or_empty(login, "mac_address");
  return text_or_empty(login, "name") + "\x1f" + text_or_empty(login, "platform") + "\x1f" + machine;
}

namespace {

// The logins of a list by key, a second login of the same key numbered.
struct Keyed {
  std::vector<std::string> order;
  // Points into the list given to the constructor, which must outlive this object and not be
  // changed meanwhile.
  std::map<std::string, const ojson*> at;

  Keyed(const ojson& list, const std::string& me) {
    if (!list.is_array()) return;
    std::map<std::string, int> seen;
    for (const ojson& item : list) {
      std::string k = cookie_key(item, me);
      // Three logins with key k become k, k+1D+"1" and k+1D+"2" (1D being the separator byte), so
      // duplicates are paired across lists by their order.
      int n = seen[k]++;
      if (n > 0) k += "\x1d" + std::to_string(n);
      order.push_back(k);
      at[k] = &item;
    }
  }
  const ojson* find(const std::string& k) const {
    auto it = at.find(k);
    return it == at.end() ? nullptr : it->second;
  }
};

bool same_login(const ojson* a, const ojson* b) {
  // Two absent logins are equal; an absent and a present one differ, which is how additions and
  // removals show up as changes.
  if (!a || !b) return a == b;
  return same_json(*a, *b);
}

}  // namespace

CookieMerge merge_cookies(const ojson& mine, const ojson& base, const ojson& theirs, const std::string& me) {
  Keyed m(mine, me), b(base, me), t(theirs, me);
  CookieMerge out;
  std::set<std::string> done;
  // With base [A, B], mine [A, B2, C] and theirs [A2, B, D], the result is [A2, B2, D, C] and
  // sent_mine holds the keys of B and C. A login removed here is also listed in sent_mine but adds
  // nothing to out.
  auto decide = [&](const std::string& k) {
    if (!done.insert(k).second) return;
    const ojson* here = m.find(k);
    if (same_login(here, b.find(k))) {
      if (const ojson* there = t.find(k)) out.out.push_back(*there);
      return;
    }
    out.sent_mine.push_back(k);
    if (here) out.out.push_back(*here);
  };
  for (const std::string& k : t.order) decide(k);
  for (const std::string& k : m.order) decide(k);
  return out;
}

// Keeps the order of base and appends logins new in mine. In the merge example, base [A, B]
// becomes [A, B2, C]. A stays although A2 was sent, so while mine still holds A the next merge
// sees it as unchanged here and takes the service's value.
ojson cookies_base_after(const ojson& base, const ojson& mine, const std::vector<std::string>& keys,
                         const std::string& me) {
  Keyed b(base, me), m(mine, me);
  std::set<std::string> changed(keys.begin(), keys.end());
  ojson out = ojson::array();
  for (const std::string& k : b.order) {
    if (!changed.count(k)) {
      out.push_back(*b.find(k));
    } else if (const ojson* here = m.find(k)) {
      out.push_back(*here);
    }
  }
  for (const std::string& k : m.order)
    if (changed.count(k) && !b.find(k)) out.push_back(*m.find(k));
  return out;
}

}  // namespace lq::params::detail
