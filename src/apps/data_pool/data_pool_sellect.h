// DataPoolSellect: the relations window's content. One table row per
// relation of Params.goods_settings (row 0, the default relation, shown but
// not editable), rows added and emptied in place, and "保存", which turns the
// rows into a new relation list and saves it with every other setting; the
// list in Params changes only when the service has accepted it.
//
// DataPoolSellectSample: the fixed example table under it; every control of
// its rows is disabled and nothing of it is read or saved.
//
// Everything here runs on the GUI thread.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "apps/data_pool/hooks.h"
#include "apps/data_pool/logic.h"
#include "tk/widget.h"

namespace lq::widgets {
class ScrollFrame;
}

namespace lq::apps {

using lq::params::Params;

class DataPoolSellectSample {
 public:
  // Further options go to the labelled frame (its caption among them).
  explicit DataPoolSellectSample(const tk::Widget& master, const tk::Args& options = {});
  void creat_weights();

  tk::Widget master;
  tk::Widget widget;  // the labelled frame; the creator places it
  std::vector<data_pool::RelationRow> goods_settings_sample;
  std::vector<std::string> datasets_sample;
  tk::Widget notion_text;
  std::vector<tk::Widget> heads;
  // Every entry, combobox and button of the example rows, row by row.
  std::vector<std::vector<tk::Widget>> rows;
};

class DataPoolSellect {
 public:
  DataPoolSellect(const tk::Widget& master, Params& params, data_pool::DataPoolHooks hooks = {},
                  const tk::Args& options = {});

  void creat_weights();
  // "添加": one empty row at the end, without a delete button.
  void add_relation();
  // A row's delete button: the button goes, the row's texts are emptied; the
  // row keeps its place and number.
  void del_relation(size_t index);
  // "保存": sign-in check, the new list, the save and its report.
  void save_relations();
  // The texts of every table row, as typed.
  std::vector<data_pool::RelationRow> rows() const;

  tk::Widget master;
  tk::Widget widget;  // the frame; the creator places it
  Params& params;

  tk::Widget title_frame;
  tk::Widget order, goods_title, data_pools_title, format_name_title, key_words_title, delete_title;
  std::shared_ptr<widgets::ScrollFrame> scroll_frame;
  std::vector<tk::Widget> orders;  // the number labels
  std::vector<tk::Widget> goods_names, data_pool_selects, format_name_shows, key_word_shows;
  std::vector<tk::Widget> del_buttons;  // only the rows built at opening have one
  tk::Widget add_button, save_button;
  std::shared_ptr<DataPoolSellectSample> sample_frame;

 private:
  // Makes the widgets of table row `index` filled with `relation`'s texts.
  void make_row(size_t index, const data_pool::RelationRow& relation);

  data_pool::DataPoolHooks hooks_;
};

}  // namespace lq::apps
