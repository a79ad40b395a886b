/*
 * Passes a settings save to run_exchange, with the saving call as its job and the caller's
 * callback as the receiver of the reply.
 */
#include "apps/account/save.h"

#include <nlohmann/json.hpp>

#include "apps/account/logic.h"
#include "params/params.h"
#include "params/settings_changes.h"
#include "widgets/exchange.h"

namespace lq::apps::account {

void save_settings(const tk::Widget& window, lq::params::Params& params, lq::params::SettingsChanges changes,
                   std::function<void(const nlohmann::ordered_json& reply)> then) {
  widgets::run_exchange<nlohmann::ordered_json>(
      window, {kSaving, kSaveLimit},
      [&params, changes = std::move(changes)] { return params.save_settings_with(changes); },
      [then = std::move(then)](nlohmann::ordered_json reply) {
        if (then) then(reply);
      });
}

}  // namespace lq::apps::account
