// Entering texts, pictures and videos into the open conversation, and the
// blind transfer through the client's transfer window.
#include <algorithm>
#include <cctype>

#include "adapters/qianniu/qianniu.h"
#include "json/text.h"
#include "params/params.h"
#include "platform/query.h"
#include "tools/screen.h"
#include "tools/text.h"

namespace lq::adapters::qianniu {
namespace {

using namespace std::chrono_literals;
using desktop::cut_point;
using lq::text::contains;
using platform::Key;
using platform::kCtrl;
using platform::Point;

// Looks for the scheme anywhere in the string, not just at its start.
bool is_link(const std::string& path) { return contains(path, "http://") || contains(path, "https://"); }

// The lower-cased text after the file name's last "." (the whole name
// when it has none).
std::string extension(const std::string& path) {
  std::string name = std::filesystem::path(path).filename().string();
  // The lambda takes an unsigned char because tolower is undefined for negative values, which
  // bytes of a non-ASCII name can be. "Clip.MP4" ends up as "mp4".
  std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
  const size_t dot = name.rfind('.');
  return dot == std::string::npos ? name : name.substr(dot + 1);
}

}  // namespace

// Pastes the text through the clipboard, replacing what was there, and returns without reporting
// whether the client took it.
void QianNiu::send_text(const std::string& msg) {
  platform::clipboard().set_text(msg);
  focus_window();
  input_.chord(kCtrl, Key::i);
  input_.chord(kCtrl, Key::v);
  input_.key_to(window_, Key::enter);
  clock().sleep_for(500ms);
  // The client's service-attitude reminder holds the message back until it
  // is dismissed; the text then goes again with a closing mark.
  for (int attempt = 1; contains(first_child_name(), "服务态度提醒"); ++attempt) {
    // Three repeats at most: the fourth time the reminder is seen, the loop gives up and the
    // message stays unsent.
    if (attempt > 3) break;
    log().info("触发千牛服务态度提醒，正在处理中...");
    // Read afresh on each pass, since the reminder may have moved or been rebuilt after the last
    // resend.
    const Rect r = window_->children().at(0)->bounding_rectangle();
    const double l = r.left, w = r.right - r.left, b = r.bottom, h = r.bottom - r.top;
    // Measured from the bottom edge: a reminder 400 wide and 200 high with left 100 and bottom 600
    // is clicked at about (384, 572).
    input_.click(cut_point(l + 0.71 * w, b - 0.14 * h));
    clock().sleep_for(500ms);
    // Still showing, so the second spot further right is tried, at about x = 452 in the same
    // example.
    if (contains(first_child_name(), "服务态度提醒")) input_.click(cut_point(l + 0.88 * w, b - 0.14 * h));
    input_.chord(kCtrl, Key::i);
    platform::clipboard().set_text(msg + "。");
    focus_window();
    clock().sleep_for(300ms);
    input_.chord(kCtrl, Key::i);
    // Selects what is already in the input box so that the paste replaces it instead of adding a
    // second copy.
    input_.chord(kCtrl, Key::a);
    clock().sleep_for(200ms);
    input_.chord(kCtrl, Key::v);
    input_.key(Key::enter);
    input_.key_to(window_, Key::enter);
    clock().sleep_for(500ms);
  }
}

// True means that the keys were sent or the link was handed to core_, not that the picture was
// seen to arrive.
bool QianNiu::send_img(const std::string& path) {
  if (is_link(path)) {
    core_.send_msg(path);
    return true;
  }
  if (!lq::tools::is_file_exists(path)) {
    log().info("图片不存在，请检查路径是否正确");
    return false;
  }
  const std::string type = lq::tools::check_file_type(path);
  // A video passed as a picture is still sent, but send_video applies its own narrower check of
  // the extension.
  if (type == "video") return send_video(path);
  if (type != "image") {
    log().warning("请检查路径：" + path + "是否为图片文件！");
    return false;
  }
  lq::tools::copy_image_to_clipboard(path);
  focus_window();
  input_.chord(kCtrl, Key::i);
  input_.chord(kCtrl, Key::v);
  input_.key_to(window_, Key::enter);
  return true;
}

bool QianNiu::send_video(const std::string& path) {
  if (is_link(path)) {
    core_.send_msg(path);
    return true;
  }
  if (!lq::tools::is_file_exists(path)) {
    log().info("视频不存在，请检查路径是否正确");
    return false;
  }
  const std::string ext = extension(path);
  if (ext != "mp4" && ext != "avi") {
    log().warning("请检查路径：" + path + "是否为视频文件！");
    return false;
  }
  // The file button is reached through its neighbour: the screenshot button is found by name, and
  // the third child of its parent is clicked.
  focus_window();
  ElementPtr shot = platform::wait_find(clock(), window_, platform::Conditions::named("截图", "Button"));
  if (!shot) throw platform::PlatformError("找不到千牛的截图按钮");
  ElementPtr bar = shot->parent();
  if (!bar) throw platform::PlatformError("找不到千牛的发送文件按钮");
  const auto buttons = bar->children();
  // Guards the fixed index 2 below.
  if (buttons.size() < 3) throw platform::PlatformError("找不到千牛的发送文件按钮");
  input_.click(buttons[2]);
  input_.key(Key::enter);
  clock().sleep_for(500ms);
  input_.key(Key::enter);
  // The path is pasted as text into the file dialog, and the Enter after the pause confirms it.
  platform::clipboard().set_text(path);
  input_.chord(kCtrl, Key::v);
  clock().sleep_for(500ms);
  input_.key(Key::enter);
  const Rect r = window_->bounding_rectangle();
  input_.click(cut_point(r.left + 0.4 * (r.right - r.left), r.bottom - 50));
  return true;
}

namespace {

// Points of the transfer window, as fractions of the customer-detail pane's
// width from its top-left corner (downwards too).
struct TransferFrame {
  Rect pane;
  // Both fractions scale with the width, so the pane's height plays no part, and a negative `a`
  // lands left of the pane. With left 500, top 100 and width 400, at(-0.14, 0.12) is about (444,
  // 148). `dy` is in pixels and unscaled.
  Point at(double a, double b, int dy = 0) const {
    const double w = pane.width();
    return cut_point(pane.left + a * w, pane.top + b * w + dy);
  }
};

}  // namespace

// Works blind: the number of the window's children is the only feedback. It grows or shrinks as
// popups open and close, so each count is compared with one taken just before. Returns false when
// no transfer could be confirmed.
bool QianNiu::trans_to(const std::string& target, const std::string& emo) {
  const TransferTarget t = split_target(target);
  const bool group = t.kind == "组";
  focus_window();
  const auto kids = window_->children();
  if (kids.empty()) throw platform::PlatformError("千牛接待窗口没有子控件");
  const Rect pane = kids.front()->bounding_rectangle();
  const TransferFrame f{pane};
  // Queries the window again on each call; a stored count would miss the changes.
  auto children = [&] { return window_->children().size(); };

  input_.chord(kCtrl, Key::i);
  input_.chord(kCtrl, Key::r);
  input_.click(group ? f.at(0, 0.12) : f.at(-0.14, 0.12));
  clock().sleep_for(500ms);
  const Point search = f.at(-0.14, 0.236);
  input_.click(search);
  clock().sleep_for(500ms);
  platform::clipboard().set_text(t.name);
  // Replaces any text left in the search field, so that only this name is searched for.
  input_.chord(kCtrl, Key::a);
  clock().sleep_for(200ms);
  input_.chord(kCtrl, Key::v);
  clock().sleep_for(500ms);

  // Taken once the search has settled and before the pointer reaches a result, so that a change
  // afterwards comes from hovering.
  const size_t base = children();
  const Point first = group ? f.at(0, 0.375) : f.at(0, 0.39);
  const Point second = f.at(0, 0.45);
  input_.move(first);
  clock().sleep_for(500ms);
  // Stays 0 for the first row. For the second it is the gap between the rows, about 24 pixels for
  // an agent in a pane 400 wide (0.45 - 0.39 of the width), and moves the later clicks down with
  // the row.
  int dy = 0;
  Point row = first;
  if (children() == base) {
    input_.move(second);
    dy = second.y - first.y;
    row = second;
    clock().sleep_for(500ms);
    if (children() == base) {
      log().warning(group ? "未找到要转交的目标客服组，尝试转交给第一个在线的客服"
                          : "未找到要转交的目标客服，尝试转交给第一个在线的客服");
      // The search field still holds the name that found nothing; trans_to_anyone clears it.
      return trans_to_anyone(pane);
    }
  }
  input_.click(f.at(0.6, 0.78, dy));
  clock().sleep_for(500ms);
  platform::clipboard().set_text(emo);
  input_.chord(kCtrl, Key::v);
  input_.click(f.at(0.83, 0.78, dy));
  clock().sleep_for(500ms);
  // Fewer children than before the hover means the transfer window has closed, which counts as
  // success. Otherwise the row itself is clicked as a second way.
  if (children() < base) return true;
  input_.click(row);
  clock().sleep_for(500ms);
  if (children() >= base) {
    // The confirmation never closed the window: nobody took the buyer.
    input_.click(search);
    input_.key(Key::escape);
    return false;
  }
  return true;
}

// Expects the transfer window to be open already, as trans_to leaves it, and the same pane
// rectangle, so that its points match.
bool QianNiu::trans_to_anyone(const Rect& gust_detail_window) {
  const TransferFrame f{gust_detail_window};
  auto children = [&] { return window_->children().size(); };
  input_.click(f.at(-0.14, 0.12));
  clock().sleep_for(200ms);
  const Point search = f.at(-0.14, 0.236);
  input_.click(search);
  clock().sleep_for(500ms);
  input_.chord(kCtrl, Key::a);
  clock().sleep_for(200ms);
  // With the field emptied, the list is no longer narrowed to the name searched before.
  input_.key(Key::backspace);
  clock().sleep_for(500ms);

  const size_t base = children();
  const Point first = f.at(0, 0.39);
  const Point second = f.at(0, 0.45);
  input_.move(first);
  input_.double_click(first);
  clock().sleep_for(300ms);
  input_.move(second);
  clock().sleep_for(500ms);
  // Hovering the second row brought up another child, so there is an entry to click; this path
  // returns true without checking that the window closed.
  if (children() > base) {
    input_.click(second);
    return true;
  }
  input_.move(first);
  input_.double_click(first);
  clock().sleep_for(300ms);
  input_.click(second);
  clock().sleep_for(500ms);
  // Nothing closed after the second attempt either, so the search field is clicked for Escape to
  // reach the transfer window.
  if (children() >= base) {
    log().warning("找不到在线的客服，尝试关闭转交窗口");
    input_.click(search);
    input_.key(Key::escape);
    return false;
  }
  return true;
}

}  // namespace lq::adapters::qianniu
