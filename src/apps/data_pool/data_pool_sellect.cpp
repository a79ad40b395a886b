/*
 * Lets the user edit the table that ties goods titles and trigger keywords to knowledge bases,
 * with a disabled example table beneath it. DataPoolSellect builds one row per stored relation and
 * keeps the controls of row i at index i of five parallel vectors. Editing touches only the
 * widgets: on saving, rows reads them back, relations_from_rows turns them into a new list and
 * save_settings sends it. Deleting empties a row instead of removing it, so the indexes held by
 * the delete buttons stay right.
 */
#include "apps/data_pool/data_pool_sellect.h"

#include <nlohmann/json.hpp>

#include "apps/account/logic.h"
#include "apps/account/save.h"
#include "apps/data_pool/ui.h"
#include "params/params.h"
#include "params/settings_changes.h"
#include "tk/styles.h"
#include "widgets/scroll_frame.h"

namespace lq::apps {

using data_pool::make_button;
using data_pool::RelationRow;
using ojson = nlohmann::ordered_json;

namespace {

const char* const kFormatTip =
    "可以不填，一旦填写为与原标题不一样的内容后，在任何地方提及该宝贝链接时均需要使用格式化标题，包括：\n"
    "1、知识库中\n"
    "2、商品信息库中\n"
    "3、关键词触发的指定商品标题中\n"
    "4、闲鱼商品与链接对应关系设置中的标题";

const char* const kSampleNotice =
    "说明：\n"
    " 1、商品完整标题：请填入店内商品的完整标题，程序在与客户的聊天过程中能抓取到客户正在浏览或者咨询的商品全称。\n"
    " 2、指定知识库：为满足该条目的客户咨询，指定知识库\n"
    " 3、格式化名称：可以不填，一旦填写后，在任何地方提及该宝贝链接时均需要使用格式化标题，包括：1、知识库中。2、商品信息库中。"
    "3、关键词触发的指定商品标题中。因为商品标题可能是由一堆词堆砌形成的，可能不是修饰词+名词的形式。为优化大模型理解，"
    "可在此处为该商品取一个标准名称，建议格式为：修饰词1+修饰词2+···+名词。\n"
    " 4、客户消息命中这些关键词则使用该知识库：当客户的问题中命中这些关键词时则使用该知识库，优先级最高，"
    "用来指定特定情况下的回复。关键词以中文逗号分隔。";

// The entry is new and empty, so inserting at 0 makes `text` its whole content. Disable an entry
// only after this call: a disabled ttk::entry ignores insert.
tk::Widget entry(const tk::Widget& parent, int width, const std::string& text) {
  tk::Widget e = tk::make("ttk::entry", parent, {"-width", width});
  e.call({"insert", 0, text});
  return e;
}

// `set` accepts a text that is not among the choices, so a relation naming a knowledge base absent
// from the list still shows that name.
tk::Widget dataset_box(const tk::Widget& parent, int width, const std::vector<std::string>& choices,
                       const std::string& text) {
  tk::Widget c = tk::make("ttk::combobox", parent, {"-width", width, "-style", tk::style("primary", "TCombobox")});
  data_pool::set_choices(c, choices);
  c.call({"set", text});
  return c;
}

}  // namespace

// ================================================================ example table

DataPoolSellectSample::DataPoolSellectSample(const tk::Widget& master_, const tk::Args& options)
    : master(master_) {
  widget = tk::make("ttk::labelframe", master, options);
  // Each row gives the full title, the knowledge base, the formatted name and the keywords. The
  // first three rows go by title; the last two leave it empty and go by keywords, parted by
  // Chinese commas. The names need not occur in datasets_sample: \"默认情况知识库\" does not, and its box
  // shows it all the same. Both lists must be filled before creat_weights, which reads them.
  goods_settings_sample = {
      {"默认知识库（未指定的情况都对接该知识库）", "默认情况知识库", "默认知识库", ""},
      {"夏季爆款法式V领短袖茶歇裙女夏季优雅气质收腰显瘦碎花连衣裙子", "女装知识库", "法式V领显瘦碎花连衣裙", ""},
      {"AI大模型和商品知识库驱动的智能客服AI大模型深度理解知识库内容", "栖蓝智能知识库", "AI大模型和知识库加持的智能客服系统", ""},
      {"", "售后知识库", "", "退款，退货，换尺码，售后"},
      {"", "店铺总体问题知识库", "", "什么时候发货，保真吗，发什么快递，有优惠吗"},
  };
  datasets_sample = {"女装知识库", "虚拟产品知识库", "打招呼专用知识库", "关键词知识库"};
  creat_weights();
}

void DataPoolSellectSample::creat_weights() {
  notion_text = tk::make("text", widget, {"-height", 7, "-wrap", "word"});
  notion_text.call({"insert", "end", kSampleNotice});
  notion_text.grid({"-row", 0, "-column", 0, "-columnspan", 6, "-padx", 5, "-pady", 5, "-sticky", "ew"});

  heads.clear();
  const std::pair<const char*, int> head_texts[] = {{"示例", 0},
                                                    {"商品完整标题", 40},
                                                    {"指定知识库", 0},
                                                    {"格式化名称", 0},
                                                    {"客户消息命中这些关键词则使用该知识库", 0},
                                                    {"删除", 0}};
  for (int c = 0; c < 6; ++c) {
    tk::Args opts{"-text", head_texts[c].first, "-style", tk::style("inverse-secondary", "TLabel")};
    // A width of 0 means that no -width is given, so only the full-title heading has a set width,
    // 40, and the others fit their text.
    if (head_texts[c].second) {
      opts.emplace_back("-width");
      opts.emplace_back(head_texts[c].second);
    }
    tk::Widget h = tk::make("ttk::label", widget, opts);
    h.grid({"-row", 1, "-column", c, "-padx", 1, "-pady", 1, "-sticky", "ew"});
    heads.push_back(h);
  }

  rows.clear();
  for (size_t i = 0; i < goods_settings_sample.size(); ++i) {
    const RelationRow& s = goods_settings_sample[i];
    // Grid row 0 holds the notice and row 1 the headings, so example 0 goes to row 2 and example 4
    // to row 6.
    int r = static_cast<int>(i) + 2;
    tk::make("ttk::label", widget, {"-text", "示例"}).grid({"-row", r, "-column", 0, "-padx", 1, "-pady", 1});
    std::vector<tk::Widget> row{entry(widget, 20, s.full_title), dataset_box(widget, 15, datasets_sample, s.dataset_name),
                                entry(widget, 20, s.format_title), entry(widget, 20, s.key_words),
                                make_button(widget, "  删除  ", "outline-danger")};
    // The empty entry belongs to the formatted name, which is centred in its cell and not
    // stretched.
    const char* sticky[] = {"ew", "ew", "", "ew", "ew"};
    for (int c = 0; c < 5; ++c) {
      // Column 0 already holds the \"示例\" label, hence c + 1. The state is set last because the
      // texts have to be in place first.
      row[c].grid({"-row", r, "-column", c + 1, "-padx", 1, "-pady", 1, "-sticky", sticky[c]});
      row[c].configure({"-state", "disabled"});
    }
    rows.push_back(std::move(row));
  }
  // The full title and the keywords share the extra width equally.
  widget.grid_columnconfigure(1, {"-weight", 1});
  widget.grid_columnconfigure(4, {"-weight", 1});
}

// ================================================================ relations window

DataPoolSellect::DataPoolSellect(const tk::Widget& master_, Params& params_, data_pool::DataPoolHooks hooks,
                                 const tk::Args& options)
    : master(master_), params(params_), hooks_(data_pool::with_defaults(std::move(hooks))) {
  widget = tk::make("ttk::frame", master, options);
  creat_weights();
}

// Runs once, from the constructor: the row vectors are appended to and not cleared, so a second
// call would add the stored relations again after the first set.
void DataPoolSellect::creat_weights() {
  title_frame = tk::make("ttk::frame", widget);
  const std::pair<const char*, int> head_texts[] = {{"序号", 4},        {"宝贝链接完整标题", 46},
                                                    {"指定知识库", 18},  {"格式化名称", 26},
                                                    {"关键词触发使用该知识库", 21}, {"删除", 8}};
  // Pairs with head_texts by position, and the position is also the grid column. A heading moved
  // in one array must move in the other, and the columns in make_row must follow.
  tk::Widget* head_widgets[] = {&order, &goods_title, &data_pools_title, &format_name_title, &key_words_title,
                                &delete_title};
  for (int c = 0; c < 6; ++c) {
    *head_widgets[c] = tk::make("ttk::label", title_frame,
                                {"-text", head_texts[c].first, "-width", head_texts[c].second, "-style",
                                 tk::style("inverse-primary", "TLabel")});
    head_widgets[c]->grid({"-row", 0, "-column", c, "-padx", 1, "-pady", 1, "-sticky", "w"});
  }
  tk::add_tooltip(format_name_title, kFormatTip);

  scroll_frame = std::make_shared<widgets::ScrollFrame>(widget);
  auto relations = params.goods_settings.get();
  if (relations->is_array()) {
    for (const auto& r : *relations) {
      // Taken before make_row, which lengthens goods_names, so it is the index of the row about to
      // be made. The delete button copies it, and pushing one button per row keeps del_buttons[i]
      // in step with row i.
      size_t i = goods_names.size();
      make_row(i, data_pool::row_of(r));
      tk::Widget del = make_button(scroll_frame->content_frame, "  删除  ", "outline-danger", {"-width", 6});
      del.on_command([this, i] { del_relation(i); });
      del.grid({"-row", static_cast<int>(i), "-column", 5, "-padx", 1, "-pady", 1});
      scroll_frame->bind_row_wheel(del);
      del_buttons.push_back(del);
    }
  }
  if (!goods_names.empty()) {
    // Row 0 is the default relation: shown, neither editable nor deletable.
    orders[0].configure({"-text", "默认"});
    // del_relation makes no exception for index 0; the disabled button is what keeps the default
    // row from being emptied. An empty relation list has no row to lock, hence the check above.
    for (auto* w : {&goods_names[0], &data_pool_selects[0], &key_word_shows[0], &format_name_shows[0],
                    &del_buttons[0]})
      w->configure({"-state", "disabled"});
  }

  add_button = make_button(widget, "添加", "info");
  add_button.on_command([this] { add_relation(); });
  save_button = make_button(widget, "保存", "success");
  save_button.on_command([this] { save_relations(); });
  sample_frame = std::make_shared<DataPoolSellectSample>(widget, tk::Args{"-text", "请注意以下均为示例"});

  title_frame.grid({"-row", 0, "-column", 0, "-columnspan", 6, "-padx", 5, "-pady", "5 0", "-sticky", "ew"});
  scroll_frame->frame.grid({"-row", 1, "-column", 0, "-columnspan", 6, "-padx", 5, "-sticky", "nsew"});
  add_button.grid({"-row", 2, "-column", 0, "-columnspan", 6, "-padx", 5, "-pady", 5, "-sticky", "ew"});
  save_button.grid({"-row", 3, "-column", 0, "-columnspan", 6, "-padx", 5, "-pady", "0 5", "-sticky", "ew"});
  sample_frame->widget.grid(
      {"-row", 4, "-column", 0, "-columnspan", 6, "-rowspan", 2, "-padx", 5, "-pady", "10 0", "-sticky", "ew"});
  // The table takes the extra height (the scroll frame gave row 0 weight).
  widget.grid_rowconfigure(0, {"-weight", 0});
  widget.grid_rowconfigure(1, {"-weight", 1});
}

// Serves both the stored rows and the added ones. `index` must equal goods_names.size() on entry,
// or the number shown and the grid row would differ from the place in the vectors. The five
// vectors grow together here, and the caller adds a delete button if the row is to have one. The
// choices are read from Params on each call, so a row added later offers the current knowledge
// bases.
void DataPoolSellect::make_row(size_t index, const RelationRow& relation) {
  tk::Widget content = scroll_frame->content_frame;
  int r = static_cast<int>(index);
  tk::Widget number = tk::make("ttk::label", content, {"-text", std::to_string(index), "-width", 4});
  tk::Widget title = entry(content, 45, relation.full_title);
  tk::Widget box = dataset_box(content, 15, data_pool::dataset_names(*params.datasets.get()), relation.dataset_name);
  tk::Widget format = entry(content, 25, relation.format_title);
  tk::add_tooltip(format, kFormatTip);
  tk::Widget keys = entry(content, 20, relation.key_words);
  int column = 0;
  for (const tk::Widget& w : {number, title, box, format, keys}) {
    // The list order gives columns 0 to 4, leaving 5 for the delete button. Tk does not pass a
    // child's events on to its parent frame, so each control gets the wheel binding itself.
    w.grid({"-row", r, "-column", column++, "-padx", 1, "-pady", 1, "-sticky", "w"});
    scroll_frame->bind_row_wheel(w);
  }
  orders.push_back(number);
  goods_names.push_back(title);
  data_pool_selects.push_back(box);
  format_name_shows.push_back(format);
  key_word_shows.push_back(keys);
}

// Emptied rows still count: with rows 0 to 3 in the table, the new one is number 4 even if row 2
// was deleted.
void DataPoolSellect::add_relation() { make_row(goods_names.size(), {}); }

// Erasing row 2 of 5 would move rows 3 and 4 down while their buttons still held 3 and 4, so the
// row is emptied in place. Added rows have no button, hence the second bound check. `grid forget`
// hides the button without destroying it, so del_buttons keeps its length. Params is untouched
// until the rows are saved.
void DataPoolSellect::del_relation(size_t index) {
  if (index >= goods_names.size()) return;
  if (index < del_buttons.size()) tk::App::get().call({"grid", "forget", del_buttons[index].path()});
  for (const tk::Widget* w :
       {&goods_names[index], &data_pool_selects[index], &format_name_shows[index], &key_word_shows[index]})
    data_pool::set_text(*w, "");
}

// Goes by index, so emptied rows come out as rows of empty texts at their old places, and the
// disabled default row is read like the others.
std::vector<RelationRow> DataPoolSellect::rows() const {
  std::vector<RelationRow> out;
  for (size_t i = 0; i < goods_names.size(); ++i)
    out.push_back({data_pool::text_of(goods_names[i]), data_pool::text_of(data_pool_selects[i]),
                   data_pool::text_of(format_name_shows[i]), data_pool::text_of(key_word_shows[i])});
  return out;
}

void DataPoolSellect::save_relations() {
  if (!params.logined) {
    hooks_.error(widget, "提示", data_pool::kSignInFirst);
    return;
  }
  // Rows built at opening have delete buttons: then row 0 is the default row.
  params::SettingsChanges changes;
  // del_buttons is the right test because added rows lengthen goods_names but not del_buttons. If
  // the window opened with no relations and one row was added, goods_names has 1 entry,
  // del_buttons has 0, and row 0 is passed as an ordinary row.
  changes.goods_settings = data_pool::relations_from_rows(rows(), *params.datasets.get(), !del_buttons.empty());
  // The answer changes no widget, so after a failure the typed rows are still there and can be
  // saved again.
  account::save_settings(widget, params, std::move(changes), [this](const ojson& r) {
    hooks_.info(widget, "提示",
                account::is_done(r) ? data_pool::kSaved : data_pool::failure_message(r, data_pool::kSaveFailed));
  });
}

}  // namespace lq::apps
