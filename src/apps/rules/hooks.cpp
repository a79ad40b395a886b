/*
 * Fills the empty functions of a hook set with the toolkit's root window, message boxes and file
 * dialog, leaving functions already set untouched, so applying it twice is harmless.
 */
#include "apps/rules/hooks.h"

#include "tk/dialogs.h"

namespace lq::apps::rules {

RulesHooks with_defaults(RulesHooks h) {
  if (!h.main_window) h.main_window = [] { return tk::root(); };
  if (!h.info)
    h.info = [](const tk::Widget& p, const std::string& t, const std::string& m) { tk::show_info(p, t, m); };
  if (!h.error)
    h.error = [](const tk::Widget& p, const std::string& t, const std::string& m) { tk::show_error(p, t, m); };
  if (!h.choose_media)
    h.choose_media = [](const tk::Widget& owner) {
      tk::Args args{"tk_getOpenFile", "-filetypes", "{媒体文件 {.png .jpg .mp4 .avi}}"};
      // The dialog is given a parent only while that window exists, because Tk rejects an unknown
      // one.
      if (!owner.empty() && owner.exists()) {
        args.emplace_back("-parent");
        args.emplace_back(owner.toplevel().path());
      }
      return tk::App::get().call(args);
    };
  return h;
}

}  // namespace lq::apps::rules
