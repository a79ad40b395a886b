// How the knowledge-base windows reach what lies outside their group: the
// main window, the message boxes, and the windows of other groups that the
// panel opens (a knowledge base's entries, the product-information library).
// Functions left empty get their defaults from with_defaults(); tests replace
// the boxes so that no modal box waits for a click.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "tk/widget.h"

namespace lq::params {
class Params;
}

namespace lq::apps::data_pool {

using lq::params::Params;
using ojson = nlohmann::ordered_json;

// A message box over `parent`.
using MessageFn =
    std::function<void(const tk::Widget& parent, const std::string& title, const std::string& message)>;
// A question box; buttons as "text:style"; answers the pressed button's
// text, or "" when the box was closed.
using QuestionFn = std::function<std::string(const tk::Widget& parent, const std::string& title,
                                             const std::string& message, const std::vector<std::string>& buttons)>;

// The content of a window that another group builds: its frame (placed by
// the panel at row 0, column 0 of the window) and the object behind it, kept
// as long as the window lives.
struct WindowContent {
  tk::Widget frame;
  std::shared_ptr<void> object;
};

// What the panel hands the windows it opens.
struct PanelLinks {
  // Destroys the panel's widgets and builds them again from Params (after a
  // knowledge base was created or deleted). Does nothing once the panel is
  // gone.
  std::function<void()> rebuild_data_pool;
  // Opens the entries window of `dataset_info` (a record of Params.datasets)
  // and registers it on the panel; the window is centred over `centre_over`,
  // or over the main window when that is empty.
  std::function<void(const ojson& dataset_info, const tk::Widget& centre_over)> open_dataset_detail_window;
  // The windows the panel keeps, the ones opened last: the entries window
  // and the product-information library (their top-level window and
  // content). Empty once the panel is gone; the window may have been closed.
  std::function<tk::Widget()> dataset_detail_window;
  std::function<WindowContent()> dataset_detail_frame;
  std::function<tk::Widget()> links_info_window;
  std::function<WindowContent()> links_info_frame;
};

// Builds the entries window of one knowledge base inside `window`, a new
// top-level window that the panel has titled and will centre.
using DatasetDetailFn = std::function<WindowContent(const tk::Widget& window, Params& params,
                                                    const ojson& dataset_info, const PanelLinks& links)>;
// Builds the product-information library inside `window`.
using LinksInfoFn = std::function<WindowContent(const tk::Widget& window, Params& params, const PanelLinks& links)>;

struct DataPoolHooks {
  // The main window: master of the windows the panel opens and the window
  // they are centred over. Default: the root window ".".
  std::function<tk::Widget()> main_window;
  // The toolkit's information and error boxes, and its question box.
  MessageFn info;
  MessageFn error;
  QuestionFn question;
  // The windows of other groups (the program gives the entries and
  // product-information windows); without one, its button opens nothing.
  DatasetDetailFn dataset_detail_frame;
  LinksInfoFn links_info_frame;
};

// The hooks with every empty function replaced by its default.
DataPoolHooks with_defaults(DataPoolHooks hooks);

}  // namespace lq::apps::data_pool
