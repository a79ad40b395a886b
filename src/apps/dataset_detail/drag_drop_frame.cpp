#include "apps/dataset_detail/drag_drop_frame.h"

#include <algorithm>

#include "apps/account/logic.h"
#include "params/params.h"

namespace lq::apps::dataset_detail {

namespace {
constexpr const char* kBatchFailedTitle = "出错了，请重试或者扫码左下角联系工作人员";
constexpr const char* kBatchFailed = "请求失败，请重试或者扫码软件左下角联系";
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
  uploader_.start([&p = params, id = collection_id, rows = data, weak, self_of](Worker::Control& c) {
    auto refuse = [&](const std::string& message) {
      c.post([weak, self_of, message] {
        if (auto self = self_of(weak)) self->refused_before_start(message);
      });
    };
    const ojson check = p.get_training_data_len(id);
    if (!account::is_done(check)) return refuse(account::failure_message(check, "服务器请求失败"));
    const int n = static_cast<int>(rows.size());
    if (n > kQaMaxRows) return refuse("单批次最多仅能上传1000组数据，请您自行拆分，多次上传");
    if (n == 0) return refuse("未检测到任何内容");
    const std::vector<int> sizes = batch_sizes(n);
    int start = 0;
    for (size_t i = 0; i < sizes.size() && !c.cancelled(); ++i) {
      ojson batch = ojson::array();
      for (int k = start; k < start + sizes[i]; ++k) batch.push_back({{"q", rows[k].q}, {"a", rows[k].a}});
      const BatchOutcome outcome = outcome_of(p.add_qa_datas(id, batch), kBatchFailed);
      c.post([weak, self_of, i, batches = sizes.size(), n, outcome] {
        if (auto self = self_of(weak)) self->batch_done(i, batches, n, outcome);
      });
      start += sizes[i];
    }
    c.post([weak, self_of, rows] {
      if (auto self = self_of(weak)) self->upload_done(rows);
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

void DragDropFrame::upload_done(const std::vector<QaRow>& sent) {
  const int n = static_cast<int>(sent.size());
  const std::vector<int> sizes = batch_sizes(n);
  // Batches not stored, and those not sent when the upload stopped, stay.
  std::vector<QaRow> kept;
  std::vector<std::string> failures;
  int uploaded = 0, start = 0;
  for (size_t i = 0; i < sizes.size(); start += sizes[i++]) {
    if (i < outcomes.size() && outcomes[i].outcome == Outcome::stored) {
      uploaded += sizes[i];
      continue;
    }
    kept.insert(kept.end(), sent.begin() + start, sent.begin() + start + sizes[i]);
    if (i < outcomes.size() &&
        std::find(failures.begin(), failures.end(), outcomes[i].message) == failures.end())
      failures.push_back(outcomes[i].message);
  }
  const bool stopped = outcomes.size() < sizes.size();
  data = std::move(kept);
  if (frame.exists()) show_data();
  // The entries window reloads once the upload has ended.
  if (reload_) tk::App::get().after(0, reload_);
  if (!end_upload()) return;
  for (const auto& f : failures) hooks_.error(master, kBatchFailedTitle, f);
  if (stopped)
    hooks_.info(master, "提示", stopped_report(uploaded, n));
  else if (uploaded == n)
    hooks_.info(master, "提示", upload_report(uploaded, n));
  else
    hooks_.error(master, "提示", upload_report(uploaded, n));
}

}  // namespace lq::apps::dataset_detail
