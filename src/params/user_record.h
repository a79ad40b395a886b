// The user record as the service holds it: reading it into what Params
// keeps (entries that cannot be read set aside, a record that cannot be read
// refused whole), and the merge with which a whole-record save keeps what
// the service holds wherever the seller changed nothing.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace lq::params::detail {

using ojson = nlohmann::ordered_json;

// A rule list of the user record: its key there, the name the seller knows
// it by, and whether a record without it empties the list (else it is left
// as it was).
struct RecordList {
  const char* key;
  const char* title;
  bool empty_when_missing;
};
inline constexpr RecordList kRecordLists[] = {
    {"goodssettings", "知识库和商品关系", true},   {"emosettings", "情景监控", true},
    {"datasets", "知识库", true},                  {"keywords", "关键词回复", false},
    {"default_datasets", "默认知识库", false},      {"replace_keywords", "替换词", false},
    {"links_info", "商品信息", false},              {"xianyv_title_links", "闲鱼链接", true},
};
// The lists a settings save sends (all of kRecordLists but links_info).
bool is_saved_list(const std::string& key);
const char* list_title(const std::string& key);

// What a read of the user record gave.
struct UserRecord {
  bool ok = false;
  std::string why;  // not ok: what could not be read, for the seller
  ojson record;     // the record as it came (ok only)
  // The lists it holds, readable entries only (a key the record lacks is
  // absent here).
  ojson lists = ojson::object();
  std::optional<std::string> settings_string;
  std::optional<std::string> general_apikey;
  // Saved web logins: this machine's (or no machine's) that can be used,
  // cookie lists unsealed; the others (other machines', unreadable) as they
  // came, to be sent back with every save.
  ojson own_cookies = ojson::array();
  ojson kept_cookies = ojson::array();
  // Entries left out or set aside because they could not be read.
  std::vector<std::string> warnings;
  // The entries of each list that were left out, as they came, each with
  // its place in the list ([place, entry]): a save of the list sends them
  // back (with_left_out), so that the service's entry stays as it was.
  ojson left_out = ojson::object();
};

// `list` as Params sends it, with the entries of the record's list `key`
// that could not be read put back at their places (or at its end).
ojson with_left_out(const UserRecord& r, const std::string& key, ojson list);

// Reads `value`, the `user_data` of the service's reply. `repaired`: bytes
// of the reply that were not UTF-8 were read as U+FFFD, so a text holding
// U+FFFD is one that could not be read. `me` is this machine's device id;
// `unseal` opens cookies sealed by an earlier version (nullopt when it
// cannot). Anything but a record whose lists are lists (and whose settings
// string is a text) is not ok: nothing of it may be taken.
UserRecord read_user_record(const ojson& value, bool repaired, const std::string& me,
                            const std::function<std::optional<std::string>(const std::string&)>& unseal);

// The web logins of a record as Params sends them: this machine's first,
// then those set aside.
ojson all_cookies(const UserRecord& r);

// ---------------------------------------------------------------- merge

// One unit of a save (a list, a field of the settings string, a saved web
// login): what Params holds now (`mine`), what it held when the service
// last agreed with it (`base`) and what the service holds now (`theirs`).
// A unit the seller left unchanged goes as the service holds it; one the
// seller changed goes as Params holds it where the service kept the value
// it had (or holds the same); else the two conflict.
enum class Pick { theirs, mine, conflict };
Pick pick(const ojson& mine, const ojson& base, const ojson& theirs);

// The keyed merge of the saved web logins (each login identified by its
// name, platform and machine, a login of no machine taken as this one's,
// `me`). Unchanged logins go as the service holds
// them, those added, changed or removed here as here; where both sides
// changed one, this machine's goes. `sent_mine` lists the keys sent as
// Params holds them.
struct CookieMerge {
  ojson out = ojson::array();
  std::vector<std::string> sent_mine;
};
std::string cookie_key(const ojson& login, const std::string& me);
CookieMerge merge_cookies(const ojson& mine, const ojson& base, const ojson& theirs, const std::string& me);
// `base` with the logins of `keys` as `mine` holds them (removed where mine
// has none).
ojson cookies_base_after(const ojson& base, const ojson& mine, const std::vector<std::string>& keys,
                         const std::string& me);

// Whether a text holds U+FFFD, anywhere in `v` (keys included).
bool holds_replacement(const ojson& v);

// What the service held, unit by unit, when Params last agreed with it: the
// base of the merge. Made by a successful read of the user record; a save
// is sent only while there is one.
struct SavedBase {
  ojson lists = ojson::object();  // the saved lists, by their key in the record
  std::string settings_mine;      // the settings string Params built then
  std::string settings_theirs;    // the settings string the service held then
  ojson cookies = ojson::array(); // the saved web logins (this machine's, then those set aside)
};

}  // namespace lq::params::detail
