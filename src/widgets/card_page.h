// The paged card window that the knowledge entries window and the
// product-information library share: a search row, a captioned card area of
// three columns (the add button in cell 0, one card per entry of the page,
// the page bar after the last card) that asks to be as wide as its three
// columns need at the current scaling, and at least as wide as the display
// scale's width. Where the window cannot give it that width (a screen too
// narrow at a large scaling) the area shows as many whole columns as it
// holds, never a card cut at its edge.
// The windows derive from it and fill in the entries and the cards.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tk/widget.h"
#include "widgets/change_page_frame.h"

namespace lq::widgets {

// The card area's least width in pixels for a display scale: the first
// class of 175, 100, 125, 150, 200 that lies less than 5 away, else 880.
int card_area_width(int scale_fator);
// The card area's width for three cards of `card_width` pixels side by side
// (each with its margins), never below card_area_width(scale_fator).
int card_area_width(int scale_fator, int card_width);
// The cell of the card area that holds item k in a grid of `columns`
// columns (row k / columns, column k % columns).
struct Cell {
  int row;
  int column;
};
Cell card_cell(int k, int columns = 3);
// How many cells of `cell_width` pixels a card area `shown_width` pixels wide
// shows whole: three at most, and one however narrow the area is.
int card_columns(int shown_width, int cell_width);

struct CardGrid;  // the items of the card area and its columns

class CardPage : public PageOwner {
 public:
  // Builds the frame in `master` (placed at row 0, column 0, stretched):
  // the search row at row 0 and the captioned card area at row 1 of column
  // 0. `title_caption` is the caption while all entries show; the card
  // area's width follows `scale_fator`.
  CardPage(const tk::Widget& master, std::string title_caption, int scale_fator,
           const tk::Args& options = {});
  ~CardPage() override;

  void update_page_info() override;

  tk::Widget master;
  tk::Widget frame;
  tk::Widget search_frame, search_entry, search_button, search_remove_button;
  tk::Widget info_container_label_frame;
  tk::Widget info_container_caption;  // its caption, in lines where the area is narrow
  tk::Widget add_button;
  std::shared_ptr<ChangePageFrame> change_page_frame;
  int page_size = 25;
  int scale_fator = 100;

  // The search caption for a search text.
  static std::string search_caption(const std::string& search_text);
  std::string caption() const;
  void set_caption(const std::string& text) const;
  const std::string& title_caption() const { return title_caption_; }

  // Whether the window's widgets still stand (a window closed by the seller
  // may still be asked to reload).
  bool alive() const;

  // The columns the card area shows now.
  int shown_columns() const;

 protected:
  // Sizes the card area for three cards like `sample` side by side, at the
  // current scaling; `sample` is a card built only to be measured, and is
  // destroyed here.
  void fit_cards(const tk::Widget& sample);
  // Destroys the cards, the add button and the page bar.
  void clear_cards();
  // Places the page: `cards` (their frames) in cells 1 to n, wheel-bound to
  // the card area together with `wheel_too`; a new page bar in cell n + 1;
  // a new add button running `on_add` in cell 0. The card area widens when
  // the page's columns need more room than it has.
  void place_page(const std::vector<tk::Widget>& cards, const std::vector<tk::Widget>& wheel_too,
                  std::function<void()> on_add);

 private:
  std::string title_caption_;
  std::shared_ptr<CardGrid> grid_;
};

}  // namespace lq::widgets
