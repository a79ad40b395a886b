#include "apps/dataset_detail/import_frame.h"

#include <nlohmann/json.hpp>

#include "tk/styles.h"

namespace lq::apps::dataset_detail {

ImportFrame::ImportFrame(const tk::Widget& master_, Params& params_, EntryHooks hooks,
                         std::vector<std::string> headings, const tk::Args& options)
    : master(master_), params(params_), hooks_(with_defaults(std::move(hooks))), headings_(std::move(headings)) {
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

  tree_area.emplace(frame, 400, 900);
  tree_area->frame.grid({"-row", 1, "-column", 0, "-columnspan", 3, "-padx", 5, "-pady", 5, "-sticky", "nsew"});
  fill({});

  push_button = tk::make("ttk::button", frame, {"-text", kUploadIdle, "-style", tk::style("primary", "TButton")});
  push_button.grid({"-row", 2, "-column", 0, "-columnspan", 3, "-padx", 5, "-pady", 5, "-sticky", "nsew"});
  set_idle();
  frame.grid_rowconfigure(1, {"-weight", 1});
  frame.grid_columnconfigure(0, {"-weight", 1});
}

ImportFrame::~ImportFrame() = default;

void ImportFrame::download_template() { hooks_.open_url(template_url()); }

void ImportFrame::on_click() {
  std::string path = hooks_.choose_file(master);
  if (path.empty()) return;
  path_text.call({"delete", "1.0", "end"});
  path_text.call({"insert", "1.0", path});
  drag_hint.configure({"-text", "正在读取文件", "-state", "disabled"});
  tk::App::get().update_idletasks();
  read_excel(path);
  if (drag_hint.exists()) drag_hint.configure({"-text", kChooseFile, "-state", "normal"});
}

void ImportFrame::update_window_size() {
  tk::App::get().update_idletasks();
  int w = frame.winfo_int("reqwidth"), h = frame.winfo_int("reqheight");
  tk::wm_set_geometry(master, std::to_string(w) + "x" + std::to_string(h));
}

void ImportFrame::fill(const std::vector<Pair>& rows) {
  nlohmann::ordered_json data = nlohmann::ordered_json::array();
  for (const auto& [first, second] : rows) data.push_back({{"c1", first}, {"c2", second}});
  if (tree && tree->frame.exists()) tree->frame.destroy();
  tree = std::make_shared<widgets::TableFrame>(tree_area->content_frame, headings_, data);
  tree->frame.grid({"-row", 0, "-column", 0, "-sticky", "nsew"});
  tree_area->content_frame.grid_columnconfigure(0, {"-weight", 1});
  for (const auto& col : tree->data_cols)
    for (const auto& cell : col) tree_area->bind_row_wheel(cell);
}

void ImportFrame::show_rows(const std::vector<Pair>& rows) { fill(rows); }

void ImportFrame::show_error(const std::string& what) { fill({{"错误", what}}); }

std::vector<Pair> ImportFrame::table_rows() const {
  std::vector<Pair> out;
  if (!tree || tree->data_cols.size() < 2) return out;
  for (size_t r = 0; r < tree->data_cols[0].size(); ++r) {
    std::string second = r < tree->data_cols[1].size() ? tree->data_cols[1][r].call({"get"}) : "";
    out.emplace_back(tree->data_cols[0][r].call({"get"}), second);
  }
  return out;
}

void ImportFrame::set_busy(const std::string& text) {
  uploading_ = true;
  if (!push_button.exists()) return;
  push_button.configure({"-text", text, "-style", tk::style("secondary", "TButton"), "-command", ""});
  tk::App::get().update_idletasks();
}

void ImportFrame::set_idle() {
  uploading_ = false;
  if (!push_button.exists()) return;
  push_button.configure({"-text", kUploadIdle, "-style", tk::style("primary", "TButton")});
  push_button.on_command([this] { push(); });
}

}  // namespace lq::apps::dataset_detail
