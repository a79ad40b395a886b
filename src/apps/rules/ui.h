// What the reply rules windows share: the sign-in check and the save of a
// rule list, the panels' editor windows (one per list at a time), the modal
// child windows of the editors and the header labels of their tables.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "apps/rules/hooks.h"
#include "tk/widget.h"
#include "widgets/form.h"

namespace lq::params {
class Params;
struct SettingsChanges;
}  // namespace lq::params
namespace lq::widgets {
class EidtFrame;
}

namespace lq::apps::rules {

using widgets::BoolVar;
using widgets::set_text;
using widgets::text_of;

// True while a user is signed in; otherwise the error box "请先登录！"
// without a parent.
bool signed_in(lq::params::Params& params, const RulesHooks& hooks);
// Whether a panel may open its editor: while nobody is signed in the rules
// of the account signed in last stay unseen, and the information box
// "请登录后操作" over the main window answers instead.
bool may_open_editor(lq::params::Params& params, const RulesHooks& hooks);

// Sends every setting with the editor's list in `changes` in place of the
// live one. The list reaches Params only when the service accepts it (code
// 1); otherwise Params keeps the old list. The outcome is reported in an
// information box over `master`: "成功，已保存至云端。", the service's refusal or
// "保存失败，请检查网络后重试". The save runs off the GUI thread while `master`
// waits; `on_saved` runs after a save the service accepted.
void save_rules(const tk::Widget& master, lq::params::Params& params, lq::params::SettingsChanges changes,
                const RulesHooks& hooks, std::function<void()> on_saved = {});

// A panel's editor window. When `window` is still open it is brought to the
// front, takes the input grab again, and false is returned: two editors on
// one list would drop each other's edits. Otherwise `window` becomes a new
// top-level window under `parent` titled `title`, holding the input grab
// and closed at sign-out, and true is returned.
bool open_editor_window(tk::Widget& window, const tk::Widget& parent, const std::string& title);
// Lets `frame` fill `window` and centres the window over `over`.
void place_in_window(const tk::Widget& window, const tk::Widget& frame, const tk::Widget& over);

// A panel's "点击打开配置": a new `Editor` (built with the window, Params and the
// hooks) in a new editor window under `parent`, centred over the main
// window; or the open editor window brought to the front; or, signed out,
// the notice of may_open_editor.
template <class Editor>
void open_editor(tk::Widget& window, std::shared_ptr<Editor>& editor, const tk::Widget& parent,
                 const std::string& title, lq::params::Params& params, const RulesHooks& hooks) {
  if (!may_open_editor(params, hooks) || !open_editor_window(window, parent, title)) return;
  editor = std::make_shared<Editor>(window, params, hooks);
  tk::keep_with(window, editor);
  place_in_window(window, editor->frame, hooks.main_window());
}

// Sets the size of `window` to what `frame` asks for, as far as the screen
// allows.
void fit_window(const tk::Widget& window, const tk::Widget& frame);

// A modal child window of an editor: a top-level window under `master`
// titled `title`, holding the input grab.
tk::Widget child_window(const tk::Widget& master, const std::string& title);

// The larger editor of the one-line `field` (5 lines) in a modal child
// window of `master` titled `title`, centred over `master`; `window` becomes
// that window. "确认" writes the trimmed text into the field and closes it.
std::shared_ptr<widgets::EidtFrame> open_zoom_editor(const tk::Widget& master, tk::Widget& window,
                                                     const std::string& title, const tk::Widget& field,
                                                     const std::string& notice);

// A header label of an editor's table in the inverse style of `role`,
// `width` characters wide (0: its natural width).
tk::Widget header_label(const tk::Widget& parent, const std::string& text, int width,
                        const std::string& role = "primary");

}  // namespace lq::apps::rules
