// Construction, window discovery, the client's frame (pop-ups, children,
// nicknames) and the reception step: the new-message probe and the reply.
#include "adapters/qianniu/qianniu.h"

#include <utility>

#include "config/deploy.h"
#include "json/text.h"
#include "params/params.h"
#include "platform/query.h"
#include "scripts/context.h"
#include "tools/ui_tree.h"

namespace lq::adapters::qianniu {
namespace {

using namespace std::chrono_literals;
using lq::text::contains;
using platform::Conditions;
using platform::Key;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Any flaw in the configured path drops the whole path, not just the bad step: a missing key, a
// value that is not an array or one non-integer element returns the fallback. So [1, "0", 0]
// yields the default and not a shortened path. An empty array is accepted and comes back empty.
std::vector<int> path_of(const nlohmann::ordered_json& entry, const char* key, std::vector<int> fallback) {
  if (!entry.is_object()) return fallback;
  auto it = entry.find(key);
  if (it == entry.end() || !it->is_array()) return fallback;
  std::vector<int> out;
  for (const auto& v : *it) {
    if (!v.is_number_integer()) return fallback;
    out.push_back(v.get<int>());
  }
  return out;
}

// A title list as the log shows it: ['A', 'B'].
std::string list_text(const std::vector<std::string>& items) {
  std::string out = "[";
  for (size_t i = 0; i < items.size(); ++i) {
    if (i) out += ", ";
    // Single quotes are the rule; a title holding ' but no " is put in double quotes. Nothing is
    // escaped, as the text goes only to the log.
    const char q = contains(items[i], "'") && !contains(items[i], "\"") ? '"' : '\'';
    out += q + items[i] + q;
  }
  return out + "]";
}

bool starts_with(const std::string& s, const std::string& p) { return s.rfind(p, 0) == 0; }

}  // namespace

std::string cut_before_year(const std::string& s) {
  // The stamp begins with a year of four digits followed by a date
  // separator and a digit; the name may end in digits itself.
  for (size_t j = 4; j + 1 < s.size(); ++j) {
    // j is the byte where the separator would stand, so the four bytes before it are the year. In
    // "tb12342024-05-06" the first match is j = 10: bytes 6 to 9 are "2024", and the result is
    // "tb1234" with the name's own digits kept.
    const std::string rest = s.substr(j);
    size_t sep = 0;
    if (rest[0] == '-' || rest[0] == '/' || rest[0] == '.')
      sep = 1;
    else if (starts_with(rest, "年"))
      sep = std::string("年").size();
    // A digit must follow the separator, so a name such as "shop1234-a" is not cut.
    if (!sep || j + sep >= s.size() || !is_digit(s[j + sep])) continue;
    if (is_digit(s[j - 4]) && is_digit(s[j - 3]) && is_digit(s[j - 2]) && is_digit(s[j - 1])) return s.substr(0, j - 4);
  }
  return s;
}

// The year is cut before the blank is looked for, because the stamp may follow the name directly.
// "tb12342024-05-06 10:00" gives "tb1234"; cutting at the blank alone would leave the date in the
// name.
std::string record_customer_name(const std::string& gust_name) {
  std::string name = cut_before_year(gust_name);
  const size_t blank = name.find(' ');
  return blank == std::string::npos ? name : name.substr(0, blank);
}

// The full-width colon takes precedence, and ":" separates only when the target has no full-width
// one. Without a separator the whole text is the name and the kind is "人". Text after a second
// separator is dropped: "组：售后：备注" gives kind "组" and name "售后".
TransferTarget split_target(const std::string& target) {
  std::string sep = "：";
  if (!contains(target, "：") && contains(target, ":")) sep = ":";
  const size_t at = target.find(sep);
  if (at == std::string::npos) return {"人", target};
  std::string rest = target.substr(at + sep.size());
  const size_t next = rest.find(sep);
  return {target.substr(0, at), next == std::string::npos ? rest : rest.substr(0, next)};
}

QianNiu::QianNiu(lq::params::Params& params, scripts::CoreOptions options)
    : params_(params),
      core_(params, scripts::profile(scripts::Platform::QianNiu), *this, std::move(options)),
      input_(core_.clock()) {
  lanqi_username = params_.local_account.get();
  // Copied once: only this adapter reads them, and a copy survives the
  // server configuration replacing the table.
  auto table = params_.paths.get();
  // Without a "qianniu" entry this is a null value, for which path_of returns the default each
  // time.
  const auto entry = table->is_object() && table->contains("qianniu") ? table->at("qianniu") : nlohmann::ordered_json();
  QianNiuPaths defaults;
  paths.msg_document = path_of(entry, "msg_document", defaults.msg_document);
  paths.msg_container_from_msg_document =
      path_of(entry, "msg_container_from_msg_document", defaults.msg_container_from_msg_document);
  paths.gust_name = path_of(entry, "gust_name", defaults.gust_name);
  // find_message_document writes to element 0 of this path, so it must not be empty.
  if (paths.msg_document.empty()) paths.msg_document = defaults.msg_document;

  const auto names = params_.mynames.get();
  // Without a nickname the runner stops reception with its own reason;
  // nothing is pressed on the seller's desktop meanwhile.
  if (names.empty()) return;
  core_.myname = names.front();
  myname = core_.myname;
  find_myname_and_window();
}

// ------------------------------------------------------------------ discovery

void QianNiu::find_qianniu_window_name() {
  // An empty title tells the caller that no reception window is open. The loop does not stop at a
  // match, so with several matching windows the last one listed is used.
  window_title.clear();
  for (const auto& w : platform::desktop().windows()) {
    if (!w.visible) continue;
    if (contains(w.title, "-接待中心") || w.title == "千牛接待台") window_title = w.title;
  }
}

// Works in two stages: wait for a matching window title, pressing the client's shortcut every
// three seconds, then wait for the window's element and focus it. A stop ends both stages, a pause
// only the second. The calling thread is held until then.
void QianNiu::find_myname_and_window() {
  for (;;) {
    find_qianniu_window_name();
    if (!window_title.empty()) break;
    if (params_.stop_flag.load()) return;
    input_.chord(platform::kCtrl | platform::kAlt, Key::x);
    log().warning("请确认千牛接待窗口是否处于打开状态！正在使用快捷键：ctrl+alt+x 打开千牛接待窗口...");
    clock().sleep_for(3s);
  }
  log().info("对接千牛窗口中，对接时请保持千牛接待窗口处于桌面最前端端...");
  while (!params_.stop_flag.load() && !params_.pause_flag.load()) {
    Conditions c = Conditions::named(window_title, "Window");
    // Only windows directly below the desktop are considered, not same-named elements deeper in a
    // tree.
    c.max_depth = 1;
    ElementPtr found;
    try {
      found = platform::wait_find(clock(), platform::desktop_root(platform::desktop()), c);
      if (found) found->set_focus();
    } catch (const platform::PlatformError&) {
      // An element that was found but could not be focused counts as not found, and the loop tries
      // again.
      found = nullptr;
    }
    if (found) {
      // Only a window that was found counts as attached.
      window_ = found;
      window = true;
      break;
    }
    log().warning("请打开千牛接待窗口，并使其处于桌面最前端");
  }
  try {
    // Thrown only to reach the handler below, so a missing window and a failing one end in the
    // same log message and neither leaves this method.
    if (!window_) throw platform::NoSuchWindow(window_title);
    if (window_->children().size() < 2)
      log().warning("检测到异常，请确保千牛设置中的讲述人模式已打开！可以前往" +
                    lq::config::current().get("vendor_site_url") + "查看接待千牛前的必要设置");
    log().info("成功对接千牛窗口");
  } catch (const platform::PlatformError&) {
    log().error("无法对接到千牛接待窗口，请确保千牛接待窗口处于打开状态，并且置于桌面顶层");
  }
}

void QianNiu::restart() {
  log().info("重启服务中");
  find_myname_and_window();
  log().info("重启服务成功");
  core_.note_restart();
}

// ------------------------------------------------------------------ frame

void QianNiu::focus_window() {
  // Once this has returned, callers may use window_ without a null test of their own.
  if (!window_) throw platform::NoSuchWindow("千牛接待窗口");
  window_->set_focus();
}

ElementPtr QianNiu::find_child(const ElementPtr& window, const std::vector<int>& paths) {
  if (!window) return nullptr;
  for (int i : paths)
    if (i < 0) return nullptr;  // counted from the front only
  try {
    // A path that leads nowhere and a failing element both become null, so callers have one case
    // to test.
    return lq::tools::find_child_by_paths(window, paths);
  } catch (const std::exception&) {
    return nullptr;
  }
}

void QianNiu::update_window_children() {
  if (!window_) throw platform::NoSuchWindow("千牛接待窗口");
  window_children = window_->children();
}

std::string QianNiu::first_child_name() {
  if (!window_) throw platform::NoSuchWindow("千牛接待窗口");
  auto kids = window_->children();
  if (kids.empty()) throw platform::PlatformError("千牛接待窗口没有子控件");
  return kids.front()->name();
}

void QianNiu::click_element_center(const ElementPtr& element) {
  const Rect r = element->bounding_rectangle();
  const platform::Point p{r.left + r.width() / 2, r.top + r.height() / 2};
  input_.move(p);
  input_.click(p);
}

void QianNiu::close_sub_window() {
  // A pop-up that none of the ways closes is given up after this many tries;
  // reading goes on, as it does when reception is stopped or paused.
  constexpr int kMaxAttempts = 5;
  update_window_children();
  if (window_children.empty()) throw platform::PlatformError("千牛接待窗口没有子控件");
  ElementPtr first = window_children.front();
  std::string name = first->name();
  int attempts = 0;
  // The first child tells whether a pop-up is in the way: any name other than "千牛工作台" is treated
  // as one.
  while (name != "千牛工作台" && !params_.stop_flag.load() && !params_.pause_flag.load()) {
    // Five passes try to close the pop-up; the sixth only logs and leaves.
    if (++attempts > kMaxAttempts) {
      log().warning("无法关闭遮挡接待窗口的弹窗（标题：" + name + "），继续读取对话");
      break;
    }
    log().warning("尝试关闭遮挡接待窗口的弹窗（标题：" + name + "）...");
    std::vector<ElementPtr> close;
    lq::tools::auto_depth_first_find_one(first, "关闭", close);
    if (!close.empty()) {
      try {
        input_.click(close.front());
      } catch (const platform::PlatformError&) {
        click_element_center(close.front());
      }
    } else {
      // Alt+F4 goes to the focused window, so the pop-up must have the focus first or another
      // window would be closed.
      first->set_focus();
      input_.chord(platform::kAlt, Key::f4);
    }
    // Closing changes the tree, so the children are read again before the name is judged.
    update_window_children();
    if (window_children.empty()) throw platform::PlatformError("千牛接待窗口没有子控件");
    first = window_children.front();
    name = first->name();
  }
}

bool QianNiu::is_myname_in_text_and_update(const std::string& text) {
  for (const auto& n : params_.mynames.get()) {
    // An empty nickname would be contained in any text and make every sender the seller.
    if (n.empty() || !contains(text, n)) continue;
    // Only an empty myname is filled, so the first seller message met in a reading decides it;
    // find_message_document clears it before each reading.
    if (core_.myname.empty()) core_.myname = n;
    return true;
  }
  return false;
}

bool QianNiu::is_control_in_main_window(const ElementPtr& control) {
  const Rect area = msg_container->bounding_rectangle();
  // The tested point lies 10 pixels above the control's bottom edge, the height at which
  // save_msg_img double-clicks. With an area from 100 to 600, a bottom of 605 gives 595 and counts
  // as visible; 640 gives 630 and turns the wheel down. The top edge is not tested, so a tall
  // picture may still be cut off above.
  const int b = control->bounding_rectangle().bottom - 10;
  if (b < area.top) {
    input_.wheel(40);
    return false;
  }
  if (b > area.bottom) {
    input_.wheel(-40);
    return false;
  }
  return true;
}

std::string QianNiu::get_chat_id() const { return lanqi_username + "-" + core_.gust_name; }

// ------------------------------------------------------------------ reception step

bool QianNiu::check_unread_by_notion() {
  try {
    // The window titles are checked first, and the element tree is searched only when a notice is
    // there.
    bool titled = false;
    for (const auto& w : platform::desktop().windows())
      if (w.visible && w.title == "消息提醒") {
        titled = true;
        break;
      }
    if (!titled) return false;
    Conditions c = Conditions::named("消息提醒", "Window");
    c.max_depth = 1;
    ElementPtr notice = platform::find_first(platform::desktop_root(platform::desktop()), c);
    if (!notice || notice->is_offscreen()) return false;
    notice->set_focus();
    clock().sleep_for(100ms);
    const Rect r = notice->bounding_rectangle();
    // The click lies on the horizontal centre, one fifth of the width (not the height) below the
    // top: a notice from 1000 to 1300 with top 800 is clicked at (1150, 860).
    input_.click(desktop::cut_point((r.left + r.right) / 2.0, r.top + (r.right - r.left) / 5.0));
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

void QianNiu::update() {
  focus_window();
  clock().sleep_for(500ms);
  const Rect r = window_->bounding_rectangle();
  // 40 % across and 50 pixels above the bottom: a window from 0 to 1000 with bottom 800 is clicked
  // at (400, 750).
  input_.click(desktop::cut_point(r.left + 0.4 * (r.right - r.left), r.bottom - 50));
  log().info("回到千牛窗口");
  log().info("获取对话背景");
  log().info("开始读取窗口信息，占用键盘鼠标");
  // Pop-ups go first, because the reader scrolls and clicks inside the window.
  close_sub_window();
  find_message_document(true);
  log().info("窗口信息读取完毕，不再占用键盘鼠标");
  // For a group chat no question, key or chat id is derived from what was read.
  if (core_.gust_name == "群聊") return;
  core_.watching_links = scripts::convert_watching_links(core_.watching_links, *params_.goods_settings.get());
  if (!core_.watching_links.empty()) log().info("客户浏览历史：" + list_text(core_.watching_links));
  core_.get_talk_recent();
  core_.get_gust_question();
  log().info("千牛客户消息：" + core_.gust_name + "：" + core_.gust_question);
  core_.key = core_.get_key();
  // Built from the customer name the reader has just set, so it must come after
  // find_message_document.
  core_.chat_id = get_chat_id();
}

void QianNiu::reply() {
  // Taken before the reading, so the time handed to the chat record covers the whole step.
  const double started = clock().now_seconds();
  core_.begin_question();
  update();
  // The failed attempt's reply may have gone out before the failure.
  if (core_.answered_before_restart()) return;
  if (core_.pass_over_given_up()) return;
  // An empty question sends nothing but still reaches write_chat_record, whereas the merchant and
  // group branch returns without a record.
  if (core_.gust_question.empty()) {
    log().warning("未检测到客户的消息");
  } else if (core_.gust_name == "商家" || core_.gust_name == "群聊") {
    log().info("检测到对方为商家或者群聊，请在设置中关闭接受商家和群聊的消息");
    core_.talk_recent.clear();
    return;
  } else {
    core_.send_reply();
  }
  core_.write_chat_record(started);
}

std::string QianNiu::record_customer_name(const std::string& gust_name) {
  // The namespace qualifier is needed: unqualified, the method would call itself.
  return qianniu::record_customer_name(gust_name);
}

// A full new reading: besides talk_his it replaces the customer name, nickname and viewed products
// in the core. The product titles stay as read here; update() is what converts them.
std::vector<std::string> QianNiu::read_talk_history() {
  focus_window();
  find_message_document(true);
  return core_.talk_his;
}

}  // namespace lq::adapters::qianniu
