/*
 * Fills each message box function that was left empty with the toolkit's box and keeps those
 * already set, so callers can use both without a check.
 */
#include "apps/platform_settings/hooks.h"

#include "tk/dialogs.h"

namespace lq::apps::platform_settings {

PlatformSettingsHooks with_defaults(PlatformSettingsHooks h) {
  if (!h.info)
    h.info = [](const tk::Widget& p, const std::string& t, const std::string& m) { tk::show_info(p, t, m); };
  if (!h.error)
    h.error = [](const tk::Widget& p, const std::string& t, const std::string& m) { tk::show_error(p, t, m); };
  return h;
}

}  // namespace lq::apps::platform_settings
