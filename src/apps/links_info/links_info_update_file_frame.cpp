#include "apps/links_info/links_info_update_file_frame.h"

#include "apps/account/logic.h"
#include "params/params.h"

namespace lq::apps::links_info {

LinksInfoUpdateFileFrame::LinksInfoUpdateFileFrame(const tk::Widget& master_, Params& params_, long long current,
                                                   dataset_detail::EntryHooks hooks, std::function<void()> reload,
                                                   const tk::Args& options)
    : ImportFrame(master_, params_, std::move(hooks), {"商品链接的标题", "商品链接的文字资料"}, options),
      current_idx(current), reload_(std::move(reload)) {
  update_window_size();
}

std::string LinksInfoUpdateFileFrame::template_url() const { return params.links_info_template_url.get(); }

void LinksInfoUpdateFileFrame::show_data() { show_rows(data); }

void LinksInfoUpdateFileFrame::read_excel(const std::string& file_path) {
  SheetRows read;
  try {
    read = link_rows(xlsx::read_active_sheet(file_path));
  } catch (const std::exception& e) {
    // The rows of the last file read stay for an upload.
    show_error(e.what());
    return;
  }
  if (read.too_long) {
    hooks_.error(master, "单条商品信息数据过长", too_long_message(read.too_long_title));
    return;
  }
  data = std::move(read.rows);
  show_data();
  master.focus();
}

void LinksInfoUpdateFileFrame::push_data() {
  if (uploading()) return;
  auto keep = weak_from_this().lock();
  set_busy(dataset_detail::kUploadBusy);
  const size_t n = data.size();
  hooks_.info(master, "提示", "正在上传中请稍后，约一秒钟一条，预计总共" + std::to_string(n) + "秒");
  if (!frame.exists()) return;
  current_idx = next_index(*params.links_info.get());
  if (n > static_cast<size_t>(kMaxImportRows)) {
    hooks_.error(master, "提示", "单批次最多仅能上传500组数据，请您自行拆分，多次上传");
    if (master.exists()) master.destroy();
    return;
  }
  upload_from(0, params.links_info.value());
}

// Saves rows from position p on: duplicates of the library as it was when
// the upload began are skipped without a request or a pause; after each row
// saved the next one follows a pause later, on the event loop.
void LinksInfoUpdateFileFrame::upload_from(size_t p, ojson snapshot) {
  const size_t n = data.size();
  while (p < n && is_duplicate(snapshot, split_titles(data[p].first), data[p].second)) ++p;
  if (p >= n) {
    finish();
    return;
  }
  const ojson titles = split_titles(data[p].first);
  const std::string info = data[p].second;
  const long long index = current_idx;
  ojson r = params.save_links_info(index, titles, info, "add");
  if (!account::is_done(r)) {
    auto keep = weak_from_this().lock();
    hooks_.error(master, "错误提示",
                 account::failure_message(r, "保存失败，可能是网络原因，请重试。或扫码左下角联系我们"));
    set_idle();
    return;
  }
  params.links_info.update([&](ojson& library) {
    if (!library.is_array()) library = ojson::array();
    library.push_back({{"format_titles", titles}, {"info", info}, {"index", index}});
  });
  ++current_idx;
  std::weak_ptr<ImportFrame> weak = weak_from_this();
  tk::App::get().after(hooks_.row_pause_ms, [weak, p, n, snapshot = std::move(snapshot)]() mutable {
    auto self = std::static_pointer_cast<LinksInfoUpdateFileFrame>(weak.lock());
    if (!self || !self->frame.exists()) return;
    self->set_busy(std::string(dataset_detail::kUploadBusy) + "(" + std::to_string(p * 100 / n) + "%)");
    self->upload_from(p + 1, std::move(snapshot));
  });
}

void LinksInfoUpdateFileFrame::finish() {
  if (reload_) reload_();
  set_idle();
  data.clear();
  show_data();
}

}  // namespace lq::apps::links_info
