// Saved web logins and the browser-window registry. Every operation changes
// the lists under one lock, as one step; the settings save that may follow
// runs outside it.
#include <ctime>

#include <nlohmann/json.hpp>

#include "json/fields.h"
#include "params/params.h"

namespace lq::params {
namespace {

// Both fields must be present and be strings, so an entry without a name does not match even an
// empty name. The machine is not compared; callers that care check mac_address themselves.
bool same_account(const ojson& item, const std::string& name, const std::string& platform) {
  if (!item.is_object()) return false;
  auto n = item.find("name");
  auto p = item.find("platform");
  return n != item.end() && p != item.end() && n->is_string() && p->is_string() &&
         n->get_ref<const std::string&>() == name && p->get_ref<const std::string&>() == platform;
}

using json::text_field;

// Returned in place of a save_settings() reply when no save is made.
ojson nothing_to_save() { return {{"code", 1}, {"msg", "ok"}}; }

}  // namespace

ojson Params::save_web_cookie(const ojson& cookies, const std::string& name,
                              const std::string& platform) {
  if (name.empty()) return nothing_to_save();
  std::string now;
  {
    // The time comes from clock_, so a substituted clock also sets update_time. The text is in
    // local time and 19 characters long, which fits buf.
    std::time_t t = std::chrono::system_clock::to_time_t(clock_->now());
    std::tm tm{};
    localtime_r(&t, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%d_%H:%M:%S", &tm);
    now = buf;
  }
  // The same value is written as mac_address and compared in the cleanup below, so both steps
  // agree on which logins are this machine's.
  std::string me = login_key.get();
  {
    std::lock_guard lk(registry_mu_);
    bool found = false;
    for (ojson& item : *web_cookies_) {
      if (!same_account(item, name, platform)) continue;
      // Updating in place keeps the entry's other fields, such as show_name.
      item["cookies"] = cookies;
      item["update_time"] = now;
      item["mac_address"] = me;
      found = true;
      break;
    }
    // A login of this account set aside because it could not be read here
    // is replaced by the one just read.
    for (size_t i = 0; i < foreign_cookies_->size();) {
      const ojson& kept = (*foreign_cookies_)[i];
      auto mac = kept.is_object() ? kept.find("mac_address") : kept.end();
      // Follows the rule of read_user_record: a login without a machine counts as this one's.
      // Another machine's login of the same account therefore stays.
      bool mine = kept.is_object() &&
                  (mac == kept.end() || mac->is_null() || (mac->is_string() && *mac == me));
      // After an erase the next entry moves into place i, so i advances only when nothing was
      // erased; adjacent matches are all removed.
      if (mine && same_account(kept, name, platform))
        foreign_cookies_->erase(i);
      else
        ++i;
    }
    if (!found) {
      ojson item = ojson::object();
      item["name"] = name;
      item["cookies"] = cookies;
      item["platform"] = platform;
      item["update_time"] = now;
      item["mac_address"] = me;
      web_cookies_->push_back(std::move(item));
    }
  }
  return save_settings();
}

// The result holds copies in list order, which the caller may change without the lock.
ojson Params::get_web_cookies(const std::string& platform) const {
  ojson out = ojson::array();
  std::lock_guard lk(registry_mu_);
  for (const ojson& item : *web_cookies_)
    if (text_field(item, "platform") == platform) out.push_back(item);
  return out;
}

namespace {

// Reports a change of the registry once its lock is released: declared
// before the lock, it goes after it.
struct RegistryChanged {
  Params& params;
  // Runs on every way out of the scope, so an event is raised even when no entry matched.
  // Destructors are noexcept by default, so reception_event() must not let an exception escape
  // here.
  ~RegistryChanged() { params.reception_event(); }
};

}  // namespace

// Only the name and platform of the argument are used to find the entry. The first match goes from
// web_cookies_ and, independently, from showing_drivers_; foreign_cookies_ is not touched.
ojson Params::delete_web_cookies(const ojson& web_cookies) {
  std::string name = text_field(web_cookies, "name"), platform = text_field(web_cookies, "platform");
  bool removed = false;
  {
    std::lock_guard lk(registry_mu_);
    for (size_t i = 0; i < web_cookies_->size(); ++i) {
      if (same_account((*web_cookies_)[i], name, platform)) {
        web_cookies_->erase(i);
        removed = true;
        break;
      }
    }
    for (size_t i = 0; i < showing_drivers_->size(); ++i) {
      if (same_account((*showing_drivers_)[i], name, platform)) {
        showing_drivers_->erase(i);
        break;
      }
    }
  }
  reception_event();
  // Dropping only a window entry needs no save; the save depends on a login having left
  // web_cookies_.
  return removed ? save_settings() : nothing_to_save();
}

void Params::reset_showing_drivers() {
  RegistryChanged changed{*this};
  std::lock_guard lk(registry_mu_);
  // Each entry starts as a copy of the saved login, so cookies and show_name carry over, while
  // window entries without a saved login disappear. The new list replaces the old one only once it
  // is complete.
  ojson fresh = ojson::array();
  for (const ojson& item : *web_cookies_) {
    ojson entry = item;
    entry["logined"] = false;
    entry["handle"] = "";
    entry["msg_in"] = false;
    fresh.push_back(std::move(entry));
  }
  *showing_drivers_ = std::move(fresh);
}

void Params::refresh_showing_drivers(const ojson& handle, const std::string& name,
                                     const std::string& platform, const ojson& cookies,
                                     bool logined) {
  // Returns before RegistryChanged exists, so an empty name raises no event.
  if (name.empty()) return;
  // Being logged in needs cookies too: logined true with null, [] or {} is recorded as false, with
  // a non-empty list as true.
  bool state = logined && !(cookies.is_null() || (cookies.is_array() && cookies.empty()) ||
                            (cookies.is_object() && cookies.empty()));
  RegistryChanged changed{*this};
  std::lock_guard lk(registry_mu_);
  for (ojson& entry : *showing_drivers_) {
    if (!same_account(entry, name, platform)) continue;
    // An existing entry keeps its msg_in and show_name; only a newly added one starts with msg_in
    // false.
    entry["handle"] = handle;
    entry["cookies"] = cookies;
    entry["logined"] = state;
    return;
  }
  ojson entry = ojson::object();
  entry["name"] = name;
  entry["handle"] = handle;
  entry["cookies"] = cookies;
  entry["logined"] = state;
  entry["platform"] = platform;
  entry["msg_in"] = false;
  showing_drivers_->push_back(std::move(entry));
}

// Entries that are not objects are skipped, since operator[] with a text key throws on a number or
// an array.
void Params::clear_showing_drivers_msg_in() {
  RegistryChanged changed{*this};
  std::lock_guard lk(registry_mu_);
  for (ojson& entry : *showing_drivers_)
    if (entry.is_object()) entry["msg_in"] = false;
}

// Renames the window entry only. The login in web_cookies_ keeps its old name, so later lookups
// need new_name in one list and the old name in the other.
void Params::update_showing_driver_name(const std::string& name, const std::string& platform,
                                        const std::string& new_name) {
  RegistryChanged changed{*this};
  std::lock_guard lk(registry_mu_);
  for (ojson& entry : *showing_drivers_) {
    if (!same_account(entry, name, platform)) continue;
    entry["name"] = new_name;
    return;
  }
}

// The returned copy is made before lk is released, so it cannot mix two states of the list.
ojson Params::web_cookies() const {
  std::lock_guard lk(registry_mu_);
  return *web_cookies_;
}

ojson Params::showing_drivers() const {
  std::lock_guard lk(registry_mu_);
  return *showing_drivers_;
}

void Params::set_showing_driver_msg_in(const std::string& name, const std::string& platform,
                                       bool msg_in) {
  RegistryChanged changed{*this};
  std::lock_guard lk(registry_mu_);
  for (ojson& entry : *showing_drivers_) {
    if (!same_account(entry, name, platform)) continue;
    entry["msg_in"] = msg_in;
    return;
  }
}

void Params::set_show_name(const std::string& name, const std::string& platform,
                           const std::string& show_name) {
  RegistryChanged changed{*this};
  std::lock_guard lk(registry_mu_);
  // The break leaves only the inner loop, so the first match in each list is renamed. Setting it
  // in web_cookies_ too lets the name survive reset_showing_drivers(), which rebuilds from that
  // list. No save is started here.
  for (ojson* list : {showing_drivers_.get(), web_cookies_.get()}) {
    for (ojson& item : *list) {
      if (!same_account(item, name, platform)) continue;
      item["show_name"] = show_name;
      break;
    }
  }
}

}  // namespace lq::params
