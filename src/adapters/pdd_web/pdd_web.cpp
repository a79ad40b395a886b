/*
 * Runs reception on the Pinduoduo web console: it describes the console to the shared web base,
 * picks waiting rows from the chat list, turns message items into lines of talk and product names,
 * and sends text, pictures, videos and transfers. The methods work on the window at current_idx,
 * so the per-window lists such as session_containers and send_boxs must hold an entry for it.
 * Reading runs the same generic code over live elements or a snapshot of them. After a text is
 * sent, after_send deals with the console's prompt about repeated messages.
 */
#include "adapters/pdd_web/pdd_web.h"

#include <algorithm>
#include <random>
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

// Compared with the whole style attribute, so a list with any other style text counts as shown.
const char* kHidden = "display: none;";
const char* kNameHeader = "//*[normalize-space(@class)='header panel-tab-header']";
// Drawn by some consoles over the open conversation: names it in the log.
const char* kOpenRow = "//*[normalize-space(@class)='chat-item active']";
const char* kMsgList = "//ul[@class='msg-list']";
const char* kPictureInput = "//*[@accept='image/jpeg,image/jpg,image/png']";
const char* kPictureOk = "//*[@class='btn-ok']";
const char* kPictureIcon = "//*[normalize-space(@class)='chat-icon chat-icon-picture el-popover__reference']";
const char* kVideoButton = "//*[@title='发送视频']";
// Matches one class among several; the padding spaces keep a longer class that merely contains
// this word from matching.
const char* kTransferButton = "//*[contains(concat(' ', normalize-space(@class), ' '), ' transfer-chat-wrap ')]";
const char* kTransferDialog = "//*[normalize-space(@class)='el-dialog el-dialog--center tranform-chat-dialog']";
// The leading dot keeps the search inside the given row. Without it the path would start at the
// document and could find another row's button.
const char* kRowTransfer = ".//*[normalize-space(@class)='item-btn-transfer el-popover__reference']";
const char* kRemarkPopover =
    "//*[normalize-space(@class)='el-popover el-popper none-padding-popover transform-list-popover']";
const char* kRemarkBox = "//*[@class='transfer-remark-edit-box']";
const char* kFromProductPage = "当前用户来自 商品详情页";
const char* kAfterSale = "请尽快处理售后，避免平台介入";
const char* kNoAgent =
    "没有搜到对应的客服，如果您各个客服账号在线时间不确定，请你为所有可能在线的客服账号添加统一的备注，这样无论谁在线，"
    "搜这个备注都能成功转交！";
// Steps from the reply box to the send button. answer_interceptor follows the same path, because
// the repeat prompt is looked for in that very place.
const std::vector<int> kSendButtonPath = {-1, -1, -1, 2, 1};
const std::vector<std::string> kPictureExtensions = {"png", "pjp", "jpg", "pjpeg", "jpeg", "jfif", "gif", "bmp"};

template <class Node>
std::string class_of(const Node& e) {
  // A missing class reads as empty, which the row scan takes as not waiting and the message reader
  // as a possible product card.
  return e.attribute("class").value_or("");
}

// The text before the first `mark` (all of it without one).
std::string cut_before(const std::string& text, const std::string& mark) { return text.substr(0, text.find(mark)); }

// The file name of a path written with either separator.
std::string file_name(const std::string& path) {
  const size_t slash = path.find_last_of("/\\");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool is_link(const std::string& path) { return contains(path, "http://") || contains(path, "https://"); }

std::string agent_name(const Element& row) { return child_at(row, {0}, "客服名称").text(); }

// The generator sits behind a shared pointer, so copies of the returned function continue one
// sequence. n must be at least 1: n - 1 is unsigned and would wrap at 0.
PddWeb::RandomIndex system_random() {
  auto gen = std::make_shared<std::mt19937>(std::random_device{}());
  return [gen](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(*gen); };
}

}  // namespace

// Called while the base is being constructed, before this class's own members exist, so it draws
// on constants and deployment settings alone.
ConsoleSpec PddWeb::make_spec() {
  const lq::config::WebConsole console = lq::config::web_console("pddweb");
  ConsoleSpec c;
  c.platform = "pddweb";
  c.profile = lq::scripts::Platform::PddWeb;
  c.chat_id_ending = "-pddweb";
  c.window_count = &Params::pdd_count;
  c.home_url = console.url;
  c.title_fragment = "拼多多商家后台";
  c.exclude_switches = {"enable-logging", "enable-automation"};
  c.cookie_exclude_domain = console.cookie_exclude_domain;
  c.cookie_only_domain = console.cookie_only_domain;
  c.open_text = "正在打开第{n}号浏览器，打开后请自行扫码登录拼多多商家账号...";
  c.auto_login_suffix = ",成功登录后请关闭引导提示和弹窗...";
  c.manual_login_text = "第{n}号浏览器未设置账号，请手动登录。成功登录后请关闭引导提示和弹窗";
  c.record_name_first_word = true;
  c.viewed_products_text.clear();  // the core's conversion logs the viewed products
  c.sendbox_by = By::tag_name;
  c.sendbox_value = "textarea";
  c.send_button_path = kSendButtonPath;
  c.msg_list_xpath = kMsgList;
  c.msg_list_wait = 5;
  c.msg_list_warn_cut = false;
  c.open_marks = {{kOpenRow, "chat-nickname"}};
  // An address-change request answered as it is read shows no request after.
  c.changing_lines = {"]的订单修改收货地址"};
  return c;
}

PddWeb::PddWeb(Params& params, Options options, RandomIndex random_index)
    : WebConsoleBase(params, make_spec(), std::move(options)),
      random_index_(random_index ? std::move(random_index) : system_random()) {
  // Done here and not in the base's constructor, where virtual calls would not yet reach this
  // class's overrides. random_index_ is set by now too.
  open_drivers();
}

// ------------------------------------------------------------------ windows

std::optional<Element> PddWeb::find_name_element() {
  const auto headers = current_driver->find_elements(By::xpath, kNameHeader);
  // No header and a header without a nickname both give nullopt; only the nickname look-up is
  // guarded, so an error while finding the headers still goes up.
  if (headers.empty()) return std::nullopt;
  try {
    return headers.front().find_element(By::class_name, "nickname");
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::string PddWeb::read_name(const Element& name_element) { return name_element.attribute("title").value_or(""); }

bool PddWeb::close_tipup(double max_time) { return close_page_dialogs(max_time); }

// ------------------------------------------------------------------ the pass

void PddWeb::get_session_contianer() {
  auto& cached = session_containers.at(current_idx);
  std::optional<Element> list = current_driver->check_element_exist(By::class_name, "chat-list");
  // One look-up by class can land on the hidden list. Then every chat-list is examined and the
  // first one not hidden wins; if all are hidden, the first find is kept.
  if (list && list->attribute("style").value_or("") == kHidden) {
    // The console keeps a hidden list beside the one it shows.
    for (const Element& e : current_driver->find_elements(By::xpath, "//*[@class='chat-list']")) {
      if (e.attribute("style").value_or("") != kHidden) {
        list = e;
        break;
      }
    }
  }
  // Stored even when nothing was found, so an entry for a list that is gone does not linger.
  cached = list;
}

bool PddWeb::check_unreply() {
  auto& list = session_containers.at(current_idx);
  std::optional<PageSnapshot> snap;
  // The cached list, or the first one, tested and read in one command; the
  // hidden list, and what a script cannot read, go the whole look-up.
  const auto outcome = PageSnapshot::capture_found(*current_driver, list, By::class_name, "chat-list", snap);
  if (outcome != PageSnapshot::Outcome::taken || snap->root().attribute("style").value_or("") == kHidden)
    read_container(list, [&] { get_session_contianer(); }, snap);
  // `list` refers to the cached entry itself, so what get_session_contianer stored during the
  // look-up is what is tested here.
  if (!list) throw std::runtime_error("未找到会话列表");
  return read_rows(snap, *list, [&](const auto& rows) {
    for (const auto& row : rows) {
      const std::string cls = class_of(row);
      // The row's class carries its state: none, or "already-unreply", means not waiting, and any
      // other class means waiting. While seeking() holds, rows that are not waiting are examined
      // as well.
      const bool waiting = !cls.empty() && cls != "already-unreply";
      if (!waiting && !seeking()) continue;
      const auto items = row.find_elements(By::class_name, "chat-item");
      if (items.empty()) continue;
      const std::string name = items.front().find_element(By::class_name, "chat-nickname").text();
      if (!take_row(name, waiting)) continue;
      take_unreply(items.front());
      core().gust_name = name;
      if (live(row)) break;
    }
  });
}

// ------------------------------------------------------------------ the reader

std::vector<std::string> PddWeb::read_conversation() {
  auto [talk, links] = read_messages([&](const auto& elements, auto& lines, auto& titles) {
    // Reset inside the callback, so each run over the messages counts its pictures from zero, even
    // if read_messages has to run it again.
    img_count = 0;
    handle_msg_list(elements, lines, titles);
  });
  // Replaces the earlier list; these are the titles as the page shows them, not the formatted ones
  // used in the talk.
  core().watching_links = links;
  return talk;
}

std::string PddWeb::format_title(const std::string& title) {
  return lq::scripts::format_title(title, *params().goods_settings.get());
}

// Turns a picture or emoticon into one line of talk. A quiet reading names only the action and
// skips recognition. Otherwise a buyer's picture recognised as "红色外套" becomes
// "客户动作：发送了图片，图片内容为：红色外套" plus a note asking for a reply that does not describe the picture.
std::string PddWeb::recognised(const std::string& src, bool buyer, bool emoticon) {
  if (reading_quietly()) return std::string(buyer ? "客户动作：" : "你的动作：") + "发送了" + (emoticon ? "表情" : "图片");
  const nlohmann::ordered_json r = params().recongnize("", src);
  // A result that is no object, or has no string img_content, is given the text "识别失败", so one
  // comparison below covers it together with a result that says so itself.
  const std::string content =
      r.is_object() && r.contains("img_content") && r["img_content"].is_string() ? r["img_content"].get<std::string>()
                                                                                  : "识别失败";
  const std::string who = buyer ? "客户动作：" : "你的动作：";
  const std::string what = emoticon ? "表情" : "图片";
  if (content == "识别失败") return who + "发送了无法识别的" + what;
  return who + "发送了" + what + "，" + what + "内容为：" + content + "（请你不要描述" + what +
         "内容，结合对话场景回复客户即可！）";
}

template <class Node>
void PddWeb::handle_msg_list(const std::vector<Node>& msg_list, std::vector<std::string>& talk,
                             std::vector<std::string>& links) {
  // Distance from the newest message: with three items the last in the list has 0 and the first
  // has 2. It grows for every item, including those that add no line, and helps picture_allowed
  // decide which pictures are recognised.
  int position = 0;
  for (auto it = msg_list.rbegin(); it != msg_list.rend(); ++it, ++position) {
    std::optional<Node> buyer, seller, notice, system, address;
    // The first buyer, seller or notice child settles the item and ends the scan. System and
    // address children are only noted, so a buyer-item after a msg-system still makes the item a
    // buyer's message.
    for (const Node& child : it->find_elements(By::xpath, "./*")) {
      const std::string cls = class_of(child);
      if (cls == "buyer-item") {
        if (!buyer) buyer = child;
        break;
      }
      if (cls == "cs-item unread" || cls == "cs-item isread") {
        if (!seller) seller = child;
        break;
      }
      if (cls == "notify-card") {
        if (!notice) notice = child;
        break;
      }
      if (cls == "msg-system" && !system) system = child;
      if (cls == "lego-card show-middle clear-style" && !address) address = child;
    }

    if (buyer || seller) {
      const bool from_buyer = buyer.has_value();
      // A seller's item holds its content one place further on than a buyer's: index 2 against 1.
      const Node content = child_at(from_buyer ? *buyer : *seller, {from_buyer ? 1 : 2}, "消息内容");
      const std::string cls = class_of(content);
      const std::string says = from_buyer ? "客户：" : "你：";
      auto good_name = [&] { return py_strip(content.find_element(By::class_name, "good-name").text()); };
      if (cls == "msg-content") {
        const std::string text = content.text();
        // An ordinary bubble without text is taken for an emoticon, and its image is recognised
        // for either side. Emoticons do not count towards img_count.
        if (!text.empty()) {
          talk.push_back(says + text);
        } else {
          const std::string src = content.find_element(By::tag_name, "img").get_attribute("src").value_or("");
          if (from_buyer && !reading_quietly()) logger().info("表情理解中...（首次识别耗时，再次遇到此表情时不耗时）");
          talk.push_back(recognised(src, from_buyer, true));
        }
      } else if (cls == "msg-content image-msg") {
        // The seller's own pictures get a fixed line: they are neither recognised nor counted,
        // which leaves the picture allowance to the buyer's.
        if (!from_buyer) {
          talk.push_back("你的动作：发送了图片");
        } else if (core().picture_allowed(img_count, position)) {
          // Raised only for a picture that was allowed, so the next call to picture_allowed sees
          // how many were already taken in this reading.
          ++img_count;
          const std::string src = content.find_element(By::tag_name, "img").get_attribute("src").value_or("");
          if (!reading_quietly()) logger().info("图像理解中...（首次识别耗时，再次遇到此图片时不耗时）");
          talk.push_back(recognised(src, true, false));
        } else {
          talk.push_back("客户动作：发送了无法识别的图片");
        }
      } else if (cls.empty() && class_of(child_at(content, {0}, "商品卡片")) == "msg-content good-card clearfix") {
        // For this card the content element has no class and its first child carries it; the empty
        // test comes first, so that child is looked up only then.
        const std::string name = good_name();
        talk.push_back(from_buyer ? "客户：我想咨询商品[" + format_title(name) + "]"
                                  : "你：邀请您查看商品[" + format_title(name) + "]");
        // The link keeps the page's title, while the talk line carries the one from format_title.
        links.push_back(name);
      } else if (cls == "msg-content order-card") {
        const std::string name = good_name();
        const std::string rest = "的订单，订单状态为：" + content.find_element(By::class_name, "order-status").text() +
                                 "，售后状态为：" + content.find_element(By::class_name, "aftersale-status").text() +
                                 "，" + content.find_element(By::class_name, "order-id").text();
        talk.push_back(from_buyer ? "客户：我想咨询我的关于商品[" + format_title(name) + "]" + rest
                                  : "你的动作：发送了关于商品[" + format_title(name) + "]" + rest);
        links.push_back(name);
      } else if (cls == "msg-content lego-card") {
        // The card's text is added before the product is looked up, so a card without a product
        // still leaves its line and simply adds no link.
        talk.push_back(says + content.text());
        try {
          links.push_back(
              py_strip(content.find_element(By::class_name, "good").find_element(By::class_name, "name").text()));
        } catch (const std::exception&) {
          // a card without a product
        }
      } else {
        talk.push_back(says + content.text());
      }
    } else if (notice) {
      const std::string text = notice->text();
      if (contains(text, kFromProductPage)) {
        // Takes out the marker, cuts at the price and trims: "当前用户来自 商品详情页 纯棉T恤 ￥39" leaves
        // "纯棉T恤". Without a "￥" everything after the marker is kept.
        const std::string name = py_strip(cut_before(lq::text::replace_all(text, kFromProductPage, ""), "￥"));
        talk.push_back("客户动作：从商品[" + format_title(name) + "]详情页进店咨询");
        links.push_back(name);
      } else if (contains(text, kAfterSale)) {
        const std::string name = py_strip(cut_before(lq::text::replace_all(text, kAfterSale, ""), "￥"));
        talk.push_back("系统提示：客户申请了关于商品[" + format_title(name) + "]的售后，请尽快处理，避免平台介入");
        links.push_back(name);
      } else {
        talk.push_back("系统提示：" + text);
      }
    } else if (system) {
      const std::string text = system->text();
      talk.push_back("系统提示：" + text);
      // A transferred conversation: the buyer greets the new agent.
      if (contains(text, "将该会话转移给")) talk.push_back("客户：你好");
    } else if (address) {
      // Set by either label whether or not a setting allows the click, so a request that nobody
      // answers automatically still reaches the talk.
      bool requested = false;
      for (const Node& button : address->find_elements(By::tag_name, "button")) {
        const std::string label = button.text();
        if (label == "商品已发货，不可修改") {
          requested = true;
          // Each label has its own setting. With this one off the scan moves on, so an approve
          // button further along can still be reached. A quiet reading takes the same path but
          // clicks nothing.
          if (params().refuse_change_address.load()) {
            if (!reading_quietly()) button.click();
            break;
          }
        } else if (label == "同意修改") {
          requested = true;
          if (params().allow_change_address.load()) {
            if (!reading_quietly()) button.click();
            break;
          }
        }
      }
      if (requested) {
        const Node img = address->find_element(By::tag_name, "img");
        // The title comes from the text of the image's parent, up to the amount paid: "纯棉T恤 实收39"
        // gives "纯棉T恤".
        const std::string name = py_strip(cut_before(img.find_element(By::xpath, "..").text(), "实收"));
        links.push_back(name);
        talk.push_back("客户：我申请为我关于商品[" + format_title(name) + "]的订单修改收货地址");
      }
    }
  }
}

// ------------------------------------------------------------------ sending

PddWeb::Interceptor PddWeb::answer_interceptor() {
  // Takes a snapshot's node or a live element. It clicks the first button that is not "继续发送" and
  // reports answered; a prompt offering no other button is left untouched and reported as
  // only_continue.
  auto answer = [](const auto& place) {
    if (class_of(place) != "repeat-interceptor-popup") return Interceptor::none;
    for (const auto& button : place.find_elements(By::tag_name, "button")) {
      if (button.text() != "继续发送") {
        button.click();
        return Interceptor::answered;
      }
    }
    return Interceptor::only_continue;
  };
  // The place beside the box, read in one command when it fits.
  const Element& box = *send_boxs.at(current_idx);
  std::optional<PageSnapshot> snap;
  // A refused capture ends the check as no prompt. A misfit, or a snapshot lacking something the
  // answer needs, falls through to the same check with element calls.
  switch (PageSnapshot::capture_path(*current_driver, box, kSendButtonPath, snap)) {
    case PageSnapshot::Outcome::refused: return Interceptor::none;
    case PageSnapshot::Outcome::taken:
      try {
        return answer(snap->root());
      } catch (const SnapshotMiss&) {
        // read below with element calls
      }
      break;
    case PageSnapshot::Outcome::misfit: break;
  }
  const auto place = wdt::find_child_by_path(box, kSendButtonPath);
  if (!place) return Interceptor::none;
  return answer(*place);
}

// More than a question: when the prompt is there, this may click it away through
// answer_interceptor. It is true for a prompt answered and for one that can only continue.
bool PddWeb::check_repeat() { return answer_interceptor() != Interceptor::none; }

void PddWeb::after_send(const std::string& text) {
  pause(0.5);
  // The console refuses a text it has just seen: it goes again, one more
  // random character each time, until the interceptor stays away.
  std::string again = text;
  bool only_continue = false;
  // Returning true ends the rounds, and only_continue does so as well. That is why it is tested
  // first afterwards: by then settled is true although the message was held back.
  const bool settled = repeat(
      [&] {
        switch (answer_interceptor()) {
          case Interceptor::none: return true;
          case Interceptor::only_continue: only_continue = true; return true;
          case Interceptor::answered: break;
        }
        // The additions pile up: "你好" goes again as "你好a", then "你好ab", so no attempt equals an
        // earlier one.
        again += random_char.at(random_index_(random_char.size()));
        const Element box = *send_boxs.at(current_idx);
        std::optional<lq::webdriver::ListLook> look = enter_text(box, again, std::nullopt, false);
        press_send(box, *send_buttons.at(current_idx), again, std::move(look));
        // Sending proves nothing yet; false asks for another round, which looks whether the prompt
        // came back.
        return false;
      },
      "", 0);
  if (only_continue)
    logger().warning("消息被识别为重复消息，拦截提示只能继续发送，本条消息未再修改：" + text);
  else if (!settled)
    logger().warning("消息多次被识别为重复消息，已放弃本条消息：" + text);
}

// Links go out as text and videos to send_video. A local picture must exist and have a listed
// extension; it is first handed to the page's file input, and any exception on that way leads to
// send_img_slow.
bool PddWeb::send_img(const std::string& path) {
  if (is_link(path)) {
    core().send_msg(path);
    return true;
  }
  // Decided before the file check, because send_video searches the console's own picture space by
  // name and needs no local file.
  if (contains(path, ".mp4")) return send_video(path);
  logger().warning("正在发送图片，请确保图片路径：" + path + "存在！");
  if (!lq::tools::is_file_exists(path)) {
    logger().info("图片不存在，请检查路径是否正确");
    return false;
  }
  const std::string name = file_name(path);
  const size_t dot = name.rfind('.');
  // Only what follows the last dot counts: "a.b.png" gives "png".
  const std::string ext = dot == std::string::npos ? name : name.substr(dot + 1);
  if (std::find(kPictureExtensions.begin(), kPictureExtensions.end(), ext) == kPictureExtensions.end()) {
    logger().warning("请检查路径：" + path + "是否为图片文件！");
    return false;
  }
  // Stands before the try, so an exception from it leaves send_img instead of starting the slow
  // way.
  confirm_open();
  try {
    bring_to_front();
    // Giving the path to the file input selects the file without the system's Open dialog.
    current_driver->find_element(By::xpath, kPictureInput).send_keys(path);
    pause(1);
    const Element ok = shown(kPictureOk, 10, "图片确认按钮未显示");
    pause(0.5);
    // Asked again because waiting for the button took time and the click below is what sends the
    // picture.
    confirm_open();
    ok.click();
    return true;
  } catch (const std::exception& e) {
    core().report(LogLevel::warning,
                  std::string("快速发图模式失败，正在慢速发图，重新开始接待可能可以解决问题。原因：") + e.what());
  }
  return send_img_slow(path);
}

bool PddWeb::file_dialog_open() {
  // Looked up by handle again, so the window's children are current.
  const auto kids = lq::platform::desktop().element(windows_handle.at(current_idx))->children();
  // Only the first child is looked at; a window without children counts as having no dialog.
  return !kids.empty() && kids.front()->name() == "打开";
}

// Sends through the system's Open dialog: click the icon until the dialog is there, paste the
// path, press Enter, then confirm in the page. False means the dialog never opened or the icon
// could not be clicked; a missing confirm button surfaces as an exception.
bool PddWeb::send_img_slow(const std::string& path) {
  const Element icon = current_driver->find_element(By::xpath, kPictureIcon);
  icon.click();
  pause(1);
  std::string click_failed;
  const bool open = repeat(
      [&] {
        // Tested before clicking, so the first round checks the click made above and a dialog
        // already open is not clicked over.
        if (file_dialog_open()) return true;
        try {
          icon.click();
          pause(1);
        } catch (const std::exception& e) {
          click_failed = e.what();
          // Returns true only to stop the rounds. The stored message marks this as a failure,
          // which is why it is tested beside `open` below.
          return true;
        }
        return false;
      },
      "", 0);
  if (!open || !click_failed.empty()) {
    core().report(LogLevel::warning, "图片发送失败：" + (click_failed.empty() ? std::string("文件选择窗口未打开")
                                                                        : "图片按钮点击失败：" + click_failed));
    return false;
  }
  auto& input = lq::platform::input();
  // From here on the keys go to whatever has the focus, so this may only run once the dialog was
  // seen open.
  lq::platform::clipboard().set_text(path);
  input.chord(lq::platform::kCtrl, lq::platform::Key::v);
  pause(1);
  input.key(lq::platform::Key::enter);
  pause(1);
  // A dialog still open after Enter is dismissed with Escape. The outcome is not read here: if the
  // picture was not taken, the wait for the confirm button tells.
  repeat(
      [&] {
        if (!file_dialog_open()) return true;
        input.key(lq::platform::Key::escape);
        pause(0.5);
        return false;
      },
      "", 0);
  const Element ok = shown(kPictureOk, 10, "图片确认按钮未显示");
  pause(0.5);
  confirm_open();
  ok.click();
  return true;
}

bool PddWeb::send_video(const std::string& path) {
  if (is_link(path)) {
    core().send_msg(path);
    return true;
  }
  logger().warning("正在发送视频，请确保拼多多图片空间中有“" + path + "”存在！");
  confirm_open();
  current_driver->find_element(By::xpath, kVideoButton).click();
  pause(0.5);
  const Element picker = current_driver->find_element(By::class_name, "send-video-tips");
  const Element search = picker.find_element(By::tag_name, "input");
  // The search uses the bare name up to its first dot: "D:/v/demo.mp4" becomes "demo". A name
  // without a dot is used whole.
  const std::string name = file_name(path);
  search.click();
  pause(0.5);
  type_into(search, name.substr(0, name.find('.')));
  pause(0.5);
  // Takes the first video the picker offers, so the pause after typing matters: it gives the
  // search time to narrow the list.
  const Element send = picker.find_element(By::class_name, "video-item").find_element(By::tag_name, "button");
  confirm_open();
  send.click();
  return true;
}

// ------------------------------------------------------------------ transfer

void PddWeb::close_trans_tipup() {
  // The window in front and focused: the click below must land on it.
  bring_to_front();
  const lq::platform::ElementPtr window = windows.at(current_idx);
  window->set_focus();
  const lq::platform::Rect r = window->bounding_rectangle();
  const int x = (r.left + r.right) / 2;
  // Halfway across and four fifths down the window: left 200, right 1400, top 100, bottom 1100
  // gives the point 800, 900.
  const int y = r.top + static_cast<int>((r.bottom - r.top) * 0.8);
  lq::platform::input().click({x, y});
}

void PddWeb::close_transfer() { close_trans_tipup(); }

// Hands the open conversation to another agent with `emo` as the remark. Agents matching the
// search are preferred; if the search shows no rows at all, the first other agent in the full list
// is taken. True means the remark was submitted, not that the console confirmed the move.
bool PddWeb::transfer(const std::string& target, const std::string& emo) {
  // The full-width colon is preferred, and the part after the separator is searched: "转接：小王"
  // searches "小王". A target without a colon is searched whole.
  const std::string sep = contains(target, "：") ? "：" : contains(target, ":") ? ":" : "：";
  const auto parts = lq::text::split(target, sep);
  const std::string name = parts.size() > 1 ? parts[1] : target;

  open_transfer(kTransferButton, 0, "未找到转移会话按钮");
  // The dialog and its parts are found again before every use: the console
  // may draw them anew at any time.
  auto dialog = [&] {
    return shown(kTransferDialog, 10, "转移会话窗口未显示");
  };
  auto rows = [&] { return dialog().find_element(By::tag_name, "tbody").find_elements(By::xpath, "./*"); };
  auto search = [&] { return dialog().find_element(By::tag_name, "input"); };
  const std::string& me = core().myname;

  dialog();
  pause(0.5);
  search().clear();
  type_into(search(), name);
  // Gives the console time to filter; rows read too early could still be those of the unfiltered
  // list.
  pause(1);
  std::vector<Element> found = rows();
  if (!found.empty()) {
    // Our own account can match as well and must not receive the buyer. If it was the only match,
    // the transfer ends here without trying the full list.
    found.erase(std::remove_if(found.begin(), found.end(), [&](const Element& r) { return agent_name(r) == me; }),
                found.end());
    if (found.empty()) {
      logger().error(kNoAgent);
      close_trans_tipup();
      return false;
    }
    // Several agents may share one remark and all match, so one is drawn at random. `found` is not
    // empty here, as the random index requires.
    const Element& row = found.at(random_index_(found.size()));
    row.find_element(By::xpath, kRowTransfer).click();
    pause(1);
    std::optional<Element> popover;
    // Runs through all direct children of the body without stopping, so the last matching popover
    // is used. Waiting for one by its full class happens only if none is found.
    for (const Element& e : current_driver->find_element(By::tag_name, "body").find_elements(By::xpath, "./*"))
      if (contains(class_of(e), "transform-list-popover")) popover = e;
    if (!popover) popover = current_driver->wait_until_visible(kRemarkPopover, 10);
    if (!popover) throw std::runtime_error("转移备注窗口未显示");
    // The conversation confirmed still open as the remark goes in, before it is submitted.
    type_reply(popover->find_element(By::class_name, "el-input__inner"), emo);
    pause(0.5);
    popover->find_element(By::class_name, "edit-submit-span").click();
    return true;
  }

  // Reached only when the search gave no rows: the error is logged, then the search is emptied to
  // see every agent listed.
  logger().error(kNoAgent);
  search().clear();
  pause(0.5);
  const std::vector<Element> all = rows();
  if (all.empty()) {
    // Only an entirely empty list records the failed transfer with its remark; finding nobody but
    // ourselves further down does not.
    save_trans_defeat(emo);
    close_trans_tipup();
    return false;
  }
  // The first agent who is not us, in the list's order; no random draw here.
  const auto other = std::find_if(all.begin(), all.end(), [&](const Element& r) { return agent_name(r) != me; });
  if (other == all.end()) {
    // Only our own account is online: nobody to hand the buyer to.
    close_trans_tipup();
    return false;
  }
  other->find_element(By::xpath, kRowTransfer).click();
  const Element box = shown(kRemarkBox, 10, "转移备注框未显示");
  type_reply(box.find_element(By::tag_name, "input"), emo);
  pause(0.5);
  box.find_element(By::class_name, "edit-submit-span").click();
  return true;
}

}  // namespace lq::adapters
