// Small widget helpers of the platform reception settings windows, and the
// staged save both windows use.
#pragma once

#include <string>

#include "apps/platform_settings/hooks.h"
#include "tk/widget.h"

namespace lq::params {
class Params;
struct SettingsChanges;
}  // namespace lq::params

namespace lq::apps::platform_settings {

// The text of an entry or a combobox.
std::string text_of(const tk::Widget& entry);
// Replaces the text of an entry or a combobox (also a disabled one).
void set_text(const tk::Widget& entry, const std::string& text);

// A Tcl variable holding a truth value, for a check button; the variable
// goes with the object.
class BoolVar {
 public:
  explicit BoolVar(bool value = false);
  ~BoolVar();
  BoolVar(const BoolVar&) = delete;
  BoolVar& operator=(const BoolVar&) = delete;

  const std::string& name() const { return name_; }
  bool get() const;
  void set(bool value) const;

 private:
  std::string name_;
};

// What a save came to, and what the window tells the seller.
struct SaveOutcome {
  bool saved = false;
  std::string message;  // the success text, the service's refusal or the failed request
};

// Sends every setting with `changes` in place of the live values; they reach
// Params only when the service accepts them, and then the reception account
// nicknames are derived again from the default knowledge bases.
SaveOutcome save_staged(lq::params::Params& params, const lq::params::SettingsChanges& changes);

// A settings window's save: the staged save, its result in an information
// box over `master`, and, once saved, the window closed.
void save_and_close(const tk::Widget& master, lq::params::Params& params,
                    const lq::params::SettingsChanges& changes, const PlatformSettingsHooks& hooks);

}  // namespace lq::apps::platform_settings
