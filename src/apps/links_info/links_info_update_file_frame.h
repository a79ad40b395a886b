// The product-information spreadsheet import: rows of titles and text read
// from an .xlsx file, previewed, then saved one request each (at most 500)
// on a worker thread, rows equal to an entry of the library skipped, with a
// pause after each row saved. Each row saved takes the number after the
// largest the library holds at that moment. A refused row stops the upload
// there; pressing the upload button again goes on from that row. A row that
// went unanswered is checked against the library the service holds; when
// that does not show it (yet) or cannot be read the upload stops there, and
// the next one first takes the library as the service holds it, so that no
// row is saved twice.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "apps/dataset_detail/import_frame.h"
#include "apps/links_info/logic.h"

namespace lq::apps::links_info {

using lq::params::Params;

class LinksInfoUpdateFileFrame : public dataset_detail::ImportFrame {
 public:
  // `reload` rebuilds the library window the panel keeps.
  LinksInfoUpdateFileFrame(const tk::Widget& master, Params& params, long long current_idx,
                           dataset_detail::EntryHooks hooks = {}, std::function<void()> reload = {},
                           const tk::Args& options = {});

  // "确认上传".
  void push_data();

  // The number the next entry saved takes.
  long long current_idx;
  std::vector<LinkRow> data;
  // What became of the last row sent by the last upload.
  dataset_detail::BatchOutcome last_outcome;
  // Whether a row may be saved although no answer said so: the next upload
  // then first reads the library back.
  bool check_before_sending = false;

 protected:
  Reader reader() const override;
  void take_rows(std::vector<dataset_detail::Pair>&& rows) override;
  std::string template_url() const override;
  void push() override { push_data(); }

 private:
  void show_data();
  // On the GUI thread, as the worker reports.
  void row_saved(size_t position, size_t n, long long index);
  // `stopped`: the seller stopped it before all rows were sent.
  // `checked`: the library was read back before sending.
  void upload_ended(const dataset_detail::BatchOutcome& outcome, size_t saved, bool stopped, bool checked);
  std::function<void()> reload_;
};

}  // namespace lq::apps::links_info
