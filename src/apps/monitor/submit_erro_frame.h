// SubmitErroFrame: the error-report collector. It writes the automation
// trees of the chat clients' windows into data/log, opens that folder and
// shows the support contact as a QR code.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "apps/monitor/monitor_ui.h"
#include "base/clock.h"
#include "tk/widget.h"

namespace lq::platform {
class Backend;
}

namespace lq::apps {
class QrFrame;
}

namespace lq::apps::monitor {


class SubmitErroFrame {
 public:
  struct Options {
    MonitorUi ui = default_monitor_ui();
    // Titles of the chat clients' windows (fragments); only those are dumped.
    std::vector<std::string> title_fragments;
    std::filesystem::path log_dir = "data/log";  // relative to the working directory
    std::shared_ptr<Clock> clock;                // default: the system clock
    std::shared_ptr<platform::Backend> backend;  // default: the current desktop
  };

  // Builds the frame in `master`; the caller places `frame`.
  SubmitErroFrame(const tk::Widget& master, const std::string& qr_url, Options options);
  ~SubmitErroFrame();

  void creat_weights();
  // Starts a collection on its own thread and returns.
  void generate_windows_detail_in_thread();
  // One collection (on the calling thread); button changes go to the GUI
  // thread.
  void generate_windows_detail();
  void collecting();
  void open_info_folder();

  tk::Widget master;
  tk::Widget frame;
  std::string qr_url;
  tk::Widget notice_frame, notice_text, first_step_frame, collect_erro_info_button, second_step_frame,
      open_folder_button;
  std::shared_ptr<lq::apps::QrFrame> qrframe;
  bool collection_started = false;

 private:
  Options options_;
  std::shared_ptr<bool> alive_;
};

}  // namespace lq::apps::monitor
