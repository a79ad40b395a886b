// The knowledge entries window of one knowledge base: its question-and-answer
// entries paged 25 at a time from the knowledge-base service and searchable
// there, as cards, each page read off the GUI thread while the window waits;
// beside them the knowledge base's model and system prompt, the spreadsheet
// import and the deletion of the whole knowledge base.
//
// The knowledge-base panel opens it (through its opener hook) and keeps the
// one opened last; the entry windows and the import reload that one.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "apps/dataset_detail/entry_windows.h"
#include "apps/dataset_detail/hooks.h"
#include "widgets/card_page.h"

namespace lq::apps::dataset_detail {

class DragDropFrame;

class DatasetDetailFrame : public widgets::CardPage, public std::enable_shared_from_this<DatasetDetailFrame> {
 public:
  // Use make(): the window registers itself so that the panel's record of
  // it can be found again, and reads its first page.
  DatasetDetailFrame(const tk::Widget& master, Params& params, ojson dataset_info, EntryHooks hooks = {},
                     PanelLinks links = {});
  ~DatasetDetailFrame() override;
  static std::shared_ptr<DatasetDetailFrame> make(const tk::Widget& master, Params& params, ojson dataset_info,
                                                  EntryHooks hooks = {}, PanelLinks links = {});
  // The entries window behind a window the panel keeps; empty when that is
  // no entries window or its widgets are gone.
  static std::shared_ptr<DatasetDetailFrame> of(const WindowContent& content);

  // "搜索" (both defaults), "显示全部" (recover_items) and the reload after
  // a change (restore, keeping the page); the page shows once it is read.
  void search_items(bool restore = false, bool page_one = true);
  void recover_items() { search_items(true); }
  void load_data() override;

  // "保存设置", the prompt templates, "删除知识库：…", the add button and
  // "点击上传文件资料".
  void set_dataset();
  void restore_default_prompt();
  void delete_dataset();
  void open_add_data_window();
  void open_file_data_window();
  void center_child_window(const tk::Widget& window) const;

  Params& params;
  ojson dataset_info;
  std::string collection_id;
  std::string search_text;
  ojson datas;  // the last page reply
  std::vector<std::shared_ptr<DataInfoFrame>> info_cards;

  tk::Widget right_frame, push_file_data_button, model_select_frame, model_select, prompt_frame,
      default_prompt_select_frame, default_prompt_select, save_button, delete_dataset_frame, delete_dataset_text,
      delete_dataset_button;
  std::shared_ptr<widgets::ScrollableTextFrame> prompt_text;

  tk::Widget add_data_window;
  std::shared_ptr<AddDataFrame> add_link_frame;
  tk::Widget file_data_window;
  std::shared_ptr<DragDropFrame> file_data_frame;

 private:
  void creat_right_frame();
  // What a page is read for: the window's first page, a search (the
  // caption follows it), a turn of the page bar (the bar's label follows).
  enum class Asked { opening, search, turn };
  // Reads page page_num of search_text off the GUI thread while the window
  // waits, then shows it. A failed read shows an error and leaves the page
  // shown (and the paging state) as it was; at opening, an empty page.
  // Asked for while the window waits for another of its exchanges (a page
  // read, a save), the page asked for last is read once that one is over.
  void fill_page(Asked asked);
  void show_page(Asked asked, int page, const std::string& search, const ojson& reply);
  // The knowledge base as Params holds it now (by app_id), else the record
  // the window was opened with.
  ojson live_record() const;

  std::shared_ptr<EntryContext> context_;
  int shown_page_ = 1;
  std::string shown_search_;
  std::uintptr_t wanted_timer_ = 0;  // the page asked for while the window waited
  Asked wanted_ = Asked::turn;
};

}  // namespace lq::apps::dataset_detail
