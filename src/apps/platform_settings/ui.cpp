/*
 * Finishes a settings save: the staged changes go to the account save, and its reply decides
 * whether the window closes or stays open for another try.
 */
#include "apps/platform_settings/ui.h"

#include <nlohmann/json.hpp>

#include "apps/account/logic.h"
#include "apps/account/save.h"
#include "apps/platform_settings/logic.h"
#include "params/params.h"
#include "params/settings_changes.h"

namespace lq::apps::platform_settings {

SaveOutcome save_outcome(lq::params::Params& params, const ojson& reply) {
  if (!account::is_done(reply)) return {false, account::failure_message(reply, account::kSaveFailed)};
  params.generate_mynames();
  return {true, account::kSaved};
}

void save_and_close(const tk::Widget& master, lq::params::Params& params, lq::params::SettingsChanges changes,
                    const PlatformSettingsHooks& hooks) {
  // The reply callback copies `master` and the info hook but refers to `params`, which must
  // outlive the save. `exists` is asked after the box, as the window may be gone by then.
  account::save_settings(master, params, std::move(changes), [master, &params, info = hooks.info](const ojson& reply) {
    SaveOutcome r = save_outcome(params, reply);
    info(master, "提示", r.message);
    if (r.saved && master.exists()) master.destroy();
  });
}

}  // namespace lq::apps::platform_settings
