/*
 * Shows message, file and question dialogs through Tk and holds the caller until the user has
 * answered. The ready-made boxes are Tk commands and go through two helpers that name the parent
 * window while it is still alive. ask_question builds its own window instead: it creates the
 * widgets, centres the box, grabs the input through set_modal and stays in wait_window until the
 * box is destroyed. Its boxes are kept on a stack, so that of several nested ones the innermost is
 * found first.
 */
#include "tk/dialogs.h"

#include "tk/styles.h"

namespace lq::tk {

namespace {

std::string message_box(const Widget& parent, const std::string& icon, const std::string& type,
                        const std::string& title, const std::string& message) {
  Args args{"tk_messageBox", "-icon", icon, "-type", type, "-title", title, "-message", message};
  // Tk raises an error for a -parent that is gone, so an empty or dead parent is left out and Tk
  // uses the main window.
  if (!parent.empty() && parent.exists()) {
    args.emplace_back("-parent");
    args.emplace_back(parent.toplevel().path());
  }
  return App::get().call(args);
}

std::vector<Widget> g_question_boxes;

}  // namespace

std::string show_info(const Widget& parent, const std::string& title, const std::string& message) {
  return message_box(parent, "info", "ok", title, message);
}
std::string show_warning(const Widget& parent, const std::string& title,
                         const std::string& message) {
  return message_box(parent, "warning", "ok", title, message);
}
std::string show_error(const Widget& parent, const std::string& title, const std::string& message) {
  return message_box(parent, "error", "ok", title, message);
}
std::string ask_yes_no(const Widget& parent, const std::string& title, const std::string& message) {
  return message_box(parent, "question", "yesno", title, message);
}

namespace {

// A file or folder dialog with its title (when given) over the parent's
// window (when it still exists).
std::string file_dialog(Args args, const Widget& parent, const std::string& title) {
  if (!title.empty()) {
    args.emplace_back("-title");
    args.emplace_back(title);
  }
  if (!parent.empty() && parent.exists()) {
    args.emplace_back("-parent");
    args.emplace_back(parent.toplevel().path());
  }
  return App::get().call(args);
}

}  // namespace

std::string choose_directory(const Widget& parent, const std::string& title) {
  return file_dialog({"tk_chooseDirectory"}, parent, title);
}

std::string choose_open_file(const Widget& parent, const std::vector<FileType>& types,
                             const std::string& title) {
  App& app = App::get();
  // The types as a Tcl list built by Tcl itself: each label and extension
  // stays one element whatever it holds.
  Args type_list{"list"};
  // {"Excel Files", {".xlsx", ".xls"}} becomes the element {{Excel Files} {.xlsx .xls}}. Without
  // types the list stays empty and -filetypes is not passed.
  for (const auto& t : types) {
    Args exts{"list"};
    for (const auto& e : t.extensions) exts.emplace_back(e);
    type_list.emplace_back(app.call({"list", t.label, app.call(exts)}));
  }
  const std::string list = app.call(type_list);
  Args args{"tk_getOpenFile"};
  if (!types.empty()) {
    args.emplace_back("-filetypes");
    args.emplace_back(list);
  }
  return file_dialog(std::move(args), parent, title);
}

void wait_window(const Widget& w) {
  App& app = App::get();
  app.run_until([&] { return !w.exists(); });
}

void set_modal(const Widget& top) {
  App& app = App::get();
  app.update_idletasks();
  // tkwait waits for a change of visibility, so for a window that is viewable already it could
  // block; hence the check first.
  if (top.winfo("viewable") != "1") app.try_call({"tkwait", "visibility", top.path()});
  app.try_call({"grab", "set", top.path()});
}

// ask_question does not take its box off the stack when it returns; the destroyed ones on top are
// dropped here, when someone asks.
Widget current_question_box() {
  while (!g_question_boxes.empty() && !g_question_boxes.back().exists()) g_question_boxes.pop_back();
  return g_question_boxes.empty() ? Widget() : g_question_boxes.back();
}

std::string ask_question(const Widget& parent, const std::string& title,
                         const std::string& message, const std::vector<std::string>& buttons) {
  App& app = App::get();
  Widget owner = (!parent.empty() && parent.exists()) ? parent.toplevel() : root();
  Widget box = toplevel(owner, {"-padx", 10, "-pady", 10});
  wm_title(box, title);
  app.call({"wm", "resizable", box.path(), 0, 0});
  // Tk keeps a transient window withdrawn while its master is withdrawn, and set_modal would then
  // wait for a visibility that does not come.
  if (Widget(owner).winfo("ismapped") == "1") app.call({"wm", "transient", box.path(), owner.path()});
  Widget label = make("ttk::label", box, {"-text", message, "-wraplength", 360, "-justify", "left"});
  label.grid({"-row", 0, "-column", 0, "-columnspan", static_cast<int>(std::max<size_t>(1, buttons.size())),
              "-sticky", "w", "-padx", 5, "-pady", 10});
  // Shared with the button callbacks; it stays empty when the box goes away without a press.
  auto answer = std::make_shared<std::string>();
  int col = 0;
  for (const auto& spec : buttons) {
    // The last colon splits the text from the role, so "a:b:success" gives the text "a:b" and the
    // role "success".
    auto colon = spec.rfind(':');
    std::string text = colon == std::string::npos ? spec : spec.substr(0, colon);
    std::string role = colon == std::string::npos ? "" : spec.substr(colon + 1);
    Widget b = make("ttk::button", box, {"-text", text, "-style", style(role, "TButton")});
    b.on_command([answer, text, box] {
      *answer = text;
      box.destroy();
    });
    b.grid({"-row", 1, "-column", col++, "-padx", 5, "-pady", 5, "-sticky", "ew"});
  }
  wm_on_close(box, [box] { box.destroy(); });
  g_question_boxes.push_back(box);
  // Centre over the owner, then make the box modal.
  app.update_idletasks();
  int px = owner.winfo_int("rootx"), py = owner.winfo_int("rooty");
  int pw = owner.winfo_int("width"), ph = owner.winfo_int("height");
  int cw = box.winfo_int("reqwidth"), ch = box.winfo_int("reqheight");
  // An owner at x 100 and 800 wide with a box 400 wide gives 100 + 400 - 200 = 300. A box wider
  // than its owner can give a negative offset such as "+-50", which Tk accepts.
  wm_set_geometry(box, "+" + std::to_string(px + pw / 2 - cw / 2) + "+" +
                           std::to_string(py + ph / 2 - ch / 2));
  set_modal(box);
  app.try_call({"focus", box.path()});
  wait_window(box);
  return *answer;
}

}  // namespace lq::tk
