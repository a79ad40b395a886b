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

// The work area as the windows of a run may use it: no window wider or
// taller than the largest window there (wm maxsize), nor than what its
// frame leaves of the area; a window's outer rectangle is its place with
// its frame.
struct RunScreen {
  explicit RunScreen(const RunWindowSizes& s)
      : x0(s.area_x),
        y0(s.area_y),
        width(s.screen_width),
        height(s.screen_height),
        f(s.frame),
        fw(s.frame.left + s.frame.right),
        fh(s.frame.top + s.frame.bottom),
        max_w(std::max(1, std::min(s.max_width, s.screen_width - fw))),
        max_h(std::max(1, std::min(s.max_height, s.screen_height - fh))) {}
  int width_of(int asked, int least = 1) const { return std::clamp(std::max(asked, least), 1, max_w); }
  int height_of(int asked, int least = 1) const { return std::clamp(std::max(asked, least), 1, max_h); }
  int x1() const { return x0 + width; }
  int y1() const { return y0 + height; }
  WindowPlace outer(const WindowPlace& p) const { return {p.x, p.y, p.width + fw, p.height + fh}; }
  int x0, y0, width, height;
  RunFrame f;
  int fw, fh, max_w, max_h;
};

bool windows_overlap(const WindowPlace& a, const WindowPlace& b) {
  return a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;
}

// The chat's foot that stays in view, `kept` pixels of it above its frame's
// foot, as a rectangle of the screen.
WindowPlace chat_foot(const RunScreen& sc, const WindowPlace& chat, int kept) {
  const int top = chat.y + sc.f.top + chat.height - kept;
  return {chat.x, top, chat.width + sc.fw, kept + sc.f.bottom};
}

}  // namespace

RunWindowPlaces arrange_run_windows(const RunWindowSizes& s) {
  const RunScreen sc(s);
  RunWindowPlaces p;
  const int monitor_least = std::min(sc.width_of(s.monitor_least_width), sc.width_of(s.monitor_width));
  p.monitor = {sc.x0, sc.y0, sc.width_of(s.monitor_width), sc.height_of(s.monitor_height)};
  const int review_least = s.review ? sc.width_of(s.review_least_width) : 0;
  const int review_h = s.review ? sc.height_of(s.review_height, s.review_least_height) : 0;
  // The width left for the monitor beside windows of these outer widths.
  auto monitor_beside = [&](int others) { return std::min(p.monitor.width, sc.width - others - sc.fw); };
  if (!s.chat) {
    if (!s.review) return p;
    p.monitor.width = std::max(monitor_least, monitor_beside(review_least + sc.fw));
    const int x = sc.x0 + p.monitor.width + sc.fw;
    const int w = std::max(review_least, std::min(sc.width_of(s.review_width), sc.x1() - x - sc.fw));
    p.review = {std::min(x, std::max(sc.x0, sc.x1() - w - sc.fw)), sc.y0, w, review_h};
    return p;
  }
  const int chat_least = std::min(sc.width_of(s.chat_least_width), sc.width_of(s.chat_width));
  const int chat_h = sc.height_of(s.chat_height, s.chat_least_height);
  if (!s.review || monitor_beside(chat_least + review_least + 2 * sc.fw) >= monitor_least) {
    // Side by side: the monitor as wide as it asks where the room allows,
    // then the chat and the review window as wide as they ask.
    const int others = chat_least + sc.fw + (s.review ? review_least + sc.fw : 0);
    p.monitor.width = std::max(monitor_least, monitor_beside(others));
    int room = sc.width - p.monitor.width - 2 * sc.fw - (s.review ? sc.fw : 0);
    const int chat_w = std::clamp(sc.width_of(s.chat_width), chat_least, std::max(chat_least, room - review_least));
    p.chat = {sc.x0, sc.y0, chat_w, chat_h};
    p.monitor.x = sc.x0 + chat_w + sc.fw;
    if (s.review) {
      const int x = p.monitor.x + p.monitor.width + sc.fw;
      p.review = {x, sc.y0, std::max(review_least, std::min(sc.width_of(s.review_width), sc.x1() - x - sc.fw)), review_h};
    }
    return p;
  }
  // Stacked in the column left of the monitor, narrowed where the column
  // would be narrower than the review window's least width.
  p.stacked = true;
  p.monitor.width = std::max(monitor_least, monitor_beside(review_least + sc.fw));
  const int column = sc.width - p.monitor.width - 2 * sc.fw;
  const int review_w = std::max(review_least, std::min(sc.width_of(s.review_width), column));
  const int chat_w = std::max(std::min(std::max(sc.width_of(s.chat_width), review_w), column), chat_least);
  // The chat at the area's foot, the review window above its newest lines.
  p.chat = {sc.x0, sc.y1() - chat_h - sc.fh, chat_w, chat_h};
  const int kept_top = chat_foot(sc, p.chat, s.chat_kept_height).y;
  const int review_least_h = sc.height_of(s.review_least_height);
  p.review = {sc.x0, sc.y0, review_w, std::clamp(kept_top - sc.y0 - sc.fh, review_least_h, std::max(review_least_h, review_h))};
  // Below the review window where the chat keeps its least height there.
  const int below = sc.y1() - (p.review.y + p.review.height + sc.fh) - sc.fh;
  if (below >= std::min(chat_h, sc.height_of(s.chat_least_height))) {
    p.chat.height = std::min(chat_h, below);
    p.chat.y = sc.y1() - p.chat.height - sc.fh;
  }
  p.monitor.x = sc.x0 + chat_w + sc.fw;
  p.monitor.y = std::clamp(p.chat.y, sc.y0, std::max(sc.y0, sc.y1() - p.monitor.height - sc.fh));
  return p;
}

std::optional<ReviewMove> clear_review_window(const RunWindowSizes& s, const RunWindowPlaces& now) {
  const RunScreen sc(s);
  const WindowPlace& at = now.review;
  const int least_w = sc.width_of(s.review_least_width), least_h = sc.height_of(s.review_least_height);
  // The chat's foot that the review window leaves in view: its newest lines
  // and its input row, but of the lines only what a review window at its
  // least height at the area's top leaves (as arranged on a low screen).
  WindowPlace foot;
  if (s.chat) {
    const WindowPlace input = chat_foot(sc, now.chat, s.chat_input_height);
    foot = chat_foot(sc, now.chat, std::max(s.chat_kept_height, s.chat_input_height));
    const int top = std::min(std::max(foot.y, sc.y0 + least_h + sc.fh), input.y);
    foot.height += foot.y - top;
    foot.y = top;
  }
  auto clear_of = [&](const WindowPlace& w, const WindowPlace& monitor) {
    const WindowPlace o = sc.outer(w);
    return o.x >= sc.x0 && o.y >= sc.y0 && o.x + o.width <= sc.x1() && o.y + o.height <= sc.y1() &&
           !windows_overlap(o, sc.outer(monitor)) && !(s.chat && windows_overlap(o, foot));
  };
  if (clear_of(at, now.monitor)) return std::nullopt;

  const int asked_w = sc.width_of(s.review_width, least_w), asked_h = sc.height_of(s.review_height, least_h);
  // The review window in the room from x0 to x1 and from y0 to y1 (outer),
  // as large as it asks within it and as near to where it stands; nothing
  // where the room is smaller than its least size.
  auto in_room = [&](int x0, int x1, int y0, int y1) -> std::optional<WindowPlace> {
    x0 = std::max(x0, sc.x0), x1 = std::min(x1, sc.x1()), y0 = std::max(y0, sc.y0), y1 = std::min(y1, sc.y1());
    if (x1 - x0 - sc.fw < least_w || y1 - y0 - sc.fh < least_h) return std::nullopt;
    const int w = std::min(asked_w, x1 - x0 - sc.fw), h = std::min(asked_h, y1 - y0 - sc.fh);
    return WindowPlace{std::clamp(at.x, x0, x1 - w - sc.fw), std::clamp(at.y, y0, y1 - h - sc.fh), w, h};
  };
  // The places beside the monitor, or above or below it, clear of the
  // chat's foot: where the foot lies in the room, beside the chat or above
  // its foot.
  auto places_by = [&](const WindowPlace& monitor) {
    std::vector<WindowPlace> places;
    const WindowPlace m = sc.outer(monitor);
    const std::pair<int, int> columns[] = {{sc.x0, m.x}, {m.x + m.width, sc.x1()}};
    const std::pair<int, int> rows[] = {{sc.y0, m.y}, {m.y + m.height, sc.y1()}};
    auto add = [&](int x0, int x1, int y0, int y1) {
      if (auto p = in_room(x0, x1, y0, y1)) {
        if (clear_of(*p, monitor)) places.push_back(*p);
        if (!s.chat) return;
        for (auto [a, b] : {std::pair{x0, std::min(x1, foot.x)}, std::pair{std::max(x0, foot.x + foot.width), x1}})
          if (auto q = in_room(a, b, y0, y1); q && clear_of(*q, monitor)) places.push_back(*q);
        if (auto q = in_room(x0, x1, y0, std::min(y1, foot.y)); q && clear_of(*q, monitor)) places.push_back(*q);
      }
    };
    for (auto [x0, x1] : columns) add(x0, x1, sc.y0, sc.y1());
    for (auto [y0, y1] : rows) add(sc.x0, sc.x1(), y0, y1);
    return places;
  };
  auto best = [&](const std::vector<WindowPlace>& places) {
    auto kept = [](const WindowPlace& w) { return static_cast<long long>(w.width) * w.height; };
    auto moved = [&](const WindowPlace& w) { return std::abs(w.x - at.x) + std::abs(w.y - at.y); };
    return *std::min_element(places.begin(), places.end(), [&](const WindowPlace& a, const WindowPlace& b) {
      return kept(a) != kept(b) ? kept(a) > kept(b) : moved(a) < moved(b);
    });
  };
  if (auto places = places_by(now.monitor); !places.empty()) return ReviewMove{best(places), std::nullopt};
  // The monitor narrowed to its texts, standing where it stands.
  WindowPlace narrow = now.monitor;
  narrow.width = std::min(narrow.width, sc.width_of(s.monitor_least_width));
  if (narrow.width == now.monitor.width) return std::nullopt;
  if (auto places = places_by(narrow); !places.empty()) return ReviewMove{best(places), narrow};
  return std::nullopt;
}

}  // namespace lq::apps
