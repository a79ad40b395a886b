// MainWindow: the root window of the GUI. It shows the loading indicator
// while Params loads on a thread of its own, then lays out its panels in
// three columns, follows the vendor's notices (and new versions), listens
// for the pause hot-key Ctrl+Alt+S and, on closing, stops reception.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "apps/main/local_widgets.h"
#include "apps/main/parts.h"
#include "apps/main/start_frame.h"
#include "apps/main/update_frame.h"

namespace lq::platform {
class HotKey;
}
namespace lq::widgets {
class LoadFrame;
}

namespace lq::apps {

class MainWindow {
 public:
  struct Options {
    std::string title;      // the first title, while loading runs
    std::string iconphoto;  // the window icon (a PNG file); a missing file keeps the default
    WindowParts parts;
    Ui ui;                  // functions left empty take the toolkit's
    int notion_interval_ms = 10000;
    bool hot_key = true;    // listen for Ctrl+Alt+S
    // Update downloads: certificates (empty: the deployment setting
    // "update_ca_bundle", else the system's) and the target folder (empty:
    // the user's downloads folder).
    std::string update_ca_file;
    std::filesystem::path download_folder;
  };

  // On the GUI thread; builds the loading state and arms the start-up.
  MainWindow(Params& params, Options options);
  // Joins every thread the window started (see shutdown()).
  ~MainWindow();
  MainWindow(const MainWindow&) = delete;
  MainWindow& operator=(const MainWindow&) = delete;

  // The close button: stop reception, mark the window closed, destroy it.
  void stop();
  // The X display went away (a log-out, a crash of the display); called on
  // whichever thread found out, the GUI thread stopped for good, just before
  // the process ends (at `ends_at` at the latest). Stops reception as
  // closing does, lets a reply under way write its chat record (for at most
  // kReplyGrace, and within the end's bound) and notes the end in the
  // error log. Never touches Tk.
  void display_lost(std::chrono::steady_clock::time_point ends_at);
  // SIGTERM, SIGHUP or SIGINT asked the program to end (a shutdown, a
  // log-out, a session manager): the same last words, on the thread that
  // took the signal, while the GUI thread goes on (it is never waited for).
  void signalled(int signal, std::chrono::steady_clock::time_point ends_at);
  // Told as either end begins, before anything waits: the chat records'
  // waits and last try end kEndNoteTime before the process does, which
  // leaves that time to the error log's lines.
  static void end_begins(std::chrono::steady_clock::time_point ends_at);
  static constexpr std::chrono::seconds kEndNoteTime{1};
  static constexpr std::chrono::seconds kReplyGrace{2};
  // How long chat records still waiting for the database (another program
  // held its write lock, the disc was full) get at the end, the display's
  // loss or closing.
  static constexpr std::chrono::milliseconds kKeptRecordsGrace{1000};

  void load_window();
  void init_data_thread();
  void show_main_window();
  void create_widgets();
  void center_window();
  void start_listen();
  void open_url_and_copy(const std::string& url);

  // Notices and versions.
  void get_notion();
  static bool check_version(const std::string& local_version, const std::string& version);
  void open_update_window(const nlohmann::ordered_json& notion);
  void on_update_window_close();
  void center_child_window(const tk::Widget& window);

  // The pause hot-key.
  void start_key_listen();
  void listening_key();
  void pause();

  // Ends the hot-key thread, waits for the loading and download threads,
  // ends the reception listeners and gives chat records still waiting for
  // the database their last try. Called at program exit (and by the
  // destructor); the window itself may already be gone.
  void shutdown();

  bool ready() const { return ready_; }                  // panels built
  bool hotkey_listening() const { return hotkey_listening_; }
  bool hotkey_ended() const { return hotkey_ended_; }
  size_t hotkey_presses() const { return hotkey_presses_; }  // presses read so far

  Params& params;
  tk::Widget window;  // "."
  std::shared_ptr<widgets::LoadFrame> load_frame;
  bool updating = false;
  std::thread listening_key_thread;
  tk::Widget left_frame, right_frame, middle_frame;
  Panel userframe, qrframe, mydata_pool, data_pool_frame, emo_level_frame, keywords_frame, keywords_replace_frame;
  std::shared_ptr<StartFrame> start_frame;
  tk::Widget open_chatlog_button, document_button, video_button;
  double last_event_time = 0;
  tk::Widget update_window;
  std::shared_ptr<UpdateFrame> update_frame;

 private:
  void tell_start_sign_in();
  void notify_from_thread(const std::string& msg);
  void show_notion_record(const nlohmann::ordered_json& n);
  // The last try of the chat records kept while the database was locked
  // (kKeptRecordsGrace); the error log says how many were lost.
  void write_kept_records();
  // The last words of either end, `why` the error log's line.
  void last_words(const std::string& why, std::chrono::steady_clock::time_point ends_at);

  Options options_;
  std::shared_ptr<std::atomic<bool>> alive_;
  bool closed_ = false;
  std::atomic<bool> ready_{false};
  std::thread loading_thread_;
  std::uintptr_t notion_timer_ = 0;
  // Made with the window, never replaced: display_lost() reads it from any
  // thread.
  std::shared_ptr<runner::Runner> runner_;

  std::mutex hotkey_mu_;
  platform::HotKey* hotkey_ = nullptr;
  bool hotkey_quit_ = false;
  std::atomic<bool> hotkey_listening_{false};
  std::atomic<bool> hotkey_ended_{false};
  std::atomic<size_t> hotkey_presses_{0};
  std::mutex pause_mu_;

  std::mutex downloads_mu_;
  std::vector<std::pair<std::thread, std::shared_ptr<std::atomic<bool>>>> downloads_;
};

// Notes one line of the program's end in the error log (its folder made
// when missing); a failure goes to standard error with the line.
void note_end_in_error_log(const std::string& why);

}  // namespace lq::apps
