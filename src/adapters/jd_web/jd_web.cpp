/*
 * Serves the JD seller console in browser windows on top of the shared web-console base, which
 * gets the page's locators and texts from make_spec(). check_unreply() opens a waiting buyer's row
 * and sets the buyer's name; get_watching_link() then keeps the product shown in the side panel,
 * and read_conversation() turns the message list into talk lines and puts that product last among
 * the links. current_driver and current_idx select the window all of this works on. Uploads and
 * transfers use the real keyboard, so the window must be in front and the right conversation open
 * before keys are sent.
 */
#include "adapters/jd_web/jd_web.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <stdexcept>

#include "config/deploy.h"
#include "json/text.h"
#include "params/params.h"
#include "platform/platform.h"
#include "scripts/context.h"
#include "tools/text.h"
#include "webdriver/webdriver_tools.h"

namespace lq::adapters {

namespace wdt = lq::WebDriverTools;
using lq::text::contains;
using lq::text::py_strip;

namespace {

// These compare the whole class attribute, so an element with one class more or less is not found.
// The trailing space in 'user-status ' counts too, as that value is not normalised.
const char* kSearchWrap = "//*[@class='search-wrap']";
const char* kStatusButton = "//*[@class='user-status ']";
const char* kStatusMenu = "//*[normalize-space(@class)='user-menu-w user-menu']";
const char* kTabBar = "//*[normalize-space(@class)='c_tabs-nav-container c_tabs-nav-pos_top']";
const char* kProductPanel = "//*[normalize-space(@class)='chat-product t-bf']";
const char* kMsgList = "//*[@class='c-c']";
const char* kTransferButton = "//*[normalize-space(@class)='chat-transfer-tag t-f-ac']";
const char* kTransferPanel = "//*[normalize-space(@class)='chat-transfer-w t-b']";
const char* kTransferConfirm = "//*[normalize-space(@class)='c_model-wrap t-b']";
// Drawn by some consoles over the open conversation: name it in the log.
const char* kChatTitle = "//*[normalize-space(@class)='c_chat-title']";
const char* kOpenRow = "//*[normalize-space(@class)='row-in selected']";
const char* kYen = "\xC2\xA5";  // U+00A5, the price sign of the product panel
const char* kNoData = "暂无数据";
const char* kDialogName = "打开";

std::string lower(std::string s) {
  // Taking each byte as unsigned keeps tolower defined for non-ASCII file names, whose bytes may
  // be negative as plain char.
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

// The extension of the file name, lower-cased ("" without one).
std::string extension_of(const std::string& path) {
  const std::string name = std::filesystem::path(path).filename().string();
  // The last dot of the file name decides: "a.tar.GIF" gives "gif". A dot in a folder name plays
  // no part, since the folders were cut off above.
  const size_t dot = name.rfind('.');
  return dot == std::string::npos ? "" : lower(name.substr(dot + 1));
}

// Direct child elements only, in page order; callers pick among them by position.
std::vector<Element> children(const Element& e) { return e.find_elements(By::xpath, "./*"); }

}  // namespace

// What differs between sending a picture and sending a video, so that upload() can serve both. The
// extensions must be lower case and without a dot, as they are compared with what extension_of()
// gives.
struct JinDongWeb::Upload {
  const char* start_text;   // + path + "存在！" (warning)
  const char* missing_text;
  std::vector<std::string> extensions;
  const char* refused_text;  // "请检查路径：" + path + this (warning)
  const char* tool_id;
  const char* failed_text;
  bool is_video;
};

namespace {

const JinDongWeb::Upload kPicture{"正在发送图片，请确保图片路径：",
                                  "图片不存在，请检查路径是否正确",
                                  {"png", "pjp", "jpg", "pjpeg", "jpeg", "jfif", "gif", "bmp"},
                                  "是否为图片文件！",
                                  "ChatIcons_发送图片",
                                  "图片发送失败",
                                  false};
const JinDongWeb::Upload kVideo{"正在发送视频，请确保视频路径：",
                                "视频不存在，请检查路径是否正确",
                                {"mp4", "avi"},
                                "是否为文件文件！",
                                "文件",
                                "视频发送失败",
                                true};

}  // namespace

// Runs before the base class is constructed, because its result is an argument of the base's
// constructor; it must not use any member of the object.
ConsoleSpec JinDongWeb::make_spec() {
  const lq::config::WebConsole console = lq::config::web_console("jingdongweb");
  ConsoleSpec c;
  c.platform = "jingdongweb";
  c.profile = lq::scripts::Platform::JinDongWeb;
  c.chat_id_ending = "-jingdong";
  c.window_count = &Params::jingdong_count;
  // The console root leads a browser without a login to the login page.
  c.home_url = console.url;
  c.work_url = console.url;
  c.title_fragment = "京东-欢迎登录";
  c.cookie_exclude_domain = console.cookie_exclude_domain;
  c.cookie_only_domain = console.cookie_only_domain;
  c.open_text = "正在打开第{n}号浏览器，打开后请自行扫码登录京东商家账号...";
  c.auto_login_suffix = ",成功登录后请手动将在线状态调整为“在线”！";
  c.manual_login_text = "第{n}号浏览器未设置账号，请手动登录。成功登录后请手动将在线状态调整为“在线”！";
  c.adopt_candidate_text = "对接京东窗口：";
  c.expired_request_text = "登录信息可能已经失效，请手动登录。";
  c.record_name_first_word = true;
  c.viewed_products_text.clear();  // the core's conversion logs the viewed products
  c.sendbox_by = By::class_name;
  c.sendbox_value = "EditorContent ";
  c.send_button_path = {-1, -1};
  c.send_button_by = By::class_name;
  c.send_button_value = "send-button";
  c.msg_list_xpath = kMsgList;
  c.msg_list_wait = 10;
  c.open_marks = {{kChatTitle, "c_chat-title-name"}, {kOpenRow, "alluser-item-name-w"}};
  return c;
}

JinDongWeb::JinDongWeb(Params& params, Options options) : WebConsoleBase(params, make_spec(), std::move(options)) {
  // The interval counts from construction, so the first status switch comes one whole interval
  // later and not at the first check.
  switch_status_time = clock().now_seconds();
  open_drivers();
}

// ------------------------------------------------------------------ windows and status

std::optional<Element> JinDongWeb::find_name_element() {
  // find_elements gives an empty list where find_element would fail, so a page without the search
  // area yields no name instead of an exception.
  const auto wraps = current_driver->find_elements(By::xpath, kSearchWrap);
  if (wraps.empty()) return std::nullopt;
  return wraps.front().find_element(By::class_name, "ulist-user");
}

// Makes three clicks that build on each other: the status button, the first entry of its menu, the
// first tab. The first one that fails ends the sequence and is only reported, so the windows after
// this one still get their turn. max_time applies to each click, not to the three together.
void JinDongWeb::switch_status(double max_time) {
  try {
    // An element without children makes at(0) throw, which also ends in the report below.
    auto click_first = [&](const char* xpath, bool first_child) {
      const Element e = shown(xpath, max_time, std::string("未显示：") + xpath);
      if (first_child)
        children(e).at(0).click();
      else
        e.click();
      pause(1);
    };
    click_first(kStatusButton, false);
    click_first(kStatusMenu, true);
    click_first(kTabBar, true);
  } catch (const std::exception& e) {
    core().report(LogLevel::info, std::string("切换在线状态失败，请手动切换为在线状态。原因：") + e.what());
  }
}

void JinDongWeb::check_switch_status() {
  // With a last switch at 1000 s and an interval of 600, a check at 1600 still returns and a later
  // one goes on.
  if (clock().now_seconds() <= switch_status_time + params().jd_switch_interval.load()) return;
  logger().info("正在切换账号在线状态...");
  for (auto& d : drivers) {
    current_driver = d.get();
    switch_status(1);
  }
  // Taken after the loop, so the time spent switching does not shorten the next interval.
  // current_driver is left on the last browser visited, so later code has to select its own.
  switch_status_time = clock().now_seconds();
}

void JinDongWeb::after_restart_reload() { close_page_dialogs(2); }

// ------------------------------------------------------------------ the pass

bool JinDongWeb::check_unreply() {
  auto& container = session_containers.at(current_idx);
  std::optional<PageSnapshot> snap;
  if (!read_found(container, By::class_name, "c_stream-content", snap)) throw std::runtime_error("未找到会话列表");
  // The row code is generic because the rows come either from a snapshot of the list or from the
  // live page.
  return read_rows(snap, *container, [&](const auto& rows) {
    for (const auto& row : rows) {
      if (row.attribute("class").value_or("") != "c_stream-item-w") continue;
      const auto grandchild = child_at(row, {0, 0}, "会话行");
      // Either mark is enough: the no-reply element inside the row, or the highlight class two
      // levels down. Rows with neither matter only while a conversation is being sought.
      const bool waiting = !row.find_elements(By::class_name, "user-none-reply-t").empty() ||
                           contains(grandchild.attribute("class").value_or(""), "highlight");
      if (!waiting && !seeking()) continue;
      const std::string name = py_strip(row.find_element(By::class_name, "alluser-item-name-w").text());
      if (!take_row(name, waiting)) continue;
      take_unreply(row);
      // Set only once the row has been taken, so an exception from take_unreply() leaves the
      // earlier name in place.
      core().gust_name = name;
      // Opening a conversation can change the page under the remaining live elements, so the loop
      // ends here; the rows of a snapshot do not depend on the page and can be gone through
      // further.
      if (live(row)) break;
    }
  });
}

// ------------------------------------------------------------------ the reader

void JinDongWeb::get_watching_link() {
  // Both are emptied before anything can return early, so a panel that is missing or refused never
  // leaves the previous buyer's product behind.
  core().watching_links.clear();
  panel_product_.reset();
  logger().info("正在获取客户正在咨询的商品...");
  // Waited for in the page and read in the same command when it fits.
  std::optional<PageSnapshot> snap;
  std::optional<Element> panel;
  // Three ways on from here: a refusal gives up, a snapshot taken is read from its root, and a
  // misfit falls back to the live panel, waiting for it if the capture did not find it already.
  const auto outcome = PageSnapshot::capture_visible_in_page(*current_driver, kProductPanel, 3, snap, panel);
  if (outcome == PageSnapshot::Outcome::refused) return;
  // A page that breaks the script: waited for with element calls.
  if (outcome == PageSnapshot::Outcome::misfit && !panel) panel = current_driver->wait_until_visible(kProductPanel, 3);
  if (outcome != PageSnapshot::Outcome::taken && !panel) return;
  std::string text = outcome == PageSnapshot::Outcome::taken ? snap->root().text() : panel->text();
  // Keeps what stands before the price: "Lamp ¥59" becomes "Lamp". Without a price sign find()
  // gives npos and the whole text stays.
  text = py_strip(text.substr(0, text.find(kYen)));
  // An order in the panel is only logged; panel_product_ stays empty, so read_conversation() adds
  // no link for it.
  if (contains(text, "订单编号：")) {
    logger().info("客户正在咨询订单：" + text);
    return;
  }
  panel_product_ = text;
}

std::vector<std::string> JinDongWeb::read_conversation() {
  auto [talk, links] = read_messages([&](const auto& items, auto& lines, auto& titles) {
    // Reset inside the callback, so each run over the messages starts with the full picture
    // allowance.
    img_count = 0;
    handle_msg_list(items, lines, titles);
  });
  // Rebuilt on every reading (also the core's re-read): the panel's
  // product stays the newest.
  if (panel_product_) links.push_back(*panel_product_);
  core().watching_links = links;
  return talk;
}

std::string JinDongWeb::format_title(const std::string& title) {
  return lq::scripts::format_title(title, *params().goods_settings.get());
}

// "识别失败" doubles as the failure mark that handle_msg_list() compares with. A reply that is no
// object, or has no text in img_content, ends as this mark too instead of throwing.
std::string JinDongWeb::recognise(const std::string& src, const std::string& log_line) {
  if (reading_quietly()) return "识别失败";  // told apart by kind alone
  logger().info(log_line);
  const ojson r = params().recongnize("", src);
  if (r.is_object() && r.contains("img_content") && r["img_content"].is_string())
    return r["img_content"].get<std::string>();
  return "识别失败";
}

template <class Node>
void JinDongWeb::handle_msg_list(const std::vector<Node>& msg_list, std::vector<std::string>& talk,
                                 std::vector<std::string>& links) {
  int position = 0;
  // Goes from the last message to the first, so position 0 is the message at the end of the page
  // and the lines come out in that order. Messages skipped below still advance the position, which
  // keeps it a true distance from the end for picture_allowed().
  for (auto it = msg_list.rbegin(); it != msg_list.rend(); ++it, ++position) {
    const Node detail = child_at(*it, {0}, "消息");
    const auto detail_class = detail.attribute("class");
    if (!detail_class) throw std::runtime_error("消息没有class属性");
    const bool buyer = contains(*detail_class, "message_left");
    if (!buyer && !contains(*detail_class, "message_right")) continue;
    const Node content = child_at(detail, {2}, "消息内容");
    const std::string cls = content.attribute("class").value_or("");
    const bool picture = contains(cls, "message__image");
    const char* card_class = buyer ? "message_componet-left" : "message_componet-right";

    if (picture) {
      // The seller's pictures are settled by the first test and never use up the allowance.
      if (!buyer || !core().picture_allowed(img_count, position)) {
        talk.push_back(buyer ? "客户动作：发送了无法识别的图片" : "你的动作：发送了无法识别的图片");
        continue;
      }
      // Counted before recognition, so a picture that cannot be recognised uses up the allowance
      // as well.
      ++img_count;
      const Node img = content.find_element(By::class_name, "message__image-wrap").find_element(By::tag_name, "img");
      const std::string seen =
          recognise(img.get_attribute("src").value_or(""), "图像理解中...（首次识别耗时，再次遇到此图片时不耗时）");
      talk.push_back(seen == "识别失败" ? "客户动作：发送了无法识别的图片"
                                        : "客户动作：发送了图片，图片内容为：" + seen +
                                              "（请你不要描述图片内容，结合对话场景回复客户即可！）");
    } else if (contains(cls, card_class)) {
      // Cards must be tested before plain text, because a card has text of its own and would
      // otherwise be quoted as a message. The line shows the formatted title, while the links get
      // the title as it stands on the page.
      const std::string title = py_strip(content.find_element(By::class_name, "CardTitle").text());
      talk.push_back((buyer ? "客户：我想咨询商品[" : "你：邀请您查看商品商品[") + format_title(title) + "]");
      links.push_back(title);
    } else if (const std::string text = content.text(); !text.empty()) {
      talk.push_back((buyer ? "客户：" : "你：") + text);
    } else if (!buyer) {
      talk.push_back("你的动作：发送了无法识别的表情");
    } else if (const auto emoticons = content.find_elements(By::class_name, "message__emoticon");
               !emoticons.empty()) {
      // A buyer's emoticon is always described, whatever the picture settings.
      const std::string seen = recognise(emoticons.front().get_attribute("src").value_or(""),
                                         "表情理解中...（首次识别耗时，再次遇到此表情时不耗时）");
      talk.push_back(seen == "识别失败" ? "客户动作：发送了无法识别的表情"
                                        : "客户动作：发送了表情，表情内容为：" + seen +
                                              "（请你不要描述表情内容，结合对话场景回复客户即可！）");
    } else {
      talk.push_back("客户动作：发送了未知消息");
    }
  }
}

// ------------------------------------------------------------------ pictures and videos

bool JinDongWeb::send_img(const std::string& path) {
  // An address is not uploaded but sent as text, and counts as sent without any check of what it
  // points to.
  if (contains(path, "http://") || contains(path, "https://")) {
    core().send_msg(path);
    return true;
  }
  return upload(path, kPicture);
}

bool JinDongWeb::send_video(const std::string& path) { return upload(path, kVideo); }

bool JinDongWeb::file_dialog_open() {
  // Only this browser's dialog counts: another program's window of that
  // title is left alone.
  auto& desktop = lq::platform::desktop();
  const lq::platform::WindowHandle own = windows_handle.at(current_idx);
  for (const auto& w : desktop.windows()) {
    if (w.title != kDialogName) continue;
    // Either link makes the dialog ours: it is owned by the current browser window, or its process
    // belongs to the current driver. Process numbers of 0 or below are not asked about.
    if (desktop.owner_window(w.handle) == own) return true;
    const long pid = desktop.window_pid(w.handle);
    if (pid > 0 && current_driver->owns_process(pid)) return true;
  }
  return false;
}

// Returns true only when the dialog has gone after Enter. A missing file, a refused extension, a
// dialog that does not open and one that stays open all give false, while a conversation that
// changed meanwhile leaves as an exception.
bool JinDongWeb::upload(const std::string& path, const Upload& kind) {
  logger().warning(kind.start_text + path + "存在！");
  if (!lq::tools::is_file_exists(path)) {
    logger().info(kind.missing_text);
    return false;
  }
  // A video passed in as a picture changes over to the video settings. The is_video test keeps
  // that second call from being sent round again.
  if (!kind.is_video && lq::tools::check_file_type(path) == "video") return send_video(path);
  const std::string ext = extension_of(path);
  if (std::find(kind.extensions.begin(), kind.extensions.end(), ext) == kind.extensions.end()) {
    logger().warning("请检查路径：" + path + kind.refused_text);
    return false;
  }
  confirm_open();
  bring_to_front();
  const Element tool = child_at(current_driver->find_element(By::id, kind.tool_id), {-1, -1, -1}, kind.tool_id);
  pause(1);

  // Opening the dialog: once for a picture, until it shows for a video.
  // Keys go to the dialog only while it is seen open: otherwise they would
  // type the path into the chat.
  auto open_dialog = [&] {
    if (file_dialog_open()) return true;
    try {
      bring_to_front();
      tool.click();
      pause(1);
    } catch (const std::exception&) {
      return false;
    }
    return file_dialog_open();
  };
  const bool opened = kind.is_video ? repeat(open_dialog, "", 0) : open_dialog();
  if (!opened) {
    logger().warning(kind.failed_text);
    return false;
  }
  auto& input = lq::platform::input();
  // The path is pasted in one go, which replaces whatever the clipboard held.
  lq::platform::clipboard().set_text(path);
  input.chord(lq::platform::kCtrl, lq::platform::Key::v);
  pause(1);
  try {
    confirm_open();
  } catch (const ConversationMoved&) {
    // The dialog's Enter would send the file: it is closed unused.
    input.key(lq::platform::Key::escape);
    throw;
  }
  input.key(lq::platform::Key::enter);
  pause(1);
  // A dialog still showing a second after Enter is the sign that the file was not accepted.
  if (!file_dialog_open()) return true;

  // The dialog did not take the file: Esc (once for a picture, with the
  // dialog focused; until it is gone for a video).
  auto close_dialog = [&] {
    if (!file_dialog_open()) return true;
    if (!kind.is_video) {
      const auto kids = windows.at(current_idx)->children();
      if (!kids.empty() && kids.front()->name() == kDialogName) kids.front()->set_focus();
    }
    input.key(lq::platform::Key::escape);
    pause(0.5);
    return !file_dialog_open();
  };
  // Whether closing worked does not matter for the result: the file was not sent either way.
  if (kind.is_video)
    repeat(close_dialog, "", 0);
  else
    close_dialog();
  return false;
}

// ------------------------------------------------------------------ transfer

bool JinDongWeb::confirm_transfer(bool with_pauses) {
  // Each stage's button is found again: the window draws the next stage.
  for (int stage = 0; stage < 2; ++stage) {
    auto confirm = current_driver->wait_until_visible(kTransferConfirm, 10);
    if (!confirm) {
      logger().warning("转交失败，搜索到的目标无法转交");
      return false;
    }
    confirm->find_element(By::class_name, "confirm-button").click();
    // Only the wait between the two stages is optional; nothing follows the second click here.
    if (stage == 0 && with_pauses) pause(1);
  }
  return true;
}

// Searches the agent or group tab for the name and takes the first result that is not the own
// account. When the search finds nothing, it falls back to the group tab with an empty search and
// takes the first other entry there. False means that only the own account was listed, that the
// confirmation did not appear or that the fallback list was empty too.
bool JinDongWeb::transfer(const std::string& target, const std::string& emo) {
  bring_to_front();
  const auto [kind, name] = parse_trans_target(target);
  open_transfer(kTransferButton, 10, "未找到转交按钮");
  // The panel and its parts are found again before every click: the
  // console may draw them anew at any time.
  auto panel = [&] {
    return shown(kTransferPanel, 10, "转交面板未显示");
  };
  auto tab = [&](size_t which) {
    const auto tabs = children(panel().find_element(By::class_name, "chat-transfer-menue"));
    if (tabs.size() < 2) throw std::runtime_error("转交面板缺少客服和客服组页签");
    return tabs[which];
  };
  tab(kind == "组" ? 1 : 0).click();

  auto& input = lq::platform::input();
  // Empties the field with real keys, which go to whatever has the focus, hence the click first.
  // The box is returned so that the name can be typed into it straight away.
  auto clear_search = [&] {
    const Element box = panel().find_element(By::tag_name, "input");
    box.click();
    input.chord(lq::platform::kCtrl, lq::platform::Key::a);
    input.key(lq::platform::Key::backspace);
    return box;
  };
  auto results = [&] {
    auto r = children(panel().find_element(By::class_name, "chat-transfer-list"));
    // No rows at all is an error, unlike a search without a match, which shows one row reading
    // 暂无数据.
    if (r.empty()) throw std::runtime_error("转交搜索结果为空");
    return r;
  };
  const std::string& own = core().myname;

  pause(0.5);
  // The conversation confirmed still open as the name goes in.
  type_reply(clear_search(), name);
  pause(1);
  auto found = results();
  if (found.front().text() != kNoData) {
    for (const Element& r : found) {
      const std::string text = r.text();
      // The name is what precedes the bracket: "Anna(3)" is compared as "Anna", and a text without
      // a bracket is compared whole.
      if (py_strip(text.substr(0, text.find('('))) == own) continue;
      // The first other account settles the matter: if its confirmation fails, the next result is
      // not tried.
      r.click();
      pause(1);
      return confirm_transfer(true);
    }
    return false;  // only the own account
  }

  logger().warning("没有搜到对应的客服，尝试转交给任意客服");
  // The focus is asked for again because clear_search() is about to send keys once more.
  windows.at(current_idx)->set_focus();
  tab(1).click();
  clear_search();
  pause(1);
  found = results();
  if (found.front().text() == kNoData) {
    // The failed transfer is recorded with emo before the panel is closed, and the caller gets
    // false.
    save_trans_defeat(emo);
    logger().error("未找到任何在线客服");
    close_transfer();
    return false;
  }
  for (const Element& r : found) {
    if (child_at(r, {0}, "客服组").text() == own) continue;
    confirm_open();  // nothing typed here to ask it along
    r.click();
    return confirm_transfer(false);
  }
  return false;  // only the own account
}

}  // namespace lq::adapters
