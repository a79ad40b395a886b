/*
 * Drives the WeChat desktop client through its window: finds it, watches the tray icon for a
 * blink, reads the open chat, and pastes replies, files and transfer notices. One pass of reply()
 * reads the chat through update(), lets decide_reply judge it, and has core_ send the answer and
 * write the record. The steps share main_window_, send_box_ and the chat fields held in core_, so
 * the window must be found before reading, and the chat read before sending. Elements are looked
 * up first by a fixed child path and then, if that fails, by their visible text.
 */
#include "adapters/wechat/wechat.h"

#include <algorithm>
#include <cctype>
#include <stdexcept>

#include "adapters/desktop/client_window.h"
#include "adapters/wechat/rules.h"
#include "config/deploy.h"
#include "json/text.h"
#include "params/params.h"
#include "platform/query.h"
#include "tools/screen.h"
#include "tools/text.h"
#include "tools/ui_tree.h"

namespace lq::adapters::wechat {

using lq::text::contains;
using platform::ElementPtr;
using platform::Key;

// Child indexes walked from main_window_. They depend on the client's layout, so callers check
// what they reach and fall back on a search by text; a changed layout therefore first shows up as
// kQuickModeFailed in the log.
const std::vector<int> WeChat::kMessageListPath = {-1, 0, 2, 0, 0, 0, 0, 1, 0, 0, 0};
const std::vector<int> WeChat::kChatTitlePath = {-1, 0, 2, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0};
const std::vector<int> WeChat::kMessageBoxPath = {-1, 0, 2, 0, 0, 0, 0, 1, 1, 1, 0, 1, 0};
const std::vector<int> WeChat::kSearchBoxPath = {-1, 0, 1, 0, 0, 1, 0};

namespace {

const char* kQuickModeFailed = "快速模式出错，使用全局搜索";
const char* kTrayHelp = "请检查右下角系统托盘微信图标是否总是可见,且不被收纳，详情请看官网微信教程:";
const std::chrono::seconds kTaskbarWait(5);

std::string lower_extension(const std::string& path) {
  size_t slash = path.find_last_of("/\\");
  // "C:\a.b\Clip.MP4" gives "mp4": cutting the folder off first keeps a dot in a folder name from
  // counting. A name without a dot comes back whole, in lower case. The lambda takes unsigned char
  // because tolower is undefined for negative values, which the bytes of a non-ASCII name can be.
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
  size_t dot = name.rfind('.');
  return dot == std::string::npos ? name : name.substr(dot + 1);
}

bool is_link(const std::string& path) { return contains(path, "http://") || contains(path, "https://"); }

}  // namespace

WeChat::WeChat(lq::params::Params& params, lq::scripts::CoreOptions options, std::string help_url)
    : params_(params),
      core_(params, lq::scripts::profile(lq::scripts::Platform::WeChat), *this, std::move(options)),
      help_url_(std::move(help_url)),
      keys_(core_.clock()) {
  // An empty argument falls back to the configured wechat_help_url, and that in turn to
  // vendor_site_url. The address ends up in the error check_unread raises when the tray icon is
  // missing.
  if (help_url_.empty()) help_url_ = lq::config::current().get("wechat_help_url", lq::config::current().get("vendor_site_url"));
  find_myname_and_window();
}

void WeChat::pause(double seconds) { core_.clock().sleep_seconds(seconds); }

// ------------------------------------------------------------------ the window

void WeChat::find_myname_and_window() {
  auto& d = platform::desktop();
  const auto windows = platform::find_windows(d, "微信");
  std::optional<platform::WindowInfo> chosen;
  ElementPtr element;
  // A single match is taken without looking at its children; the structural test below serves only
  // to choose among several.
  if (windows.size() == 1) {
    chosen = windows.front();
    element = d.element(chosen->handle);
  } else {
    // Beside the main window the client may show others of the same title
    // (a picture viewer, a chat of its own); the main window's second child
    // has exactly one child.
    for (const auto& w : windows) {
      ElementPtr e = d.element(w.handle);
      const auto kids = e->children();
      if (kids.size() >= 2 && kids[1]->children().size() == 1) {
        chosen = w;
        element = e;
        break;
      }
    }
  }
  // With no match, main_window_, window and the published rectangle keep their earlier values.
  if (!chosen) return;
  main_window_ = element;
  window = true;
  const platform::Rect r = chosen->rect;
  params_.target_window_rect.set(lq::params::Rect{r.left, r.top, r.right, r.bottom});
}

void WeChat::restart() {
  core_.logger().info("重启服务中");
  find_myname_and_window();
  core_.logger().info("重启服务成功");
  core_.note_restart();
}

ElementPtr WeChat::find_child(const ElementPtr& start, const std::vector<int>& paths) {
  // A null start passes through as null, so callers need one check for both a missing window and a
  // missing element.
  if (!start) return nullptr;
  return lq::tools::find_child_by_paths(start, paths);
}

ElementPtr WeChat::find_text(const std::string& text) const {
  std::vector<ElementPtr> hits;
  lq::tools::depth_first_find_one(main_window_, text, hits);
  return hits.empty() ? nullptr : hits.front();
}

// ------------------------------------------------------------------ unread probe

ElementPtr WeChat::taskbar() {
  auto& d = platform::desktop();
  auto info = platform::wait_window(core_.clock(), d, "任务栏", false, platform::Wait{kTaskbarWait, std::chrono::milliseconds(500)});
  if (!info) throw std::runtime_error("找不到任务栏窗口“任务栏”");
  return d.element(info->handle);
}

bool WeChat::check_unread() {
  ElementPtr bar = taskbar();
  std::vector<ElementPtr> icons;
  lq::tools::depth_first_find_all(bar, "微信", icons);
  std::optional<platform::Rect> rect;
  if (!icons.empty()) {
    try {
      // The icon can vanish between the search and this call. A failure here leaves rect empty and
      // ends in the same error as an icon that was not found.
      rect = icons.front()->bounding_rectangle();
    } catch (const platform::PlatformError&) {
    }
  }
  if (!rect) {
    const std::string text = std::string(kTrayHelp) + help_url_;
    core_.logger().error(text);
    throw std::runtime_error(text);
  }
  // The colour is sampled slightly off the centre, while the click goes to the centre itself. True
  // therefore means that a change was seen and the icon has been clicked.
  const platform::Point p = tray_sample_point(*rect);
  const platform::Point icon_centre = rect->centre();
  return probe_blink(
      core_.clock(), [&] { return lq::tools::get_pixel_color(p.x, p.y); }, [&] { keys_.click(icon_centre); });
}

// ------------------------------------------------------------------ reading

void WeChat::update() {
  desktop::focus_window(main_window_);
  core_.logger().info("回到微信窗口，开始获取对话背景");
  pause(0.5);
  get_talk_his();
  // The name has to be read before the question, the send box and the chat id: get_gust_question
  // derives group_chat from it, get_sendbox compares the box with it, and chat_id ends in it.
  get_gust_name();
  core_.get_talk_recent();
  get_gust_question();
  core_.logger().info("微信客户：" + core_.gust_name + "：" + core_.gust_question);
  get_sendbox();
  core_.key = core_.get_key();
  lanqi_username = params_.local_account.get();
  core_.chat_id = lanqi_username + "-" + core_.gust_name;
}

std::vector<std::string> WeChat::read_talk_history() {
  desktop::focus_window(main_window_);
  // Refreshes core_.talk_his as well as returning it, so the lines held from an earlier read are
  // replaced.
  get_talk_his();
  return core_.talk_his;
}

void WeChat::get_talk_his() {
  desktop::focus_window(main_window_);
  ElementPtr list = find_child(main_window_, kMessageListPath);
  if (!list || platform::window_text(*list) != "消息") {
    core_.logger().info(kQuickModeFailed);
    list = find_text("消息");
    if (!list) throw std::runtime_error("找不到微信的消息列表");
  }
  std::vector<std::string> lines;
  for (const ElementPtr& item : list->children()) {
    const auto kids = item->children();
    // An item without children keeps -1, which item_line rejects just as it rejects any count
    // other than 3. The sender is read only for a row of three, which also keeps front() off an
    // empty row.
    int row_children = -1;
    std::string sender;
    if (!kids.empty()) {
      const auto row = kids.front()->children();
      row_children = static_cast<int>(row.size());
      if (row.size() == 3) sender = platform::window_text(*row.front());
    }
    if (auto line = item_line(platform::window_text(*item), row_children, sender)) lines.push_back(std::move(*line));
  }
  // Assigned only once every item has been read, so an exception on the way leaves the previous
  // history in place.
  core_.talk_his = std::move(lines);
}

std::string WeChat::read_chat_name() {
  if (ElementPtr title = find_child(main_window_, kChatTitlePath)) {
    const std::string text = platform::window_text(*title);
    if (!text.empty()) return chat_name_from_title(text);
  }
  core_.logger().info(kQuickModeFailed);
  // The call buttons sit beside the chat's name: the name is the first
  // child of the second child of the button's grandparent.
  auto name_beside = [](const ElementPtr& button) {
    ElementPtr grandparent = button->parent() ? button->parent()->parent() : nullptr;
    if (!grandparent) throw std::runtime_error("微信聊天名称不在通话按钮旁");
    ElementPtr name = find_child(grandparent, {1, 0});
    if (!name) throw std::runtime_error("微信聊天名称不在通话按钮旁");
    return platform::window_text(*name);
  };
  // The video button is tried first and marks a personal chat. A window where only the voice
  // button is found counts as a group and gets the suffix that chat_name_from_title would have
  // added.
  if (ElementPtr video = find_text("视频聊天")) return name_beside(video);
  if (ElementPtr voice = find_text("语音聊天")) return name_beside(voice) + "(群聊)";
  throw std::runtime_error("找不到微信聊天的名称");
}

void WeChat::get_gust_name() { core_.gust_name = read_chat_name(); }

void WeChat::get_gust_question() {
  core_.group_chat = contains(core_.gust_name, "群聊");
  core_.get_gust_question();
}

// ------------------------------------------------------------------ sending

void WeChat::get_sendbox() {
  desktop::focus_window(main_window_);
  if (ElementPtr box = find_child(main_window_, kMessageBoxPath)) {
    // The box carries the chat's name, and gust_name may have "(群聊)" after it, so the test asks
    // whether gust_name contains the box's text and not whether the two are equal. A mismatch
    // sends the lookup to the button below.
    if (contains(core_.gust_name, platform::window_text(*box))) {
      const platform::Point c = box->bounding_rectangle().centre();
      send_box_ = {c.x, c.y};
      return;
    }
  }
  core_.logger().info(kQuickModeFailed);
  ElementPtr send = find_text("发送(S)");
  if (!send) throw std::runtime_error("找不到微信的“发送(S)”按钮");
  const platform::Rect r = send->bounding_rectangle();
  // Without the box itself, aims 10 pixels above the middle of the send button's top edge: a
  // button spanning x 800 to 880 with its top at 600 gives (840, 590).
  send_box_ = {(r.left + r.right) / 2, r.top - 10};
}

void WeChat::paste_at_send_box(const std::string& msg) {
  // send_box_ holds x and y once get_sendbox has succeeded. The test comes before the clipboard is
  // overwritten, so a failure here leaves the user's clipboard alone.
  if (send_box_.size() != 2) throw std::runtime_error("未找到微信的输入框");
  platform::clipboard().set_text(msg);
  desktop::focus_window(main_window_);
  pause(0.5);
  // The click puts the caret in the message box; without it the paste could land in whichever
  // control had the focus.
  keys_.click({send_box_[0], send_box_[1]});
  keys_.key_to(main_window_, Key::v, platform::kCtrl);
  keys_.key_to(main_window_, Key::enter);
}

void WeChat::send_text(const std::string& msg) {
  paste_at_send_box(msg);
  pause(0.5);
  keys_.key(Key::escape);
}

// Unlike send_text, adds no closing pause and no Escape.
void WeChat::send_text_piece(const std::string& msg) { paste_at_send_box(msg); }

bool WeChat::send_img(const std::string& path) {
  // A link goes out as text before anything reads it as a path.
  if (is_link(path)) {
    core_.send_msg(path);
    return true;
  }
  if (!lq::tools::is_file_exists(path)) {
    core_.logger().info("文件不存在，请检查路径是否正确");
    return false;
  }
  const std::string type = lq::tools::check_file_type(path);
  // send_video applies its own extension test, so a file recognised as video here is still refused
  // there unless it ends in mp4 or avi.
  if (type == "video") return send_video(path);
  if (type != "image") {
    core_.logger().warning("请检查路径：" + path + "是否为图片文件！");
    return false;
  }
  // Replaces the clipboard's content, so the paste below inserts the picture itself and not its
  // path.
  lq::tools::copy_image_to_clipboard(path);
  if (send_box_.size() != 2) throw std::runtime_error("未找到微信的输入框");
  keys_.click({send_box_[0], send_box_[1]});
  keys_.key_to(main_window_, Key::v, platform::kCtrl);
  keys_.key_to(main_window_, Key::enter);
  return true;
}

bool WeChat::send_video(const std::string& path) {
  if (is_link(path)) {
    core_.send_msg(path);
    return true;
  }
  if (!lq::tools::is_file_exists(path)) {
    core_.logger().info("视频不存在，请检查路径是否正确");
    return false;
  }
  const std::string ext = lower_extension(path);
  if (ext != "mp4" && ext != "avi") {
    core_.logger().warning("请检查路径：" + path + "是否为视频文件！");
    return false;
  }
  desktop::focus_window(main_window_);
  ElementPtr button = find_text("发送文件");
  if (!button) throw std::runtime_error("找不到微信的“发送文件”按钮");
  keys_.click(button);
  // The chooser takes the pasted path; the first Enter chooses the file,
  // the second sends it from the message box.
  pause(0.5);
  platform::clipboard().set_text(path);
  // Sent without a target element, unlike the pastes into the chat, because the file chooser and
  // not main_window_ has to receive the path.
  keys_.chord(platform::kCtrl, Key::v);
  pause(0.5);
  keys_.key(Key::enter);
  pause(0.5);
  keys_.key(Key::enter);
  return true;
}

bool WeChat::open_chat(const std::string& name) {
  desktop::focus_window(main_window_);
  ElementPtr search = find_child(main_window_, kSearchBoxPath);
  if (!search || platform::window_text(*search) != "搜索") {
    core_.logger().info(kQuickModeFailed);
    search = find_text("搜索");
    if (!search) throw std::runtime_error("找不到微信的搜索框");
  }
  keys_.click(search);
  platform::clipboard().set_text(name);
  keys_.chord(platform::kCtrl, Key::v);
  pause(0.5);
  keys_.key(Key::enter);
  std::string opened;
  try {
    // Enter takes whatever the search offers, so the title of the opened chat is read back to
    // confirm it. The name stays in a local variable: core_.gust_name must go on naming the
    // customer, because trans_to needs it for the notice and for the way back.
    opened = read_chat_name();
  } catch (const std::exception&) {
    return false;  // no chat open at all
  }
  return chat_is_contact(opened, name);
}

bool WeChat::trans_to(const std::string& target, const std::string& emo) {
  const std::string contact = transfer_contact(target);
  // On success the contact's chat stays the open one; only the failure path below returns to the
  // customer. The paste uses the point get_sendbox stored earlier, so update() must have run
  // before a transfer.
  if (open_chat(contact)) {
    // The notice is the seller's own message to a colleague: not this
    // buyer's reply, so it does not go through the reply's sending.
    paste_at_send_box(lq::text::py_strip(contact_notice(core_.gust_name, emo)));
    pause(0.5);
    keys_.key(Key::escape);
    return true;
  }
  core_.logger().warning("微信搜索“" + contact + "”打开的不是该联系人，未发送转交通知");
  keys_.key(Key::escape);
  // Back to the customer's chat, so that the reply reaches the customer.
  const std::string customer = core_.gust_name.ends_with("(群聊)")
                                   ? core_.gust_name.substr(0, core_.gust_name.size() - std::string("(群聊)").size())
                                   : core_.gust_name;
  // Throws instead of returning false, since a reply sent after a failed return would go into
  // someone else's chat.
  if (!open_chat(customer)) throw std::runtime_error("无法回到微信客户“" + core_.gust_name + "”的对话");
  return false;
}

// ------------------------------------------------------------------ the reply pass

void WeChat::reply() {
  // Taken before the chat is read, so the start time given to the record covers the reading as
  // well as the reply.
  const double start = core_.clock().now_seconds();
  core_.begin_question();
  update();
  // The failed attempt's reply may have gone out before the failure.
  if (core_.answered_before_restart()) return;
  if (core_.pass_over_given_up()) return;
  // The settings are fetched anew on each pass, so a change made while the program runs applies
  // from the next one.
  FilterSettings s;
  s.reply_all_group = params_.wechat_reply_all_group.load();
  s.reply_groups = params_.wechat_reply_groups.get();
  s.reply_only_at = params_.wechat_reply_only_at.load();
  s.my_names_in_group = params_.wechat_my_name_in_group.get();
  s.reply_single = params_.wechat_reply_single.load();
  s.exclude = params_.wechat_exclude.get();
  const FilterDecision d = decide_reply(core_.gust_name, core_.gust_question, s);
  if (d.level == FilterDecision::Log::warning) core_.logger().warning(d.log);
  if (d.level == FilterDecision::Log::info) core_.logger().info(d.log);
  if (d.answer) core_.send_reply();
  // Reached for refused chats too: a filter suppresses the reply, not the record. Only the two
  // early returns above skip it.
  core_.write_chat_record(start);
}

}  // namespace lq::adapters::wechat
