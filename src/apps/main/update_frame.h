// UpdateFrame: the update window's content — release notes, the installer
// download with progress and speed, and the way to the vendor's web site.
// On this platform the downloaded installer is never started: the window
// shows where it lies.
#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "apps/main/parts.h"
#include "tk/widget.h"

namespace lq::apps {

class UpdateFrame {
 public:
  struct Options {
    std::string ca_file;                   // certificates for the download; empty: the system's
    std::filesystem::path download_folder;  // empty: the user's downloads folder
    // Takes the download thread; its owner joins it before the program ends.
    std::function<void(std::thread, std::shared_ptr<std::atomic<bool>> cancel)> adopt_thread;
  };

  UpdateFrame(const tk::Widget& master, const std::string& url, Params& params, const std::string& version,
              const std::string& msg, Ui& ui, Options options);
  ~UpdateFrame();

  void creat_weights();
  void start_download();
  void open_update_url(const std::string& url);
  void update_window_size();

  tk::Widget master, frame;
  std::string url, version, msg;
  Params& params;
  std::filesystem::path download_folder;
  tk::Widget notice_frame, notice_text, progress, speed_label, status_label, open_url_button, download_button;
  std::filesystem::path downloaded_file_path;

 private:
  Ui& ui_;
  Options options_;
  std::shared_ptr<std::atomic<bool>> cancel_;
};

}  // namespace lq::apps
