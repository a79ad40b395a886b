// The conversation reader: the open conversation's message containers
// into talk lines, viewed products, the customer's name and the reception
// nickname; pictures through the client's image viewer, emoticons from the
// screen, both described by the vendor's image recognition.
#include <algorithm>
#include <filesystem>
#include <regex>

#include "adapters/qianniu/qianniu.h"
#include "json/text.h"
#include "params/params.h"
#include "platform/query.h"
#include "scripts/context.h"
#include "tools/image.h"
#include "tools/screen.h"
#include "tools/ui_tree.h"

namespace lq::adapters::qianniu {
namespace {

using namespace std::chrono_literals;
using lq::text::contains;
using platform::Conditions;
using platform::Key;
using platform::Point;
namespace fs = std::filesystem;

// The name that marks a message list: its first child carries it. The path check and the global
// search both rely on it.
const char* kLastMessage = "最后一条消息";
const char* kFailed = "识别失败";

// Integer division rounds towards zero, which would be up for negative sums; screen coordinates
// are negative on a monitor left of or above the primary one. For -3 and 0 the sum is -3 and the
// result -(4 / 2) = -2, not -1.
int floor_half(int a, int b) {
  const int s = a + b;
  return s >= 0 ? s / 2 : -((-s + 1) / 2);
}

// The centre with both coordinates rounded down.
Point floor_centre(const Rect& r) { return {floor_half(r.left, r.right), floor_half(r.top, r.bottom)}; }

// A null, childless or failing element simply answers false, so the caller goes on to its next way
// of finding the list.
bool is_message_list(const ElementPtr& e) {
  if (!e) return false;
  try {
    auto kids = e->children();
    return !kids.empty() && kids.front()->name() == kLastMessage;
  } catch (const platform::PlatformError&) {
    return false;
  }
}

// The title of a product card's kind text: the text before " 月销".
std::string card_title(const std::string& kind) {
  const size_t at = kind.find(" 月销");
  return at == std::string::npos ? kind : kind.substr(0, at);
}

// Throws when there is no child, which keeps that case apart from a child whose name is empty.
std::string name_of_first_child(const ElementPtr& e) {
  auto kids = e->children();
  if (kids.empty()) throw platform::PlatformError("控件没有子控件");
  return kids.front()->name();
}

}  // namespace

std::string QianNiu::format_title(const std::string& orignal_title) const {
  // Used for the titles inside talk lines; watching_links receives the title as read.
  return scripts::format_title(orignal_title, *params_.goods_settings.get());
}

// handle_container takes a read or unread tag as the sign of a seller message when no known name
// matched. The answer is -1 without one.
int QianNiu::find_read_tag_index(const std::vector<ElementPtr>& msg_details_list) {
  for (size_t i = 0; i < msg_details_list.size(); ++i) {
    const std::string n = msg_details_list[i]->name();
    if (n == "已读" || n == "未读") return static_cast<int>(i);
  }
  return -1;
}

// Stricter than is_control_in_main_window: top and bottom must both lie in the area, since an
// emoticon is captured from the screen and a cut-off one would be captured with whatever covers
// it.
bool QianNiu::emotion_msg_in_container(const ElementPtr& control) {
  const Rect area = msg_container->bounding_rectangle();
  const Rect r = control->bounding_rectangle();
  return r.bottom <= area.bottom && r.top >= area.top;
}

// Finds the message list by fixed child paths, falling back to a search by name, then empties the
// core's reading and fills it from the list. It throws when no list or message area is found, and
// in that case the previous reading is still in place.
void QianNiu::find_message_document(bool log_name) {
  focus_window();
  const int count = static_cast<int>(window_->children().size());
  std::optional<std::vector<int>> doc_path;
  // The window's child that holds the chat is not at a fixed index, so each one from 1 on is tried
  // as the first step of the path. The rest of the path stays as configured.
  for (int i = 1; i < count; ++i) {
    paths.msg_document[0] = i;
    ElementPtr e = find_child(window_, paths.msg_document);
    if (!e) {
      // Nothing at this path: the client shows too little (narrator mode off).
      log().error(
          "无法获取千牛聊天记录，请确保讲述人模式已开启！请前往设置->通用->勾选开启讲述人模式并且退出并重新登录千牛客户端！\n"
          "接待已停止，请设置完成后重新登录千牛再开始接待");
      continue;
    }
    std::string name;
    try {
      name = e->name();
    } catch (const platform::PlatformError&) {
      continue;
    }
    if (name == "千牛消息聊天") {
      // Copied because an empty doc_path is what later signals that no index matched;
      // paths.msg_document itself holds the last index tried either way.
      doc_path = paths.msg_document;
      break;
    }
  }

  const char* kGlobal = "快速模式<get_msg_document>失败，采用全局检索，请及时发聩，以尽快解决";
  // The marker element is a child of the list, so its parent is the list. Throwing here spares
  // both callers a null test.
  auto search_list = [&](const ElementPtr& below) {
    std::vector<ElementPtr> hits;
    lq::tools::auto_depth_first_find_one(below, kLastMessage, hits);
    if (hits.empty()) throw platform::PlatformError("找不到千牛的消息列表");
    ElementPtr list = hits.front()->parent();
    if (!list) throw platform::PlatformError("找不到千牛的消息列表");
    return list;
  };
  ElementPtr list;
  if (!doc_path) {
    log().warning(kGlobal);
    list = search_list(window_);
    ElementPtr area = list;
    // Without a document path the message area is taken to be the ancestor five levels above the
    // list; msg_path is left as it was.
    for (int i = 0; i < 5 && area; ++i) area = area->parent();
    if (!area) throw platform::PlatformError("找不到千牛的消息区域");
    msg_container = area;
  } else {
    const auto& from_doc = paths.msg_container_from_msg_document;
    msg_path = *doc_path;
    // With the default paths and the document found under child 2, this gives {2, 0, 0, 0}
    // followed by five zeros.
    msg_path.insert(msg_path.end(), from_doc.begin(), from_doc.end());
    list = find_child(window_, msg_path);
    // The window's direct child that contains the document serves as the message area for
    // scrolling and visibility tests.
    msg_container = find_child(window_, {(*doc_path)[0]});
    if (!msg_container) throw platform::PlatformError("找不到千牛的消息区域");
    if (!is_message_list(list)) {
      msg_path = *doc_path;
      msg_path.push_back(1);
      // The second layout differs in the first step below the document, which is 1 instead of the
      // configured one: {2, 0, 0, 0, 1, 0, 0, 0, 0} in the default case. The test for empty guards
      // begin() + 1.
      if (!from_doc.empty()) msg_path.insert(msg_path.end(), from_doc.begin() + 1, from_doc.end());
      list = find_child(window_, msg_path);
      if (!is_message_list(list)) {
        log().warning(kGlobal);
        // The search stays below the message area found by path and does not cover the whole
        // window.
        list = search_list(msg_container);
      }
    }
  }

  // These must be empty before the walk: handle_container recognises senders by the customer name,
  // and one left from another conversation would assign messages wrongly.
  core_.talk_his.clear();
  core_.watching_links.clear();
  core_.myname.clear();
  core_.gust_name.clear();
  img_count = 0;
  auto containers = list->children();
  // The walk runs from the end of the list to its start, so position 0 is the last container and
  // the picture limits count from there.
  std::reverse(containers.begin(), containers.end());
  try {
    handle_msg_container_list(containers);
  } catch (const std::exception&) {
    // What was read before the failure stays.
  }
  if (log_name) log().info("处理接待昵称为：" + core_.myname + " 的客户");
  // Lines and titles were appended from the end of the list; reversing both restores the list's
  // order.
  std::reverse(core_.talk_his.begin(), core_.talk_his.end());
  std::reverse(core_.watching_links.begin(), core_.watching_links.end());
}

void QianNiu::handle_msg_container_list(const std::vector<ElementPtr>& msg_container_list) {
  // The wheel acts where the pointer is, so it is placed over the message area before scrolling to
  // the bottom.
  input_.move(floor_centre(msg_container->bounding_rectangle()));
  input_.wheel(-10000);
  int position = 0;
  for (const auto& container : msg_container_list) {
    if (!handle_container(container, position)) return;
    // Empty containers and system notes count as positions too.
    ++position;
  }
}

// A lone element is a system note; with more, one element names the sender and the next holds the
// content. The sender is matched against the known customer, then the seller's nicknames, and
// failing both is judged by the read tag. An exception from the first two branches ends the whole
// walk, with the lines so far kept.
bool QianNiu::handle_container(const ElementPtr& container, int position) {
  const auto els = container->children();
  if (els.empty()) return true;
  if (els.size() == 1) {
    system_note(els.front());
    return true;
  }
  const std::string& gust = core_.gust_name;
  size_t d = 0;
  // With two or three elements the sender is the first. With more it may be the second, so names
  // decide: the customer in either place, then a nickname in the first, and otherwise the second
  // is assumed. That also keeps d + 1 within range.
  if (els.size() > 3) {
    const std::string n0 = els[0]->name();
    if (!gust.empty() && contains(n0, gust)) {
      d = 0;
    } else if (!gust.empty() && contains(els[1]->name(), gust)) {
      d = 1;
    } else {
      d = 1;
      for (const auto& n : params_.mynames.get())
        if (!n.empty() && contains(n0, n)) {
          d = 0;
          break;
        }
    }
  }
  const std::string sender = els.at(d)->name();
  // The customer is tested before the nicknames, so a customer name that happens to contain a
  // nickname is still the customer's once known.
  if (!gust.empty() && contains(sender, gust)) {
    if (auto line = customer_line(els.at(d + 1), position)) core_.talk_his.push_back(*line);
    return true;
  }
  if (is_myname_in_text_and_update(sender)) {
    core_.talk_his.push_back(seller_line(els.at(d + 1)));
    return true;
  }
  // Judged by its structure: a failure skips this container only.
  try {
    // An element with an empty name in front means that the sender comes second.
    const size_t d2 = els[0]->name().empty() ? 1 : 0;
    if (find_read_tag_index(els) >= 0) {
      core_.talk_his.push_back(seller_line(els.at(d2 + 1)));
    } else {
      // The stamp is cut because it differs from message to message, and later containers are
      // matched by this name. "tb1234 2024-05-06 10:00" is kept as "tb1234 " with its blank. It is
      // set before the content is read, so it survives a failure there.
      core_.gust_name = cut_before_year(els.at(d2)->name());
      if (auto line = customer_line(els.at(d2 + 1), position)) core_.talk_his.push_back(*line);
    }
  } catch (const std::exception&) {
  }
  return true;
}

// The name of the content's first child selects the kind: product card, picture, emoticon.
// Anything else is tried as plain text and then as an order card. Content that can't be read still
// yields a line, so the reply core sees that the customer sent something.
std::optional<std::string> QianNiu::customer_line(const ElementPtr& content, int position) {
  const auto kids = content->children();
  if (kids.empty()) throw platform::PlatformError("消息没有内容");
  const ElementPtr& first = kids.front();
  const std::string kind = first->name();
  const int limit = params_.recongnize_img_count.load();
  if (contains(kind, "月销")) {
    const std::string t = card_title(kind);
    core_.watching_links.push_back(t);
    return "客户：我想咨询商品[" + format_title(t) + "]";
  }
  if (contains(kind, "图片消息")) {
    if (!core_.picture_allowed(img_count, position)) return "客户动作：发送了无法识别的图片";
    // Counted before the recognition, so a failed attempt uses up the allowance as well.
    ++img_count;
    const std::string r = save_msg_img(first);
    if (r == kFailed) return "客户动作：发送了无法识别的图片";
    return "客户动作：发送了图片，图片中显示的内容为：" + r + "（请你不要描述图片内容，结合对话场景回复客户即可！）";
  }
  if (contains(kind, "/:")) {
    // Emoticons ignore the picture switch but must lie inside the message area.
    scripts::PictureLimits emoticons = core_.profile().pictures;
    emoticons.obeys_switch = false;
    if (!scripts::picture_recognisable(emoticons, img_count, position, limit, true) ||
        !emotion_msg_in_container(first))
      return "客户动作：发送了无法识别的表情";
    // Emoticons and pictures share this one counter.
    ++img_count;
    const std::string e = describe_emoticon(first);
    if (e == kFailed) return "客户动作：发送了无法识别的表情";
    return "客户动作：发送了表情,表情内容为：" + e + "（请你不要描述表情内容，结合对话场景回复客户即可！）";
  }
  const std::string unreadable = "客户：发送了无法识别的图片或者表情";
  std::string text;
  try {
    text = name_of_first_child(first);
  } catch (const platform::PlatformError&) {
    return unreadable;
  }
  if (!text.empty()) return "客户：" + text;
  std::vector<std::string> texts;
  try {
    // Without plain text the content may be an order card, which is recognised by all the texts
    // below it.
    lq::tools::depth_first_get_all_text(content, texts);
  } catch (const platform::PlatformError&) {
    return unreadable;
  }
  // The card is identified by its button text; at least four texts are needed because the order
  // number is read at n - 4.
  if (std::find(texts.begin(), texts.end(), "我要咨询这笔订单") == texts.end() || texts.size() < 4) return unreadable;
  std::string title;
  auto yuan = std::find(texts.begin(), texts.end(), "¥");
  // The title is the text just before the price sign and stays empty when there is none or nothing
  // precedes it.
  if (yuan != texts.end() && yuan != texts.begin()) title = *(yuan - 1);
  core_.watching_links.push_back(title);
  const size_t n = texts.size();
  // Both values are counted from the end, so extra texts at the front do no harm: with eight texts
  // the order number is texts[4] and the time texts[6].
  return "客户：我想咨询我的关于商品[" + format_title(title) + "]的订单，订单号为：" + texts[n - 4] + "，创建时间为：" +
         texts[n - 2];
}

// Mirrors customer_line for the seller's side, but pictures and emoticons are only named, never
// sent to recognition, so they leave img_count alone.
std::string QianNiu::seller_line(const ElementPtr& content) {
  const auto kids = content->children();
  if (kids.empty()) throw platform::PlatformError("消息没有内容");
  const ElementPtr& first = kids.front();
  const std::string kind = first->name();
  if (contains(kind, "月销")) {
    const std::string t = card_title(kind);
    core_.watching_links.push_back(t);
    return "你的动作：发送了商品[" + format_title(t) + "]的链接";
  }
  if (contains(kind, "图片消息")) return "你的动作：发送了无法识别的图片";
  if (contains(kind, "/:")) return "你的动作：发送了无法识别的表情";
  std::string text;
  try {
    text = name_of_first_child(first);
  } catch (const platform::PlatformError&) {
  }
  return "你：" + (text.empty() ? std::string("发送了无法识别的图片或者表情") : text);
}

void QianNiu::system_note(const ElementPtr& note) {
  // Two notes produce a line: where the customer came from and a transfer from another agent.
  // Other notes are ignored.
  std::vector<std::string> texts;
  lq::tools::depth_first_get_all_text(note, texts);
  if (std::find(texts.begin(), texts.end(), "当前用户来自") != texts.end()) {
    static const std::regex order("订单[0-9]{19}");
    bool from_order = false;
    std::string title;
    for (size_t i = 0; i < texts.size(); ++i) {
      if (std::regex_search(texts[i], order)) from_order = true;
      // Each text before a price sign is recorded as a viewed product; the talk line names the
      // last one.
      if (i > 0 && texts[i] == "¥") {
        title = texts[i - 1];
        core_.watching_links.push_back(title);
      }
    }
    core_.talk_his.push_back(from_order ? "客户动作：从关于商品[" + format_title(title) + "]的订单详情页发起咨询"
                                        : "客户动作：从商品[" + format_title(title) + "]的详情页发起咨询");
    return;
  }
  // The texts are joined so that one search covers them all. A transfer is entered as a greeting
  // from the customer.
  if (contains(lq::text::join(texts, "，"), " 转交给 ")) core_.talk_his.push_back("客户：你好");
}

std::string QianNiu::describe_emoticon(const ElementPtr& control) {
  // The picture is taken from the screen itself, so the emoticon must be in view; customer_line
  // checks that before calling.
  lq::tools::TempFile shot(lq::tools::capture_rectangle_to_file(control->bounding_rectangle()));
  const std::string b64 = lq::tools::resize_and_encode_image(shot.path().string());
  log().info("表情理解中...（首次识别耗时，再次遇到此表情时不耗时）");
  return params_.recongnize(b64).at("img_content").get<std::string>();
}

void QianNiu::mouse_guard_pause() {
  // Set directly: toggling through the main window could undo a pause the
  // seller has just made.
  params_.pause_flag = true;
  params_.reception_event();  // the monitor's stop area shows the pause
  log().info("已暂停接待");
  log().info("识图时用户操作鼠标，暂停此处消息处理，您自行处理完后摁下暂停快捷键：CTRL+ALT+S，即可继续自动接待");
}

// Scrolls the picture into view, opens the client's viewer, has it save to a file of ours and
// sends that file to recognition. It takes over mouse, keyboard and clipboard meanwhile, so the
// order of steps and the waits between them matter.
std::string QianNiu::save_msg_img(const ElementPtr& control) {
  focus_window();
  input_.move(floor_centre(msg_container->bounding_rectangle()));
  // Read back after the move as the reference for noticing the seller's hand on the mouse.
  const Point pre_position = input_.cursor();
  while (!is_control_in_main_window(control)) {
    // Each failed visibility test turns the wheel, which does not move the pointer. A pointer more
    // than 30 pixels away was therefore moved by someone, and reception yields to them.
    if (lq::tools::get_point_distance(input_.cursor(), pre_position) > 30 || params_.pause_flag.load() ||
        params_.stop_flag.load()) {
      mouse_guard_pause();
      return kFailed;
    }
  }
  const Rect pic = control->bounding_rectangle();
  // A point 10 pixels inside the lower left corner, at the height that the visibility test has
  // just confirmed.
  input_.double_click({pic.left + 10, pic.bottom - 10});

  const auto root = platform::desktop_root(platform::desktop());
  auto viewer_named = [](const std::string& name) {
    Conditions c = Conditions::named(name, "Window");
    c.max_depth = 1;
    return c;
  };
  Conditions viewer_conditions = viewer_named("图片查看器");
  ElementPtr viewer = platform::wait_find(clock(), root, viewer_conditions);
  if (!viewer) {
    // The conditions are replaced, not just tried, because the check for a viewer that stayed open
    // uses them again.
    viewer_conditions = viewer_named("圖片查看器");
    viewer = platform::wait_find(clock(), root, viewer_conditions);
    if (!viewer) return kFailed;
    log().warning("请前往千牛系统设置中将界面语言改为简体中文！否则运行缓慢而且极易出错！");
  }
  const Rect view = viewer->bounding_rectangle();
  input_.move(floor_centre(view));
  clock().sleep_for(500ms);
  ElementPtr download = find_child(viewer, {2, 0, 11});
  if (!download) throw platform::PlatformError("图片查看器没有下载按钮");
  const Point at = floor_centre(download->bounding_rectangle());
  input_.move(at);
  input_.click(at);

  // A name of our own in the private picture folder; the client writes the
  // file, and it goes once the picture is described.
  const fs::path file = lq::tools::new_temp_file(".jpg");
  // The file is removed at once and only its name is kept: later its existence is the proof that
  // the client has written it.
  lq::tools::remove_temp_file(file);
  lq::tools::TempFile saved(file);
  // The path is pasted into the save dialog instead of typed. The clipboard must hold it before
  // Ctrl+V, and the pause gives the dialog time to open.
  platform::clipboard().set_text(file.string());
  clock().sleep_for(500ms);
  input_.chord(platform::kCtrl, Key::v);
  clock().sleep_for(500ms);
  input_.key(Key::enter);
  log().info("图像理解中...（首次识别耗时，再次遇到此图片时不耗时）");
  clock().sleep_for(500ms);

  input_.double_click(floor_centre(view));
  // A viewer left open would cover the chat, so it is looked for briefly and double-clicked again,
  // with the focus and its current position.
  if (ElementPtr still = platform::wait_find(clock(), root, viewer_conditions, {500ms, 500ms})) {
    const Rect again = still->bounding_rectangle();
    still->set_focus();
    input_.double_click(floor_centre(again));
  }
  std::error_code ec;
  // With the error code a file system error counts as a missing file and does not throw.
  if (!fs::is_regular_file(file, ec)) {
    log().info("图片可能还未下载完毕，等候两秒...");
    clock().sleep_for(2s);
    if (!fs::is_regular_file(file, ec)) {
      log().warning("图片未能及时下载，已放弃识别");
      return kFailed;
    }
  }
  // An answer without a text in img_content becomes the failure text, which customer_line turns
  // into its line for an unrecognised picture.
  const auto answer = params_.recongnize(lq::tools::resize_and_encode_image(file.string()));
  return answer.is_object() && answer.contains("img_content") && answer["img_content"].is_string()
             ? answer["img_content"].get<std::string>()
             : std::string(kFailed);
}

}  // namespace lq::adapters::qianniu
