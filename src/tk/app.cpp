/*
 * Embeds one Tcl/Tk interpreter in the process and carries values and control between it and C++.
 * Commands go out as arrays of Tcl objects holding text in Tcl's form; callbacks come back through
 * generated commands whose arguments are turned into plain UTF-8 again. Timers and idle calls wait
 * in tables under an id, while other threads queue work through a gate guarded by a mutex. What
 * belongs to a widget is released when its destruction reaches the cleanup command. The gate opens
 * only once Tk has started and closes before anything is torn down.
 */
#include "tk/app.h"

#include <tcl.h>
#include <tk.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <mutex>
#include <set>
#include <sstream>

#include "tk/styles.h"

namespace lq::tk {

namespace {

// Cleared as the destructor's last step, so callbacks that fail during the teardown can still
// report their error.
App* g_app = nullptr;

// Shared with posting threads; guarded by its mutex.
struct PostGate {
  std::mutex mu;
  bool alive = false;
  Tcl_ThreadId gui_thread{};
};
PostGate& gate() {
  static PostGate* g = new PostGate;  // never destroyed: posts may come late
  return *g;
}

struct PostEvent {
  // Must stay the first member: Tcl hands back a pointer to the header, which is cast to the whole
  // PostEvent.
  Tcl_Event header;
  Callback* fn;
};

// Posted work runs where the event loop serves every kind of event, never
// inside Tk's own waits for window events (a toplevel's geometry waiting for
// the X server's answer, run from `update idletasks`), where it could
// destroy the window that Tk waits on; it stays queued until then.
int post_event_proc(Tcl_Event* ev, int flags) {
  if (!(flags & TCL_FILE_EVENTS)) return 0;
  auto* pe = reinterpret_cast<PostEvent*>(ev);
  // Takes ownership before the call, so the function is freed however the call ends.
  std::unique_ptr<Callback> fn(pe->fn);
  pe->fn = nullptr;
  if (fn && *fn) {
    // Nothing may be thrown through Tcl's C frames, so every exception ends here.
    try {
      (*fn)();
    } catch (const std::exception& e) {
      if (g_app) g_app->report_background_error(e.what());
    } catch (...) {
      if (g_app) g_app->report_background_error("posted call failed");
    }
  }
  // 1 tells Tcl that the event is done; Tcl then unlinks and frees the event itself.
  return 1;
}

// Filter for Tcl_DeleteEvents: 1 removes the event, 0 leaves other kinds queued. Deleting an unrun
// function also destroys what it captured, which is how a thread blocked in post_and_wait() wakes
// at shutdown.
int delete_post_events(Tcl_Event* ev, ClientData) {
  if (ev->proc != post_event_proc) return 0;
  auto* pe = reinterpret_cast<PostEvent*>(ev);
  delete pe->fn;
  pe->fn = nullptr;
  return 1;
}

// One character in the forms Tcl 8.6 and UTF-8 share: plain UTF-8, C0 80
// for NUL, and three-byte sequences for surrogates (which plain UTF-8 has
// not). The code point and the byte count, or 0 bytes for an ill-formed byte.
size_t decode_one(std::string_view s, size_t i, unsigned* cp) {
  // False past the end of the text, so a sequence cut short counts as ill-formed instead of being
  // read beyond the buffer.
  auto cont = [&](size_t k) { return k < s.size() && (static_cast<unsigned char>(s[k]) & 0xC0) == 0x80; };
  auto at = [&](size_t k) { return static_cast<unsigned>(static_cast<unsigned char>(s[k])); };
  unsigned c = at(i);
  if (c < 0x80) {
    *cp = c;
    return 1;
  }
  // The one overlong form accepted; other sequences starting with C0 or C1 fall through to the
  // final 0.
  if (c == 0xC0 && i + 1 < s.size() && at(i + 1) == 0x80) {
    *cp = 0;
    return 2;
  }
  if (c >= 0xC2 && c <= 0xDF && cont(i + 1)) {
    *cp = ((c & 0x1F) << 6) | (at(i + 1) & 0x3F);
    return 2;
  }
  if (c >= 0xE0 && c <= 0xEF && cont(i + 1) && cont(i + 2)) {
    unsigned v = ((c & 0x0F) << 12) | ((at(i + 1) & 0x3F) << 6) | (at(i + 2) & 0x3F);
    // Rejects overlong forms: E0 9F BF would give 0x7FF, which has a two-byte form.
    if (v < 0x800) return 0;
    *cp = v;
    return 3;
  }
  if (c >= 0xF0 && c <= 0xF4 && cont(i + 1) && cont(i + 2) && cont(i + 3)) {
    unsigned v = ((c & 0x07) << 18) | ((at(i + 1) & 0x3F) << 12) | ((at(i + 2) & 0x3F) << 6) | (at(i + 3) & 0x3F);
    // Rejects overlong forms and values past Unicode's end: F4 90 80 80 would give 0x110000.
    if (v < 0x10000 || v > 0x10FFFF) return 0;
    *cp = v;
    return 4;
  }
  return 0;
}

// A NUL counts as not plain, because it has to be rewritten as C0 80.
bool plain_ascii(std::string_view s) {
  for (unsigned char c : s)
    if (c == 0 || c >= 0x80) return false;
  return true;
}

bool is_surrogate(unsigned cp) { return cp >= 0xD800 && cp <= 0xDFFF; }

// Encodes surrogates as three bytes like any other value below 0x10000; to_tcl_utf8() relies on
// this for its pairs, and from_tcl_utf8() replaces lone ones before calling.
void put_utf8(std::string& out, unsigned cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

constexpr unsigned kReplacement = 0xFFFD;

// Text handed to Tcl, in Tcl 8.6's own form so that every command sees it
// alike: NUL as C0 80 (a raw NUL ends the text for Tk's C side), characters
// beyond the BMP as surrogate pairs; an ill-formed byte becomes U+FFFD.
std::string to_tcl_utf8(std::string_view s) {
  if (plain_ascii(s)) return std::string(s);
  std::string out;
  out.reserve(s.size() + 8);
  for (size_t i = 0; i < s.size();) {
    unsigned cp = 0;
    size_t n = decode_one(s, i, &cp);
    if (n == 0 || is_surrogate(cp)) {
      put_utf8(out, kReplacement);
      // Steps over one byte when ill-formed, or over the whole three-byte surrogate, so each gives
      // a single U+FFFD.
      i += n ? n : 1;
      continue;
    }
    i += n;
    if (cp == 0) {
      out += "\xC0\x80";
    } else if (cp >= 0x10000) {
      // U+1F600 leaves 0xF600, whose upper bits 0x3D and lower ten bits 0x200 give the pair D83D
      // DE00: six bytes in place of four.
      cp -= 0x10000;
      put_utf8(out, 0xD800 + (cp >> 10));
      put_utf8(out, 0xDC00 + (cp & 0x3FF));
    } else {
      put_utf8(out, cp);
    }
  }
  return out;
}

// Whether text must be rewritten into Tcl's form: it holds a NUL, a
// character beyond the BMP, a surrogate or an ill-formed byte. Plain UTF-8
// otherwise, which Tcl takes as it is.
bool needs_tcl_form(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c != 0 && c < 0x80) {
      ++i;
      continue;
    }
    unsigned cp = 0;
    size_t n = decode_one(s, i, &cp);
    // Four bytes means beyond the BMP. A C0 80 pair passes, since it already is Tcl's form of NUL;
    // only a raw zero byte asks for a rewrite.
    if (n == 0 || n == 4 || c == 0 || is_surrogate(cp)) return true;
    i += n;
  }
  return false;
}

// The object starts with a reference count of zero: the caller must take a reference or hand it to
// a list or result that does.
Tcl_Obj* new_obj(const std::string& s) {
  if (!needs_tcl_form(s)) return Tcl_NewStringObj(s.data(), static_cast<int>(s.size()));
  std::string t = to_tcl_utf8(s);
  return Tcl_NewStringObj(t.data(), static_cast<int>(t.size()));
}

Tcl_Obj* arg_obj(const Arg& a) {
  if (!a.is_list()) return new_obj(a.str());
  Tcl_Obj* list = Tcl_NewListObj(0, nullptr);
  // Recursion turns nested lists into nested list objects; the list takes the reference to each
  // element.
  for (const Arg& item : a.items()) Tcl_ListObjAppendElement(nullptr, list, arg_obj(item));
  return list;
}

std::string obj_str(Tcl_Obj* o) {
  // The length comes from Tcl rather than from a search for the terminating zero.
  int len = 0;
  const char* p = Tcl_GetStringFromObj(o, &len);
  return from_tcl_utf8(std::string_view(p, static_cast<size_t>(len)));
}

struct CommandRec {
  std::shared_ptr<CommandFn> fn;
};

int command_proc(ClientData cd, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
  // Copy: the command may be deleted while it runs.
  std::shared_ptr<CommandFn> fn = static_cast<CommandRec*>(cd)->fn;
  std::vector<std::string> args;
  args.reserve(objc > 0 ? objc - 1 : 0);
  // objv[0] is the command's own name, so args[0] is the first word after it.
  for (int i = 1; i < objc; ++i) args.push_back(obj_str(objv[i]));
  try {
    std::string r = (*fn)(args);
    Tcl_SetObjResult(interp, new_obj(r));
    return TCL_OK;
  } catch (const std::exception& e) {
    // The exception becomes an ordinary Tcl error: it reaches whoever evaluated the command, or
    // the bgerror command when the event loop ran it.
    Tcl_SetObjResult(interp, new_obj(e.what()));
    return TCL_ERROR;
  } catch (...) {
    Tcl_SetObjResult(interp, new_obj("callback failed"));
    return TCL_ERROR;
  }
}

void command_delete(ClientData cd) { delete static_cast<CommandRec*>(cd); }

struct TimerRec {
  std::uintptr_t id;
  Callback fn;
  Tcl_TimerToken token;
};
// The tables of timers and idle calls are never destroyed: the objects that
// cancel theirs (the main window among them) may outlive the static
// objects of this file when the process ends by exit().
auto& g_timers = *new std::map<std::uintptr_t, std::unique_ptr<TimerRec>>;
std::uintptr_t g_next_timer = 1;

// The client data is an id, not a pointer, so an entry that is already gone is simply not found.
void timer_proc(ClientData cd) {
  auto id = reinterpret_cast<std::uintptr_t>(cd);
  auto it = g_timers.find(id);
  if (it == g_timers.end()) return;
  // Moved out and erased before the call, so the function may set or cancel timers, its own id
  // included, without destroying itself while it runs.
  Callback fn = std::move(it->second->fn);
  g_timers.erase(it);
  try {
    if (fn) fn();
  } catch (const std::exception& e) {
    if (g_app) g_app->report_background_error(e.what());
  }
}

auto& g_idle = *new std::map<std::uintptr_t, Callback>;

void idle_proc(ClientData cd) {
  auto id = reinterpret_cast<std::uintptr_t>(cd);
  auto it = g_idle.find(id);
  if (it == g_idle.end()) return;
  // Taken out of the table first, as in timer_proc(), so the function may queue further idle
  // calls.
  Callback fn = std::move(it->second);
  g_idle.erase(it);
  try {
    if (fn) fn();
  } catch (const std::exception& e) {
    if (g_app) g_app->report_background_error(e.what());
  }
}

int to_int(const std::string& s) {
  char* end = nullptr;
  long v = std::strtol(s.c_str(), &end, 10);
  return end == s.c_str() ? 0 : static_cast<int>(v);
}

// Bind tag whose <Destroy> binding runs cleanup_widget(); add_command() puts it on widgets that
// own something.
const char* kOwnedTag = "LqOwned";

}  // namespace

Arg::Arg(double v) {
  std::ostringstream os;
  // 17 significant digits are enough to read the same double back; 0.1 is written as
  // 0.10000000000000001.
  os.precision(17);
  os << v;
  s_ = os.str();
}

// The items are shared and constant, so copying the Arg does not copy them. str() stays empty for
// a list, which is why arg_obj() checks is_list() first.
Arg Arg::list(std::vector<Arg> items) {
  Arg a;
  a.items_ = std::make_shared<const std::vector<Arg>>(std::move(items));
  return a;
}

std::string from_tcl_utf8(std::string_view s) {
  if (plain_ascii(s)) return std::string(s);
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    unsigned cp = 0;
    size_t n = decode_one(s, i, &cp);
    if (n == 0) {
      put_utf8(out, kReplacement);
      ++i;
      continue;
    }
    i += n;
    // A high surrogate needs the next sequence as well: D83D followed by DE00 becomes 0x10000 +
    // 0xF400 + 0x200 = U+1F600. If no low one follows, i still points at the next sequence, which
    // is then decoded on its own.
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      unsigned lo = 0;
      size_t m = i < s.size() ? decode_one(s, i, &lo) : 0;
      if (m == 3 && lo >= 0xDC00 && lo <= 0xDFFF) {
        put_utf8(out, 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00));
        i += m;
        continue;
      }
    }
    // A surrogate without its partner has no UTF-8 form.
    put_utf8(out, is_surrogate(cp) ? kReplacement : cp);
  }
  return out;
}

App::App() {
  if (g_app) throw std::logic_error("lq::tk::App exists already");
  // Sets up the Tcl library itself, so it has to come before the first interpreter.
  Tcl_FindExecutable(nullptr);
  install_font_aliases();
  interp_ = Tcl_CreateInterp();
  if (Tcl_Init(interp_) != TCL_OK || Tk_Init(interp_) != TCL_OK) {
    // Copied first, because the result text belongs to the interpreter deleted on the next line.
    std::string msg = Tcl_GetStringResult(interp_);
    Tcl_DeleteInterp(interp_);
    interp_ = nullptr;
    throw TclError("Tk could not start: " + msg);
  }
  g_app = this;
  {
    std::lock_guard lk(gate().mu);
    gate().gui_thread = Tcl_GetCurrentThread();
    gate().alive = true;
  }
  // Cleanup of the commands and objects that belong to a widget.
  std::string cleanup = add_command(CommandFn([this](const std::vector<std::string>& a) {
    if (!a.empty()) cleanup_widget(a[0]);
    return std::string();
  }));
  // %W hands the path of the destroyed widget to the cleanup command.
  call({"bind", kOwnedTag, "<Destroy>", cleanup + " %W"});
  // Errors of code the event loop runs come here, not to Tk's dialog.
  std::string on_error = add_command(CommandFn([this](const std::vector<std::string>& a) {
    std::string trace;
    // Tcl passes the message and a dictionary of return options; the trace is that dictionary's
    // -errorinfo entry.
    if (a.size() > 1) try_call({"dict", "get", a[1], "-errorinfo"}, &trace);
    report_background_error(a.empty() ? std::string() : a[0], trace);
    return std::string();
  }));
  call({"interp", "bgerror", "", on_error});
  // Chinese texts for the toolkit's own dialogs ("确定", "取消", ...).
  eval_internal("package require msgcat; ::msgcat::mclocale zh_cn");
  setup_styles(*this);
}

App::~App() {
  {
    std::lock_guard lk(gate().mu);
    // From here on post() refuses, so nothing can be queued behind the deletion that follows.
    gate().alive = false;
  }
  Tcl_DeleteEvents(delete_post_events, nullptr);
  for (auto& [id, rec] : g_timers) Tcl_DeleteTimerHandler(rec->token);
  g_timers.clear();
  for (auto& [id, fn] : g_idle) Tcl_CancelIdleCall(idle_proc, reinterpret_cast<ClientData>(id));
  g_idle.clear();
  if (interp_) {
    Tcl_Obj* objv[2] = {Tcl_NewStringObj("destroy", -1), Tcl_NewStringObj(".", -1)};
    for (auto* o : objv) Tcl_IncrRefCount(o);
    // Destroys the main window while the interpreter still works, so the <Destroy> bindings can
    // run their cleanup commands.
    Tcl_EvalObjv(interp_, 2, objv, TCL_EVAL_GLOBAL);
    for (auto* o : objv) Tcl_DecrRefCount(o);
    // Destroy events may have queued idle releases.
    while (Tcl_DoOneEvent(TCL_IDLE_EVENTS | TCL_DONT_WAIT)) {
    }
    Tcl_DeleteInterp(interp_);
  }
  // Releases what no cleanup reached. Destructors run here could queue idle calls again, so that
  // table is emptied once more; idle_proc() ignores ids it no longer finds.
  kept_.clear();
  g_idle.clear();
  g_app = nullptr;
}

App& App::get() {
  if (!g_app) throw std::logic_error("lq::tk::App does not exist");
  return *g_app;
}

bool App::exists() { return g_app != nullptr; }

void App::finalize() {
  if (g_app) throw std::logic_error("lq::tk::App::finalize while an App exists");
  Tcl_Finalize();
}

bool App::on_gui_thread() {
  std::lock_guard lk(gate().mu);
  // Both parts count: once the App is gone the answer is false even on the thread that created it.
  return gate().alive && gate().gui_thread == Tcl_GetCurrentThread();
}

std::string App::call(const Args& words) {
  std::string r;
  if (!try_call(words, &r)) {
    std::string cmd;
    // At most three words name the command: bind .a <Key> with a long script reports only "bind .a
    // <Key>". A list word adds empty text.
    for (size_t i = 0; i < words.size() && i < 3; ++i) cmd += (i ? " " : "") + words[i].str();
    throw TclError(cmd + ": " + r);
  }
  return r;
}

bool App::try_call(const Args& words, std::string* result) {
  std::vector<Tcl_Obj*> objv;
  objv.reserve(words.size());
  for (auto& w : words) {
    Tcl_Obj* o = arg_obj(w);
    // Our own reference keeps each word valid through the evaluation, whatever Tcl does with its
    // references; it is given back below.
    Tcl_IncrRefCount(o);
    objv.push_back(o);
  }
  int rc = Tcl_EvalObjv(interp_, static_cast<int>(objv.size()), objv.data(), TCL_EVAL_GLOBAL);
  for (auto* o : objv) Tcl_DecrRefCount(o);
  // Read in both cases: after a failure the result is the error message, which call() puts into
  // its exception.
  if (result) *result = obj_str(Tcl_GetObjResult(interp_));
  return rc == TCL_OK;
}

std::string App::eval_internal(const std::string& script) {
  int rc = Tcl_EvalEx(interp_, script.c_str(), static_cast<int>(script.size()), TCL_EVAL_GLOBAL);
  std::string r = obj_str(Tcl_GetObjResult(interp_));
  if (rc != TCL_OK) throw TclError(r);
  return r;
}

std::string App::add_command(CommandFn fn, const std::string& owner) {
  // The counter only grows, so a deleted command's name is not given to a new one.
  std::string name = "::lq::cb" + std::to_string(++next_id_);
  auto* rec = new CommandRec{std::make_shared<CommandFn>(std::move(fn))};
  Tcl_CreateObjCommand(interp_, name.c_str(), command_proc, rec, command_delete);
  // Only a path starting with a dot names a widget. Any other command lives until delete_command()
  // or the end of the interpreter.
  if (!owner.empty() && owner[0] == '.') {
    auto& list = owned_commands_[owner];
    // The first owned command sets the tag; later ones only join the list. The search below keeps
    // the tag from being added twice.
    if (list.empty()) {
      // Tag the widget so that its destruction releases what it owns.
      std::string tags;
      if (try_call({"bindtags", owner}, &tags) && tags.find(kOwnedTag) == std::string::npos) {
        Tcl_Obj* l = Tcl_NewStringObj(tags.c_str(), -1);
        Tcl_IncrRefCount(l);
        // Appending makes Tcl read the text as a list and puts the tag last. Tags are served in
        // order, so the widget's own <Destroy> bindings run before cleanup deletes the commands
        // they call.
        Tcl_ListObjAppendElement(interp_, l, Tcl_NewStringObj(kOwnedTag, -1));
        Tcl_Obj* objv[3] = {Tcl_NewStringObj("bindtags", -1), new_obj(owner), l};
        Tcl_IncrRefCount(objv[0]);
        Tcl_IncrRefCount(objv[1]);
        Tcl_EvalObjv(interp_, 3, objv, TCL_EVAL_GLOBAL);
        Tcl_DecrRefCount(objv[0]);
        Tcl_DecrRefCount(objv[1]);
        Tcl_DecrRefCount(l);
      }
    }
    list.push_back(name);
  }
  return name;
}

std::string App::add_command(Callback fn, const std::string& owner) {
  return add_command(CommandFn([fn = std::move(fn)](const std::vector<std::string>&) {
                       fn();
                       return std::string();
                     }),
                     owner);
}

void App::delete_command(const std::string& name) {
  // Tcl then calls command_delete(), which frees the record; a call in progress keeps its function
  // through its own copy.
  if (interp_) Tcl_DeleteCommand(interp_, name.c_str());
}

bool App::command_exists(const std::string& name) const {
  Tcl_CmdInfo info;
  return Tcl_GetCommandInfo(interp_, name.c_str(), &info) != 0;
}

void App::bind(const std::string& tag, const std::string& sequence, EventFn fn, bool add) {
  // Bindings on a class or on "all" get no owner, so their command outlives single widgets.
  std::string owner = (!tag.empty() && tag[0] == '.') ? tag : std::string();
  std::string name = add_command(
      CommandFn([fn = std::move(fn)](const std::vector<std::string>& a) {
        Event e;
        // A missing argument reads as empty text, and so as 0 in the number fields.
        auto at = [&](size_t i) -> const std::string& {
          static const std::string empty;
          return i < a.size() ? a[i] : empty;
        };
        e.widget = at(0);
        e.x = to_int(at(1));
        e.y = to_int(at(2));
        e.x_root = to_int(at(3));
        e.y_root = to_int(at(4));
        e.delta = to_int(at(5));
        e.button = to_int(at(6));
        e.width = to_int(at(7));
        e.height = to_int(at(8));
        e.keysym = at(9);
        e.state = static_cast<unsigned>(to_int(at(10)));
        fn(e);
        return std::string();
      }),
      owner);
  // The order of the substitutions must match the indices read in the function above: %W is 0 and
  // %s is 10.
  std::string script = name + " %W %x %y %X %Y %D %b %w %h %K %s";
  call({"bind", tag, sequence, add ? "+" + script : script});
}

void App::set_background_error(BackgroundErrorFn fn) { background_error_ = std::move(fn); }

// A handler that throws does not lose the error: control falls through to the standard error
// output.
void App::report_background_error(const std::string& message, const std::string& trace) {
  try {
    if (background_error_) {
      background_error_(message, trace);
      return;
    }
  } catch (...) {
  }
  std::fprintf(stderr, "lq::tk: background error: %s\n%s\n", message.c_str(), trace.c_str());
}

std::uintptr_t App::after(int ms, Callback fn) {
  std::uintptr_t id = g_next_timer++;
  auto rec = std::make_unique<TimerRec>(TimerRec{id, std::move(fn), nullptr});
  // The timer cannot fire before its entry is stored below, because handlers run only from the
  // event loop on this same thread. A negative delay counts as 0.
  rec->token = Tcl_CreateTimerHandler(ms < 0 ? 0 : ms, timer_proc, reinterpret_cast<ClientData>(id));
  g_timers[id] = std::move(rec);
  return id;
}

void App::after_cancel(std::uintptr_t id) {
  auto it = g_timers.find(id);
  // A timer that has run or was cancelled already is no longer in the table, so cancelling it
  // again does nothing.
  if (it == g_timers.end()) return;
  Tcl_DeleteTimerHandler(it->second->token);
  g_timers.erase(it);
}

void App::after_idle(Callback fn) {
  std::uintptr_t id = g_next_timer++;
  g_idle[id] = std::move(fn);
  Tcl_DoWhenIdle(idle_proc, reinterpret_cast<ClientData>(id));
}

void App::keep_alive(const std::string& path, std::shared_ptr<void> object) {
  // Reuse the tag mechanism of owned commands.
  add_command(CommandFn([](const std::vector<std::string>&) { return std::string(); }), path);
  kept_[path].push_back(std::move(object));
}

void App::cleanup_widget(const std::string& path) {
  auto it = owned_commands_.find(path);
  if (it != owned_commands_.end()) {
    // The names are moved out and the entry erased first, because deleting commands destroys their
    // captured objects, and those destructors could come back to this map.
    std::vector<std::string> names = std::move(it->second);
    owned_commands_.erase(it);
    for (auto& n : names) delete_command(n);
  }
  auto k = kept_.find(path);
  if (k != kept_.end()) {
    // Released later: the destruction may come from inside the object.
    auto objects = std::make_shared<std::vector<std::shared_ptr<void>>>(std::move(k->second));
    kept_.erase(k);
    after_idle([objects] { objects->clear(); });
  }
  // A later toplevel with the same path starts with fresh counts.
  wm_.erase(path);
}

void App::update() { eval_internal("update"); }
void App::update_idletasks() { eval_internal("update idletasks"); }

void App::run_until(const std::function<bool()>& done) {
  while (!done()) {
    // With the main window gone, the wait below might never end.
    if (Tk_GetNumMainWindows() == 0) break;
    Tcl_DoOneEvent(TCL_ALL_EVENTS);
  }
}

bool App::do_one_event(bool wait) {
  return Tcl_DoOneEvent(wait ? TCL_ALL_EVENTS : TCL_ALL_EVENTS | TCL_DONT_WAIT) != 0;
}

void App::mainloop() { Tk_MainLoop(); }

bool App::post(Callback fn) {
  // Held until the event is queued: the destructor cannot close the gate between the check and the
  // queueing, so an accepted post is either run or deleted by it.
  std::lock_guard lk(gate().mu);
  if (!gate().alive) return false;
  // Tcl frees handled events with its own allocator, so the memory must come from Tcl_Alloc.
  auto* ev = static_cast<PostEvent*>(static_cast<void*>(Tcl_Alloc(sizeof(PostEvent))));
  ev->header.proc = post_event_proc;
  ev->header.nextPtr = nullptr;
  ev->fn = new Callback(std::move(fn));
  Tcl_ThreadQueueEvent(gate().gui_thread, &ev->header, TCL_QUEUE_TAIL);
  // Queueing alone does not wake a GUI thread that is blocked waiting for events.
  Tcl_ThreadAlert(gate().gui_thread);
  return true;
}

bool App::post_and_wait(Callback fn) {
  // Waiting here would block the very loop that has to run the function. On this direct path an
  // exception from fn reaches the caller; on the queued path it is swallowed.
  if (on_gui_thread()) {
    fn();
    return true;
  }
  auto promise = std::make_shared<std::promise<void>>();
  auto future = promise->get_future();
  // The promise is owned by the posted function: dropping the function
  // unrun (shutdown) breaks the promise and wakes the waiter.
  struct Runner {
    std::shared_ptr<std::promise<void>> p;
    Callback fn;
    bool ran = false;
    ~Runner() {
      if (!ran && p) {
        try {
          p->set_exception(std::make_exception_ptr(std::runtime_error("dropped")));
        } catch (...) {
        }
      }
    }
  };
  auto runner = std::make_shared<Runner>();
  runner->p = promise;
  runner->fn = std::move(fn);
  // This reset and the runner's below leave the queued function as the sole owner. If the waiter
  // kept a reference, dropping the event would not run ~Runner, and the wait would never end.
  promise.reset();
  bool queued = post([runner] {
    // Set before the call, so the destructor leaves the promise to set_value() below.
    runner->ran = true;
    try {
      runner->fn();
    } catch (...) {
    }
    runner->p->set_value();
  });
  if (!queued) return false;
  runner.reset();
  try {
    future.get();
    // True means that fn ran, even if it threw.
    return true;
  } catch (...) {
    return false;
  }
}

// Creates a default entry on the first request. The reference stays valid until that toplevel's
// entry is erased by cleanup_widget().
WmRequests& App::wm_requests(const std::string& toplevel) { return wm_[toplevel]; }

void App::focus_window(const std::string& widget) {
  auto& r = wm_requests(widget);
  ++r.focus_count;
  // One serial runs across all windows, so the highest value marks the latest request; it is
  // recorded even if the focus command fails.
  r.focus_serial = ++focus_serial_;
  try_call({"focus", "-force", widget});
}

void App::bell(const std::string& widget) {
  ++bell_count_;
  // Without a widget the main window's display is used; the bell is counted even when the command
  // fails.
  try_call({"bell", "-displayof", widget.empty() ? std::string(".") : widget});
}

}  // namespace lq::tk
