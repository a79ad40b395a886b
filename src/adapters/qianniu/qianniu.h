// QianNiu: reception in the QianNiu seller client's reception window
// (接待中心) through the desktop layer's element trees, synthetic input and
// the clipboard. The shared reply core composes and sends every answer; this
// adapter reads the conversation, enters texts, pictures and videos,
// transfers conversations and finds the client's windows.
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

namespace lq::adapters::qianniu {

using platform::ElementPtr;
using platform::Rect;

// Where the reader looks: the paths of the "qianniu" entry of Params.paths.
struct QianNiuPaths {
  std::vector<int> msg_document = {1, 0, 0, 0};
  std::vector<int> msg_container_from_msg_document = {0, 0, 0, 0, 0};
  std::vector<int> gust_name = {0, 0, 0, 0, 0, 0, 0, 0, 1};
};

// The customer name of the chat record: the reader's name cut before the
// date-time stamp (its four-digit year) and before the first blank.
std::string record_customer_name(const std::string& gust_name);
// The text before the first four-digit year in `s` (the separating blank
// stays); all of `s` when it holds none.
std::string cut_before_year(const std::string& s);

// A transfer target split into kind ("组" or other) and name.
struct TransferTarget {
  std::string kind;
  std::string name;
};
TransferTarget split_target(const std::string& target);

class QianNiu : public adapters::DesktopClientAdapter, public scripts::PlatformHooks {
 public:
  // Copies the paths, then looks for the reception window until it is found
  // or reception stops (or is paused while attaching). Without any
  // reception nickname nothing is looked for: `myname` stays empty and the
  // runner stops reception with its own reason.
  explicit QianNiu(lq::params::Params& params, scripts::CoreOptions options = {});

  // ---- the runner's calls ----
  bool check_unread_by_notion() override;
  void reply() override;
  void update() override;
  void restart() override;
  void find_myname_and_window() override;
  lq::adapters::ConversationKeeper* conversations() override { return &core_; }

  // ---- the client's frame ----
  void find_qianniu_window_name();
  void close_sub_window();
  void update_window_children();
  void click_element_center(const ElementPtr& element);
  bool is_myname_in_text_and_update(const std::string& text);
  // True when the control counts as visible in the message area; otherwise
  // turns the wheel one step towards it and answers false.
  bool is_control_in_main_window(const ElementPtr& control);
  // The element at a child-index path below `window`, or null.
  static ElementPtr find_child(const ElementPtr& window, const std::vector<int>& paths);

  // ---- the conversation reader ----
  void find_message_document(bool log = true);
  void handle_msg_container_list(const std::vector<ElementPtr>& msg_container_list);
  std::string format_title(const std::string& orignal_title) const;
  static int find_read_tag_index(const std::vector<ElementPtr>& msg_details_list);
  bool emotion_msg_in_container(const ElementPtr& control);
  // The description of a buyer's picture, or "识别失败".
  std::string save_msg_img(const ElementPtr& control);

  std::string get_chat_id() const;

  // ---- PlatformHooks ----
  std::vector<std::string> read_talk_history() override;
  void send_text(const std::string& msg) override;
  bool send_img(const std::string& path) override;
  bool send_video(const std::string& path) override;
  bool trans_to(const std::string& target, const std::string& emo) override;
  // The record names the buyer without the client's date-time stamp.
  std::string record_customer_name(const std::string& gust_name) override;
  // The first online agent, on the transfer window trans_to left open.
  bool trans_to_anyone(const Rect& gust_detail_window);

  scripts::ReplyCore& core() { return core_; }
  const scripts::ReplyCore& core() const { return core_; }
  // The reception window's element (null until one was attached).
  const ElementPtr& window_element() const { return window_; }

  std::string lanqi_username;
  std::string window_title;
  std::vector<ElementPtr> window_children;
  QianNiuPaths paths;
  ElementPtr msg_container;
  std::vector<int> msg_path;
  int img_count = 0;

 private:
  Logger& log() { return core_.logger(); }
  Clock& clock() { return core_.clock(); }
  void focus_window();
  std::string first_child_name();
  // One container; false when the reading is to end.
  bool handle_container(const ElementPtr& container, int position);
  std::optional<std::string> customer_line(const ElementPtr& content, int position);
  std::string seller_line(const ElementPtr& content);
  std::string describe_emoticon(const ElementPtr& control);
  void system_note(const ElementPtr& note);
  void mouse_guard_pause();

  lq::params::Params& params_;
  scripts::ReplyCore core_;
  desktop::PacedInput input_;
  ElementPtr window_;
};

}  // namespace lq::adapters::qianniu
