// The question-and-answer spreadsheet import of one knowledge base: rows of
// question and answer read from an .xlsx file, previewed, then pushed to the
// knowledge base's collection in batches of 200 (at most 1000 rows).
#pragma once

#include <functional>

#include "apps/dataset_detail/import_frame.h"
#include "apps/dataset_detail/logic.h"

namespace lq::apps::dataset_detail {

class DragDropFrame : public ImportFrame {
 public:
  // `reload` reloads the panel's entries window after an upload.
  DragDropFrame(const tk::Widget& master, Params& params, std::string collection_id, EntryHooks hooks = {},
                std::function<void()> reload = {}, const tk::Args& options = {});

  void read_excel(const std::string& file_path) override;
  // "确认上传".
  void push_qa_data();

  std::string collection_id;
  // The rows read and not yet uploaded (after an upload: the rows of the
  // batches that failed).
  std::vector<QaRow> data;

 protected:
  std::string template_url() const override;
  void push() override { push_qa_data(); }

 private:
  void show_data();
  std::function<void()> reload_;
};

}  // namespace lq::apps::dataset_detail
