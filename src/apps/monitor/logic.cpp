/*
 * Holds the monitor's rules that need no window: which titles belong to a platform, where the
 * monitor goes, how an account row reads, and how numbers, quotes and chat lines are shown. The
 * functions take values and return new ones, and the only thing kept between calls is a constant
 * table of title fragments. Records come in as loose JSON, so the readers check the type of a
 * field and answer with an empty, false or absent value instead of throwing.
 */
#include "apps/monitor/logic.h"

#include <charconv>
#include <cmath>
#include <cstdlib>

#include <nlohmann/json.hpp>

#include "json/text.h"

namespace lq::apps::monitor {
namespace {

// One platform's display name with the pieces of text that mark its windows' titles.
struct PlatformFragments {
  const char* platform;
  std::vector<std::string> fragments;
};

// The names must equal the entries of the selection exactly. The order of the rows is the order in
// which fragments are returned.
const std::vector<PlatformFragments>& fragment_table() {
  static const std::vector<PlatformFragments> table = {
      {"拼多多", {"拼多多工作台", "拼多多商家后台"}},
      {"千牛", {"-接待中心", "千牛接待台"}},
      {"抖店", {"[商家]", "飞鸽客服系统"}},
      {"微信", {"微信"}},
      {"闲鱼", {"闲鱼"}},
      {"京东", {"咚咚", "京东-欢迎登录"}},
      {"测试", {"AI客服效果测试"}},
  };
  return table;
}

// rfind with position 0 can match only at the start, so the rest of the text is not searched.
bool starts_with(const std::string& s, const std::string& prefix) { return s.rfind(prefix, 0) == 0; }

// from must not be empty, as an empty text is found at every position. The search goes on behind
// the inserted text, so a replacement that contains from is not replaced again.
void replace_all(std::string& s, const std::string& from, const std::string& to) {
  size_t pos = 0;
  while ((pos = s.find(from, pos)) != std::string::npos) {
    s.replace(pos, from.size(), to);
    pos += to.size();
  }
}

}  // namespace

// "abc-def-g" gives "abc"; a title without a dash comes back whole, and one that begins with a
// dash gives "".
std::string title_prefix(const std::string& title) {
  size_t dash = title.find('-');
  return dash == std::string::npos ? title : title.substr(0, dash);
}

// The result follows the table, not the selection. A name selected twice adds its fragments once,
// and an unknown name adds none.
std::vector<std::string> target_window_fragments(const std::vector<std::string>& selected) {
  std::vector<std::string> out;
  for (const auto& row : fragment_table()) {
    bool chosen = false;
    for (const auto& s : selected) chosen = chosen || s == row.platform;
    if (chosen) out.insert(out.end(), row.fragments.begin(), row.fragments.end());
  }
  return out;
}

std::vector<std::string> all_target_fragments() {
  std::vector<std::string> out;
  for (const auto& row : fragment_table()) out.insert(out.end(), row.fragments.begin(), row.fragments.end());
  return out;
}

// Empty fragments are skipped because find reports an empty text in every title.
bool title_matches(const std::string& title, const std::vector<std::string>& fragments) {
  if (title.empty()) return false;
  for (const auto& f : fragments)
    if (!f.empty() && title.find(f) != std::string::npos) return true;
  return false;
}

// On a screen of 1920 with a monitor of 300 the limit is 1620: a chat ending at 1200 gives 1200,
// one ending at 1800 gives 1620. The top is passed on unchanged.
Position follow_position(int chat_right, int chat_top, int screen_width, int monitor_width) {
  int limit = screen_width - monitor_width;
  return {chat_right < limit ? chat_right : limit, chat_top};
}

// The height goes in steps: 2 entries give 100, 3 to 5 give 200, and 6 or more give 400.
int drivers_canvas_height(size_t entries) {
  if (entries < 3) return 100;
  if (entries < 6) return 200;
  return 400;
}

// "pddweb" and "pdd" give the same name, since "web" is removed first. An unknown key comes back
// without its "web".
std::string platform_display_name(const std::string& platform_key) {
  std::string key = platform_key;
  replace_all(key, "web", "");
  if (key == "doudian") return "抖店";
  if (key == "pdd") return "拼多多";
  if (key == "jingdong") return "京东";
  if (key == "xianyv") return "闲鱼";
  return key;
}

// An empty result means that the platform has no web accounts; the add dialog leaves out buttons
// on that ground.
std::string web_platform_key(const std::string& display_name) {
  if (display_name == "抖店") return "doudianweb";
  if (display_name == "拼多多") return "pddweb";
  if (display_name == "京东") return "jingdongweb";
  if (display_name == "闲鱼") return "xianyvweb";
  return "";
}

std::string text_of(const ojson& record, const char* key) {
  if (!record.is_object()) return "";
  auto it = record.find(key);
  if (it == record.end() || !it->is_string()) return "";
  return it->get<std::string>();
}

// Text counts as true when it is not empty, so even "0" is true. Null, arrays and objects count as
// false.
static bool truth_of(const ojson& record, const char* key) {
  if (!record.is_object()) return false;
  auto it = record.find(key);
  if (it == record.end()) return false;
  if (it->is_boolean()) return it->get<bool>();
  if (it->is_number()) return it->get<double>() != 0;
  if (it->is_string()) return !it->get<std::string>().empty();
  return false;
}

DriverRow describe_driver_row(const ojson& entry) {
  std::string shown = entry.is_object() && entry.contains("show_name") ? text_of(entry, "show_name")
                                                                        : text_of(entry, "name");
  std::string platform = platform_display_name(text_of(entry, "platform"));
  bool msg_in = truth_of(entry, "msg_in"), logined = truth_of(entry, "logined");
  DriverRow row;
  std::string state;
  // msg_in is tested first, so an entry that has both flags shows as handling a message.
  if (msg_in) {
    state = "新消息处理中，点击显示";
    row.style = "warning";
  } else if (logined) {
    state = "已登录，点击显示";
    row.style = "info";
  } else {
    state = "未登录，点击登录";
    row.style = "secondary";
  }
  row.text = shown + " - " + platform + " - " + state;
  row.bring_to_front = logined;
  return row;
}

// The tags go together with the line break beside them: "<DataItem>\nabc\n</DataItem>" becomes
// "abc". A tag without that break stays.
std::string clean_quote(const std::string& text) {
  std::string s = text;
  replace_all(s, "\n</DataItem>", "");
  replace_all(s, "<DataItem>\n", "");
  return s;
}

// Reads the value of the first score only. No usable score gives nullopt, which keeps it apart
// from a score of 0.
std::optional<double> quote_relevance(const ojson& quote) {
  if (!quote.is_object()) return std::nullopt;
  auto it = quote.find("score");
  if (it == quote.end() || !it->is_array() || it->empty()) return std::nullopt;
  const ojson& first = (*it)[0];
  if (!first.is_object()) return std::nullopt;
  auto v = first.find("value");
  if (v == first.end() || !v->is_number()) return std::nullopt;
  return v->get<double>();
}

std::string full_relevance(double value) {
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
  std::string s(buf, r.ptr);
  if (s.find('.') == std::string::npos) s += ".0";
  return s;
}

// Cuts to two decimals and does not round: 0.879 becomes 87.9, then 87, and is shown as "0.87".
std::string short_relevance(double value) { return full_relevance(std::trunc(value * 100) / 100); }

std::optional<long long> parse_whole_number(const std::string& text) {
  std::string s = trim_text(text);
  if (s.empty()) return std::nullopt;
  size_t i = 0;
  bool negative = false;
  if (s[0] == '+' || s[0] == '-') {
    negative = s[0] == '-';
    i = 1;
  }
  // A sign with no digit behind it is not a number.
  if (i >= s.size()) return std::nullopt;
  long long v = 0;
  for (; i < s.size(); ++i) {
    if (s[i] < '0' || s[i] > '9') return std::nullopt;
    // Tested before the multiplication, so v never grows much beyond 10^12 and cannot overflow.
    if (v > 100000000000LL) return std::nullopt;  // far beyond any countdown
    v = v * 10 + (s[i] - '0');
  }
  return negative ? -v : v;
}

// Empty or unreadable text such as "1.5" gives 60, while "0" and "-5" are numbers and are returned
// as they are.
long long countdown_seconds(const std::string& entry_text) { return parse_whole_number(entry_text).value_or(60); }

std::string countdown_caption(double seconds_left) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.1f", seconds_left);
  return std::string("确认发送（") + buf + "s后自动发送）";
}

Bubble bubble_for(const std::string& line) {
  Bubble b;
  // Cuts by bytes without looking, so it may be called only after starts_with has found the same
  // prefix.
  auto strip_prefix = [&](const std::string& prefix) { return line.substr(prefix.size()); };
  if (starts_with(line, "系统提示：")) {
    b.side = Bubble::centre;
    b.style = "SystemBubble.TFrame";
    b.foreground = "#666666";
    b.background = "#FFEECC";
    b.text = strip_prefix("系统提示：");
    return b;
  }
  if (starts_with(line, "客户：")) {
    b.side = Bubble::right;
    b.style = "RightBubble.TFrame";
    b.foreground = "black";
    b.background = "#95EC69";
    b.avatar = "我";
    b.avatar_color = "#95EC69";
    b.text = strip_prefix("客户：");
  } else if (starts_with(line, "你：")) {
    b.side = Bubble::left;
    b.style = "LeftBubble.TFrame";
    b.foreground = "white";
    b.background = "#1296DB";
    b.avatar = "AI";
    b.avatar_color = "#1296DB";
    b.text = strip_prefix("你：");
  } else {
    b.side = Bubble::left;
    b.style = "LeftBubble.TFrame";
    b.foreground = "white";
    b.background = "#1296DB";
    b.avatar = "他";
    b.avatar_color = "#888888";
    b.text = line;
  }
  // Tested after the speaker's prefix is gone, so a file line from either side is recognised. The
  // tags are removed before the text is bounded and do not use up its length.
  if (starts_with(b.text, "<文件>")) {
    replace_all(b.text, "<文件>", "");
    replace_all(b.text, "</文件>", "");
  }
  b.text = bounded_bubble_text(b.text);
  return b;
}

std::string bounded_bubble_text(const std::string& text) {
  return text::shown_start(text, kBubbleChars, kBubbleLines);
}

std::string shown_link_title(const std::string& title) {
  // Lengths are in characters, not bytes. A title of 31 is cut to 27 plus three dots, 30 in all,
  // and the cut falls between characters.
  if (text::utf8_length(title) <= 30) return title;
  return title.substr(0, text::utf8_prefix_bytes(title, 27)) + "...";
}

std::string trim_text(const std::string& text) { return lq::text::strip_unicode_space(text); }

}  // namespace lq::apps::monitor
