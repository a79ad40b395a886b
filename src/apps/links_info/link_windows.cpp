/*
 * Builds the card, the editor and the add window of product entries, and carries their changes to
 * the service. A button handler checks the form's text on the GUI thread, then hands copies of it
 * to an exchange that runs the request elsewhere and returns the result to the form. The local
 * library changes only after the service accepts, and an accepted change also reloads the library
 * window and closes the form. While an exchange is under way, its callback owns a hold on the
 * library, which disables the changing buttons of the open forms. An add that went unanswered is
 * remembered, so that the next press can check it before sending.
 */
#include "apps/links_info/link_windows.h"

#include <algorithm>
#include <utility>

#include "apps/account/logic.h"
#include "apps/account/signed_in_windows.h"
#include "apps/dataset_detail/logic.h"
#include "apps/dataset_detail/upload.h"
#include "apps/links_info/links_info_frame.h"
#include "apps/links_info/logic.h"
#include "json/text.h"
#include "params/params.h"
#include "tk/styles.h"
#include "widgets/exchange.h"
#include "widgets/tip_top.h"

namespace lq::apps::links_info {

namespace {

constexpr const char* kSaveFailedNet = "保存失败，可能是网络原因，请重试。或扫码左下角联系我们";
constexpr const char* kStillUnconfirmed = "上次添加未能确认是否成功，现在仍无法读取商品信息库来核对，请稍后再试";

// The first entry of the library with that `index`, as a position.
template <class List>
auto find_index(List& list, const ojson& index) {
  // An entry without "index" compares as null. The comparison is between JSON values, so the
  // number 5 does not match the string "5". The template serves both the const library read from
  // the service and the one changed in place.
  return std::find_if(list.begin(), list.end(),
                      [&](const ojson& e) { return e.is_object() && e.value("index", ojson()) == index; });
}

}  // namespace

tk::Widget library_window(const EntryContext& context) {
  // An unset callback, an empty widget and a window already closed all give an empty widget, so
  // callers need only test empty() before falling back to the main window.
  tk::Widget w = context.links.links_info_window ? context.links.links_info_window() : tk::Widget();
  return !w.empty() && w.exists() ? w : tk::Widget();
}

void center_over_library(const EntryContext& context, const tk::Widget& window) {
  tk::Widget parent = library_window(context);
  widgets::center_child_window(parent.empty() ? context.hooks.main_window() : parent, window);
}

void reload_library(const dataset_detail::PanelLinks& links) {
  // With no library window open there is nothing to rebuild, and the call does nothing.
  if (!links.links_info_frame) return;
  if (auto f = LinksInfoFrame::of(links.links_info_frame())) f->load_data();
}

// ================================================================ LinkForm

LinkForm::LinkForm(const tk::Widget& master_, std::shared_ptr<const EntryContext> context,
                   const std::string& title_hint, const std::string& title, const std::string& info,
                   const std::string& ok_text, const std::string& other_text)
    : master(master_), params(context->params), context_(std::move(context)) {
  // `params` is bound from `context` before the pointer is moved into `context_`. Members are
  // initialised in the order the class declares them, so `params` has to stay declared ahead of
  // `context_`.
  frame = tk::make("ttk::frame", master);
  title_label = tk::make("ttk::label", frame,
                         {"-text", title_hint + "\n如果想要AI无论何时都参考本条资料，请在此栏仅填入一个星号*："});
  widgets::ScrollableTextFrame::Options box;
  box.width = 50;
  box.height = 3;
  title_text = std::make_shared<widgets::ScrollableTextFrame>(frame, box);
  title_text->insert_text(title);
  info_label = tk::make("ttk::label", frame,
                        {"-text", "请填写商品链接的文字资料（此处为商品信息库，请填写描述型的资料。QA知识请填入知识库中）："});
  // The same options serve both boxes: the titles box was built with height 3, and only the height
  // changes for the text box.
  box.height = 35;
  info_text = std::make_shared<widgets::ScrollableTextFrame>(frame, box);
  info_text->insert_text(info);
  detail_button = tk::make("ttk::button", frame, {"-text", ok_text, "-style", tk::style("success", "TButton")});
  delete_button = tk::make("ttk::button", frame, {"-text", other_text, "-style", tk::style("secondary", "TButton")});
  // One entry per widget in the loop below, indexed by row; a widget added there needs a value
  // here too.
  const char* pady[] = {"5 2", "5 2", "5 2", "2 5", "2 5", "2 5"};
  int row = 0;
  for (const tk::Widget& w : {title_label, title_text->widget, info_label, info_text->widget, detail_button, delete_button}) {
    w.grid({"-row", row, "-column", 0, "-padx", 5, "-pady", pady[row], "-sticky", "nsew"});
    ++row;
  }
  frame.grid_columnconfigure(0, {"-weight", 1});
  // The text box takes what the window's height gives it.
  frame.grid_rowconfigure(3, {"-weight", 1});
  frame.grid({"-row", 0, "-column", 0, "-sticky", "nsew"});
  master.grid_rowconfigure(0, {"-weight", 1});
  master.grid_columnconfigure(0, {"-weight", 1});
}

std::string LinkForm::titles() const { return clean_titles(title_text->get_text()); }
std::string LinkForm::info() const { return lq::text::strip_unicode_space(info_text->get_text()); }

bool LinkForm::accepted(const ojson& result) const {
  if (account::is_done(result)) return true;
  context_->hooks.error(master, "错误提示", account::failure_message(result, kSaveFailedNet));
  return false;
}

// The reload comes first because it needs `context_`. Destroying the window can release the form
// it keeps, so nothing may use a member after that, here or in the callers.
void LinkForm::done() {
  reload_library(context_->links);
  master.destroy();
}

// `hold` is called while the callback is being built, before the exchange starts, and the token
// lives as long as the callback does. This form's own registered buttons are disabled by it too,
// which stops a second press, and they come back when a refused change leaves the window open.
void LinkForm::send(const char* caption, double limit_s, std::function<ojson()> work,
                    std::function<void(const ojson&)> landed) {
  // The window keeps this form while it stands, and `then` runs only then.
  // The library is held until it is over, as by an upload: no other window
  // numbers or changes an entry meanwhile.
  widgets::run_exchange<ojson>(master, {caption, limit_s}, std::move(work),
                               [this, landed = std::move(landed),
                                held = dataset_detail::LibraryUploads::hold(context_->library)](ojson result) {
                                 // Before accepted(), since done() may end this object.
                                 if (landed) landed(result);
                                 if (accepted(result)) done();
                               });
}

// ================================================================ LinkDetailFrame

LinkDetailFrame::LinkDetailFrame(const tk::Widget& master_, std::shared_ptr<const EntryContext> context,
                                 std::string title_, std::string info_, ojson index_)
    : LinkForm(master_, std::move(context), "请填写商品链接的标题（多个商品使用同一个信息时，请使用中文逗号间隔）", title_,
               info_, "保存修改", "删除本条"),
      title(std::move(title_)), info(std::move(info_)), index(std::move(index_)) {
  // The base class is built before the members, so it reads `title_` and `info_` before they are
  // moved into the fields here.
  detail_button.on_command([this] { save_links_info(); });
  delete_button.on_command([this] { delete_link_info(); });
  dataset_detail::LibraryUploads::disable_while_held(context_->library, {detail_button, delete_button});
}

void LinkDetailFrame::save_links_info() {
  // The qualified call is needed because the `info` field of this class hides the method of the
  // same name.
  const std::string new_titles = titles(), new_info = LinkForm::info();
  if (new_titles.empty() || new_info.empty()) {
    context_->hooks.info(master, "提示", "无法保存空白信息");
    return;
  }
  if (new_titles == title && new_info == info) {
    context_->hooks.info(master, "提示", "未检测到更改");
    return;
  }
  // A write with its read-back when it gets no answer.
  send(dataset_detail::kSavingEntry, 2 * dataset_detail::kRequestLimit,
       [&p = params, index = index, list = split_titles(new_titles), new_info] {
         // Runs off the GUI thread and may outlast the window, so it captures copies of the texts
         // and the index, and neither `this` nor a widget. A result that is not done, an
         // unconfirmed one included, returns before the local library is touched. If the entry is
         // no longer in the local list, the list stays as it is and the result still counts as
         // accepted.
         ojson r = p.save_links_info(index, list, new_info, "change");
         if (!account::is_done(r)) return r;
         p.links_info.update([&](ojson& library) {
           if (!library.is_array()) return;
           auto it = find_index(library, index);
           if (it == library.end()) return;
           (*it)["format_titles"] = list;
           (*it)["info"] = new_info;
         });
         return r;
       });
}

void LinkDetailFrame::delete_link_info() {
  tk::App::get().bell(master.path());
  std::string answer = context_->hooks.question(master, "警告", "删除后将无法找回，确认要删除此条商品信息吗？",
                                                {"确认删除:danger", "取消:secondary"});
  // The answer is compared with the button's label, the part before the colon above. Changing the
  // label in one place only would make every answer count as a cancel.
  if (answer != "确认删除") return;
  send(dataset_detail::kDeletingEntry, 2 * dataset_detail::kRequestLimit, [&p = params, index = index] {
    ojson r = p.save_links_info(index, "", "", "delete");
    if (!account::is_done(r)) return r;
    p.links_info.update([&](ojson& library) {
      if (!library.is_array()) return;
      auto it = find_index(library, index);
      if (it != library.end()) library.erase(it);
    });
    return r;
  });
}

// ================================================================ AddLinkFrame

AddLinkFrame::AddLinkFrame(const tk::Widget& master_, std::shared_ptr<const EntryContext> context)
    : LinkForm(master_, std::move(context), "请填写商品链接的标题（多个商品链接使用同一个信息时，请使用中文逗号间隔）", "",
               "", "确认添加", "取消") {
  detail_button.on_command([this] { sure_add(); });
  delete_button.on_command([this] { cancel(); });
  // Only the add button is registered, so "取消" stays usable while the library is held.
  dataset_detail::LibraryUploads::disable_while_held(context_->library, {detail_button});
}

void AddLinkFrame::sure_add() {
  const std::string new_titles = titles(), new_info = info();
  // Counts characters, not bytes; a text of exactly kInfoLimit characters passes. This comes
  // before the blank test, so an overlong text without a title gets the length message.
  if (char_count(new_info) > static_cast<size_t>(kInfoLimit)) {
    context_->hooks.error(master, "错误提示", "单条信息不宜超过3000字，请整理您的内容。可以新建一条另外存储。");
    return;
  }
  if (new_titles.empty() || new_info.empty()) {
    context_->hooks.info(master, "提示", "无法添加空白信息");
    return;
  }
  // The library read when the last press went unanswered, the entry sent,
  // and read back when it gets no answer.
  struct Added {
    ojson result;
    std::optional<Pending> pending;  // an entry whose saving is not known
  };
  // `pending_` is copied into the work and written back only in the callback, so the two threads
  // never share it.
  widgets::run_exchange<Added>(
      master, {dataset_detail::kAddingEntry, 3 * dataset_detail::kRequestLimit},
      [&p = params, last = pending_, list = split_titles(new_titles), new_info]() -> Added {
        std::optional<long long> again;  // the number of an unanswered press sent again
        long long above = 0;             // a number that may still arrive is not given again
        if (last) {
          // The last press went unanswered: the library as the service
          // holds it tells whether it arrived.
          const ojson record = p.stored_user_record();
          // Without the service's record nothing can be decided, so nothing is sent. `last` is
          // handed back as pending, and the next press checks again.
          if (!record.is_object()) return {ojson{{"code", -1}, {"msg", kStillUnconfirmed}}, last};
          const ojson library = record.value("links_info", ojson::array());
          // The numbering below then starts from what the service holds. It also means that an
          // entry found to have arrived needs no separate insertion.
          p.links_info.set(library);
          const bool same = last->titles == list && last->info == new_info;
          const auto at = find_index(library, ojson(last->index));
          // Say the last press used number 7. If 7 is there with the same content and the form is
          // unchanged, the add is reported as done without another write. If the form was edited
          // since, 7 stays and the new text becomes an entry of its own. If 7 is absent and the
          // form is unchanged, 7 is sent again. If 7 is absent and the form was edited, the new
          // entry gets at least 8, because 7 may still arrive.
          if (at != library.end() && is_duplicate(ojson::array({*at}), last->titles, last->info)) {
            if (same) return {ojson{{"code", 1}}, std::nullopt};
          } else if (same) {
            again = last->index;
          }
          above = last->index + 1;
        }
        // For example, with next_index giving 7 and `above` 8, the new entry gets 8. On a first
        // press `above` is 0.
        const long long index = again ? *again : std::max(next_index(*p.links_info.get()), above);
        Added out{p.save_links_info(index, list, new_info, "add"), std::nullopt};
        // Only an unknown outcome is remembered; after a clear refusal or a failed connection
        // there is no entry whose arrival is in doubt.
        if (dataset_detail::outcome_of(out.result, "").outcome == dataset_detail::Outcome::unknown)
          out.pending = Pending{index, list, new_info};
        if (account::is_done(out.result))
          p.links_info.update([&](ojson& library) {
            if (!library.is_array()) library = ojson::array();
            library.push_back({{"format_titles", list}, {"info", new_info}, {"index", index}});
          });
        return out;
      },
      // The window keeps this form while it stands, and `then` runs only
      // then. The library is held until it is over, as by an upload: no
      // other window numbers an entry meanwhile.
      [this, held = dataset_detail::LibraryUploads::hold(context_->library)](Added added) {
        // Stored before done(), which may end this object. When the window stays open, the next
        // press starts from it.
        pending_ = std::move(added.pending);
        if (accepted(added.result)) done();
      });
}

void AddLinkFrame::cancel() { master.destroy(); }

// ================================================================ LinkInfoFrame

LinkInfoFrame::LinkInfoFrame(const tk::Widget& master_, std::shared_ptr<const EntryContext> context,
                             std::string title_, std::string info_, ojson index_, const std::string& text)
    : master(master_), title(std::move(title_)), info(std::move(info_)), index(std::move(index_)),
      context_(std::move(context)) {
  frame = tk::make("ttk::labelframe", master, {"-text", text});
  title_text = tk::make("text", frame, {"-wrap", "word", "-font", "{微软雅黑} 12 bold", "-width", 25, "-height", 2});
  title_text.call({"insert", "1.0", title});
  widgets::ScrollableTextFrame::Options box;
  box.width = 25;
  box.height = 10;
  info_text = std::make_shared<widgets::ScrollableTextFrame>(frame, box);
  info_text->insert_text(info);
  detail_button = tk::make("ttk::button", frame, {"-text", "查看和修改", "-style", tk::style("outline-primary", "TButton")});
  // The handler captures `this`, so the card object must stay alive and in place for as long as
  // its button can be pressed.
  detail_button.on_command([this] { open_link_info_detail_window(); });
  title_text.grid({"-row", 0, "-column", 0, "-padx", 5, "-pady", "5 2", "-sticky", "nsew"});
  info_text->widget.grid({"-row", 1, "-column", 0, "-padx", 5, "-pady", "2 5", "-sticky", "nsew"});
  detail_button.grid({"-row", 2, "-column", 0, "-padx", 5, "-pady", "2 5", "-sticky", "nsew"});
  frame.grid_columnconfigure(0, {"-weight", 1});
}

// The editor is filled from `title` and `info`, not from the card's boxes, so text typed on the
// card does not reach it. Each press opens another window and replaces both members; an earlier
// editor lives on because keep_with ties its form to its own window.
void LinkInfoFrame::open_link_info_detail_window() {
  tk::Widget parent = library_window(*context_);
  link_info_detail_window = tk::toplevel(parent.empty() ? context_->hooks.main_window() : parent);
  tk::wm_title(link_info_detail_window, "商品信息");
  account::close_at_sign_out(link_info_detail_window);
  links_info_detail_frame = std::make_shared<LinkDetailFrame>(link_info_detail_window, context_, title, info, index);
  tk::keep_with(link_info_detail_window, links_info_detail_frame);
  center_over_library(*context_, link_info_detail_window);
}

}  // namespace lq::apps::links_info
