// The page bar at the end of a paged card area: the page label and four
// buttons. It keeps no paging state: it reads and writes its owner's.
#pragma once

#include <optional>
#include <string>

#include "tk/widget.h"
#include "widgets/scroll_frame.h"

namespace lq::widgets {

// What a paged window offers its page bar.
class PageOwner {
 public:
  virtual ~PageOwner() = default;

  int page_num = 1;        // counted from 1
  int max_page_num = 0;    // 0 for an empty listing
  int total_data_num = 0;  // entries of the whole listing
  // The card area; the bar scrolls it to the top after a turn.
  std::optional<ScrollFrame> info_container;

  // Rewrites the current bar's label (ChangePageFrame::show_page_info).
  virtual void update_page_info() = 0;
  // Loads page page_num of the current listing and builds a new card area
  // with a new bar; the old bar is destroyed on the way.
  virtual void load_data() = 0;
};

// Pages for `total` entries at `page_size` a page (0 for none).
int page_count(long long total, int page_size);

class ChangePageFrame {
 public:
  // Builds the bar in `master` from the owner's current numbers; the owner
  // places it (frame) and keeps the object while the bar is shown.
  ChangePageFrame(const tk::Widget& master, PageOwner& dataset_detail_frame,
                  const tk::Args& options = {});

  void creat_weights();

  // The buttons. Each sets the owner's page number and turns the page:
  // update_page_info, load_data, then the card area back to the top.
  // load_data destroys this bar (and may release this object), so a turn
  // uses nothing of the bar after it.
  void go_to_first_page();
  void go_to_prev_page();  // only past page 1
  void go_to_next_page();  // only before the last page
  void go_to_last_page();  // the last page, or page 1 when there is none

  // The owner's form of the label, from its current numbers (the bar's own
  // first text has no blank before its second comma).
  void show_page_info() const;

  static std::string page_text(int page_num, int max_page_num, int total_data_num);
  static std::string owner_page_text(int page_num, int max_page_num, int total_data_num);

  tk::Widget master;
  PageOwner* dataset_detail_frame;
  tk::Widget frame;
  tk::Widget page_info_label;
  tk::Widget first_page_button;
  tk::Widget prev_page_button;
  tk::Widget next_page_button;
  tk::Widget last_page_button;

 private:
  static void turn(PageOwner& owner);
};

}  // namespace lq::widgets
