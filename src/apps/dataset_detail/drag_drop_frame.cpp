#include "apps/dataset_detail/drag_drop_frame.h"

#include <algorithm>
#include <optional>

#include "apps/account/logic.h"
#include "apps/dataset_detail/logic.h"
#include "params/params.h"

namespace lq::apps::dataset_detail {

namespace {
constexpr const char* kBatchFailedTitle = "出错了，请重试或者扫码左下角联系工作人员";
constexpr const char* kBatchFailed = "请求失败，请重试或者扫码软件左下角联系";
constexpr const char* kCannotCheck =
    "上次上传有条目未能确认是否已保存，但现在无法读取知识库中已有的条目来核对，为避免重复上传，请稍后再试";

// What an upload's note keeps of the knowledge base it adds to: the entries
// there before it began. (What it is known to have stored is not kept: an
// import after the program's end sends its whole workbook again.)
ojson note_of(const params::EntryBaseline& b) {
  ojson ids = ojson::array();
  for (const auto& id : b.ids) ids.push_back(id);
  return {{"search", b.search}, {"ids", std::move(ids)}};
}

std::optional<params::EntryBaseline> baseline_of(const std::optional<ojson>& note) {
  if (!note || !note->is_object()) return std::nullopt;
  const auto ids = note->find("ids");
  const auto search = note->find("search");
  if (ids == note->end() || !ids->is_array() || search == note->end() || !search->is_string()) return std::nullopt;
  params::EntryBaseline b;
  b.search = search->get<std::string>();
  for (const auto& id : *ids)
    if (id.is_string()) b.ids.insert(id.get<std::string>());
  return b;
}

}  // namespace

DragDropFrame::DragDropFrame(const tk::Widget& master_, Params& params_, std::string collection_id_,
                             EntryHooks hooks, std::function<void()> reload, const tk::Args& options)
    : ImportFrame(master_, params_, std::move(hooks), kQaHeadings, qa_library(collection_id_), options),
      collection_id(std::move(collection_id_)), reload_(std::move(reload)) {
  update_window_size();
}

std::string DragDropFrame::template_url() const { return params.QA_template_url.get(); }

ImportFrame::Reader DragDropFrame::reader() const {
  return [](const std::string& path) {
    ReadResult r;
    const xlsx::Sheet sheet = xlsx::read_active_sheet(path);
    if (has_headings(sheet, kLinkHeadings)) {
      r.refusal_title = "提示";
      r.refusal = other_sheet_message("商品信息库", kQaHeadings);
      return r;
    }
    for (auto& row : qa_rows(sheet)) r.rows.emplace_back(std::move(row.q), std::move(row.a));
    return r;
  };
}

void DragDropFrame::take_rows(std::vector<Pair>&& rows) {
  data.clear();
  data.reserve(rows.size());
  for (auto& [q, a] : rows) data.push_back({std::move(q), std::move(a)});
}

void DragDropFrame::show_data() {
  std::vector<Pair> rows;
  rows.reserve(data.size());
  for (const auto& r : data) rows.emplace_back(r.q, r.a);
  show_rows(rows);
}

// The pre-check, then the batches, on the worker; each batch's outcome and
// the end are reported back in order.
void DragDropFrame::push_qa_data() {
  if (uploading()) return;
  outcomes.clear();
  begin_upload(kUploadBusy);
  std::weak_ptr<ImportFrame> weak = weak_from_this();
  auto self_of = [](const std::weak_ptr<ImportFrame>& w) { return std::static_pointer_cast<DragDropFrame>(w.lock()); };
  uploader_.start([&p = params, id = collection_id, rows = data, check = check_before_sending, baseline = baseline_,
                   weak, self_of](Worker::Control& c) mutable {
    auto refuse = [&](const std::string& message) {
      c.post([weak, self_of, message] {
        if (auto self = self_of(weak)) self->refused_before_start(message);
      });
    };
    const ojson pre = p.get_training_data_len(id);
    if (!account::is_done(pre)) return refuse(account::failure_message(pre, "服务器请求失败"));
    const int n = static_cast<int>(rows.size());
    if (n > kQaMaxRows) return refuse("单批次最多仅能上传1000组数据，请您自行拆分，多次上传");
    if (n == 0) return refuse("未检测到任何内容");
    auto entry = [&](size_t i) { return ojson{{"q", rows[i].q}, {"a", rows[i].a}}; };
    std::vector<Outcome> state(rows.size(), Outcome::failed);
    std::vector<size_t> to_send;
    const UploadNote note(qa_library(id));
    if (!check) {
      // An upload that the program's end cut short, or whose rows were not
      // known when its window went, left its note: rows may be stored.
      if (auto noted = baseline_of(note.read())) {
        check = true;
        baseline = std::make_shared<params::EntryBaseline>(std::move(*noted));
      }
    }
    if (check) {
      // Rows may be stored from an upload that went unanswered: those that
      // new entries of the knowledge base hold are not sent again.
      ojson all = ojson::array();
      for (size_t i = 0; i < rows.size(); ++i) all.push_back(entry(i));
      const auto held = baseline ? p.held_entries(id, all, *baseline) : std::nullopt;
      if (!held) return refuse(kCannotCheck);
      for (size_t i = 0; i < rows.size(); ++i)
        if ((*held)[i]) state[i] = Outcome::stored;
        else to_send.push_back(i);
    } else {
      // What the knowledge base holds now, so that a batch without an
      // answer is looked for only among entries that come after.
      auto now = p.entry_baseline(id);
      if (!now) return refuse(kCannotRead);
      baseline = std::make_shared<params::EntryBaseline>(std::move(*now));
      for (size_t i = 0; i < rows.size(); ++i) to_send.push_back(i);
    }
    // On disk before a batch goes out: should the program end before the
    // upload does, the next import into this knowledge base checks first.
    if (!to_send.empty()) note.write(note_of(*baseline));
    const std::vector<int> sizes = batch_sizes(static_cast<int>(to_send.size()));
    size_t start = 0, sent = 0;
    for (; sent < sizes.size() && !c.cancelled(); start += sizes[sent++]) {
      ojson batch = ojson::array();
      for (int k = 0; k < sizes[sent]; ++k) batch.push_back(entry(to_send[start + k]));
      const BatchOutcome outcome = outcome_of(p.add_qa_datas(id, batch, baseline.get()), kBatchFailed);
      for (int k = 0; k < sizes[sent]; ++k) {
        const bool held = static_cast<size_t>(k) < outcome.held.size() && outcome.held[k];
        state[to_send[start + k]] = held ? Outcome::stored : outcome.outcome;
      }
      c.post([weak, self_of, i = sent, batches = sizes.size(), m = static_cast<int>(to_send.size()), outcome] {
        if (auto self = self_of(weak)) self->batch_done(i, batches, m, outcome);
      });
    }
    // What became of every row is known: nothing is left to check.
    if (std::find(state.begin(), state.end(), Outcome::unknown) == state.end()) note.remove();
    c.post([weak, self_of, rows, state, stopped = sent < sizes.size(), check, baseline] {
      if (auto self = self_of(weak)) self->upload_done(rows, state, stopped, check, baseline);
    });
  });
}

void DragDropFrame::refused_before_start(const std::string& message) {
  if (!end_upload()) return;
  hooks_.error(master, "提示", message);
}

void DragDropFrame::batch_done(size_t i, size_t batches, int n, const BatchOutcome& outcome) {
  outcomes.push_back(outcome);
  const int percent = static_cast<int>((i + 1) * 100 / batches);
  if (i + 1 < batches)
    show_progress(std::string(kUploadBusy) + "(" + std::to_string(batch_progress(static_cast<int>(i), n)) + "%)",
                  percent);
  else
    show_progress(kUploadBusy, percent);
}

void DragDropFrame::upload_done(const std::vector<QaRow>& rows, const std::vector<Outcome>& state, bool stopped,
                                bool checked, std::shared_ptr<params::EntryBaseline> baseline) {
  const int n = static_cast<int>(rows.size());
  // Rows not stored stay, those that may be stored among them.
  std::vector<QaRow> kept;
  int uploaded = 0, unconfirmed = 0;
  for (size_t i = 0; i < rows.size(); ++i) {
    if (state[i] == Outcome::stored) {
      ++uploaded;
      continue;
    }
    unconfirmed += state[i] == Outcome::unknown;
    kept.push_back(rows[i]);
  }
  // What could not be checked now is checked before the next upload sends,
  // against what the knowledge base held before it was sent.
  if (unconfirmed > 0) check_before_sending = true;
  else if (checked) check_before_sending = false;
  baseline_ = check_before_sending ? std::move(baseline) : nullptr;
  std::vector<std::string> failures;
  for (const auto& o : outcomes)
    if ((o.outcome == Outcome::refused || o.outcome == Outcome::failed) &&
        std::find(failures.begin(), failures.end(), o.message) == failures.end())
      failures.push_back(o.message);
  data = std::move(kept);
  if (frame.exists()) show_data();
  // The entries window reloads once the upload has ended.
  if (reload_) tk::App::get().after(0, reload_);
  if (!end_upload()) return;
  for (const auto& f : failures) hooks_.error(master, kBatchFailedTitle, f);
  const std::string note = unconfirmed > 0 ? unconfirmed_note(unconfirmed) : "";
  if (stopped)
    hooks_.info(master, "提示", stopped_report(uploaded, n) + note);
  else if (uploaded == n)
    hooks_.info(master, "提示", upload_report(uploaded, n));
  else
    hooks_.error(master, "提示", upload_report(uploaded, n) + note);
}

}  // namespace lq::apps::dataset_detail
