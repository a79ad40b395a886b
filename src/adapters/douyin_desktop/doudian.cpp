/*
 * Drives the desktop chat client through its element tree, with clicks, key chords and the
 * clipboard for whatever is sent. check_unread takes the buyer's name from the notification
 * window; update finds the page open for that buyer, reads its messages and prepares the question;
 * reply answers only if that page was located. The page index order_, the texts in msg_document_
 * and the point send_box_ carry over between these steps, so update has to come before reply and
 * before a transfer. Elements are looked up by configured path first and by their text when the
 * path fails.
 */
#include "adapters/douyin_desktop/doudian.h"

#include <stdexcept>

#include <nlohmann/json.hpp>

#include "adapters/douyin_desktop/panel_points.h"
#include "adapters/douyin_desktop/talk_grammar.h"
#include "json/text.h"
#include "params/params.h"
#include "scripts/context.h"
#include "tools/image.h"
#include "tools/screen.h"
#include "tools/text.h"
#include "tools/ui_tree.h"

namespace lq::adapters {
namespace {

using namespace std::chrono_literals;
using lq::text::contains;
using platform::ElementPtr;

const char* kNotice = "抖店工作台-商家消息窗口";
// The most pages get_msg_document tries when it looks for the buyer.
const int kPages = 20;

// The control paths of the "doudian" entry; each is written at element 2 (the
// page index), so each needs at least three elements.
DouDian::Paths read_paths(const nlohmann::ordered_json& all) {
  // The iterator is dereferenced only after the tests below have ruled out a non-object and a
  // missing entry.
  auto entry = all.is_object() ? all.find("doudian") : all.end();
  if (!all.is_object() || entry == all.end() || !entry->is_object())
    throw std::runtime_error("抖店控件路径缺少：doudian");
  auto path = [&](const char* key) {
    auto it = entry->find(key);
    if (it == entry->end() || !it->is_array()) throw std::runtime_error(std::string("抖店控件路径缺少：doudian.") + key);
    std::vector<int> out;
    for (const auto& v : *it) {
      if (!v.is_number_integer()) throw std::runtime_error(std::string("抖店控件路径有误：doudian.") + key);
      out.push_back(v.get<int>());
    }
    if (out.size() < 3) throw std::runtime_error(std::string("抖店控件路径有误：doudian.") + key);
    return out;
  };
  // The paths are handed over by position, so this order must stay that of the fields in Paths.
  return {path("gust_name"), path("myname"),         path("home"),          path("msg_container"),
          path("send_box"),  path("trans_to_people"), path("trans_to_group")};
}

// Throws where there is no parent, so that calls can be chained without a null check; child_of
// does the same for a missing child.
ElementPtr parent_of(const ElementPtr& e) {
  auto p = e->parent();
  if (!p) throw std::runtime_error("抖店控件没有上级：" + e->name());
  return p;
}

ElementPtr child_of(const ElementPtr& e, size_t i) {
  auto kids = e->children();
  if (i >= kids.size()) throw std::out_of_range("抖店控件缺少子控件：" + e->name());
  return kids[i];
}

ElementPtr first_named(const ElementPtr& below, const std::string& name) {
  std::vector<ElementPtr> hits;
  lq::tools::auto_depth_first_find_one(below, name, hits);
  return hits.empty() ? nullptr : hits.front();
}

// Titles written as a list: ['A', 'B'].
std::string list_text(const std::vector<std::string>& v) {
  std::string out = "[";
  for (size_t i = 0; i < v.size(); ++i) out += (i ? ", '" : "'") + v[i] + "'";
  return out + "]";
}

}  // namespace

// The clock and the logger are taken from the core, and the input from the clock. Members are
// initialised in the order of their declaration, so the class must declare them in that order. A
// faulty path entry throws here, before any window is touched.
DouDian::DouDian(params::Params& params, scripts::CoreOptions options)
    : params_(params),
      core_(params, scripts::profile(scripts::Platform::DouDian), *this, std::move(options)),
      clock_(core_.clock()),
      log_(core_.logger()),
      input_(clock_),
      paths_(read_paths(*params.paths.get())) {
  auto names = params_.mynames.get();
  myname = names.empty() ? std::string() : names.front();
  core_.myname = myname;
  if (myname.empty()) return;  // the runner stops reception: no reception name
  find_myname_and_window();
}

void DouDian::sleep(std::chrono::milliseconds d) { clock_.sleep_for(d); }

// ------------------------------------------------------------------ the window

void DouDian::find_doudian_window_name() {
  // Cleared first, so an empty title afterwards means that no visible window carries the mark. The
  // first match is taken.
  window_title_.clear();
  for (const auto& w : platform::desktop().windows())
    if (w.visible && contains(w.title, "[商家]")) {
      window_title_ = w.title;
      return;
    }
}

void DouDian::find_myname_and_window() {
  // Blocks until the client's window is open, looking every three seconds; only the stop flag ends
  // the wait early.
  for (;;) {
    find_doudian_window_name();
    if (!window_title_.empty()) break;
    if (params_.stop_flag.load()) return;
    log_.warning("请确认抖店接待窗口是否处于打开状态！");
    sleep(3s);
  }
  log_.info("对接抖店窗口中，对接时请保持抖店接待窗口处于桌面最前端端...");
  // With either flag set the loop may not run at all. The window then stays unset, and later steps
  // fail with NoSuchWindow.
  while (!params_.stop_flag.load() && !params_.pause_flag.load()) {
    // Searched for by the exact title found above, also when the client has
    // changed it since.
    window_.emplace(window_title_, clock_);
    // Set once there is a title to search for, even if focusing then fails.
    window = true;
    try {
      window_->focus();
      return;
    } catch (const std::exception&) {
      log_.warning("请打开抖店接待窗口，并使其处于桌面最前端");
    }
  }
}

ElementPtr DouDian::window_element() {
  if (!window_) throw platform::NoSuchWindow("抖店接待窗口");
  return window_->element();
}

void DouDian::focus_window() {
  if (!window_) throw platform::NoSuchWindow("抖店接待窗口");
  window_->focus();
}

ElementPtr DouDian::follow(std::vector<int>& path, int page) {
  // Overwrites the page index in the stored path itself: {0, 1, 0, 3} with page 2 becomes {0, 1,
  // 2, 3}. Every call sets it anew, so nothing remains from the page before. read_paths has
  // ensured that index 2 exists.
  path[2] = page;
  return lq::tools::find_child_by_paths(window_element(), path);
}

ElementPtr DouDian::find_named(const std::string& name) { return first_named(window_element(), name); }

void DouDian::click_and_wait(const ElementPtr& e) {
  input_.click(e);
  sleep(500ms);
}

void DouDian::check_client_update() {
  // The update prompt is expected as the window's first child; any other name there means that no
  // update is offered.
  auto prompt = child_of(window_element(), 0);
  if (prompt->name() != "应用更新") return;
  auto later = first_named(prompt, "下次再说");
  if (!later) throw std::runtime_error("抖店更新提示中没有“下次再说”");
  click_and_wait(later);
}

// ------------------------------------------------------------------ unread

bool DouDian::check_unread() {
  // Whatever goes wrong in here counts as no unread message, so a notification that vanishes
  // midway does not fail the step.
  try {
    bool shown = false;
    for (const auto& w : platform::desktop().windows())
      if (w.visible && w.title == kNotice) shown = true;
    if (!shown) return false;
    notice_window_.emplace(kNotice, clock_);
    auto notice = notice_window_->find_now();
    if (!notice || notice->is_offscreen()) return false;
    notice_window_->focus();
    sleep(100ms);
    // Measured after the window has come forward and settled, because the click below uses screen
    // coordinates.
    const platform::Rect r = notice->bounding_rectangle();
    std::vector<std::string> texts;
    lq::tools::depth_first_get_all_text(notice, texts);
    // The buyer follows the close control. A notification without one names
    // nobody: the previous buyer must not be answered in its place.
    bool named = false;
    // With the texts "关闭", "小王", "你好" the buyer is "小王". A close control with nothing after it
    // ends the check, and of several the last decides.
    for (size_t i = 0; i < texts.size(); ++i) {
      if (texts[i] != "关闭") continue;
      if (i + 1 >= texts.size()) return false;
      core_.gust_name = texts[i + 1];
      named = true;
    }
    if (!named) core_.gust_name.clear();
    // Clicked even when nobody is named; update then finds the name empty and leaves the message
    // without a reply.
    input_.click(doudian::notice_click_point(r));
    return true;
  } catch (...) {
    return false;
  }
}

// ------------------------------------------------------------------ reading

std::string DouDian::get_my_name(int idx) {
  // A failing path is not an error yet: an exception and an empty name both lead to the search by
  // text. Only a missing page throws.
  std::string name;
  try {
    if (auto e = follow(paths_.myname, idx)) name = e->name();
  } catch (const std::exception&) {
  }
  if (!name.empty()) return name;
  log_.warning("抖店快速模式<get_gmy_name>出错，采用全局检索方式,请及时反馈，以更快修复");
  auto page = follow(paths_.home, idx);
  if (!page) throw std::runtime_error("抖店对话页面不存在：" + std::to_string(idx));
  auto anchor = first_named(page, "最大接待");
  if (!anchor) return "";
  // From the anchor text two levels up, then down through the first child twice. get_gust_name
  // takes the same way but through the second child.
  return child_of(child_of(parent_of(parent_of(anchor)), 0), 0)->name();
}

bool DouDian::have_myname(const std::string& text) {
  for (const auto& name : params_.mynames.get())
    if (name == text) {
      // The match is remembered for get_talk_his, which passes it to the parser. Without a match
      // the earlier value stays.
      temp_myname_ = name;
      return true;
    }
  return false;
}

std::string DouDian::get_gust_name(int idx) {
  std::string name;
  try {
    if (auto e = follow(paths_.gust_name, idx)) name = e->name();
  } catch (const std::exception&) {
  }
  if (!name.empty()) return name;
  log_.warning("抖店快速模式<get_gust_name>出错，采用全局检索方式,请及时反馈，以更快修复");
  auto page = follow(paths_.home, idx);
  if (!page) throw std::runtime_error("抖店对话页面不存在：" + std::to_string(idx));
  auto anchor = first_named(page, "72h回访");
  if (!anchor) return "";
  return child_of(child_of(parent_of(parent_of(anchor)), 1), 0)->name();
}

bool DouDian::get_msg_document() {
  // On failure only the page index is reset; msg_document_ keeps the texts of the last successful
  // reading.
  order_ = 0;
  focus_window();
  bool found = false;
  if (!core_.gust_name.empty()) {
    for (int i = 0; i < kPages && !found; ++i) {
      if (!follow(paths_.home, i)) break;  // fewer pages open: nobody further on
      // The names must be equal in full, and the first page that matches is used.
      if (get_gust_name(i) != core_.gust_name) continue;
      // The account name comes from the page found and replaces the one set at construction, so
      // the messages are read under the account that serves this buyer.
      myname = core_.myname = get_my_name(i);
      log_.info("开始处理接待昵称为：" + core_.myname + " 的客户：" + core_.gust_name);
      order_ = i;
      found = true;
    }
  }
  if (!found) return false;

  std::vector<std::string> texts;
  if (auto area = follow(paths_.msg_container, order_)) lq::tools::depth_first_get_all_text(area, texts);
  // The avatar text serves as proof that the path still leads to the messages; without it the
  // texts are collected again from a wider area.
  bool has_avatar = false;
  for (const auto& t : texts) has_avatar = has_avatar || t == "头像";
  if (!has_avatar) {
    // The message area moved: read below the workspace's own document.
    auto page = follow(paths_.home, order_);
    if (!page) throw std::runtime_error("抖店对话页面不存在：" + std::to_string(order_));
    auto doc = first_named(page, "飞鸽客服系统");
    if (!doc) throw std::runtime_error("抖店对话页面中没有“飞鸽客服系统”");
    texts.clear();
    lq::tools::depth_first_get_all_text(doc, texts);
  }
  msg_document_ = std::move(texts);
  return true;
}

void DouDian::get_talk_his() {
  auto goods = params_.goods_settings.get();
  const auto names = params_.mynames.get();
  core_.talk_his = doudian::get_talk_his(msg_document_, {core_.gust_name, core_.myname, names, temp_myname_}, *goods,
                                         core_.watching_links);
}

void DouDian::update() {
  core_.begin_question();
  focus_window();
  log_.info("回到抖店窗口");
  log_.info("正在获取对话背景");
  sleep(500ms);
  // Remembered for reply, which does nothing when no page was located, so no answer goes to
  // another buyer's page.
  located_ = get_msg_document();
  if (!located_) {
    if (core_.gust_name.empty())
      log_.warning("抖店新消息提醒中没有客户昵称，本次不回复");
    else
      log_.warning("未在抖店窗口中找到客户“" + core_.gust_name + "”的对话，本次不回复");
    return;
  }
  // Emptied before the reading fills it, so that the products of the previous buyer do not remain.
  core_.watching_links.clear();
  get_talk_his();
  core_.watching_links = scripts::convert_watching_links(core_.watching_links, *params_.goods_settings.get());
  if (!core_.watching_links.empty()) log_.info("客户浏览历史：" + list_text(core_.watching_links));
  core_.get_talk_recent();
  core_.get_gust_question();
  log_.info("抖店客户消息：" + core_.gust_name + "：" + core_.gust_question);
  // Stores the point that send_msg and trans_to click later. It needs order_ and the buyer's name,
  // both settled by now.
  get_sendbox();
  core_.key = core_.get_key();
  lanqi_username_ = params_.local_account.get();
  // For example, account "shop1" and buyer "小王" give "shop1-小王".
  core_.chat_id = lanqi_username_ + "-" + core_.gust_name;
}

std::vector<std::string> DouDian::read_talk_history() {
  focus_window();
  // A page that no longer shows the buyer has nothing new to tell.
  if (get_msg_document()) get_talk_his();
  return core_.talk_his;
}

void DouDian::restart() {
  log_.info("重启服务中");
  find_myname_and_window();
  // Reads the conversation again in the window just found. If this throws, the restart is not
  // noted in the core.
  update();
  log_.info("重启服务成功");
  core_.note_restart();
}

// ------------------------------------------------------------------ reply

void DouDian::reply() {
  if (!located_) return;
  // The step that failed may have answered already.
  if (core_.answered_before_restart()) return;
  if (core_.pass_over_given_up()) return;
  if (core_.gust_question.empty()) {
    log_.warning("未成功检测到客户消息");
    return;
  }
  // These two names stand for other sellers and group chats, which get the configured text instead
  // of a generated reply.
  if (core_.gust_name == "商家" || core_.gust_name == "群聊") {
    const std::string text = params_.accept_seller_msg.get();
    log_.info("检测到对方为商家，回复设定消息：" + text);
    core_.send_msg(text);
    core_.talk_recent.clear();
    return;
  }
  core_.send_reply();
}

// ------------------------------------------------------------------ sending

void DouDian::get_sendbox() {
  focus_window();
  auto box = follow(paths_.send_box, order_);
  // The name is checked as well, since a path that has shifted may lead to some other control. The
  // search then tries the full label with the buyer's name and, failing that, only its fixed
  // ending.
  if (!box || !contains(box->name(), "发送给")) {
    log_.warning("抖店快速模式<get_sendbox>出错，采用全局检索方式,请及时反馈，以更快修复");
    box = find_named("发送给 " + core_.gust_name + "，使用Enter 发送消息，使用Ctrl+Enter 换行");
    if (!box) {
      std::vector<ElementPtr> hits;
      lq::tools::auto_depth_first_match_one(window_element(), "使用Enter 发送消息，使用Ctrl+Enter 换行", hits);
      if (!hits.empty()) box = hits.front();
    }
  }
  if (!box) throw std::runtime_error("未找到抖店输入框");
  // Only the centre is kept, as a screen point, so it holds for as long as the window stays where
  // it is.
  const platform::Point c = box->bounding_rectangle().centre();
  send_box_ = {c.x, c.y};
}

namespace {

platform::Point point_of(const std::vector<int>& p) {
  // The point is empty until get_sendbox has found the box; failing here prevents a click at an
  // arbitrary place.
  if (p.size() != 2) throw std::runtime_error("抖店输入框位置未知");
  return {p[0], p[1]};
}

}  // namespace

void DouDian::send_msg(const std::string& msg) {
  // Pasted rather than typed, because in this client Enter sends: a typed line break would send
  // the message in pieces.
  platform::clipboard().set_text(msg);
  focus_window();
  input_.click(point_of(send_box_));
  input_.chord(platform::kCtrl, platform::Key::v);
  input_.key(platform::Key::enter);
}

bool DouDian::send_img(const std::string& path) {
  // Only pictures can be pasted into the client; a keyword rule's other
  // files are left out and its text still goes out.
  if (lq::tools::check_file_type(path) != "image") {
    log_.warning("抖店客户端只能发送图片，已略去文件：" + path);
    return false;
  }
  try {
    lq::tools::copy_image_to_clipboard(path);
  } catch (const lq::tools::ImageError&) {
    log_.warning("图片无法读取，已略去文件：" + path);
    return false;
  }
  input_.click(point_of(send_box_));
  input_.chord(platform::kCtrl, platform::Key::v);
  input_.key(platform::Key::enter);
  return true;
}

// Takes the same way as a picture, so a file that is not an image is left out with a warning and
// gives false.
bool DouDian::send_video(const std::string& path) { return send_img(path); }

ElementPtr DouDian::transfer_tab(bool group) {
  const std::string text = group ? "转接到客服分组" : "转接到客服";
  auto tab = follow(group ? paths_.trans_to_group : paths_.trans_to_people, order_);
  // The text must match exactly: the agents' label is the beginning of the groups' label, so a
  // looser test would confuse the two.
  if (tab && tab->name() == text) return tab;
  log_.warning(group ? "快速模式<trans_to_group>失败，使用全局检索，请及时反馈，以便更快的解决"
                     : "快速模式<trans_to_people>失败，使用全局检索，请及时反馈，以便更快的解决");
  tab = find_named(text);
  if (!tab) throw std::runtime_error("未找到抖店转接面板的“" + text + "”");
  return tab;
}

bool DouDian::trans_to(const std::string& target, const std::string& /*emo*/) {
  focus_window();
  const doudian::TransferTarget t = doudian::parse_target(target);
  focus_window();
  // Puts the focus in the conversation, so that the shortcut opening the transfer panel reaches
  // it.
  input_.click(point_of(send_box_));
  input_.chord(platform::kCtrl, platform::Key::r);
  sleep(500ms);
  // The points for the tab, the search field and the first result are all derived from the tab's
  // rectangle; the panel's list is not read through the element tree.
  const auto pts = doudian::tab_points(transfer_tab(t.group())->bounding_rectangle(), t.group() ? 4.0 : 4.2);
  input_.click(pts.tab);
  sleep(500ms);
  input_.click(pts.search);
  sleep(500ms);
  platform::clipboard().set_text(t.name);
  // Selecting all first makes the paste replace an earlier search instead of adding to it.
  input_.chord(platform::kCtrl, platform::Key::a);
  input_.chord(platform::kCtrl, platform::Key::v);
  sleep(500ms);
  // The pointer has to rest on the row before its colour is read: the colour at that point decides
  // whether there is a result at all.
  input_.move(pts.first_result);
  sleep(200ms);
  if (doudian::no_result_row(lq::tools::get_pixel_color(pts.first_result.x, pts.first_result.y)))
    return trans_to_anyone();
  input_.click(pts.first_result);
  sleep(200ms);
  input_.click(point_of(send_box_));
  return true;
}

bool DouDian::trans_to_anyone() {
  log_.warning("未找到目标转交客服或者组，尝试转交给第一个在线的客服");
  // Always the agents' tab, even when a group was asked for. The emptied search field leaves the
  // list unfiltered, and its first row is taken.
  const auto pts = doudian::tab_points(transfer_tab(false)->bounding_rectangle(), 4.2);
  input_.click(pts.tab);
  sleep(500ms);
  input_.click(pts.search);
  sleep(200ms);
  input_.chord(platform::kCtrl, platform::Key::a);
  input_.key(platform::Key::backspace);
  sleep(200ms);
  input_.move(pts.first_result);
  if (doudian::no_result_row(lq::tools::get_pixel_color(pts.first_result.x, pts.first_result.y))) {
    log_.warning("没有找到任何在线客服，关闭转交窗口");
    // Clicking the message box closes the panel, so that the window is ready for the next step.
    // False tells the caller that nobody took the conversation.
    input_.click(point_of(send_box_));
    return false;
  }
  input_.click(pts.first_result);
  sleep(200ms);
  input_.click(point_of(send_box_));
  return true;
}

}  // namespace lq::adapters
