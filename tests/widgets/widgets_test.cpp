// The shared widgets, built, driven through commands and generated events,
// and read back. One interpreter for the whole binary.
#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <map>
#include <tuple>
#include <ctime>
#include <nlohmann/json.hpp>
#include <regex>
#include <chrono>
#include <thread>

#include "json/text.h"
#include "tk/app.h"
#include "tk/styles.h"
#include "tk/widget.h"
#include "widgets/change_page_frame.h"
#include "widgets/edit_frame.h"
#include "widgets/form.h"
#include "widgets/load_frame.h"
#include "widgets/logger_frame.h"
#include "widgets/scroll_frame.h"
#include "widgets/scrollable_text_frame.h"
#include "widgets/table_frame.h"
#include "widgets/tip_top.h"
#include "widgets/tree_table.h"
#include "gui_helpers.h"
#include "xvfb_server.h"

using namespace lq;
using namespace lq::widgets;
using tk::Widget;
using json = nlohmann::ordered_json;

namespace {

// Owns the application object that the tests reach through app(). GoogleTest calls SetUp once
// before the first test and TearDown once after the last, so the interpreter starts after main has
// begun and not during static initialisation, and it outlives every fixture.
class TkEnv : public ::testing::Environment {
 public:
  void SetUp() override {
    app_ = std::make_unique<tk::App>();
    app_->call({"wm", "geometry", ".", "600x500+0+0"});
    app_->update();
  }
  void TearDown() override { app_.reset(); }

 private:
  std::unique_ptr<tk::App> app_;
};
// Runs during static initialisation; the variable exists so that the call has somewhere to stand
// at namespace scope. GoogleTest takes ownership of the environment object, so nothing here may
// delete it.
const auto* kEnv = ::testing::AddGlobalTestEnvironment(new TkEnv);

tk::App& app() { return tk::App::get(); }
// Handles events on the calling thread until the condition holds. Work that reaches a widget
// through the event queue is seen only by pumping like this, so tests wait for a visible result
// instead of sleeping for a fixed time.
void pump_until(const std::function<bool()>& cond) { app().run_until(cond); }

// Base fixture for the tests that build real widgets. Windows hang below the shared root and are
// removed between tests, while the interpreter and its global variables stay; a test that relies
// on a Tcl variable therefore sets it first.
class WidgetsTest : public ::testing::Test {
 protected:
  // Runs after the test body has returned, so widget wrappers that are locals of a test are
  // already gone here, while members of a derived fixture are destroyed later, after their
  // windows. The update handles the events that the destruction leaves behind before the next test
  // begins.
  void TearDown() override {
    for (auto& w : tk::root().children()) w.destroy();
    app().update();
  }
  // A toplevel to build in, mapped.
  Widget window(const std::string& geometry = "500x400+0+0") {
    Widget top = tk::toplevel(tk::root());
    tk::wm_set_geometry(top, geometry);
    return top;
  }
  // Splits the text at its line breaks. A break at the very end adds no empty last line, but an
  // empty line in the middle counts: "a\n\nb\n" gives "a", "" and "b", and an empty text gives no
  // lines. The log tests count records this way.
  std::vector<std::string> text_lines(const Widget& text) {
    // A Tk text widget holds a newline of its own after the last character; "end-1c" leaves it
    // out, so what comes back is exactly what was inserted.
    std::string all = text.call({"get", "1.0", "end-1c"});
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < all.size()) {
      size_t nl = all.find('\n', start);
      if (nl == std::string::npos) nl = all.size();
      lines.push_back(all.substr(start, nl - start));
      start = nl + 1;
    }
    return lines;
  }
  // Tk answers yview with two fractions of the whole content: index 0 is where the visible part
  // begins and index 1 where it ends. A 0.0 at index 0 means the top is in view, a 1.0 at index 1
  // means the end is.
  double yview(const Widget& w, int i) {
    return std::stod(tk::split_list(w.call({"yview"})).at(i));
  }
  double xview(const Widget& w, int i) {
    return std::stod(tk::split_list(w.call({"xview"})).at(i));
  }
};

// ---------------------------------------------------------------- LoadFrame

TEST_F(WidgetsTest, LoadFrameStartsAtEightWithItsCaption) {
  Widget top = window();
  LoadFrame lf(top);
  lf.frame.grid({"-row", 0, "-column", 0});
  EXPECT_EQ(lf.amount(), 8);
  EXPECT_EQ(lf.amount_text(), "8");
  EXPECT_EQ(lf.filled_parts(), 8);
  EXPECT_EQ(lf.subtext(), "加载中、请稍后...");
  auto info = tk::split_list(app().call({"grid", "info", lf.meter.path()}));
  // -in ... -column 0 -row 0 ... -padx 5 -pady 5
  auto opt = [&](const std::string& k) {
    // "grid info" answers with one flat list of option and value in turn, so the search goes by
    // twos, and the bound keeps info[i + 1] within the list. An option that is missing comes back
    // as an empty string and fails the comparison instead of throwing.
    for (size_t i = 0; i + 1 < info.size(); i += 2)
      if (info[i] == k) return info[i + 1];
    return std::string();
  };
  EXPECT_EQ(opt("-row"), "0");
  EXPECT_EQ(opt("-column"), "0");
  EXPECT_EQ(opt("-padx"), "5");
  EXPECT_EQ(opt("-pady"), "5");

  lf.change_text("35");
  // Read back with no event handling in between: on the GUI thread a new amount has to take effect
  // before change_text returns. The threaded test below covers the queued case.
  EXPECT_EQ(lf.amount_text(), "35");
  EXPECT_EQ(lf.filled_parts(), 35);
  lf.change_subtext("正在连接");
  EXPECT_EQ(lf.subtext(), "正在连接");
  EXPECT_EQ(lf.amount_text(), "35");
  lf.change_text("100");
  EXPECT_EQ(lf.filled_parts(), 100);
}

TEST_F(WidgetsTest, LoadFrameTakesAmountsFromTheLoadingThreadInOrder) {
  Widget top = window();
  LoadFrame lf(top);
  lf.frame.grid();
  const std::vector<std::string> steps = {"10", "35", "55", "65", "95", "100"};
  std::vector<int> drawn;        // the amount shown right after each step
  std::vector<bool> on_gui;
  // A plain bool is enough, as are the plain vectors above: they are written in callbacks that run
  // on the GUI thread, inside pump_until, and read on that same thread. The loader thread only
  // hands the callbacks over.
  bool next_step_ran = false;
  int amount_at_next_step = -1;
  std::thread loader([&] {
    for (const auto& s : steps) {
      lf.change_text(s);
      // Posted straight after each change_text, so it records the amount between two steps. The
      // expected list 10, 35, 55 and so on comes out only if change_text from another thread keeps
      // its place in the same order as post; if amounts were merged or overtaken, a value would
      // repeat or be skipped.
      tk::App::post([&] {
        drawn.push_back(std::stoi(lf.amount_text()));
        on_gui.push_back(tk::App::on_gui_thread());
      });
    }
    // Queued behind the six steps, so it has to see the final 100. It destroys the frame from
    // within the callback, as a program does when it moves on from its loading screen, and sets
    // the flag last so that the waiting test sees the finished state.
    lf.after(0, [&] {
      amount_at_next_step = lf.amount();
      lf.frame.destroy();
      next_step_ran = true;
    });
  });
  // The callbacks hold references to locals of this test, so the function may not go on to its end
  // before the last of them has run. Waiting for the flag that the final callback sets guarantees
  // that.
  pump_until([&] { return next_step_ran; });
  loader.join();
  EXPECT_EQ(drawn, (std::vector<int>{10, 35, 55, 65, 95, 100}));
  EXPECT_EQ(on_gui, std::vector<bool>(6, true));
  EXPECT_EQ(amount_at_next_step, 100);
  EXPECT_FALSE(lf.frame.exists());
  // A late amount after the indicator has gone does no harm.
  lf.change_text("50");
}

// -------------------------------------------------------------- LoggerFrame

std::chrono::system_clock::time_point local_time(int mon, int day, int h, int m, int s) {
  // Builds a time point from local calendar fields, the same zone in which the log stamp is
  // expected. std::tm counts months from 0 and years from 1900, so March is passed as 3 and stored
  // as 2.
  std::tm tm{};
  tm.tm_year = 2026 - 1900;
  tm.tm_mon = mon - 1;
  tm.tm_mday = day;
  tm.tm_hour = h;
  tm.tm_min = m;
  tm.tm_sec = s;
  // A negative value lets mktime work out whether daylight saving applies on that date. A fixed 0
  // could shift the hour by one in zones that observe it, and the expected stamp would then fail
  // on some machines.
  tm.tm_isdst = -1;
  return std::chrono::system_clock::from_time_t(std::mktime(&tm));
}

TEST(LogLineFormat, StampLevelAndTextAsGiven) {
  // The 987 milliseconds show that the stamp cuts off fractions and does not round: 14:02:07.987
  // must still print as 14:02:07.
  auto t = local_time(3, 15, 14, 2, 7) + std::chrono::milliseconds(987);
  struct Case {
    LogLevel level;
    std::string message;
    std::string want;
  };
  // The empty message keeps the separator with its trailing space. The message with percent signs
  // and %(message)s must come out letter for letter, which shows that the text is never used as a
  // format string.
  const Case cases[] = {
      {LogLevel::info, "已暂停接待", "03-15 14:02:07 [INFO] : 已暂停接待"},
      {LogLevel::warning, "", "03-15 14:02:07 [WARNING] : "},
      {LogLevel::error, "100% %(message)s %s", "03-15 14:02:07 [ERROR] : 100% %(message)s %s"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_log_line({t, c.level, c.message}), c.want);
  // One-digit values for month, day, hour, minute and second: each must be padded to two digits,
  // or stamps would differ in width and no longer match kLine.
  EXPECT_EQ(format_log_line({local_time(1, 2, 3, 4, 5), LogLevel::info, "x"}),
            "01-02 03:04:05 [INFO] : x");
}

// Matches one whole log line: group 1 is the level, group 2 the message, which may be empty. The
// dot does not match a line break, so it has to be applied to single lines from text_lines and not
// to a record of several lines.
const std::regex kLine(R"(^\d\d-\d\d \d\d:\d\d:\d\d \[(INFO|WARNING|ERROR)\] : (.*)$)");

TEST_F(WidgetsTest, LogViewShowsLinesFromManyThreadsInCallOrder) {
  Widget top = window();
  auto view = std::make_shared<LoggerFrame>(top);
  EXPECT_EQ(view->text.cget("-state"), "disabled");
  EXPECT_EQ(view->text.cget("-wrap"), "word");
  EXPECT_EQ(view->text.cget("-width"), "30");
  EXPECT_EQ(view->text.cget("-height"), "16");
  // 4 threads with 150 lines make 600 records. The view keeps at most kLogViewLines, so that limit
  // has to be at least 600 here; with a lower one the oldest lines would be dropped and the wait
  // for the full count would not be met.
  constexpr int kThreads = 4, kLines = 150;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([view, t] {
      Logger& log = *view;  // through the program's logging interface
      for (int i = 0; i < kLines; ++i) {
        std::string m = "线程" + std::to_string(t) + " 第" + std::to_string(i) + "行";
        if (i % 3 == 0) log.info(m);
        else if (i % 3 == 1) log.warning(m);
        else log.error(m);
      }
    });
  // Joining before any event is handled works only because logging does not wait for the GUI
  // thread. That thread is blocked here, so a log call that waited for its line to be drawn would
  // never return.
  for (auto& th : threads) th.join();
  pump_until([&] { return text_lines(view->text).size() >= kThreads * kLines; });
  auto lines = text_lines(view->text);
  ASSERT_EQ(lines.size(), static_cast<size_t>(kThreads * kLines));
  // The next index expected from each thread. Lines of different threads may mix in any way, but
  // within one thread they must run 0, 1, 2 without a gap, which the comparison with next[t]++
  // checks line by line.
  std::vector<int> next(kThreads, 0);
  const char* levels[] = {"INFO", "WARNING", "ERROR"};
  for (const auto& line : lines) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(line, m, kLine)) << line;
    std::smatch who;
    std::string msg = m[2];
    ASSERT_TRUE(std::regex_match(msg, who, std::regex(R"(线程(\d) 第(\d+)行)"))) << msg;
    int t = std::stoi(who[1]), i = std::stoi(who[2]);
    EXPECT_EQ(i, next[t]++) << "thread " << t;
    EXPECT_EQ(m[1], levels[i % 3]);
  }
  EXPECT_EQ(view->text.cget("-state"), "disabled");
}

TEST_F(WidgetsTest, LogViewShowsTclLookingAndOddTextsAsText) {
  Widget top = window();
  LoggerFrame view(top);
  // A marker in the interpreter. The first message would set it to 1 if any step on the way to the
  // text widget evaluated the message as Tcl, so the last check expects it still to be 0.
  app().call({"set", "::pwned", "0"});
  const std::vector<std::string> messages = {
      "[set ::pwned 1]", "$::pwned ${x} \\n \\", "{ unbalanced \" quote", "%W %D 100%",
      "第一行\n第二行", "", "表情 \xF0\x9F\x98\x80 结束"};
  for (const auto& m : messages) view.info(m);
  pump_until([&] { return text_lines(view.text).size() >= messages.size() + 1; });
  auto lines = text_lines(view.text);
  ASSERT_EQ(lines.size(), messages.size() + 1);
  auto body = [&](size_t i) {
    std::smatch m;
    EXPECT_TRUE(std::regex_match(lines[i], m, kLine)) << lines[i];
    return std::string(m[2]);
  };
  EXPECT_EQ(body(0), "[set ::pwned 1]");
  EXPECT_EQ(body(1), "$::pwned ${x} \\n \\");
  EXPECT_EQ(body(2), "{ unbalanced \" quote");
  EXPECT_EQ(body(3), "%W %D 100%");
  // A text with a line break: only its first line carries the stamp.
  EXPECT_EQ(body(4), "第一行");
  EXPECT_EQ(lines[5], "第二行");
  EXPECT_EQ(body(6), "");
  // The empty message leaves a line that ends in the separator and its space; the line is not
  // dropped or trimmed.
  EXPECT_TRUE(lines[6].ends_with("[INFO] : "));
  EXPECT_EQ(body(7), "表情 \xF0\x9F\x98\x80 结束");
  EXPECT_EQ(app().call({"set", "::pwned"}), "0");
}

TEST_F(WidgetsTest, LogViewKeepsTheNewestLinesAndShortensLongRecords) {
  Widget top = window();
  LoggerFrame view(top);
  auto last_line = [&] { return view.text.call({"get", "end - 2 lines", "end - 2 lines lineend"}); };
  auto body = [&](const std::string& line) {
    std::smatch m;
    EXPECT_TRUE(std::regex_match(line, m, kLine)) << line.substr(0, 100);
    return std::string(m[2]);
  };
  // 25 records more than the view keeps. Numbered from 0, records 0 to 24 must have been dropped,
  // so the first line left is number 25.
  const size_t n = lq::widgets::kLogViewLines + 25;
  for (size_t i = 0; i < n; ++i) view.info("第" + std::to_string(i) + "条");
  // Waits for the text of the newest record and not for a number of lines: once the view is full
  // the count stays at its limit, and would say nothing about whether the last record has arrived.
  pump_until([&] { return last_line().ends_with("第" + std::to_string(n - 1) + "条"); });
  auto lines = text_lines(view.text);
  ASSERT_EQ(lines.size(), lq::widgets::kLogViewLines);
  EXPECT_EQ(body(lines.front()), "第25条");

  // Records past the bounds show their start and how long they are.
  const std::string wide(lq::widgets::kLogRecordChars + 1000, 'x');
  // Past the limit on lines, not the one on characters. The 100 short lines come to 10 * 4 + 90 *
  // 5 = 490 characters with their breaks, so this record is cut by its line count alone, while the
  // one before it is a single line cut by its length.
  std::string tall, shown_tall;
  for (int i = 0; i < 100; ++i) tall += "第" + std::to_string(i) + "行\n";
  view.warning(wide);
  view.error(tall);
  view.info("末条");
  pump_until([&] { return last_line().ends_with("末条"); });
  lines = text_lines(view.text);
  ASSERT_EQ(lines.size(), lq::widgets::kLogViewLines);
  // Counts back from the end. The wide record takes 2 lines (its start and the note on its
  // length), the tall one kLogRecordLines + 1, the final one 1, together kLogRecordLines + 4. With
  // 60 lines shown per record, the wide record begins 64 lines before the end.
  const size_t shown = lines.size() - 4 - lq::widgets::kLogRecordLines;
  EXPECT_EQ(body(lines[shown]), std::string(lq::widgets::kLogRecordChars, 'x'));
  EXPECT_EQ(lines[shown + 1], "……（全文共 3000 字，此处只显示开头）");
  EXPECT_EQ(body(lines[shown + 2]), "第0行");
  EXPECT_EQ(lines[shown + 2 + lq::widgets::kLogRecordLines - 1], "第59行");
  // The note gives the full length in characters, not bytes, and counts the whole record,
  // including the lines and breaks that are not shown.
  EXPECT_EQ(lines[shown + 2 + lq::widgets::kLogRecordLines], "……（全文共 " + std::to_string(lq::text::utf8_length(tall)) + " 字，此处只显示开头）");
}

// Fixture for the rule on when the view follows new lines. It starts with 60 lines, more than the
// window shows, and following. The tests press, release and turn the wheel through generated
// events and read user_scrolled, the flag that is set while new lines must leave the view where it
// is.
class LogFollowTest : public WidgetsTest {
 protected:
  void SetUp() override {
    top = window("400x300+0+0");
    view = std::make_unique<LoggerFrame>(top);
    // With weight on the cell the view takes the window's 300 pixels instead of the text area's
    // own height. The text must be taller than what is visible, or the end would be in view at all
    // times and no test here could scroll away.
    top.grid_rowconfigure(0, {"-weight", 1});
    top.grid_columnconfigure(0, {"-weight", 1});
    add_lines(60);
  }
  void add_lines(int n) {
    // The target is taken before the new lines are logged, because they reach the widget only
    // while events are handled. Waiting by count holds as long as the total stays below the view's
    // limit; these tests reach fewer than 100 lines.
    size_t want = text_lines(view->text).size() + n;
    for (int i = 0; i < n; ++i) view->info("行 " + std::to_string(counter++));
    pump_until([&] { return text_lines(view->text).size() >= want; });
    // The lines are in the widget by now; the update also lets Tk finish its layout, so that the
    // positions the tests read next are settled.
    app().update();
  }
  void press(const Widget& w) {
    app().call({"event", "generate", w.path(), "<ButtonPress-1>", "-x", 5, "-y", 5});
  }
  void release(const Widget& w) {
    app().call({"event", "generate", w.path(), "<ButtonRelease-1>", "-x", 5, "-y", 5});
  }
  // X11 reports the wheel as mouse buttons: 4 is one step up and 5 one step down. The update makes
  // the resulting scroll position readable.
  void wheel_up() {
    app().call({"event", "generate", view->text.path(), "<Button-4>", "-x", 5, "-y", 5});
    app().update();
  }
  // An exact comparison is fine here: Tk reports 1.0 itself when the end is in view, not a value
  // that only comes near it.
  bool at_end() { return yview(view->text, 1) == 1.0; }
  // The first line in view.
  std::string top_line() { return view->text.call({"index", "@0,0"}); }

  Widget top;
  std::unique_ptr<LoggerFrame> view;
  int counter = 0;
};

TEST_F(LogFollowTest, PressAndReleaseAtTheEndKeepsFollowing) {
  ASSERT_TRUE(at_end());
  EXPECT_FALSE(*view->user_scrolled);
  press(view->text);
  EXPECT_TRUE(*view->user_scrolled);
  // Lines that arrive while the button is held do not move the view.
  std::string first = top_line();
  add_lines(5);
  EXPECT_EQ(top_line(), first);
  EXPECT_FALSE(at_end());
  // Puts the end back into view before the release. The release decides by what is visible at that
  // moment, so without this line the view, which five new lines have pushed away from the end,
  // would stay paused.
  view->text.call({"yview", "moveto", 1});
  release(view->text);
  EXPECT_FALSE(*view->user_scrolled);
  add_lines(3);
  EXPECT_TRUE(at_end());
}

TEST_F(LogFollowTest, DraggingTheBarAwayPausesAndBackToTheEndResumes) {
  // The press and release go to the scrollbar, the movement to the text area. This imitates a drag
  // without depending on the pixel position of the slider, and the flag has to react to the bar
  // just as it does to the text.
  press(view->scrollbar);
  view->text.call({"yview", "moveto", 0});  // the drag
  release(view->scrollbar);
  EXPECT_TRUE(*view->user_scrolled);
  add_lines(5);
  EXPECT_EQ(top_line(), "1.0");  // paused: the view stays
  EXPECT_FALSE(at_end());
  press(view->scrollbar);
  view->text.call({"yview", "moveto", 1});
  release(view->scrollbar);
  EXPECT_FALSE(*view->user_scrolled);
  add_lines(2);
  EXPECT_TRUE(at_end());
}

TEST_F(LogFollowTest, OneWheelStepAtTheEndStillFollowsTwoStepsPause) {
  wheel_up();  // the handler saw the end in view
  // Tk runs a binding on the widget itself before that of its class, Text, which does the
  // scrolling. The handler therefore judges the position before the step: the first step finds the
  // end in view and keeps following, a second one finds it gone and pauses.
  EXPECT_FALSE(*view->user_scrolled);
  EXPECT_FALSE(at_end());  // the text area's own scrolling ran after it
  // The new line arrives while the view is one step above the end but still marked as following,
  // so it pulls the view down again. That puts the next two wheel steps back at the same starting
  // point.
  add_lines(1);
  EXPECT_TRUE(at_end());
  wheel_up();
  wheel_up();
  EXPECT_TRUE(*view->user_scrolled);
  std::string first = top_line();
  add_lines(4);
  EXPECT_EQ(top_line(), first);
  // A release while the end is not in view changes nothing.
  release(view->text);
  EXPECT_TRUE(*view->user_scrolled);
  // <MouseWheel> (other platforms) takes the same path.
  view->text.call({"yview", "moveto", 1});
  app().call({"event", "generate", view->text.path(), "<MouseWheel>", "-delta", -120});
  EXPECT_FALSE(*view->user_scrolled);
}

TEST_F(WidgetsTest, LogViewWhoseTextFitsFollowsOnAnyReleaseOrWheel) {
  Widget top = window();
  LoggerFrame view(top);
  view.info("一行");
  pump_until([&] { return text_lines(view.text).size() == 1; });
  // With one line the whole text is visible, so yview is 0.0 to 1.0 and the end counts as in view.
  // The flag is then forced to true by hand, since no scrolling could set it here, and any release
  // or wheel step must clear it.
  app().update();
  *view.user_scrolled = true;
  app().call({"event", "generate", view.text.path(), "<ButtonRelease-1>"});
  EXPECT_FALSE(*view.user_scrolled);
  *view.user_scrolled = true;
  app().call({"event", "generate", view.text.path(), "<Button-5>"});
  EXPECT_FALSE(*view.user_scrolled);
}

TEST_F(WidgetsTest, ClosedLogViewDropsLinesAndLiveViewsShareTheLogger) {
  Widget first_top = window();
  Widget second_top = window();
  auto first = std::make_shared<LoggerFrame>(first_top);
  auto second = std::make_shared<LoggerFrame>(second_top);
  // All views hang on the one logger: a line logged through one shows in both.
  first->info("共享");
  // The line has to arrive in both views before one of them is closed; otherwise a record still on
  // its way could be mistaken for one that was logged through the closed view.
  pump_until([&] { return text_lines(second->text).size() == 1 && text_lines(first->text).size() == 1; });
  EXPECT_TRUE(text_lines(second->text)[0].ends_with("共享"));

  first_top.destroy();
  app().update();
  EXPECT_FALSE(first->attached());
  EXPECT_TRUE(second->attached());
  // Logging through the closed view: no error, no line anywhere.
  std::thread late([first] {
    for (int i = 0; i < 50; ++i) first->error("迟到");
  });
  late.join();
  second->info("仍在");
  // The shared line and this one make two. If any of the 50 lines logged through the closed view
  // had reached the live one, they would have been queued earlier and stand before this line, and
  // the check of index 1 would fail.
  pump_until([&] { return text_lines(second->text).size() == 2; });
  app().update();
  EXPECT_TRUE(text_lines(second->text)[1].ends_with("仍在"));
  // The object outlives its widget and can be dropped from any thread.
  std::thread drop([first = std::move(first)]() mutable { first.reset(); });
  drop.join();
}

// ------------------------------------------------------- notice and centring

TEST(Centring, HalvesAreRoundedDownOneByOne) {
  struct Case {
    int px, py, pw, ph, cw, ch;
    const char* want;
  };
  // Each half is rounded down before the subtraction. In the first row y is 50 + 600/2 - 201/2 =
  // 50 + 300 - 100 = 250; halving the difference, 399/2 = 199, would give 249. A negative offset
  // is written as "+-150", which Tk reads as 150 pixels beyond the left or top edge.
  const Case cases[] = {
      {100, 50, 801, 600, 300, 201, "300x201+350+250"},
      {0, 0, 200, 100, 500, 400, "500x400+-150+-150"},   // larger child, parent at the corner
      {10, 20, 300, 200, 500, 301, "500x301+-90+-30"},   // left of and above the parent's corner
      {7, 9, 1, 1, 1, 1, "1x1+7+9"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(center_geometry(c.px, c.py, c.pw, c.ph, c.cw, c.ch), c.want);
}

TEST_F(WidgetsTest, CentreChildWindowMovesTheChildOverTheParent) {
  Widget parent = window("801x600+100+50");
  Widget child = tk::toplevel(tk::root(), {"-width", 300, "-height", 201});
  // Lets Tk lay out both windows first, so that their real sizes and places can be read. A window
  // that has not been laid out reports a size of 1 x 1, and centring would work with that.
  app().update();
  center_child_window(parent, child);
  app().update();
  EXPECT_EQ(tk::wm_geometry(child), "300x201+350+250");
}

// Where a window of a size and place ends up on a 1366 x 768 screen, where
// the toolkit gives a window at most 1351 x 738: without a window manager,
// with one whose frame has a title bar of 20 pixels, borders of 1 and a
// foot of 5, and with a panel taking the screen's top 30 pixels.
TEST(Centring, OnScreenKeepsTheFrameWithinTheWorkArea) {
  // The fields are the work area, the largest width and height of a window, and the frame's left,
  // top, right and bottom edge. A placement's size is that of the content, while its x and y are
  // those of the outer frame.
  const ScreenRoom bare{{0, 0, 1366, 768}, 1351, 738, {}};
  const ScreenRoom framed{{0, 0, 1366, 768}, 1351, 738, {1, 20, 1, 5}};
  const ScreenRoom panel{{0, 30, 1366, 738}, 1351, 738, {1, 20, 1, 5}};
  struct Case {
    const ScreenRoom* room;
    int w, h, x, y;
    Placement want;
  };
  // The size is cut to the limit first, then the place is moved so that size and frame fit. The
  // first framed row has 20 + 738 + 5 = 763 pixels of height, so y can be at most 768 - 763 = 5.
  // Below the panel 738 - 25 = 713 pixels are left for the content, less than the general limit of
  // 738.
  const Case cases[] = {
      {&bare, 300, 200, 100, 50, {300, 200, 100, 50}},       // fits where it is
      {&bare, 1270, 953, 48, -92, {1270, 738, 48, 0}},       // taller than the screen, above its top
      {&bare, 788, 826, 700, 10, {788, 738, 578, 10}},       // taller, and past the right edge
      {&bare, 1500, 400, -30, 500, {1351, 400, 0, 368}},     // wider, and past the bottom
      {&bare, 200, 100, -50, -20, {200, 100, 0, 0}},         // left of and above the screen
      {&bare, 1351, 738, 15, 30, {1351, 738, 15, 30}},       // the largest size, at its far corner
      // The frame's foot on the screen: 8 to 22 pixels higher than without.
      {&framed, 496, 738, 435, 30, {496, 738, 435, 5}},
      {&framed, 634, 993, 366, -112, {634, 738, 366, 0}},
      {&framed, 300, 200, 1100, 600, {300, 200, 1064, 543}},
      {&framed, 1500, 400, 0, 0, {1351, 400, 0, 0}},
      // Below the panel, as high as the rest of the screen leaves.
      {&panel, 634, 993, 366, -112, {634, 713, 366, 30}},
      {&panel, 300, 200, 100, 10, {300, 200, 100, 30}},
  };
  for (const auto& c : cases) {
    Placement p = on_screen(c.w, c.h, c.x, c.y, *c.room);
    EXPECT_EQ((std::vector<int>{p.width, p.height, p.x, p.y}),
              (std::vector<int>{c.want.width, c.want.height, c.want.x, c.want.y}))
        << c.w << "x" << c.h << " at " << c.x << "," << c.y;
  }
}

// A window placed under one that stays on top moves beside it, on the
// screen, as little as it can; one already clear, or with no place clear,
// stays.
TEST(Centring, ClearOfWindowsOnTopMovesBesideThem) {
  const ScreenRoom room{{0, 0, 1366, 768}, 1351, 738, {1, 20, 1, 5}};
  const lq::tk::Box monitor{802, 23, 414, 720};
  struct Case {
    Placement at;  // width, height, x, y
    std::vector<lq::tk::Box> others;
    Placement want;
  };
  // The frame counts as part of the width: 360 + 2 = 362. In the first row the left edge becomes
  // 802 - 362 = 440. In the second there are only 300 pixels on the left, so the window goes to
  // the right, to 300 + 414 = 714.
  const Case cases[] = {
      {{360, 150, 503, 309}, {monitor}, {360, 150, 440, 309}},    // its right part under: left of it
      {{360, 150, 600, 309}, {{300, 23, 414, 720}}, {360, 150, 714, 309}},  // no room left of it: right
      {{360, 150, 100, 309}, {monitor}, {360, 150, 100, 309}},    // clear already
      {{1300, 700, 30, 30}, {{0, 0, 1366, 768}}, {1300, 700, 30, 30}},  // nowhere clear
  };
  for (const auto& c : cases) {
    const Placement p = clear_of(c.at, c.others, room);
    EXPECT_EQ((std::vector<int>{p.width, p.height, p.x, p.y}),
              (std::vector<int>{c.want.width, c.want.height, c.want.x, c.want.y}))
        << c.at.x << "," << c.at.y;
  }
}

// A child centred over its parent on a laptop's screen (an X server of the
// test's own) lies wholly on that screen, however large it asks to be, and
// is no larger than the toolkit's largest window there; a window that fits
// keeps its size and place.
TEST_F(WidgetsTest, CentredAndFittedWindowsLieOnTheScreen) {
  static test_x::XvfbServer x;  // Tk keeps a display open until the process ends
  // Starts the server once. If it is already running its display is reused, and if it cannot start
  // the test ends here, since nothing after this line would have a screen.
  ASSERT_TRUE(!x.display().empty() || x.start("1366x768x24"));
  Widget parent = tk::toplevel(tk::root(), {"-screen", x.display()});
  // 283 and 84 put an 800 x 600 window in the middle of 1366 x 768, so a child larger than the
  // parent would stick out on both sides if it were only centred.
  tk::wm_set_geometry(parent, "800x600+283+84");
  struct Case {
    int w, h;
  };
  // Too high for the screen, too wide for it, and one that fits. The last must keep its size and
  // be centred by the plain rule: x = 283 + 400 - 200 = 483 and y = 84 + 300 - 150 = 234.
  for (const Case& c : {Case{1270, 953}, Case{1500, 500}, Case{400, 300}}) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
    Widget child = tk::toplevel(parent);
    // The child gets its size from this frame and not from a geometry of its own, as a real dialog
    // does. It is also what makes it possible to ask for more height further down.
    Widget content = tk::make("frame", child, {"-width", c.w, "-height", c.h});
    content.pack({"-fill", "both", "-expand", 1});
    center_child_window(parent, child);
    app().update();
    // The limit is read from Tk and not written down here, so the expected size is the smaller of
    // the requested one and whatever this screen allows.
    auto max = tk::split_list(app().call({"wm", "maxsize", child.path()}));
    const int max_w = std::stoi(max.at(0)), max_h = std::stoi(max.at(1));
    EXPECT_LE(max_w, 1366);
    EXPECT_LE(max_h, 768);
    auto check = [&] {
      int x0 = child.winfo_int("rootx"), y0 = child.winfo_int("rooty");
      EXPECT_GE(x0, 0);
      EXPECT_GE(y0, 0);
      EXPECT_LE(x0 + child.winfo_int("width"), 1366);
      EXPECT_LE(y0 + child.winfo_int("height"), 768);
      EXPECT_EQ(child.winfo_int("width"), std::min(c.w, max_w));
      EXPECT_EQ(child.winfo_int("height"), std::min(c.h, max_h));
    };
    check();
    if (c.w <= max_w && c.h <= max_h) {
      EXPECT_EQ(tk::wm_geometry(child), center_geometry(283, 84, 800, 600, c.w, c.h));
    }
    // Content that asks for more later: the window follows, within the screen.
    content.configure({"-height", c.h + 100});
    fit_to_content(child, content);
    app().update();
    EXPECT_EQ(child.winfo_int("height"), std::min(c.h + 100, max_h));
    EXPECT_LE(child.winfo_int("rooty") + child.winfo_int("height"), 768);
    child.destroy();
  }
  parent.destroy();
  app().update();
}

class NoticeTest : public WidgetsTest {
 protected:
  // Replaces the action that opens an address with one that records it, so no browser starts
  // during the tests and they can compare which addresses were opened, and how often.
  void SetUp() override {
    set_url_opener([this](const std::string& u) { opened.push_back(u); });
  }
  std::vector<std::string> opened;
};

TEST_F(NoticeTest, NoticeLayoutAndClosingWithoutAnAddress) {
  Widget main = window("800x600+0+0");
  // The caller receives a weak_ptr and locks it to look inside. The brackets and the dollar sign
  // in the message must reach the text area unchanged.
  auto weak = show_notion(main, "今日公告 [exit] $x", {});
  auto n = weak.lock();
  ASSERT_TRUE(n);
  EXPECT_EQ(app().call({"wm", "title", n->window.path()}), "通知");
  EXPECT_EQ(n->msg_text.call({"get", "1.0", "end-1c"}), "今日公告 [exit] $x");
  EXPECT_EQ(n->msg_text.cget("-width"), "60");
  EXPECT_EQ(n->msg_text.cget("-height"), "10");
  EXPECT_EQ(n->msg_text.cget("-wrap"), "word");
  EXPECT_EQ(n->msg_text.cget("-state"), "normal");
  EXPECT_EQ(app().call({"font", "actual", n->msg_text.cget("-font"), "-family"}), tk::kCjkFamily);
  EXPECT_EQ(app().call({"font", "actual", n->msg_text.cget("-font"), "-weight"}), "bold");
  EXPECT_EQ(n->cancel_button.cget("-text"), "关闭");
  EXPECT_EQ(n->cancel_button.cget("-style"), tk::style("secondary", "TButton"));
  EXPECT_EQ(n->sure_button.cget("-text"), "确认");
  auto grid_of = [](const Widget& w) {
    auto info = tk::split_list(app().call({"grid", "info", w.path()}));
    std::map<std::string, std::string> m;
    for (size_t i = 0; i + 1 < info.size(); i += 2) m[info[i]] = info[i + 1];
    return m;
  };
  EXPECT_EQ(grid_of(n->msg_text)["-columnspan"], "2");
  EXPECT_EQ(grid_of(n->cancel_button)["-column"], "0");
  EXPECT_EQ(grid_of(n->sure_button)["-column"], "1");
  EXPECT_EQ(grid_of(n->sure_button)["-row"], "1");
  // Typing into the message changes only what is shown.
  n->msg_text.call({"insert", "end", "x"});
  // The message is a separate copy in the notice: the "x" typed into the text area does not flow
  // back into it.
  EXPECT_EQ(n->msg, "今日公告 [exit] $x");

  Widget w = n->window;
  // Gives up the test's own strong reference. The lock two lines below can succeed only because
  // the window holds one too, and after the window is destroyed weak must be expired, which shows
  // that this reference is released again.
  n.reset();  // the window keeps its notice alive
  // "确认" without an address closes.
  weak.lock()->sure_button.call({"invoke"});
  app().update();
  EXPECT_FALSE(w.exists());
  EXPECT_TRUE(weak.expired());
  EXPECT_TRUE(opened.empty());

  // "关闭" and the close box close too.
  auto n2 = show_notion(main, "二", {}).lock();
  Widget w2 = n2->window;
  n2->cancel_button.call({"invoke"});
  EXPECT_FALSE(w2.exists());
  auto n3 = show_notion(main, "三", {}).lock();
  Widget w3 = n3->window;
  // The inner call asks Tk which command is registered for the close box, the outer one runs it,
  // which is what a window manager's close request leads to. The answer is passed on as a single
  // word, so the handler has to be a command without arguments.
  app().call({app().call({"wm", "protocol", w3.path(), "WM_DELETE_WINDOW"})});
  EXPECT_FALSE(w3.exists());
}

TEST_F(NoticeTest, NoticeWithAnAddressOpensItAndStays) {
  Widget main = window("800x600+0+0");
  NotionOptions o;
  // The ampersand, equals signs and brackets have to reach the opener unchanged; the brackets
  // would be a command substitution if the address were evaluated as Tcl.
  o.url = "https://example.invalid/notice?id=1&x=[y]";
  o.title = "版本更新";
  o.height = 5;
  o.width = 40;
  auto n = show_notion(main, "新版本", o).lock();
  ASSERT_TRUE(n);
  EXPECT_EQ(app().call({"wm", "title", n->window.path()}), "版本更新");
  EXPECT_EQ(n->msg_text.cget("-height"), "5");
  n->sure_button.call({"invoke"});
  EXPECT_EQ(opened, std::vector<std::string>{o.url});
  EXPECT_TRUE(n->window.exists());
  n->cancel_button.call({"invoke"});
  EXPECT_FALSE(n->window.exists());
}

TEST_F(NoticeTest, StopNoticeRestoresTheParentFocusesAndBeeps) {
  Widget main = window("800x600+0+0");
  app().update();
  // The counter belongs to the application object, which earlier tests have used as well, so the
  // test compares the difference and not an absolute number.
  int bells = app().bell_count();
  NotionOptions o;
  o.title = "提示";
  o.height = 5;
  o.alert = true;
  auto first = show_notion(main, "已主动停止接待", o).lock();
  auto second = show_notion(main, "已退出登录", o).lock();
  app().update();
  EXPECT_EQ(app().bell_count(), bells + 2);
  // One request to bring the parent back for each of the two alerts, even though the first has
  // already restored it.
  EXPECT_EQ(app().wm_requests(main.path()).deiconify_count, 2);
  EXPECT_EQ(app().wm_requests(second->window.path()).focus_count, 1);
  EXPECT_NE(first->window, second->window);
  EXPECT_TRUE(first->window.exists());
  // The later notice was given the focus last (other programs on the test
  // display may hold the real focus, so the request is what is checked).
  EXPECT_GT(app().wm_requests(second->window.path()).focus_serial,
            app().wm_requests(first->window.path()).focus_serial);
  EXPECT_EQ(app().call({"focus", "-lastfor", second->window.path()}), second->window.path());
  // Centred over the parent by the rule.
  app().update();
  int cw = second->window.winfo_int("width"), ch = second->window.winfo_int("height");
  EXPECT_EQ(tk::wm_geometry(second->window), center_geometry(0, 0, 800, 600, cw, ch));
}

// A notice asking for more lines and characters than a screen holds (the
// sizes a service sent in pixels) still lies wholly on that screen, buttons
// included, on screens of two sizes (X servers of the test's own).
TEST_F(NoticeTest, OversizedNoticeFitsOnTheScreen) {
  for (const char* geometry : {"1600x1000x24", "1024x768x24"}) {
    SCOPED_TRACE(geometry);
    // Tk keeps a display open until the process ends: so does its server.
    static std::map<std::string, test_x::XvfbServer> servers;
    // References to elements of a std::map stay valid when more are added, so the second screen's
    // server does not disturb the first. Each geometry has its own server, which is reused if the
    // test is repeated in the same process.
    test_x::XvfbServer& x = servers[geometry];
    ASSERT_TRUE(!x.display().empty() || x.start(geometry));
    // atoi stops at the first character that is not a digit: "1600x1000x24" gives 1600, and the
    // part after the first x, "1000x24", gives 1000.
    int sw = std::atoi(geometry), sh = std::atoi(std::strchr(geometry, 'x') + 1);
    Widget main = tk::toplevel(tk::root(), {"-screen", x.display()});
    tk::wm_set_geometry(main, "600x400+0+0");
    app().update();
    NotionOptions o;
    // Lines and characters of the text area, not pixels: both are far more than either screen can
    // show.
    o.height = 200;
    o.width = 420;
    auto n = show_notion(main, std::string(3000, 'x'), o).lock();
    ASSERT_TRUE(n);
    app().update();
    Widget w = n->window;
    EXPECT_EQ(w.winfo_int("screenwidth"), sw);
    int x0 = w.winfo_int("rootx"), y0 = w.winfo_int("rooty");
    EXPECT_GE(x0, 0);
    EXPECT_GE(y0, 0);
    EXPECT_LE(x0 + w.winfo_int("width"), sw);
    EXPECT_LE(y0 + w.winfo_int("height"), sh);
    for (const Widget& b : {n->sure_button, n->cancel_button}) {
      // A button can exist and still be pushed out of a window that is too small. So the test asks
      // whether it is mapped, has more than the minimal height, and ends within the screen.
      EXPECT_TRUE(b.winfo_int("ismapped"));
      EXPECT_GT(b.winfo_int("height"), 1);
      EXPECT_LE(b.winfo_int("rooty") + b.winfo_int("height"), sh);
      EXPECT_LE(b.winfo_int("rootx") + b.winfo_int("width"), sw);
    }
    // Still a sizeable window, not squeezed to nothing.
    EXPECT_GT(w.winfo_int("height"), sh / 2);
    main.destroy();
    app().update();
  }
}

TEST_F(NoticeTest, NoticeFromAnotherThreadOpensOnTheGuiThread) {
  Widget main = window("800x600+0+0");
  size_t before = main.children().size();
  std::thread hotkey([main] {
    // Off the GUI thread the window cannot exist yet when the call returns, so the result is an
    // empty pointer. Callers on other threads therefore cannot reach the notice through it.
    auto r = show_notion(main, "暂停快捷键：CTRL+ALT+S已被占用！");
    EXPECT_TRUE(r.expired());
  });
  // The GUI thread handles no events during the join, so the call must not wait for the window to
  // be built. The window appears only afterwards, while pump_until runs.
  hotkey.join();
  pump_until([&] { return main.children().size() == before + 1; });
  Widget w = main.children().back();
  EXPECT_EQ(w.winfo("class"), "Toplevel");
}

TEST_F(WidgetsTest, ToastIsBorderlessOnTopAndFadesAway) {
  Widget main = window("800x600+0+0");
  Widget toast = create_transparent_window(main, "已复制", 10);
  EXPECT_EQ(app().call({"wm", "overrideredirect", toast.path()}), "1");
  EXPECT_EQ(app().call({"wm", "title", toast.path()}), "通知");
  EXPECT_EQ(app().wm_requests(toast.path()).topmost, 1);
  // The toast holds a captioned box, and the box holds the label with the text; both are found by
  // position, so a widget added in front of either would shift these lookups.
  Widget box = toast.children().at(0);
  EXPECT_EQ(box.cget("-text"), "栖蓝智能提示您");
  Widget label = box.children().at(0);
  EXPECT_EQ(label.cget("-text"), "已复制");
  EXPECT_EQ(app().call({"font", "actual", label.cget("-font"), "-family"}), tk::kCjkFamily);
  pump_until([&] { return !toast.exists(); });
  EXPECT_FALSE(toast.exists());
}

// -------------------------------------------------------------- ScrollFrame

TEST(ScrollFrameWheel, StepIsMinusFloorOfDeltaOver120) {
  // The division rounds towards minus infinity, so the two directions differ for part of a notch:
  // 60 / 120 gives 0 and no step, while -60 / 120 rounds down to -1 and gives one step down.
  // Rounding towards zero would lose small downward movements.
  const std::pair<int, int> cases[] = {{120, -1}, {-120, 1}, {240, -2}, {360, -3}, {-240, 2},
                                       {60, 0},   {-60, 1},  {-1, 1},   {0, 0},    {119, 0}};
  for (auto [delta, units] : cases) EXPECT_EQ(ScrollFrame::wheel_units(delta), units) << delta;
}

class ScrollFrameTest : public WidgetsTest {
 protected:
  // Fills the list with labels in column 0. A width of 0 stands for the usual 10 characters; a
  // large width makes the content wider than the canvas, so that it can scroll sideways.
  void fill(const ScrollFrame& sf, int rows, int width = 0) {
    for (int i = 0; i < rows; ++i) {
      Widget l = tk::make("ttk::label", sf.content_frame,
                          {"-text", "第 " + std::to_string(i) + " 行", "-width", width ? width : 10});
      l.grid({"-row", i, "-column", 0, "-sticky", "w"});
    }
  }
  double top_fraction(const ScrollFrame& sf) { return yview(sf.canvas, 0); }
};

TEST_F(ScrollFrameTest, CanvasSizeFromHeightAndWidth) {
  Widget top = window();
  // A bare canvas supplies the toolkit's default size for comparison. Both a missing size and an
  // explicit 0 must leave that default alone, while a height on its own must not change the width.
  Widget plain = tk::make("canvas", top);
  std::string dh = plain.cget("-height"), dw = plain.cget("-width");
  ScrollFrame none(top), zeros(top, 0, 0), only_h(top, 120), both(top, 120, 90);
  EXPECT_EQ(none.canvas.cget("-height"), dh);
  EXPECT_EQ(none.canvas.cget("-width"), dw);
  EXPECT_EQ(zeros.canvas.cget("-height"), dh);
  EXPECT_EQ(zeros.canvas.cget("-width"), dw);
  EXPECT_EQ(only_h.canvas.cget("-height"), "120");
  EXPECT_EQ(only_h.canvas.cget("-width"), dw);
  EXPECT_EQ(both.canvas.cget("-width"), "90");
  // The container's row 0 and column 0 grow.
  EXPECT_EQ(app().call({"grid", "rowconfigure", top.path(), 0, "-weight"}), "1");
  EXPECT_EQ(app().call({"grid", "columnconfigure", top.path(), 0, "-weight"}), "1");
}

TEST_F(ScrollFrameTest, WheelScrollsTheListAndShiftWheelSideways) {
  Widget top = window("300x200+0+0");
  ScrollFrame sf(top, 100, 100);
  sf.frame.grid({"-row", 0, "-column", 0, "-sticky", "nsew"});
  // 40 rows are higher than the canvas of 100 pixels and 60 characters are wider, so both
  // directions can scroll. With content that fits, the wheel checks below would have nothing to
  // measure.
  fill(sf, 40, 60);
  app().update();
  // The scroll region follows the inner frame without any call.
  auto region = tk::split_list(sf.canvas.cget("-scrollregion"));
  ASSERT_EQ(region.size(), 4u);
  EXPECT_EQ(std::stoi(region[3]), sf.content_frame.winfo_int("reqheight"));
  EXPECT_EQ(top_fraction(sf), 0.0);

  // Two notches down, two units; the single step up on the inner frame then takes back one of
  // them. The position must therefore fall but need not return to 0.
  app().call({"event", "generate", sf.canvas.path(), "<MouseWheel>", "-delta", -240});
  double after_down = top_fraction(sf);
  EXPECT_GT(after_down, 0.0);
  app().call({"event", "generate", sf.content_frame.path(), "<Button-4>"});
  double after_up = top_fraction(sf);
  EXPECT_LT(after_up, after_down);
  app().call({"event", "generate", sf.canvas.path(), "<MouseWheel>", "-delta", 60});
  EXPECT_EQ(top_fraction(sf), after_up);  // less than a notch: nothing

  EXPECT_EQ(yview(sf.canvas, 0), top_fraction(sf));
  double x0 = std::stod(tk::split_list(sf.canvas.call({"xview"}))[0]);
  app().call({"event", "generate", sf.canvas.path(), "<Shift-MouseWheel>", "-delta", -120});
  double x1 = std::stod(tk::split_list(sf.canvas.call({"xview"}))[0]);
  EXPECT_GT(x1, x0);
  // One unit back after one unit to the right has to land exactly on the starting fraction, so
  // both forms of sideways scrolling use the same step.
  app().call({"event", "generate", sf.content_frame.path(), "<Shift-Button-4>"});
  EXPECT_EQ(std::stod(tk::split_list(sf.canvas.call({"xview"}))[0]), x0);
}

TEST_F(ScrollFrameTest, RowsScrollTheListOnlyWhenTheWindowBindsThem) {
  Widget top = window("300x200+0+0");
  ScrollFrame sf(top, 100, 100);
  sf.frame.grid({"-row", 0, "-column", 0, "-sticky", "nsew"});
  fill(sf, 40);
  app().update();
  Widget row = sf.content_frame.children().at(3);
  // Tk does not pass an event on to the parent frame, so a wheel step over a row does not reach
  // the bindings of the inner frame or the canvas. It takes bind_row_wheel to connect the row.
  app().call({"event", "generate", row.path(), "<MouseWheel>", "-delta", -120});
  EXPECT_EQ(top_fraction(sf), 0.0);
  sf.bind_row_wheel(row);
  app().call({"event", "generate", row.path(), "<MouseWheel>", "-delta", -120});
  EXPECT_GT(top_fraction(sf), 0.0);
}

// A heading row over the rows: each heading stands over its fields whichever
// of the two is wider, one of them over two columns, and the list asks for
// its rows' whole width; rows added later are lined up again. In a window
// short of room the headings' set widths and the text fields give (the
// buttons do not) and nothing scrolls sideways; narrower still, the rows
// scroll sideways and the headings go with them.
TEST_F(ScrollFrameTest, HeadingsStandOverTheirFieldsAndScrollSidewaysWithThem) {
  Widget top = window("1200x300+0+0");
  ScrollFrame sf(top, 100);
  sf.frame.grid({"-row", 0, "-column", 0, "-sticky", "nsew"});
  const Widget header = sf.header();
  EXPECT_EQ(sf.header(), header);  // made once
  struct Heading {
    const char* text;
    int column, span, width;
  } headings[] = {{"序号", 0, 1, 0},
                  {"一个很长很长很长的标题", 1, 1, 0},
                  {"短", 2, 1, 50},
                  {"跨两列的很长很长的标题", 3, 2, 0}};
  std::vector<Widget> labels;
  for (const auto& h : headings) {
    // The widths are in characters, and 0 lets the label fit its text. The 50 makes a heading much
    // wider than its field of 3 characters, the opposite of the second column, where the long
    // title stands over a field of 5.
    labels.push_back(tk::make("ttk::label", header, {"-text", h.text, "-width", h.width}));
    labels.back().grid({"-row", 0, "-column", h.column, "-columnspan", h.span, "-padx", 1, "-sticky", "ew"});
  }
  std::vector<Widget> buttons, fields;
  // Columns 0 to 4: a number, three text fields of very different width and a button. The last
  // heading spans columns 3 and 4, so it covers the third field and the button together.
  auto add_row = [&](int r) {
    tk::make("ttk::label", sf.content_frame, {"-text", std::to_string(r), "-width", 3}).grid({"-row", r, "-column", 0});
    int column = 1;
    for (int width : {5, 40, 3}) {
      fields.push_back(tk::make("ttk::entry", sf.content_frame, {"-width", width}));
      fields.back().grid({"-row", r, "-column", column++, "-sticky", "ew"});
    }
    buttons.push_back(tk::make("ttk::button", sf.content_frame, {"-text", "删除"}));
    buttons.back().grid({"-row", r, "-column", column, "-sticky", "ew"});
  };
  auto x_view = [&](const Widget& canvas) { return std::make_pair(xview(canvas, 0), xview(canvas, 1)); };
  // Compares real screen positions, so it holds whether or not the list has been scrolled. The 1
  // added on the left and taken off on the right is the -padx of the headings. A heading must also
  // be at least as wide as its text.
  auto expect_lined_up = [&] {
    for (size_t i = 0; i < labels.size(); ++i) {
      SCOPED_TRACE(headings[i].text);
      const auto [left, right] =
          gui_test::columns_on_screen(sf.content_frame, headings[i].column, headings[i].column + headings[i].span - 1);
      EXPECT_EQ(labels[i].winfo_int("rootx"), left + 1);
      EXPECT_EQ(labels[i].winfo_int("rootx") + labels[i].winfo_int("width"), right - 1);
      EXPECT_GE(labels[i].winfo_int("width"), gui_test::label_text_width(labels[i]));
    }
    for (const Widget& b : buttons) EXPECT_GE(b.winfo_int("width"), b.winfo_int("reqwidth"));
    // Written without division: 3 * width >= 2 * requested width means that a field keeps at least
    // two thirds of what it asks for. Buttons have to keep their full width.
    for (const Widget& f : fields) EXPECT_GE(3 * f.winfo_int("width"), 2 * f.winfo_int("reqwidth"));
  };

  add_row(0);
  // Called after the rows are in place, because the column widths depend on both the headings and
  // the fields, and again after each later row.
  sf.align_header();
  int natural = 0;
  for (int pass = 0; pass < 2; ++pass) {
    SCOPED_TRACE(pass ? "a row added" : "one row");
    app().update();
    natural = sf.canvas.winfo_int("reqwidth");
    // The canvas asks for as much as its content needs, so a window that is free to choose its
    // size shows the rows without sideways scrolling. The natural width found here is the base for
    // the narrower cases below.
    EXPECT_EQ(natural, sf.content_frame.winfo_int("reqwidth"));
    EXPECT_EQ(natural, sf.content_frame.winfo_int("width"));
    EXPECT_EQ(sf.header_canvas.winfo_int("height"), header.winfo_int("reqheight"));
    EXPECT_EQ(x_view(sf.canvas), std::make_pair(0.0, 1.0));
    expect_lined_up();
    add_row(1);
    sf.align_header();
  }

  {
    SCOPED_TRACE("short of room");
    const int bar = sf.scrollbar_v.winfo_int("reqwidth");
    // The vertical bar takes its share of the window, so its width is added: what remains for the
    // canvas is exactly 60 pixels less than the rows would like.
    tk::wm_set_geometry(top, std::to_string(natural - 60 + bar) + "x300");
    app().update();
    EXPECT_EQ(sf.canvas.winfo_int("width"), natural - 60);
    EXPECT_EQ(sf.content_frame.winfo_int("width"), natural - 60);
    EXPECT_EQ(x_view(sf.canvas), std::make_pair(0.0, 1.0));
    expect_lined_up();
  }
  {
    SCOPED_TRACE("scrolled sideways");
    tk::wm_set_geometry(top, "250x300");
    app().update();
    // The precondition for this part: at 250 pixels not even the least widths fit, so some of the
    // content lies outside the view. Otherwise moving to the right end would change nothing.
    ASSERT_LT(xview(sf.canvas, 1), 1.0);
    sf.canvas.call({"xview", "moveto", 1});
    app().update();
    EXPECT_GT(xview(sf.canvas, 0), 0.0);
    // canvasx 0 is the content coordinate at the left edge of the view. The same value in both
    // canvases means that headings and rows are shifted by the same number of pixels.
    EXPECT_EQ(sf.header_canvas.call({"canvasx", 0}), sf.canvas.call({"canvasx", 0}));
    expect_lined_up();
    app().call({"event", "generate", sf.canvas.path(), "<Shift-MouseWheel>", "-delta", 120});
    app().update();
    EXPECT_EQ(sf.header_canvas.call({"canvasx", 0}), sf.canvas.call({"canvasx", 0}));
    expect_lined_up();
  }
}

// The columns' widths in a list short of room: their natural widths while
// these fit, their least widths when not even those fit (the rows then
// scroll sideways), and in between each column gives in proportion to what
// it can give, the rounding taken from the last columns, to the pixel.
TEST(ScrollFrameColumns, ColumnsGiveInProportionDownToTheirLeast) {
  struct Case {
    std::vector<int> natural, least;
    int available;
    std::vector<int> widths;
  } cases[] = {
      {{100, 200, 50}, {80, 100, 50}, 400, {100, 200, 50}},
      {{100, 200, 50}, {80, 100, 50}, 350, {100, 200, 50}},
      {{100, 200, 50}, {80, 100, 50}, 290, {90, 150, 50}},
      {{100, 200, 50}, {80, 100, 50}, 230, {80, 100, 50}},
      {{100, 200, 50}, {80, 100, 50}, 100, {80, 100, 50}},
      {{100, 100, 100}, {90, 90, 90}, 280, {94, 93, 93}},
      {{100, 100, 100}, {100, 100, 90}, 295, {100, 100, 95}},
      {{}, {}, 10, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.available);
    EXPECT_EQ(ScrollFrame::column_widths(c.natural, c.least, c.available), c.widths);
  }
}

TEST_F(ScrollFrameTest, ContainerSizeClearAndJumps) {
  Widget top = window("300x200+0+0");
  ScrollFrame sf(top, 100);
  sf.frame.grid({"-row", 0, "-column", 0, "-sticky", "nsew"});
  auto weight = [&](const char* dir, int i) {
    return app().call({"grid", dir, sf.content_frame.path(), i, "-weight"});
  };
  // Without arguments no row or column gets weight. In the call below, rows come first and columns
  // second, so (0, 3) gives weight to columns 0 to 2 and leaves the rows alone.
  sf.set_container_size();
  EXPECT_EQ(weight("columnconfigure", 0), "0");
  EXPECT_EQ(weight("rowconfigure", 0), "0");
  sf.set_container_size(0, 3);
  for (int c = 0; c < 3; ++c) EXPECT_EQ(weight("columnconfigure", c), "1");
  EXPECT_EQ(weight("columnconfigure", 3), "0");
  EXPECT_EQ(weight("rowconfigure", 0), "0");

  sf.clear_frame();  // empty: nothing happens
  fill(sf, 30);
  // No update stands between adding the rows and this call, so the method itself has to bring the
  // layout up to date before it moves. With the old scroll region it would stop short of the new
  // rows.
  sf.scroll_to_bottom();  // right after adding: the last row is shown
  EXPECT_EQ(yview(sf.canvas, 1), 1.0);
  sf.scroll_to_top();
  EXPECT_EQ(yview(sf.canvas, 0), 0.0);
  // Narrow content is not widened to the canvas.
  app().update();
  EXPECT_LT(sf.content_frame.winfo_int("width"), sf.canvas.winfo_int("width"));

  sf.clear_frame();
  EXPECT_TRUE(sf.content_frame.children().empty());
}

// ---------------------------------------------------------- ChangePageFrame

TEST(PageCount, WholePagesRoundedUp) {
  // 26 entries at 25 per page need 2 pages. A negative total and a page size of 0 both give 0
  // pages, the latter without a division by zero, and 2^40 entries at one per page are held at
  // INT_MAX instead of overflowing the int result.
  const std::tuple<long long, int, int> cases[] = {{0, 25, 0}, {1, 25, 1}, {25, 25, 1},
                                                   {26, 25, 2}, {60, 25, 3}, {-5, 25, 0},
                                                   {10, 0, 0}, {1LL << 40, 1, INT_MAX}};
  for (auto [total, size, pages] : cases) EXPECT_EQ(page_count(total, size), pages) << total;
}

// A paged window as the entries and product-information windows are: every
// load clears its card area and places a new bar after the cards.
class PagedWindow : public PageOwner {
 public:
  explicit PagedWindow(const Widget& top) {
    info_container.emplace(top, 150, 200);
    info_container->frame.grid({"-row", 0, "-column", 0, "-sticky", "nsew"});
    load_data();
  }
  // Records each call, so that a test can compare the order in which the bar talks to its owner.
  // The check covers the time when there is no bar to refresh.
  void update_page_info() override {
    calls.push_back("update_page_info");
    if (bar) bar->show_page_info();
  }
  // The order matters: the old widgets go first, then the bar object that wraps some of them, then
  // come new cards and a new bar. A page turn starts in a method of that bar, so the method may
  // not use its own members after this call returns.
  void load_data() override {
    calls.push_back("load_data " + std::to_string(page_num));
    info_container->clear_frame();
    bar.reset();  // the bar whose button runs goes here
    for (int i = 0; i < 30; ++i)
      tk::make("ttk::label", info_container->content_frame, {"-text", "卡片"})
          .grid({"-row", i, "-column", 0});
    bar = std::make_unique<ChangePageFrame>(info_container->content_frame, *this);
    // Row 30 follows the cards in rows 0 to 29. The final call refreshes the label of the new bar
    // and is the second "update_page_info" that the button test expects.
    bar->frame.grid({"-row", 30, "-column", 0, "-sticky", "nsew", "-padx", 5, "-pady", 5});
    update_page_info();
  }
  std::string label() const { return bar->page_info_label.cget("-text"); }

  std::unique_ptr<ChangePageFrame> bar;
  std::vector<std::string> calls;
};

TEST_F(WidgetsTest, PageBarLabelAndLayout) {
  Widget top = window();
  PagedWindow w(top);
  w.page_num = 2;
  w.max_page_num = 3;
  w.total_data_num = 60;
  // A second bar built after the numbers were set, since the window's own was made by the
  // constructor with the earlier ones. It takes its first label directly from the owner.
  ChangePageFrame fresh(w.info_container->content_frame, w);
  EXPECT_EQ(fresh.page_info_label.cget("-text"), "当前页码: 2, 总页码：3, 总数据条数: 60");
  fresh.show_page_info();
  // Differs from the text of a newly built bar by one space before the second comma. The two forms
  // are compared letter by letter, so they cannot simply be merged.
  EXPECT_EQ(fresh.page_info_label.cget("-text"), "当前页码: 2, 总页码：3 , 总数据条数: 60");
  auto grid_of = [](const Widget& b) {
    auto info = tk::split_list(app().call({"grid", "info", b.path()}));
    std::map<std::string, std::string> m;
    for (size_t i = 0; i + 1 < info.size(); i += 2) m[info[i]] = info[i + 1];
    return m["-row"] + "," + m["-column"] + "," + m["-columnspan"];
  };
  EXPECT_EQ(grid_of(fresh.page_info_label), "0,0,2");
  EXPECT_EQ(grid_of(fresh.prev_page_button), "1,0,1");
  EXPECT_EQ(grid_of(fresh.next_page_button), "1,1,1");
  EXPECT_EQ(grid_of(fresh.first_page_button), "2,0,1");
  EXPECT_EQ(grid_of(fresh.last_page_button), "2,1,1");
  EXPECT_EQ(fresh.last_page_button.cget("-text"), "最后一页");
  EXPECT_EQ(app().call({"grid", "columnconfigure", fresh.frame.path(), 3, "-weight"}), "1");
}

// Each button from a few positions: whether it turns and to which page. A
// turn destroys the bar whose button was pressed, reloads the page and
// shows the card area from its top.
TEST_F(WidgetsTest, PageBarButtonsTurnWithinTheListing) {
  enum Button { first, prev, next, last };
  struct Case {
    const char* name;
    int page, pages;
    Button button;
    int want_page;  // 0: nothing happens
  };
  // "First" and "last" always reload, on an empty listing with page 1, since page 0 does not
  // exist. "Next" needs a page below the count and "previous" one above 1. From page 5 of 3
  // "previous" goes to 4 and not to 3: it steps back by one without jumping into the range.
  const Case cases[] = {
      {"empty: next", 1, 0, next, 0},        {"empty: previous", 1, 0, prev, 0},
      {"empty: first", 1, 0, first, 1},      {"empty: last", 1, 0, last, 1},
      {"page 1: previous", 1, 3, prev, 0},   {"page 1: first again", 1, 3, first, 1},
      {"page 1: next", 1, 3, next, 2},       {"page 1: last", 1, 3, last, 3},
      {"last page: next", 3, 3, next, 0},    {"last page: last again", 3, 3, last, 3},
      {"last page: previous", 3, 3, prev, 2}, {"past the end: next", 5, 3, next, 0},
      {"past the end: previous", 5, 3, prev, 4}, {"past the end: last", 5, 3, last, 3},
  };
  Widget top = window("300x200+0+0");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PagedWindow w(top);
    w.page_num = c.page;
    w.max_page_num = c.pages;
    w.total_data_num = c.pages * 25;
    // The constructor loaded the cards before the case's numbers were known; loading again gives
    // the bar that will be pressed the right ones.
    w.load_data();
    app().update();
    w.info_container->scroll_to_bottom();
    // Makes sure that the list really is away from its top. If it were not, the later check that a
    // turn goes back to 0.0 would pass without anything having moved.
    ASSERT_GT(yview(w.info_container->canvas, 0), 0.0);
    w.calls.clear();
    Widget old_bar = w.bar->frame;
    // A turn resets the owner's unique_ptr while this object's method is still running. The
    // pointer is used for the one call and not afterwards; whether the old bar is gone is asked
    // through the widget handle copied above.
    ChangePageFrame* pressed = w.bar.get();
    switch (c.button) {
      case first: pressed->go_to_first_page(); break;
      case prev: pressed->go_to_prev_page(); break;
      case next: pressed->go_to_next_page(); break;
      case last: pressed->go_to_last_page(); break;
    }
    if (c.want_page == 0) {
      EXPECT_TRUE(w.calls.empty());
      EXPECT_EQ(w.page_num, c.page);
      EXPECT_TRUE(old_bar.exists());
    } else {
      // The bar first has the owner show the new page number, then asks for the data; the third
      // entry comes from load_data itself, once the new bar exists.
      EXPECT_EQ(w.calls, (std::vector<std::string>{"update_page_info",
                                                   "load_data " + std::to_string(c.want_page),
                                                   "update_page_info"}));
      EXPECT_EQ(w.page_num, c.want_page);
      EXPECT_FALSE(old_bar.exists());
      EXPECT_EQ(yview(w.info_container->canvas, 0), 0.0);
      EXPECT_EQ(w.label(), ChangePageFrame::owner_page_text(c.want_page, c.pages, c.pages * 25));
    }
    // The next case builds its list in the same grid cell of the same window, so this one has to
    // go first.
    w.info_container->frame.destroy();
  }
}

// ------------------------------------------------------ ScrollableTextFrame

TEST_F(WidgetsTest, ScrollableTextReadsInsertsAtTheStartAndReplaces) {
  Widget top = window();
  ScrollableTextFrame::Options sized;
  sized.height = 3;
  sized.width = 35;
  ScrollableTextFrame f(top, sized);
  f.widget.grid({"-row", 0, "-column", 0, "-sticky", "nsew"});
  EXPECT_EQ(f.get_text(), "");
  EXPECT_EQ(f.text_widget.cget("-height"), "3");
  EXPECT_EQ(f.text_widget.cget("-width"), "35");
  EXPECT_EQ(f.text_widget.cget("-wrap"), "word");
  EXPECT_EQ(f.scrollbar.cget("-style"), tk::style("primary-round", "Vertical.TScrollbar"));
  f.replace_text("abc");
  EXPECT_EQ(f.get_text(), "abc");
  // A line break written by the user at the end must survive. Only the newline that Tk adds on its
  // own may be taken off, so "abc" and "abc\n" stay distinct.
  f.replace_text("abc\n");
  EXPECT_EQ(f.get_text(), "abc\n");
  f.replace_text("yz");
  f.insert_text("x");
  EXPECT_EQ(f.get_text(), "xyz");
  f.replace_text("");
  EXPECT_EQ(f.get_text(), "");
  f.replace_text("[exit] $v \\");
  EXPECT_EQ(f.get_text(), "[exit] $v \\");

  // Absent options keep the text area's defaults; initial text is shown.
  Widget plain = tk::make("text", top);
  ScrollableTextFrame::Options with_text;
  with_text.text = "公告内容";
  ScrollableTextFrame d(top, with_text);
  EXPECT_EQ(d.text_widget.cget("-height"), plain.cget("-height"));
  EXPECT_EQ(d.text_widget.cget("-width"), plain.cget("-width"));
  EXPECT_EQ(d.get_text(), "公告内容");

  // Long text scrolls with the bar.
  std::string many;
  for (int i = 0; i < 50; ++i) many += "第" + std::to_string(i) + "行\n";
  f.replace_text(many);
  app().update();
  EXPECT_LT(yview(f.text_widget, 1), 1.0);
  // The -command of a scrollbar is the beginning of a Tcl command to which Tk appends the
  // movement. Evaluating it with " moveto 1" does what dragging the bar to its end would do, and
  // proves that the bar drives this text area.
  app().eval_internal(f.scrollbar.cget("-command") + " moveto 1");
  EXPECT_EQ(yview(f.text_widget, 1), 1.0);
}

// --------------------------------------------------------------- TableFrame

std::vector<std::string> texts(const std::vector<Widget>& ws, const char* what = "-text") {
  // Reads one value from each widget. A name that begins with a dash is taken as an option, such
  // as -text of a label; anything else calls "get", which returns the contents of an entry.
  std::vector<std::string> out;
  for (auto& w : ws) out.push_back(what[0] == '-' ? w.cget(what) : w.call({"get"}));
  return out;
}

TEST_F(WidgetsTest, TableOfListRows) {
  Widget top = window();
  TableFrame t(top, {"商品", "知识库", "数量"}, json::parse(R"([["杯子","默认",5],["碗","备用",12]])"));
  t.frame.grid();
  EXPECT_EQ(t.data_type, TableFrame::DataType::list);
  EXPECT_EQ(t.order_title.cget("-text"), "序号");
  EXPECT_EQ(texts(t.heads), (std::vector<std::string>{"商品", "知识库", "数量"}));
  for (auto& h : t.heads) EXPECT_EQ(h.cget("-style"), tk::style("inverse-primary", "TLabel"));
  EXPECT_EQ(texts(t.orders), (std::vector<std::string>{"1", "2"}));
  // Cells are stored by column and then by row: data_cols[2] holds the third value of every row.
  // Numbers from the JSON appear in the cells as plain text.
  ASSERT_EQ(t.data_cols.size(), 3u);
  EXPECT_EQ(texts(t.data_cols[0], "get"), (std::vector<std::string>{"杯子", "碗"}));
  EXPECT_EQ(texts(t.data_cols[2], "get"), (std::vector<std::string>{"5", "12"}));
  for (auto& col : t.data_cols)
    for (auto& cell : col) {
      EXPECT_EQ(cell.cget("-state"), "disabled");
      // Neither typing nor deleting changes a cell.
      std::string before = cell.call({"get"});
      cell.call({"insert", 0, "x"});
      cell.call({"delete", 0, "end"});
      EXPECT_EQ(cell.call({"get"}), before);
    }
  // No tooltips on list rows.
  app().update();
  Widget cell = t.data_cols[0][0];
  app().call({"event", "generate", cell.path(), "<Enter>"});
  EXPECT_TRUE(tk::tooltip_window(cell).empty());
}

TEST_F(WidgetsTest, TableRowShapes) {
  Widget top = window();
  // A list row longer than the head shows its first values.
  TableFrame longer(top, {"a", "b", "c"}, json::parse(R"([[1,2,3,4]])"));
  EXPECT_EQ(longer.data_cols[2].size(), 1u);
  // One number heading, three titles, one row number and three cells, 8 widgets in all: the fourth
  // value of the row has produced none.
  EXPECT_EQ(longer.frame.children().size(), 1u + 3u + 1u + 3u);
  // A short record leaves the last place blank.
  TableFrame shorter(top, {"a", "b", "c"}, json::parse(R"([{"x":"一","y":"二"}])"));
  EXPECT_EQ(shorter.data_type, TableFrame::DataType::record);
  EXPECT_EQ(shorter.data_cols[0].size(), 1u);
  EXPECT_EQ(shorter.data_cols[1].size(), 1u);
  // The missing field gets no widget at all, not an empty one. The columns can therefore differ in
  // length, and an index into a column is the row number only if no earlier row was short.
  EXPECT_TRUE(shorter.data_cols[2].empty());
  EXPECT_EQ(app().call({"grid", "slaves", shorter.frame.path(), "-row", 1, "-column", 3}), "");
  // Records are read in their own field order, whatever the names.
  TableFrame recs(top, {"a", "b"}, json::parse(R"([{"k1":"甲","k2":7},{"z":"甲","a":7}])"));
  // The second record names its fields "z" and then "a". It reads the same as the first only
  // because ordered_json keeps the order of insertion; a map sorted by name would put the 7 in the
  // first column.
  EXPECT_EQ(texts(recs.data_cols[0], "get"), (std::vector<std::string>{"甲", "甲"}));
  EXPECT_EQ(texts(recs.data_cols[1], "get"), (std::vector<std::string>{"7", "7"}));
  // Neither lists nor records: nothing at all.
  TableFrame other(top, {"a"}, json::parse(R"(["text"])"));
  EXPECT_TRUE(other.frame.children().empty());
  // No titles: only the number column.
  TableFrame no_head(top, {}, json::parse(R"([[1],[2]])"));
  EXPECT_EQ(texts(no_head.orders), (std::vector<std::string>{"1", "2"}));
  EXPECT_EQ(no_head.frame.children().size(), 3u);
}

TEST_F(WidgetsTest, TableRecordCellsShowTheirWholeTextInATooltip) {
  Widget top = window();
  std::string long_text(120, 'x');
  long_text = "很长的内容 " + long_text;
  json data = json::array({json{{"title", long_text}, {"n", 1}}});
  TableFrame t(top, {"很宽很宽很宽很宽很宽很宽的标题", "数"}, data);
  t.frame.grid();
  app().update();
  Widget cell = t.data_cols[0][0];
  EXPECT_EQ(cell.call({"get"}), long_text);  // kept whole
  app().call({"event", "generate", cell.path(), "<Enter>", "-rootx", 10, "-rooty", 10});
  // The tooltip comes some time after the pointer has entered, so events have to be handled until
  // it exists. The press further down removes it before the generated event returns.
  pump_until([&] { return !tk::tooltip_window(cell).empty(); });
  EXPECT_EQ(tk::tooltip_window(cell).children().at(0).cget("-text"), long_text);
  app().call({"event", "generate", cell.path(), "<ButtonPress-1>"});
  EXPECT_TRUE(tk::tooltip_window(cell).empty());
  // A title wider than a cell widens its whole column.
  EXPECT_EQ(cell.winfo_int("width"), t.heads[0].winfo_int("width") + 2);
  EXPECT_GT(cell.winfo_int("width"), t.data_cols[1][0].winfo_int("width"));
}

// ------------------------------------------------------------ TreeTable

// The long table: rows put in turns of the event loop, read back as written,
// replaced, and the tooltip that follows the cell under the pointer.
class TreeTableTest : public WidgetsTest {
 protected:
  // Builds a table in a visible window of known size. The update maps it, which matters to the
  // tooltip test: a row that is not on the screen has no bounding box.
  std::shared_ptr<TreeTable> table(std::vector<std::string> headings = {"问题", "回答"}) {
    Widget top = tk::toplevel(tk::root());
    tk::wm_set_geometry(top, "640x400+20+20");
    auto t = TreeTable::make(top, std::move(headings));
    t->frame.pack({"-fill", "both", "-expand", 1});
    app().update();
    return t;
  }
  static void wait_filled(const TreeTable& t) { app().run_until([&] { return !t.filling(); }); }
};

TEST_F(TreeTableTest, RowsReadBackAsWrittenAndANewSetReplacesTheOld) {
  auto t = table();
  const std::vector<TreeTable::Row> rows = {
      {"[set ::hit 1]", "{unbalanced"},
      {"第一行\n第二行", "\"引号\" $::hit \\"},
      {"😀 表情", ""},
      {"只有问题"},  // a short row shows an empty second cell
  };
  // The first cell would set this variable to 1 if it were evaluated; the 0 is checked after the
  // rows have been put in and read back, so it covers both directions.
  app().call({"set", "::hit", "0"});
  t->set_rows(rows);
  wait_filled(*t);
  auto back = t->rows();
  ASSERT_EQ(back.size(), rows.size());
  for (size_t i = 0; i < rows.size(); ++i) {
    TreeTable::Row expected = rows[i];
    // The table has two headings, so a row with one cell reads back with an empty second one; the
    // expected row is padded in the same way.
    expected.resize(2);
    EXPECT_EQ(back[i], expected) << i;
  }
  EXPECT_EQ(app().call({"set", "::hit"}), "0");

  // A long set is put over several turns of the event loop; a new set given
  // meanwhile replaces it wholly.
  std::vector<TreeTable::Row> many;
  for (int i = 0; i < 30000; ++i) many.push_back({"问" + std::to_string(i), "答" + std::to_string(i)});
  t->set_rows(many);
  // set_rows removes the old rows before it returns but inserts none of the new ones yet, so the
  // table is empty until events are handled.
  EXPECT_EQ(t->size(), 0u);
  // The first slice comes at one of the event loop's next turns (on a busy
  // machine other events may come first).
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  // Takes single events instead of waiting in run_until, so that the test can stop after the first
  // slice and look at the half-filled table. With nothing to do it sleeps for a millisecond, and
  // after five seconds it gives up and lets the checks below fail.
  while (t->size() == 0 && std::chrono::steady_clock::now() < give_up) {
    if (!app().do_one_event(false)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_TRUE(t->filling());
  EXPECT_GT(t->size(), 0u);
  // Depends on 30000 rows being more than one slice; a much smaller set could be finished in one
  // turn, and there would be no unfinished filling to interrupt.
  EXPECT_LT(t->size(), many.size());
  t->set_rows({{"新的", "一行"}});
  wait_filled(*t);
  app().update();
  // Exactly one row: what was left of the long set has been dropped and is not added after the new
  // one.
  EXPECT_EQ(t->rows(), (std::vector<TreeTable::Row>{{"新的", "一行"}}));
  t->set_rows({});
  EXPECT_EQ(t->size(), 0u);
}

TEST_F(TreeTableTest, TheTooltipFollowsTheCellUnderThePointer) {
  auto t = table();
  const std::string question = "一个很长很长的问题：" + std::string(200, 'q');
  const std::string answer = "一个很长很长的回答：" + std::string(300, 'a');
  t->set_rows({{question, answer}, {"短问题", "短回答"}});
  wait_filled(*t);
  app().update();
  // "bbox" gives x, y, width and height of a cell within the tree, so half the size added to the
  // corner is its middle. It works for cells that are in view.
  auto centre_of = [&](size_t row, const char* column) {
    const std::string id = tk::split_list(t->tree.call({"children", ""})).at(row);
    auto box = tk::split_list(t->tree.call({"bbox", id, column}));
    return std::pair<int, int>{std::stoi(box.at(0)) + std::stoi(box.at(2)) / 2,
                               std::stoi(box.at(1)) + std::stoi(box.at(3)) / 2};
  };
  auto move_to = [&](std::pair<int, int> at) {
    app().call({"event", "generate", t->tree.path(), "<Motion>", "-x", at.first, "-y", at.second});
  };
  auto tip_text = [&] {
    Widget tip = tk::tooltip_window(t->tree);
    return tip.empty() ? std::string() : tip.children().at(0).cget("-text");
  };
  EXPECT_EQ(t->cell_at(centre_of(0, "c0").first, centre_of(0, "c0").second), question);
  EXPECT_EQ(t->cell_at(5, 5), std::nullopt);  // the heading

  app().call({"event", "generate", t->tree.path(), "<Enter>", "-x", 5, "-y", 5});
  move_to(centre_of(0, "c0"));
  // The first tooltip appears after a delay and has to be waited for. Once it is open, moving to
  // another cell changes its text within the event itself, so the checks that follow need no
  // waiting.
  app().run_until([&] { return !tip_text().empty(); });
  EXPECT_EQ(tip_text(), question);
  move_to(centre_of(0, "c1"));
  EXPECT_EQ(tip_text(), answer);
  move_to(centre_of(1, "c0"));
  EXPECT_EQ(tip_text(), "短问题");
  // Over the heading the tooltip keeps its text.
  move_to({5, 5});
  EXPECT_EQ(tip_text(), "短问题");
}

// ------------------------------------------------------------ edit dialogs

TEST_F(WidgetsTest, EditFrameWritesTheTrimmedTextBackAndCloses) {
  Widget owner = window();
  Widget entry = tk::make("ttk::entry", owner);
  entry.call({"insert", 0, "  原来的回复 [x]  "});
  Widget top = tk::toplevel(owner);
  EidtFrame f(top, entry, "关键词：退款\n请填写回复内容");
  f.frame.grid({"-row", 0, "-column", 0, "-sticky", "nsew"});
  // At first the dialog's text is the entry's text with its spaces. Trimming happens on
  // confirming, even when nothing was edited, and then affects both the entry and what str()
  // returns.
  EXPECT_EQ(f.str(), "  原来的回复 [x]  ");
  EXPECT_EQ(f.edit_text.cget("-height"), "5");
  EXPECT_EQ(f.edit_text.cget("-width"), "40");
  EXPECT_EQ(f.notice_lable.cget("-text"), "关键词：退款\n请填写回复内容");
  EXPECT_EQ(f.sure_button.cget("-text"), "确认");
  EXPECT_EQ(f.edit_text.call({"get", "1.0", "end-1c"}), "  原来的回复 [x]  ");
  // Unchanged: written back trimmed.
  f.sure_button.call({"invoke"});
  EXPECT_EQ(entry.call({"get"}), "原来的回复 [x]");
  EXPECT_EQ(f.str(), "原来的回复 [x]");
  EXPECT_FALSE(top.exists());

  // Edited over several lines: inner breaks survive, ends are trimmed.
  Widget top2 = tk::toplevel(owner);
  EidtFrame g(top2, entry, "商品标题，一行一个");
  g.edit_text.call({"delete", "1.0", "end"});
  // The ideographic space U+3000 counts as white space along with the tab and the line breaks.
  // They go at both ends, while the break between the two items stays: the result is "杯子\n碗".
  g.edit_text.call({"insert", "1.0", "\n\u3000 杯子\n碗\t\n\n"});
  g.sure();
  EXPECT_EQ(entry.call({"get"}), "杯子\n碗");

  // Only white space: the entry is emptied, also a read-only one.
  entry.configure({"-state", "readonly"});
  Widget top3 = tk::toplevel(owner);
  EidtFrame h(top3, entry, "n");
  h.edit_text.call({"delete", "1.0", "end"});
  h.edit_text.call({"insert", "1.0", " \t "});
  // Tk ignores changes to a read-only entry, so the dialog has to lift that state to write and put
  // it back afterwards; both the empty text and the state are checked.
  h.sure();
  EXPECT_EQ(entry.call({"get"}), "");
  EXPECT_EQ(entry.cget("-state"), "readonly");

  // Closed through the title bar: the entry stays as it was.
  entry.configure({"-state", "normal"});
  entry.call({"insert", 0, "保持"});
  Widget top4 = tk::toplevel(owner);
  EidtFrame k(top4, entry, "n");
  k.edit_text.call({"insert", "end", "改动"});
  // Destroys the window without going through sure(), the one path that writes back, so the edit
  // is lost and the entry keeps its text.
  top4.destroy();
  EXPECT_EQ(entry.call({"get"}), "保持");
}

TEST_F(WidgetsTest, DoubleEditFrameShowsTwoTextsAndCloses) {
  Widget owner = window();
  Widget top = tk::toplevel(owner);
  DoubleEidtFrame f(top, "问题？", "答案。", "相关度：0.91  来源：默认知识库");
  f.frame.grid({"-row", 0, "-column", 0, "-sticky", "nsew"});
  EXPECT_EQ(f.edit_text1.call({"get", "1.0", "end-1c"}), "问题？");
  EXPECT_EQ(f.edit_text2.call({"get", "1.0", "end-1c"}), "答案。");
  EXPECT_EQ(f.edit_text1.cget("-height"), "5");
  EXPECT_EQ(f.edit_text2.cget("-width"), "40");
  EXPECT_EQ(f.edit_text1.cget("-state"), "normal");  // selectable and copyable
  EXPECT_EQ(f.notice_button.cget("-text"), "上方编辑框内容均可复制");
  EXPECT_EQ(f.notice_button.cget("-state"), "disabled");
  EXPECT_EQ(f.notice_button.cget("-style"), tk::style("secondary", "TButton"));
  f.notice_button.call({"invoke"});  // cannot be pressed
  EXPECT_TRUE(top.exists());
  f.edit_text1.call({"insert", "end", "改"});
  // The text area can be edited so that its contents can be selected, but the stored text does not
  // follow what is typed.
  EXPECT_EQ(f.text1, "问题？");
  for (int row = 0; row < 5; ++row)
    EXPECT_EQ(app().call({"grid", "slaves", f.frame.path(), "-row", row}).empty(), false) << row;
  EXPECT_EQ(f.sure_button.cget("-text"), "关闭");
  f.sure_button.call({"invoke"});
  EXPECT_FALSE(top.exists());
}

// ---------------------------------------------------------------- forms

TEST_F(WidgetsTest, FormTextsReplaceEntriesAndComboboxesAlsoWhenDisabled) {
  Widget top = window();
  Widget entry = tk::make("ttk::entry", top);
  Widget box = tk::make("ttk::combobox", top);
  // Spaces, an unbalanced look of braces, brackets with a dollar sign and an empty name: each has
  // to survive the conversion to a Tcl list and back as a single item.
  const std::vector<std::string> names = {"库 一", "{库}", "$库[2]", ""};
  widgets::set_choices(box, names);
  EXPECT_EQ(tk::split_list(box.cget("-values")), names);
  for (const Widget& w : {entry, box}) {
    widgets::set_text(w, "旧");
    w.configure({"-state", "disabled"});
    // A disabled entry ignores changes from the program as well as typing, so set_text has to
    // enable it for the moment of writing and restore the state. The old text must be replaced,
    // not added to.
    widgets::set_text(w, "[新] {文本}");
    EXPECT_EQ(widgets::text_of(w), "[新] {文本}");
    EXPECT_EQ(w.cget("-state"), "disabled");
  }
}

// A caption stands on one line in a frame as wide as that line, and breaks
// into lines within a narrower frame, which it does not widen; a new text
// is measured afresh.
TEST_F(WidgetsTest, WrappingCaptionBreaksIntoLinesOnlyInANarrowerFrame) {
  const std::string long_text = "话术库（请前往关键词触发设置中添加或修改）", short_text = "话术库";
  Widget top = window();
  Widget frame = tk::make("ttk::labelframe", top);
  // Gives the frame a small content of its own. The column weight then makes the frame follow the
  // width of the window, which is set for each case, so the caption has no say in it.
  tk::make("ttk::frame", frame, {"-width", 50, "-height", 50}).grid({"-row", 0, "-column", 0});
  frame.grid({"-row", 0, "-column", 0, "-sticky", "nsew"});
  top.grid_columnconfigure(0, {"-weight", 1});
  Widget caption = widgets::wrapping_caption(frame, long_text);
  EXPECT_EQ(frame.cget("-labelwidget"), caption.path());
  // Measures a text with a temporary label of the same style and no wrapping. Fonts differ between
  // machines, so the window widths of the cases are derived from this measurement and not fixed in
  // pixels.
  auto one_line = [&](const std::string& text) {
    Widget probe = tk::make("ttk::label", top, {"-text", text, "-style", caption.cget("-style")});
    const std::pair<int, int> size{probe.winfo_int("reqwidth"), probe.winfo_int("reqheight")};
    probe.destroy();
    return size;
  };
  const auto [line_width, line_height] = one_line(long_text);
  struct Case {
    int window_width;
    std::string text;
    bool lines;  // broken into lines
  };
  // A third of the long text's width still holds the short one on one line, which shows that a new
  // text is measured again. The last case repeats the first, so a caption that was broken into
  // lines has to return to one line when there is room.
  for (const Case& c : {Case{line_width + 40, long_text, false}, Case{line_width / 2, long_text, true},
                        Case{line_width / 3, short_text, false}, Case{line_width / 3, long_text, true},
                        Case{line_width + 40, long_text, false}}) {
    SCOPED_TRACE(std::to_string(c.window_width) + " " + c.text);
    tk::wm_set_geometry(top, std::to_string(c.window_width) + "x200+0+0");
    widgets::set_caption(caption, c.text);
    app().update();
    EXPECT_EQ(caption.cget("-text"), c.text);
    EXPECT_EQ(top.winfo_int("width"), c.window_width);
    EXPECT_LE(caption.winfo_int("width"), frame.winfo_int("width"));
    // The caption gets at least the width it asks for, so its lines are broken to fit and not cut
    // off at the edge of the frame.
    EXPECT_GE(caption.winfo_int("width"), caption.winfo_int("reqwidth"));
    if (c.lines) {
      EXPECT_GT(caption.winfo_int("height"), line_height);
    } else {
      EXPECT_EQ(caption.winfo_int("height"), one_line(c.text).second);
      EXPECT_GE(caption.winfo_int("width"), one_line(c.text).first);
    }
  }
}

TEST_F(WidgetsTest, BoolVarFollowsItsCheckButtonAndGoesWithIt) {
  Widget top = window();
  std::string name;
  {
    widgets::BoolVar on(true);
    name = on.name();
    Widget check = tk::make("ttk::checkbutton", top, {"-variable", on.name()});
    EXPECT_TRUE(on.get());
    check.call({"invoke"});
    EXPECT_FALSE(on.get());
    on.set(true);
    EXPECT_EQ(check.call({"instate", "selected"}), "1");
    widgets::BoolVar other;
    // Two variables made without a name must not share one, or a click on one check button would
    // change the other. Without a starting value the variable is false.
    EXPECT_NE(other.name(), on.name());
    EXPECT_FALSE(other.get());
  }
  EXPECT_FALSE(app().try_call({"info", "exists", name}) && app().call({"info", "exists", name}) == "1");
}

}  // namespace
