// The reception windows' rules without a display: followed titles and
// positions, account rows, quote texts, the countdown entry, bubbles,
// sidebar titles, and the UI-tree dumps of the error-report collector.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "apps/monitor/logic.h"
#include "apps/monitor/tree_dump.h"
#include "base/clock.h"

namespace {

using namespace lq::apps::monitor;
namespace fs = std::filesystem;
using lq::platform::ElementPtr;
using lq::platform::Rect;

// The arguments come as 测试, 京东, 千牛, yet the result opens with the 千牛 titles, goes on with those of
// 京东 and ends with 测试, so callers may pass the platforms in whatever order the seller ticked them.
TEST(MonitorLogic, TargetFragmentsFollowTheFixedPlatformOrder) {
  EXPECT_EQ(target_window_fragments({"测试", "京东", "千牛"}),
            (std::vector<std::string>{"-接待中心", "千牛接待台", "咚咚", "京东-欢迎登录", "AI客服效果测试"}));
  EXPECT_TRUE(target_window_fragments({}).empty());
  EXPECT_TRUE(title_matches("某某店-接待中心", target_window_fragments({"千牛"})));
  EXPECT_TRUE(title_matches("闲鱼 - Chromium", target_window_fragments({"闲鱼"})));
  // An untitled window matches nothing, even against the full list of fragments.
  EXPECT_FALSE(title_matches("", all_target_fragments()));
  // The prefix is what stands before the hyphen; a title without one comes back whole.
  EXPECT_EQ(title_prefix("栖蓝智能-v1"), "栖蓝智能");
  EXPECT_EQ(title_prefix("无横线"), "无横线");
}

TEST(MonitorLogic, FollowPositionStaysOnTheScreen) {
  EXPECT_EQ(follow_position(600, 50, 1920, 300), (Position{600, 50}));
  // 1700 + 300 = 2000 would pass the right edge at 1920, so x is pulled back to 1920 - 300 = 1620,
  // while y stays as it was.
  EXPECT_EQ(follow_position(1700, 20, 1920, 300), (Position{1620, 20}));
  // The exact fit: 1620 + 300 = 1920 touches the edge and is not moved.
  EXPECT_EQ(follow_position(1620, 20, 1920, 300), (Position{1620, 20}));
}

TEST(MonitorLogic, AccountRowsByState) {
  struct Case {
    const char* entry;
    const char* text;
    const char* style;
    bool front;
  };
  // A pending message outranks the login state in text and style, but bring_to_front still follows
  // the login alone: the third row has a message and stays false. In the last row an empty
  // show_name is taken as it is instead of falling back to name, so the text opens with " - ".
  const Case cases[] = {
      {R"({"name":"a","platform":"pddweb","logined":false,"msg_in":false})", "a - 拼多多 - 未登录，点击登录", "secondary", false},
      {R"({"name":"a","platform":"jingdongweb","logined":true,"msg_in":false})", "a - 京东 - 已登录，点击显示", "info", true},
      {R"({"name":"a","platform":"doudianweb","logined":false,"msg_in":true})", "a - 抖店 - 新消息处理中，点击显示", "warning", false},
      {R"({"name":"a","show_name":"","platform":"xianyvweb","logined":true,"msg_in":true})", " - 闲鱼 - 新消息处理中，点击显示", "warning", true},
  };
  for (const auto& c : cases) {
    DriverRow r = describe_driver_row(nlohmann::ordered_json::parse(c.entry));
    EXPECT_EQ(r.text, c.text);
    EXPECT_EQ(r.style, c.style);
    EXPECT_EQ(r.bring_to_front, c.front);
  }
  // The sizes sit on both sides of each step: up to 2 rows give 100, 3 to 5 give 200, and from 6
  // on the height is 400, which 40 rows do not raise.
  for (auto [n, h] : std::vector<std::pair<size_t, int>>{{0, 100}, {2, 100}, {3, 200}, {5, 200}, {6, 400}, {40, 400}})
    EXPECT_EQ(drivers_canvas_height(n), h) << n;
}

TEST(MonitorLogic, QuoteTextsAndRelevance) {
  EXPECT_EQ(clean_quote("<DataItem>\n发什么快递？\n</DataItem>"), "发什么快递？");
  // The tags are stripped only when line breaks separate them from the text; on a single line they
  // count as part of the quote.
  EXPECT_EQ(clean_quote("<DataItem>原样</DataItem>"), "<DataItem>原样</DataItem>");
  EXPECT_EQ(short_relevance(0.8732), "0.87");
  EXPECT_EQ(short_relevance(0.5), "0.5");
  EXPECT_EQ(short_relevance(1), "1.0");
  // This value tells cutting from rounding: 0.999 becomes 0.99, where rounding would give 1.00.
  EXPECT_EQ(short_relevance(0.999), "0.99");
  EXPECT_EQ(full_relevance(0.8732), "0.8732");
  EXPECT_EQ(full_relevance(1), "1.0");
  using J = nlohmann::ordered_json;
  EXPECT_EQ(quote_relevance(J::parse(R"({"score":[{"value":0.3}]})")), 0.3);
  // No score is a different result from a score of 0: an empty list, an entry without a value and
  // an absent key each give an empty optional.
  EXPECT_FALSE(quote_relevance(J::parse(R"({"score":[]})")));
  EXPECT_FALSE(quote_relevance(J::parse(R"({"score":[{"type":"x"}]})")));
  EXPECT_FALSE(quote_relevance(J::parse(R"({"q":"x"})")));
}

TEST(MonitorLogic, CountdownEntry) {
  // Spaces around the number and a sign directly before the digits are accepted, and 0 and
  // negatives pass through unchanged. Text that is not a whole number falls back to 60, including
  // a lone sign or one split from its digits.
  const std::vector<std::pair<std::string, long long>> cases = {
      {"60", 60}, {" 5 ", 5}, {"+7", 7}, {"-2", -2}, {"0", 0}, {"", 60}, {"1.5", 60}, {"abc", 60}, {"- 3", 60}, {"+", 60}};
  for (const auto& [text, v] : cases) EXPECT_EQ(countdown_seconds(text), v) << text;
  EXPECT_EQ(countdown_caption(59.5), "确认发送（59.5s后自动发送）");
  EXPECT_EQ(countdown_caption(0), "确认发送（0.0s后自动发送）");
}

TEST(MonitorLogic, BubblesAndSidebarTitles) {
  // A message that is nothing but one file tag shows the bare path; with other words around it, as
  // in the next check, the tags stay in the text.
  EXPECT_EQ(bubble_for("客户：<文件>C:\\a.png</文件>").text, "C:\\a.png");
  EXPECT_EQ(bubble_for("客户：看<文件>x</文件>").text, "看<文件>x</文件>");
  EXPECT_EQ(bubble_for("你：好").avatar, "AI");
  // This prefix also begins with 你 but must not be taken for a spoken line: it gets another
  // avatar, and its label stays in the text.
  EXPECT_EQ(bubble_for("你的动作：发了券").avatar, "他");
  EXPECT_EQ(bubble_for("你的动作：发了券").text, "你的动作：发了券");
  EXPECT_EQ(bubble_for("系统提示：注意").side, Bubble::centre);
  EXPECT_EQ(shown_link_title(std::string(30, 'a')), std::string(30, 'a'));
  // A cut title is 27 characters plus three dots, so it is again 30 long, the longest length shown
  // uncut.
  EXPECT_EQ(shown_link_title(std::string(31, 'a')), std::string(27, 'a') + "...");
  // The trailing blank is a full-width space, which has to go along with the ASCII whitespace.
  EXPECT_EQ(trim_text("\n\t 你好　\n"), "你好");
}

// A hand-made automation tree for the dumps.
class FakeElement : public lq::platform::Element {
 public:
  FakeElement(std::string name, std::string type, Rect r) : name_(std::move(name)), type_(std::move(type)), r_(r) {}
  std::string name() const override { return name_; }
  std::string class_name() const override { return ""; }
  std::string control_type() const override { return type_; }
  Rect bounding_rectangle() const override { return r_; }
  std::vector<ElementPtr> children() const override {
    // Stands for an element that vanishes between being found and being read, which the dump has
    // to survive.
    if (broken_children) throw lq::platform::ElementNotAvailable();
    return kids;
  }
  // Children are owned through kids and nothing points back up, so the shared pointers form no
  // cycle.
  ElementPtr parent() const override { return nullptr; }
  std::optional<std::string> text_pattern() const override { return std::nullopt; }
  lq::platform::WindowHandle native_handle() const override { return handle; }
  bool is_offscreen() const override { return false; }
  bool is_enabled() const override { return true; }
  void set_focus() override {}
  void click() override {}
  std::vector<ElementPtr> kids;
  bool broken_children = false;
  // FakeDesktop::element looks a root up by this value, so a root meant to be found needs the
  // handle of its WindowInfo.
  lq::platform::WindowHandle handle = 0;

 private:
  std::string name_, type_;
  Rect r_;
};

class FakeDesktop : public lq::platform::Desktop {
 public:
  std::vector<lq::platform::WindowInfo> infos;
  std::vector<std::shared_ptr<FakeElement>> roots;
  std::vector<lq::platform::WindowInfo> windows() override { return infos; }
  // An unregistered handle throws instead of returning null; a window listed in infos without a
  // root thus plays one whose tree cannot be reached.
  ElementPtr element(lq::platform::WindowHandle h) override {
    for (auto& r : roots)
      if (r->handle == h) return r;
    throw lq::platform::NoSuchWindow(std::to_string(h));
  }
  bool is_window(lq::platform::WindowHandle) override { return true; }
  bool is_iconic(lq::platform::WindowHandle) override { return false; }
  void show_window(lq::platform::WindowHandle, lq::platform::ShowCommand) override {}
  void set_foreground(lq::platform::WindowHandle) override {}
  lq::platform::WindowHandle foreground() override { return 0; }
};

TEST(TreeDump, NodesCarryPathDepthAndErrorNodes) {
  auto root = std::make_shared<FakeElement>("千牛接待台", "Window", Rect{1, 2, 3, 4});
  auto a = std::make_shared<FakeElement>("列表", "List", Rect{});
  auto b = std::make_shared<FakeElement>("坏的", "Pane", Rect{});
  b->broken_children = true;
  auto c = std::make_shared<FakeElement>("\"引号\"", "Text", Rect{});
  a->kids = {std::make_shared<FakeElement>("x", "Text", Rect{}), c};
  root->kids = {a, b};
  auto node = print_tree_to_dict(root, 0, {});
  EXPECT_EQ(node["path"], "0");
  EXPECT_EQ(node["depth"], 1);
  EXPECT_EQ(node["type"], "WindowControl");
  // Rect{1, 2, 3, 4} reads as left, top, right, bottom. The comparison is on the dumped text, so
  // it also fixes the order of the keys and the colon inside "top:".
  EXPECT_EQ(node["rect"].dump(), R"({"top:":2,"bottom":4,"left":1,"right":3})");
  // The path lists the index at each level: 0 for the root, 0 for the list, 1 for its second
  // child. Depth counts from 1, which makes this node 3.
  EXPECT_EQ(node["children"][0]["children"][1]["path"], "0,0,1");
  EXPECT_EQ(node["children"][0]["children"][1]["depth"], 3);
  // A node whose children cannot be read is replaced whole, name and type included, while its
  // sibling keeps its full entry.
  EXPECT_EQ(node["children"][1].dump(), R"({"erro":true})");

  std::string text = dump_text(node);
  EXPECT_EQ(text.substr(0, 3), "{\r\n");
  EXPECT_NE(text.find("    \"path\": \"0\",\r\n"), std::string::npos);
  EXPECT_NE(text.find("\"name\": \"千牛接待台\""), std::string::npos);
  EXPECT_NE(text.find("\"name\": \"\\\"引号\\\"\""), std::string::npos);
  EXPECT_NE(text.find("\"children\": []"), std::string::npos);
  EXPECT_EQ(text.back(), '}');
  // The first line feed is at index 2, right after a carriage return at index 1, so no bare line
  // feed comes before the first CRLF.
  EXPECT_EQ(text.find("\n", 0) - 1, text.find("\r\n"));
}

TEST(TreeDump, CollectionWritesChatWindowsOnlyAndCreatesTheFolder) {
  // Neither data nor log exists yet, so the collection must create both levels. The process id
  // keeps parallel runs apart.
  fs::path dir = fs::path(::testing::TempDir()) / ("apps_monitor_dump_" + std::to_string(::getpid())) / "data" / "log";
  fs::remove_all(dir.parent_path().parent_path());
  FakeDesktop d;
  auto qn = std::make_shared<FakeElement>("千牛接待台", "Window", Rect{});
  qn->handle = 1;
  d.roots = {qn};
  // Window 1 is the plain match. Window 2 has no title, 3 a foreign one, and 4 matches but is
  // hidden, so these three get no file. Window 5 matches and is visible but has no root in the
  // desktop.
  d.infos = {{1, "千牛接待台", "", {}, true}, {2, "", "", {}, true}, {3, "浏览器", "", {}, true},
             {4, "隐藏的-接待中心", "", {}, false}, {5, "店铺-接待中心", "", {}, true}};
  lq::FakeClock clock;
  std::vector<std::string> progress;
  CollectOptions o;
  o.log_dir = dir;
  o.title_fragments = {"-接待中心", "千牛接待台"};
  o.clock = &clock;
  o.progress = [&](const std::string& t) { progress.push_back(t); };
  // Taken before the run, because the search for window 5 moves the fake clock on by ten seconds
  // and the file names carry the starting time.
  auto start = clock.now();
  auto files = collect_window_dumps(d, o);
  ASSERT_EQ(files.size(), 2u);
  const std::string stamp = collection_time_text(start);
  EXPECT_EQ(files[0], dir / (stamp + "_0.w"));
  EXPECT_EQ(files[1], dir / (stamp + "_3.w"));  // numbered among visible windows
  // The window whose root is not in the tree was looked for ten seconds.
  EXPECT_EQ(clock.slept(), std::chrono::seconds(10));
  std::ifstream in(files[1], std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), {});
  // The window that was never found still leaves a file, holding just the error node.
  EXPECT_EQ(text, "{\r\n    \"erro\": true\r\n}");
  // The percentages fit the place among the four visible windows: the first is 1 of 4, the last 4
  // of 4. The skipped ones in between report nothing.
  EXPECT_EQ(progress, (std::vector<std::string>{"收集错误信息中...", "收集错误信息中...25%", "收集错误信息中...100%"}));
  fs::remove_all(dir.parent_path().parent_path());
}

TEST(TreeDump, CollectionTimeText) {
  std::tm tm{};
  tm.tm_year = 2024 - 1900;
  // Months count from 0 in std::tm, so 4 is May and appears as 05.
  tm.tm_mon = 4;
  tm.tm_mday = 7;
  tm.tm_hour = 9;
  tm.tm_min = 3;
  tm.tm_sec = 7;
  // A negative value lets mktime work out daylight saving itself. Building the moment from local
  // time keeps the expected text the same in every time zone.
  tm.tm_isdst = -1;
  auto t = std::chrono::system_clock::from_time_t(std::mktime(&tm));
  EXPECT_EQ(collection_time_text(t), "2024年05月07日09时03分07秒");
}

}  // namespace
