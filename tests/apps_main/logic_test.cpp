// The rules of the main window and the reception control that need no
// display.
#include <gtest/gtest.h>

#include <optional>
#include <ostream>

#include <nlohmann/json.hpp>

#include "apps/main/download.h"
#include "apps/main/local_widgets.h"
#include "apps/main/logic.h"

using namespace lq::apps;
using ojson = nlohmann::ordered_json;

TEST(AppsMainVersion, ComparesPartByPartAsNumbers) {
  struct Case {
    const char* local;
    const char* offered;
    bool install;
  };
  const Case cases[] = {
      {"beta0.7.7.test1", "0.7.7", true},   // a test build takes its own version
      {"beta0.7.7.test1", "beta0.7.7", true},
      {"beta0.7.7.test1", "0.7.6", false},
      {"0.7.7", "0.7.7", false},
      {"0.7.7", "0.7.8", true},
      {"0.9.9", "1.0.0", true},
      {"0.7.7", "0.6.18", false},           // 0.6.18 is older than 0.7.7
      {"0.6.18", "0.7.7", true},
      {"0.7.9", "0.7.10", true},
      {"0.7.10", "0.7.9", false},
      {"0.7.7", "0.7.7.1", false},          // a fourth part is not looked at
      {"0.7.7", "0.7.7.test1", false},      // "test" counts only in the local text
      {"beta0.7.7.test1", "0.7.8", true},
      {"1.2.3", "0.99.99", false},
  };
  for (const auto& c : cases) EXPECT_EQ(check_version(c.local, c.offered), c.install) << c.local << " / " << c.offered;
}

TEST(AppsMainVersion, TextsThatAreNoVersionAreRefused) {
  for (const char* bad : {"", "0.7", "1", "a.b.c", "0..7", "0.7.x", "beta", "0.7.-1"}) {
    EXPECT_THROW(check_version("0.7.7", bad), BadVersion) << bad;
    EXPECT_THROW(check_version(bad, "0.7.7"), BadVersion) << bad;
  }
}

TEST(AppsMainCheckInterval, OnlyWholeNumbersOfAtLeastOneSecond) {
  struct Case {
    const char* text;
    std::optional<int> value;
  };
  const Case cases[] = {
      {"1", 1},     {" 5 ", 5},     {"\xEF\xBC\x95", 5} /* full-width 5 */, {"+3", 3}, {"\t12\n", 12},
      {"\xE3\x80\x80" "7", 7} /* ideographic space */, {"0", std::nullopt}, {"-3", std::nullopt},
      {"", std::nullopt},     {"1.5", std::nullopt}, {"abc", std::nullopt}, {"1 2", std::nullopt},
      {"+", std::nullopt},    {"99999999999999999999999", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_check_wait(c.text), c.value) << "[" << c.text << "]";
  EXPECT_EQ(parse_whole_number("-3"), -3);
  EXPECT_EQ(parse_whole_number("0"), 0);
}

TEST(AppsMainEmos, NumberedScenariosAndTheClosingLine) {
  EXPECT_EQ(build_emos(ojson::array()), "1，当前聊天状态不属于以上情景\n");
  EXPECT_EQ(build_emos(ojson()), "1，当前聊天状态不属于以上情景\n");
  ojson three = ojson::array({{{"no", 1}, {"emo_content", "退货"}},
                              {{"no", 2}, {"emo_content", "差评"}},
                              {{"no", 3}, {"emo_content", "要联系方式"}}});
  EXPECT_EQ(build_emos(three), "1，退货\n2，差评\n3，要联系方式\n4，当前聊天状态不属于以上情景\n");
  // The closing number is counted, not taken from the rules.
  ojson gaps = ojson::array({{{"no", 2}, {"emo_content", "甲"}}, {{"no", 7}, {"emo_content", "乙"}}});
  EXPECT_EQ(build_emos(gaps), "2，甲\n7，乙\n3，当前聊天状态不属于以上情景\n");
}

TEST(AppsMainInstaller, FileNameKeepsOnlySafeVersionCharacters) {
  EXPECT_EQ(installer_file_name("栖蓝智能", "0.7.8"), "栖蓝智能0.7.8安装包.exe");
  EXPECT_EQ(installer_file_name("栖蓝智能-beta0.7.7", "beta0.7.8"), "栖蓝智能beta0.7.8安装包.exe");
  EXPECT_EQ(installer_file_name("栖蓝智能", "../../../etc/x 1;rm"), "栖蓝智能......etcx1rm安装包.exe");
  EXPECT_EQ(installer_file_name("栖蓝智能", "0.7.8/\\\n"), "栖蓝智能0.7.8安装包.exe");
}

TEST(AppsMainInstaller, TargetMustStayInTheDownloadsFolder) {
  auto dir = std::filesystem::temp_directory_path() / ("apps_main_resolve_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir / "sub");
  std::filesystem::create_symlink("/tmp", dir / "out");
  EXPECT_EQ(resolve_in_folder(dir, "a安装包.exe"), std::filesystem::weakly_canonical(dir) / "a安装包.exe");
  for (const char* bad : {"", ".", "..", "../x.exe", "sub/x.exe", "/etc/passwd", "out"})
    EXPECT_FALSE(resolve_in_folder(dir, bad).has_value()) << bad;
  std::filesystem::remove_all(dir);
}

TEST(AppsMainSpeed, AverageSinceTheStartInKilobytes) {
  EXPECT_EQ(speed_text(1048576, 2.0), "下载速度: 512.00 KB/s");
  EXPECT_EQ(speed_text(1000, 3.0), "下载速度: 0.33 KB/s");
  EXPECT_EQ(speed_text(1024, 0.0), std::nullopt);
}

TEST(AppsMainRules, DefaultDatasetTitlesAndCentring) {
  EXPECT_FALSE(has_default_dataset(ojson::array()));
  EXPECT_FALSE(has_default_dataset(ojson()));
  EXPECT_FALSE(has_default_dataset(ojson::array({{{"api_key", ""}}})));
  EXPECT_FALSE(has_default_dataset(ojson::array({{{"dataset_name", "x"}}})));
  EXPECT_TRUE(has_default_dataset(ojson::array({{{"api_key", "fastgpt-1"}}, {{"api_key", ""}}})));

  EXPECT_EQ(title_prefix("栖蓝智能"), "栖蓝智能");
  EXPECT_EQ(title_prefix("栖蓝智能-beta-0.7"), "栖蓝智能");
  EXPECT_EQ(watch_titles({"测试"}), std::vector<std::string>{"AI客服效果测试"});
  EXPECT_EQ(watch_titles({"京东", "微信"}), (std::vector<std::string>{"咚咚", "京东-欢迎登录", "微信"}));
  EXPECT_TRUE(watch_titles({}).empty());

  // 401 wide over a parent at x 100, 1000 wide: 100 + 500 - 200.
  EXPECT_EQ(center_geometry(100, 50, 1000, 600, 401, 201), "401x201+400+250");
  // Wider than the parent: it moves left of the parent's edge.
  EXPECT_EQ(center_geometry(0, 0, 200, 100, 601, 100), "601x100+-200+0");
}

TEST(AppsMainSetupNotices, OrderAndPages) {
  const auto& n = setup_notices();
  ASSERT_EQ(n.size(), 4u);
  EXPECT_EQ(n[0].platform, "拼多多");
  EXPECT_EQ(n[1].platform, "微信");
  EXPECT_EQ(n[2].platform, "抖店");
  EXPECT_EQ(n[3].platform, "千牛");
  EXPECT_EQ(n[0].page, n[2].page);
  EXPECT_EQ(n[2].page, "web_platform.html");
  EXPECT_NE(n[3].message.find("‘谢谢’‘好的’"), std::string::npos);
}

namespace lq::apps {
void PrintTo(const WindowPlace& w, std::ostream* os) {
  *os << w.width << "x" << w.height << (w.x < 0 ? "" : "+") << w.x << (w.y < 0 ? "" : "+") << w.y;
}
}  // namespace lq::apps

namespace {

// What the windows of a run ask for and what they need at least, at 100 and
// at 120 pixels an inch (as the program's windows ask, three phrases in the
// review window's library).
struct RunAsked {
  int monitor_w, monitor_h, monitor_least;
  int chat_w, chat_h, chat_least_w, chat_least_h, input_h, kept_h;
  int review_w, review_h, review_least_w, review_least_h;
};
const RunAsked kAt100{412, 696, 250, 718, 721, 708, 268, 105, 205, 883, 898, 639, 473},
    kAt120{491, 788, 298, 778, 844, 708, 302, 126, 246, 1001, 982, 736, 521};
const RunFrame kNoFrame{}, kOpenbox{1, 20, 1, 5};

RunWindowSizes run_sizes(int screen_w, int screen_h, const RunAsked& a, bool chat, bool review,
                         const RunFrame& frame = kNoFrame, int panel = 0) {
  RunWindowSizes s;
  s.area_y = panel;
  s.screen_width = screen_w;
  s.screen_height = screen_h - panel;
  s.max_width = screen_w - 15;  // Tk's largest window leaves room for a frame
  s.max_height = screen_h - 30;
  s.frame = frame;
  s.monitor_width = a.monitor_w;
  s.monitor_height = a.monitor_h;
  s.monitor_least_width = a.monitor_least;
  s.chat = chat;
  s.chat_width = a.chat_w;
  s.chat_height = a.chat_h;
  s.chat_least_width = a.chat_least_w;
  s.chat_least_height = a.chat_least_h;
  s.chat_input_height = a.input_h;
  s.chat_kept_height = a.kept_h;
  s.review = review;
  s.review_width = a.review_w;
  s.review_height = a.review_h;
  s.review_least_width = a.review_least_w;
  s.review_least_height = a.review_least_h;
  return s;
}

// A window's place with its frame.
WindowPlace outer(const RunWindowSizes& s, const WindowPlace& w) {
  return {w.x, w.y, w.width + s.frame.left + s.frame.right, w.height + s.frame.top + s.frame.bottom};
}
bool in_area(const RunWindowSizes& s, const WindowPlace& w) {
  const WindowPlace o = outer(s, w);
  return o.x >= s.area_x && o.y >= s.area_y && o.x + o.width <= s.area_x + s.screen_width &&
         o.y + o.height <= s.area_y + s.screen_height;
}
bool apart(const RunWindowSizes& s, const WindowPlace& a, const WindowPlace& b) {
  const WindowPlace p = outer(s, a), q = outer(s, b);
  return p.x + p.width <= q.x || q.x + q.width <= p.x || p.y + p.height <= q.y || q.y + q.height <= p.y;
}
// The chat's input row on the screen (its frame's foot included).
WindowPlace input_row_of(const RunWindowSizes& s, const WindowPlace& chat) {
  return {chat.x, chat.y + s.frame.top + chat.height - s.chat_input_height, chat.width + s.frame.left + s.frame.right,
          s.chat_input_height + s.frame.bottom};
}
bool clear_of_input_row(const RunWindowSizes& s, const WindowPlace& w, const WindowPlace& chat) {
  const WindowPlace o = outer(s, w), r = input_row_of(s, chat);
  return o.x + o.width <= r.x || r.x + r.width <= o.x || o.y + o.height <= r.y || r.y + r.height <= o.y;
}

}  // namespace

// The windows of a run on a laptop's screen and a wide one, at 100 and 120
// pixels an inch, without a window manager and with one (and a panel):
// each lies in the work area with its frame, at least at its least size;
// none under the monitor, which stands against the chat's right edge; the
// review window clear of the chat's input row and, stacked, with its foot
// no lower than the chat's newest lines where its least height allows.
// Side by side where the width allows (the monitor narrowed where only that
// leaves the room), else stacked.
TEST(AppsMainRunWindows, BesideTheMonitorAtTheirLeastSizesAndClearOfTheChatsFoot) {
  struct Case {
    const char* name;
    int screen_w, screen_h;
    RunAsked asked;
    bool chat, review;
    bool stacked, monitor_narrowed;
  };
  const Case cases[] = {
      {"laptop, 100, test", 1366, 768, kAt100, true, true, true, false},
      {"laptop, 120, test", 1366, 768, kAt120, true, true, true, false},
      {"wide, 100, test", 1920, 1080, kAt100, true, true, false, false},
      {"wide, 120, test", 1920, 1080, kAt120, true, true, false, true},
      {"laptop, 120, reception", 1366, 768, kAt120, false, true, false, false},
      {"wide, 100, reception", 1920, 1080, kAt100, false, true, false, false},
      {"laptop, 120, test without training", 1366, 768, kAt120, true, false, false, false},
  };
  for (const Case& c : cases) {
    for (const auto& [frame, panel] : {std::pair{kNoFrame, 0}, std::pair{kOpenbox, 0}, std::pair{kOpenbox, 30}}) {
      SCOPED_TRACE(std::string(c.name) + (frame.top ? ", window manager" : "") + (panel ? ", panel" : ""));
      const RunWindowSizes s = run_sizes(c.screen_w, c.screen_h, c.asked, c.chat, c.review, frame, panel);
      const RunWindowPlaces p = arrange_run_windows(s);
      EXPECT_EQ(p.stacked, c.stacked);
      EXPECT_EQ(p.monitor.width < c.asked.monitor_w, c.monitor_narrowed) << p.monitor.width;
      EXPECT_GE(p.monitor.width, c.asked.monitor_least);
      EXPECT_TRUE(in_area(s, p.monitor));
      if (c.review) {
        EXPECT_TRUE(in_area(s, p.review));
        EXPECT_GE(p.review.width, c.asked.review_least_w);
        EXPECT_GE(p.review.height, c.asked.review_least_h);
        EXPECT_TRUE(apart(s, p.review, p.monitor));
      }
      if (!c.chat) continue;
      EXPECT_TRUE(in_area(s, p.chat));
      EXPECT_GE(p.chat.width, c.asked.chat_least_w);
      EXPECT_GE(p.chat.height, c.asked.chat_least_h);
      EXPECT_TRUE(apart(s, p.chat, p.monitor));
      EXPECT_EQ(p.monitor.x, p.chat.x + p.chat.width + frame.left + frame.right);
      if (!c.review) continue;
      EXPECT_TRUE(clear_of_input_row(s, p.review, p.chat));
      if (c.stacked) {
        const int kept_top = p.chat.y + frame.top + p.chat.height - c.asked.kept_h;
        const int least_foot = s.area_y + c.asked.review_least_h + frame.top + frame.bottom;
        EXPECT_LE(outer(s, p.review).y + outer(s, p.review).height, std::max(kept_top, least_foot));
      }
    }
  }
}

// After the monitor has followed a chat window (a browser console in a
// reception, the test chat that the seller moved in a test): where the
// monitor now stands over the review window, the review window goes where
// it is clear of the monitor and of the chat's input row, at least at its
// least size, on the side that leaves it most of its size; where neither
// side has the room, the monitor is narrowed to its texts if that makes it;
// where nothing does, or the move left it clear, it stays.
TEST(AppsMainRunWindows, AfterTheMonitorFollowsTheReviewWindowMovesClearOfIt) {
  struct Case {
    const char* name;
    int screen_w, screen_h;
    RunAsked asked;
    bool chat;
    WindowPlace monitor, chat_at, review;
    enum { stays, left, right, narrowed } want;
  };
  const Case cases[] = {
      {"reception, laptop, 120: a maximised console takes the monitor to the screen's right edge", 1366, 768, kAt120,
       false, {875, 0, 491, 738}, {}, {491, 0, 875, 738}, Case::left},
      {"reception, laptop, 120: a console in the middle leaves no room on either side", 1366, 768, kAt120, false,
       {400, 0, 491, 738}, {}, {0, 0, 875, 738}, Case::stays},
      {"reception, wide, 100: onto the review window, which keeps its size on the other side", 1920, 1080, kAt100,
       false, {600, 0, 412, 696}, {}, {412, 0, 883, 898}, Case::right},
      {"reception, wide, 100: a move that leaves it clear", 1920, 1080, kAt100, false, {1400, 100, 412, 696}, {},
       {412, 0, 883, 898}, Case::stays},
      {"reception, wide, 120: room on neither side until the monitor narrows", 1920, 1080, kAt120, false,
       {700, 0, 491, 788}, {}, {0, 0, 1001, 982}, Case::narrowed},
      {"test, laptop, 100: the chat moved 60 pixels left, the monitor with it into the review window", 1366, 768,
       kAt100, true, {893, 47, 412, 696}, {-60, 47, 951, 721}, {0, 0, 951, 566}, Case::left},
      {"test, laptop, 120: the same", 1366, 768, kAt120, true, {815, 30, 491, 738}, {-60, 30, 873, 738},
       {0, 0, 873, 539}, Case::left},
      {"test, wide, 100: the chat moved right, the monitor with it into the review window", 1920, 1080, kAt100, true,
       {1190, 0, 412, 696}, {472, 0, 718, 721}, {1130, 0, 790, 898}, Case::left},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const RunWindowSizes s = run_sizes(c.screen_w, c.screen_h, c.asked, c.chat, true);
    const std::optional<ReviewMove> got = clear_review_window(s, {c.monitor, c.chat_at, c.review});
    ASSERT_EQ(got.has_value(), c.want != Case::stays);
    if (!got) continue;
    const WindowPlace& r = got->review;
    const WindowPlace monitor = got->monitor.value_or(c.monitor);
    EXPECT_EQ(got->monitor.has_value(), c.want == Case::narrowed);
    EXPECT_TRUE(in_area(s, r));
    EXPECT_GE(r.width, c.asked.review_least_w);
    EXPECT_GE(r.height, c.asked.review_least_h);
    EXPECT_TRUE(apart(s, r, monitor));
    if (c.chat) EXPECT_TRUE(clear_of_input_row(s, r, c.chat_at));
    if (c.want == Case::left) EXPECT_LE(r.x + r.width, monitor.x);
    if (c.want == Case::right || c.want == Case::narrowed) EXPECT_GE(r.x, monitor.x + monitor.width);
    if (c.want == Case::narrowed) {
      EXPECT_EQ(monitor.width, c.asked.monitor_least);
      EXPECT_EQ(monitor.x, c.monitor.x);
    }
  }
}
