// The product-information library window: the entries of Params.links_info
// newest first, 25 to a page, as cards; a case-sensitive search over their
// texts and titles; the new-entry window and the spreadsheet import. It
// makes no service call itself: the windows it opens change the library and
// have the library window the panel keeps rebuild its page.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "apps/links_info/link_windows.h"
#include "widgets/card_page.h"

namespace lq::apps::links_info {

class LinksInfoUpdateFileFrame;

class LinksInfoFrame : public widgets::CardPage {
 public:
  LinksInfoFrame(const tk::Widget& master, Params& params, dataset_detail::EntryHooks hooks = {},
                 dataset_detail::PanelLinks links = {});
  ~LinksInfoFrame() override;
  // Use make(): the window registers itself so that the panel's record of
  // it can be found again.
  static std::shared_ptr<LinksInfoFrame> make(const tk::Widget& master, Params& params,
                                              dataset_detail::EntryHooks hooks = {},
                                              dataset_detail::PanelLinks links = {});
  static std::shared_ptr<LinksInfoFrame> of(const dataset_detail::WindowContent& content);

  // Rebuilds the page page_num of what is shown.
  void load_data() override;
  void search_items();   // "搜索"
  void recover_items();  // "显示全部"
  void open_file_data_window();      // "从文件中上传"
  void open_add_link_info_window();  // the add button
  void center_child_window(const tk::Widget& window) const;

  Params& params;
  // The matches of the last search, newest first; `searching` while they
  // are shown (also when nothing matched).
  ojson searched_items = ojson::array();
  bool searching = false;
  ojson datas;
  std::vector<std::shared_ptr<LinkInfoFrame>> info_cards;
  tk::Widget upload_file_button;

  tk::Widget file_data_window;
  std::shared_ptr<LinksInfoUpdateFileFrame> file_data_frame;
  tk::Widget add_link_info_window;
  std::shared_ptr<AddLinkFrame> add_link_info_frame;

 private:
  // The list shown: the search's matches (each as the library now holds
  // it, or as found when it is gone) or the whole library, newest first.
  ojson shown_list();
  void build_page();

  std::shared_ptr<EntryContext> context_;
};

}  // namespace lq::apps::links_info
