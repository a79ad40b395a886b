/*
 * Shared plumbing for the rule panels and their editors: sign-in gates, saving and window
 * building. The open_editor template passes may_open_editor, then open_editor_window, and only
 * then builds an editor and places its frame. Editors open their own dialogs through child_window
 * or open_zoom_editor and hand a changed list to save_rules, which reports back through the hooks.
 */
#include "apps/rules/ui.h"

#include <exception>

#include <nlohmann/json.hpp>

#include "apps/account/hooks.h"
#include "apps/account/logic.h"
#include "apps/account/save.h"
#include "apps/account/signed_in_windows.h"
#include "apps/rules/logic.h"
#include "params/params.h"
#include "params/settings_changes.h"
#include "tk/styles.h"
#include "widgets/edit_frame.h"
#include "widgets/tip_top.h"

namespace lq::apps::rules {

bool signed_in(lq::params::Params& params, const RulesHooks& hooks) {
  if (params.logined) return true;
  hooks.error(tk::Widget(), "提示", kSignInFirst);
  return false;
}

bool may_open_editor(lq::params::Params& params, const RulesHooks& hooks) {
  if (params.logined) return true;
  hooks.info(hooks.main_window(), "提示", account::kSignInToUse);
  return false;
}

void save_rules(const tk::Widget& master, lq::params::Params& params, lq::params::SettingsChanges changes,
                const RulesHooks& hooks, std::function<void()> on_saved) {
  // The callback holds its own copies of the window handle, the info hook and on_saved, because it
  // may run after this function has returned and its references are gone.
  account::save_settings(master, params, std::move(changes),
                         [master, info = hooks.info, on_saved = std::move(on_saved)](const ojson& reply) {
                           const bool saved = account::is_done(reply);
                           info(master, "提示",
                                saved ? account::kSaved : account::failure_message(reply, account::kSaveFailed));
                           // on_saved is empty by default, and calling an empty std::function
                           // would throw. It runs after the info call has returned.
                           if (saved && on_saved) on_saved();
                         });
}

bool open_editor_window(tk::Widget& window, const tk::Widget& parent, const std::string& title) {
  // The handle is empty before the first opening, so exists() is asked only of a real one. After
  // the user closes the window the handle is stale, exists() is false, and a new window replaces
  // it.
  if (!window.empty() && window.exists()) {
    tk::wm_bring_to_front(window);
    account::take_grab(window);
    return false;
  }
  window = tk::toplevel(parent);
  tk::wm_title(window, title);
  account::close_at_sign_out(window);
  account::take_grab(window);
  return true;
}

void place_in_window(const tk::Widget& window, const tk::Widget& frame, const tk::Widget& over) {
  frame.grid({"-row", 0, "-column", 0, "-sticky", "nsew"});
  // Without a weight the single cell would keep its requested size, and "nsew" could not stretch
  // the frame when the window grows.
  window.grid_rowconfigure(0, {"-weight", 1});
  window.grid_columnconfigure(0, {"-weight", 1});
  widgets::center_child_window(over, window);
}

void fit_window(const tk::Widget& window, const tk::Widget& frame) { widgets::fit_to_content(window, frame); }

tk::Widget child_window(const tk::Widget& master, const std::string& title) {
  tk::Widget w = tk::toplevel(master);
  tk::wm_title(w, title);
  account::take_grab(w);
  return w;
}

std::shared_ptr<widgets::EidtFrame> open_zoom_editor(const tk::Widget& master, tk::Widget& window,
                                                     const std::string& title, const tk::Widget& field,
                                                     const std::string& notice) {
  window = child_window(master, title);
  auto editor = std::make_shared<widgets::EidtFrame>(window, field, notice, 5);
  tk::keep_with(window, editor);
  place_in_window(window, editor->frame, master);
  return editor;
}

tk::Widget header_label(const tk::Widget& parent, const std::string& text, int width, const std::string& role) {
  tk::Args opts{"-text", text, "-style", tk::style("inverse-" + role, "TLabel")};
  // A negative width is left out just like 0; ttk itself would read it as a minimum width.
  if (width > 0) {
    opts.emplace_back("-width");
    opts.emplace_back(width);
  }
  return tk::make("ttk::label", parent, opts);
}

}  // namespace lq::apps::rules
