// A simulated WeChat desktop client on the sim desktop: the main window with
// its chat list, message list, title and message box at the control paths
// the adapter follows, the taskbar's tray icon that blinks while a chat is
// unread, the search, and the file chooser behind "发送文件".
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "simclient/sim_client.h"

namespace lq::test::wechat {

using namespace lq::test::simclient;

struct SimItem {
  std::string sender;  // the other party's name; empty for our own items
  std::string text;
  bool time_row = false;
};

struct SimChat {
  std::string name;
  bool group = false;
  int members = 3;
  std::vector<SimItem> items;
  bool unread = false;
};

class SimWeChat {
 public:
  static constexpr Color kIcon{30, 200, 90};
  static constexpr Color kEmpty{240, 240, 240};

  explicit SimWeChat(SimBackend& sim);

  // ---- chats (in the order the search looks through them)
  void add_chat(const std::string& name, bool group = false);
  // A message of the other party (a group member `sender`); the chat blinks
  // in the tray until it is opened.
  void receive(const std::string& chat, const std::string& sender, const std::string& text);
  void add_time_row(const std::string& chat, const std::string& text);
  void add_own(const std::string& chat, const std::string& text);
  void open(const std::string& chat);
  const std::string& open_chat() const { return open_; }
  // Every chat opened, in order (by the tray icon, the search or a test).
  std::vector<std::string> opened;
  const SimChat& chat(const std::string& name) const;
  // Our own items of a chat, oldest first.
  std::vector<std::string> sent(const std::string& chat) const;

  // ---- the tray
  Point tray_sample_point() const;
  void hide_tray_icon();

  // ---- layouts that make the adapter's paths fail
  void break_title_path();     // the title control shows no text
  void break_message_box();    // the message box is named for another chat
  void break_message_list();   // the message list moves beside its path

  SimBackend& sim;
  SimElementPtr window;  // "微信"
  SimElementPtr taskbar;
  SimElementPtr tray_icon;
  SimElementPtr search_box;
  SimElementPtr title;
  SimElementPtr call_button;
  SimElementPtr call_name;
  SimElementPtr message_list;
  SimElementPtr message_box;
  SimElementPtr send_button;
  SimElementPtr send_file_button;
  SimElementPtr chooser;  // the open file chooser, or null

 private:
  SimChat& find(const std::string& name);
  void show();  // the open chat into the window's controls
  bool on_key(unsigned mods, lq::platform::Key k);
  void send_pending();
  void open_chooser();

  std::vector<SimChat> chats_;
  std::string open_;
  std::string pending_;       // pasted into the message box, not sent yet
  std::string staged_file_;   // chosen in the file chooser
  bool title_broken_ = false;
  bool box_broken_ = false;
};

}  // namespace lq::test::wechat
