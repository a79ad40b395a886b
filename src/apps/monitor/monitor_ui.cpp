/*
 * Supplies the default ways in which the reception windows reach the seller: Tk message boxes, a
 * picture chooser, the Tk clipboard and bell, and a folder opener that starts a child process and
 * waits for it.
 */
#include "apps/monitor/monitor_ui.h"

#include <spawn.h>
#include <sys/wait.h>

#include <vector>

#include "tk/dialogs.h"

extern char** environ;

namespace lq::apps::monitor {
namespace {

// Runs a program with its arguments, without a shell, and waits for it.
void run_and_wait(const std::vector<std::string>& argv) {
  // The pointers borrow the strings of argv, which outlive the spawn; the closing null ends the
  // list for posix_spawnp.
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) return;
  int status = 0;
  // A signal can interrupt waitpid with EINTR; trying again still collects the child, so no zombie
  // stays.
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

}  // namespace

MonitorUi default_monitor_ui() {
  MonitorUi ui;
  ui.info = [](const tk::Widget& p, const std::string& t, const std::string& m) { tk::show_info(p, t, m); };
  ui.error = [](const tk::Widget& p, const std::string& t, const std::string& m) { tk::show_error(p, t, m); };
  ui.choose_picture = [](const tk::Widget& owner) {
    return tk::choose_open_file(owner, {{"图片文件", {".png", ".jpg", ".jpeg", ".gif", ".bmp"}}}, "选择图片");
  };
  ui.copy_to_clipboard = [](const std::string& text) {
    auto& app = tk::App::get();
    app.call({"clipboard", "clear"});
    // "--" ends the options, so a text that begins with a dash is taken as data.
    app.call({"clipboard", "append", "--", text});
  };
  ui.open_folder = [](const std::string& folder) { run_and_wait({"xdg-open", folder}); };
  ui.bell = [](const tk::Widget& w) { tk::App::get().bell(w.empty() ? "." : w.path()); };
  return ui;
}

}  // namespace lq::apps::monitor
