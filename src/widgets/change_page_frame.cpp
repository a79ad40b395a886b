/*
 * Shows a label and four buttons for moving through a paged listing, while the numbers themselves
 * stay in the owner. A press changes the owner's page_num, and turn then has the owner rewrite the
 * label, load the page and scroll the new card area. The go_to methods invoke the buttons, so code
 * and mouse take the same path. The owner must outlive the bar, because the bar and its button
 * commands hold a plain pointer to it.
 */
#include "widgets/change_page_frame.h"

#include <climits>

namespace lq::widgets {

// Rounds up from the remainder instead of adding page_size - 1 to total, a sum that could overflow
// for a huge total. With 20 a page, 40 entries give 2 and 41 give 2 + 1 = 3.
int page_count(long long total, int page_size) {
  if (total <= 0 || page_size <= 0) return 0;
  long long pages = total / page_size + (total % page_size != 0 ? 1 : 0);
  return pages > INT_MAX ? INT_MAX : static_cast<int>(pages);
}

std::string ChangePageFrame::page_text(int page_num, int max_page_num, int total_data_num) {
  return "当前页码: " + std::to_string(page_num) + ", 总页码：" + std::to_string(max_page_num) +
         ", 总数据条数: " + std::to_string(total_data_num);
}

std::string ChangePageFrame::owner_page_text(int page_num, int max_page_num, int total_data_num) {
  return "当前页码: " + std::to_string(page_num) + ", 总页码：" + std::to_string(max_page_num) +
         " , 总数据条数: " + std::to_string(total_data_num);
}

ChangePageFrame::ChangePageFrame(const tk::Widget& master_, PageOwner& owner,
                                 const tk::Args& options)
    : master(master_), dataset_detail_frame(&owner) {
  frame = tk::make("ttk::frame", master, options);
  // Runs after dataset_detail_frame is set, since the first label text is read through it.
  creat_weights();
}

void ChangePageFrame::creat_weights() {
  const PageOwner& o = *dataset_detail_frame;
  page_info_label = tk::make("ttk::label", frame,
                             {"-text", page_text(o.page_num, o.max_page_num, o.total_data_num)});
  page_info_label.grid(
      {"-row", 0, "-column", 0, "-columnspan", 2, "-padx", 5, "-pady", 5, "-sticky", "nsew"});
  prev_page_button = tk::make("ttk::button", frame, {"-text", "上一页"});
  prev_page_button.grid({"-row", 1, "-column", 0, "-padx", 5, "-pady", 5, "-sticky", "nsew"});
  next_page_button = tk::make("ttk::button", frame, {"-text", "下一页"});
  next_page_button.grid({"-row", 1, "-column", 1, "-padx", 5, "-pady", 5, "-sticky", "nsew"});
  first_page_button = tk::make("ttk::button", frame, {"-text", "第一页"});
  first_page_button.grid({"-row", 2, "-column", 0, "-padx", 5, "-pady", 5, "-sticky", "nsew"});
  last_page_button = tk::make("ttk::button", frame, {"-text", "最后一页"});
  last_page_button.grid({"-row", 2, "-column", 1, "-padx", 5, "-pady", 5, "-sticky", "nsew"});
  for (int c = 0; c < 4; ++c) frame.grid_columnconfigure(c, {"-weight", 1});

  // The commands reach the owner, never this object: a turn destroys the bar.
  PageOwner* owner = dataset_detail_frame;
  prev_page_button.on_command([owner] {
    if (owner->page_num <= 1) return;
    owner->page_num -= 1;
    turn(*owner);
  });
  next_page_button.on_command([owner] {
    // An empty listing has page_num 1 and max_page_num 0, so 1 >= 0 stops here and nothing is
    // loaded.
    if (owner->page_num >= owner->max_page_num) return;
    owner->page_num += 1;
    turn(*owner);
  });
  first_page_button.on_command([owner] {
    // Has no bounds check, so a press on page 1 loads that page again.
    owner->page_num = 1;
    turn(*owner);
  });
  last_page_button.on_command([owner] {
    // Keeps page_num counting from 1 when max_page_num is 0.
    owner->page_num = owner->max_page_num > 0 ? owner->max_page_num : 1;
    turn(*owner);
  });
}

void ChangePageFrame::go_to_first_page() { first_page_button.call({"invoke"}); }
void ChangePageFrame::go_to_prev_page() { prev_page_button.call({"invoke"}); }
void ChangePageFrame::go_to_next_page() { next_page_button.call({"invoke"}); }
void ChangePageFrame::go_to_last_page() { last_page_button.call({"invoke"}); }

void ChangePageFrame::show_page_info() const {
  // The label may already have been destroyed along with its bar.
  if (!page_info_label.exists()) return;
  const PageOwner& o = *dataset_detail_frame;
  page_info_label.configure(
      {"-text", owner_page_text(o.page_num, o.max_page_num, o.total_data_num)});
}

void ChangePageFrame::turn(PageOwner& owner) {
  owner.update_page_info();
  owner.load_data();
  // Looked up only after load_data, which builds a new card area; scrolling earlier would move the
  // old one.
  if (owner.info_container) owner.info_container->scroll_to_top();
}

}  // namespace lq::widgets
