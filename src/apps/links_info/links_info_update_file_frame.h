// The product-information spreadsheet import: rows of titles and text read
// from an .xlsx file, previewed, then saved one request each (at most 500),
// rows equal to an entry of the library skipped, with a pause after each row
// saved. A refused row stops the upload there; pressing the upload button
// again goes on from that row.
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

  void read_excel(const std::string& file_path) override;
  // "确认上传"; the rows after the first go one pause apart on the event loop.
  void push_data();

  long long current_idx;
  std::vector<LinkRow> data;

 protected:
  std::string template_url() const override;
  void push() override { push_data(); }

 private:
  void show_data();
  void upload_from(size_t p, ojson snapshot);
  void finish();
  std::function<void()> reload_;
};

}  // namespace lq::apps::links_info
