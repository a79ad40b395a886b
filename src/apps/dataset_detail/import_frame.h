// The window both spreadsheet imports share: the path field, the template
// link, the file button, the preview (a long table with the full text of the
// cell under the pointer in its tooltip), the upload button, and while an
// upload runs its progress bar and cancel button. The file is read and the
// upload's requests are made on worker threads, so the window keeps
// answering; while an upload runs, the windows that edit the same library
// are disabled. The two imports differ in their headings, their template
// link, how they read a sheet and how they upload.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "apps/dataset_detail/hooks.h"
#include "apps/dataset_detail/upload.h"
#include "tk/widget.h"
#include "widgets/tree_table.h"

namespace lq::params {
class Params;
}

namespace lq::apps::dataset_detail {

using lq::params::Params;
using Pair = std::pair<std::string, std::string>;

inline constexpr const char* kUploadIdle = "确认上传";
inline constexpr const char* kUploadBusy = "正在上传中请稍后....";
inline constexpr const char* kChooseFile = "点击选择文件";
inline constexpr const char* kReadingFile = "正在读取文件";
inline constexpr const char* kCancelUpload = "取消上传";
inline constexpr const char* kCancelling = "正在停止…";

class ImportFrame : public std::enable_shared_from_this<ImportFrame> {
 public:
  // `library` is the upload key of the library the import adds to.
  ImportFrame(const tk::Widget& master, Params& params, EntryHooks hooks, std::vector<std::string> headings,
              std::string library, const tk::Args& options = {});
  virtual ~ImportFrame();
  ImportFrame(const ImportFrame&) = delete;
  ImportFrame& operator=(const ImportFrame&) = delete;

  // "下载文件模板": the template link in the web browser.
  void download_template();
  // "点击选择文件": the file dialog; the chosen file is read on a worker and
  // shown when read. A cancelled dialog changes nothing.
  void on_click();
  // Reads a file on the GUI thread and shows it.
  void read_excel(const std::string& file_path);
  // The window takes the size the frame asks for.
  void update_window_size();
  // "取消上传": the upload stops before its next request.
  void cancel_upload();

  // What the preview table shows, row by row.
  std::vector<Pair> table_rows() const;
  bool uploading() const { return uploading_; }
  // A file is being read, or the preview still fills.
  bool reading() const;

  tk::Widget master;
  tk::Widget frame;
  Params& params;
  tk::Widget path_text, template_button, drag_hint, push_button;
  std::shared_ptr<widgets::TreeTable> tree;
  tk::Widget progress_frame, progress, cancel_button;

 protected:
  // What reading a file gave: its rows; or the failure shown as the one
  // line "错误"; or a refusal shown in an error box (the preview and the
  // rows kept as they were).
  struct ReadResult {
    std::vector<Pair> rows;
    std::string error;
    std::string refusal_title, refusal;
    // The rows as the preview's lines, made beside the reading.
    std::vector<widgets::TreeTable::Row> lines;
  };
  using Reader = std::function<ReadResult(const std::string& path)>;
  // How this import reads a file. It runs on a worker thread: it must not
  // touch the frame.
  virtual Reader reader() const = 0;
  // Keeps the rows of a file read (taking them over).
  virtual void take_rows(std::vector<Pair>&& rows) = 0;
  virtual std::string template_url() const = 0;
  virtual void push() = 0;

  // The preview: one line per row, or the one line "错误" with `what`.
  void show_rows(const std::vector<Pair>& rows);
  void show_error(const std::string& what);

  // The upload under way: the library held, the file and upload buttons
  // disabled (the upload button saying `text`), the progress bar and the
  // cancel button shown.
  void begin_upload(const std::string& text);
  // The upload button's text and the bar's value (0 to 100).
  void show_progress(const std::string& text, int percent);
  // Back to idle; false when the seller closed the window meanwhile (it is
  // gone now).
  bool end_upload();

  EntryHooks hooks_;
  std::string library_;
  Worker uploader_;

 private:
  void apply_read(ReadResult r);
  void close_window();
  std::vector<std::string> headings_;
  Worker reader_;
  bool reading_file_ = false;
  bool uploading_ = false;
  bool close_asked_ = false;
  std::shared_ptr<void> hold_;
};

}  // namespace lq::apps::dataset_detail
