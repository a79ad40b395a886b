// JinDongWeb: reception on the JD customer-service console, one browser
// window per reception account, on the web-console base. What is this
// console's own: the login page the console root leads to, the online
// status it keeps asserting (at the first sign-in, after each reload and
// at an interval), the dialogs a restart closes, waiting rows by their
// marks, the chat's product panel, the message reader, pictures and videos
// through the system's Open dialog and the transfer panel.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "adapters/web_console/web_console.h"

namespace lq::adapters {

class JinDongWeb : public WebConsoleBase {
 public:
  // Opens Params.jingdong_count windows before it returns. The console's
  // address and the cookie domain left out on restore come from the
  // deployment settings (web_consoles.jingdongweb).
  explicit JinDongWeb(Params& params, Options options = {});

  // ---- online status
  // Sets the current window's account online (status button, the menu's
  // first entry, the tab bar's first tab). Never throws: a failure asks the
  // seller to do it by hand.
  void switch_status(double max_time = 2);
  // Every Params.jd_switch_interval seconds: switch_status in every window.
  void check_switch_status();
  double switch_status_time = 0;

  // ---- the reader
  // The product of the chat's product panel, read when serving begins.
  void get_watching_link();
  // get_talk_his: the open conversation, oldest first. Rebuilds the core's
  // watching_links: card titles oldest first, then the panel's product.
  std::vector<std::string> read_conversation() override;
  // Classifies the message items (oldest first in the list), newest first,
  // appending to `talk` and `links`.
  // Elements or a snapshot's elements alike.
  template <class Node>
  void handle_msg_list(const std::vector<Node>& msg_list, std::vector<std::string>& talk,
                       std::vector<std::string>& links);
  int img_count = 0;

  // ---- sending and transfer
  // Pictures and videos go through the Open dialog of the file tool; true
  // when the dialog took the file.
  bool send_img(const std::string& path) override;
  bool send_video(const std::string& path) override;

  // How an upload differs between pictures and videos.
  struct Upload;

 protected:
  std::optional<Element> find_name_element() override;
  bool check_unreply() override;
  void before_reading() override { get_watching_link(); }
  void after_reload() override { switch_status(); }
  void after_restart_reload() override;
  void after_login_saved() override { switch_status(); }
  void before_windows() override { check_switch_status(); }
  // The transfer panel: true only once a confirmation window was confirmed.
  bool transfer(const std::string& target, const std::string& emo) override;

 private:
  static ConsoleSpec make_spec();
  std::string recognise(const std::string& src, const std::string& log_line);
  std::string format_title(const std::string& title);
  bool upload(const std::string& path, const Upload& kind);
  bool file_dialog_open();
  bool confirm_transfer(bool with_pauses);

  std::optional<std::string> panel_product_;
};

}  // namespace lq::adapters
