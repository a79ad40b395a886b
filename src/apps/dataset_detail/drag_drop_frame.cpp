#include "apps/dataset_detail/drag_drop_frame.h"

#include "apps/account/logic.h"
#include "params/params.h"

namespace lq::apps::dataset_detail {

namespace {
constexpr const char* kBatchFailedTitle = "出错了，请重试或者扫码左下角联系工作人员";
}

DragDropFrame::DragDropFrame(const tk::Widget& master_, Params& params_, std::string collection_id_,
                             EntryHooks hooks, std::function<void()> reload, const tk::Args& options)
    : ImportFrame(master_, params_, std::move(hooks), {"常见问题Q(或者描述型知识)", "推荐回答A"}, options),
      collection_id(std::move(collection_id_)), reload_(std::move(reload)) {
  update_window_size();
}

std::string DragDropFrame::template_url() const { return params.QA_template_url.get(); }

void DragDropFrame::show_data() {
  std::vector<Pair> rows;
  for (const auto& r : data) rows.emplace_back(r.q, r.a);
  show_rows(rows);
}

void DragDropFrame::read_excel(const std::string& file_path) {
  try {
    data = qa_rows(xlsx::read_active_sheet(file_path));
  } catch (const std::exception& e) {
    // The rows of the last file read stay for an upload.
    show_error(e.what());
    return;
  }
  show_data();
  master.focus();
}

void DragDropFrame::push_qa_data() {
  if (uploading()) return;
  // The message boxes run the event loop: the window may be closed meanwhile.
  auto keep = weak_from_this().lock();
  ojson check = params.get_training_data_len(collection_id);
  if (!account::is_done(check)) {
    hooks_.error(master, "提示", account::failure_message(check, "服务器请求失败"));
    return;
  }
  set_busy(kUploadBusy);
  const int n = static_cast<int>(data.size());
  if (n > kQaMaxRows) {
    set_idle();
    hooks_.error(master, "提示", "单批次最多仅能上传1000组数据，请您自行拆分，多次上传");
    return;
  }
  if (n == 0) {
    set_idle();
    hooks_.error(master, "提示", "未检测到任何内容");
    return;
  }
  // Batches the service refused stay for another try.
  std::vector<QaRow> kept;
  int uploaded = 0, start = 0, i = 0;
  const std::vector<int> sizes = batch_sizes(n);
  for (int size : sizes) {
    ojson batch = ojson::array();
    for (int k = start; k < start + size; ++k) batch.push_back({{"q", data[k].q}, {"a", data[k].a}});
    ojson r = params.add_qa_datas(collection_id, batch);
    if (account::is_done(r)) {
      uploaded += size;
    } else {
      kept.insert(kept.end(), data.begin() + start, data.begin() + start + size);
      hooks_.error(master, kBatchFailedTitle,
                   account::failure_message(r, "请求失败，请重试或者扫码软件左下角联系"));
    }
    start += size;
    if (i + 1 < static_cast<int>(sizes.size()))
      set_busy(std::string(kUploadBusy) + "(" + std::to_string(batch_progress(i, n)) + "%)");
    ++i;
  }
  if (!frame.exists()) return;
  if (uploaded == n)
    hooks_.info(master, "提示", upload_report(uploaded, n));
  else
    hooks_.error(master, "提示", upload_report(uploaded, n));
  set_idle();
  data = std::move(kept);
  show_data();
  if (reload_) reload_();
}

}  // namespace lq::apps::dataset_detail
