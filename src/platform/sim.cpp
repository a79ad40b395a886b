/*
 * Simulates a desktop in memory: windows with element trees, input, screen pixels, a clipboard and
 * hot keys, plus a log of what was done. The desktop, input, screen and clipboard parts refer to
 * one SimBackend and work on its state under the recursive mutex mu_. Many calls tick first, which
 * runs scheduled events that have come due, and window look-ups may also bring in windows from a
 * provider. Input is logged and then delivered to hot keys, elements or callbacks, which run with
 * mu_ released. The order of windows_ is front to back and decides which window a click hits.
 */
#include "platform/sim.h"

#include <algorithm>
#include <set>

namespace lq::platform {

using Lock = std::lock_guard<std::recursive_mutex>;

// ---------------------------------------------------------------- element

SimElement::SimElement(SimBackend* sim, std::string name, std::string control_type, Rect rect)
    : sim_(sim), name_(std::move(name)), control_type_(std::move(control_type)), rect_(rect) {}

// The getters of the Element interface call this under the lock, so a removed element or one of a
// closed window throws instead of giving old data. The setters and the sim-only readers such as
// child do not check.
void SimElement::check() const {
  if (stale_) throw ElementNotAvailable();
}

// Staleness covers the whole subtree and nothing here clears it, so a removed element stays stale
// even when it is added again.
void SimElement::mark_stale() {
  stale_ = true;
  for (auto& c : children_) c->mark_stale();
}

std::string SimElement::name() const {
  Lock l(sim_->mu_);
  check();
  return name_;
}

std::string SimElement::class_name() const {
  Lock l(sim_->mu_);
  check();
  return class_name_;
}

std::string SimElement::control_type() const {
  Lock l(sim_->mu_);
  check();
  return control_type_;
}

Rect SimElement::bounding_rectangle() const {
  Lock l(sim_->mu_);
  check();
  return rect_;
}

std::vector<ElementPtr> SimElement::children() const {
  // Due events run before the lock is taken and before the list is read, so changes they make to
  // the tree show in this result. The caller gets its own vector and can walk it while the tree
  // changes.
  sim_->tick();
  sim_->count(&SimQueryCounts::tree_reads);
  Lock l(sim_->mu_);
  check();
  return {children_.begin(), children_.end()};
}

ElementPtr SimElement::parent() const {
  Lock l(sim_->mu_);
  check();
  // Null for a root, whose weak parent pointer is empty.
  return parent_.lock();
}

std::optional<std::string> SimElement::text_pattern() const {
  Lock l(sim_->mu_);
  check();
  return text_;
}

WindowHandle SimElement::native_handle() const {
  Lock l(sim_->mu_);
  check();
  return handle_;
}

bool SimElement::is_offscreen() const {
  Lock l(sim_->mu_);
  check();
  if (offscreen_) return true;
  // A control of a hidden or minimised window is off the screen too.
  const SimElement* top = this;
  while (auto p = top->parent_.lock()) top = p.get();
  // A tree whose root has no window handle has no window state to consult, so there only the
  // element's own flag counts.
  if (top->handle_) {
    auto* w = sim_->find(top->handle_);
    return !w || !w->visible || w->iconic;
  }
  return false;
}

bool SimElement::is_enabled() const {
  Lock l(sim_->mu_);
  check();
  return enabled_;
}

void SimElement::set_focus() {
  Lock l(sim_->mu_);
  check();
  // Focus is a weak pointer, so it does not keep a removed element alive.
  sim_->focus_ = weak_from_this();
  const SimElement* top = this;
  while (auto p = top->parent_.lock()) top = p.get();
  // Only the foreground handle changes. Unlike a click, this leaves the order of windows_ alone,
  // so what covers what stays the same.
  if (top->handle_) sim_->foreground_ = top->handle_;
  sim_->log("focus " + name_);
}

void SimElement::click() {
  // Throws for a stale element before any input is sent. The click then goes by screen position:
  // if another element lies above the centre, that one receives it.
  Rect r = bounding_rectangle();
  sim_->input().click(r.centre());
}

SimElementPtr SimElement::add(const std::string& name, const std::string& control_type, Rect rect) {
  return add(std::make_shared<SimElement>(sim_, name, control_type, rect));
}

SimElementPtr SimElement::add(SimElementPtr child) {
  Lock l(sim_->mu_);
  child->sim_ = sim_;
  // The parent link is weak because the parent already owns the child; two strong links would keep
  // both alive for ever. It needs this element to be owned by a shared_ptr.
  child->parent_ = weak_from_this();
  children_.push_back(child);
  return child;
}

SimElementPtr SimElement::insert(size_t index, SimElementPtr child) {
  Lock l(sim_->mu_);
  child->sim_ = sim_;
  child->parent_ = weak_from_this();
  // An index past the end appends: with 2 children, index 9 is cut to 2.
  children_.insert(children_.begin() + static_cast<std::ptrdiff_t>(std::min(index, children_.size())), child);
  return child;
}

// The caller must hold its own pointer to the element, because the erase drops the parent's and
// later lines still use members. A window's root has no parent, so it only goes stale and its
// window stays listed.
void SimElement::remove() {
  Lock l(sim_->mu_);
  if (auto p = parent_.lock()) {
    auto& v = p->children_;
    v.erase(std::remove_if(v.begin(), v.end(), [&](auto& c) { return c.get() == this; }), v.end());
  }
  parent_.reset();
  mark_stale();
}

void SimElement::clear_children() {
  Lock l(sim_->mu_);
  for (auto& c : children_) {
    // Pointers to these children may be held elsewhere, so they are detached and marked before the
    // list lets go of them.
    c->parent_.reset();
    c->mark_stale();
  }
  children_.clear();
}

void SimElement::set_name(const std::string& n) {
  Lock l(sim_->mu_);
  name_ = n;
}
void SimElement::set_class_name(const std::string& c) {
  Lock l(sim_->mu_);
  class_name_ = c;
}
void SimElement::set_rect(Rect r) {
  Lock l(sim_->mu_);
  rect_ = r;
}
void SimElement::set_text(const std::string& t) {
  Lock l(sim_->mu_);
  text_ = t;
  // New text is not selected, so typing after this appends to it instead of replacing it.
  all_selected_ = false;
}
void SimElement::set_offscreen(bool v) {
  Lock l(sim_->mu_);
  offscreen_ = v;
}
void SimElement::set_enabled(bool v) {
  Lock l(sim_->mu_);
  enabled_ = v;
}
void SimElement::set_control_type(const std::string& t) {
  Lock l(sim_->mu_);
  control_type_ = t;
}
bool SimElement::stale() const {
  Lock l(sim_->mu_);
  return stale_;
}
bool SimElement::focused() const {
  Lock l(sim_->mu_);
  // Compares identity only: a stale element that had the focus still answers true here, while
  // focused_element leaves it out.
  return sim_->focus_.lock().get() == this;
}
SimElementPtr SimElement::child(size_t i) const {
  Lock l(sim_->mu_);
  // Null when the index is past the end.
  return i < children_.size() ? children_[i] : nullptr;
}
std::vector<SimElementPtr> SimElement::sim_children() const {
  Lock l(sim_->mu_);
  return children_;
}

// ---------------------------------------------------------------- parts

class SimBackend::SimDesktop : public Desktop {
 public:
  explicit SimDesktop(SimBackend& s) : s_(s) {}
  std::vector<WindowInfo> windows() override {
    // Events run first, since they may change what the provider lists, and both steps come before
    // the lock because they call outside code. The result follows windows_, front window first.
    s_.tick();
    s_.sync_provided();
    s_.count(&SimQueryCounts::window_listings);
    Lock l(s_.mu_);
    std::vector<WindowInfo> out;
    for (auto& w : s_.windows_) {
      WindowInfo i;
      i.handle = w.root->handle_;
      i.title = w.root->name_;
      i.class_name = w.root->class_name_;
      i.class_instance = w.class_instance;
      i.rect = w.root->rect_;
      i.visible = w.visible;
      i.iconic = w.iconic;
      i.maximized = w.maximized;
      out.push_back(i);
    }
    return out;
  }
  ElementPtr element(WindowHandle h) override {
    s_.tick();
    s_.sync_provided();
    Lock l(s_.mu_);
    auto* w = s_.find(h);
    // The look-up comes after the sync, so a window the provider has just dropped throws here.
    if (!w) throw NoSuchWindow(std::to_string(h));
    return w->root;
  }
  bool is_window(WindowHandle h) override {
    s_.tick();
    s_.sync_provided();
    Lock l(s_.mu_);
    return s_.find(h) != nullptr;
  }
  // Neither ticks nor syncs: it answers from the state the last query left. An unknown handle
  // gives 0, as it does for owner_window.
  long window_pid(WindowHandle h) override {
    Lock l(s_.mu_);
    auto* w = s_.find(h);
    return w ? w->pid : 0;
  }
  WindowHandle owner_window(WindowHandle h) override {
    Lock l(s_.mu_);
    auto* w = s_.find(h);
    return w ? w->owner : 0;
  }
  bool is_iconic(WindowHandle h) override {
    s_.tick();
    Lock l(s_.mu_);
    auto* w = s_.find(h);
    return w && w->iconic;
  }
  void show_window(WindowHandle h, ShowCommand cmd) override {
    Lock l(s_.mu_);
    // Indexed by the value of ShowCommand, so the names must keep the order of the enum. The log
    // entry is written before the look-up, so a command to an unknown handle is recorded too.
    static const char* names[] = {"restore", "maximize", "minimize", "show", "hide"};
    s_.log("show " + std::to_string(h) + " " + names[static_cast<int>(cmd)]);
    auto* w = s_.find(h);
    if (!w) return;
    switch (cmd) {
      case ShowCommand::restore:
        // A minimised window gets back its earlier placement; a window that
        // is not minimised leaves its maximised state.
        if (w->iconic)
          w->iconic = false;
        else
          w->maximized = false;
        w->visible = true;
        break;
      case ShowCommand::maximize:
        w->iconic = false;
        w->maximized = true;
        w->visible = true;
        break;
      case ShowCommand::minimize:
        // The maximised flag is left as it is. A maximised window that is minimised and then
        // restored is maximised again, and only a second restore makes it normal.
        w->iconic = true;
        w->visible = true;
        break;
      case ShowCommand::show: w->visible = true; break;
      case ShowCommand::hide: w->visible = false; break;
    }
  }
  void set_foreground(WindowHandle h) override {
    Lock l(s_.mu_);
    s_.log("foreground " + std::to_string(h));
    auto it = std::find_if(s_.windows_.begin(), s_.windows_.end(), [&](auto& w) { return w.root->handle_ == h; });
    if (it == s_.windows_.end()) throw NoSuchWindow(std::to_string(h));
    // The entry is copied out before the erase destroys it, then put in front. This moves other
    // entries, so pointers got from find do not hold across it.
    Win w = *it;
    s_.windows_.erase(it);
    s_.windows_.insert(s_.windows_.begin(), w);
    s_.foreground_ = h;
  }
  WindowHandle foreground() override {
    s_.tick();
    Lock l(s_.mu_);
    return s_.foreground_;
  }
  void close_window(WindowHandle h) override {
    // The callback is copied under the lock and asked with the lock released, so it may take its
    // time or call back into the backend. A false answer keeps the window open; with no callback
    // the window closes.
    std::function<bool(WindowHandle)> decide;
    {
      Lock l(s_.mu_);
      s_.log("close " + std::to_string(h));
      if (!s_.find(h)) return;
      decide = s_.on_close_request;
    }
    if (decide && !decide(h)) return;
    // Looks the handle up again and does nothing if the callback has already closed the window.
    s_.close_window(h);
  }

 private:
  SimBackend& s_;
};

class SimBackend::SimInput : public Input {
 public:
  explicit SimInput(SimBackend& s) : s_(s) {}
  void chord(unsigned mods, Key k) override {
    s_.tick();
    {
      Lock l(s_.mu_);
      s_.log("key " + chord_name(mods, k));
    }
    // A registered hot key swallows the chord, so the focused element never sees it.
    if (s_.deliver_hotkey(mods, k)) return;
    s_.deliver_key(mods, k);
  }
  void type_text(const std::string& t) override {
    s_.tick();
    {
      Lock l(s_.mu_);
      s_.log("type " + t);
    }
    // Typed text goes straight into the focused element's text; neither hot keys nor on_key
    // callbacks are tried.
    s_.deliver_text(t);
  }
  void move(Point p) override {
    Lock l(s_.mu_);
    s_.cursor_ = p;
    s_.log("move " + pt(p));
  }
  void click(Point p, MouseButton b) override {
    s_.tick();
    {
      Lock l(s_.mu_);
      s_.cursor_ = p;
      s_.log(std::string(b == MouseButton::left ? "click " : "right_click ") + pt(p));
    }
    // A right click moves the cursor and is logged, but reaches no element and changes no focus.
    if (b == MouseButton::left) s_.deliver_click(p, 1);
  }
  void double_click(Point p) override {
    s_.tick();
    {
      Lock l(s_.mu_);
      s_.cursor_ = p;
      s_.log("double_click " + pt(p));
    }
    s_.deliver_click(p, 2);
  }
  void wheel(int delta) override {
    Point at;
    std::function<void(Point, int)> cb;
    {
      Lock l(s_.mu_);
      s_.log("wheel " + std::to_string(delta));
      // The wheel acts where the cursor was left by the last move or click. Position and callback
      // are read under one lock so that they belong together.
      at = s_.cursor_;
      cb = s_.on_wheel;
    }
    if (cb) cb(at, delta);
  }
  Point cursor() override {
    Lock l(s_.mu_);
    return s_.cursor_;
  }

 private:
  static std::string pt(Point p) { return std::to_string(p.x) + "," + std::to_string(p.y); }
  SimBackend& s_;
};

class SimBackend::SimScreen : public Screen {
 public:
  explicit SimScreen(SimBackend& s) : s_(s) {}
  Rect primary() override {
    Lock l(s_.mu_);
    return {0, 0, s_.pixels_.width, s_.pixels_.height};
  }
  Image capture(const Rect& r) override {
    // Checked before the tick and the count, so a refused capture runs no events and is not
    // counted.
    if (r.width() <= 0 || r.height() <= 0) throw PlatformError("empty capture rectangle");
    s_.tick();
    s_.count(&SimQueryCounts::captures);
    Lock l(s_.mu_);
    Image img;
    img.width = r.width();
    img.height = r.height();
    img.channels = 3;
    img.pixels.assign(static_cast<size_t>(img.width) * img.height * 3, 0);  // off-screen areas read black
    for (int y = 0; y < img.height; ++y)
      for (int x = 0; x < img.width; ++x) {
        int sx = r.left + x, sy = r.top + y;
        // Pixels outside the screen keep the black fill: a capture with left at -10 starts with 10
        // black columns, and screen column 0 lands in image column 10.
        if (sx < 0 || sy < 0 || sx >= s_.pixels_.width || sy >= s_.pixels_.height) continue;
        std::copy_n(s_.pixels_.at(sx, sy), 3, img.at(x, y));
      }
    return img;
  }

 private:
  SimBackend& s_;
};

class SimBackend::SimClipboard : public Clipboard {
 public:
  explicit SimClipboard(SimBackend& s) : s_(s) {}
  void set_text(const std::string& t) override {
    Lock l(s_.mu_);
    open();
    s_.clip_text_ = t;
    // A new format replaces the other, so text and image are not offered together.
    s_.clip_dib_.reset();
    s_.log("clipboard text " + t);
  }
  void set_dib(const std::vector<std::uint8_t>& d) override {
    Lock l(s_.mu_);
    open();
    s_.clip_text_.reset();
    s_.clip_dib_ = d;
    s_.log("clipboard dib " + std::to_string(d.size()));
  }
  std::optional<std::string> text() override {
    Lock l(s_.mu_);
    open();
    return s_.clip_text_;
  }
  std::optional<std::vector<std::uint8_t>> dib() override {
    Lock l(s_.mu_);
    open();
    return s_.clip_dib_;
  }

 private:
  // Called under the lock before anything else, so a held clipboard throws with its content and
  // the log unchanged.
  void open() {
    if (s_.clip_locked_) throw PlatformError("the clipboard is held by another program");
  }
  SimBackend& s_;
};

// Shared by a SimHotKey and the backend's delivery. It has its own mutex, so a thread blocked in
// wait does not hold up the backend.
struct SimBackend::HotKeyState {
  unsigned mods;
  Key key;
  std::mutex mu;
  std::condition_variable cv;
  int pending = 0;
  bool stopped = false;
};

class SimBackend::SimHotKey : public HotKey {
 public:
  explicit SimHotKey(std::shared_ptr<HotKeyState> st) : st_(std::move(st)) {}
  // Presses are counted, so none is lost between waits: three presses before the first call give
  // three immediate returns. Stopping wins over presses still pending, and later calls return quit
  // at once.
  HotKeyWait wait() override {
    std::unique_lock l(st_->mu);
    st_->cv.wait(l, [&] { return st_->pending > 0 || st_->stopped; });
    if (st_->stopped) return HotKeyWait::quit;
    --st_->pending;
    return HotKeyWait::pressed;
  }
  void stop() override {
    std::lock_guard l(st_->mu);
    st_->stopped = true;
    st_->cv.notify_all();
  }

 private:
  std::shared_ptr<HotKeyState> st_;
};

// Gives null when the combination is taken, either by hold_hotkey or by a registration still
// alive. The backend keeps only weak pointers, so destroying the returned object frees the
// combination.
std::unique_ptr<HotKey> SimBackend::register_hotkey(unsigned mods, Key k) {
  Lock l(mu_);
  for (auto& h : held_hotkeys_)
    if (h.first == mods && h.second == k) return nullptr;
  for (auto& w : hotkeys_)
    if (auto st = w.lock(); st && st->mods == mods && st->key == k) return nullptr;
  auto st = std::make_shared<HotKeyState>();
  st->mods = mods;
  st->key = k;
  hotkeys_.push_back(st);
  log("hotkey " + chord_name(mods, k));
  return std::make_unique<SimHotKey>(st);
}

// Makes a later register_hotkey fail for this combination. The chord itself is not swallowed,
// because deliver_hotkey looks at real registrations only.
void SimBackend::hold_hotkey(unsigned mods, Key k) {
  Lock l(mu_);
  held_hotkeys_.push_back({mods, k});
}

bool SimBackend::deliver_hotkey(unsigned mods, Key k) {
  // The match is carried out of the block so that mu_ is released before the hot key's own mutex
  // is taken.
  std::shared_ptr<HotKeyState> hit;
  {
    Lock l(mu_);
    for (auto& w : hotkeys_)
      if (auto st = w.lock(); st && st->mods == mods && st->key == k) hit = st;
  }
  if (!hit) return false;
  std::lock_guard l(hit->mu);
  ++hit->pending;
  hit->cv.notify_all();
  return true;
}

// ---------------------------------------------------------------- backend

void SimClock::sleep_for(std::chrono::milliseconds d) {
  // Time moves first, so events due within the sleep count as due when they are run, on the
  // sleeping thread.
  FakeClock::sleep_for(d);
  if (SimBackend* s = sim_.load()) s->run_due_events();
}

SimBackend::SimBackend(int w, int h)
    : own_clock_(std::make_shared<SimClock>(this)),
      clock_(own_clock_),
      desktop_(std::make_unique<SimDesktop>(*this)),
      input_(std::make_unique<SimInput>(*this)),
      screen_(std::make_unique<SimScreen>(*this)),
      clipboard_(std::make_unique<SimClipboard>(*this)) {
  pixels_.width = w;
  pixels_.height = h;
  pixels_.channels = 3;
  // The screen starts white, three bytes a pixel: 100 by 50 takes 15000 bytes.
  pixels_.pixels.assign(static_cast<size_t>(w) * h * 3, 255);
}

// The clock is handed out as a shared pointer and may outlive the backend, so it must let go of it
// here.
SimBackend::~SimBackend() { own_clock_->detach(); }

Desktop& SimBackend::desktop() { return *desktop_; }
Input& SimBackend::input() { return *input_; }
Screen& SimBackend::screen() { return *screen_; }
Clipboard& SimBackend::clipboard() { return *clipboard_; }

void SimBackend::beep() {
  Lock l(mu_);
  log("beep");
}

SimElementPtr SimBackend::add_window(const std::string& title, Rect rect, const std::string& class_name) {
  Lock l(mu_);
  auto root = std::make_shared<SimElement>(this, title, "Window", rect);
  root->class_name_ = class_name;
  // As an X server does: the lowest handle no window holds, so a closed
  // window's handle goes to the next window.
  WindowHandle h = kFirstHandle;
  while (find(h)) ++h;
  root->handle_ = h;
  // The newest window lies on top, but foreground_ is not changed.
  windows_.insert(windows_.begin(), Win{root});
  return root;
}

void SimBackend::close_window(WindowHandle h) {
  Lock l(mu_);
  auto it = std::find_if(windows_.begin(), windows_.end(), [&](auto& w) { return w.root->handle_ == h; });
  if (it == windows_.end()) return;
  it->root->mark_stale();
  windows_.erase(it);
  // The provider key goes with the window. Handles are used again, so a key left behind could
  // later lead a sync to some other window. The loop must stop after the erase, which ends the
  // iterator.
  for (auto p = provided_.begin(); p != provided_.end(); ++p)
    if (p->second == h) {
      provided_.erase(p);
      break;
    }
  // The front window of those left takes over, even if it is hidden or minimised; 0 when none is
  // left.
  if (foreground_ == h) foreground_ = windows_.empty() ? 0 : windows_.front().root->handle_;
}

SimElementPtr SimBackend::window(WindowHandle h) const {
  Lock l(mu_);
  auto* w = find(h);
  return w ? w->root : nullptr;
}

void SimBackend::set_class_instance(WindowHandle h, const std::string& instance) {
  Lock l(mu_);
  if (auto* w = find(h)) w->class_instance = instance;
}

void SimBackend::set_window_owner(WindowHandle h, long pid, WindowHandle owner) {
  Lock l(mu_);
  if (auto* w = find(h)) {
    w->pid = pid;
    w->owner = owner;
  }
}

void SimBackend::set_window_provider(std::function<std::vector<ProvidedWindow>()> provider) {
  Lock l(mu_);
  provider_ = std::move(provider);
}

// Reflects the last sync, which this call does not start; 0 for an unknown key.
WindowHandle SimBackend::provided_window(const std::string& key) const {
  Lock l(mu_);
  auto it = provided_.find(key);
  return it == provided_.end() ? 0 : it->second;
}

// Matches listed windows to existing ones by key, so a window keeps its handle from one sync to
// the next. With a on 1 and b on 2 before, and b and c listed now, a closes, b keeps 2 and c can
// get 1.
void SimBackend::sync_provided() {
  std::function<std::vector<ProvidedWindow>()> provider;
  {
    Lock l(mu_);
    provider = provider_;
  }
  // A sync begun while another runs, for instance by the provider's own queries, returns and
  // leaves the windows as they are. The provider is tested first so that the flag is not set
  // without a Reset to clear it.
  if (!provider || syncing_.exchange(true)) return;
  // Clears the flag on every way out, also when the provider throws; otherwise no later sync would
  // run.
  struct Reset {
    std::atomic<bool>& f;
    ~Reset() { f = false; }
  } reset{syncing_};
  // The provider may be slow (it asks live browsers): called unlocked.
  std::vector<ProvidedWindow> listed = provider();
  Lock l(mu_);
  std::set<std::string> listed_keys;
  for (const auto& p : listed) listed_keys.insert(p.key);
  // The windows whose key went close first: a window that came meanwhile
  // may get the handle of one that went, as on an X server.
  for (auto& [key, h] : provided_)
    if (!listed_keys.count(key)) {
      // A plain copy, because a C++17 lambda cannot capture a structured binding.
      WindowHandle gone = h;
      auto it = std::find_if(windows_.begin(), windows_.end(), [&](auto& w) { return w.root->handle_ == gone; });
      if (it != windows_.end()) {
        it->root->mark_stale();
        windows_.erase(it);
        if (foreground_ == gone) foreground_ = windows_.empty() ? 0 : windows_.front().root->handle_;
      }
    }
  std::map<std::string, WindowHandle> kept;
  for (const auto& p : listed) {
    auto it = provided_.find(p.key);
    Win* w = it == provided_.end() ? nullptr : find(it->second);
    if (!w) {
      auto root = add_window(p.title, p.rect, p.class_name);
      // Adding inserts at the front of windows_ and shifts the entries, so the new one is looked
      // up by handle.
      w = find(root->handle_);
    }
    // Title, class, instance and pid are renewed on each sync. The rectangle is used only when the
    // window is created, so a later set_rect is not undone.
    w->root->name_ = p.title;
    w->root->class_name_ = p.class_name;
    w->class_instance = p.class_instance;
    w->pid = p.pid;
    kept[p.key] = w->root->handle_;
  }
  // Owners need a second pass, since an owner may be listed after the window it owns. An owner key
  // that is not listed gives 0.
  for (const auto& p : listed) {
    Win* w = find(kept[p.key]);
    auto owner = p.owner_key.empty() ? kept.end() : kept.find(p.owner_key);
    if (w) w->owner = owner == kept.end() ? 0 : owner->second;
  }
  provided_ = std::move(kept);
}

std::shared_ptr<Clock> SimBackend::clock() const {
  Lock l(mu_);
  return clock_;
}

void SimBackend::use_clock(std::shared_ptr<Clock> c) {
  Lock l(mu_);
  // Null brings back the backend's own clock. Events already queued keep their due times, which
  // are from then on compared with the new clock.
  clock_ = c ? std::move(c) : std::shared_ptr<Clock>(own_clock_);
}

void SimBackend::after(std::chrono::milliseconds delay, std::function<void()> fn) {
  // The clock is read before events_mu_ is taken, so mu_ and events_mu_ are not held together.
  auto due = clock()->now() + delay;
  std::lock_guard l(events_mu_);
  events_due_.push_back({due, std::chrono::milliseconds(0), std::move(fn)});
}

void SimBackend::every(std::chrono::milliseconds period, std::function<void()> fn) {
  // run_due_events takes a period of zero or less as a one-time event, so such a value could not
  // repeat.
  if (period <= std::chrono::milliseconds(0)) throw PlatformError("an event period must be positive");
  auto due = clock()->now() + period;
  std::lock_guard l(events_mu_);
  events_due_.push_back({due, period, std::move(fn)});
}

void SimBackend::cancel_events() {
  std::lock_guard l(events_mu_);
  events_due_.clear();
}

void SimBackend::run_due_events() {
  // An event's own queries do not run further events inside it.
  if (firing_.exchange(true)) return;
  struct Reset {
    std::atomic<bool>& f;
    ~Reset() { f = false; }
  } reset{firing_};
  // Read once, so a callback that moves the clock does not lengthen this round.
  const auto now = clock()->now();
  // Runs the earliest due event until none is left. A repeating one is moved on and can come up
  // again at once: with a period of 100 and a sleep from 0 to 350 it runs three times, for 100,
  // 200 and 300, and stays due at 400. All three calls see the clock at 350.
  for (;;) {
    std::function<void()> fn;
    {
      std::lock_guard l(events_mu_);
      auto next = std::min_element(events_due_.begin(), events_due_.end(),
                                   [](const Event& a, const Event& b) { return a.due < b.due; });
      if (next == events_due_.end() || next->due > now) return;
      // Copied, and the queue updated, before the call: the callback runs with events_mu_
      // released, so it may schedule or cancel events itself.
      fn = next->fn;
      if (next->period.count() > 0)
        next->due += next->period;
      else
        events_due_.erase(next);
    }
    fn();
  }
}

void SimBackend::tick() { run_due_events(); }

// Takes a pointer to the counter member, so one locked function serves the different counters.
void SimBackend::count(size_t SimQueryCounts::*what) {
  Lock l(mu_);
  ++(counts_.*what);
}

SimQueryCounts SimBackend::query_counts() const {
  Lock l(mu_);
  return counts_;
}

void SimBackend::reset_query_counts() {
  Lock l(mu_);
  counts_ = {};
}

bool SimBackend::is_maximized(WindowHandle h) const {
  Lock l(mu_);
  auto* w = find(h);
  return w && w->maximized;
}

bool SimBackend::is_visible(WindowHandle h) const {
  Lock l(mu_);
  auto* w = find(h);
  return w && w->visible;
}

void SimBackend::set_visible(WindowHandle h, bool v) {
  Lock l(mu_);
  if (auto* w = find(h)) w->visible = v;
}

void SimBackend::fill(Rect r, Color c) {
  Lock l(mu_);
  // The rectangle is clipped to the screen, and its right and bottom edges are not painted.
  for (int y = std::max(0, r.top); y < std::min(pixels_.height, r.bottom); ++y)
    for (int x = std::max(0, r.left); x < std::min(pixels_.width, r.right); ++x) {
      auto* p = pixels_.at(x, y);
      p[0] = static_cast<std::uint8_t>(c.r);
      p[1] = static_cast<std::uint8_t>(c.g);
      p[2] = static_cast<std::uint8_t>(c.b);
    }
}

// One pixel is the rectangle from x to x + 1, as the far edge is left out; a point off the screen
// changes nothing.
void SimBackend::set_pixel(int x, int y, Color c) { fill({x, y, x + 1, y + 1}, c); }

void SimBackend::user_moves_mouse(Point p) {
  Lock l(mu_);
  // Leaves no log entry, unlike Input::move, so the log tells the two apart.
  cursor_ = p;
}

SimElementPtr SimBackend::focused_element() const {
  Lock l(mu_);
  auto f = focus_.lock();
  // An element that was destroyed or has gone stale counts as no focus.
  return f && !f->stale_ ? f : nullptr;
}

void SimBackend::lock_clipboard(bool locked) {
  Lock l(mu_);
  clip_locked_ = locked;
}

std::vector<std::string> SimBackend::events() const {
  Lock l(mu_);
  return events_;
}

void SimBackend::clear_events() {
  Lock l(mu_);
  events_.clear();
}

// Matches at the start of an entry only: "click" counts "click 5,5" but not "right_click 5,5" or
// "double_click 5,5". An empty prefix counts all entries.
size_t SimBackend::count_events(const std::string& prefix) const {
  Lock l(mu_);
  return static_cast<size_t>(
      std::count_if(events_.begin(), events_.end(), [&](const std::string& e) { return e.rfind(prefix, 0) == 0; }));
}

// Takes no lock itself; callers hold mu_.
void SimBackend::log(const std::string& e) { events_.push_back(e); }

// The caller holds mu_. The pointer goes into windows_ and is good only until a window is added,
// removed or brought to the front.
SimBackend::Win* SimBackend::find(WindowHandle h) {
  for (auto& w : windows_)
    if (w.root->handle_ == h) return &w;
  return nullptr;
}

const SimBackend::Win* SimBackend::find(WindowHandle h) const {
  for (auto& w : windows_)
    if (w.root->handle_ == h) return &w;
  return nullptr;
}

namespace {

// The deepest on-screen element under the point; later siblings lie above
// earlier ones.
SimElementPtr deepest(const SimElementPtr& e, Point p) {
  auto kids = e->sim_children();
  for (auto it = kids.rbegin(); it != kids.rend(); ++it) {
    auto& k = *it;
    // The search commits to the topmost child that contains the point and does not return to
    // siblings below it. A child that sticks out of its parent is not found there, since the
    // parent must contain the point first.
    if (!k->is_offscreen() && k->bounding_rectangle().contains(p)) return deepest(k, p);
  }
  return e;
}

}  // namespace

// Goes from the front window back and stops at the first that contains the point, so a window
// shields those behind it even where it has no handler. The caller holds mu_.
SimElementPtr SimBackend::hit(Point p) const {
  for (auto& w : windows_) {
    if (!w.visible || w.iconic) continue;
    if (w.root->rect_.contains(p)) return deepest(w.root, p);
  }
  return nullptr;
}

void SimBackend::deliver_click(Point p, int clicks) {
  std::function<void(SimElement&, int)> handler;
  SimElementPtr target;
  {
    Lock l(mu_);
    auto e = hit(p);
    if (!e) return;
    // Focus moves to the hit element even if it is disabled or has no handler; a click that hits
    // no window leaves focus and order alone.
    focus_ = e;
    SimElement* top = e.get();
    while (auto par = top->parent_.lock()) top = par.get();
    if (top->handle_) {
      auto it = std::find_if(windows_.begin(), windows_.end(), [&](auto& w) { return w.root.get() == top; });
      if (it != windows_.end()) {
        Win w = *it;
        windows_.erase(it);
        windows_.insert(windows_.begin(), w);
      }
      foreground_ = top->handle_;
    }
    // The click climbs from the hit element to the nearest ancestor with a handler: a label inside
    // a button triggers the button. Only that one handler runs.
    for (SimElementPtr cur = e; cur; cur = cur->parent_.lock()) {
      if (!cur->enabled_) break;  // a disabled control swallows the click
      if (cur->on_click) {
        handler = cur->on_click;
        target = cur;
        break;
      }
    }
  }
  // Runs unlocked on a copy, and target keeps the element alive, so a handler may remove its own
  // element or close its window.
  if (handler) handler(*target, clicks);
}

namespace {

// Removes one whole code point by stepping back over continuation bytes: for the bytes 61 C3 A9 it
// passes A9, stops at C3 and leaves 61.
void pop_utf8_char(std::string& s) {
  if (s.empty()) return;
  size_t i = s.size() - 1;
  while (i > 0 && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) --i;
  s.erase(i);
}

}  // namespace

// Offers the key to the focused element's callback, then to the built-in text editing, then to the
// backend's callback, and stops at the first that handles it.
void SimBackend::deliver_key(unsigned mods, Key k) {
  SimElementPtr f = focused_element();
  if (f && f->on_key) {
    auto cb = f->on_key;
    if (cb(*f, mods, k)) return;
  }
  {
    Lock l(mu_);
    // Staleness is tested again because the element's callback ran unlocked and may have removed
    // it.
    if (f && !f->stale_ && f->text_) {
      std::string& t = *f->text_;
      if (mods == kCtrl && k == Key::v) {
        // With no text on the clipboard this pastes nothing, yet a selected text is still cleared.
        std::string paste = clip_text_.value_or("");
        if (f->all_selected_) t.clear();
        t += paste;
        f->all_selected_ = false;
        return;
      }
      if (mods == kCtrl && k == Key::a) {
        f->all_selected_ = true;
        return;
      }
      if (mods == kNoMod && k == Key::backspace) {
        if (f->all_selected_)
          t.clear();
        else
          pop_utf8_char(t);
        f->all_selected_ = false;
        return;
      }
    }
  }
  // Reached by keys that nothing above used, such as a plain letter key in a text field or a chord
  // with no focus.
  std::function<void(unsigned, Key)> cb;
  {
    Lock l(mu_);
    cb = on_key;
  }
  if (cb) cb(mods, k);
}

void SimBackend::deliver_text(const std::string& text) {
  Lock l(mu_);
  auto f = focus_.lock();
  // Text is dropped when the focused element has none to edit. An element with an empty string
  // does accept it, since only an unset text_ counts as none.
  if (!f || f->stale_ || !f->text_) return;
  // Typing replaces a full selection and otherwise appends, as there is no caret: "ab" then "c"
  // gives "abc", or "c" after Ctrl+A.
  if (f->all_selected_) f->text_->clear();
  *f->text_ += text;
  f->all_selected_ = false;
}

}  // namespace lq::platform
