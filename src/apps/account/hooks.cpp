/*
 * Completes a set of hooks so that the account windows can call each function without testing it,
 * and offers two window helpers for display scale and input grab. The defaults go to the toolkit's
 * root window, dialogs and clipboard. A hook the caller did supply is kept, so completing the same
 * set twice changes nothing.
 */
#include "apps/account/hooks.h"

#include "apps/account/logic.h"
#include "tk/dialogs.h"
#include "tools/text.h"

namespace lq::apps::account {

AccountHooks with_defaults(AccountHooks h) {
  if (!h.main_window) h.main_window = [] { return tk::root(); };
  if (!h.focus_main_window) {
    // The closure holds its own copy because h is a local that ends with this call. The
    // main_window default is filled in first, so this copy is not empty.
    auto main_window = h.main_window;
    h.focus_main_window = [main_window] {
      tk::Widget w = main_window();
      if (w.exists()) tk::App::get().try_call({"focus", "-force", w.path()});
    };
  }
  if (!h.rebuild_data_pool) h.rebuild_data_pool = [] {};
  if (!h.info)
    h.info = [](const tk::Widget& p, const std::string& t, const std::string& m) { tk::show_info(p, t, m); };
  if (!h.error)
    h.error = [](const tk::Widget& p, const std::string& t, const std::string& m) { tk::show_error(p, t, m); };
  if (!h.open_url) h.open_url = [](const std::string& url) { tools::open_url(url); };
  if (!h.copy_to_clipboard)
    h.copy_to_clipboard = [](const std::string& text) {
      auto& app = tk::App::get();
      app.call({"clipboard", "clear"});
      // Append adds to what is there, hence the clear before it; "--" keeps a text that starts
      // with a dash from being read as an option.
      app.call({"clipboard", "append", "--", text});
    };
  if (h.countdown_tick_ms < 1) h.countdown_tick_ms = 1000;
  return h;
}

int screen_scale_fator(const tk::Widget& w) {
  // Stays at 96 when the query or the number conversion throws, which yields a scale of 100.
  double ppi = 96;
  try {
    ppi = std::stod(tk::App::get().call({"winfo", "fpixels", w.path(), "1i"}));
  } catch (...) {
  }
  return scale_fator_of(ppi);
}

void take_grab(const tk::Widget& window) {
  if (!window.exists()) return;
  if (tk::App::get().try_call({"grab", "set", window.path()})) return;
  // Not viewable yet: grab once it is mapped.
  auto done = std::make_shared<bool>(false);
  // A binding on a top-level window also receives the events of the widgets inside it, so the path
  // is compared. The shared flag ends the retries after the first successful grab.
  window.bind("<Map>", [window, done](const tk::Event& e) {
    if (*done || e.widget != window.path()) return;
    *done = tk::App::get().try_call({"grab", "set", window.path()});
  });
}

}  // namespace lq::apps::account
