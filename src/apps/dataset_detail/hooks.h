// How the knowledge entries windows and the product-information windows
// reach what lies outside them: the main window, the message boxes, the
// file dialog, the browser, and the panel that keeps the windows opened last.
// Functions left empty get their defaults from with_defaults(); tests replace
// the boxes and the dialog so that nothing modal waits for a click, and
// shorten the timers.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>

#include "apps/data_pool/hooks.h"

namespace lq::apps::dataset_detail {

using data_pool::MessageFn;
using data_pool::PanelLinks;
using data_pool::QuestionFn;
using data_pool::WindowContent;

struct EntryHooks {
  // The main window: master of the detail windows, and the window they are
  // centred over when the panel keeps none. Default: the root window ".".
  std::function<tk::Widget()> main_window;
  MessageFn info;
  MessageFn error;
  QuestionFn question;
  // The file-open dialog over `parent` for spreadsheets ("Excel Files",
  // "*.xlsx;*.xls"); "" when cancelled.
  std::function<std::string(const tk::Widget& parent)> choose_file;
  // Opens a link in the web browser. Default: the program's opener
  // (widgets::open_in_browser), which says when no browser could start.
  std::function<void(const std::string& url)> open_url;
  // The reload of the entries window after a change (milliseconds).
  int reload_delay_ms = 500;
  // The pause after each product-information row uploaded (milliseconds).
  int row_pause_ms = 1000;
};

EntryHooks with_defaults(EntryHooks hooks);

// The paged windows alive (T: a window with `frame` and `alive()`), by the
// path of their frame, so that the window a panel keeps as WindowContent can
// be reached again with its type.
template <class T>
class WindowRegistry {
 public:
  static void add(const std::shared_ptr<T>& window) { windows()[window->frame.path()] = window; }
  static void remove(const std::string& frame_path) { windows().erase(frame_path); }
  // The window behind `content`; empty when it is none of these or its
  // widgets are gone.
  static std::shared_ptr<T> find(const WindowContent& content) {
    auto it = windows().find(content.frame.path());
    if (content.frame.empty() || it == windows().end()) return nullptr;
    auto w = it->second.lock();
    return w && w->alive() ? w : nullptr;
  }

 private:
  static std::map<std::string, std::weak_ptr<T>>& windows() {
    static std::map<std::string, std::weak_ptr<T>> m;
    return m;
  }
};

}  // namespace lq::apps::dataset_detail
