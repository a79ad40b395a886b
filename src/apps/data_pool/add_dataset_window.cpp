/*
 * Builds the form that creates a knowledge base and carries its values to the service. The
 * constructor makes the frame and calls creat_weights, which fills the prompt and model choices
 * from the lists in Params and ties the button to creat. creat checks the sign-in state and the
 * name, copies the form's values into the request and, on success, calls the panel through links_
 * before it destroys master. The chosen model lives in a Tcl variable, not in a C++ member, so
 * selected_model asks the interpreter for it.
 */
#include "apps/data_pool/add_dataset_window.h"

#include <nlohmann/json.hpp>

#include "apps/data_pool/logic.h"
#include "apps/account/logic.h"
#include "apps/data_pool/ui.h"
#include "params/params.h"
#include "tk/styles.h"
#include "widgets/exchange.h"
#include "widgets/scrollable_text_frame.h"
#include "widgets/tip_top.h"

namespace lq::apps {

using ojson = nlohmann::ordered_json;

namespace {

// Numbers start at 1 and are not reused while the program runs, so two forms get separate
// variables, ::lq_add_dataset_model1 and ::lq_add_dataset_model2, and a click in one leaves the
// other alone.
int next_var_number() {
  static int n = 0;
  return ++n;
}

}  // namespace

AddDatasetWindow::AddDatasetWindow(const tk::Widget& master_, Params& params_, data_pool::DataPoolHooks hooks,
                                   data_pool::PanelLinks links, const tk::Args& options)
    : master(master_), params(params_), hooks_(data_pool::with_defaults(std::move(hooks))),
      links_(std::move(links)), model_var_("::lq_add_dataset_model" + std::to_string(next_var_number())) {
  widget = tk::make("ttk::frame", master, options);
  creat_weights();
}

// A global Tcl variable outlives the widgets that use it, so it is unset here. The exists check
// covers a form released after the interpreter has gone.
AddDatasetWindow::~AddDatasetWindow() {
  if (tk::App::exists()) tk::App::get().try_call({"unset", "-nocomplain", model_var_});
}

void AddDatasetWindow::clear_frame(const tk::Widget& target_frame) {
  for (auto& w : target_frame.children()) w.destroy();
}

void AddDatasetWindow::creat_weights() {
  auto prompts = params.prompts.get();
  auto models = params.models.get();
  std::vector<std::string> prompt_names, model_names;
  // A list that is not a JSON array yields no names; the form is still built, with the hint in the
  // chooser or without radio buttons.
  if (prompts->is_array())
    for (const auto& p : *prompts) prompt_names.push_back(data_pool::text_field(p, "name"));
  if (models->is_array())
    for (const auto& m : *models) model_names.push_back(data_pool::text_field(m, "name"));

  prompt_select_frame =
      tk::make("ttk::labelframe", widget, {"-text", "编辑提示词，请填入你对AI回复风格的要求（创建后仍可修改）"});
  prompt_select = tk::make("ttk::combobox", prompt_select_frame, {"-style", tk::style("primary", "TCombobox")});
  data_pool::set_choices(prompt_select, prompt_names);
  // Entry 0 gives both this name and the text put in the prompt box below, so the two agree from
  // the start. Setting a combobox from code raises no <<ComboboxSelected>>, so
  // restore_default_prompt does not run here.
  prompt_select.call({"set", prompt_names.empty() ? std::string(data_pool::kChoosePrompt) : prompt_names[0]});
  prompt_select.bind("<<ComboboxSelected>>", [this](const tk::Event&) { restore_default_prompt(); });
  prompt_select.grid({"-row", 0, "-column", 0, "-padx", 5, "-pady", 5, "-sticky", "ew"});
  widgets::ScrollableTextFrame::Options o;
  o.height = 12;
  o.width = 60;
  prompt_text = std::make_shared<widgets::ScrollableTextFrame>(prompt_select_frame, o);
  if (prompts->is_array() && !prompts->empty()) prompt_text->insert_text(data_pool::text_field((*prompts)[0], "system_prompt"));
  prompt_text->widget.grid({"-row", 1, "-column", 0, "-padx", 5, "-pady", "0 5", "-sticky", "nsew"});
  prompt_select_frame.grid_columnconfigure(0, {"-weight", 1});
  prompt_select_frame.grid_rowconfigure(1, {"-weight", 1});

  model_select_frame = tk::make("ttk::labelframe", widget, {"-text", "请选择AI大模型"});
  // The variable holds a display name because that is each button's -value. Two models with the
  // same name would therefore both look selected.
  tk::App::get().call({"set", model_var_, model_names.empty() ? "" : model_names[0]});
  model_buttons.clear();
  for (size_t i = 0; i < model_names.size(); ++i) {
    tk::Widget b = tk::make("ttk::radiobutton", model_select_frame,
                            {"-text", model_names[i], "-value", model_names[i], "-variable", model_var_});
    b.grid({"-row", static_cast<int>(i), "-column", 0, "-padx", 5, "-pady", 3, "-sticky", "w"});
    model_buttons.push_back(b);
  }

  dataset_name_frame = tk::make("ttk::labelframe", widget, {"-text", "请输入知识库名称"});
  dataset_name_entry = tk::make("ttk::entry", dataset_name_frame);
  dataset_name_entry.grid({"-row", 0, "-column", 0, "-padx", 5, "-pady", 5, "-sticky", "ew"});
  dataset_name_frame.grid_columnconfigure(0, {"-weight", 1});

  creat_btn = data_pool::make_button(widget, "创建知识库", "primary");
  creat_btn.on_command([this] { creat(); });

  prompt_select_frame.grid({"-row", 0, "-column", 0, "-padx", 5, "-pady", 5, "-sticky", "nsew"});
  model_select_frame.grid({"-row", 0, "-column", 1, "-padx", "0 5", "-pady", 5, "-sticky", "nsew"});
  dataset_name_frame.grid({"-row", 2, "-column", 0, "-columnspan", 2, "-padx", 5, "-pady", "0 5", "-sticky", "ew"});
  creat_btn.grid({"-row", 3, "-column", 0, "-columnspan", 2, "-padx", 5, "-pady", "0 5", "-sticky", "ew"});
  // Column 0 and row 0 take the extra space, so the prompt box grows while the model list keeps
  // its width.
  widget.grid_columnconfigure(0, {"-weight", 1});
  widget.grid_rowconfigure(0, {"-weight", 1});
}

std::string AddDatasetWindow::selected_model() const {
  std::string v;
  tk::App::get().try_call({"set", model_var_}, &v);
  return v;
}

// Reads the template list again at each pick, so it uses what Params holds now and not what it
// held when the form was built.
void AddDatasetWindow::restore_default_prompt() {
  data_pool::fill_prompt_from_template(hooks_.question, master, prompt_select, *prompt_text, *params.prompts.get());
}

// Both checks return before the request starts, and the name is tested against the list Params
// holds at that moment.
void AddDatasetWindow::creat() {
  if (!params.logined) {
    hooks_.error(widget, "提示", data_pool::kSignInFirst);
    return;
  }
  std::string name = data_pool::text_of(dataset_name_entry);
  std::string model = data_pool::model_id_for(*params.models.get(), selected_model());
  if (!data_pool::dataset_name_ok(name, *params.datasets.get())) {
    hooks_.error(widget, "提示", data_pool::kBadDatasetName);
    return;
  }
  // The service makes the knowledge base; Params keeps the record it sends,
  // whether or not the window still stands when it comes.
  widgets::run_exchange<ojson>(
      widget, {data_pool::kCreating, data_pool::kCreateLimit},
      [&p = params, name, model, prompt = prompt_text->get_text()] {
        // Uses only the copies made in the capture list, since widgets belong to the GUI thread.
        // Params is held by reference and must outlive the request.
        return p.creat_dataset(name, model, "", prompt, "");
      },
      // The window keeps this form while it stands, and `then` runs only then.
      [this](ojson r) {
        // The order of the tests matters: contains is false for a reply that is no object, so the
        // [] lookups run only when the key is there. A reply marked done but lacking the record
        // counts as a failure.
        if (!account::is_done(r) || !r.contains("user_dataset") || !r["user_dataset"].is_object()) {
          hooks_.error(widget, "提示", data_pool::failure_message(r, data_pool::kCreateFailed));
          return;
        }
        // The new window is centred over master, so master must still stand when it opens.
        // Destroying master comes last because the window may release this form with it; no member
        // may be used after that.
        links_.rebuild_data_pool();
        open_dataset_detail_window(r["user_dataset"]);
        master.destroy();
      });
}

void AddDatasetWindow::open_dataset_detail_window(const ojson& dataset_info) {
  links_.open_dataset_detail_window(dataset_info, master);
}

void AddDatasetWindow::center_child_window(const tk::Widget& window) {
  widgets::center_child_window(master, window);
}

}  // namespace lq::apps
