// One product-information entry: its card on a page of the library, the
// editor that changes or deletes it, and the window that adds a new one.
// Each change goes to the account service first, off the GUI thread while
// its window waits; Params.links_info follows only when the service
// accepted it.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "apps/dataset_detail/entry_windows.h"
#include "tk/widget.h"
#include "widgets/scrollable_text_frame.h"

namespace lq::apps::links_info {

using dataset_detail::EntryContext;
using lq::params::Params;
using ojson = nlohmann::ordered_json;

// The library window the panel keeps (its top-level window), when it still
// stands.
tk::Widget library_window(const EntryContext& context);
// Centres `window` over the library window, or over the main window.
void center_over_library(const EntryContext& context, const tk::Widget& window);
// Has the library window the panel keeps rebuild its page.
void reload_library(const dataset_detail::PanelLinks& links);

// The titles box, text box and two buttons of the editor and the add window.
class LinkForm {
 public:
  LinkForm(const tk::Widget& master, std::shared_ptr<const EntryContext> context, const std::string& title_hint,
           const std::string& title, const std::string& info, const std::string& ok_text,
           const std::string& other_text);
  virtual ~LinkForm() = default;
  LinkForm(const LinkForm&) = delete;
  LinkForm& operator=(const LinkForm&) = delete;

  tk::Widget master;
  tk::Widget frame;
  Params& params;
  tk::Widget title_label, info_label, detail_button, delete_button;
  std::shared_ptr<widgets::ScrollableTextFrame> title_text, info_text;

 protected:
  // The titles cleaned and the text trimmed, as they are sent.
  std::string titles() const;
  std::string info() const;
  // Whether the service accepted a change; otherwise its message shows.
  bool accepted(const ojson& result) const;
  // After an accepted change: the library rebuilt, the window closed.
  void done();
  // Runs `work` (the request, and Params following what the service
  // accepted) off the GUI thread while the window waits, at most `limit_s`;
  // then, unless the window is gone, `landed` with its result, and the
  // window closes when the service accepted the change, or shows why not.
  void send(const char* caption, double limit_s, std::function<ojson()> work,
            std::function<void(const ojson&)> landed = {});
  std::shared_ptr<const EntryContext> context_;
};

class LinkDetailFrame : public LinkForm {
 public:
  LinkDetailFrame(const tk::Widget& master, std::shared_ptr<const EntryContext> context, std::string title,
                  std::string info, ojson index);
  void save_links_info();   // "保存修改"
  void delete_link_info();  // "删除本条"

  std::string title, info;  // as opened
  ojson index;
};

class AddLinkFrame : public LinkForm {
 public:
  AddLinkFrame(const tk::Widget& master, std::shared_ptr<const EntryContext> context);
  // "确认添加". After a press that went unanswered, the library is first
  // taken as the service holds it: the entry sent then is not added again
  // when it arrived, and is sent again under the same number when it did
  // not.
  void sure_add();
  void cancel();    // "取消"

 private:
  // The entry of the last press when it went unanswered.
  struct Pending {
    long long index;
    ojson titles;
    std::string info;
  };
  std::optional<Pending> pending_;
};

// The card of one entry.
class LinkInfoFrame {
 public:
  LinkInfoFrame(const tk::Widget& master, std::shared_ptr<const EntryContext> context, std::string title,
                std::string info, ojson index, const std::string& text);

  // "查看和修改": a new editor over the library window.
  void open_link_info_detail_window();

  tk::Widget master;
  tk::Widget frame;  // the card's labelled frame; the library places it
  std::string title, info;
  ojson index;
  tk::Widget title_text;
  std::shared_ptr<widgets::ScrollableTextFrame> info_text;
  tk::Widget detail_button;
  tk::Widget link_info_detail_window;
  std::shared_ptr<LinkDetailFrame> links_info_detail_frame;

 private:
  std::shared_ptr<const EntryContext> context_;
};

}  // namespace lq::apps::links_info
