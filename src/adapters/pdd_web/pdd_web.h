// PddWeb: reception on the Pinduoduo merchant chat console, one browser
// window per reception account, on the web-console base. What is this
// console's own: the account name in the header's title, its two pop-ups,
// waiting rows by their class, the message reader (with the address-change
// requests it answers), the duplicate-message interceptor, the two roads of
// a picture, videos from the shop's media space and the transfer dialog with
// its remark.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "adapters/web_console/web_console.h"

namespace lq::adapters {

class PddWeb : public WebConsoleBase {
 public:
  // A uniform choice of an index below n (n > 0).
  using RandomIndex = std::function<std::size_t(std::size_t n)>;

  // Opens Params.pdd_count windows before it returns. The console's address
  // comes from the deployment settings (web_consoles.pddweb). Without
  // `random_index` the choices are made by a generator seeded from the
  // system.
  explicit PddWeb(Params& params, Options options = {}, RandomIndex random_index = {});

  // Added to a text the console refused as a repeat, one at a time.
  const std::vector<std::string>& random_char = lq::scripts::profile(lq::scripts::Platform::PddWeb).repeat_fill;

  // ---- element look-ups of the current window
  // The conversation list found afresh (check_unreply tests the cached one).
  void get_session_contianer();

  // ---- the reader
  // get_talk_his: the conversation open in the current window, oldest
  // first; fills the core's watching_links (titles as read).
  std::vector<std::string> read_conversation() override;
  // Reads the message elements (oldest first in the list) from the newest,
  // appending to `talk` and `links` newest first.
  // Elements or a snapshot's elements alike.
  template <class Node>
  void handle_msg_list(const std::vector<Node>& msg_list, std::vector<std::string>& talk,
                       std::vector<std::string>& links);
  // Buyer pictures described during the reading in progress.
  int img_count = 0;

  // ---- sending and transfer
  bool send_img(const std::string& path) override;
  bool send_video(const std::string& path) override;
  // Whether the duplicate-message interceptor shows (answered when it
  // offers more than "继续发送").
  bool check_repeat();

  // Closes the full-screen dialog and the modal; both waits are always made.
  bool close_tipup(double max_time = 2) override;

 protected:
  std::optional<Element> find_name_element() override;
  std::string read_name(const Element& name_element) override;
  bool check_unreply() override;
  bool before_restart_reload() override { return close_tipup(1); }
  void after_restart_reload() override { close_tipup(2); }
  void after_send(const std::string& text) override;
  // The transfer dialog with its remark: true when a remark was submitted
  // to an agent. Closed by a click at 80 % of the window's height
  // (close_trans_tipup).
  bool transfer(const std::string& target, const std::string& emo) override;
  void close_transfer() override;

 private:
  enum class Interceptor { none, answered, only_continue };
  static ConsoleSpec make_spec();
  Interceptor answer_interceptor();
  std::string format_title(const std::string& title);
  std::string recognised(const std::string& src, bool buyer, bool emoticon);
  bool send_img_slow(const std::string& path);
  bool file_dialog_open();
  void close_trans_tipup();

  RandomIndex random_index_;
};

}  // namespace lq::adapters
