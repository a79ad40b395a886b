#include "apps/main/logic.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace lq::apps {

std::string title_prefix(const std::string& title) {
  auto dash = title.find('-');
  return dash == std::string::npos ? title : title.substr(0, dash);
}

namespace {

bool is_ascii_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// Trims ASCII blanks and the ideographic space (U+3000) at both ends.
std::string trim_blanks(const std::string& s) {
  size_t b = 0, e = s.size();
  for (;;) {
    if (b < e && is_ascii_blank(s[b])) {
      ++b;
    } else if (e - b >= 3 && s.compare(b, 3, "\xE3\x80\x80") == 0) {
      b += 3;
    } else {
      break;
    }
  }
  for (;;) {
    if (e > b && is_ascii_blank(s[e - 1])) {
      --e;
    } else if (e - b >= 3 && s.compare(e - 3, 3, "\xE3\x80\x80") == 0) {
      e -= 3;
    } else {
      break;
    }
  }
  return s.substr(b, e - b);
}

}  // namespace

std::optional<long long> parse_whole_number(const std::string& text) {
  std::string s = trim_blanks(text);
  size_t i = 0;
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
    negative = s[i] == '-';
    ++i;
  }
  long long v = 0;
  int digits = 0;
  while (i < s.size()) {
    int d;
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c >= '0' && c <= '9') {
      d = c - '0';
      ++i;
    } else if (i + 2 < s.size() && c == 0xEF && static_cast<unsigned char>(s[i + 1]) == 0xBC &&
               static_cast<unsigned char>(s[i + 2]) >= 0x90 && static_cast<unsigned char>(s[i + 2]) <= 0x99) {
      d = static_cast<unsigned char>(s[i + 2]) - 0x90;  // full-width digit
      i += 3;
    } else {
      return std::nullopt;
    }
    if (v > (9'000'000'000'000'000'000LL - d) / 10) return std::nullopt;  // far too large
    v = v * 10 + d;
    ++digits;
  }
  if (digits == 0) return std::nullopt;
  return negative ? -v : v;
}

std::optional<int> parse_check_wait(const std::string& text) {
  auto v = parse_whole_number(text);
  if (!v || *v < 1 || *v > 2147483647LL) return std::nullopt;
  return static_cast<int>(*v);
}

namespace {

std::string remove_all(std::string s, const std::string& what) {
  for (size_t p; (p = s.find(what)) != std::string::npos;) s.erase(p, what.size());
  return s;
}

std::vector<long long> version_parts(const std::string& text) {
  std::string s = remove_all(text, "beta");
  std::vector<long long> parts;
  size_t start = 0;
  while (parts.size() < 3) {
    size_t dot = s.find('.', start);
    std::string part = s.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
    auto v = parse_whole_number(part);
    if (!v || *v < 0 || part.empty()) throw BadVersion("版本号无法识别：" + text);
    parts.push_back(*v);
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  if (parts.size() < 3) throw BadVersion("版本号无法识别：" + text);
  return parts;
}

}  // namespace

bool check_version(const std::string& local_version, const std::string& version) {
  auto local = version_parts(local_version);
  auto offered = version_parts(version);
  if (remove_all(local_version, "beta").find("test") != std::string::npos && local == offered) return true;
  return offered > local;  // part by part
}

const std::vector<SetupNotice>& setup_notices() {
  static const std::vector<SetupNotice> notices = {
      {"拼多多", "需要点中安装有edge浏览器，首次运行请务必前往官网查看接待拼多多的必要设置！！！",
       "点击前往查看接待拼多多的必要设置", "web_platform.html"},
      {"微信",
       "接待微信需要保持微信图标在系统托盘总是可见，否则将无法识别新消息，开启接待前请保证无其他微信子窗口干扰！！！\n\n"
       "首次运行请务必前往官网查看接待微信的必要设置！！！",
       "点击前往查看接待微信的必要设置", "wechat.html"},
      {"抖店", "请确保接待设置中勾选了接待抖店网页版，抖店客户端暂时无法接待", "点击前往查看接待抖店的必要设置",
       "web_platform.html"},
      {"千牛",
       "接待千牛需要设置消息浮窗提醒，且关闭对当前对话的免打扰！\n接待多个店铺请使用多账号登录而不是开多个客户端\n\n"
       "如果客户的消息未激发千牛的弹窗提醒，那么客户回复的应该是‘谢谢’‘好的’之类的，此情况下千牛不会有未回复计时，ai也不会回复！\n\n"
       "首次运行请务必前往官网查看接待千牛的必要设置！！！",
       "点击前往查看接待千牛的必要设置", "qianniu.html"},
  };
  return notices;
}

std::vector<std::string> watch_titles(const std::vector<std::string>& platforms) {
  std::vector<std::string> titles;
  for (const auto& p : platforms) {
    if (p == "拼多多") {
      titles.insert(titles.end(), {"拼多多工作台", "拼多多商家后台"});
    } else if (p == "千牛") {
      titles.insert(titles.end(), {"-接待中心", "千牛接待台"});
    } else if (p == "抖店") {
      titles.insert(titles.end(), {"[商家]", "飞鸽客服系统"});
    } else if (p == "微信") {
      titles.push_back("微信");
    } else if (p == "闲鱼") {
      titles.push_back("闲鱼");
    } else if (p == "京东") {
      titles.insert(titles.end(), {"咚咚", "京东-欢迎登录"});
    } else if (p == "测试") {
      titles.push_back("AI客服效果测试");
    }
  }
  return titles;
}

std::string installer_file_name(const std::string& title, const std::string& version) {
  std::string kept;
  for (char c : version)
    if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '.') kept += c;
  return title_prefix(title) + kept + "安装包.exe";
}

std::optional<std::string> speed_text(long long downloaded, double elapsed_seconds) {
  if (elapsed_seconds == 0) return std::nullopt;
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.2f", static_cast<double>(downloaded) / elapsed_seconds / 1024.0);
  return std::string("下载速度: ") + buf + " KB/s";
}

const std::vector<std::string>& platform_names() {
  static const std::vector<std::string> names = {"千牛", "拼多多", "抖店", "京东", "闲鱼",
                                                 "微信", "小红书", "企业微信", "抖音直播", "美团"};
  return names;
}

bool has_default_dataset(const nlohmann::ordered_json& goods_settings) {
  if (!goods_settings.is_array() || goods_settings.empty()) return false;
  const auto& first = goods_settings[0];
  if (!first.is_object() || !first.contains("api_key")) return false;
  const auto& key = first["api_key"];
  if (key.is_string()) return !key.get<std::string>().empty();
  return !key.is_null() && !(key.is_boolean() && !key.get<bool>());
}

bool seller_must_know(const std::string& m) {
  // A window destroyed while its command or timer was still to run.
  for (const char* gone : {"invalid command name \".", "bad window path name \"."})
    if (m.find(gone) != std::string::npos) return false;
  return true;
}

std::string background_error_text(const std::string& message, const std::string& trace) {
  std::string text = "界面程序错误：" + message;
  if (!trace.empty()) text += "\n" + trace;
  return text;
}

std::string browser_failed_text(const std::string& url) {
  return "无法启动浏览器打开网页。\n网址(" + url + ")已复制到剪贴板，请自行打开浏览器，在地址栏粘贴访问。";
}

namespace {

// The screen as the windows of a run may use it: no window wider or taller
// than the largest window there (wm maxsize); between windows stacked one
// above the other the room of a title bar (the screen's height less the
// largest window's).
struct RunScreen {
  explicit RunScreen(const RunWindowSizes& s)
      : width(s.screen_width),
        height(s.screen_height),
        max_w(std::max(1, std::min(s.max_width, s.screen_width))),
        max_h(std::max(1, std::min(s.max_height, s.screen_height))),
        title_bar(std::max(0, s.screen_height - max_h)) {}
  int width_of(int asked) const { return std::clamp(asked, 1, max_w); }
  int height_of(int asked) const { return std::clamp(asked, 1, max_h); }
  int width, height, max_w, max_h, title_bar;
};

// The review window in the room from x0 to x1 beside the monitor: as wide
// as it asks, or as the room where that is narrower, as near to `near_x` as
// the room lets; as tall as it asks within the screen, as near to `near_y`
// as the screen lets.
WindowPlace review_in_room(const RunScreen& sc, int x0, int x1, int asked_w, int asked_h, int near_x, int near_y) {
  const int w = std::max(1, std::min(sc.width_of(asked_w), x1 - x0));
  const int h = sc.height_of(asked_h);
  return {std::clamp(near_x, x0, std::max(x0, x1 - w)), std::clamp(near_y, 0, std::max(0, sc.max_h - h)), w, h};
}

// The review window, `w` wide from `x`, where the chat lies under it: at
// the screen's top, above the chat's input row (its foot, with the chat's
// title bar under it, at the row's top at most); nothing when there is no
// room above the row.
std::optional<WindowPlace> review_above_input_row(const RunScreen& sc, const WindowPlace& chat, int input_h, int x,
                                                  int w, int asked_h) {
  const int above = std::min(chat.y + chat.height - input_h, sc.max_h);
  if (above < 1) return std::nullopt;
  return WindowPlace{x, 0, w, std::min(sc.height_of(asked_h), above)};
}

bool windows_overlap(const WindowPlace& a, const WindowPlace& b) {
  return a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;
}

}  // namespace

RunWindowPlaces arrange_run_windows(const RunWindowSizes& s) {
  const RunScreen sc(s);
  RunWindowPlaces p;
  p.monitor.width = sc.width_of(s.monitor_width);
  p.monitor.height = sc.height_of(s.monitor_height);
  const int beside = std::max(1, sc.width - p.monitor.width);  // the room beside the monitor
  if (!s.chat) {
    if (s.review)
      p.review = review_in_room(sc, p.monitor.width, sc.width, s.review_width, s.review_height, p.monitor.width, 0);
    return p;
  }
  const int chat_least = std::min(sc.width_of(s.chat_least_width), sc.width_of(s.chat_width));
  const int chat_h = sc.height_of(s.chat_height);
  int chat_w = std::max(std::min(sc.width_of(s.chat_width), beside), chat_least);
  const int review_w = s.review ? sc.width_of(s.review_width) : 0;
  if (s.review) {
    const int room = beside - review_w;  // for the chat beside both
    if (room >= chat_least) {
      chat_w = std::min(chat_w, room);
    } else {
      p.stacked = true;
      chat_w = std::max(chat_w, std::min(review_w, beside));
    }
  }
  // Stacked, the chat's foot at the screen's, so that the review window has
  // the most room above its input row.
  p.chat = {0, p.stacked ? std::max(0, sc.height - sc.title_bar - chat_h) : 0, chat_w, chat_h};
  p.monitor.x = std::min(chat_w, std::max(0, sc.width - p.monitor.width));
  p.monitor.y = std::clamp(p.chat.y, 0, std::max(0, sc.height - p.monitor.height));
  if (s.review && p.stacked) {
    const int w = std::min(review_w, beside);
    p.review = review_above_input_row(sc, p.chat, s.chat_input_height, 0, w, s.review_height)
                   .value_or(WindowPlace{0, 0, w, 1});
  } else if (s.review) {
    const int x = p.monitor.x + p.monitor.width;
    p.review = review_in_room(sc, x, sc.width, s.review_width, s.review_height, x, 0);
  }
  return p;
}

std::optional<WindowPlace> clear_review_window(const RunWindowSizes& s, const RunWindowPlaces& now) {
  const RunScreen sc(s);
  const WindowPlace &monitor = now.monitor, &chat = now.chat, &at = now.review;
  // What a window takes of the screen, the room of its title bar included.
  auto taken = [&](const WindowPlace& w) { return WindowPlace{w.x, w.y, w.width, w.height + sc.title_bar}; };
  const WindowPlace input_row{chat.x, chat.y + sc.title_bar + chat.height - s.chat_input_height, chat.width,
                              s.chat_input_height};
  auto clear = [&](const WindowPlace& w) {
    return !windows_overlap(taken(w), taken(monitor)) && !(s.chat && windows_overlap(taken(w), input_row));
  };
  if (clear(at)) return std::nullopt;

  auto in_room = [&](int x0, int x1) {
    return review_in_room(sc, x0, x1, s.review_width, s.review_height, at.x, at.y);
  };
  std::vector<WindowPlace> places;
  for (auto [x0, x1] : {std::pair{0, monitor.x}, std::pair{monitor.x + monitor.width, sc.width}}) {
    x0 = std::max(x0, 0);
    x1 = std::min(x1, sc.width);
    if (x1 <= x0) continue;
    const WindowPlace beside = in_room(x0, x1);
    if (clear(beside)) {
      places.push_back(beside);
      continue;
    }
    // The chat's input row lies on this side: beside the chat within the
    // room, or above the row.
    if (std::min(x1, chat.x) > x0) places.push_back(in_room(x0, std::min(x1, chat.x)));
    if (x1 > std::max(x0, chat.x + chat.width)) places.push_back(in_room(std::max(x0, chat.x + chat.width), x1));
    if (auto p = review_above_input_row(sc, chat, s.chat_input_height, beside.x, beside.width, s.review_height))
      places.push_back(*p);
  }
  if (places.empty()) return std::nullopt;
  auto kept = [](const WindowPlace& w) { return static_cast<long long>(w.width) * w.height; };
  auto moved = [&](const WindowPlace& w) { return std::abs(w.x - at.x) + std::abs(w.y - at.y); };
  return *std::min_element(places.begin(), places.end(), [&](const WindowPlace& a, const WindowPlace& b) {
    return kept(a) != kept(b) ? kept(a) > kept(b) : moved(a) < moved(b);
  });
}

}  // namespace lq::apps
