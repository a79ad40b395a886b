// The press and the delivery of a text, and the conversation check around
// them: every look at the conversation in hand goes on from the reading
// the step began with; the send is pressed once, in the command that tests
// the list once more, and the text must then show in the conversation.
#include <algorithm>
#include <stdexcept>
#include <utility>

#include "adapters/web_console/web_console.h"
#include "json/text.h"
#include "params/params.h"
#include "platform/platform.h"
#include "webdriver/error.h"
#include "webdriver/webdriver_tools.h"

namespace lq::adapters {

namespace wdt = lq::WebDriverTools;
using lq::text::contains;
using lq::webdriver::ErrorKind;
using lq::webdriver::WebDriverError;

// ------------------------------------------------------------------ the conversation check

std::vector<std::string> WebConsoleBase::read_talk_history() {
  std::vector<std::string> talk = read_conversation();
  if (!quiet_ && serving_ && spec_.confirms_by_messages)
    note_reading(message_keys(talk, spec_.changing_lines), talk.size());
  return talk;
}

bool WebConsoleBase::confirming() const {
  return serving_ && step_.read_keys && spec_.confirms_by_messages && !spec_.msg_list_xpath.empty();
}

lq::webdriver::ListPlace WebConsoleBase::list_place() const {
  return {spec_.msg_list_xpath, spec_.msg_list_path, spec_.open_marks};
}

void WebConsoleBase::note_reading(std::vector<std::string> keys, std::size_t lines) {
  if (!step_.read_keys) {
    step_.read_keys = std::move(keys);
    return;
  }
  switch (continuation(*step_.read_keys, keys)) {
    case Continuation::same: step_.read_keys = std::move(keys); return;
    case Continuation::buyer_wrote:
      if (lines == core_.talk_his.size() && !step_.owed_run) {
        // The core's reading again while an answer is made: the page
        // dropped as many of its oldest messages as came new, so the talk
        // has as many lines as the one answered, which the core's check for
        // new messages takes for nothing new. The answer goes out for the
        // reading before: what came is owed an answer of its own.
        std::vector<std::string> came(keys.begin() + static_cast<long>(*continues_at(*step_.read_keys, keys)),
                                      keys.end());
        if (!asked({}, came).empty()) step_.owed_run = std::move(came);
      }
      step_.read_keys = std::move(keys);
      return;
    case Continuation::seller_wrote:
      step_.hand_keys = std::move(keys);
      throw ConversationMoved{ConversationMoved::Why::seller_answered};
    case Continuation::other: throw ConversationMoved{ConversationMoved::Why::moved};
  }
}

void WebConsoleBase::clear_box(const Element& box) {
  try {
    box.clear();
  } catch (const WebDriverError&) {
    // a box the page replaced holds nothing of ours
  }
}

std::optional<std::vector<std::string>> WebConsoleBase::quiet_keys(const lq::webdriver::ListLook& look) {
  if (look.outcome == PageSnapshot::Outcome::refused) return std::nullopt;
  std::optional<Element> list = look.element;
  if (!list) {
    // A page that breaks the look's script: the list found with element calls.
    list = current_driver->wait_until_visible(spec_.msg_list_xpath, 0);
    if (list && !spec_.msg_list_path.empty()) list = wdt::find_child_by_path(*list, spec_.msg_list_path);
    if (!list) return std::nullopt;
  }
  given_list_ = GivenList{look.snap, *list};
  quiet_ = true;
  // The conversation's products stay as its last reading left them.
  const std::vector<std::string> viewed = core_.watching_links;
  std::optional<std::vector<std::string>> keys;
  try {
    keys = message_keys(read_conversation(), spec_.changing_lines);
  } catch (const std::exception&) {
    // unreadable now
  }
  core_.watching_links = viewed;
  quiet_ = false;
  given_list_.reset();
  return keys;
}

std::vector<std::string> WebConsoleBase::check_look(const lq::webdriver::ListLook& look,
                                                    const std::optional<Element>& box, Continuation* how) {
  using Why = ConversationMoved::Why;
  auto leave = [&](Why why) {
    if (box) clear_box(*box);
    throw ConversationMoved{why, look.named};
  };
  if (look.outcome == PageSnapshot::Outcome::refused) leave(Why::closed);
  message_elements_ = std::string::npos;
  std::optional<std::vector<std::string>> keys = quiet_keys(look);
  if (!keys) leave(Why::unreadable);
  if (keys->empty() && message_elements_ == 0) leave(Why::closed);  // a list without a message
  const Continuation c = continuation(*step_.read_keys, *keys);
  if (how) *how = c;
  if (c == Continuation::seller_wrote) {
    step_.hand_keys = *keys;
    leave(Why::seller_answered);
  }
  if (c == Continuation::other) leave(Why::moved);
  return std::move(*keys);
}

void WebConsoleBase::confirm_open(const std::optional<Element>& box) {
  if (!confirming()) return;
  check_look(lq::webdriver::watch_list(*current_driver, list_place()), box);
}

void WebConsoleBase::type_reply(const Element& box, const std::string& text, const std::optional<std::string>& before,
                                std::optional<lq::webdriver::ListLook>* look) {
  if (!confirming()) {
    if (!text.empty()) wdt::type_text(*current_driver, box, text, before);
    return;
  }
  lq::webdriver::ListLook seen;
  if (text.empty()) {
    seen = lq::webdriver::watch_list(*current_driver, list_place());
  } else {
    lq::WebDriverTools::AlongQuestion along = lq::webdriver::watch_list_along(list_place());
    try {
      wdt::type_text(*current_driver, box, text, before, &along);
    } catch (const lq::webdriver::WebDriverError&) {
      // A box that would not take the text: the page may have moved on
      // under the keys, which is said as such.
      confirm_open(box);
      throw;
    }
    seen = lq::webdriver::watched_answer(*current_driver, along);
  }
  check_look(seen, box);
  if (look) *look = std::move(seen);
}

std::optional<lq::webdriver::ListLook> WebConsoleBase::enter_text(const Element& box, const std::string& text,
                                                                  std::optional<std::string> before, bool may_paste) {
  if (!before) before = wdt::read_box_text(*current_driver, box);
  if (!before->empty()) {
    // Nothing of the seller's goes out glued to the reply, and nothing of
    // it is lost: it is written to the log whole.
    box.clear();
    if (!lq::text::py_strip(*before).empty() && wdt::squeeze_bmp(*before) != wdt::squeeze_bmp(step_.entered))
      logger().warning("已清除会话输入框中未发送的文字：" + *before);
    before = std::string();
  }
  step_.entered = text;
  std::optional<lq::webdriver::ListLook> look;
  if (may_paste && contains(text, "\n")) {
    // Several lines: typed line breaks would send early, so the text is
    // pasted, with the window in front for the keys.
    lq::platform::clipboard().set_text(text);
    bring_to_front();
    pause(1);
    box.click();
    lq::platform::input().chord(lq::platform::kCtrl, lq::platform::Key::v);
    if (confirming()) {
      look = lq::webdriver::watch_list(*current_driver, list_place());
      check_look(*look, box);
    }
  } else {
    type_reply(box, text, before, &look);
  }
  return look;
}

void WebConsoleBase::press_send(const Element& box, const Element& button, const std::string& text,
                                std::optional<lq::webdriver::ListLook> look) {
  using lq::webdriver::PressOutcome;
  using Why = ConversationMoved::Why;
  step_.pressed.reset();
  if (!confirming()) {
    click_send(button);
    return;
  }
  const bool by_driver = notes_.at(current_idx).driver_clicks;
  bool maximised = false;
  if (!look) look = lq::webdriver::watch_list(*current_driver, list_place());
  Continuation how = Continuation::same;
  std::vector<std::string> keys = check_look(*look, box, &how);
  for (int refused = 0;;) {
    // Tested and pressed in one command; a window that takes no scripted
    // click, or a button that could not take one, is pressed by the
    // driver right after the test.
    const bool script = !by_driver && !maximised;
    lq::webdriver::Press press =
        lq::webdriver::press_unless_changed(*current_driver, button, box, list_place(), step_.markup,
                                            script ? lq::webdriver::PressBy::script : lq::webdriver::PressBy::none,
                                            /*hit_test=*/!maximised);
    switch (press.outcome) {
      case PressOutcome::changed: {
        // What the list shows now: the same messages in other markup (a
        // label that ticks, a read mark) are pressed the next time; new
        // messages of the buyer's are taken along.
        std::vector<std::string> now = check_look(press.after, box, &how);
        if (now == keys) learn_markup(*look, press.after);
        keys = std::move(now);
        look = std::move(press.after);
        if (++refused < kGuardedPresses) continue;
        clear_box(box);
        throw ConversationMoved{Why::unsettled, look->named};
      }
      case PressOutcome::gone: throw ConversationMoved{Why::page_changed};
      case PressOutcome::unclickable:
        if (maximised) throw std::runtime_error("发送按钮无法点击");
        logger().warning(
            "可能由于窗口大小过小，导致发送按钮无法点击，正在调整窗口大小...\n"
            "窗口显示到前端后您仍然可以将窗口最小化或置于后台，进行静默式接待。");
        maximize();
        pause(0.5);
        maximised = true;
        look = lq::webdriver::watch_list(*current_driver, list_place());
        keys = check_look(*look, box, &how);
        continue;
      case PressOutcome::pressed: break;
    }
    if (!script) {
      button.click();  // its failure reaches the caller
      press.after = lq::webdriver::watch_list(*current_driver, list_place());
      press.box.reset();  // pressed by the driver: never pressed again
    }
    std::vector<std::string> wrote;  // the buyer's messages that came since the reading
    if (how == Continuation::buyer_wrote)
      wrote.assign(keys.begin() + static_cast<long>(*continues_at(*step_.read_keys, keys)), keys.end());
    step_.pressed = Pressed{text, std::move(keys), std::move(wrote), box, button, std::move(press.after), press.box};
    return;
  }
}

void WebConsoleBase::learn_markup(const lq::webdriver::ListLook& before, const lq::webdriver::ListLook& after) {
  const std::optional<nlohmann::json> differences = lq::webdriver::markup_differences(before, after);
  if (!differences) return;
  for (const nlohmann::json& at : *differences)
    if (std::find(step_.markup.begin(), step_.markup.end(), at) == step_.markup.end()) step_.markup.push_back(at);
}

bool WebConsoleBase::still_in_box(const Pressed& p) {
  // The box and the list, read in one command.
  lq::WebDriverTools::AlongQuestion along = lq::webdriver::watch_list_along(list_place());
  const std::string now_in_box = wdt::read_box_text(*current_driver, p.box, &along);
  const auto keys = quiet_keys(lq::webdriver::watched_answer(*current_driver, along));
  return wdt::squeeze_bmp(now_in_box) == wdt::squeeze_bmp(p.text) && keys &&
         continuation(p.keys, *keys) == Continuation::same;
}

void WebConsoleBase::confirm_delivered() {
  if (!step_.pressed) return;
  Pressed p = std::move(*step_.pressed);
  step_.pressed.reset();
  if (lq::text::py_strip(p.text).empty()) return;  // nothing was in the box to come
  std::optional<lq::webdriver::ListLook> look = std::move(p.after);
  double start = clock_->now_seconds();
  bool held = false;               // the text still in the box after the delivery time
  std::optional<double> taken_at;  // when the box gave it up after that
  for (;;) {
    if (look) {
      if (auto keys = quiet_keys(*look)) {
        switch (delivery(p.keys, *keys, p.text)) {
          case Delivery::here: delivered(std::move(p), std::move(*keys), look->named); return;
          case Delivery::elsewhere:
            step_.elsewhere_keys = std::move(*keys);
            step_.elsewhere_named = look->named;
            throw ConversationMoved{ConversationMoved::Why::elsewhere, look->named};
          case Delivery::not_yet: break;
        }
      }
    }
    const double now = clock_->now_seconds();
    if (taken_at) {
      if (now - *taken_at >= kDeliverySeconds) throw ConversationMoved{ConversationMoved::Why::undelivered};
    } else if (now - start >= kDeliverySeconds) {
      // Never pressed again while the press may still be under way: a
      // console may keep the text in its box until its server takes it.
      // One the box gave up meanwhile was taken then, and has the delivery
      // time from then to show.
      if (!still_in_box(p)) {
        if (!held) throw ConversationMoved{ConversationMoved::Why::undelivered};
        taken_at = now;
      } else if (now - start < kClickTakenSeconds) {
        held = true;
      } else if (!p.box_after || wdt::squeeze_bmp(*p.box_after) != wdt::squeeze_bmp(p.text)) {
        // Pressed by the driver, or the box gave the text up at the press
        // and took it back: not pressed again.
        throw ConversationMoved{ConversationMoved::Why::undelivered};
      } else {
        // The text stayed in the box all that time, with nothing new in
        // the list: the page took no scripted click.
        notes_.at(current_idx).driver_clicks = true;
        logger().info("该窗口的发送按钮不响应脚本点击，之后改用浏览器点击发送");
        press_send(p.box, p.button, p.text);
        p = std::move(*step_.pressed);
        step_.pressed.reset();
        look = std::move(p.after);
        start = clock_->now_seconds();
        held = false;
        continue;
      }
    }
    pause(0.5);
    look = lq::webdriver::watch_list(*current_driver, list_place());
  }
}

void WebConsoleBase::delivered(Pressed p, std::vector<std::string> keys, const std::string& named) {
  step_.read_keys = std::move(keys);
  // What showed: the record and the talk hold it.
  step_.delivered.push_back(p.text);
  core_.msg_sent_pre = p.text;
  // The reply answers what was read: what came since and asks something
  // is owed an answer.
  if (!p.wrote.empty() && !step_.owed_run && !asked({}, p.wrote).empty()) step_.owed_run = std::move(p.wrote);
  name_the_conversation(named);
}

void WebConsoleBase::name_the_conversation(const std::string& marked) {
  if (step_.named_checked) return;
  step_.named_checked = true;  // looked at once, after the first text showed
  std::string whose = marked;
  if (whose.empty() && step_.rows_known) {
    // The rows tell: the clicked buyer's row still waits as often as
    // before, and one other buyer's row waits once less.
    surveying_ = true;
    bool complete = false;
    // Looked up afresh: the row's click may have drawn the list anew.
    session_containers.at(current_idx).reset();
    std::vector<std::string> after;
    try {
      check_unreply();
      complete = scan_.complete;
      after = scan_.waiting;
    } catch (const std::exception& e) {
      logger().info(std::string("未能读取会话列表以确认收到回复的客户：") + e.what());
    }
    surveying_ = false;
    if (!complete) return;
    auto count = [](const std::vector<std::string>& names, const std::string& name) {
      return std::count(names.begin(), names.end(), name);
    };
    if (count(after, step_.clicked) < count(step_.waiting_before, step_.clicked)) return;
    std::vector<std::string> fewer;
    for (const std::string& name : step_.waiting_before)
      if (name != step_.clicked && count(after, name) < count(step_.waiting_before, name) &&
          std::find(fewer.begin(), fewer.end(), name) == fewer.end())
        fewer.push_back(name);
    if (fewer.size() != 1) return;  // the rows do not say
    whose = fewer.front();
  }
  if (whose.empty() || whose == step_.clicked) return;
  step_.named = whose;
  logger().warning("点击客户“" + step_.clicked + "”的会话后，页面打开的是客户“" + whose + "”的会话，回复已发给客户“" +
                   whose + "”，客户“" + step_.clicked + "”稍后再接待");
  core_.gust_name = whose;
}

std::vector<std::string> WebConsoleBase::asked(const std::vector<std::string>& before,
                                               const std::vector<std::string>& now) const {
  std::vector<std::string> out;
  for (size_t i = continues_at(before, now).value_or(0); i < now.size(); ++i)
    if (!from_seller(now[i]) && core_.asks(now[i])) out.push_back(now[i]);
  return out;
}

std::string WebConsoleBase::moved_warning(const ConversationMoved& moved, bool transfer_owed) const {
  using Why = ConversationMoved::Why;
  const std::string who = "客户“" + buyer_of_step() + "”";
  const std::string undone = moved.transfer ? "本次未转交其会话" : "本次未向其发送回复";
  const std::string later = transfer_owed ? "，稍后将再次打开其会话并转交" : "";
  switch (moved.why) {
    case Why::moved:
      return who + "的会话已不在页面上打开（当前打开的是" +
             (moved.seen.empty() || moved.seen == core_.gust_name ? std::string("另一个会话") : "“" + moved.seen + "”") +
             "），" + undone + later;
    case Why::closed: return who + "的会话已不在页面上打开（当前没有打开的会话），" + undone + later;
    case Why::unreadable: return who + "的会话的消息列表无法读取，" + undone + later;
    case Why::page_changed: return who + "的会话输入框已被页面替换，" + undone + later;
    case Why::seller_answered:
      return who + "的会话在回复期间已有人工回复，" + undone + "，客户再次发来消息后将继续接待";
    case Why::unsettled: return who + "的会话消息在发送时一直在变化，" + undone + later;
    case Why::undelivered: return "发给" + who + "的消息未出现在其会话中（可能未能发出），本次不记录该消息" + later;
    case Why::elsewhere:
      return "发给" + who + "的消息出现在了" +
             (moved.seen.empty() || moved.seen == core_.gust_name ? std::string("另一个会话")
                                                                  : "客户“" + moved.seen + "”的会话") +
             "中（发送时页面切换了会话），本次不记录该消息" + later;
  }
  return who + "的会话已不在页面上打开，" + undone;
}

bool WebConsoleBase::trans_to(const std::string& target, const std::string& emo) {
  step_.transfer_button.reset();
  // Once the scenario's message reached the buyer, the transfer is owed
  // them whatever becomes of this try.
  step_.transfer = PendingTransfer{target, emo, core_.sent_anything};
  try {
    return transfer(target, emo);
  } catch (ConversationMoved& moved) {
    // Nothing is handed over for another buyer: the dialog goes again.
    if (step_.transfer_button) {
      try {
        close_transfer();
      } catch (const std::exception&) {
        // a dialog left open goes with the next reload
      }
    }
    moved.transfer = true;
    throw;
  }
}

Element WebConsoleBase::open_transfer(const std::string& xpath, double max_time, const std::string& missing) {
  using lq::webdriver::ShownOutcome;
  const bool confirm = confirming();
  const lq::webdriver::ListPlace place = list_place();
  std::optional<Element> button;
  lq::webdriver::ListLook look;
  switch (lq::webdriver::shown_with_list(*current_driver, *clock_, xpath, max_time, confirm ? &place : nullptr, button,
                                         &look)) {
    case ShownOutcome::unanswered:
      // What the script cannot read: asked and looked for with element calls.
      confirm_open();
      button = current_driver->wait_until_visible(xpath, max_time);
      break;
    case ShownOutcome::shown:
    case ShownOutcome::not_shown:
      if (confirm) check_look(look, std::nullopt);
      break;
  }
  if (!button) throw std::runtime_error(missing);
  button->click();
  step_.transfer_button = button;
  return *button;
}

void WebConsoleBase::close_transfer() {
  if (!step_.transfer_button) return;
  try {
    step_.transfer_button->click();
  } catch (const std::exception&) {
  }
}

bool WebConsoleBase::driver_error(const std::exception& e) {
  const auto* w = dynamic_cast<const WebDriverError*>(&e);
  return w && w->kind() != ErrorKind::no_such_element;
}


// ------------------------------------------------------------------ sending

std::optional<std::string> WebConsoleBase::find_sendbox() {
  auto& box = send_boxs.at(current_idx);
  auto& button = send_buttons.at(current_idx);
  // The conversation's messages are looked at in the same command, and what
  // the box holds read there for the typing.
  const bool confirm = confirming();
  const lq::webdriver::ListPlace place = list_place();
  if (!spec_.send_button_path.empty()) {
    // Tested, or looked up along the same steps, in one script.
    std::optional<lq::webdriver::Locator> then;
    if (!spec_.send_button_value.empty()) then = lq::webdriver::to_w3c(spec_.send_button_by, spec_.send_button_value);
    std::vector<Element> found;
    lq::webdriver::ListLook look;
    std::optional<std::string> text;
    switch (lq::webdriver::recheck_or_locate(*current_driver, {box, button},
                                             lq::webdriver::to_w3c(spec_.sendbox_by, spec_.sendbox_value),
                                             spec_.send_button_path, then, found, confirm ? &place : nullptr, &look,
                                             &text)) {
      case lq::webdriver::LocateOutcome::usable:
        if (confirm) check_look(look, std::nullopt);
        return text;
      case lq::webdriver::LocateOutcome::found:
        box = found.at(0);
        button = found.at(1);
        if (confirm) check_look(look, std::nullopt);
        return text;
      case lq::webdriver::LocateOutcome::unanswered: break;  // looked up below, with its errors
    }
  } else if (lq::webdriver::all_usable(*current_driver, {box, button})) {
    confirm_open();
    return std::nullopt;
  }
  box = current_driver->find_element(spec_.sendbox_by, spec_.sendbox_value);
  if (spec_.send_button_path.empty())
    button = current_driver->find_element(spec_.send_button_by, spec_.send_button_value);
  else
    button = wdt::find_child_by_path(*box, spec_.send_button_path);
  if (button && !spec_.send_button_path.empty() && !spec_.send_button_value.empty())
    button = button->find_element(spec_.send_button_by, spec_.send_button_value);
  if (!button) throw std::runtime_error("未找到发送按钮");
  confirm_open();
  return std::nullopt;
}

void WebConsoleBase::send_text(const std::string& msg) {
  const std::optional<std::string> before = find_sendbox();
  const Element box = *send_boxs.at(current_idx);
  const Element button = *send_buttons.at(current_idx);
  std::optional<lq::webdriver::ListLook> look = enter_text(box, msg, before);
  press_send(box, button, msg, std::move(look));
  after_send(msg);
  confirm_delivered();
}


}  // namespace lq::adapters
