/*
 * Builds the windows that show, change, delete and add single question-and-answer entries, and the
 * cards that open them. Both forms share one layout and one path: a button handler reads the two
 * texts, the service call runs as an exchange of the window, and finish() either schedules a
 * reload and destroys the window or reports the failure and leaves the texts in place. Adding does
 * more, since a press without an answer may still have stored its entry: the form keeps that entry
 * and a baseline of what was there before, and checks them on the next press.
 */
#include "apps/dataset_detail/entry_windows.h"

#include <optional>

#include "apps/account/logic.h"
#include "apps/account/signed_in_windows.h"
#include "apps/dataset_detail/dataset_detail_frame.h"
#include "apps/dataset_detail/logic.h"
#include "apps/dataset_detail/upload.h"
#include "json/text.h"
#include "params/params.h"
#include "tk/styles.h"
#include "widgets/exchange.h"
#include "widgets/tip_top.h"

namespace lq::apps::dataset_detail {

namespace {
constexpr const char* kRequestFailed = "请求失败，请重试或者扫码软件左下角联系";
constexpr const char* kStillUnconfirmed = "上次添加未能确认是否成功，现在仍无法读取知识库来核对，请稍后再试";
}

// ================================================================ EntryContext

tk::Widget EntryContext::entries_window() const {
  // An unset link and a window already destroyed both come back as an empty widget, so callers
  // need to test only empty().
  tk::Widget w = links.dataset_detail_window ? links.dataset_detail_window() : tk::Widget();
  return !w.empty() && w.exists() ? w : tk::Widget();
}

void EntryContext::center_over_entries_window(const tk::Widget& window) const {
  tk::Widget parent = entries_window();
  widgets::center_child_window(parent.empty() ? hooks.main_window() : parent, window);
}

void reload_entries_window(const PanelLinks& links) {
  if (!links.dataset_detail_frame) return;
  // The lookup happens when the reload runs, and gives nothing if the window has gone by then. The
  // arguments drop the search but keep the page.
  if (auto f = DatasetDetailFrame::of(links.dataset_detail_frame())) f->search_items(true, false);
}

void EntryContext::refresh_dataset_items_later() const {
  // The timer gets a copy of the links, not `this`: finish() destroys the form's window right
  // after this call, so the context may be gone when the delay ends.
  PanelLinks l = links;
  tk::App::get().after(hooks.reload_delay_ms, [l] { reload_entries_window(l); });
}

// ================================================================ EntryForm

EntryForm::EntryForm(const tk::Widget& master_, std::shared_ptr<const EntryContext> context, const std::string& q,
                     const std::string& a, const std::string& ok_text, const std::string& other_text,
                     const std::string& other_role)
    : master(master_), params(context->params), context_(std::move(context)) {
  frame = tk::make("ttk::frame", master);
  q_label = tk::make("ttk::label", frame,
                     {"-text", "请填写常见问题(Q)。若只填写了此编辑框，那么此条知识将作为描述型知识。"});
  widgets::ScrollableTextFrame::Options box;
  box.height = 15;
  box.width = 50;
  q_text = std::make_shared<widgets::ScrollableTextFrame>(frame, box);
  q_text->insert_text(q);
  a_label = tk::make("ttk::label", frame, {"-text", "请填写推荐回答(A)"});
  a_text = std::make_shared<widgets::ScrollableTextFrame>(frame, box);
  a_text->insert_text(a);
  // The derived constructors attach the commands. The second button differs by form: it deletes
  // the entry in DataInfoDetailFrame and closes the window in AddDataFrame.
  detail_button = tk::make("ttk::button", frame, {"-text", ok_text, "-style", tk::style("success", "TButton")});
  delete_button = tk::make("ttk::button", frame, {"-text", other_text, "-style", tk::style(other_role, "TButton")});
  int row = 0;
  // The list's order sets the rows, 0 to 5, which puts the two boxes on rows 1 and 3; the row
  // weights below depend on that.
  for (const tk::Widget& w : {q_label, q_text->widget, a_label, a_text->widget, detail_button, delete_button})
    w.grid({"-row", row++, "-column", 0, "-padx", 5, "-pady", 3, "-sticky", "nsew"});
  frame.grid_columnconfigure(0, {"-weight", 1});
  // The two boxes share what the window's height gives them.
  frame.grid_rowconfigure(1, {"-weight", 1});
  frame.grid_rowconfigure(3, {"-weight", 1});
  frame.grid({"-row", 0, "-column", 0, "-sticky", "nsew"});
  master.grid_rowconfigure(0, {"-weight", 1});
  master.grid_columnconfigure(0, {"-weight", 1});
}

// Only the question is required: one of nothing but spaces counts as empty, while an empty answer
// passes. Both outputs are overwritten even when this returns false.
bool EntryForm::read_texts(std::string& q, std::string& a) const {
  q = lq::text::strip_unicode_space(q_text->get_text());
  a = lq::text::strip_unicode_space(a_text->get_text());
  if (!q.empty()) return true;
  context_->hooks.info(master, "提示", kQuestionRequired);
  return false;
}

void EntryForm::finish(const ojson& result) {
  if (account::is_done(result)) {
    // The reload is scheduled first because destroying the window can release this form; no member
    // may be used after destroy().
    context_->refresh_dataset_items_later();
    master.destroy();
    return;
  }
  context_->hooks.error(master, "错误提示", account::failure_message(result, kRequestFailed));
}

void EntryForm::send(const char* caption, double limit_s, std::function<ojson()> work) {
  // The window keeps this form while it stands, and `then` runs only then.
  // The library is held until it is over, as by an upload.
  widgets::run_exchange<ojson>(master, {caption, limit_s}, std::move(work),
                               [this, held = LibraryUploads::hold(context_->library)](ojson r) { finish(r); });
}

// ================================================================ DataInfoDetailFrame

DataInfoDetailFrame::DataInfoDetailFrame(const tk::Widget& master_, std::shared_ptr<const EntryContext> context,
                                         std::string q_, std::string a_, std::string id_)
    : EntryForm(master_, std::move(context), q_, a_, "保存修改", "删除本条", "secondary"),
      q(std::move(q_)), a(std::move(a_)), id(std::move(id_)) {
  detail_button.on_command([this] { change_data_info(); });
  delete_button.on_command([this] { delete_data_info(); });
  LibraryUploads::disable_while_held(context_->library, {detail_button, delete_button});
}

void DataInfoDetailFrame::change_data_info() {
  std::string new_q, new_a;
  if (!read_texts(new_q, new_a)) return;
  // The new texts are stripped but q and a are as they were handed in, so an entry opened as "A "
  // reads back as "A" and counts as edited.
  if (new_q == q && new_a == a) {
    context_->hooks.info(master, "提示", kNoEdit);
    return;
  }
  send(kSavingEntry, kRequestLimit,
       [&p = params, id = id, new_q, new_a] { return p.change_dataset_data(id, new_q, new_a); });
}

void DataInfoDetailFrame::delete_data_info() {
  tk::App::get().bell(master.path());
  std::string answer = context_->hooks.question(master, "警告", "删除后将无法找回，确认要删除此条知识吗？",
                                                {"确认删除:danger", "取消:secondary"});
  // The answer is the pressed button's label, the part before the colon above, so the two strings
  // must change together. Any other answer leaves the entry alone.
  if (answer != "确认删除") return;
  send(kDeletingEntry, kRequestLimit, [&p = params, id = id] { return p.delete_dataset_data(id); });
}

// ================================================================ AddDataFrame

AddDataFrame::AddDataFrame(const tk::Widget& master_, std::shared_ptr<const EntryContext> context,
                           std::string collection_id_)
    : EntryForm(master_, std::move(context), "", "", "确认添加", "取消", "secondary"),
      collection_id(std::move(collection_id_)) {
  detail_button.on_command([this] { sure_add(); });
  delete_button.on_command([this] { cancel(); });
  // Only adding waits for the library; the cancel button stays usable meanwhile.
  LibraryUploads::disable_while_held(context_->library, {detail_button});
}

AddDataFrame::~AddDataFrame() = default;

void AddDataFrame::sure_add() {
  std::string q, a;
  if (!read_texts(q, a)) return;
  // The entry is an array of one object, the same shape as an import's batch, so held_entries
  // answers with a single element for it.
  const ojson entry = ojson::array({{{"q", q}, {"a", a}}});
  struct Added {
    ojson result;
    std::optional<ojson> pending;  // the entry of a press left unanswered; unchanged when empty
    std::shared_ptr<params::EntryBaseline> baseline;
  };
  widgets::run_exchange<Added>(
      master, {kAddingEntry, 3 * kRequestLimit},
      [&p = params, coll = collection_id, entry, q, again = baseline_ && pending_ == entry,
       baseline = baseline_]() mutable -> Added {
        // True only when a baseline is kept and both texts equal the pending entry; editing either
        // one makes it a new entry with a fresh baseline.
        if (again) {
          // The last press of this entry went unanswered: an entry that
          // came since may hold it.
          const auto held = p.held_entries(coll, entry, *baseline);
          // Nothing is sent, and the old baseline and pending entry survive, so the next press
          // repeats this check.
          if (!held) return {ojson{{"code", -1}, {"msg", kStillUnconfirmed}}, std::nullopt, baseline};
          // The earlier press did store it: reporting success here closes the window without
          // adding a duplicate.
          if (held->front()) return {ojson{{"code", 1}}, std::nullopt, baseline};
        } else {
          // Read before sending; otherwise an older entry with the same texts could be mistaken
          // for the one this press stored.
          auto now = p.entry_baseline(coll, q);
          if (!now) return {ojson{{"code", -1}, {"msg", kCannotRead}}, std::nullopt, baseline};
          baseline = std::make_shared<params::EntryBaseline>(std::move(*now));
        }
        // `pending` starts as a JSON null, not as an empty optional: once moved into pending_,
        // null clears an earlier entry, whereas empty would keep it.
        Added out{p.add_qa_datas(coll, entry, baseline.get()), ojson(), baseline};
        if (outcome_of(out.result, "").outcome == Outcome::unknown) out.pending = entry;
        return out;
      },
      // The window keeps this form while it stands, and `then` runs only
      // then. The library is held until it is over, as by an upload.
      [this, held = LibraryUploads::hold(context_->library)](Added added) {
        // Kept before finish(), which may destroy the window and this form with it.
        baseline_ = std::move(added.baseline);
        if (added.pending) pending_ = std::move(*added.pending);
        finish(added.result);
      });
}

void AddDataFrame::cancel() { master.destroy(); }

// ================================================================ DataInfoFrame

DataInfoFrame::DataInfoFrame(const tk::Widget& master_, std::shared_ptr<const EntryContext> context,
                             std::string q_, std::string a_, std::string id_)
    : master(master_), q(std::move(q_)), a(std::move(a_)), id(std::move(id_)), context_(std::move(context)) {
  frame = tk::make("ttk::labelframe", master, {"-text", "id:" + id});
  widgets::ScrollableTextFrame::Options box;
  box.height = 3;
  box.width = 35;
  q_text = std::make_shared<widgets::ScrollableTextFrame>(frame, box);
  q_text->insert_text(q);
  a_text = std::make_shared<widgets::ScrollableTextFrame>(frame, box);
  a_text->insert_text(a);
  detail_button = tk::make("ttk::button", frame, {"-text", "查看和修改", "-style", tk::style("outline-primary", "TButton")});
  detail_button.on_command([this] { open_data_info_detail_window(); });
  int row = 0;
  for (const tk::Widget& w : {q_text->widget, a_text->widget, detail_button})
    w.grid({"-row", row++, "-column", 0, "-padx", 5, "-pady", 3, "-sticky", "nsew"});
  frame.grid_columnconfigure(0, {"-weight", 1});
}

void DataInfoFrame::open_data_info_detail_window() {
  // A child of the main window rather than of the card, so it does not go when the card is
  // destroyed.
  data_info_detail_window = tk::toplevel(context_->hooks.main_window());
  tk::wm_title(data_info_detail_window, "知识详情");
  account::close_at_sign_out(data_info_detail_window);
  data_info_detail_frame = std::make_shared<DataInfoDetailFrame>(data_info_detail_window, context_, q, a, id);
  // The card's pointer is replaced at the next opening and goes with the card; the window's own
  // hold keeps the form its buttons call alive.
  tk::keep_with(data_info_detail_window, data_info_detail_frame);
  context_->center_over_entries_window(data_info_detail_window);
}

}  // namespace lq::apps::dataset_detail
