/*
 * Decides, from text and numbers already read off the WeChat window, which talk line, chat name,
 * verdict or screen point follows. The functions keep no state between calls, and probe_blink
 * reaches the screen and the mouse only through its callbacks. One marker ties three of them
 * together: chat_name_from_title appends "(群聊)", decide_reply looks for its parenthesis, and
 * chat_is_contact takes it off again, so a change to the marker concerns them all.
 */
#include "adapters/wechat/rules.h"

#include <algorithm>
#include <cstdlib>

#include "json/text.h"
#include "tools/screen.h"

namespace lq::adapters::wechat {

using lq::text::contains;

namespace {

const char* const kDroppedNotices[] = {"撤回了一条消息", "加入了群聊", "与群里其他人都不是朋友关系，请注意隐私安全",
                                      "拍了拍"};
const std::string kGroupMark = "(群聊)";

bool listed(const std::vector<std::string>& list, const std::string& s) {
  return std::find(list.begin(), list.end(), s) != list.end();
}

}  // namespace

std::optional<std::string> item_line(const std::string& text, int row_children, const std::string& sender_text) {
  if (row_children != 3) return std::nullopt;
  // Matched as substrings, because names stand around the fixed phrase in such a notice.
  for (const char* n : kDroppedNotices)
    if (contains(text, n)) return std::nullopt;
  // Tested before the picture case, so a picture with no sender text stays "你：[图片]" and does not
  // become a customer action.
  if (sender_text.empty()) return "你：" + text;
  if (lq::text::py_strip(text) == "[图片]") return std::string("客户动作：发送了无法识别的图片或者表情");
  return "客户：" + text;
}

std::string chat_name_from_title(const std::string& title) {
  const size_t k = title.find(" (");
  if (k == std::string::npos) return title;
  return title.substr(0, k) + kGroupMark;
}

FilterDecision decide_reply(const std::string& gust_name, const std::string& gust_question, const FilterSettings& s) {
  using Log = FilterDecision::Log;
  if (gust_question.empty()) return {false, Log::warning, "未检测到客户消息"};
  // "项目(群聊)" is looked up in reply_groups as "项目". When reply_only_at is set and no own names are
  // configured, the loop finds nothing and the group is refused.
  const size_t paren = gust_name.find('(');
  if (paren != std::string::npos) {
    const std::string group = gust_name.substr(0, paren);
    if (!s.reply_all_group && !listed(s.reply_groups, group))
      return {false, Log::info, "对方为群聊：" + gust_name + "，已设置规则不发送"};
    if (!s.reply_only_at) return {true, Log::none, ""};
    for (const auto& name : s.my_names_in_group)
      if (contains(gust_question, "@" + name)) return {true, Log::none, ""};
    return {false, Log::info, "消息未@我，不回复"};
  }
  if (!s.reply_single) return {false, Log::info, "对方为个人：" + gust_name + "，已设置不发送"};
  if (listed(s.exclude, gust_name)) return {false, Log::info, "对方为个人：" + gust_name + "，已排除不发送"};
  return {true, Log::none, ""};
}

std::string transfer_contact(const std::string& target) {
  // The full-width colon wins even when an ASCII one comes earlier: "甲:乙：丙" gives "丙".
  const std::string sep = contains(target, "：") ? "：" : contains(target, ":") ? ":" : "：";
  const auto parts = lq::text::split(target, sep);
  return parts.size() > 1 ? parts[1] : target;
}

bool chat_is_contact(const std::string& opened, const std::string& contact) {
  if (contact.empty()) return false;
  if (opened == contact) return true;
  // The strict size test keeps the subtraction in range and stops a bare "(群聊)" from counting as a
  // group with an empty name.
  return opened.size() > kGroupMark.size() && opened.ends_with(kGroupMark) &&
         opened.substr(0, opened.size() - kGroupMark.size()) == contact;
}

std::string contact_notice(const std::string& gust_name, const std::string& emo) {
  return "您的微信客户：" + gust_name + "，出现了以下情绪行为：" + emo + "，请及时处理 ";
}

platform::Point tray_sample_point(const platform::Rect& icon) {
  return {(icon.left + icon.right) / 2 - 3, (icon.top + icon.bottom) / 2 - 3};
}

bool probe_blink(Clock& clock, const std::function<platform::Color()>& sample, const std::function<void()>& on_change) {
  const platform::Color reference = sample();
  // The pauses run 200, 190 and so on down to 110 ms, one after each unchanged sample including
  // the last, so an icon that does not blink costs about 1.55 s.
  std::chrono::milliseconds wait(200);
  for (int i = 0; i < 10; ++i) {
    if (!lq::tools::color_near(sample(), reference, 3)) {
      on_change();
      return true;
    }
    clock.sleep_for(wait);
    wait -= std::chrono::milliseconds(10);
  }
  return false;
}

}  // namespace lq::adapters::wechat
