/*
 * Turns a chosen spreadsheet into rows and saves them one by one from a worker thread. push_data
 * makes its checks on the GUI thread, then gives the worker its own copies of the rows and of the
 * library. The worker posts back to row_saved and upload_ended, which touch the window's fields on
 * the GUI thread. The rows stay in data until an upload completes, so a stopped or failed one can
 * be repeated, and check_before_sending carries an unanswered save over to the next attempt.
 */
#include "apps/links_info/links_info_update_file_frame.h"

#include "apps/account/logic.h"
#include "apps/dataset_detail/logic.h"
#include "params/params.h"

namespace lq::apps::links_info {

using dataset_detail::BatchOutcome;
using dataset_detail::Outcome;
using dataset_detail::Pair;
using dataset_detail::Worker;

namespace {
constexpr const char* kSaveFailed = "保存失败，可能是网络原因，请重试。或扫码左下角联系我们";
constexpr const char* kCannotCheck = "上次上传有一条未能确认是否已保存，但现在无法读取商品信息库来核对";
constexpr const char* kCheckedNextTime = "。表格中的数据仍然保留，再次点击“确认上传”时会先核对商品信息库，已保存的不会重复上传";
}

LinksInfoUpdateFileFrame::LinksInfoUpdateFileFrame(const tk::Widget& master_, Params& params_, long long current,
                                                   dataset_detail::EntryHooks hooks, std::function<void()> reload,
                                                   const tk::Args& options)
    : ImportFrame(master_, params_, std::move(hooks), dataset_detail::kLinkHeadings, dataset_detail::kLinksLibrary,
                  options),
      current_idx(current), reload_(std::move(reload)) {
  update_window_size();
}

std::string LinksInfoUpdateFileFrame::template_url() const { return params.links_info_template_url.get(); }

dataset_detail::ImportFrame::Reader LinksInfoUpdateFileFrame::reader() const {
  // The lambda captures nothing, so reading a file does not depend on the window. An xlsx::Error
  // from the sheet functions passes through to whoever runs it.
  return [](const std::string& path) {
    ReadResult r;
    const xlsx::Sheet sheet = xlsx::read_active_sheet(path);
    // Tested before link_rows, which skips the heading row unread and would accept any sheet with
    // two text columns as products.
    if (dataset_detail::has_headings(sheet, dataset_detail::kQaHeadings)) {
      r.refusal_title = "提示";
      r.refusal = dataset_detail::other_sheet_message("知识库问答", dataset_detail::kLinkHeadings);
      return r;
    }
    SheetRows read = link_rows(sheet);
    if (read.too_long) {
      r.refusal_title = "单条商品信息数据过长";
      r.refusal = too_long_message(read.too_long_title);
      return r;
    }
    r.rows = std::move(read.rows);
    return r;
  };
}

void LinksInfoUpdateFileFrame::take_rows(std::vector<Pair>&& rows) { data = std::move(rows); }

void LinksInfoUpdateFileFrame::show_data() { show_rows(data); }

void LinksInfoUpdateFileFrame::push_data() {
  if (uploading()) return;
  const size_t n = data.size();
  // Said before anything is sent; the window keeps the file.
  if (n > static_cast<size_t>(kMaxImportRows)) {
    hooks_.error(master, "提示", "单批次最多仅能上传500组数据，请您自行拆分，多次上传");
    return;
  }
  // An empty table passes without sign-in, as no row would be sent for it.
  if (n > 0 && !params.logined) {
    hooks_.error(master, "错误提示", kSignInFirst);
    return;
  }
  // Holds the object while the message box is open, since the window may be closed meanwhile; the
  // exists() test below then ends the call.
  auto keep = weak_from_this().lock();
  hooks_.info(master, "提示", "正在上传中请稍后，约一秒钟一条，预计总共" + std::to_string(n) + "秒");
  if (!frame.exists()) return;
  current_idx = next_index(*params.links_info.get());
  begin_upload(dataset_detail::kUploadBusy);
  std::weak_ptr<ImportFrame> weak = weak_from_this();
  // Gives null once the window's object is gone, which turns reports still queued by the worker
  // into no-ops.
  auto self_of = [](const std::weak_ptr<ImportFrame>& w) {
    return std::static_pointer_cast<LinksInfoUpdateFileFrame>(w.lock());
  };
  // Rows equal to an entry of the library as it was when the upload began
  // are skipped without a request or a pause.
  uploader_.start([&p = params, rows = data, snapshot = params.links_info.value(), check = check_before_sending,
                   pause = hooks_.row_pause_ms, weak, self_of](Worker::Control& c) mutable {
    // Carries the result to the GUI thread. Each exit of the worker goes through here once, so
    // upload_ended can restore the window.
    auto ended = [&](const BatchOutcome& outcome, size_t saved, bool stopped) {
      c.post([weak, self_of, outcome, saved, stopped, check] {
        if (auto self = self_of(weak)) self->upload_ended(outcome, saved, stopped, check);
      });
    };
    if (check) {
      // A row may be saved from an upload that went unanswered: the library
      // as the service holds it tells which.
      const ojson record = p.stored_user_record();
      // Reported as unknown so that check_before_sending stays set and the next attempt reads the
      // library again before sending.
      if (!record.is_object()) return ended({Outcome::unknown, kCannotCheck, {}}, 0, false);
      snapshot = record.value("links_info", ojson::array());
      p.links_info.set(snapshot);
    }
    size_t saved = 0;
    for (size_t pos = 0; pos < rows.size(); ++pos) {
      // Looked at between rows, so a request already under way still gets its outcome recorded
      // before the stop takes effect.
      if (c.cancelled()) return ended({Outcome::stored, "", {}}, saved, true);
      const ojson titles = split_titles(rows[pos].first);
      const std::string& info = rows[pos].second;
      // The snapshot does not grow during the upload: two equal rows in one sheet are both sent
      // unless the library already held that entry.
      if (is_duplicate(snapshot, titles, info)) continue;
      // The number after the largest in use now, not when the upload began.
      const long long index = next_index(*p.links_info.get());
      const BatchOutcome outcome = dataset_detail::outcome_of(p.save_links_info(index, titles, info, "add"), kSaveFailed);
      if (outcome.outcome != Outcome::stored) return ended(outcome, saved, false);
      // The local library gains the entry only after the service has confirmed it, so a refused
      // row leaves no trace here.
      p.links_info.update([&](ojson& library) {
        if (!library.is_array()) library = ojson::array();
        library.push_back({{"format_titles", titles}, {"info", info}, {"index", index}});
      });
      ++saved;
      c.pause(pause);
      c.post([weak, self_of, pos, n = rows.size(), index] {
        if (auto self = self_of(weak)) self->row_saved(pos, n, index);
      });
    }
    ended({Outcome::stored, "", {}}, saved, false);
  });
}

void LinksInfoUpdateFileFrame::row_saved(size_t position, size_t n, long long index) {
  current_idx = index + 1;
  // The text counts the rows before this one, the bar includes it: for the last of 3 rows,
  // position 2, the text says 66% and the bar stands at 100. n is at least 1, as a row was saved.
  show_progress(std::string(dataset_detail::kUploadBusy) + "(" + std::to_string(position * 100 / n) + "%)",
                static_cast<int>((position + 1) * 100 / n));
}

void LinksInfoUpdateFileFrame::upload_ended(const BatchOutcome& outcome, size_t saved, bool stopped, bool checked) {
  last_outcome = outcome;
  current_idx = next_index(*params.links_info.get());
  // What could not be checked now is checked before the next upload sends.
  if (outcome.outcome == Outcome::unknown) check_before_sending = true;
  else if (checked) check_before_sending = false;
  // A stopped upload also arrives with Outcome::stored, so the outcome alone does not show that
  // the rows were finished.
  const bool complete = outcome.outcome == Outcome::stored && !stopped;
  if (complete) {
    data.clear();
    if (frame.exists()) show_data();
  }
  // A checked upload may have replaced the whole local library, so the list is rebuilt even when
  // no row was saved.
  if (complete || saved > 0 || checked)
    if (reload_) reload_();
  // The fields and the library window are brought up to date before this point, because they
  // matter even when no message is to follow.
  if (!end_upload()) return;
  if (stopped)
    hooks_.info(master, "提示",
                "已停止上传：已保存" + std::to_string(saved) +
                    "条。表格中的数据仍然保留，再次点击“确认上传”会跳过已保存的条目继续上传");
  else if (outcome.outcome == Outcome::unknown)
    hooks_.error(master, "错误提示", outcome.message + kCheckedNextTime);
  else if (outcome.outcome != Outcome::stored)
    hooks_.error(master, "错误提示", outcome.message);
}

}  // namespace lq::apps::links_info
