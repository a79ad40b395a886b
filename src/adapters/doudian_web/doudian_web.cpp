/*
 * Receives buyers in the workspace's web page by reading and clicking its elements. A pass picks a
 * waiting row in check_unreply, which hands the buyer's name to the core; read_conversation then
 * turns the message elements into speaker lines and collects the product titles beside them.
 * Replies with files go through the message box's file inputs, and transfers through the
 * workspace's own panel. The members of the base, such as current_driver, current_idx and
 * send_boxs, say which window all of this acts on. Before a send or a transfer is completed, the
 * conversation is confirmed to be still open.
 */
#include "adapters/doudian_web/doudian_web.h"

#include <algorithm>
#include <stdexcept>

#include "config/deploy.h"
#include "json/text.h"
#include "params/params.h"
#include "platform/platform.h"
#include "scripts/context.h"
#include "scripts/sending.h"
#include "webdriver/webdriver_tools.h"

namespace lq::adapters {

namespace wdt = lq::WebDriverTools;
using lq::scripts::FileCheck;
using lq::text::contains;
using lq::text::py_strip;
using lq::text::split;

namespace {

const char* kGreeting = "很高兴为您服务，请问有什么可以帮您";
const char* kMaxServiceMark = "//*[@data-guide='MAX_SERVICE_NUM']";
const char* kModal = "//*[@class='auxo-modal']";
const char* kVideoConfirm = "//div[@class=\"auxo-modal-content\"]";
const char* kTransferButton = "//*[@data-qa-id=\"qa-transfer-conversation\"]";
const char* kTransferEntries = "//*[@data-qa-id=\"qa-transfer-customer\"]";
// Drawn by some workspaces over the open conversation: names it in the log.
const char* kChatTitle = "//*[@data-qa-id=\"qa-chat-title\"]";

// Clicks the first image of `modal` whose class is missing or empty: the
// close mark of the workspace's pop-up.
bool click_close_mark(const Element& modal) {
  // A missing class and an empty one count alike. Only the first such image is clicked, and false
  // means that the pop-up had none.
  for (const Element& img : modal.find_elements(By::tag_name, "img")) {
    const auto cls = img.attribute("class");
    if (!cls || cls->empty()) {
      img.click();
      return true;
    }
  }
  return false;
}

// The read or unread mark is what tells our own pictures and cards from the buyer's.
bool read_mark(const std::string& text) { return contains(text, "已读") || contains(text, "未读"); }

// The entries of the transfer panel that show a name.
std::vector<Element> transfer_entries(const Element& popup) {
  // Entries without text are left out, so an empty result means that the panel offers nobody to
  // click.
  std::vector<Element> out;
  for (const Element& e : popup.find_elements(By::xpath, kTransferEntries))
    if (!e.text().empty()) out.push_back(e);
  return out;
}

}  // namespace

ConsoleSpec DouDianWeb::make_spec() {
  const lq::config::WebConsole console = lq::config::web_console("doudianweb");
  ConsoleSpec c;
  c.platform = "doudianweb";
  c.profile = lq::scripts::Platform::DouDianWeb;
  c.chat_id_ending = "-doudianweb";
  c.window_count = &Params::doudian_count;
  c.home_url = console.login_url;
  c.work_url = console.url;
  c.title_fragment = "抖店登录-抖店后台-抖音电商后台";
  c.cookie_exclude_domain = console.cookie_exclude_domain;
  c.cookie_only_domain = console.cookie_only_domain;
  c.open_text = "正在打开第{n}号浏览器，打开后请自行扫码登录抖店账号...";
  c.auto_login_suffix = ",成功登录后请将弹窗关闭！";
  c.manual_login_text = "第{n}号浏览器未设置账号，请手动登录。成功登录后请将弹窗关闭！";
  c.adopt_candidate_text = "对接抖店窗口：";
  c.sendbox_by = By::tag_name;
  c.sendbox_value = "textarea";
  // In these element paths -1 goes up to the parent and a number from 0 picks a child, so this one
  // goes up once, then down through child 3 and child 2.
  c.send_button_path = {-1, 3, 2};
  c.msg_list_xpath = "//*[@class='msgItemWrap']";
  c.msg_list_wait = 5;
  c.msg_list_path = {-1};
  c.open_marks = {{kChatTitle, ""}};
  return c;
}

// The windows are opened here, once the base is complete: during a base constructor, virtual calls
// do not reach this class's overrides.
DouDianWeb::DouDianWeb(Params& params, Options options) : WebConsoleBase(params, make_spec(), std::move(options)) {
  open_drivers();
}

// ------------------------------------------------------------------ windows

std::optional<Element> DouDianWeb::find_name_element() {
  // The mark exists only in the workspace. Without it the page is either the back office, known by
  // menu_app and left for the workspace at once, or something else, such as the login page, which
  // gives nullopt.
  auto marks = current_driver->find_elements(By::xpath, kMaxServiceMark);
  if (marks.empty()) {
    // The back office after a sign-in on the login page: on to the
    // workspace, whose name is read at once when it shows, so that the
    // login is saved in the pass that found the sign-in.
    if (!current_driver->check_element_exist(By::id, "menu_app")) return std::nullopt;
    current_driver->get(spec().work_url);
    current_driver->wait_for_page_loaded();
    marks = current_driver->find_elements(By::xpath, kMaxServiceMark);
    if (marks.empty()) return std::nullopt;
  }
  return wdt::find_child_by_path(marks.front(), {-1, -1, -1, 0});
}

// Looks at the page as it stands and ignores the time allowed; close_modal_within is the variant
// that waits. True only when a close mark was clicked.
bool DouDianWeb::close_tipup(double /*max_time*/) {
  auto modal = current_driver->check_element_exist(By::class_name, "auxo-modal");
  return modal && click_close_mark(*modal);
}

void DouDianWeb::close_modal_within(double seconds) {
  if (auto modal = current_driver->wait_until_visible(kModal, seconds)) click_close_mark(*modal);
}

bool DouDianWeb::before_restart_reload() {
  close_modal_within(1);
  return false;
}

void DouDianWeb::after_restart_reload() { close_modal_within(1); }

// ------------------------------------------------------------------ the pass

bool DouDianWeb::check_unreply() {
  auto& container = session_containers.at(current_idx);
  std::optional<PageSnapshot> snap;
  if (!read_found(container, By::class_name, "ReactVirtualized__Grid__innerScrollContainer", snap)) return false;
  return read_rows(snap, *container, [&](const auto& rows) {
    for (const auto& row : rows) {
      const std::string label = child_at(row, {0, 3}, "会话等待时间").text();
      // A row is waiting when its label holds a unit of time, as in "20秒" or "3分". Other rows are
      // read on only while seeking.
      const bool waiting = contains(label, "分") || contains(label, "秒") || contains(label, "小时");
      if (!waiting && !seeking()) continue;
      const std::string name = py_strip(child_at(row, {0, 2, 0}, "会话客户名").text());
      // A refused row leaves the core's buyer as it was. The name is set only after the row has
      // been taken; when the loop goes on, the last row taken gives the name.
      if (!take_row(name, waiting)) continue;
      take_unreply(row);
      core().gust_name = name;
      if (live(row)) break;
    }
  });
}

// ------------------------------------------------------------------ the reader

std::vector<std::string> DouDianWeb::read_conversation() {
  auto [talk, links] = read_messages([&](const auto& elements, auto& lines, auto& titles) {
    // Reset inside the callback, so that each run over the messages starts with the full picture
    // allowance.
    img_count = 0;
    handle_msg_list(elements, lines, titles);
  });
  // The standing greeting is dropped whoever the line names as speaker, so it does not count as
  // part of the talk.
  talk.erase(std::remove_if(talk.begin(), talk.end(), [](const std::string& l) { return contains(l, kGreeting); }),
             talk.end());
  core().watching_links = links;
  return talk;
}

std::string DouDianWeb::format_title(const std::string& title) {
  return lq::scripts::format_title(title, *params().goods_settings.get());
}

template <class Node>
std::string DouDianWeb::picture_line(const std::string& text, const std::vector<Node>& imgs, int position) {
  // Our own pictures are settled first, so they never use up the allowance counted in img_count.
  if (read_mark(text)) return "你的动作：发送了无法识别的图片";
  if (!core().picture_allowed(img_count, position) || reading_quietly()) return "客户动作：发送了无法识别的图片";
  // Needs at least one image, which the caller ensures. The first image not marked as an avatar is
  // taken, and one without alt text qualifies too: with "头像" and "" the second is chosen. If all
  // are avatars, the last one stays.
  const Node* picture = &imgs.back();
  for (const Node& img : imgs)
    if (img.attribute("alt").value_or("") != "头像") {
      picture = &img;
      break;
    }
  // Counted before the recognition, so an attempt that fails or throws has used its share as well.
  ++img_count;
  const std::string src = picture->get_attribute("src").value_or("");
  logger().info("图像理解中...（首次识别耗时，再次遇到此图片时不耗时）");
  const ojson r = params().recongnize("", src);
  // An answer without text content fails the whole reading, while the plain answer "识别失败" only
  // makes the picture an unrecognised one.
  if (!r.is_object() || !r.contains("img_content") || !r["img_content"].is_string())
    throw std::runtime_error("图片识别结果没有内容");
  const std::string content = r["img_content"].get<std::string>();
  if (content == "识别失败") return "客户动作：发送了无法识别的图片";
  return "客户动作：发送了图片，图片内容为：" + content + "（请你不要描述图片内容，结合对话场景回复客户即可！）";
}

template <class Node>
void DouDianWeb::handle_msg_list(const std::vector<Node>& msg_list, std::vector<std::string>& talk,
                                 std::vector<std::string>& links) {
  // Counts messages from the newest, which is 0; picture_line uses it to decide whether a picture
  // is recent enough to be recognised.
  int position = 0;
  for (auto it = msg_list.rbegin(); it != msg_list.rend(); ++it, ++position) {
    const Node& msg = *it;
    const auto bubbles = msg.find_elements(By::class_name, "leaveMessage");
    const auto cards = msg.find_elements(By::class_name, "chatd-card-main");
    const auto imgs = msg.find_elements(By::tag_name, "img");
    const std::string text = msg.text();

    // A picture message has no bubble, card or browsing notice, but more than one image. With a
    // single image the message matches no branch and adds no line.
    if (bubbles.empty() && cards.empty() && !contains(text, "用户正在查看") && imgs.size() > 1) {
      talk.push_back(picture_line(text, imgs, position));
    } else if (!cards.empty()) {
      // Our own card gives no product title, so it does not appear as something the buyer looked
      // at. The continue still advances position.
      if (read_mark(text)) {
        talk.push_back("你的动作：发送了卡片消息");
        continue;
      }
      const std::string card = cards.front().text();
      if (contains(card, "来自电商小助手的推荐") || contains(card, "邀请下单")) {
        // The title is the last line before the price: "邀请下单\n蓝色水杯\n￥39" is cut to "邀请下单\n蓝色水杯"
        // and gives "蓝色水杯". Without a price line the last line of the whole card is used.
        const std::string before_price = card.substr(0, card.find("\n￥"));
        const std::string title = py_strip(split(before_price, "\n").back());
        talk.push_back("客户：我想咨询商品[" + format_title(title) + "]");
        // The list keeps the title as the page shows it; only the talk line gets the formatted
        // one.
        links.push_back(title);
      } else if (contains(card, "订单号")) {
        // An order card is read by line: the order number first, the after-sale status second and
        // the title third. A card of any other kind adds nothing.
        const auto lines = split(card, "\n");
        if (lines.size() < 3) throw std::runtime_error("订单卡片不足三行：" + card);
        const std::string& title = lines[2];
        talk.push_back("客户：我想咨询我的关于商品[" + format_title(title) + "]的订单（提示：订单售后状态为：" + lines[1] +
                       "，订单编号为：" + lines[0] + "）");
        links.push_back(title);
      }
    } else if (contains(text, "用户正在查看")) {
      if (contains(text, "用户正在查看商品")) {
        const std::string marker = "用户正在查看商品，来自电商小助手的推荐";
        const size_t at = text.find(marker);
        if (at == std::string::npos) throw std::runtime_error("商品浏览提示缺少推荐文字：" + text);
        // What follows the marker, up to the price sign or else to the end, is the title:
        // "…推荐\n蓝色水杯\n￥39" gives "蓝色水杯".
        const std::string rest = text.substr(at + marker.size());
        const std::string title = py_strip(rest.substr(0, rest.find("￥")));
        talk.push_back("客户动作：从商品[" + format_title(title) + "]详情页发起咨询");
        links.push_back(title);
      } else if (contains(text, "用户正在查看订单")) {
        // In this notice the title is the fifth line, index 4, hence the minimum of five.
        const auto lines = split(text, "\n");
        if (lines.size() < 5) throw std::runtime_error("订单浏览提示不足五行：" + text);
        const std::string title = py_strip(lines[4]);
        talk.push_back("客户动作：从订单[" + format_title(title) + "]详情页发起咨询");
        links.push_back(title);
      }
    } else if (!bubbles.empty()) {
      const std::string cls = bubbles.front().attribute("class").value_or("");
      const std::string speaker = contains(cls, "messageIsMe") ? "你" : "客户";
      const std::string said = bubbles.front().text();
      if (!said.empty()) {
        talk.push_back(speaker + "：" + said);
      } else {
        // A bubble without text holds emoticons, which are told by their alt texts: "头像", "[微笑]"
        // and "[玫瑰]" give "[微笑][玫瑰]". Here a missing alt is an error, unlike in picture_line.
        std::string names;
        for (const Node& img : imgs) {
          const auto alt = img.attribute("alt");
          if (!alt) throw std::runtime_error("表情图片没有alt属性");
          if (*alt != "头像") names += *alt;
        }
        talk.push_back(speaker + "：发送了表情：" + names);
      }
    }
  }
}

// ------------------------------------------------------------------ sending

void DouDianWeb::upload(const std::string& path, size_t which, const char* missing) {
  bring_to_front();
  // Must run before send_boxs is read below, as the file inputs are looked for under the box's
  // parent.
  get_sendbox();
  const Element editor = child_at(*send_boxs.at(current_idx), {-1}, "输入框");
  const auto inputs = editor.find_elements(By::tag_name, "input");
  if (inputs.size() <= which) throw std::runtime_error(missing);
  // Keys sent to a file input set its file directly, so no file dialog opens. The pause gives the
  // page time to take the file.
  inputs[which].send_keys(path);
  pause(1);
}

bool DouDianWeb::send_img(const std::string& path) {
  // A link goes out as message text and a video moves to send_video. The default case returns
  // false with nothing uploaded.
  switch (lq::scripts::check_picture_file(path, logger())) {
    case FileCheck::link: core().send_msg(path); return true;
    case FileCheck::video: return send_video(path);
    case FileCheck::upload: break;
    default: return false;
  }
  upload(path, 0, "未找到图片上传控件");
  confirm_open(send_boxs.at(current_idx));
  // This is a key press of the system, not of the page: it lands wherever the focus is, so it
  // relies on upload having brought the window to the front.
  lq::platform::input().key(lq::platform::Key::enter);
  return true;
}

bool DouDianWeb::send_video(const std::string& path) {
  switch (lq::scripts::check_video_file(path, logger())) {
    case FileCheck::link: core().send_msg(path); return true;
    case FileCheck::upload: break;
    default: return false;
  }
  upload(path, 1, "未找到视频上传控件");
  auto confirm = current_driver->wait_until_visible(kVideoConfirm, 2);
  // A dialog that does not show is reported and returned as false, while one with too few buttons
  // throws.
  if (!confirm) {
    core().report(LogLevel::info, "发送视频:" + path + "失败：视频确认框在2秒内未显示");
    return false;
  }
  const auto buttons = confirm->find_elements(By::tag_name, "button");
  if (buttons.size() < 2) throw std::runtime_error("视频确认框缺少发送按钮");
  confirm_open();
  // The second button is the one that sends.
  buttons[1].click();
  return true;
}

// ------------------------------------------------------------------ transfer

void DouDianWeb::click_sure_trans() {
  // The warning shows only after a moment, if at all. Finding none is normal and means that the
  // transfer needs no further consent.
  pause(1);
  const auto popovers = current_driver->find_elements(By::class_name, "auxo-popover-buttons");
  if (popovers.empty()) return;
  for (const Element& b : popovers.front().find_elements(By::tag_name, "button")) {
    if (contains(b.text(), "仍要转接")) {
      b.click();
      return;
    }
  }
}

bool DouDianWeb::transfer(const std::string& target, const std::string& emo) {
  bring_to_front();
  const auto [kind, name] = parse_trans_target(target);
  auto& input = lq::platform::input();
  // The keys go to whatever has the focus, so the search box must be clicked before this is
  // called.
  auto clear_box = [&] {
    input.chord(lq::platform::kCtrl, lq::platform::Key::a);
    input.key(lq::platform::Key::backspace);
  };

  const Element button = open_transfer(kTransferButton, 10, "未找到转接按钮");
  pause(0.5);
  // The pop-up and its parts are found again before every click: the
  // workspace may draw them anew at any time.
  auto popup = [&] { return child_at(button, {-1, -1, -1, 0}, "转接弹窗"); };
  auto tab = [&](size_t which) {
    const auto tabs = popup().find_elements(By::class_name, "auxo-tabs-tab-btn");
    if (tabs.size() < 2) throw std::runtime_error("转接弹窗缺少客服和技能组页签");
    return tabs[which];
  };
  auto search_box = [&](size_t which) {
    const auto boxes = popup().find_elements(By::tag_name, "input");
    if (boxes.size() <= which) throw std::runtime_error("转接弹窗缺少搜索框");
    return boxes[which];
  };
  // Picks both the tab and its search box: 1 for a group, 0 for every other kind.
  const size_t which = kind == "组" ? 1 : 0;
  tab(which).click();
  pause(0.5);
  const Element box = search_box(which);
  box.click();
  clear_box();
  pause(0.5);
  // The conversation confirmed still open as the name goes in.
  type_reply(box, name);
  pause(1);

  auto entries = transfer_entries(popup());
  // The fallback uses the agents' tab even when a group was asked for. Clearing its search box
  // lifts the filter, so whoever is listed can be taken.
  if (entries.empty()) {
    logger().warning("没有搜到对应的客服，尝试转交给任意客服");
    tab(0).click();
    search_box(0).click();
    pause(0.5);
    clear_box();
    pause(1);
    entries = transfer_entries(popup());
    if (!entries.empty()) confirm_open();  // nothing typed here to ask it along
  }
  if (!entries.empty()) {
    // The first entry wins. The result is true once it is clicked, whether or not a warning had to
    // be confirmed.
    entries.front().click();
    click_sure_trans();
    return true;
  }
  save_trans_defeat(emo);
  logger().error("未找到任何在线客服");
  close_transfer();
  return false;
}

}  // namespace lq::adapters
