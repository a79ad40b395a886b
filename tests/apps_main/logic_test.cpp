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

// The sizes the windows of a run ask for at 100 and at 120 pixels an inch.
struct RunAsked {
  int monitor_w, monitor_h, chat_w, chat_h, chat_least, input_h, review_w, review_h;
};
const RunAsked kAt100{412, 695, 718, 715, 530, 105, 802, 877}, kAt120{491, 787, 778, 836, 636, 126, 967, 957};

RunWindowSizes run_sizes(int screen_w, int screen_h, const RunAsked& asked, bool chat, bool review) {
  RunWindowSizes s;
  s.screen_width = screen_w;
  s.screen_height = screen_h;
  s.max_width = screen_w - 15;  // Tk's largest window leaves room for a frame
  s.max_height = screen_h - 30;
  s.monitor_width = asked.monitor_w;
  s.monitor_height = asked.monitor_h;
  s.chat = chat;
  s.chat_width = asked.chat_w;
  s.chat_height = asked.chat_h;
  s.chat_least_width = asked.chat_least;
  s.chat_input_height = asked.input_h;
  s.review = review;
  s.review_width = asked.review_w;
  s.review_height = asked.review_h;
  return s;
}

bool run_window_on_screen(const WindowPlace& w, int screen_w, int screen_h) {
  return w.x >= 0 && w.y >= 0 && w.x + w.width <= screen_w && w.y + w.height <= screen_h;
}
bool run_windows_apart(const WindowPlace& a, const WindowPlace& b) {
  return a.x + a.width <= b.x || b.x + b.width <= a.x || a.y + a.height <= b.y || b.y + b.height <= a.y;
}
WindowPlace input_row_of(const WindowPlace& chat, int input_h) {
  return {chat.x, chat.y + chat.height - input_h, chat.width, input_h};
}

}  // namespace

// The windows of a run on a laptop's screen and a wide one, with the sizes
// the windows ask for at 100 and at 120 pixels an inch: wherever they
// stand, each lies on the screen, the chat and the review window beside
// the monitor, the monitor against the chat's right edge (where it follows
// the chat), and the review window clear of the chat's input row.
TEST(AppsMainRunWindows, BesideTheMonitorAndClearOfTheChatsInputRow) {
  using Asked = RunAsked;
  const Asked at100 = kAt100, at120 = kAt120;
  struct Case {
    const char* name;
    int screen_w, screen_h;
    Asked asked;
    bool chat, review;
    RunWindowPlaces want;
  };
  const Case cases[] = {
      {"laptop, 100, test", 1366, 768, at100, true, true,
       {{802, 23, 412, 695}, {0, 23, 802, 715}, {0, 0, 802, 633}, true}},
      {"laptop, 120, test", 1366, 768, at120, true, true,
       {{875, 0, 491, 738}, {0, 0, 875, 738}, {0, 0, 875, 612}, true}},
      {"wide, 100, test", 1920, 1080, at100, true, true,
       {{706, 0, 412, 695}, {0, 0, 706, 715}, {1118, 0, 802, 877}, false}},
      {"wide, 120, test", 1920, 1080, at120, true, true,
       {{967, 214, 491, 787}, {0, 214, 967, 836}, {0, 0, 967, 924}, true}},
      {"laptop, 120, reception", 1366, 768, at120, false, true, {{0, 0, 491, 738}, {}, {491, 0, 875, 738}, false}},
      {"wide, 100, reception", 1920, 1080, at100, false, true, {{0, 0, 412, 695}, {}, {412, 0, 802, 877}, false}},
      {"laptop, 120, test without training", 1366, 768, at120, true, false,
       {{778, 0, 491, 738}, {0, 0, 778, 738}, {}, false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const RunWindowSizes s = run_sizes(c.screen_w, c.screen_h, c.asked, c.chat, c.review);
    const RunWindowPlaces p = arrange_run_windows(s);
    EXPECT_EQ(p.monitor, c.want.monitor);
    EXPECT_EQ(p.chat, c.want.chat);
    EXPECT_EQ(p.review, c.want.review);
    EXPECT_EQ(p.stacked, c.want.stacked);

    auto on_screen = [&](const WindowPlace& w) { return run_window_on_screen(w, c.screen_w, c.screen_h); };
    EXPECT_TRUE(on_screen(p.monitor));
    for (const auto* w : {c.chat ? &p.chat : nullptr, c.review ? &p.review : nullptr}) {
      if (!w) continue;
      EXPECT_TRUE(on_screen(*w));
      EXPECT_TRUE(run_windows_apart(*w, p.monitor));
    }
    if (c.chat) {
      EXPECT_EQ(p.monitor.x, p.chat.x + p.chat.width);
      EXPECT_GE(p.chat.width, c.asked.chat_least);
      if (c.review) EXPECT_TRUE(run_windows_apart(p.review, input_row_of(p.chat, c.asked.input_h)));
    }
  }
}

// After the monitor has followed a chat window (a browser console in a
// reception, the test chat that the seller moved in a test): where the
// monitor now stands over the review window, or the review window over the
// test chat's input row, the review window goes where neither is, on the
// screen, on the side of the monitor that leaves it most of its size and
// then as near as it can to where it stood. Where the move left it clear it
// stays. (Places as on the screens of the case above, after the move.)
TEST(AppsMainRunWindows, AfterTheMonitorFollowsTheReviewWindowMovesClearOfIt) {
  struct Case {
    const char* name;
    int screen_w, screen_h;
    RunAsked asked;
    bool chat;
    WindowPlace monitor, chat_at, review;
    std::optional<WindowPlace> want;
  };
  const Case cases[] = {
      {"reception, laptop, 120: a maximised console takes the monitor to the screen's right edge", 1366, 768,
       kAt120, false, {875, 0, 491, 738}, {}, {491, 0, 875, 738}, WindowPlace{0, 0, 875, 738}},
      {"reception, laptop, 120: a console further left takes it back over the review window, which goes to the "
       "wider side, narrower",
       1366, 768, kAt120, false, {400, 0, 491, 738}, {}, {0, 0, 875, 738}, WindowPlace{891, 0, 475, 738}},
      {"reception, wide, 100: onto the review window, which keeps its size on the other side", 1920, 1080, kAt100,
       false, {600, 0, 412, 695}, {}, {412, 0, 802, 877}, WindowPlace{1012, 0, 802, 877}},
      {"reception, wide, 100: a move that leaves it clear", 1920, 1080, kAt100, false, {1400, 100, 412, 695}, {},
       {412, 0, 802, 877}, std::nullopt},
      {"test, laptop, 100: the chat moved right, the monitor with it, both clear of the review window", 1366, 768,
       kAt100, true, {954, 23, 412, 695}, {300, 23, 802, 715}, {0, 0, 802, 633}, std::nullopt},
      {"test, laptop, 100: the chat moved up, its input row under the review window, which gets shorter", 1366, 768,
       kAt100, true, {802, 0, 412, 695}, {0, 0, 802, 715}, {0, 0, 802, 633}, WindowPlace{0, 0, 802, 610}},
      {"test, wide, 100: the chat moved right, the monitor with it over the review window, which goes beside the "
       "chat",
       1920, 1080, kAt100, true, {1306, 0, 412, 695}, {600, 0, 706, 715}, {1118, 0, 802, 877},
       WindowPlace{0, 0, 600, 877}},
      {"test, laptop, 120: the chat moved left, the monitor with it over the review window, which goes to the "
       "monitor's right",
       1366, 768, kAt120, true, {400, 0, 491, 738}, {-475, 0, 875, 738}, {0, 0, 875, 612},
       WindowPlace{891, 0, 475, 738}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const RunWindowSizes s = run_sizes(c.screen_w, c.screen_h, c.asked, c.chat, true);
    const std::optional<WindowPlace> got = clear_review_window(s, {c.monitor, c.chat_at, c.review});
    EXPECT_EQ(got, c.want);
    if (!got) continue;
    EXPECT_TRUE(run_window_on_screen(*got, c.screen_w, c.screen_h));
    EXPECT_TRUE(run_windows_apart(*got, c.monitor));
    if (c.chat) {
      EXPECT_TRUE(run_windows_apart(*got, input_row_of(c.chat_at, c.asked.input_h)));
    }
  }

  // A monitor as wide as the screen leaves no place clear: the review window
  // stays where it is.
  RunWindowSizes narrow = run_sizes(800, 600, kAt100, false, true);
  narrow.max_width = 800;
  narrow.monitor_width = 900;
  EXPECT_EQ(clear_review_window(narrow, {{0, 0, 800, 570}, {}, {0, 0, 800, 570}}), std::nullopt);
}
