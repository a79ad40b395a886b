/*
 * Shows the entries of Params.links_info as pages of cards and opens the windows that add to the
 * library. Searching and recovering first set page_num, searching and searched_items, then go
 * through load_data, because shown_list reads that state to choose the list. build_page cuts one
 * page from that list and makes a LinkInfoFrame for each entry on it. The cards and the add window
 * share one EntryContext, while the import window is handed the hooks and a reload callback.
 */
#include "apps/links_info/links_info_frame.h"

#include "apps/account/hooks.h"
#include "apps/account/signed_in_windows.h"
#include "apps/links_info/links_info_update_file_frame.h"
#include "apps/links_info/logic.h"
#include "json/text.h"
#include "params/params.h"
#include "tk/styles.h"
#include "widgets/form.h"

namespace lq::apps::links_info {

using Registry = dataset_detail::WindowRegistry<LinksInfoFrame>;

LinksInfoFrame::LinksInfoFrame(const tk::Widget& master_, Params& params_, dataset_detail::EntryHooks hooks,
                               dataset_detail::PanelLinks links)
    : CardPage(master_, kLibraryCaption, account::screen_scale_fator(master_)), params(params_),
      context_(std::make_shared<EntryContext>(
          EntryContext{params_, dataset_detail::with_defaults(std::move(hooks)), std::move(links),
                       dataset_detail::kLinksLibrary})) {
  search_button.on_command([this] { search_items(); });
  search_remove_button.on_command([this] { recover_items(); });
  upload_file_button =
      tk::make("ttk::button", search_frame, {"-text", "从文件中上传", "-style", tk::style("secondary", "TButton")});
  upload_file_button.on_command([this] { open_file_data_window(); });
  upload_file_button.grid({"-row", 0, "-column", 3, "-padx", 5, "-pady", 5, "-sticky", "nsew"});
  // A blank card made just to be handed to fit_cards. It is a temporary that ends with this
  // statement and does not enter info_cards.
  fit_cards(LinkInfoFrame(info_container->content_frame, context_, "", "", ojson(), "编号：0").frame);
  build_page();
}

// Removal goes by widget path, so no shared pointer to the dying object is needed. A frame
// constructed without make() passes through here too, though it was not added.
LinksInfoFrame::~LinksInfoFrame() { Registry::remove(frame.path()); }

// The registry takes a shared_ptr, which a constructor cannot supply for its own object, so
// registration has to follow make_shared.
std::shared_ptr<LinksInfoFrame> LinksInfoFrame::make(const tk::Widget& master, Params& params,
                                                     dataset_detail::EntryHooks hooks,
                                                     dataset_detail::PanelLinks links) {
  auto f = std::make_shared<LinksInfoFrame>(master, params, std::move(hooks), std::move(links));
  Registry::add(f);
  return f;
}

std::shared_ptr<LinksInfoFrame> LinksInfoFrame::of(const dataset_detail::WindowContent& content) {
  return Registry::find(content);
}

// While a search is shown, this also writes the refreshed entries back into searched_items. If the
// matches are 7 and 3 and entry 7 is edited so that it no longer holds the word, 7 stays listed
// with its new text.
ojson LinksInfoFrame::shown_list() {
  auto library = params.links_info.get();
  if (!searching) return newest_first(*library);
  // An entry changed in the editor shows changed; one deleted stays until
  // the next search.
  if (library->is_array())
    for (auto& item : searched_items)
      for (const auto& e : *library)
        if (e.is_object() && e.value("index", ojson()) == item.value("index", ojson())) {
          item = e;
          break;
        }
  return searched_items;
}

void LinksInfoFrame::build_page() {
  clear_cards();
  info_cards.clear();
  const ojson shown = shown_list();
  total_data_num = static_cast<int>(shown.size());
  max_page_num = widgets::page_count(total_data_num, page_size);
  // A page_num past the end yields the last page, and page_num itself is not altered by this call.
  // With 26 entries at 25 a page, deleting one while on page 2 brings up the 25 entries of page 1.
  datas = get_page_elements(shown, page_size, page_num);
  std::vector<tk::Widget> cards, wheel_too;
  for (const auto& entry : datas) {
    ojson index = entry.value("index", ojson());
    // A string index is used without its quotes; anything else appears as JSON text, so 12 gives
    // "12" and a missing index "null".
    std::string number = index.is_string() ? index.get<std::string>() : index.dump();
    auto card = std::make_shared<LinkInfoFrame>(info_container->content_frame, context_, titles_text(entry),
                                                entry.value("info", ojson("")).is_string() ? entry["info"].get<std::string>() : "",
                                                index, "编号：" + number);
    tk::keep_with(card->frame, card);
    info_cards.push_back(card);
    cards.push_back(card->frame);
    wheel_too.push_back(card->title_text);
    wheel_too.push_back(card->detail_button);
  }
  place_page(cards, wheel_too, [this] { open_add_link_info_window(); });
  dataset_detail::LibraryUploads::disable_while_held(context_->library, {add_button});
}

void LinksInfoFrame::load_data() {
  if (!alive()) return;
  // Has to come first: it recomputes total_data_num and max_page_num from the current library.
  build_page();
  update_page_info();
}

void LinksInfoFrame::search_items() {
  if (!alive()) return;
  const std::string word = lq::text::strip_unicode_space(widgets::text_of(search_entry));
  page_num = 1;
  // A blank word matches each object entry, since an empty string is found at position 0. The
  // result is a fixed set of matches: entries added later do not join it until the next search.
  searched_items = search_library(*params.links_info.get(), word);
  searching = true;
  load_data();
  set_caption(search_caption(word));
}

void LinksInfoFrame::recover_items() {
  if (!alive()) return;
  searched_items = ojson::array();
  searching = false;
  page_num = 1;
  load_data();
  set_caption(kLibraryCaption);
}

void LinksInfoFrame::open_file_data_window() {
  file_data_window = tk::toplevel(context_->hooks.main_window());
  tk::wm_title(file_data_window, "批量向商品信息库中添加数据");
  account::close_at_sign_out(file_data_window);
  auto library = params.links_info.get();
  // A starting value for the import window: the index of the last array element, or 0 without a
  // usable one. push_data replaces it with next_index before it sends anything.
  long long current = 0;
  if (library->is_array() && !library->empty() && library->back().is_object() &&
      library->back().value("index", ojson()).is_number_integer())
    current = library->back()["index"].get<long long>();
  dataset_detail::PanelLinks links = context_->links;
  // The callback captures a copy of the links and not this frame, so it does not depend on this
  // frame still existing when the import ends.
  file_data_frame = std::make_shared<LinksInfoUpdateFileFrame>(file_data_window, params, current, context_->hooks,
                                                             [links] { reload_library(links); });
  tk::keep_with(file_data_window, file_data_frame);
  center_child_window(file_data_window);
}

void LinksInfoFrame::open_add_link_info_window() {
  tk::Widget parent = library_window(*context_);
  // Without a library window to attach to, the new window falls back to the toplevel of this
  // frame's master.
  add_link_info_window = tk::toplevel(parent.empty() ? master.toplevel() : parent);
  tk::wm_title(add_link_info_window, "添加商品信息");
  account::close_at_sign_out(add_link_info_window);
  add_link_info_frame = std::make_shared<AddLinkFrame>(add_link_info_window, context_);
  tk::keep_with(add_link_info_window, add_link_info_frame);
  center_child_window(add_link_info_window);
}

void LinksInfoFrame::center_child_window(const tk::Widget& window) const { center_over_library(*context_, window); }

}  // namespace lq::apps::links_info
