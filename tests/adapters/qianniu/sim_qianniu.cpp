/*
 * Builds a fake seller-chat client out of simulated elements and drives it through callbacks on
 * the sim back end. The constructor lays out the window and hooks keys, wheel and a timer; those
 * hooks then change the element tree and fill the public record vectors. Text, pictures and files
 * meet in deliver, which records a message, adds it to the conversation and then tells the
 * listener. The conversation lives in list_, whose first child is a fixed text, not a message, so
 * layout and scrolling count from index 1. Transfers go from the pointer position through row_at
 * and row_result to transfer_to.
 */
#include "adapters/qianniu/sim_qianniu.h"

#include <algorithm>

#include "tools/image.h"

namespace lq::test::qianniu {
namespace {

using namespace std::chrono_literals;
using lq::platform::Key;
using lq::platform::kAlt;
using lq::platform::kCtrl;
using lq::platform::kNoMod;
using lq::platform::SimElement;
using lq::test::simclient::PathBuilder;

bool in(const Rect& r, Point p) { return r.contains(p); }

}  // namespace

// Encodes a uniform 8 by 8 picture with the real encoder; the pixel buffer must hold width *
// height * channels values, here 8 * 8 * 3 = 192.
std::string jpeg_bytes() {
  lq::platform::Image img;
  img.width = 8;
  img.height = 8;
  img.channels = 3;
  img.pixels.assign(8 * 8 * 3, 200);
  auto bytes = lq::tools::encode_jpeg(img);
  return std::string(bytes.begin(), bytes.end());
}

// Handlers installed here capture this and sim_ is kept by reference, so the back end must outlive
// the object. With narrator off, list_ and input_ stay null, and methods that can run in that mode
// test for it.
SimQianNiu::SimQianNiu(SimBackend& sim, Options o) : sim_(sim), o_(std::move(o)) {
  window_ = sim_.add_window(o_.title, {0, 0, 1200, 900});
  handle_ = window_->native_handle();
  if (o_.hidden) sim_.set_visible(handle_, false);
  // Clicks that no control of the client takes.
  window_->on_click = [this](SimElement&, int) { stray_clicks.push_back(sim_.input().cursor()); };
  PathBuilder b(window_);
  pane_el_ = b.place({0}, "千牛工作台", "Pane", pane_);
  if (o_.narrator) {
    b.place({1}, "", "Pane", area_);
    const std::vector<int> doc = {1, 0, 0, 0};
    b.place(doc, o_.global_only ? "" : "千牛消息聊天", "Document", area_);
    // The two variants differ only in the first step below the document: the full path is 1,0,0,0
    // then 0,0,0,0,0 by default, or 1,0,0,0 then 1,0,0,0,0 with alternate_path.
    const std::vector<int> rest = o_.alternate_path ? std::vector<int>{1, 0, 0, 0, 0} : std::vector<int>{0, 0, 0, 0, 0};
    // The operator is named with its namespace because both operands are std::vector<int>, so
    // argument-dependent lookup would search std only.
    list_ = b.place(simclient::operator+(doc, rest), "", "List", area_);
    // Takes index 0 of the list for good. relayout, set_offset and clear_conversation all leave
    // this child out, so it must be added before the first message.
    list_->add("最后一条消息", "Text");
    auto input_area = b.place({2}, "", "Pane", {200, 600, 900, 900});
    input_area->add("表情", "Button", {210, 605, 240, 635});
    input_area->add("截图", "Button", {250, 605, 280, 635});
    auto file_button = input_area->add("发送文件", "Button", {290, 605, 320, 635});
    file_button->on_click = [this](SimElement&, int) { open_file_dialog(); };
    input_ = input_area->add("", "Edit", {200, 640, 900, 900});
    input_->set_text("");
    input_->on_click = [](SimElement&, int) {};
    input_->on_key = [this](SimElement& e, unsigned mods, Key k) {
      // Ctrl+V counts as a picture only when the clipboard holds a bitmap and no text. Nothing is
      // delivered yet: the flag waits for the next send_input.
      if (mods == kCtrl && k == Key::v && !sim_.clipboard().text() && sim_.clipboard().dib()) {
        picture_pending_ = true;
        return true;
      }
      if (mods == kNoMod && k == Key::enter) {
        send_input();
        return true;
      }
      (void)e;
      return false;
    };
  }
  sim_.on_key = [this](unsigned mods, Key k) { on_key(mods, k); };
  sim_.on_wheel = [this](Point at, int delta) {
    if (!in(area_, at)) return;
    // A positive delta moves towards older messages. The listener runs after set_offset, so it
    // sees the clamped offset and the new rectangles.
    set_offset(offset_ + delta);
    if (on_wheel_turned) on_wheel_turned(delta);
  };
  sim_.every(100ms, [this] { hover(); });
}

// The timer and both back-end handlers hold this, so they are taken off before the members go
// away.
SimQianNiu::~SimQianNiu() {
  sim_.cancel_events();
  sim_.on_key = nullptr;
  sim_.on_wheel = nullptr;
}

// ------------------------------------------------------------------ the conversation

SimElementPtr SimQianNiu::element(const std::string& name, const std::string& type) {
  // The element starts detached with an empty rectangle; container attaches it and relayout gives
  // it a place.
  return std::make_shared<SimElement>(&sim_, name, type, Rect{});
}

SimElementPtr SimQianNiu::text_content(const std::string& text) {
  auto content = element("", "Pane");
  auto kind = content->add("", "Pane");  // a plain message has no kind text
  kind->add(text, "Text");
  return content;
}

// Appends one message as the newest and lays the list out again, which pushes older messages up by
// container_height. The scroll offset is kept. Throws std::logic_error when there is no list.
SimElementPtr SimQianNiu::container(const std::vector<SimElementPtr>& elements) {
  if (!list_) throw std::logic_error("the narrator mode is off: no conversation");
  auto c = list_->add("", "ListItem");
  for (const auto& e : elements) c->add(e);
  relayout();
  return c;
}

SimElementPtr SimQianNiu::buyer_text(const std::string& text, const std::string& sender) {
  return container({element(sender, "Text"), text_content(text)});
}

SimElementPtr SimQianNiu::seller_text(const std::string& text, const std::string& sender) {
  return container({element(sender, "Text"), text_content(text), element("已读", "Text")});
}

SimElementPtr SimQianNiu::buyer_text4(const std::string& text, const std::string& sender) {
  return container({element("", "Image"), element(sender, "Text"), text_content(text), element("", "Pane")});
}

SimElementPtr SimQianNiu::seller_text4(const std::string& text, const std::string& sender) {
  return container({element("", "Image"), element(sender, "Text"), text_content(text), element("已读", "Text")});
}

SimElementPtr SimQianNiu::kind_message(const std::string& kind, bool from_seller, const std::string& sender) {
  auto content = element("", "Pane");
  auto k = content->add(kind, "Image");
  // A double click opens the viewer for whatever kind the message has, product cards and emoticons
  // included.
  k->on_click = [this](SimElement&, int clicks) {
    if (clicks == 2) open_viewer();
  };
  std::string who = sender.empty() ? (from_seller ? kSeller : kBuyer) : sender;
  if (from_seller) return container({element(who, "Text"), content, element("已读", "Text")});
  return container({element(who, "Text"), content});
}

SimElementPtr SimQianNiu::product_card(const std::string& title, bool from_seller) {
  return kind_message(title + " 月销 100+", from_seller);
}

SimElementPtr SimQianNiu::picture(bool from_seller) { return kind_message("[图片消息]", from_seller); }

SimElementPtr SimQianNiu::emoticon(bool from_seller) { return kind_message("/:^_^", from_seller); }

// The unnamed pane comes first on purpose: content_of returns the content's first child, so a
// reader that looks there finds no text, and the card's texts sit under the second child.
SimElementPtr SimQianNiu::order_card_texts(const std::vector<std::string>& texts) {
  auto content = element("", "Pane");
  auto first = content->add("", "Pane");
  first->add("", "Pane");  // no text at the text position
  auto body = content->add("", "Pane");
  for (const auto& t : texts) body->add(t, "Text");
  return container({element(kBuyer, "Text"), content});
}

SimElementPtr SimQianNiu::order_card(const std::string& title, const std::string& number, const std::string& time) {
  return order_card_texts({"我要咨询这笔订单", title, "¥", "59.00", "订单号", number, "创建时间", time, "查看"});
}

SimElementPtr SimQianNiu::note(const std::vector<std::string>& texts) {
  auto n = element("", "Pane");
  for (const auto& t : texts) n->add(t, "Text");
  return container({n});
}

SimElementPtr SimQianNiu::entry_note(const std::string& title, bool from_order) {
  std::vector<std::string> texts = {"当前用户来自"};
  if (from_order) texts.push_back("订单1234567890123456789");
  texts.insert(texts.end(), {title, "¥", "59.00"});
  return note(texts);
}

SimElementPtr SimQianNiu::transfer_note() { return note({"客服小李", " 转交给 ", "客服小张"}); }

SimElementPtr SimQianNiu::empty_container() { return container({}); }

// Takes the element after the first named one that is not the read mark, which copes with the
// avatar: in a four-element message the sender is at index 1 and the content at 2. With an empty
// sender it falls back to index 1. Notes and empty containers have no second element, so at(1)
// throws.
SimElementPtr SimQianNiu::content_of(const SimElementPtr& c) {
  auto kids = c->sim_children();
  for (size_t i = 0; i + 1 < kids.size(); ++i)
    if (!kids[i]->name().empty() && kids[i]->name() != "已读") return kids[i + 1]->child(0);
  return kids.at(1)->child(0);
}

void SimQianNiu::clear_conversation() {
  // kids is a copy of the child list, so removing elements in the loop does not shift the indexes
  // still to come.
  auto kids = list_->sim_children();
  for (size_t i = 1; i < kids.size(); ++i) kids[i]->remove();
  offset_ = 0;
}

// Clamps the offset between 0 and the height that does not fit in the area. With 12 messages of 60
// pixels and an area 560 high, the limit is 720 - 560 = 160; with 9 messages everything fits and
// the offset stays 0.
void SimQianNiu::set_offset(int px) {
  int total = 0;
  if (list_) total = static_cast<int>(list_->sim_children().size() - 1) * o_.container_height;
  offset_ = std::clamp(px, 0, std::max(0, total - area_.height()));
  relayout();
}

// Stacks messages upwards from the newest. At offset 0 and height 60 the newest spans y 540 to 600
// and the one before it 480 to 540; a larger offset moves them all down. Rectangles are not
// clipped, so scrolled-out messages lie beyond the area.
void SimQianNiu::relayout() {
  if (!list_) return;
  auto kids = list_->sim_children();
  int bottom = area_.bottom + offset_;
  // The test compares before it decrements, so the body runs from the last index down to 1 and
  // never touches index 0.
  for (size_t i = kids.size(); i-- > 1;) {
    const Rect r{area_.left, bottom - o_.container_height, area_.right, bottom};
    kids[i]->set_rect(r);
    auto els = kids[i]->sim_children();
    for (auto& e : els) {
      // The sender is recognised by shape: named, not the read mark and childless. It gets the top
      // 15 pixels, and everything else shares the rest of the row.
      const bool sender = !e->name().empty() && e->name() != "已读" && e->sim_children().empty();
      const Rect part = sender ? Rect{r.left, r.top, r.right, r.top + 15} : Rect{r.left, r.top + 15, r.right, r.bottom};
      e->set_rect(part);
      for (auto& c : e->sim_children()) c->set_rect(part);
    }
    bottom -= o_.container_height;
  }
}

std::string SimQianNiu::input_text() const { return input_ ? input_->text_pattern().value_or("") : ""; }

// ------------------------------------------------------------------ windows

SimElementPtr SimQianNiu::show_notice(std::function<void()> open) {
  auto n = sim_.add_window("消息提醒", {1500, 800, 1800, 950});
  // Captures the window handle instead of n, because an element whose own handler held a shared
  // pointer to it would never be freed.
  n->on_click = [this, open, h = n->native_handle()](SimElement&, int) {
    ++notices_clicked;
    if (open) open();
    sim_.close_window(h);
  };
  return n;
}

SimElementPtr SimQianNiu::cover(const std::string& name, bool close_button, bool stubborn) {
  // Inserting at index 0 moves the window's other children up by one, so child-index paths through
  // the window lead elsewhere while the pop-up is there.
  auto pop = window_->insert(0, std::make_shared<SimElement>(&sim_, name, "Pane", Rect{10, 100, 190, 300}));
  pop->on_click = [](SimElement&, int) {};
  // A weak pointer keeps the pop-up's handlers from owning the pop-up; a shared one would form a
  // cycle.
  std::weak_ptr<SimElement> weak = pop;
  if (close_button) {
    auto close = pop->add("关闭", "Button", {150, 110, 180, 130});
    close->on_click = [weak, stubborn](SimElement&, int) {
      if (auto p = weak.lock(); p && !stubborn) p->remove();
    };
  }
  // Alt+F4 is reported as handled even when the pop-up stays, as it does with a close button or
  // when stubborn.
  pop->on_key = [weak, close_button, stubborn](SimElement&, unsigned mods, Key k) {
    if (mods != kAlt || k != Key::f4) return false;
    if (auto p = weak.lock(); p && !close_button && !stubborn) p->remove();
    return true;
  };
  return pop;
}

// Modifiers are compared exactly, so Ctrl+Enter, for instance, does not send.
void SimQianNiu::on_key(unsigned mods, Key k) {
  if (mods == (kCtrl | kAlt) && k == Key::x) {
    sim_.set_visible(handle_, true);
  } else if (mods == kCtrl && k == Key::i) {
    if (input_) input_->set_focus();
  } else if (mods == kNoMod && k == Key::enter) {
    send_input();
  } else if (mods == kCtrl && k == Key::r) {
    open_transfer();
  } else if (mods == kNoMod && k == Key::escape) {
    close_transfer();
  }
}

// Records first, then adds the seller's message to the conversation, then calls on_sent, so the
// callback finds both already updated. It needs the list, since container throws without one.
void SimQianNiu::deliver(const Sent& s) {
  sent.push_back(s);
  if (s.kind == "picture")
    kind_message("[图片消息]", true);
  else
    seller_text(s.kind == "file" ? "[文件]" : s.content);
  if (on_sent) on_sent(s);
}

// The input and the picture flag are emptied before the checks below, so a message stopped by the
// reminder is not sent later when the reminder closes; it has to be entered again.
void SimQianNiu::send_input() {
  if (!input_) return;
  const std::string text = input_text();
  const bool picture = picture_pending_;
  input_->set_text("");
  picture_pending_ = false;
  if (text.empty() && !picture) return;
  if (attitude_) return;  // the reminder holds every message back
  // Only a send without a picture raises the reminder, and attitude_done_ limits that to once per
  // object. While it is up, the check above stops pictures too.
  if (!picture && o_.attitude != 0 && !attitude_done_) {
    // The reminder comes in front of the window and the message is held.
    attitude_done_ = true;
    attitude_ = window_->insert(0, std::make_shared<SimElement>(&sim_, "服务态度提醒", "Pane", Rect{10, 300, 190, 500}));
    attitude_->on_click = [this](SimElement&, int) { stray_clicks.push_back(sim_.input().cursor()); };
    auto b1 = attitude_->add("继续发送", "Button", {125, 460, 150, 485});
    auto b2 = attitude_->add("修改", "Button", {160, 460, 185, 485});
    // Makes a handler for the button with the given number. Only the one equal to o_.attitude
    // closes the reminder; -1 equals neither 1 nor 2, so it stays. Resetting attitude_ to null is
    // what lets messages through again.
    auto closer = [this](int button) {
      return [this, button](SimElement&, int) {
        if (o_.attitude == button && attitude_) {
          attitude_->remove();
          attitude_ = nullptr;
        }
      };
    };
    b1->on_click = closer(1);
    b2->on_click = closer(2);
    return;
  }
  if (picture) deliver({"picture", ""});
  if (!text.empty()) deliver({"text", text});
}

// The count goes up even when the title is empty and no window opens, so it counts requests to
// open the viewer.
void SimQianNiu::open_viewer() {
  ++viewers_opened;
  if (o_.viewer.empty()) return;
  viewer_ = sim_.add_window(o_.viewer, {300, 100, 900, 700});
  PathBuilder b(viewer_);
  auto download = b.place({2, 0, 11}, "下载", "Button", {700, 650, 740, 690});
  download->on_click = [this](SimElement&, int) { open_save_dialog(); };
  // viewer_ follows the newest window, so the handler keeps its own handle and closes the window
  // that was double-clicked.
  viewer_->on_click = [this, h = viewer_->native_handle()](SimElement&, int clicks) {
    if (clicks == 2) sim_.close_window(h);
  };
}

void SimQianNiu::open_save_dialog() {
  save_dialog_ = sim_.add_window("另存为", {400, 300, 800, 500});
  save_edit_ = save_dialog_->add("文件名", "Edit", {420, 400, 780, 430});
  save_edit_->set_text("");
  save_edit_->on_key = [this, h = save_dialog_->native_handle()](SimElement& e, unsigned mods, Key k) {
    if (mods != kNoMod || k != Key::enter) return false;
    const std::string path = e.text_pattern().value_or("");
    // An empty path is recorded and closes the dialog too, but the file appears only for a
    // non-empty path and a delay of zero or more.
    saved_files.push_back(path);
    sim_.close_window(h);
    if (!path.empty() && o_.save_delay.count() >= 0)
      simclient::file_appears(sim_, path, o_.save_delay, jpeg_bytes());
    return true;
  };
  save_edit_->set_focus();
}

void SimQianNiu::open_file_dialog() {
  file_dialog_ = sim_.add_window("打开", {400, 300, 800, 500});
  file_edit_ = file_dialog_->add("文件名", "Edit", {420, 400, 780, 430});
  file_edit_->set_text("");
  file_edit_->on_key = [this, h = file_dialog_->native_handle()](SimElement& e, unsigned mods, Key k) {
    if (mods != kNoMod || k != Key::enter) return false;
    const std::string path = e.text_pattern().value_or("");
    if (path.empty()) return true;  // nothing chosen yet
    // The dialog closes before delivery, so on_sent runs with it already gone.
    sim_.close_window(h);
    deliver({"file", path});
    return true;
  };
  file_edit_->set_focus();
}

// ------------------------------------------------------------------ transfer window

// Its hot zones follow the customer-detail pane: L + a*W across, T + b*W down.
void SimQianNiu::open_transfer() {
  // A repeated Ctrl+R keeps the open window with its search text and note.
  if (transfer_) return;
  transfer_ = window_->add("转交会话", "Pane", {820, 60, 1200, 320});
  transfer_->on_click = [this](SimElement&, int clicks) { transfer_click(clicks); };
  auto agent = transfer_->add("客服", "Button", {845, 66, 870, 86});
  agent->on_click = [this](SimElement&, int) { group_kind_ = false; };
  auto group = transfer_->add("客服组", "Button", {890, 66, 915, 86});
  group->on_click = [this](SimElement&, int) { group_kind_ = true; };
  search_ = transfer_->add("搜索", "Edit", {830, 100, 890, 120});
  search_->set_text("");
  search_->on_click = [](SimElement&, int) {};
  note_ = transfer_->add("转交备注", "Edit", {1040, 262, 1120, 310});
  note_->set_text("");
  note_->on_click = [](SimElement&, int) {};
  auto confirm = transfer_->add("确定", "Button", {1130, 262, 1170, 310});
  confirm->on_click = [this](SimElement&, int) {
    // Uses the last name hover() stored. That name survives the pointer leaving its row, which it
    // must do to reach this button.
    if (!selected_.empty()) transfer_to(selected_);
  };
  group_kind_ = false;
  expanded_ = false;
  selected_.clear();
}

void SimQianNiu::close_transfer() {
  if (hover_) hover_->remove();
  hover_ = nullptr;
  if (transfer_) transfer_->remove();
  transfer_ = nullptr;
}

// Reads the note before closing. When transfer_stuck is set, nothing is recorded and the window
// stays open.
void SimQianNiu::transfer_to(const std::string& who) {
  if (o_.transfer_stuck) return;
  transfers.push_back({who, note_->text_pattern().value_or("")});
  close_transfer();
}

// Maps a point to result row 1 or 2, or 0 for neither, within 4 pixels of the row's centre. At y
// 160 an agent search gives row 1 (3 away from 157), while a group search gives 0 (8 away from
// 152).
int SimQianNiu::row_at(Point p) const {
  if (p.x < 880 || p.x > 1000) return 0;
  const int first = group_kind_ ? 152 : 157;
  if (std::abs(p.y - first) <= 4) return 1;
  if (std::abs(p.y - 175) <= 4) return 2;
  return 0;
}

// Returns the name shown at a row, or an empty string when there is none. Names match by
// substring: searching 小张 in the default agents leaves one match, on row 1, or on row 2 with
// results_from_second_row.
std::string SimQianNiu::row_result(int row) const {
  if (!transfer_ || row == 0) return "";
  const std::string s = search_->text_pattern().value_or("");
  if (s.empty()) {
    // The list of every agent under its header, which a double click opens.
    if (row == 2 && expanded_ && !o_.agents.empty()) return o_.agents.front();
    return "";
  }
  std::vector<std::string> found;
  for (const auto& n : group_kind_ ? o_.groups : o_.agents)
    if (n.find(s) != std::string::npos) found.push_back(n);
  const size_t index = static_cast<size_t>(row - 1) - (o_.results_from_second_row ? 1 : 0);
  // Must come before index is used: for row 1 the unsigned subtraction above wraps round.
  if (o_.results_from_second_row && row == 1) return "";
  return index < found.size() ? found[index] : "";
}

// A single click on a named row transfers at once, without the confirm button. With an empty
// search, a double click on row 1 opens or closes the agent list. Clicks on a row that shows
// nothing are ignored, not counted as stray.
void SimQianNiu::transfer_click(int clicks) {
  const Point p = sim_.input().cursor();
  const int row = row_at(p);
  if (row == 0) {
    stray_clicks.push_back(p);
    return;
  }
  const std::string who = row_result(row);
  const bool listing = search_->text_pattern().value_or("").empty();
  if (listing && row == 1 && clicks == 2) {
    expanded_ = !expanded_;
    return;
  }
  if (!who.empty() && clicks == 1) transfer_to(who);
}

// Runs on the 100 ms timer, so the pointer must rest on a row until a tick before confirming can
// pick that name. Leaving the row removes the tooltip but keeps selected_.
void SimQianNiu::hover() {
  if (!transfer_) return;
  const std::string who = row_result(row_at(sim_.input().cursor()));
  if (!who.empty()) {
    selected_ = who;
    if (!hover_) hover_ = window_->add(who, "ToolTip");
  } else if (hover_) {
    hover_->remove();
    hover_ = nullptr;
  }
}

}  // namespace lq::test::qianniu
