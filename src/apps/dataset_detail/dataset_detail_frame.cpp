/*
 * Shows one knowledge base's entries as pages of cards, with a column beside them for upload,
 * model, prompt and deletion. make() builds the frame, registers it and asks for the first page;
 * fill_page() reads a page off the GUI thread and show_page() puts the reply on screen,
 * remembering the last page that was read well. Saving a changed model or prompt sends a copy of
 * the list of knowledge bases, and deletion closes the window and has the panel rebuilt. The cards
 * and the adding window share context_ with this frame.
 */
#include "apps/dataset_detail/dataset_detail_frame.h"

#include "apps/account/hooks.h"
#include "apps/account/logic.h"
#include "apps/account/save.h"
#include "apps/account/signed_in_windows.h"
#include "widgets/exchange.h"
#include "apps/data_pool/logic.h"
#include "apps/data_pool/ui.h"
#include "apps/dataset_detail/drag_drop_frame.h"
#include "apps/dataset_detail/logic.h"
#include "apps/dataset_detail/upload.h"
#include "json/text.h"
#include "params/params.h"
#include "params/settings_changes.h"
#include "tk/styles.h"
#include "widgets/form.h"
#include "widgets/tip_top.h"

namespace lq::apps::dataset_detail {

using data_pool::text_field;

using Registry = WindowRegistry<DatasetDetailFrame>;

// The order of initialisation matters: the base class reads the name from the parameter before it
// is moved into dataset_info, and collection_id and context_ then read the members, not the
// emptied parameter. So dataset_info must stay declared before collection_id, and collection_id
// before context_.
DatasetDetailFrame::DatasetDetailFrame(const tk::Widget& master_, Params& params_, ojson dataset_info_,
                                       EntryHooks hooks, PanelLinks links)
    : CardPage(master_, dataset_detail::title_caption(text_field(dataset_info_, "dataset_name")),
               account::screen_scale_fator(master_)),
      params(params_), dataset_info(std::move(dataset_info_)),
      collection_id(text_field(dataset_info, "collection_id")),
      context_(std::make_shared<EntryContext>(
          EntryContext{params_, with_defaults(std::move(hooks)), std::move(links), qa_library(collection_id)})) {
  search_button.on_command([this] { search_items(); });
  search_remove_button.on_command([this] { recover_items(); });
  // This card has empty texts and is made for this call alone; no entry has been read yet.
  fit_cards(DataInfoFrame(info_container->content_frame, context_, "", "", "").frame);
  creat_right_frame();
}

DatasetDetailFrame::~DatasetDetailFrame() {
  Registry::remove(frame.path());
  // A retry of fill_page() may still be pending. The application can be gone before the last owner
  // lets go of the frame, hence the test.
  if (wanted_timer_ && tk::App::exists()) tk::App::get().after_cancel(wanted_timer_);
}

// Frames have to be made here and not by the constructor alone: fill_page() takes shared and weak
// pointers to the frame, which exist only once a shared_ptr owns it. Registration comes before the
// first read, so of() can find the frame while the page is still on its way.
std::shared_ptr<DatasetDetailFrame> DatasetDetailFrame::make(const tk::Widget& master, Params& params,
                                                             ojson dataset_info, EntryHooks hooks, PanelLinks links) {
  auto f = std::make_shared<DatasetDetailFrame>(master, params, std::move(dataset_info), std::move(hooks),
                                                std::move(links));
  Registry::add(f);
  f->fill_page(Asked::opening);
  return f;
}

std::shared_ptr<DatasetDetailFrame> DatasetDetailFrame::of(const WindowContent& content) {
  return Registry::find(content);
}

// Params may hold newer values than the copy this window was opened with, so the record is looked
// up again by its app_id. When the list no longer has it, the window's own copy is returned.
ojson DatasetDetailFrame::live_record() const {
  auto datasets = params.datasets.get();
  std::string app_id = text_field(dataset_info, "app_id");
  if (datasets->is_array())
    for (const auto& d : *datasets)
      if (text_field(d, "app_id") == app_id) return d;
  return dataset_info;
}

void DatasetDetailFrame::creat_right_frame() {
  const std::string name = text_field(dataset_info, "dataset_name");
  right_frame = tk::make("ttk::frame", frame);
  push_file_data_button =
      tk::make("ttk::button", right_frame, {"-text", "点击上传文件资料", "-style", tk::style("info", "TButton")});
  push_file_data_button.on_command([this] { open_file_data_window(); });
  tk::add_tooltip(push_file_data_button,
                  "将读取excel文件的前两列，第一列为（常见问题Q）第二列为（推荐回答Q）。\n"
                  "若某一行只有第一列那么该行的第一列中的数据将作为描述性知识也能起作用。\n"
                  "请自行处理好您的excel文件，支持*.xlsx文件格式。");

  model_select_frame = tk::make("ttk::labelframe", right_frame, {"-text", "选择AI大模型"});
  model_select = tk::make("ttk::combobox", model_select_frame);
  auto models = params.models.get();
  std::vector<std::string> model_names;
  std::string current;
  if (models->is_array())
    for (const auto& m : *models) {
      model_names.push_back(text_field(m, "name"));
      // The record stores a model id while the chooser shows names. The first option with that id
      // gives the text; if none has it, the chooser starts out empty.
      if (current.empty() && text_field(m, "model") == text_field(dataset_info, "model"))
        current = text_field(m, "name");
    }
  widgets::set_choices(model_select, model_names);
  widgets::set_text(model_select, current);
  model_select.grid({"-row", 0, "-column", 0, "-padx", 5, "-pady", 5, "-sticky", "ew"});
  model_select_frame.grid_columnconfigure(0, {"-weight", 1});

  prompt_frame = tk::make("ttk::labelframe", right_frame, {"-text", "设置系统提示词（填写对话背景和回答要求）"});
  default_prompt_select_frame = tk::make("ttk::labelframe", prompt_frame, {"-text", "选择提示词模板"});
  default_prompt_select = tk::make("ttk::combobox", default_prompt_select_frame);
  std::vector<std::string> prompt_names;
  auto prompts = params.prompts.get();
  if (prompts->is_array())
    for (const auto& p : *prompts) prompt_names.push_back(text_field(p, "name"));
  widgets::set_choices(default_prompt_select, prompt_names);
  widgets::set_text(default_prompt_select, kChoosePrompt);
  default_prompt_select.bind("<<ComboboxSelected>>", [this](const tk::Event&) { restore_default_prompt(); });
  default_prompt_select.grid({"-row", 0, "-column", 0, "-padx", 5, "-pady", 5, "-sticky", "ew"});
  default_prompt_select_frame.grid_columnconfigure(0, {"-weight", 1});
  default_prompt_select_frame.grid({"-row", 0, "-column", 0, "-padx", 5, "-pady", 5, "-sticky", "ew"});
  widgets::ScrollableTextFrame::Options box;
  box.height = 25;
  box.width = 39;
  prompt_text = std::make_shared<widgets::ScrollableTextFrame>(prompt_frame, box);
  prompt_text->insert_text(text_field(dataset_info, "system_prompt"));
  prompt_text->widget.grid({"-row", 1, "-column", 0, "-padx", 5, "-pady", 5, "-sticky", "nsew"});
  prompt_frame.grid_columnconfigure(0, {"-weight", 1});
  prompt_frame.grid_rowconfigure(1, {"-weight", 1});

  save_button = tk::make("ttk::button", right_frame, {"-text", "保存设置", "-style", tk::style("success", "TButton")});
  save_button.on_command([this] { set_dataset(); });

  delete_dataset_frame = tk::make("ttk::labelframe", right_frame, {"-text", "删除该知识库"});
  delete_dataset_text = tk::make("text", delete_dataset_frame, {"-width", 40, "-height", 1});
  delete_dataset_text.call({"insert", "1.0", "知识库删除后将无法找回"});
  // Disabled only after the insertion, because a Tk text widget ignores insertions while it is
  // disabled.
  delete_dataset_text.configure({"-state", "disabled"});
  delete_dataset_text.grid({"-row", 0, "-column", 0, "-padx", 5, "-pady", 5, "-sticky", "ew"});
  delete_dataset_button = tk::make("ttk::button", delete_dataset_frame,
                                   {"-text", "删除知识库：" + name, "-style", tk::style("secondary", "TButton")});
  delete_dataset_button.on_command([this] { delete_dataset(); });
  // Deletion is tied to the same library key that show_page() uses for the add button, so both
  // follow the same hold.
  LibraryUploads::disable_while_held(context_->library, {delete_dataset_button});
  delete_dataset_button.grid({"-row", 1, "-column", 0, "-padx", 5, "-pady", 5, "-sticky", "ew"});
  delete_dataset_frame.grid_columnconfigure(0, {"-weight", 1});

  // The prompt box takes the column's spare height and gives it back when the
  // window is lower than the column asks (a laptop screen), so that the
  // buttons under it stay in the window; the deletion stays at the bottom.
  int row = 0;
  // The rows are numbered 0 to 3 in this order, which leaves row 4 for the deletion box.
  for (const tk::Widget& w : {push_file_data_button, model_select_frame, prompt_frame, save_button})
    w.grid({"-row", row++, "-column", 0, "-padx", 5, "-pady", 5, "-sticky", w == prompt_frame ? "nsew" : "new"});
  delete_dataset_frame.grid({"-row", row, "-column", 0, "-padx", 5, "-pady", 5, "-sticky", "sew"});
  // Row 2 is the prompt box in the list above; a widget put in before it would need this number
  // raised too.
  right_frame.grid_rowconfigure(2, {"-weight", 1});
  right_frame.grid_columnconfigure(0, {"-weight", 1});
  right_frame.grid({"-row", 0, "-column", 1, "-rowspan", 2, "-padx", 5, "-pady", 5, "-sticky", "nsew"});
}

// ---------------------------------------------------------------- pages

void DatasetDetailFrame::fill_page(Asked asked) {
  // The window may have been closed since the page was asked for, for instance while the timer
  // below was running.
  if (!alive()) return;
  // While the window still waits for another exchange, the request is put off and tried again
  // every 100 ms. One timer serves all requests made meanwhile and only the latest kind is kept: a
  // page turn followed by a search leads to one read, made as a search with the page number and
  // search text of that moment.
  if (widgets::waiting(master)) {
    wanted_ = asked;
    if (!wanted_timer_) {
      constexpr int kAgainMs = 100;
      std::weak_ptr<DatasetDetailFrame> weak = weak_from_this();
      wanted_timer_ = tk::App::get().after(kAgainMs, [weak] {
        auto self = weak.lock();
        if (!self) return;
        // Cleared before the new attempt, so that fill_page() can set another timer if the window
        // is still waiting.
        self->wanted_timer_ = 0;
        self->fill_page(self->wanted_);
      });
    }
    return;
  }
  // The request works on copies of the page number, size and search text, since the members can
  // change on the GUI thread meanwhile. The reply handler gets the same page and search, so
  // show_page() knows what the reply belongs to, and its shared pointer keeps the frame alive
  // until then.
  widgets::run_exchange<ojson>(
      master, {kReadingPage, kRequestLimit},
      [&p = params, id = collection_id, page = page_num, size = page_size, search = search_text] {
        return p.get_datas_from_collection(id, page, size, search);
      },
      [this, keep = shared_from_this(), asked, page = page_num, search = search_text](ojson reply) {
        show_page(asked, page, search, reply);
      });
}

void DatasetDetailFrame::show_page(Asked asked, int page, const std::string& search, const ojson& got) {
  if (!alive()) return;
  ojson reply = got;
  // Anything but an object with a "data" array counts as a failed read, including a refusal in the
  // form of an object without it.
  const bool ok = reply.is_object() && reply.contains("data") && reply["data"].is_array();
  if (!ok) {
    // The paging state goes back to the page shown, unless a page asked for
    // since is still to be read.
    if (!wanted_timer_) {
      page_num = shown_page_;
      search_text = shown_search_;
    }
    context_->hooks.error(master, "错误提示", kPageFailed);
    if (asked == Asked::turn) update_page_info();
    // After a failed turn or search the cards on screen stay. A failed opening has none to keep,
    // so it goes on with an empty page, which still gives the window its means to add an entry.
    if (asked != Asked::opening) return;
    reply = {{"total", 0}, {"data", ojson::array()}};
  }
  clear_cards();
  info_cards.clear();
  datas = reply;
  // A missing or non-integer total counts as 0; the cards below depend on "data" alone.
  long long total = reply.contains("total") && reply["total"].is_number_integer() ? reply["total"].get<long long>() : 0;
  total_data_num = static_cast<int>(total);
  max_page_num = widgets::page_count(total, page_size);
  std::vector<tk::Widget> cards, wheel_too;
  for (const auto& entry : reply["data"]) {
    auto card = std::make_shared<DataInfoFrame>(info_container->content_frame, context_, text_field(entry, "q"),
                                                text_field(entry, "a"), text_field(entry, "_id"));
    // Ties the card object to its widget, so the card does not depend on info_cards alone for its
    // life.
    tk::keep_with(card->frame, card);
    info_cards.push_back(card);
    cards.push_back(card->frame);
    for (const tk::Widget& w : {card->q_text->text_widget, card->a_text->text_widget, card->detail_button})
      wheel_too.push_back(w);
  }
  place_page(cards, wheel_too, [this] { open_add_data_window(); });
  LibraryUploads::disable_while_held(context_->library, {add_button});
  // The empty page of a failed opening must not be recorded as a page that was read.
  if (!ok) return;
  // Set only after a good reply: these are the values the paging state returns to when a later
  // read fails.
  shown_page_ = page;
  shown_search_ = search;
  if (asked == Asked::search) set_caption(search.empty() ? title_caption() : search_caption(search));
  if (asked == Asked::turn) update_page_info();
}

void DatasetDetailFrame::search_items(bool restore, bool page_one) {
  // With `restore` the search text is emptied whatever the entry holds. `page_one` set to false
  // repeats the search on the current page, which suits a reload after a change to the entries.
  if (!alive()) return;
  if (page_one) page_num = 1;
  search_text = restore ? "" : lq::text::strip_unicode_space(widgets::text_of(search_entry));
  fill_page(Asked::search);
}

void DatasetDetailFrame::load_data() { fill_page(Asked::turn); }

// ---------------------------------------------------------------- settings and deletion

void DatasetDetailFrame::set_dataset() {
  const std::string prompt = lq::text::strip_unicode_space(prompt_text->get_text());
  ojson record = live_record();
  // The chooser holds a name, but the record needs a model id, so the name is translated through
  // the model options, with the record's present id passed along.
  const std::string model =
      model_for_save(*params.models.get(), widgets::text_of(model_select), text_field(record, "model"));
  // The comparison is with the live record, not with the copy from the opening, so values already
  // saved elsewhere count as unchanged and no request is made.
  if (model == text_field(record, "model") && prompt == text_field(record, "system_prompt")) {
    context_->hooks.info(master, "提示", kNoChange);
    return;
  }
  // The edit is made on a copy of the whole list, so a refused save needs nothing undone in Params
  // here.
  ojson list = params.datasets.value();
  const std::string app_id = text_field(record, "app_id");
  if (list.is_array())
    for (auto& d : list)
      if (text_field(d, "app_id") == app_id) {
        d["model"] = model;
        d["system_prompt"] = prompt;
        // Only the first record with this app_id is changed, the same one live_record() finds.
        break;
      }
  params::SettingsChanges changes;
  changes.datasets = list;
  auto keep = shared_from_this();
  // The reply comes later, so the handler holds a shared pointer to the frame.
  account::save_settings(master, params, std::move(changes), [this, keep](const ojson& r) {
    if (!account::is_done(r)) {
      context_->hooks.error(master, "提示", account::failure_message(r, account::kSaveFailed));
      return;
    }
    // Taken anew so that the window's own copy, live_record()'s fallback, has the saved model and
    // prompt.
    dataset_info = live_record();
    context_->hooks.info(master, "提示", kSetDone);
  });
}

void DatasetDetailFrame::restore_default_prompt() {
  // The template goes only into the text box; it reaches the account when set_dataset() saves it.
  data_pool::fill_prompt_from_template(context_->hooks.question, master, default_prompt_select, *prompt_text,
                                       *params.prompts.get());
}

void DatasetDetailFrame::delete_dataset() {
  auto keep = shared_from_this();
  // A copy, because the request reads it off the GUI thread and the list entry it came from is
  // removed along the way.
  const ojson record = live_record();
  const std::string name = text_field(record, "dataset_name");
  tk::App::get().bell(master.path());
  std::string answer = context_->hooks.question(master, "重要提示", "即将删除知识库：" + name + "，删除后将无法找回！",
                                                {"确认删除:danger", "取消:secondary"});
  // Closing the box answers "", so only the confirming button leads to a deletion.
  if (answer != "确认删除") return;
  // The deletion and the save of the lists after it, off the GUI thread.
  widgets::run_exchange<ojson>(
      master, {"正在删除知识库，请稍候...", account::kSaveLimit + 5},
      [&p = params, record] {
        ojson r = p.delete_dataset(text_field(record, "dataset_id"), text_field(record, "app_id"),
                                   text_field(record, "collection_id"));
        // A refused deletion returns before any list is touched.
        if (!account::is_done(r)) return r;
        // The knowledge base is gone on the service: the lists lose it
        // whether or not the save that follows reaches the service.
        DeletionLists lists =
            lists_after_deletion(*p.datasets.get(), *p.goods_settings.get(), *p.default_datasets.get(), record);
        params::SettingsChanges changes;
        changes.datasets = lists.datasets;
        changes.goods_settings = lists.goods_settings;
        changes.default_datasets = lists.default_datasets;
        if (!account::is_done(p.save_settings_with(changes))) {
          p.datasets.set(lists.datasets);
          p.goods_settings.set(lists.goods_settings);
          p.default_datasets.set(lists.default_datasets);
        }
        // The reply of the deletion is returned, not that of the save: a failed save after a
        // successful deletion still closes the window and rebuilds the panel.
        return r;
      },
      [this, keep](ojson r) {
        if (!account::is_done(r)) {
          context_->hooks.error(master, "提示", account::failure_message(r, kDeleteFailed));
          return;
        }
        // The window goes first, then the panel is built again from lists that no longer hold the
        // record. The links are copied beforehand so that the rebuild does not lean on the
        // window's content, and an empty function is skipped because calling one throws.
        PanelLinks links = context_->links;
        if (master.exists()) master.destroy();
        if (links.rebuild_data_pool) links.rebuild_data_pool();
      });
}

// ---------------------------------------------------------------- child windows

void DatasetDetailFrame::open_add_data_window() {
  // The new window belongs to the entries window when there is one, else to the main window.
  tk::Widget owner = context_->entries_window();
  add_data_window = tk::toplevel(owner.empty() ? context_->hooks.main_window() : owner);
  tk::wm_title(add_data_window, "添加知识");
  account::close_at_sign_out(add_data_window);
  add_link_frame = std::make_shared<AddDataFrame>(add_data_window, context_, collection_id);
  // The members hold only the window opened last. This ties the content to its own window, so
  // opening a second one does not take the object from the first.
  tk::keep_with(add_data_window, add_link_frame);
  // Centred last, when the content that sets the window's size is in place.
  center_child_window(add_data_window);
}

void DatasetDetailFrame::open_file_data_window() {
  // A child of the main window, unlike the adding window: Tk destroys children with their parent,
  // and this one is to stay when the entries window is closed.
  file_data_window = tk::toplevel(context_->hooks.main_window());
  tk::wm_title(file_data_window, "批量向知识库“" + text_field(dataset_info, "dataset_name") + "”添加数据");
  account::close_at_sign_out(file_data_window);
  PanelLinks links = context_->links;
  // Captures the links and not this frame, so the reload can still be called after the frame is
  // gone.
  auto reload = [links] { reload_entries_window(links); };
  file_data_frame =
      std::make_shared<DragDropFrame>(file_data_window, params, collection_id, context_->hooks, reload);
  tk::keep_with(file_data_window, file_data_frame);
  center_child_window(file_data_window);
}

void DatasetDetailFrame::center_child_window(const tk::Widget& window) const {
  context_->center_over_entries_window(window);
}

}  // namespace lq::apps::dataset_detail
