// ChatTestFrame: the test chat window, where the seller plays a buyer on the
// test platform. It is the view of a TestChatModel (talk history, viewed
// products, simulated nickname), which the test platform's listener reads
// and appends its replies to from its own thread; the view redraws on the
// GUI thread.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "apps/monitor/monitor_ui.h"
#include "tk/widget.h"

namespace lq::params {
class Params;
}
namespace lq::scripts {
class TestChatModel;
}

namespace lq::apps::monitor {

using lq::params::Params;

class ChatTestFrame {
 public:
  // Rows built as widgets at the end of the chat; older rows are built
  // while they are in view.
  static constexpr size_t kLiveRows = 24;

  struct Options {
    MonitorUi ui = default_monitor_ui();
    // The model to show; default: a new one.
    std::shared_ptr<scripts::TestChatModel> chat;
    // The window the dialogs are centred over; default: the chat's own
    // window (`master`'s toplevel), which the monitor stands beside and
    // never over.
    tk::Widget main_window;
  };

  // Builds the chat in `master` (packed to fill it) and publishes the model
  // in Params.test_frame for the test platform.
  ChatTestFrame(const tk::Widget& master, Params& params, Options options);
  ChatTestFrame(const tk::Widget& master, Params& params);
  ~ChatTestFrame();
  ChatTestFrame(const ChatTestFrame&) = delete;
  ChatTestFrame& operator=(const ChatTestFrame&) = delete;

  // The three pieces of state, read from the model.
  std::vector<std::string> talk_history() const;
  std::vector<std::string> watching_links() const;
  std::string title() const;

  // Brings the bubbles in line with the talk history; callable from any
  // thread (from another thread it returns once the GUI thread has redrawn,
  // or has gone).
  void update_chat_display();
  void send_message();
  void handle_return_key(const tk::Event& e);
  void _show_tooltip(const tk::Event& e, const std::string& text);
  void _hide_tooltip(const tk::Event& e = {});

  void add_link();
  void delete_link(size_t index);
  void update_links_display();
  void send_image();
  void delete_message(size_t index);
  void clear_history();
  void change_title();
  void center_child_window(const tk::Widget& window);
  // The window the dialogs and the picture file dialog stand over.
  tk::Widget main_window() const;
  // The height of the newest kKeptRows one-line rows at the foot of the
  // chat (the rows stand at its foot, above the input row, the newest
  // last): what of the conversation stays in view above the input row when
  // the window is as low as it may be (its least size, wm minsize: the
  // input row's width, and the header, these rows and the input row high).
  static constexpr int kKeptRows = 1;
  int kept_rows_height() const;

  std::shared_ptr<scripts::TestChatModel> chat;
  Params& params;
  tk::Widget master;
  tk::Widget frame;
  std::string title_var;  // Tcl variable shown in the header
  tk::Widget tooltip;
  tk::Widget header_label, clear_button, change_title_button;
  tk::Widget main_area;  // the chat column and the sidebar
  tk::Widget chat_container, chat_display_frame;
  tk::Widget chat_view;  // text widget holding one row per talk line
  tk::Widget links_canvas, links_frame, add_link_button;
  // The input row at the bottom: it keeps the size it asks for, the chat
  // above it gives way in a window lower than the chat asks.
  tk::Widget input_area;
  tk::Widget input_text, send_image_button, send_button;
  // The rows drawn last: one per talk line, and the delete button of each
  // line that has one (null widget for system notes, and for rows not built
  // now; the newest kLiveRows rows and those in view always are).
  std::vector<tk::Widget> bubble_labels, delete_buttons, link_labels, link_delete_buttons;
  // The dialogs opened last.
  tk::Widget link_dialog, link_entry, link_error, clear_dialog, title_dialog, title_entry;

 private:
  void redraw_now();
  void stand_at_foot();
  void foot_later();
  static constexpr int kViewPad = 10;    // the view's room above and below its rows
  // A bubble's text wraps at kBubbleWrap pixels; beside it a row has its
  // avatar, its delete button and their spacing, within kRowRoom.
  static constexpr int kBubbleWrap = 350;
  static constexpr int kRowRoom = 140;
  static constexpr int kLowestRow = 30;  // no row is lower, in pixels
  tk::Widget row_at(size_t index);
  void show_row(size_t index);
  void take_down_row(size_t index);
  void follow_view();
  void _create_header();
  void _create_main_area();
  void _create_input_area();

  Options options_;
  // The rows (null widgets where not built) and the talk lines they show,
  // with the time each line was first shown, in order.
  std::vector<tk::Widget> rows_;
  std::vector<std::string> shown_lines_, shown_times_;
  bool view_check_pending_ = false;
  int foot_space_ = 0;  // the room above the first row
  bool foot_pending_ = false;
  std::shared_ptr<bool> alive_;
  std::function<void()> redraw_fn_;
};

}  // namespace lq::apps::monitor
