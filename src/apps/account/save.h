// The whole-record save of every settings editor (and of the reception
// control frame and the monitor): Params::save_settings_with run off the GUI
// thread while the window it was pressed in waits, then the reply handed to
// the editor on the GUI thread.
#pragma once

#include <functional>

#include <nlohmann/json_fwd.hpp>

#include "tk/widget.h"

namespace lq::params {
class Params;
struct SettingsChanges;
}  // namespace lq::params

namespace lq::apps::account {

// `then` gets the reply (false when the request failed) unless `window` is
// gone by then; what the service accepted is in Params either way.
void save_settings(const tk::Widget& window, lq::params::Params& params, lq::params::SettingsChanges changes,
                   std::function<void(const nlohmann::ordered_json& reply)> then);

}  // namespace lq::apps::account
