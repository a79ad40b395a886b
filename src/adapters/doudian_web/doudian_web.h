// DouDianWeb: reception on the Douyin shop customer-service workspace, one
// browser window per reception account, on the web-console base. What is
// this console's own: the login page and the back office before the
// workspace, the account name three levels above the service-limit mark,
// its pop-up, waiting rows by their waiting time, the message reader,
// uploads through the box's file inputs and the transfer panel.
#pragma once

#include <string>
#include <vector>

#include "adapters/web_console/web_console.h"

namespace lq::adapters {

class DouDianWeb : public WebConsoleBase {
 public:
  // Opens Params.doudian_count windows before it returns. The console's
  // addresses and cookie domains come from the deployment settings
  // (web_consoles.doudianweb).
  explicit DouDianWeb(Params& params, Options options = {});

  // ---- the reader
  // get_talk_his: the conversation open in the current window, oldest
  // first; fills the core's watching_links.
  std::vector<std::string> read_conversation() override;
  // Classifies the message elements (oldest first in the list), newest
  // first, appending to `talk` and `links`.
  // Elements or a snapshot's elements alike.
  template <class Node>
  void handle_msg_list(const std::vector<Node>& msg_list, std::vector<std::string>& talk,
                       std::vector<std::string>& links);
  int img_count = 0;

  // ---- sending and transfer
  bool send_img(const std::string& path) override;
  bool send_video(const std::string& path) override;

 protected:
  std::optional<Element> find_name_element() override;
  bool close_tipup(double max_time) override;
  bool check_unreply() override;
  bool before_restart_reload() override;
  void after_restart_reload() override;
  // The transfer pop-up: true when an agent or group entry was clicked.
  bool transfer(const std::string& target, const std::string& emo) override;

 private:
  static ConsoleSpec make_spec();
  void close_modal_within(double seconds);
  // Hands `path` to the message box's file input number `which` (0:
  // pictures, 1: videos), with the window in front; `missing` is the
  // failure when the box has no such input.
  void upload(const std::string& path, size_t which, const char* missing);
  template <class Node>
  std::string picture_line(const std::string& text, const std::vector<Node>& imgs, int position);
  std::string format_title(const std::string& title);
  void click_sure_trans();
};

}  // namespace lq::adapters
