#include "apps/platform_settings/ui.h"

#include <iostream>

#include <nlohmann/json.hpp>

#include "apps/account/logic.h"
#include "apps/platform_settings/logic.h"
#include "params/params.h"
#include "params/settings_changes.h"

namespace lq::apps::platform_settings {

std::string text_of(const tk::Widget& entry) { return entry.call({"get"}); }

void set_text(const tk::Widget& entry, const std::string& text) {
  std::string state = entry.cget("-state");
  if (state == "disabled") entry.configure({"-state", "normal"});
  entry.call({"delete", 0, "end"});
  entry.call({"insert", 0, text});
  if (state == "disabled") entry.configure({"-state", "disabled"});
}

namespace {
unsigned long next_var = 0;
}

BoolVar::BoolVar(bool value) : name_("::lq_platform_settings_var" + std::to_string(++next_var)) { set(value); }

BoolVar::~BoolVar() {
  if (tk::App::exists()) tk::App::get().try_call({"unset", "-nocomplain", name_});
}

bool BoolVar::get() const {
  std::string v;
  if (!tk::App::get().try_call({"set", name_}, &v)) return false;
  return v == "1" || v == "true";
}

void BoolVar::set(bool value) const { tk::App::get().call({"set", name_, value ? "1" : "0"}); }

SaveOutcome save_staged(lq::params::Params& params, const lq::params::SettingsChanges& changes) {
  ojson reply;
  try {
    reply = params.save_settings_with(changes);
  } catch (const std::exception& e) {
    std::cout << e.what() << std::endl;
    reply = false;
  }
  if (!account::is_done(reply)) {
    auto refusal = account::refusal_message(reply);
    return {false, refusal && !refusal->empty() ? *refusal : std::string(kSaveFailed)};
  }
  params.generate_mynames();
  return {true, kSaved};
}

void save_and_close(const tk::Widget& master, lq::params::Params& params,
                    const lq::params::SettingsChanges& changes, const PlatformSettingsHooks& hooks) {
  SaveOutcome r = save_staged(params, changes);
  hooks.info(master, "提示", r.message);
  if (r.saved) master.destroy();
}

}  // namespace lq::apps::platform_settings
