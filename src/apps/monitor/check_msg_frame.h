// CheckMsaFrame: the review window of assisted (training) mode. A reception
// thread with a reply ready publishes it in Params and raises ask_check; the
// window, ticking on the GUI thread, takes the reply into review, counts
// down and answers through sure_send (send), current_msg_sent (handled by
// the seller) or check_but_not_wait (countdown 0, window closed).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "apps/monitor/monitor_ui.h"
#include "tk/widget.h"

namespace lq::params {
class Params;
}
namespace lq::widgets {
class ScrollFrame;
class DoubleEidtFrame;
}  // namespace lq::widgets

namespace lq::apps::monitor {

using lq::params::Params;

class CheckMsaFrame {
 public:
  struct Options {
    MonitorUi ui = default_monitor_ui();
    int tick_ms = 500;       // the handshake's polling period
    bool auto_tick = true;   // false: the caller runs update() itself
  };

  // `master`: the review window's toplevel; its close button becomes
  // turn_off_assist. The frame is gridded by the caller.
  CheckMsaFrame(const tk::Widget& master, Params& params, Options options);
  CheckMsaFrame(const tk::Widget& master, Params& params);
  ~CheckMsaFrame();
  CheckMsaFrame(const CheckMsaFrame&) = delete;
  CheckMsaFrame& operator=(const CheckMsaFrame&) = delete;

  void creat_weights();
  // One tick of the handshake; schedules the next unless reception stopped.
  void update();
  void sure_to_send();
  void send_text(size_t index);
  void stop_timing();
  void sent_by_human();
  void turn_off_assist();
  void show_quote_detail(size_t index);
  void send_and_add_data();
  void copy_msg(size_t index);
  void top_window();
  void cancel_top_window();
  void center_child_window(const tk::Widget& window);

  // Whether a reply is under review now (a reception thread waits for it
  // and the window has taken it).
  bool reviewing() const;
  // Counts the replies taken into review.
  std::uint64_t review_count() const { return review_gen_; }
  bool adding() const { return adding_; }
  // The least size at which every button shows whole, in pixels; also the
  // review window's least size (wm minsize).
  int least_width = 0, least_height = 0;

  tk::Widget master;
  tk::Widget frame;
  Params& params;
  double send_time = 60;
  bool stop_timing_flag = false;

  tk::Widget top_button;
  tk::Widget guest_lable_frame;
  std::shared_ptr<widgets::ScrollFrame> guest_question_text;
  tk::Widget msg_lable_frame, msg_text;
  tk::Widget quote_label_frame;
  std::shared_ptr<widgets::ScrollFrame> quote_frame;
  tk::Widget send_time_labelframe, send_time_entry;
  tk::Widget sent_button, stop_timing_button, send_button;
  tk::Widget add_data_frame, dataset_select_frame, dataset_select, send_and_add_data_button;
  tk::Widget speechcraft_label_frame;
  std::shared_ptr<widgets::ScrollFrame> speechcraft_frame;
  struct Row {
    tk::Widget entry, first_button, second_button;
  };
  std::vector<Row> speechcraft_controlers;
  std::vector<Row> quote_controlers;
  std::vector<tk::Widget> talk_rows;  // the talk lines under review, top to bottom

  tk::Widget edit_window;
  std::shared_ptr<widgets::DoubleEidtFrame> edit_frame;

 private:
  void set_least_size();
  void take_into_review(long long seconds);
  void countdown_step();
  void show_idle();
  void schedule();

  Options options_;
  std::shared_ptr<bool> alive_;
  std::uintptr_t timer_ = 0;
  std::uint64_t review_gen_ = 0;
  bool adding_ = false;
};

}  // namespace lq::apps::monitor
