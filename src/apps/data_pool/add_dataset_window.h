// AddDatasetWindow: the form in the creation window ("创建知识库") where the
// seller names a new knowledge base, picks its model and writes its system
// prompt (a template can fill the prompt box). The account service makes the
// knowledge base; on success the knowledge-base panel is rebuilt, the new
// knowledge base's entries window opens over the form and the creation
// window closes. A refusal or a failed request is shown and the form keeps
// its input. The request runs off the GUI thread while the window waits.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "apps/data_pool/hooks.h"
#include "tk/widget.h"

namespace lq::widgets {
class ScrollableTextFrame;
}

namespace lq::apps {

using lq::params::Params;

class AddDatasetWindow {
 public:
  // `master` is the creation window; `links` reach the knowledge-base panel.
  AddDatasetWindow(const tk::Widget& master, Params& params, data_pool::DataPoolHooks hooks,
                   data_pool::PanelLinks links, const tk::Args& options = {});
  ~AddDatasetWindow();
  AddDatasetWindow(const AddDatasetWindow&) = delete;
  AddDatasetWindow& operator=(const AddDatasetWindow&) = delete;

  void creat_weights();
  // A template picked from the list: after a question, the prompt box takes
  // the template's text; otherwise the chooser goes back to its hint.
  void restore_default_prompt();
  // "创建知识库".
  void creat();
  static void clear_frame(const tk::Widget& target_frame);
  // The entries window of the new knowledge base, centred over the form's
  // window and registered on the panel.
  void open_dataset_detail_window(const nlohmann::ordered_json& dataset_info);
  // Centres `window` (keeping its size) over the creation window.
  void center_child_window(const tk::Widget& window);

  // The model option chosen by the radio buttons (its display name).
  std::string selected_model() const;

  tk::Widget master;
  tk::Widget widget;  // the form's frame; the creator places it
  Params& params;
  tk::Widget prompt_select_frame, prompt_select;
  std::shared_ptr<widgets::ScrollableTextFrame> prompt_text;
  tk::Widget model_select_frame;
  std::vector<tk::Widget> model_buttons;
  tk::Widget dataset_name_frame, dataset_name_entry;
  tk::Widget creat_btn;

 private:
  data_pool::DataPoolHooks hooks_;
  data_pool::PanelLinks links_;
  std::string model_var_;  // the Tcl variable of the radio buttons
};

}  // namespace lq::apps
