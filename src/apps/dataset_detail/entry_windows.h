// One question-and-answer entry: its card on a page of the knowledge entries
// window, the entry detail window that changes or deletes it, and the add
// window that adds one.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "apps/dataset_detail/hooks.h"
#include "tk/widget.h"
#include "widgets/scrollable_text_frame.h"

namespace lq::params {
class Params;
struct EntryBaseline;
}

namespace lq::apps::dataset_detail {

using lq::params::Params;
using ojson = nlohmann::ordered_json;

// Has the panel's entries window list all entries again at the page it
// shows (its search dropped); nothing when the panel keeps none.
void reload_entries_window(const PanelLinks& links);

// What every entries window and its companions share: Params, the hooks and
// the panel that keeps the entries window opened last.
struct EntryContext {
  Params& params;
  EntryHooks hooks;
  PanelLinks links;
  // The library the windows edit, as an upload key (upload.h): while an
  // upload holds it, their buttons that change it are disabled.
  std::string library;

  // The panel's entries window (its top-level window), when it still stands.
  tk::Widget entries_window() const;
  // Centres `window` over the panel's entries window, or over the main
  // window when there is none.
  void center_over_entries_window(const tk::Widget& window) const;
  // Has the panel's entries window list all entries again at its page,
  // `reload_delay_ms` from now; needs nothing of the window that asks.
  void refresh_dataset_items_later() const;
};

// The question box, answer box and two buttons of the detail and add
// windows.
class EntryForm {
 public:
  EntryForm(const tk::Widget& master, std::shared_ptr<const EntryContext> context, const std::string& q,
            const std::string& a, const std::string& ok_text, const std::string& other_text,
            const std::string& other_role);
  virtual ~EntryForm() = default;
  EntryForm(const EntryForm&) = delete;
  EntryForm& operator=(const EntryForm&) = delete;

  tk::Widget master;
  tk::Widget frame;
  Params& params;
  tk::Widget q_label, a_label, detail_button, delete_button;
  std::shared_ptr<widgets::ScrollableTextFrame> q_text, a_text;

 protected:
  // Both boxes trimmed of Unicode white space; false (after the box that
  // asks for a question) when the question is empty.
  bool read_texts(std::string& q, std::string& a) const;
  // After a service result: on success the reload is scheduled and the
  // window closes; otherwise the service's message shows and it stays.
  void finish(const ojson& result);
  // Runs `work` off the GUI thread while the window waits, at most
  // `limit_s`; then, unless the window is gone, finish() with its result.
  void send(const char* caption, double limit_s, std::function<ojson()> work);
  std::shared_ptr<const EntryContext> context_;
};

class DataInfoDetailFrame : public EntryForm {
 public:
  DataInfoDetailFrame(const tk::Widget& master, std::shared_ptr<const EntryContext> context, std::string q,
                      std::string a, std::string id);
  void change_data_info();  // "保存修改"
  void delete_data_info();  // "删除本条"
  void refresh_dataset_items() const { context_->refresh_dataset_items_later(); }

  std::string q, a, id;  // as listed
};

class AddDataFrame : public EntryForm {
 public:
  AddDataFrame(const tk::Widget& master, std::shared_ptr<const EntryContext> context, std::string collection_id);
  ~AddDataFrame();
  // "确认添加", off the GUI thread while the window waits. Before the entry
  // is sent, the entries that hold its question are read; after a press
  // that went unanswered, the same entry is first looked for among entries
  // that came since, so that it is not added twice.
  void sure_add();
  void cancel();    // "取消"
  void refresh_dataset_items() const { context_->refresh_dataset_items_later(); }

  std::string collection_id;

 private:
  ojson pending_;  // the entry of the last press when it went unanswered
  // What the knowledge base held before that press; an addition under way
  // works on it, the window meanwhile waiting.
  std::shared_ptr<params::EntryBaseline> baseline_;
};

// The card of one entry on a page.
class DataInfoFrame {
 public:
  DataInfoFrame(const tk::Widget& master, std::shared_ptr<const EntryContext> context, std::string q,
                std::string a, std::string id);

  // "查看和修改": a new entry detail window over the panel's entries window.
  void open_data_info_detail_window();

  tk::Widget master;
  tk::Widget frame;  // the card's labelled frame; the window places it
  std::string q, a, id;
  std::shared_ptr<widgets::ScrollableTextFrame> q_text, a_text;
  tk::Widget detail_button;
  tk::Widget data_info_detail_window;
  std::shared_ptr<DataInfoDetailFrame> data_info_detail_frame;

 private:
  std::shared_ptr<const EntryContext> context_;
};

}  // namespace lq::apps::dataset_detail
