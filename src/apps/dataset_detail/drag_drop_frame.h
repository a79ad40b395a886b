// The question-and-answer spreadsheet import of one knowledge base: rows of
// question and answer read from an .xlsx file, previewed, then pushed to the
// knowledge base's collection in batches of 200 (at most 1000 rows) on a
// worker thread; the rows of batches not stored stay for another try. An
// upload first reads which entries the knowledge base holds; a batch that
// went unanswered counts as stored only when entries that were not there
// then hold its rows. When they do not (yet), or cannot be read, the next
// upload first skips the rows new entries hold, so that no row is stored
// twice. A note on disk (UploadNote) carries that to the next import into
// the same knowledge base when the window or the program goes before the
// upload ends: it is written before the batches are sent and removed once an
// upload ends knowing what became of every row.
#pragma once

#include <functional>
#include <memory>

#include "apps/dataset_detail/import_frame.h"
#include "apps/dataset_detail/logic.h"

namespace lq::params {
struct EntryBaseline;
}

namespace lq::apps::dataset_detail {

class DragDropFrame : public ImportFrame {
 public:
  // `reload` reloads the panel's entries window after an upload.
  DragDropFrame(const tk::Widget& master, Params& params, std::string collection_id, EntryHooks hooks = {},
                std::function<void()> reload = {}, const tk::Args& options = {});

  // "确认上传".
  void push_qa_data();

  std::string collection_id;
  // The rows read and not yet uploaded (after an upload: the rows of the
  // batches that were not stored, and of those not sent when it stopped).
  std::vector<QaRow> data;
  // What became of each batch of the last upload, in order.
  std::vector<BatchOutcome> outcomes;
  // Whether rows may be stored although no answer said so: the next upload
  // then skips every row that new entries of the knowledge base hold.
  bool check_before_sending = false;

 protected:
  Reader reader() const override;
  void take_rows(std::vector<Pair>&& rows) override;
  std::string template_url() const override;
  void push() override { push_qa_data(); }

 private:
  void show_data();
  // On the GUI thread, as the worker reports.
  void refused_before_start(const std::string& message);
  void batch_done(size_t index, size_t batches, int total, const BatchOutcome& outcome);
  // `rows` the rows of the upload, `state` what became of each (not sent:
  // failed); `checked` whether the knowledge base was read before sending;
  // `baseline` the one the upload used.
  void upload_done(const std::vector<QaRow>& rows, const std::vector<Outcome>& state, bool stopped, bool checked,
                   std::shared_ptr<params::EntryBaseline> baseline);
  std::function<void()> reload_;
  // What the knowledge base held before the uploads whose rows may be
  // stored; kept while check_before_sending holds.
  std::shared_ptr<params::EntryBaseline> baseline_;
};

}  // namespace lq::apps::dataset_detail
