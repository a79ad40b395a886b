// The two knowledge-base boxes of the main window's middle column.
//
// My_Data_Pools, the knowledge-base panel: one button per knowledge base of
// the seller (opening its entries window), the product-information library,
// the creation of a knowledge base and the chooser of the default knowledge
// base, which writes the default relation and the general default knowledge
// base and saves them at once. It keeps the windows it opened last.
//
// DataPoolFrame, the relations box under it: three lines on what relations
// are for, and the button to the relations window.
//
// The main window creates both once and places `widget`; the panel is built
// anew (rebuild()) after a knowledge base was created or deleted and after a
// sign-in, sign-up or sign-out. While nobody is signed in the panel lists
// nothing and its buttons, like the relations box's, answer with a notice
// instead of opening a window; the windows they open close at sign-out.
// Everything here runs on the GUI thread.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "apps/data_pool/hooks.h"
#include "tk/widget.h"

namespace lq::widgets {
class ScrollFrame;
}

namespace lq::apps {

using lq::params::Params;
class AddDatasetWindow;
class DataPoolSellect;

class My_Data_Pools {
 public:
  My_Data_Pools(const tk::Widget& master, Params& params, data_pool::DataPoolHooks hooks = {},
                const tk::Args& options = {});
  ~My_Data_Pools();
  My_Data_Pools(const My_Data_Pools&) = delete;
  My_Data_Pools& operator=(const My_Data_Pools&) = delete;

  // Builds every widget from Params.datasets and Params.goods_settings (no
  // knowledge base and no default while signed out); expects a panel
  // without child widgets.
  void creat_weights();
  // Destroys the panel's widgets and builds them again.
  void rebuild();
  // A choice in the default chooser: the relations' item 0 and the general
  // default knowledge base take the chosen knowledge base, saved at once.
  void save_default_dataset();

  // The windows behind the buttons; each opening makes a new window.
  void open_add_dataset_window();
  // The entries window of `dataset_info`, centred over `centre_over` (the
  // main window when empty).
  void open_dataset_detail_window(const nlohmann::ordered_json& dataset_info,
                                  const tk::Widget& centre_over = {});
  void open_links_info_window();
  // Centres `window` (keeping its size) over the main window.
  void center_child_window(const tk::Widget& window);

  // The callbacks the opened windows get; they do nothing once the panel is
  // gone.
  data_pool::PanelLinks links();
  const data_pool::DataPoolHooks& hooks() const { return hooks_; }

  tk::Widget master;
  tk::Widget widget;  // the panel's labelled frame; the creator places it
  Params& params;
  int scale_fator = 100;

  std::vector<tk::Widget> pool_shows;
  std::shared_ptr<widgets::ScrollFrame> dataset_pool;
  tk::Widget links_info_button, shops_manage_button, add_pool_button;
  tk::Widget defualt_dataset_select_frame, defualt_dataset_select;

  // The windows opened last (a window opened earlier stays open).
  tk::Widget add_dataset_window;
  std::shared_ptr<AddDatasetWindow> add_dataset_window_frame;
  tk::Widget dataset_detail_window;
  data_pool::WindowContent dataset_detail_frame;
  tk::Widget links_info_window;
  data_pool::WindowContent links_info_frame;

 private:
  void bind_pool_wheel();
  tk::Widget new_window(const std::string& title);

  data_pool::DataPoolHooks hooks_;
  std::shared_ptr<bool> alive_;
};

class DataPoolFrame {
 public:
  DataPoolFrame(const tk::Widget& master, Params& params, data_pool::DataPoolHooks hooks = {},
                const tk::Args& options = {});

  void creat_weights();
  // The relations window: modal, over the main window.
  void open_data_pool_setup();
  void center_child_window(const tk::Widget& window);

  tk::Widget master;
  tk::Widget widget;  // the box's labelled frame; the creator places it
  Params& params;
  tk::Widget notion_text, button;
  tk::Widget data_pool_setup_window;
  std::shared_ptr<DataPoolSellect> data_pool_setup_frame;

 private:
  data_pool::DataPoolHooks hooks_;
};

}  // namespace lq::apps
