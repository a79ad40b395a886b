// The form helpers of the platform reception settings windows, and the
// staged save both windows use.
#pragma once

#include <string>

#include <nlohmann/json_fwd.hpp>

#include "apps/platform_settings/hooks.h"
#include "tk/widget.h"
#include "widgets/form.h"

namespace lq::params {
class Params;
struct SettingsChanges;
}  // namespace lq::params

namespace lq::apps::platform_settings {

// The text of entries and comboboxes, and a combobox's choices.
using widgets::set_choices;
using widgets::set_text;
using widgets::text_of;

// The truth-value variable of a check button.
using widgets::BoolVar;

// What a save came to, and what the window tells the seller.
struct SaveOutcome {
  bool saved = false;
  std::string message;  // the success text, the service's refusal or the failed request
};

// What a save's reply comes to: the staged values reached Params only when
// the service accepted them, and then the reception account nicknames are
// derived again from the default knowledge bases.
SaveOutcome save_outcome(lq::params::Params& params, const nlohmann::ordered_json& reply);

// A settings window's save: the staged save off the GUI thread while the
// window waits, its result in an information box over `master`, and, once
// saved, the window closed.
void save_and_close(const tk::Widget& master, lq::params::Params& params, lq::params::SettingsChanges changes,
                    const PlatformSettingsHooks& hooks);

}  // namespace lq::apps::platform_settings
