// The window both spreadsheet imports share: the path field, the template
// link, the file button, the preview table (a tooltip on every cell) and the
// upload button. The two imports differ in their headings, their template
// link, how they read a sheet and how they upload.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "apps/dataset_detail/hooks.h"
#include "tk/widget.h"
#include "widgets/scroll_frame.h"
#include "widgets/table_frame.h"

namespace lq::params {
class Params;
}

namespace lq::apps::dataset_detail {

using lq::params::Params;
using Pair = std::pair<std::string, std::string>;

inline constexpr const char* kUploadIdle = "确认上传";
inline constexpr const char* kUploadBusy = "正在上传中请稍后....";
inline constexpr const char* kChooseFile = "点击选择文件";

class ImportFrame : public std::enable_shared_from_this<ImportFrame> {
 public:
  ImportFrame(const tk::Widget& master, Params& params, EntryHooks hooks, std::vector<std::string> headings,
              const tk::Args& options = {});
  virtual ~ImportFrame();
  ImportFrame(const ImportFrame&) = delete;
  ImportFrame& operator=(const ImportFrame&) = delete;

  // "下载文件模板": the template link in the web browser.
  void download_template();
  // "点击选择文件": the file dialog, then the file read into the preview.
  void on_click();
  virtual void read_excel(const std::string& file_path) = 0;
  // The window takes the size the frame asks for.
  void update_window_size();

  // What the preview table shows, row by row.
  std::vector<Pair> table_rows() const;
  bool uploading() const { return uploading_; }

  tk::Widget master;
  tk::Widget frame;
  Params& params;
  tk::Widget path_text, template_button, drag_hint, push_button;
  std::optional<widgets::ScrollFrame> tree_area;
  std::shared_ptr<widgets::TableFrame> tree;

 protected:
  virtual std::string template_url() const = 0;
  virtual void push() = 0;

  // The preview: one line per row, or the one line "错误" with `what`.
  void show_rows(const std::vector<Pair>& rows);
  void show_error(const std::string& what);
  // The upload button while an upload runs (no command) and after it.
  void set_busy(const std::string& text);
  void set_idle();

  EntryHooks hooks_;

 private:
  void fill(const std::vector<Pair>& rows);
  std::vector<std::string> headings_;
  bool uploading_ = false;
};

}  // namespace lq::apps::dataset_detail
