/*
 * Shows the stored title links as a scrolling table of editable rows and reads the rows back as a
 * new list. The label, title entry and link entry of row i sit at index i of three parallel
 * vectors and in grid row i. Rows are only appended, and deleting one just blanks it, so an index
 * held by a button stays right. Reading back drops the blank rows and leaves Params unchanged;
 * storing the returned list is up to the caller.
 */
#include "apps/platform_settings/xianyv_links_frame.h"

#include <nlohmann/json.hpp>

#include "apps/platform_settings/logic.h"
#include "apps/platform_settings/ui.h"
#include "params/params.h"
#include "tk/styles.h"
#include "widgets/scroll_frame.h"

namespace lq::apps::platform_settings {

namespace {
const char* const kCaption = "闲鱼商品标题与其链接的对应关系（填写了此表格后才能获取到客户从哪个闲鱼商品发起咨询）";
}

XianYvLinksFrameSetupFrame::XianYvLinksFrameSetupFrame(const tk::Widget& master_, Params& params_,
                                                       PlatformSettingsHooks hooks, const tk::Args& options)
    : master(master_), params(params_), hooks_(with_defaults(std::move(hooks))) {
  frame = tk::make("ttk::labelframe", master, {"-text", kCaption}, options);
  creat_weights();
}

// Defined here, where ScrollFrame is a complete type, as the unique_ptr needs that to delete it.
XianYvLinksFrameSetupFrame::~XianYvLinksFrameSetupFrame() = default;

void XianYvLinksFrameSetupFrame::creat_weights() {
  const std::string header = tk::style("inverse-primary", "TLabel");
  title_frame = tk::make("ttk::frame", frame);
  order_title = tk::make("ttk::label", title_frame, {"-text", "序号", "-style", header});
  keywords_title = tk::make("ttk::label", title_frame, {"-text", "闲鱼商品标题", "-style", header, "-width", 40});
  target_title = tk::make("ttk::label", title_frame, {"-text", "闲鱼商品链接", "-style", header, "-width", 40});
  delete_title = tk::make("ttk::label", title_frame, {"-text", "删除", "-style", header, "-width", 9});
  int col = 0;
  for (auto* l : {&order_title, &keywords_title, &target_title, &delete_title})
    l->grid({"-row", 0, "-column", col++, "-padx", 1, "-sticky", "ew"});
  orders.clear();
  keywords.clear();
  target_keywords.clear();
  del_buttons.clear();
  // The scroll frame comes before the rows, because add_row_widgets puts its widgets inside the
  // content frame.
  scroll_frame = std::make_unique<widgets::ScrollFrame>(frame, 180);

  auto links = params.xianyv_title_links.get();
  if (links->is_array()) {
    for (const auto& record : *links) {
      // Taken before add_row_widgets grows the vectors, so it is the index of the row about to be
      // built.
      size_t i = keywords.size();
      // A number stored as JSON 3 is shown through dump as "3". A string goes through field_of
      // instead, since dump would put quotes around it. `contains` is asked first because [] on a
      // const object requires the key to exist.
      const std::string number = record.is_object() && record.contains("no") && !record["no"].is_string()
                                     ? record["no"].dump()
                                     : field_of(record, "no");
      add_row_widgets(number, field_of(record, "format_title"), field_of(record, "link"), true);
      tk::Widget del = tk::make("ttk::button", scroll_frame->content_frame,
                                {"-text", "  删除  ", "-style", tk::style("danger-outline", "TButton")});
      // The index is captured by value, so each button keeps its own row.
      del.on_command([this, i] { del_relation(i); });
      del.grid({"-row", static_cast<int>(i), "-column", 3, "-sticky", "ew"});
      // Stored rows are built before any added one, so del_buttons[i] belongs to row i although
      // later rows have no button.
      del_buttons.push_back(del);
    }
  }

  title_frame.grid({"-row", 0, "-column", 0, "-sticky", "ew"});
  scroll_frame->frame.grid({"-row", 1, "-column", 0, "-sticky", "nsew"});
  frame.grid_rowconfigure(0, {"-weight", 0});
  // Row 1, the scrolling part, takes the spare height, while the header and the add button keep
  // theirs.
  frame.grid_rowconfigure(1, {"-weight", 1});
  add_button = tk::make("ttk::button", frame, {"-text", "添加", "-style", tk::style("info", "TButton")});
  add_button.on_command([this] { add_relation(); });
  add_button.grid({"-row", 2, "-column", 0, "-padx", 5, "-pady", 5, "-sticky", "ew"});
}

void XianYvLinksFrameSetupFrame::add_row_widgets(const std::string& number, const std::string& title,
                                                 const std::string& link, bool stored) {
  const tk::Widget& content = scroll_frame->content_frame;
  // The next free grid row equals the number of rows so far, so this must be read before the
  // push_back calls below.
  int row = static_cast<int>(keywords.size());
  tk::Widget order = tk::make("ttk::label", content, {"-text", number, "-width", 3});
  tk::Widget key = tk::make("ttk::entry", content, {"-width", 39});
  tk::Widget target = tk::make("ttk::entry", content, {"-width", 39});
  set_text(key, title);
  set_text(target, link);
  order.grid({"-row", row, "-column", 0, "-padx", stored ? 1 : 0});
  key.grid({"-row", row, "-column", 1, "-sticky", "ew"});
  target.grid({"-row", row, "-column", 2, "-sticky", "ew"});
  orders.push_back(order);
  keywords.push_back(key);
  target_keywords.push_back(target);
}

void XianYvLinksFrameSetupFrame::add_relation() {
  // The number is for display only: saving counts the kept rows afresh. With three rows present,
  // the new one shows "4" even if an earlier row has been emptied.
  add_row_widgets(std::to_string(keywords.size() + 1), "", "", false);
}

void XianYvLinksFrameSetupFrame::del_relation(size_t index) {
  // The button is only taken out of the grid, not destroyed or erased from the vector, so the
  // other indices hold. The bound check covers added rows, which have no button.
  if (index < del_buttons.size()) tk::App::get().call({"grid", "forget", del_buttons[index].path()});
  if (index < keywords.size()) set_text(keywords[index], "");
  if (index < target_keywords.size()) set_text(target_keywords[index], "");
}

std::optional<nlohmann::ordered_json> XianYvLinksFrameSetupFrame::save_relation() {
  if (!params.logined) {
    hooks_.error(tk::Widget(), "提示", kXianyvNotSignedIn);
    // Nothing is returned only when the seller is not signed in. A table with no complete row
    // gives an empty array, so the caller can tell a refusal from a cleared table.
    return std::nullopt;
  }
  std::vector<LinkRow> rows;
  // Every row is passed on, emptied ones included; build_title_links leaves out those lacking a
  // title or a link.
  for (size_t i = 0; i < keywords.size(); ++i) rows.push_back({text_of(keywords[i]), text_of(target_keywords[i])});
  return build_title_links(rows);
}

}  // namespace lq::apps::platform_settings
