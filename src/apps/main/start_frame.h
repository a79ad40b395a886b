// StartFrame: the reception control box of the main window — platform
// choice, reception switches, check interval, start / test / stop, the
// windows of a run and the stop check, which follows reception events.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "apps/main/parts.h"
#include "runner/runner.h"
#include "tk/widget.h"

namespace lq::apps {

struct RunWindowSizes;

class StartFrame {
 public:
  // `main_window`: the window that child windows and boxes stand over.
  StartFrame(const tk::Widget& master, Params& params, const tk::Widget& main_window, WindowParts& parts,
             Ui& ui, std::shared_ptr<runner::Runner> runner);
  ~StartFrame();

  void creat_weights();
  // Copies the frame's choices into params and saves the settings, off the
  // GUI thread while the main window waits; `saved` then gets the reply.
  // The check interval must already be known good (see start and test).
  void update_params(bool test = false, std::function<void(const nlohmann::ordered_json&)> saved = {});

  // Start and test go on once the settings are saved (or not).
  void start();
  void test();
  void stop();
  void check_stop_flag();

  bool show_notice();
  void open_listen_window();
  void open_check_msg_window();
  void open_test_window();
  // Places the open windows of the run side by side (arrange_run_windows):
  // none of them under the monitor, the test chat's input row under none.
  void arrange_run_windows();
  // After the monitor has followed a chat window: the review window, where
  // the monitor now stands over it or it over the test chat's input row, is
  // placed clear of them again (clear_review_window).
  void clear_review_window();
  void open_last_set_window(int idx);
  void open_wechat_setting_window(int idx);
  void open_setting_window(int idx, const std::string& title,
                           const std::function<Panel(const tk::Widget&)>& make);
  void center_child_window(const tk::Widget& window);

  enum class State { stopped, receiving, testing };
  State state() const { return state_; }
  bool stop_check_running() const { return stop_watch_ != 0; }

  Params& params;
  tk::Widget master;
  tk::Widget frame;  // the labelled frame "开始接待"
  std::shared_ptr<runner::Runner> runner;

  tk::Widget listen_window, check_msg_window, test_window;
  std::shared_ptr<ListenFrame> listen_frame;
  Panel check_msg_frame, test_frame;
  LogPanel log_panel;

  std::vector<std::string> platform_options;
  std::vector<std::string> platform_vars;  // names of the Tcl truth variables
  std::vector<tk::Widget> platform_checkbuttons;
  tk::Widget platform_select_frame, params_frame;
  tk::Widget emo_listen_lable, turn_on_emo_listen_switch, wait_check_lable, wait_check_switch;
  tk::Widget check_wait_lable, check_wait_entry;
  std::string switch_var, switch_var_wait_check;
  tk::Widget start_button, test_button;

  // Reads / sets a Tcl truth variable.
  bool var(const std::string& name) const;
  void set_var(const std::string& name, bool value) const;

 private:
  void start_after_save(const nlohmann::ordered_json& saved);
  void test_after_save(const nlohmann::ordered_json& saved);
  void tell_unsaved(const nlohmann::ordered_json& saved);
  bool signed_in_and_interval_ok(int& check_wait);
  void begin_run();
  void show_run(State state);
  bool ensure_default_dataset_or_warn();
  void set_stopped_buttons();
  void finish_previous_run();
  void close_run_windows();
  // The screen and the sizes the open windows of the run ask for.
  RunWindowSizes run_window_sizes() const;
  std::string new_var(bool value);

  tk::Widget main_window_;
  WindowParts& parts_;
  Ui& ui_;
  State state_ = State::stopped;
  int stop_watch_ = 0;  // the stop check's watch of reception events
  std::shared_ptr<bool> alive_;
  // Test chats of earlier runs: a listener that is still ending may read them.
  std::vector<Panel> retired_test_frames_;
};

}  // namespace lq::apps
