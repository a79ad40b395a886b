#include "apps/platform_settings/ui.h"

#include <iostream>

#include <nlohmann/json.hpp>

#include "apps/account/logic.h"
#include "apps/platform_settings/logic.h"
#include "params/params.h"
#include "params/settings_changes.h"

namespace lq::apps::platform_settings {

SaveOutcome save_staged(lq::params::Params& params, const lq::params::SettingsChanges& changes) {
  ojson reply;
  try {
    reply = params.save_settings_with(changes);
  } catch (const std::exception& e) {
    std::cout << e.what() << std::endl;
    reply = false;
  }
  if (!account::is_done(reply)) return {false, account::failure_message(reply, account::kSaveFailed)};
  params.generate_mynames();
  return {true, account::kSaved};
}

void save_and_close(const tk::Widget& master, lq::params::Params& params,
                    const lq::params::SettingsChanges& changes, const PlatformSettingsHooks& hooks) {
  SaveOutcome r = save_staged(params, changes);
  hooks.info(master, "提示", r.message);
  if (r.saved) master.destroy();
}

}  // namespace lq::apps::platform_settings
