// WeChat: reception in the WeChat desktop client. A blinking tray icon
// signals a message; the adapter opens the chat by clicking the icon, reads
// it from the client's element tree, answers within the seller's group and
// person filters through the shared reply core, and pastes replies into the
// chat. A scenario's transfer becomes a notice to a named contact.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "adapters/adapter.h"
#include "adapters/desktop/paced_input.h"
#include "platform/platform.h"
#include "scripts/hooks.h"
#include "scripts/reply_core.h"

namespace lq::params {
class Params;
}

namespace lq::adapters::wechat {

class WeChat : public lq::adapters::DesktopClientAdapter, public lq::scripts::PlatformHooks {
 public:
  // Child-index paths from the main window.
  static const std::vector<int> kMessageListPath;
  static const std::vector<int> kChatTitlePath;
  static const std::vector<int> kMessageBoxPath;
  static const std::vector<int> kSearchBoxPath;

  // `help_url`: the help page named when the tray icon cannot be found
  // (default: the deployment's wechat_help_url).
  explicit WeChat(lq::params::Params& params, lq::scripts::CoreOptions options = {}, std::string help_url = "");

  // ---- the runner's calls
  void find_myname_and_window() override;
  void restart() override;
  bool check_unread() override;
  void update() override;
  void reply() override;
  lq::adapters::ConversationKeeper* conversations() override { return &core_; }

  // ---- reading the open chat
  void get_talk_his();
  void get_gust_name();
  void get_gust_question();
  void get_sendbox();
  // The control a path reaches from `start`, or null when a step fails.
  static platform::ElementPtr find_child(const platform::ElementPtr& start, const std::vector<int>& paths);

  // ---- PlatformHooks
  std::vector<std::string> read_talk_history() override;
  void send_text(const std::string& msg) override;
  void send_text_piece(const std::string& msg) override;
  bool send_img(const std::string& path) override;
  bool send_video(const std::string& path) override;
  bool trans_to(const std::string& target, const std::string& emo) override;

  lq::scripts::ReplyCore& core() { return core_; }
  const platform::ElementPtr& main_window() const { return main_window_; }
  const std::vector<int>& send_box() const { return send_box_; }

  std::string lanqi_username;

 private:
  // The name of the open chat by the title rule (title path, then the
  // call buttons); throws when neither is there.
  std::string read_chat_name();
  // A control by its text below the main window, or null.
  platform::ElementPtr find_text(const std::string& text) const;
  platform::ElementPtr taskbar();
  // Clipboard text pasted at the send box: Ctrl+V and Enter typed into the window.
  void paste_at_send_box(const std::string& msg);
  // Searches `name` and opens the first hit; true when the chat that
  // opened is that contact.
  bool open_chat(const std::string& name);
  void pause(double seconds);

  lq::params::Params& params_;
  lq::scripts::ReplyCore core_;
  std::string help_url_;
  desktop::PacedInput keys_;
  platform::ElementPtr main_window_;
  std::vector<int> send_box_;
};

}  // namespace lq::adapters::wechat
