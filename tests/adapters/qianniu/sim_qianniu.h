// A simulated QianNiu seller client over the `sim` back end, laid out by the
// default child-index paths: the reception window with its customer-detail
// pane, message area and input area; the new-message notice, the image
// viewer with its save dialog, the video file dialog, the service-attitude
// reminder, covering pop-ups and the Ctrl+R transfer window. It records
// what reaches the buyer, transfers and clicks that hit nothing meant for
// them. Pop-ups stand left of the message area: in the sim, later siblings
// take clicks first, and a pop-up is the window's first child.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "simclient/sim_client.h"

namespace lq::test::qianniu {

using lq::platform::Point;
using lq::platform::Rect;
using lq::platform::SimBackend;
using lq::platform::SimElementPtr;

inline const char* kBuyer = "tb_buyer01 2024-05-07 09:03:07";
inline const char* kSeller = "小王的店:小王 2024-05-07 09:04:00";

struct Options {
  std::string title = "小王的店-接待中心";
  bool hidden = false;          // shown only after Ctrl+Alt+X
  bool narrator = true;         // off: the window shows one child
  bool alternate_path = false;  // the list only at document + [1] + the rest of the path
  bool global_only = false;     // no document by name: only the global search finds the list
  int container_height = 60;
  // The image viewer's title: "图片查看器", "圖片查看器" or "" (none opens).
  std::string viewer = "图片查看器";
  // The save dialog writes the picture this long after Enter; negative: never.
  std::chrono::milliseconds save_delay{0};
  // The service-attitude reminder after the first text: 0 none, 1 or 2 the
  // button that closes it, -1 it never closes.
  int attitude = 0;
  // The transfer window.
  std::vector<std::string> agents = {"客服小李", "客服小张"};
  std::vector<std::string> groups = {"售后组", "售前组"};
  bool results_from_second_row = false;  // a header takes the first result row
  bool transfer_stuck = false;           // confirming never closes the window
};

struct Sent {
  std::string kind;  // "text", "picture", "file"
  std::string content;
  bool operator==(const Sent&) const = default;
};

struct Transfer {
  std::string to;
  std::string note;
  bool operator==(const Transfer&) const = default;
};

class SimQianNiu {
 public:
  SimQianNiu(SimBackend& sim, Options o = {});
  ~SimQianNiu();
  SimQianNiu(const SimQianNiu&) = delete;
  SimQianNiu& operator=(const SimQianNiu&) = delete;

  // ---- the conversation, added oldest first ----
  SimElementPtr buyer_text(const std::string& text, const std::string& sender = kBuyer);
  SimElementPtr seller_text(const std::string& text, const std::string& sender = kSeller);
  // The four-element forms: an avatar before the sender.
  SimElementPtr buyer_text4(const std::string& text, const std::string& sender = kBuyer);
  SimElementPtr seller_text4(const std::string& text, const std::string& sender = kSeller);
  // A message whose content's kind text is `kind` (" 月销" cards, "[图片消息]",
  // "/:^_^"), from the buyer or the seller.
  SimElementPtr kind_message(const std::string& kind, bool from_seller = false, const std::string& sender = "");
  SimElementPtr product_card(const std::string& title, bool from_seller = false);
  SimElementPtr picture(bool from_seller = false);
  SimElementPtr emoticon(bool from_seller = false);
  // texts: 我要咨询这笔订单, title, ¥, price, 订单号, number, 创建时间, time, 查看
  SimElementPtr order_card(const std::string& title, const std::string& number, const std::string& time);
  SimElementPtr order_card_texts(const std::vector<std::string>& texts);
  SimElementPtr entry_note(const std::string& title, bool from_order = false);
  SimElementPtr note(const std::vector<std::string>& texts);
  SimElementPtr transfer_note();
  SimElementPtr empty_container();
  // The control that carries a message's kind text (a picture's image).
  static SimElementPtr content_of(const SimElementPtr& container);
  void clear_conversation();

  // ---- windows ----
  // The new-message notice; clicking it runs `open` and closes it.
  SimElementPtr show_notice(std::function<void()> open = nullptr);
  // A pop-up in front of the reception window: closed by its "关闭" button,
  // or, without one, by Alt+F4; with `stubborn`, by nothing.
  SimElementPtr cover(const std::string& name, bool close_button, bool stubborn = false);
  // The message list is scrolled this far from the newest message (pixels).
  int offset() const { return offset_; }
  void set_offset(int px);

  SimElementPtr window() const { return window_; }
  Rect area() const { return area_; }
  Rect pane() const { return pane_; }
  SimElementPtr list() const { return list_; }
  std::string input_text() const;

  // ---- recorded ----
  std::vector<Sent> sent;
  std::vector<Transfer> transfers;
  std::vector<Point> stray_clicks;
  std::vector<std::string> saved_files;  // paths the save dialog was given
  int viewers_opened = 0;
  int notices_clicked = 0;
  // Called for every message that reaches the buyer, after it is recorded.
  std::function<void(const Sent&)> on_sent;
  // Called after the message list moved for a wheel turn over it.
  std::function<void(int delta)> on_wheel_turned;

 private:
  SimElementPtr container(const std::vector<SimElementPtr>& elements);
  SimElementPtr element(const std::string& name, const std::string& type);
  SimElementPtr text_content(const std::string& text);
  void relayout();
  void on_key(unsigned mods, lq::platform::Key k);
  void send_input();
  void deliver(const Sent& s);
  void open_viewer();
  void open_save_dialog();
  void open_file_dialog();
  void open_transfer();
  void close_transfer();
  void transfer_click(int clicks);
  void hover();
  int row_at(Point p) const;
  std::string row_result(int row) const;
  void transfer_to(const std::string& who);

  SimBackend& sim_;
  Options o_;
  SimElementPtr window_, pane_el_, list_, input_, viewer_, save_dialog_, save_edit_, file_dialog_, file_edit_;
  SimElementPtr transfer_, search_, note_, hover_, attitude_;
  Rect area_{200, 40, 900, 600};
  Rect pane_{900, 40, 1200, 900};
  lq::platform::WindowHandle handle_ = 0;
  int offset_ = 0;
  bool picture_pending_ = false;
  bool attitude_done_ = false;
  bool group_kind_ = false;
  bool expanded_ = false;
  std::string selected_;
};

// A small JPEG picture, as the client writes it.
std::string jpeg_bytes();

}  // namespace lq::test::qianniu
