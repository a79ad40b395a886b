// The toolkit's message boxes, the notice window, the browser and the
// clipboard, as the main window talks to the seller by default.
#include <cstdlib>
#include <iostream>

#include "apps/main/logic.h"
#include "apps/main/parts.h"
#include "tk/app.h"
#include "tk/dialogs.h"
#include "tools/text.h"
#include "tools/windows.h"
#include "widgets/tip_top.h"

namespace lq::apps {

void say_browser_failed(const std::string& url, const std::function<void(const std::string&)>& copy) {
  // The call arrives through a posted callback, so the application may already have ended.
  if (!tk::App::exists()) return;
  // Copied before the notice opens, so the address can be pasted as soon as the notice is seen.
  if (copy) copy(url);
  widgets::NotionOptions o;
  o.title = "提示";
  o.height = 5;
  o.width = 60;
  widgets::show_notion(tk::root(), browser_failed_text(url), o);
}

void say_already_running(const std::string& first_window) {
  // The first program's main window comes to the front, then the box stands
  // over it.
  char* end = nullptr;
  // Base 0 accepts decimal and 0x forms, so "0x1a" gives 26. The test below also wants the whole
  // text consumed: "12xy" is ignored.
  const unsigned long handle = std::strtoul(first_window.c_str(), &end, 0);
  if (handle != 0 && end && *end == '\0') {
    try {
      tools::bring_window_to_front_by_handle(static_cast<platform::WindowHandle>(handle));
    } catch (const std::exception& e) {
      // A failure here is only logged, so the message box still appears.
      std::cerr << "the running program's window not brought to the front: " << e.what() << "\n";
    }
  }
  // Hides this process's own main window, leaving just the box to be seen.
  tk::App::get().call({"wm", "withdraw", "."});
  tk::show_info(tk::Widget(), "提示", kAlreadyRunning);
}

Ui default_ui() {
  Ui ui;
  ui.info = [](const tk::Widget& p, const std::string& t, const std::string& m) { tk::show_info(p, t, m); };
  ui.warning = [](const tk::Widget& p, const std::string& t, const std::string& m) { tk::show_warning(p, t, m); };
  ui.error = [](const tk::Widget& p, const std::string& t, const std::string& m) { tk::show_error(p, t, m); };
  ui.question = [](const tk::Widget& p, const std::string& t, const std::string& m,
                   const std::vector<std::string>& buttons, bool alert) {
    // Rung before the question, because ask_question returns only with the answer.
    if (alert) tk::App::get().bell(p.empty() ? "." : p.path());
    return tk::ask_question(p, t, m, buttons);
  };
  ui.copy_to_clipboard = [](const std::string& text) {
    auto& app = tk::App::get();
    // Append adds to what the clipboard holds, so it is cleared first; "--" keeps a text starting
    // with "-" from being read as an option.
    app.call({"clipboard", "clear"});
    app.call({"clipboard", "append", "--", text});
  };
  // Takes a copy of ui.copy_to_clipboard, which therefore has to be assigned above. The failure
  // callback posts to the toolkit's thread instead of opening a window where it runs.
  ui.open_url = [copy = ui.copy_to_clipboard](const std::string& url) {
    tools::open_url(url, [copy, url] { tk::App::post([copy, url] { say_browser_failed(url, copy); }); });
  };
  ui.notion = [](const NotionArgs& a) {
    widgets::NotionOptions o;
    o.title = a.title;
    o.height = a.height;
    o.width = a.width;
    o.url = a.url;
    o.alert = a.alert;
    widgets::show_notion(a.master, a.msg, o);
  };
  return ui;
}

}  // namespace lq::apps
