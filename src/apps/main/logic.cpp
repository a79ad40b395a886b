#include "apps/main/logic.h"

#include <algorithm>
#include <cstdio>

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

RunWindowPlaces arrange_run_windows(const RunWindowSizes& s) {
  const int screen_w = s.screen_width, screen_h = s.screen_height;
  const int max_w = std::max(1, std::min(s.max_width, screen_w)), max_h = std::max(1, std::min(s.max_height, screen_h));
  const int title_bar = std::max(0, screen_h - max_h);
  auto width_of = [&](int asked) { return std::clamp(asked, 1, max_w); };
  auto height_of = [&](int asked) { return std::clamp(asked, 1, max_h); };

  RunWindowPlaces p;
  p.monitor.width = width_of(s.monitor_width);
  p.monitor.height = height_of(s.monitor_height);
  const int beside = std::max(1, screen_w - p.monitor.width);  // the room beside the monitor
  if (!s.chat) {
    if (s.review) p.review = {p.monitor.width, 0, std::min(width_of(s.review_width), beside), height_of(s.review_height)};
    return p;
  }
  const int chat_least = std::min(width_of(s.chat_least_width), width_of(s.chat_width));
  const int chat_h = height_of(s.chat_height);
  int chat_w = std::max(std::min(width_of(s.chat_width), beside), chat_least);
  const int review_w = s.review ? width_of(s.review_width) : 0;
  if (s.review) {
    const int room = beside - review_w;  // for the chat beside both
    if (room >= chat_least) {
      chat_w = std::min(chat_w, room);
      p.review = {chat_w + p.monitor.width, 0, review_w, height_of(s.review_height)};
    } else {
      p.stacked = true;
      const int stacked_w = std::min(review_w, beside);
      chat_w = std::max(chat_w, stacked_w);
      // The review window's foot (with the chat's title bar under it) above
      // the chat's input row, the chat's foot at the screen's.
      const int above_input = screen_h - title_bar - s.chat_input_height;
      p.review = {0, 0, stacked_w, std::clamp(std::min(s.review_height, above_input), 1, max_h)};
    }
  }
  p.chat = {0, p.stacked ? std::max(0, screen_h - title_bar - chat_h) : 0, chat_w, chat_h};
  p.monitor.x = std::min(chat_w, std::max(0, screen_w - p.monitor.width));
  p.monitor.y = std::clamp(p.chat.y, 0, std::max(0, screen_h - p.monitor.height));
  return p;
}

}  // namespace lq::apps
