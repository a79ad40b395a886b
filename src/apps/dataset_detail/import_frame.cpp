/*
 * Runs the spreadsheet import window: it builds the widgets, reads a chosen file and keeps the
 * window's state around an upload. A chosen path goes to the function from reader() on a worker,
 * and the result is posted back to apply_read(), which hands the rows to take_rows() and the
 * preview lines to the table. The upload button calls push() of the derived import; begin_upload()
 * and end_upload() must bracket the upload, since they set and clear the busy flag, the hold on
 * the library and the button's command. A close asked for in between is remembered and carried out
 * by end_upload().
 */
#include "apps/dataset_detail/import_frame.h"

#include "tk/styles.h"
#include "widgets/tip_top.h"

namespace lq::apps::dataset_detail {

ImportFrame::ImportFrame(const tk::Widget& master_, Params& params_, EntryHooks hooks,
                         std::vector<std::string> headings, std::string library, const tk::Args& options)
    : master(master_), params(params_), hooks_(with_defaults(std::move(hooks))), library_(std::move(library)),
      headings_(std::move(headings)) {
  frame = tk::make("ttk::frame", master, options);
  frame.grid({"-row", 0, "-column", 0, "-sticky", "nsew"});
  master.grid_rowconfigure(0, {"-weight", 1});
  master.grid_columnconfigure(0, {"-weight", 1});

  path_text = tk::make("text", frame, {"-height", 1, "-width", 40});
  path_text.grid({"-row", 0, "-column", 0, "-padx", 5, "-pady", 5, "-sticky", "nsew"});
  template_button = tk::make("ttk::button", frame,
                             {"-text", "下载文件模板", "-width", 30, "-style", tk::style("secondary", "TButton")});
  template_button.on_command([this] { download_template(); });
  template_button.grid({"-row", 0, "-column", 1, "-padx", 5, "-pady", 5, "-sticky", "nsew"});
  drag_hint = tk::make("ttk::button", frame, {"-text", kChooseFile, "-width", 30, "-style", tk::style("info", "TButton")});
  drag_hint.on_command([this] { on_click(); });
  drag_hint.grid({"-row", 0, "-column", 2, "-padx", 5, "-pady", 5, "-sticky", "nsew"});

  tree = widgets::TreeTable::make(frame, headings_);
  tree->frame.grid({"-row", 1, "-column", 0, "-columnspan", 3, "-padx", 5, "-pady", 5, "-sticky", "nsew"});

  push_button = tk::make("ttk::button", frame, {"-text", kUploadIdle, "-style", tk::style("primary", "TButton")});
  push_button.grid({"-row", 2, "-column", 0, "-columnspan", 3, "-padx", 5, "-pady", 5, "-sticky", "nsew"});

  progress_frame = tk::make("ttk::frame", frame);
  progress = tk::make("ttk::progressbar", progress_frame, {"-mode", "determinate", "-maximum", 100});
  progress.grid({"-row", 0, "-column", 0, "-padx", 5, "-sticky", "ew"});
  cancel_button = tk::make("ttk::button", progress_frame,
                           {"-text", kCancelUpload, "-style", tk::style("outline-danger", "TButton")});
  cancel_button.on_command([this] { cancel_upload(); });
  cancel_button.grid({"-row", 0, "-column", 1, "-padx", 5});
  progress_frame.grid_columnconfigure(0, {"-weight", 1});
  progress_frame.grid({"-row", 3, "-column", 0, "-columnspan", 3, "-padx", 5, "-pady", "0 5", "-sticky", "ew"});
  // "grid remove" hides the row but keeps its grid options, so the bare grid() in begin_upload()
  // brings it back in the same place.
  tk::App::get().call({"grid", "remove", progress_frame.path()});

  // Puts the new window into its idle state, which also gives the upload button its command. The
  // virtual push() is reached only by a later press, not from this constructor.
  end_upload();
  frame.grid_rowconfigure(1, {"-weight", 1});
  frame.grid_columnconfigure(0, {"-weight", 1});
  // Another upload into the same library keeps this window from starting one.
  LibraryUploads::disable_while_held(library_, {push_button, drag_hint});
  // Closing the window during an upload stops it first; the window goes
  // once the request in flight has been answered.
  tk::wm_on_close(master, [this] {
    if (!uploading_) {
      close_window();
      return;
    }
    // The window must outlive the upload here, so only the wish is recorded; end_upload() sees it
    // and destroys the window.
    close_asked_ = true;
    cancel_upload();
  });
}

ImportFrame::~ImportFrame() = default;

void ImportFrame::close_window() {
  if (master.exists()) master.destroy();
}

void ImportFrame::download_template() { hooks_.open_url(template_url()); }

void ImportFrame::on_click() {
  // One file at a time, and none during an upload, whose rows and preview would otherwise be
  // replaced midway.
  if (uploading_ || reading_file_) return;
  const std::string path = hooks_.choose_file(master);
  if (path.empty()) return;  // cancelled: the field keeps its path
  path_text.call({"delete", "1.0", "end"});
  path_text.call({"insert", "1.0", path});
  drag_hint.configure({"-text", kReadingFile, "-state", "disabled"});
  reading_file_ = true;
  // The window may be gone before the file is read, so the worker holds no owning pointer. The
  // frame has to be owned by a shared_ptr: otherwise this pointer is empty and the result is
  // dropped.
  std::weak_ptr<ImportFrame> weak = weak_from_this();
  // The capture calls reader() here, on the GUI thread; only the function it returns runs on the
  // worker, with no access to the frame.
  reader_.start([read = reader(), path, weak](Worker::Control& c) {
    auto r = std::make_shared<ReadResult>();
    try {
      *r = read(path);
      // The preview lines are built on the worker too, so that a long sheet does not hold up the
      // window.
      r->lines.reserve(r->rows.size());
      for (const auto& [first, second] : r->rows) r->lines.push_back({first, second});
    } catch (const std::exception& e) {
      // A failure travels as text in the result, because apply_read() must run in either case to
      // re-enable the file button.
      r->error = e.what();
    }
    c.post([weak, r] {
      if (auto self = weak.lock()) self->apply_read(std::move(*r));
    });
  });
}

void ImportFrame::read_excel(const std::string& file_path) {
  if (uploading_) return;
  ReadResult r;
  try {
    r = reader()(file_path);
  } catch (const std::exception& e) {
    r.error = e.what();
  }
  // The lines are still empty here; apply_read() makes them from the rows.
  apply_read(std::move(r));
}

// Takes the outcome in a fixed order: an error replaces the preview, a refusal leaves it alone,
// and only a result with neither reaches take_rows().
void ImportFrame::apply_read(ReadResult r) {
  reading_file_ = false;
  if (!frame.exists()) return;
  // While the library is held only the text is put back, as enabling the button would undo what
  // disable_while_held() did.
  if (!uploading_ && !LibraryUploads::held(library_)) drag_hint.configure({"-text", kChooseFile, "-state", "normal"});
  else drag_hint.configure({"-text", kChooseFile});
  if (!r.error.empty()) {
    // The rows of the last file read stay for an upload.
    show_error(r.error);
    return;
  }
  if (!r.refusal.empty()) {
    hooks_.error(master, r.refusal_title, r.refusal);
    return;
  }
  // Lines missing or incomplete, as with 3 rows and 0 lines from read_excel(), are rebuilt. This
  // has to come before take_rows(), which empties the rows.
  if (r.lines.size() != r.rows.size()) {
    r.lines.clear();
    for (const auto& [first, second] : r.rows) r.lines.push_back({first, second});
  }
  take_rows(std::move(r.rows));
  tree->set_rows(std::move(r.lines));
  if (master.exists()) master.focus();
}

bool ImportFrame::reading() const { return reading_file_ || (tree && tree->filling()); }

void ImportFrame::update_window_size() { widgets::fit_to_content(master, frame); }

void ImportFrame::show_rows(const std::vector<Pair>& rows) {
  std::vector<widgets::TreeTable::Row> lines;
  lines.reserve(rows.size());
  for (const auto& [first, second] : rows) lines.push_back({first, second});
  tree->set_rows(std::move(lines));
}

void ImportFrame::show_error(const std::string& what) { tree->set_rows({{"错误", what}}); }

// Reads back what is displayed, so after a failed read it gives the single "错误" line as a pair.
// Each line needs two cells, or at() throws.
std::vector<Pair> ImportFrame::table_rows() const {
  std::vector<Pair> out;
  for (auto& r : tree->rows()) out.emplace_back(r.at(0), r.at(1));
  return out;
}

void ImportFrame::begin_upload(const std::string& text) {
  uploading_ = true;
  hold_ = LibraryUploads::hold(library_);
  // The empty command makes presses do nothing until end_upload() binds push() again.
  push_button.configure({"-text", text, "-style", tk::style("secondary", "TButton"), "-command", ""});
  progress.configure({"-value", 0});
  cancel_button.configure({"-text", kCancelUpload, "-state", "normal"});
  progress_frame.grid();
}

void ImportFrame::show_progress(const std::string& text, int percent) {
  if (!frame.exists()) return;
  push_button.configure({"-text", text});
  progress.configure({"-value", percent});
}

// The flag and the hold are cleared first, so they are released even when the window is closing or
// already gone. After false the caller must not touch the widgets.
bool ImportFrame::end_upload() {
  uploading_ = false;
  hold_.reset();
  if (close_asked_) {
    close_window();
    return false;
  }
  if (!frame.exists()) return false;
  push_button.configure({"-text", kUploadIdle, "-style", tk::style("primary", "TButton")});
  // begin_upload() removed the command, so it is bound anew each time. The flags are tested at the
  // press, not at the binding.
  push_button.on_command([this] {
    if (!uploading_ && !reading_file_) push();
  });
  tk::App::get().call({"grid", "remove", progress_frame.path()});
  return true;
}

void ImportFrame::cancel_upload() {
  if (!uploading_) return;
  // This only asks the worker to stop: uploading_ stays true until end_upload(), and the disabled
  // button shows that the request was taken.
  uploader_.cancel();
  if (cancel_button.exists()) cancel_button.configure({"-text", kCancelling, "-state", "disabled"});
}

}  // namespace lq::apps::dataset_detail
