// DouDian: reception in the Douyin shop seller desktop client. A buyer's new
// message shows in the client's notification window; the adapter clicks it,
// reads the buyer's conversation page out of the client's element tree as a
// flat list of texts, and lets the shared reply core answer, pasting the
// reply into the input box as plain text or handing the conversation to an
// agent through the client's transfer panel. It keeps no chat record and
// describes no pictures.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "adapters/adapter.h"
#include "adapters/desktop/paced_input.h"
#include "adapters/douyin_desktop/top_level_window.h"
#include "scripts/hooks.h"
#include "scripts/reply_core.h"

namespace lq::params {
class Params;
}

namespace lq::adapters {

class DouDian : public adapters::DesktopClientAdapter, public scripts::PlatformHooks {
 public:
  // Copies the client's control paths (the "doudian" entry of Params.paths;
  // std::runtime_error naming what is missing), takes the first reception
  // name and, when there is one, waits for the client window until it is
  // found or reception is stopped. Without a reception name the window is
  // not looked for: the runner then stops reception with its reason.
  explicit DouDian(params::Params& params, scripts::CoreOptions options = {});

  // ---- the runner's calls ----
  void find_myname_and_window() override;
  void check_client_update() override;
  bool check_unread() override;
  void update() override;
  void reply() override;
  void restart() override;
  lq::adapters::ConversationKeeper* conversations() override { return &core_; }

  // ---- the window and the conversation page ----
  void find_doudian_window_name();
  std::string get_my_name(int idx);
  bool have_myname(const std::string& text);
  std::string get_gust_name(int idx);
  // False when no page shows the buyer of the notification.
  bool get_msg_document();
  void get_talk_his();
  void get_sendbox();

  // ---- sending and transfer ----
  void send_msg(const std::string& msg);
  bool trans_to_anyone();

  // ---- PlatformHooks ----
  std::vector<std::string> read_talk_history() override;
  void send_text(const std::string& msg) override { send_msg(msg); }
  bool send_img(const std::string& path) override;
  bool send_video(const std::string& path) override;
  bool trans_to(const std::string& target, const std::string& emo) override;

  scripts::ReplyCore& core() { return core_; }
  const std::string& window_title() const { return window_title_; }
  int order() const { return order_; }
  const std::vector<std::string>& msg_document() const { return msg_document_; }
  const std::vector<int>& send_box() const { return send_box_; }
  const std::string& temp_myname() const { return temp_myname_; }
  const std::string& lanqi_username() const { return lanqi_username_; }

  // The paths of the client's controls, as copied at construction.
  struct Paths {
    std::vector<int> gust_name, myname, home, msg_container, send_box, trans_to_people, trans_to_group;
  };
  const Paths& paths() const { return paths_; }

 private:
  platform::ElementPtr window_element();
  void focus_window();
  // The control at `path` with the page index `order_` written into it; null
  // when the path breaks.
  platform::ElementPtr follow(std::vector<int>& path, int page);
  platform::ElementPtr find_named(const std::string& name);
  void click_and_wait(const platform::ElementPtr& e);
  platform::ElementPtr transfer_tab(bool group);
  void sleep(std::chrono::milliseconds d);

  params::Params& params_;
  scripts::ReplyCore core_;
  Clock& clock_;
  Logger& log_;
  desktop::PacedInput input_;
  Paths paths_;

  std::optional<TopLevelWindow> window_;
  std::optional<TopLevelWindow> notice_window_;
  std::string window_title_;
  std::string temp_myname_;
  int order_ = 0;
  std::vector<std::string> msg_document_;
  std::vector<int> send_box_;
  std::string lanqi_username_;
  bool located_ = false;   // the last reading found the buyer's page
};

}  // namespace lq::adapters
