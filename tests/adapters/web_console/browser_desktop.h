// The test desktop for browsers, over the `sim` back end: every live browser
// made by factory() shows as one top-level window titled page title + " - "
// + the deployment's browser name, with the class instance
// "chromium (<profile folder>)" (unless name_no_profiles()), and keeps its foreground, minimised and
// maximised state in the sim.
//
// Input reaches the page of the window in front: Ctrl+V inserts the
// clipboard text into the page's focused element, Ctrl+A, Backspace and
// Enter go to that element as keys; a screen click lands on the page element
// at that point. Maximising a window fires the page event "lq-maximize".
//
// The file dialog: a page calls lqOpenFileDialog(css) (fixture_server.h);
// the browser's window then gets a first child "打开" (a dialog with a
// file-name box, focused) and a top-level window "打开" is listed. Ctrl+V
// pastes into the box; Enter with an existing file puts that file into the
// page's input `css` and closes the dialog, with a missing file it stays
// open; Esc closes it. Keys to the focused dialog window act the same.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/sim.h"
#include "webdriver/browser_factory.h"

namespace lq::test {

class BrowserDesktop {
 public:
  // Installs itself as the process-wide desktop; the destructor restores
  // the default.
  BrowserDesktop();
  ~BrowserDesktop();

  // Headless browsers that map *.test to this machine, shown on this desktop.
  lq::webdriver::BrowserFactory factory();
  std::shared_ptr<lq::platform::SimBackend> sim() { return sim_; }

  // The desktop window of a browser (0 when it shows none).
  lq::platform::WindowHandle handle_of(const lq::webdriver::Edge& browser);
  // The next `n` browsers show no window: adopting them fails.
  void hide_next_browsers(int n);
  // From now on the windows name no profile folder (an empty class
  // instance): a browser's window is told apart by its handle alone.
  void name_no_profiles();
  // The next `n` look-ups of a window's element fail (as a search that
  // runs out of time).
  void fail_next_lookups(int n);
  // A window of another program with this title (and class instance).
  lq::platform::WindowHandle add_foreign_window(const std::string& title, const std::string& class_instance = "");
  // Browsers made so far and still alive, oldest first.
  std::vector<lq::webdriver::Edge*> browsers();
  // Whether a file dialog is open over `browser`.
  bool dialog_open(const lq::webdriver::Edge& browser);

  struct Shown;  // one browser's entry
  struct State;  // the browsers, shared with the browsers themselves

 private:
  class Backend;
  std::vector<lq::platform::ProvidedWindow> provide();
  void page_key(unsigned mods, lq::platform::Key k);
  void page_click(const std::string& key);
  void maximised(lq::platform::WindowHandle h);
  std::shared_ptr<Shown> shown_by_handle(lq::platform::WindowHandle h);
  void open_dialog(const std::shared_ptr<Shown>& s, lq::platform::WindowHandle h);
  void close_dialog(const std::shared_ptr<Shown>& s);
  bool dialog_key(const std::shared_ptr<Shown>& s, unsigned mods, lq::platform::Key k);

  std::shared_ptr<lq::platform::SimBackend> sim_;
  std::shared_ptr<Backend> backend_;
  std::shared_ptr<State> st_;
};

}  // namespace lq::test
