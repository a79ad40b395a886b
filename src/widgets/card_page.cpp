#include "widgets/card_page.h"

#include <algorithm>
#include <cstdlib>

#include "tk/styles.h"
#include "widgets/form.h"
#include "widgets/tip_top.h"

namespace lq::widgets {

int card_area_width(int scale_fator) {
  static const int classes[][2] = {{175, 1430}, {100, 880}, {125, 1100}, {150, 1320}, {200, 1650}};
  for (const auto& c : classes)
    if (std::abs(scale_fator - c[0]) < 5) return c[1];
  return 880;
}

struct CardGrid {
  std::vector<tk::Widget> items;  // the add button, the cards, the page bar
  int columns = 3;
};

namespace {

constexpr int kCardPad = 5;  // the margin on each side of a cell

// Makes the card area at least `width` pixels wide.
void widen_to(const ScrollFrame& area, int width) {
  if (width > area.canvas.winfo_int("reqwidth")) area.canvas.configure({"-width", width});
}

// Puts the items into `columns` columns, or, without a number, into as
// many as the area shows whole (every column is as wide as its widest
// item, so a cell of the widest item's width is a safe measure) when that
// number changed.
void lay_out(CardGrid& grid, const tk::Widget& canvas, int columns = 0) {
  if (!canvas.exists()) return;
  if (columns <= 0) {
    int cell = 1;
    for (const auto& item : grid.items)
      if (item.exists()) cell = std::max(cell, item.winfo_int("reqwidth") + 2 * kCardPad);
    const int shown = canvas.winfo_int("ismapped") ? canvas.winfo_int("width") : canvas.winfo_int("reqwidth");
    columns = card_columns(shown, cell);
    if (columns == grid.columns) return;
  }
  grid.columns = columns;
  for (size_t k = 0; k < grid.items.size(); ++k) {
    if (!grid.items[k].exists()) continue;
    Cell c = card_cell(static_cast<int>(k), columns);
    grid.items[k].grid({"-row", c.row, "-column", c.column, "-padx", kCardPad, "-pady", k == 0 ? "10 5" : "5",
                        "-sticky", "nsew"});
  }
}

}  // namespace

int card_area_width(int scale_fator, int card_width) {
  return std::max(card_area_width(scale_fator), 3 * (card_width + 2 * kCardPad));
}

Cell card_cell(int k, int columns) {
  columns = std::max(1, columns);
  return {k / columns, k % columns};
}

int card_columns(int shown_width, int cell_width) {
  if (cell_width <= 0) return 3;
  return std::clamp(shown_width / cell_width, 1, 3);
}

CardPage::CardPage(const tk::Widget& master_, std::string title_caption, int scale, const tk::Args& options)
    : master(master_), scale_fator(scale), title_caption_(std::move(title_caption)),
      grid_(std::make_shared<CardGrid>()) {
  frame = tk::make("ttk::frame", master, options);
  frame.grid({"-row", 0, "-column", 0, "-sticky", "nsew"});
  master.grid_rowconfigure(0, {"-weight", 1});
  master.grid_columnconfigure(0, {"-weight", 1});

  search_frame = tk::make("ttk::frame", frame);
  search_entry = tk::make("ttk::entry", search_frame);
  tk::add_tooltip(search_entry, "在此处输入文字后点击搜索按钮，可以检索包含这些文字的条目");
  search_button = tk::make("ttk::button", search_frame, {"-text", "搜索"});
  search_remove_button =
      tk::make("ttk::button", search_frame, {"-text", "显示全部", "-style", tk::style("secondary", "TButton")});
  search_entry.grid({"-row", 0, "-column", 0, "-padx", 5, "-pady", 5, "-sticky", "nsew"});
  search_button.grid({"-row", 0, "-column", 1, "-padx", 5, "-pady", 5, "-sticky", "nsew"});
  search_remove_button.grid({"-row", 0, "-column", 2, "-padx", 5, "-pady", 5, "-sticky", "nsew"});
  search_frame.grid_columnconfigure(0, {"-weight", 3});
  search_frame.grid_columnconfigure(1, {"-weight", 1});
  search_frame.grid_columnconfigure(2, {"-weight", 1});
  search_frame.grid({"-row", 0, "-column", 0, "-padx", 5, "-pady", 5, "-sticky", "nsew"});

  info_container_label_frame = tk::make("ttk::labelframe", frame);
  info_container_caption = wrapping_caption(info_container_label_frame, title_caption_);
  info_container.emplace(info_container_label_frame, 750, card_area_width(scale_fator));
  info_container->set_container_size(3, 3);
  info_container->frame.grid({"-row", 0, "-column", 0, "-padx", 5, "-pady", 5, "-sticky", "nsew"});
  info_container_label_frame.grid({"-row", 1, "-column", 0, "-sticky", "nsew"});
  // The area shown narrower or wider than before: as many columns as it
  // shows whole.
  info_container->canvas.bind("<Configure>", [grid = grid_, canvas = info_container->canvas](const tk::Event&) {
    lay_out(*grid, canvas);
  });
  frame.grid_rowconfigure(1, {"-weight", 1});
  frame.grid_columnconfigure(0, {"-weight", 1});

  // The add button's look; a style of the whole application.
  tk::App::get().call({"ttk::style", "configure", "Success.TButton", "-font", "{微软雅黑} 18 bold", "-foreground",
                       "white", "-background", "#02b875"});
}

CardPage::~CardPage() = default;

std::string CardPage::search_caption(const std::string& search_text) {
  return "已显示“" + search_text + "”的搜索结果，如果想要显示所有数据请点击灰色按钮“显示全部”";
}

std::string CardPage::caption() const { return info_container_caption.cget("-text"); }

void CardPage::set_caption(const std::string& text) const { widgets::set_caption(info_container_caption, text); }

bool CardPage::alive() const { return frame.exists() && info_container && info_container->content_frame.exists(); }

void CardPage::update_page_info() {
  if (change_page_frame) change_page_frame->show_page_info();
}

void CardPage::fit_cards(const tk::Widget& sample) {
  tk::App::get().update_idletasks();
  const int width = card_area_width(scale_fator, sample.winfo_int("reqwidth"));
  sample.destroy();
  if (info_container) widen_to(*info_container, width);
}


int CardPage::shown_columns() const { return grid_->columns; }

void CardPage::clear_cards() {
  if (info_container) info_container->clear_frame();
  add_button = {};
  grid_->items.clear();
}

void CardPage::place_page(const std::vector<tk::Widget>& cards, const std::vector<tk::Widget>& wheel_too,
                          std::function<void()> on_add) {
  const ScrollFrame& area = *info_container;
  for (const auto& card : cards) area.bind_row_wheel(card);
  for (const auto& w : wheel_too) area.bind_row_wheel(w);

  // The bar's commands reach this owner only, so the old bar may go while
  // its own button runs this load.
  change_page_frame = std::make_shared<ChangePageFrame>(area.content_frame, *this);

  add_button = tk::make("ttk::button", area.content_frame, {"-text", "  +\n添加", "-style", "Success.TButton"});
  add_button.on_command(std::move(on_add));
  area.bind_row_wheel(add_button);

  // Cell 0 the add button, cells 1 to n the cards, then the page bar.
  grid_->items.assign(1, add_button);
  grid_->items.insert(grid_->items.end(), cards.begin(), cards.end());
  grid_->items.push_back(change_page_frame->frame);
  // No column is cut: the area asks to be as wide as three columns of the
  // page, and shows fewer where it is given less.
  lay_out(*grid_, area.canvas, 3);
  tk::App::get().update_idletasks();
  widen_to(area, area.content_frame.winfo_int("reqwidth"));
  lay_out(*grid_, area.canvas);
}

}  // namespace lq::widgets
