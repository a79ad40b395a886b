/*
 * Puts real headless browsers on a simulated desktop, so that code working with window handles,
 * keys, clicks and the clipboard can drive web pages in tests. The factory adds each new browser
 * to a shared list, and whenever the sim lists its windows, provide() turns the live ones into
 * windows and opens a file dialog if the page asks for one. In the other direction, keys, clicks
 * and maximising on the sim are passed to the page as scripts. The list and its counters are
 * guarded by one mutex and shared with the browsers, which may outlive the desktop.
 */
#include "adapters/web_console/browser_desktop.h"

#include <filesystem>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "config/deploy.h"
#include "webdriver/edge.h"

namespace lq::test {

using lq::platform::ElementPtr;
using lq::platform::Key;
using lq::platform::ProvidedWindow;
using lq::platform::SimElement;
using lq::platform::SimElementPtr;
using lq::platform::WindowHandle;
using lq::webdriver::Edge;

// One browser's entry on the desktop. The entry stays in the list after the browser is destroyed,
// so users check the browser pointer under the lock first.
struct BrowserDesktop::Shown {
  std::string key;
  Edge* browser = nullptr;  // null once the browser is gone
  // Set once at creation; a hidden browser runs normally but gets no window.
  bool hidden = false;
  std::string dialog_css;   // the page's file input while its dialog is open
  // Non-null exactly while the dialog is open; dialog_open() and provide() go by this.
  SimElementPtr dialog;
  // Keeps provide(), which runs at each listing, from installing the click handler again.
  bool click_hooked = false;
};

// Held by shared pointer by the desktop, the factory and each browser, so a browser destroyed
// after the desktop still finds a valid mutex and list.
struct BrowserDesktop::State {
  // Recursive because sim calls made under the lock can come back into methods here that lock
  // again on the same thread, which would deadlock a plain mutex.
  std::recursive_mutex mu;
  std::vector<std::shared_ptr<Shown>> shown;
  int hide_next = 0;
  int next_id = 0;
  bool no_profiles = false;
  int fail_lookups = 0;
};

namespace {

// A browser that leaves the desktop when it is destroyed.
class ShownEdge : public Edge {
 public:
  ShownEdge(std::shared_ptr<BrowserDesktop::State> st, lq::webdriver::EdgeOptions o)
      : Edge(std::move(o)), st_(std::move(st)) {}
  ~ShownEdge() override;

 private:
  std::shared_ptr<BrowserDesktop::State> st_;
};

// Inserts at the caret as an editing command, so the page gets its input events, which assigning
// the value would not cause.
const char* kPaste =
    "var e = document.activeElement; if (!e) return;"
    "e.focus(); document.execCommand('insertText', false, arguments[0]);";
// Sends the three events of a key press to the focused element, or to the body if there is none.
// They run the page's listeners, but being synthetic they do not type text.
const char* kKey =
    "var e = document.activeElement || document.body, key = arguments[0];"
    "['keydown', 'keypress', 'keyup'].forEach(function (t) {"
    "  e.dispatchEvent(new KeyboardEvent(t, {key: key, bubbles: true, cancelable: true}));"
    "});";

}  // namespace

// This runs before the base class ends the session, so no other method can pick up the pointer
// under the lock while the browser is being taken down.
ShownEdge::~ShownEdge() {
  std::lock_guard lk(st_->mu);
  for (auto& s : st_->shown)
    if (s->browser == this) s->browser = nullptr;
}

// The sim, with maximising reported to the page.
class BrowserDesktop::Backend : public lq::platform::Backend {
 public:
  Backend(std::shared_ptr<lq::platform::SimBackend> sim, BrowserDesktop* owner)
      : sim_(std::move(sim)), desk_(*this), owner_(owner) {}
  std::string name() const override { return "sim"; }
  bool has_element_trees() const override { return true; }
  lq::platform::Desktop& desktop() override { return desk_; }
  lq::platform::Input& input() override { return sim_->input(); }
  lq::platform::Screen& screen() override { return sim_->screen(); }
  lq::platform::Clipboard& clipboard() override { return sim_->clipboard(); }
  void beep() override { sim_->beep(); }
  std::unique_ptr<lq::platform::HotKey> register_hotkey(unsigned mods, Key k) override {
    return sim_->register_hotkey(mods, k);
  }

 private:
  class Desk : public lq::platform::Desktop {
   public:
    explicit Desk(Backend& b) : b_(b) {}
    std::vector<lq::platform::WindowInfo> windows() override { return d().windows(); }
    // Throws while failures are pending: after fail_next_lookups(2) two lookups throw and the
    // third reaches the sim. The inner block releases the lock before the sim is called.
    ElementPtr element(WindowHandle h) override {
      {
        std::lock_guard lk(b_.owner_->st_->mu);
        if (b_.owner_->st_->fail_lookups > 0) {
          --b_.owner_->st_->fail_lookups;
          throw std::runtime_error("窗口元素查找超时");
        }
      }
      return d().element(h);
    }
    bool is_window(WindowHandle h) override { return d().is_window(h); }
    bool is_iconic(WindowHandle h) override { return d().is_iconic(h); }
    void show_window(WindowHandle h, lq::platform::ShowCommand cmd) override {
      d().show_window(h, cmd);
      // The sim only changes its own window, so the page has to be told separately.
      if (cmd == lq::platform::ShowCommand::maximize) b_.owner_->maximised(h);
    }
    void set_foreground(WindowHandle h) override { d().set_foreground(h); }
    WindowHandle foreground() override { return d().foreground(); }
    void close_window(WindowHandle h) override { d().close_window(h); }
    long window_pid(WindowHandle h) override { return d().window_pid(h); }
    WindowHandle owner_window(WindowHandle h) override { return d().owner_window(h); }

   private:
    lq::platform::Desktop& d() { return b_.sim_->desktop(); }
    Backend& b_;
  };

  std::shared_ptr<lq::platform::SimBackend> sim_;
  Desk desk_;
  BrowserDesktop* owner_;
};

BrowserDesktop::BrowserDesktop()
    : sim_(std::make_shared<lq::platform::SimBackend>(1920, 1080)), st_(std::make_shared<State>()) {
  backend_ = std::make_shared<Backend>(sim_, this);
  // The sim calls this at each listing, so windows follow the browsers without being registered or
  // removed by hand.
  sim_->set_window_provider([this] { return provide(); });
  sim_->on_key = [this](unsigned mods, Key k) { page_key(mods, k); };
  lq::platform::install(backend_);
}

BrowserDesktop::~BrowserDesktop() {
  // The backend is uninstalled first; then the callbacks are cleared, since they hold a bare
  // pointer to this object and the sim may be kept alive elsewhere.
  lq::platform::install(nullptr);
  sim_->set_window_provider(nullptr);
  sim_->on_key = nullptr;
}

lq::webdriver::BrowserFactory BrowserDesktop::factory() {
  // Captures the shared state and not the desktop, so the returned function does not depend on the
  // desktop's lifetime.
  return [st = st_](lq::webdriver::EdgeOptions o) -> std::unique_ptr<Edge> {
    o.headless = true;
    // Test host names resolve to this machine inside the browser, so no DNS entry is needed.
    o.add_argument("--host-resolver-rules=MAP *.test 127.0.0.1");
    for (const auto& a : lq::config::browser_arguments()) o.add_argument(a);
    // The browser is started before the lock is taken, so a slow start does not hold up the other
    // methods.
    auto b = std::make_unique<ShownEdge>(st, std::move(o));
    auto s = std::make_shared<Shown>();
    s->browser = b.get();
    std::lock_guard lk(st->mu);
    s->key = "browser" + std::to_string(++st->next_id);
    // Each hidden browser uses up one count: after hide_next_browsers(1) the next browser gets no
    // window and the one after it does.
    if (st->hide_next > 0) {
      --st->hide_next;
      s->hidden = true;
    }
    st->shown.push_back(s);
    return b;
  };
}

std::vector<ProvidedWindow> BrowserDesktop::provide() {
  std::vector<ProvidedWindow> out;
  const std::string browser_name = lq::config::browser_title_name();
  std::lock_guard lk(st_->mu);
  for (auto& s : st_->shown) {
    // Destroyed, hidden and closed browsers are left out, which makes their windows disappear from
    // the listing.
    if (!s->browser || s->hidden || !s->browser->session_id()) continue;
    std::string title;
    std::string dialog;
    try {
      // Title and dialog request are read in one call. The page asks for a dialog by storing the
      // selector of its file input in the window variable.
      auto r = s->browser->execute_script("return [document.title, window.__lqFileDialog || ''];");
      title = r.at(0).get<std::string>();
      dialog = r.at(1).get<std::string>();
    } catch (const std::exception&) {
      continue;  // the window is gone
    }
    const lq::platform::Rect rect{0, 0, Edge::kWindowWidth, Edge::kWindowHeight};
    out.push_back({s->key, title + " - " + browser_name, "Chromium",
                   st_->no_profiles ? "" : "chromium (" + s->browser->profile_dir().string() + ")", rect});
    // Zero while the sim has not yet taken in this key. The click handler and the dialog then wait
    // for a later listing.
    const WindowHandle h = sim_->provided_window(s->key);
    if (h && !s->click_hooked) {
      s->click_hooked = true;
      // The handler keeps the key and not the entry, and page_click() looks the browser up again
      // at each click.
      sim_->window(h)->on_click = [this, key = s->key](SimElement&, int) { page_click(key); };
    }
    if (!dialog.empty() && !s->dialog && h) {
      s->dialog_css = dialog;
      open_dialog(s, h);
    }
    // The browser's file dialog belongs to its window.
    if (s->dialog) out.push_back({"dialog:" + s->key, "打开", "#32770", "", {200, 200, 900, 700}, 0, s->key});
  }
  return out;
}

// Expects the caller to hold the lock and h to be a window the sim knows.
void BrowserDesktop::open_dialog(const std::shared_ptr<Shown>& s, WindowHandle h) {
  SimElementPtr root = sim_->window(h);
  std::vector<SimElementPtr> others = root->sim_children();
  // The children are taken off and put back after the dialog, because the dialog has to be the
  // window's first child.
  for (auto& c : others) c->remove();
  s->dialog = root->add("打开", "Window", {200, 200, 900, 700});
  for (auto& c : others) root->add(c);
  // Must stay the dialog's first child: dialog_key() reads the path from child 0.
  SimElementPtr box = s->dialog->add("文件名(N):", "Edit", {300, 600, 800, 630});
  box->set_text("");
  box->on_key = [this, s](SimElement&, unsigned mods, Key k) { return dialog_key(s, mods, k); };
  // Keys to the dialog itself (focused as a whole) reach it too.
  s->dialog->on_key = box->on_key;
  // With the focus here, a pasted path lands in the file name box without a click.
  box->set_focus();
}

void BrowserDesktop::close_dialog(const std::shared_ptr<Shown>& s) {
  if (s->dialog) s->dialog->remove();
  s->dialog = nullptr;
  s->dialog_css.clear();
  // Clears the page's request too; otherwise the next listing would find it and open the dialog
  // again.
  if (s->browser) s->browser->execute_script("window.__lqFileDialog = null;");
}

// Returns true when the dialog has used up the key. Combinations such as Ctrl+V return false and
// are left to the sim, so the path can be pasted into the box.
bool BrowserDesktop::dialog_key(const std::shared_ptr<Shown>& s, unsigned mods, Key k) {
  std::lock_guard lk(st_->mu);
  if (!s->dialog || mods != lq::platform::kNoMod) return false;
  if (k == Key::escape) {
    close_dialog(s);
    return true;
  }
  if (k != Key::enter) return false;
  const std::string path = s->dialog->child(0)->text_pattern().value_or("");
  std::error_code ec;
  // The error code overload reports an unreadable path as false instead of throwing, so it is
  // treated like a missing file.
  if (s->browser && !path.empty() && std::filesystem::is_regular_file(path, ec)) {
    // Sending a path to a file input is how WebDriver chooses a file, so the page sees an ordinary
    // selection.
    s->browser->find_element(lq::webdriver::By::css_selector, s->dialog_css).send_keys(path);
    close_dialog(s);
  }
  return true;  // a missing file keeps the dialog open
}

// Returns null for a zero handle. Without that test, zero would match a browser that has no window
// yet, whose handle is zero as well.
std::shared_ptr<BrowserDesktop::Shown> BrowserDesktop::shown_by_handle(WindowHandle h) {
  std::lock_guard lk(st_->mu);
  for (auto& s : st_->shown)
    if (h && sim_->provided_window(s->key) == h) return s;
  return nullptr;
}

void BrowserDesktop::page_key(unsigned mods, Key k) {
  auto s = shown_by_handle(sim_->desktop().foreground());
  if (!s) return;
  std::lock_guard lk(st_->mu);
  // The browser may have been destroyed between the lookup and this lock, so it is tested again.
  if (!s->browser) return;
  using lq::platform::kCtrl;
  using lq::platform::kNoMod;
  // Only these combinations reach the page; other keys are dropped without notice.
  if (mods == kCtrl && k == Key::v) {
    s->browser->execute_script(kPaste, nlohmann::json::array({sim_->clipboard().text().value_or("")}));
  } else if (mods == kCtrl && k == Key::a) {
    s->browser->execute_script("document.execCommand('selectAll');");
  } else if (mods == kNoMod && k == Key::backspace) {
    s->browser->execute_script("document.execCommand('delete');");
  } else if (mods == kNoMod && (k == Key::enter || k == Key::escape)) {
    s->browser->execute_script(kKey, nlohmann::json::array({k == Key::enter ? "Enter" : "Escape"}));
  }
}

void BrowserDesktop::page_click(const std::string& key) {
  const lq::platform::Point p = sim_->input().cursor();
  std::lock_guard lk(st_->mu);
  for (auto& s : st_->shown) {
    if (s->key != key || !s->browser) continue;
    const WindowHandle h = sim_->provided_window(key);
    const lq::platform::Rect r = sim_->window(h)->bounding_rectangle();
    // Screen coordinates become page coordinates by subtracting the window's corner: with a window
    // at 100,50, a click at 140,80 hits the page at 40,30. Focus comes before the click, so that a
    // paste afterwards goes to that element.
    s->browser->execute_script(
        "var e = document.elementFromPoint(arguments[0], arguments[1]);"
        "if (e) { if (e.focus) e.focus(); e.click(); }",
        nlohmann::json::array({p.x - r.left, p.y - r.top}));
  }
}

void BrowserDesktop::maximised(WindowHandle h) {
  auto s = shown_by_handle(h);
  if (!s) return;
  std::lock_guard lk(st_->mu);
  // The page learns of it only through this custom event and has to listen for it.
  if (s->browser) s->browser->execute_script("window.dispatchEvent(new Event('lq-maximize'));");
}

WindowHandle BrowserDesktop::handle_of(const Edge& browser) {
  // Without this listing a browser just created would have no handle yet. Zero is still returned
  // for one that is hidden or unknown.
  sim_->desktop().windows();  // mirror the live browsers now
  std::lock_guard lk(st_->mu);
  for (auto& s : st_->shown)
    if (s->browser == &browser) return sim_->provided_window(s->key);
  return 0;
}

void BrowserDesktop::hide_next_browsers(int n) {
  std::lock_guard lk(st_->mu);
  // Replaces the remaining count and does not add to it.
  st_->hide_next = n;
}

void BrowserDesktop::name_no_profiles() {
  std::lock_guard lk(st_->mu);
  st_->no_profiles = true;
}

void BrowserDesktop::fail_next_lookups(int n) {
  std::lock_guard lk(st_->mu);
  st_->fail_lookups = n;
}

WindowHandle BrowserDesktop::add_foreign_window(const std::string& title, const std::string& class_instance) {
  auto w = sim_->add_window(title, {0, 0, 800, 600}, "Foreign");
  // With an empty class_instance the window keeps what the sim gave it.
  if (!class_instance.empty()) sim_->set_class_instance(w->native_handle(), class_instance);
  return w->native_handle();
}

// Includes hidden browsers, since only a live session is required. The pointers are not owned and
// last only as long as their browsers.
std::vector<Edge*> BrowserDesktop::browsers() {
  std::vector<Edge*> out;
  std::lock_guard lk(st_->mu);
  for (auto& s : st_->shown)
    if (s->browser && s->browser->session_id()) out.push_back(s->browser);
  return out;
}

bool BrowserDesktop::dialog_open(const Edge& browser) {
  // A dialog the page has just asked for is opened only during a listing, so one is made before
  // looking.
  sim_->desktop().windows();
  std::lock_guard lk(st_->mu);
  for (auto& s : st_->shown)
    if (s->browser == &browser) return s->dialog != nullptr;
  return false;
}

}  // namespace lq::test
