// The test chat window: typing, keys, bubbles, deleting and clearing,
// viewed products, pictures, nickname, tooltip; and a conversation with the
// assistant through the runner, the test platform and the stand-in's demo
// knowledge base.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "apps/monitor/chat_test_frame.h"
#include "platform/platform.h"
#include "monitor_env.h"
#include "runner/runner.h"
#include "scripts/test_chat.h"
#include "scripts/tester.h"
#include "tk/styles.h"
#include "widgets/tip_top.h"
#include "xvfb_server.h"

namespace monitor_test {
namespace {

using lq::apps::monitor::ChatTestFrame;
using lq::scripts::TestChatModel;

// The bubbles' pixels are read off the screen: the windows live on an X
// server of their own, where no window of a test running beside them can
// stand over them.
class OwnScreenEnv : public TkEnv {
 public:
  void SetUp() override {
    ASSERT_TRUE(screen_.start("1600x1000x24"));
    ::setenv("DISPLAY", screen_.display().c_str(), 1);
    TkEnv::SetUp();
  }
  // Tk and the desktop back end let go of the display before its server
  // ends.
  void TearDown() override {
    TkEnv::TearDown();
    lq::tk::App::finalize();
    lq::platform::install(nullptr);
    screen_.stop();
  }

 private:
  test_x::XvfbServer screen_;
};
const auto* kEnv = ::testing::AddGlobalTestEnvironment(new OwnScreenEnv);

class ChatWindow : public WithStandin {
 protected:
  void SetUp() override {
    WithStandin::SetUp();
    top = lq::tk::toplevel(lq::tk::root());
    lq::tk::wm_title(top, "AI客服效果测试");
    ChatTestFrame::Options o;
    o.ui = boxes.ui();
    o.chat = std::make_shared<TestChatModel>(root / "pictures");
    fs::create_directories(root / "pictures");
    chat = std::make_shared<ChatTestFrame>(top, *params, o);
    app().update();
  }
  void TearDown() override {
    if (runner) {
      params->stop("测试结束");
      runner->shutdown();
      runner.reset();
    }
    if (top.exists()) top.destroy();
    app().update();
    chat.reset();
    WithStandin::TearDown();
  }
  void type(const std::string& text) {
    chat->input_text.call({"delete", "1.0", "end"});
    chat->input_text.call({"insert", "end", text});
  }
  void press_enter(bool shift = false) { key_return(chat->input_text, shift); }
  // Key events reach the window that has the focus, which a window can
  // only take once it is on the screen (later on a busy X server).
  static void key_return(const lq::tk::Widget& w, bool shift = false) {
    pump_until([&] { return w.winfo("viewable") == "1"; }, 5);
    app().call({"focus", "-force", w.path()});
    pump_until([&] { return app().call({"focus"}) == w.path(); }, 5);
    lq::tk::Args ev{"event", "generate", w.path(), "<Return>"};
    if (shift) {
      ev.emplace_back("-state");
      ev.emplace_back(1);
    }
    app().call(ev);
    app().update();
  }
  std::string input() { return chat->input_text.call({"get", "1.0", "end-1c"}); }
  bool replied() {
    for (const auto& l : chat->talk_history())
      if (l.rfind("你：", 0) == 0) return true;
    return false;
  }
  void start_test_reception() {
    params->selected_platforms.set({"测试"});
    params->pause_flag = false;
    params->stop_flag = false;
    clock = std::make_shared<YieldingClock>();
    lq::runner::Runner::Options ro;
    ro.clock = clock;
    ro.save_erro = [](const std::string&) {};
    auto c = clock;
    ro.factory.tester = [c](lq::Params& p) -> std::unique_ptr<lq::adapters::PollingAdapter> {
      lq::scripts::CoreOptions o;
      o.clock = c.get();
      return std::make_unique<TesterAdapter>(p, o);
    };
    runner = std::make_unique<lq::runner::Runner>(*params, std::move(ro));
    runner->start();
  }

  Boxes boxes;
  lq::tk::Widget top;
  std::shared_ptr<ChatTestFrame> chat;
  std::shared_ptr<YieldingClock> clock;
  std::unique_ptr<lq::runner::Runner> runner;
};

TEST_F(ChatWindow, BuyerMessageIsAnsweredFromTheDemoKnowledgeBase) {
  start_test_reception();
  type("请问发什么快递？");
  press_enter();
  EXPECT_EQ(input(), "");
  ASSERT_TRUE(pump_until([&] { return replied(); }));
  auto lines = chat->talk_history();
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[0], "客户：请问发什么快递？");
  EXPECT_NE(lines[1].find("云雀快递"), std::string::npos) << lines[1];
  // The reply is on screen: a blue bubble at the left under the avatar "AI".
  ASSERT_TRUE(pump_until([&] { return chat->bubble_labels.size() == lines.size(); }));
  EXPECT_EQ(chat->bubble_labels[1].cget("-text"), lines[1].substr(std::string("你：").size()));
  EXPECT_EQ(chat->bubble_labels[1].cget("-background"), "#1296DB");
  EXPECT_TRUE(logged("处理接待账号为：接待账号昵称的客户"));

  // A second question in the same conversation.
  type("多久能到货？");
  press_enter();
  ASSERT_TRUE(pump_until([&] {
    auto l = chat->talk_history();
    return l.size() >= 4 && l.back().rfind("你：", 0) == 0;
  }));
  EXPECT_NE(chat->talk_history().back().find("到货"), std::string::npos);
  app().update();
  std::string shot = save_screenshot(top, "test_chat_window.png");
  EXPECT_FALSE(shot.empty());
  std::cout << "screenshot: " << shot << "\n";
}

// Emoji of current Unicode versions in a buyer's message and a reply are
// drawn, in colour: the buyer's green bubble shows the yellow of 🥰's face,
// which neither its green, its black text nor a box of a missing glyph has.
// The screenshot is kept for a look (screenshots/test_chat_emoji.png).
TEST_F(ChatWindow, EmojiInBubblesAreDrawnInColour) {
  chat->chat->append_line("客户：🥰 🧾 发票可以开吗");
  chat->chat->append_line("你：可以的哦🫶 🥺");
  ASSERT_EQ(chat->bubble_labels.size(), 2u);
  pump_until([&] { return chat->bubble_labels[0].winfo_int("viewable") == 1; }, 5);
  std::string shot = save_screenshot(top, "test_chat_emoji.png");
  EXPECT_FALSE(shot.empty());
  std::cout << "screenshot: " << shot << "\n";
  auto yellow_pixels = [&](const lq::tk::Widget& label) {
    const int x = label.winfo_int("rootx"), y = label.winfo_int("rooty");
    const lq::platform::Image img =
        lq::platform::current()->screen().capture({x, y, x + label.winfo_int("width"), y + label.winfo_int("height")});
    int n = 0;
    for (int j = 0; j < img.height; ++j)
      for (int i = 0; i < img.width; ++i) {
        const std::uint8_t* p = img.at(i, j);
        n += p[0] > 200 && p[1] > 130 && p[2] < 120;
      }
    return n;
  };
  EXPECT_GE(yellow_pixels(chat->bubble_labels[0]), 20);  // 🥰
  EXPECT_GE(yellow_pixels(chat->bubble_labels[1]), 20);  // 🫶 🥺
}

TEST_F(ChatWindow, EnterSendsShiftEnterBreaksBlankIsIgnored) {
  type("  \n ");
  press_enter();
  EXPECT_TRUE(chat->talk_history().empty());
  EXPECT_EQ(input(), "  \n ");

  type("第一行");
  chat->input_text.call({"mark", "set", "insert", "end-1c"});
  press_enter(/*shift=*/true);
  chat->input_text.call({"insert", "end-1c", "第二行\n"});
  EXPECT_TRUE(chat->talk_history().empty());
  chat->send_button.call({"invoke"});
  app().update();
  ASSERT_EQ(chat->talk_history().size(), 1u);
  EXPECT_EQ(chat->talk_history()[0], "客户：第一行\n第二行");
  EXPECT_EQ(input(), "");
  // the display is shared with other tests: ask what has the focus within this window
  EXPECT_EQ(app().call({"focus", "-lastfor", chat->input_text.path()}), chat->input_text.path());
}

TEST_F(ChatWindow, LinesAreDrawnByTheirRole) {
  struct Case {
    std::string line, shown, background;
    bool has_delete;
  };
  const std::vector<Case> cases = {
      {"客户：你好", "你好", "#95EC69", true},
      {"你：您好，在的", "您好，在的", "#1296DB", true},
      {"系统提示：已触发情景监控:客户要求退货退款，模拟转交给组：售后", "已触发情景监控:客户要求退货退款，模拟转交给组：售后",
       "#FFEECC", false},
      {"客户动作：浏览了商品", "客户动作：浏览了商品", "#1296DB", true},
      {"客户：<文件>/tmp/a.png</文件>", "/tmp/a.png", "#95EC69", true},
      {"你：<文件>/tmp/b.jpg</文件>", "/tmp/b.jpg", "#1296DB", true},
  };
  for (const auto& c : cases) chat->chat->append_line(c.line);
  ASSERT_EQ(chat->bubble_labels.size(), cases.size());
  for (size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(chat->bubble_labels[i].cget("-text"), cases[i].shown) << cases[i].line;
    EXPECT_EQ(chat->bubble_labels[i].cget("-background"), cases[i].background) << cases[i].line;
    EXPECT_EQ(!chat->delete_buttons[i].empty(), cases[i].has_delete) << cases[i].line;
  }
  // Buyer bubbles stand at the right, the others at the left.
  auto side = [&](size_t i) {
    lq::tk::Widget group(chat->bubble_labels[i].winfo("parent"));
    return app().call({"pack", "info", group.winfo("parent")});
  };
  EXPECT_NE(side(0).find("-side right"), std::string::npos);
  EXPECT_NE(side(1).find("-side left"), std::string::npos);
}

TEST_F(ChatWindow, DeletingALineKeepsPositionsCurrent) {
  for (const char* l : {"客户：一", "你：二", "客户：三", "系统提示：四", "客户：五"}) chat->chat->append_line(l);
  chat->delete_buttons[2].call({"invoke"});
  app().update();
  EXPECT_EQ(chat->talk_history(), (std::vector<std::string>{"客户：一", "你：二", "系统提示：四", "客户：五"}));
  // The last bubble's button now deletes position 3.
  chat->delete_buttons[3].call({"invoke"});
  app().update();
  EXPECT_EQ(chat->talk_history(), (std::vector<std::string>{"客户：一", "你：二", "系统提示：四"}));
  chat->delete_message(7);
  EXPECT_EQ(chat->talk_history().size(), 3u);
}

TEST_F(ChatWindow, ClearingEmptiesOnlyTheHistory) {
  chat->chat->append_line("客户：你好");
  chat->chat->add_watching_link("长款连衣裙");
  chat->chat->set_title("店铺A");
  chat->clear_history();
  app().update();
  // "取消" changes nothing.
  auto find_button = [&](const lq::tk::Widget& w, const std::string& text) {
    std::function<lq::tk::Widget(const lq::tk::Widget&)> walk = [&](const lq::tk::Widget& x) -> lq::tk::Widget {
      for (auto& c : x.children()) {
        if (app().call({"winfo", "class", c.path()}) == "TButton" && c.cget("-text") == text) return c;
        auto r = walk(c);
        if (!r.empty()) return r;
      }
      return lq::tk::Widget();
    };
    return walk(w);
  };
  find_button(chat->clear_dialog, "取消").call({"invoke"});
  app().update();
  EXPECT_EQ(chat->talk_history().size(), 1u);
  chat->clear_history();
  app().update();
  EXPECT_EQ(lq::tk::wm_geometry(chat->clear_dialog).substr(0, 7), "300x150");
  find_button(chat->clear_dialog, "确定").call({"invoke"});
  app().update();
  EXPECT_TRUE(chat->talk_history().empty());
  EXPECT_TRUE(chat->bubble_labels.empty());
  EXPECT_FALSE(chat->clear_dialog.exists());
  EXPECT_EQ(chat->watching_links(), std::vector<std::string>{"长款连衣裙"});
  EXPECT_EQ(chat->title(), "店铺A");
}

TEST_F(ChatWindow, NicknameDialogIgnoresBlankAndTrimsTheName) {
  chat->change_title();
  app().update();
  // 350 x 150, or wider where its field and buttons ask for more, centred
  // over the chat's own window.
  const int width = std::max(350, chat->title_dialog.winfo_int("reqwidth"));
  EXPECT_EQ(lq::tk::wm_geometry(chat->title_dialog),
            lq::widgets::center_geometry(top.winfo_int("x"), top.winfo_int("y"), top.winfo_int("width"),
                                         top.winfo_int("height"), width, 150));
  EXPECT_EQ(chat->title_entry.call({"get"}), "接待账号昵称");
  EXPECT_EQ(chat->title_entry.call({"selection", "present"}), "1");
  chat->title_entry.call({"delete", 0, "end"});
  chat->title_entry.call({"insert", 0, "   "});
  key_return(chat->title_entry);
  EXPECT_TRUE(chat->title_dialog.exists());
  EXPECT_EQ(chat->title(), "接待账号昵称");
  chat->title_entry.call({"delete", 0, "end"});
  chat->title_entry.call({"insert", 0, "  旗舰店小蓝 "});
  key_return(chat->title_entry);
  EXPECT_FALSE(chat->title_dialog.exists());
  EXPECT_EQ(chat->title(), "旗舰店小蓝");
  EXPECT_EQ(chat->header_label.cget("-textvariable"), chat->title_var);
  EXPECT_EQ(app().call({"set", chat->title_var}), "旗舰店小蓝");
}

TEST_F(ChatWindow, ViewedProductsAreAddedShortenedAndDeleted) {
  chat->add_link();
  app().update();
  chat->link_entry.call({"insert", 0, "   "});
  key_return(chat->link_entry);
  EXPECT_EQ(chat->link_error.cget("-text"), "链接不能为空！");
  EXPECT_TRUE(chat->watching_links().empty());

  const std::string title30 = "一二三四五六七八九十一二三四五六七八九十一二三四五六七八九十";
  const std::string title31 = title30 + "A";
  for (const std::string& t : {std::string("  长款连衣裙  "), title30, title31, std::string("长款连衣裙")}) {
    chat->add_link();
    app().update();
    chat->link_entry.call({"insert", 0, t});
    key_return(chat->link_entry);
    EXPECT_FALSE(chat->link_dialog.exists());
  }
  EXPECT_EQ(chat->watching_links(), (std::vector<std::string>{"长款连衣裙", title30, title31, "长款连衣裙"}));
  ASSERT_EQ(chat->link_labels.size(), 4u);
  EXPECT_EQ(chat->link_labels[1].cget("-text"), title30);
  EXPECT_EQ(chat->link_labels[2].cget("-text"), title30.substr(0, 27 * 3) + "...");
  chat->link_delete_buttons[0].call({"invoke"});
  app().update();
  EXPECT_EQ(chat->watching_links(), (std::vector<std::string>{title30, title31, "长款连衣裙"}));
  chat->link_delete_buttons[2].call({"invoke"});
  app().update();
  EXPECT_EQ(chat->watching_links(), (std::vector<std::string>{title30, title31}));
  chat->delete_link(5);
  EXPECT_EQ(chat->watching_links().size(), 2u);
}

TEST_F(ChatWindow, PicturesBecomeBuyerLinesOrNotes) {
  fs::path pic = root / "red.png";
  std::ofstream(pic) << "png";
  boxes.picture = "";
  chat->send_image_button.call({"invoke"});
  app().update();
  EXPECT_TRUE(chat->talk_history().empty());
  // the display is shared with other tests: ask what has the focus within this window
  EXPECT_EQ(app().call({"focus", "-lastfor", chat->input_text.path()}), chat->input_text.path());

  boxes.picture = pic.string();
  chat->send_image();
  boxes.picture = (root / "missing.png").string();
  chat->send_image();
  auto lines = chat->talk_history();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].rfind("客户：<文件>", 0), 0u) << lines[0];
  EXPECT_NE(lines[0].find("</文件>"), std::string::npos);
  EXPECT_EQ(lines[1], "系统提示：文件路径" + (root / "missing.png").string() + "不存在");
}

TEST_F(ChatWindow, TooltipFollowsThePointerOverDeleteButtons) {
  chat->chat->append_line("客户：你好");
  app().update();
  lq::tk::Event e;
  e.x_root = chat->frame.winfo_int("rootx") + 100;
  e.y_root = chat->frame.winfo_int("rooty") + 40;
  chat->_show_tooltip(e, "删除本条消息");
  std::string info = app().call({"place", "info", chat->tooltip.path()});
  EXPECT_NE(info.find("-x 115"), std::string::npos) << info;
  EXPECT_NE(info.find("-y 50"), std::string::npos) << info;
  EXPECT_EQ(chat->tooltip.cget("-text"), "删除本条消息");
  chat->_hide_tooltip();
  EXPECT_EQ(app().call({"place", "info", chat->tooltip.path()}), "");
}

// A new line adds its own row and leaves the others standing; a deleted
// line redraws only the rows from it on.
TEST_F(ChatWindow, NewLinesAddOneRowEach) {
  for (const char* l : {"客户：一", "你：二", "系统提示：三"}) chat->chat->append_line(l);
  ASSERT_EQ(chat->bubble_labels.size(), 3u);
  std::vector<std::string> before;
  for (const auto& w : chat->bubble_labels) before.push_back(w.path());
  chat->chat->append_line("客户：四");
  ASSERT_EQ(chat->bubble_labels.size(), 4u);
  for (size_t i = 0; i < 3; ++i) EXPECT_EQ(chat->bubble_labels[i].path(), before[i]);
  EXPECT_EQ(chat->bubble_labels[3].cget("-text"), "四");

  chat->delete_buttons[1].call({"invoke"});
  app().update();
  ASSERT_EQ(chat->bubble_labels.size(), 3u);
  EXPECT_EQ(chat->bubble_labels[0].path(), before[0]);
  EXPECT_EQ(chat->bubble_labels[1].cget("-text"), "三");
  EXPECT_EQ(chat->bubble_labels[2].cget("-text"), "四");
  // Only the rows on screen remain in the view.
  EXPECT_EQ(chat->chat_view.children().size(), 3u);
  chat->chat->clear();
  EXPECT_TRUE(chat->bubble_labels.empty());
  EXPECT_TRUE(chat->chat_view.children().empty());
  EXPECT_EQ(chat->chat_view.call({"get", "1.0", "end-1c"}), "");
}

// Each talk line is one row on a text line of its own: the first buyer line
// and the first reply never share a line, after appends one at a time,
// after a line in the middle goes, and after the chat was cleared.
TEST_F(ChatWindow, EveryRowStandsOnItsOwnTextLine) {
  auto lines_of_rows = [&] {
    std::vector<std::string> out;
    for (const auto& row : chat->chat_view.children()) out.push_back(chat->chat_view.call({"index", row.path()}));
    std::sort(out.begin(), out.end(), [](const std::string& a, const std::string& b) { return std::stoi(a) < std::stoi(b); });
    return out;
  };
  auto expect_one_per_line = [&](size_t rows, const std::string& when) {
    std::vector<std::string> expected;
    for (size_t i = 1; i <= rows; ++i) expected.push_back(std::to_string(i) + ".0");
    EXPECT_EQ(lines_of_rows(), expected) << when;
  };
  const std::vector<std::string> talk = {"客户：在吗", "你：在的，亲", "客户：发什么快递？", "系统提示：已转交", "你：云雀快递"};
  for (size_t i = 0; i < talk.size(); ++i) {
    chat->chat->append_line(talk[i]);
    expect_one_per_line(i + 1, "after appending " + talk[i]);
  }
  chat->delete_buttons[1].call({"invoke"});
  app().update();
  expect_one_per_line(4, "after deleting the second line");
  chat->chat->clear();
  for (const char* l : {"客户：又来了", "你：欢迎"}) chat->chat->append_line(l);
  expect_one_per_line(2, "after clearing");
}

// In a long chat only the newest rows and those in view are built:
// scrolling up builds the rows that come into view, a new line takes the
// far ones down again, and clearing leaves none.
TEST_F(ChatWindow, OnlyRowsNearTheViewAreBuiltInALongChat) {
  const size_t n = ChatTestFrame::kLiveRows + 30;
  for (size_t i = 0; i < n; ++i) {
    chat->chat->append_line((i % 2 ? "你：第" : "客户：第") + std::to_string(i) + "条");
    if (i < 3) app().update();
  }
  app().update();
  auto built = [&] {
    size_t k = 0;
    for (const auto& w : chat->bubble_labels) k += !w.empty();
    return k;
  };
  // The newest rows, and at most a few around the view besides.
  const auto few = [&] { return built() >= ChatTestFrame::kLiveRows && built() <= ChatTestFrame::kLiveRows + 12; };
  ASSERT_EQ(chat->bubble_labels.size(), n);
  EXPECT_TRUE(few()) << built();
  EXPECT_TRUE(chat->bubble_labels[0].empty());
  EXPECT_EQ(chat->bubble_labels[n - 1].cget("-text"), "第" + std::to_string(n - 1) + "条");

  chat->chat_view.call({"yview", "moveto", 0});
  ASSERT_TRUE(pump_until([&] { return !chat->bubble_labels[0].empty(); }, 5));
  EXPECT_EQ(chat->bubble_labels[0].cget("-text"), "第0条");
  chat->chat->append_line("客户：新的一条");
  app().update();
  EXPECT_TRUE(chat->bubble_labels[0].empty());
  EXPECT_TRUE(few()) << built();

  chat->chat->clear();
  app().update();
  EXPECT_TRUE(chat->bubble_labels.empty());
  EXPECT_TRUE(chat->chat_view.children().empty());
}

// The test platform's listener appends from its own thread while holding
// the runner's reply lock: it only asks for the redraw, even while the GUI
// is busy, and the redraw follows once the GUI runs again.
TEST_F(ChatWindow, ListenerDoesNotWaitForTheRedraw) {
  auto started = std::chrono::steady_clock::now();
  std::thread listener([&] {
    for (int i = 0; i < 5; ++i) chat->chat->append_line("你：第" + std::to_string(i) + "条");
  });
  listener.join();  // the GUI thread is not running events meanwhile
  // A listener that waited for each redraw would give up only after 2 s
  // each, 10 s for the five lines; the bound leaves room for a busy machine.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
  EXPECT_TRUE(chat->bubble_labels.empty());
  ASSERT_TRUE(pump_until([&] { return chat->bubble_labels.size() == 5u; }, 5));
  EXPECT_EQ(chat->bubble_labels[4].cget("-text"), "第4条");
}

// A buyer message of 1 MB: its bubble shows the beginning and the length,
// the window keeps answering, and the pipeline answers the message's start
// (the question sent is cut to the longest the service takes).
TEST_F(ChatWindow, HugeBuyerMessageKeepsTheWindowAnswering) {
  start_test_reception();
  std::string huge = "请问发什么快递？";
  while (huge.size() < (1u << 20)) huge += "这段话很长很长 the buyer pasted a whole page ";
  chat->chat->buyer_says(huge);
  auto t0 = std::chrono::steady_clock::now();
  app().update();
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(1));
  // (the reply may already stand under it: the stand-in answers fast)
  ASSERT_GE(chat->bubble_labels.size(), 1u);
  const std::string shown = chat->bubble_labels[0].cget("-text");
  EXPECT_LT(shown.size(), 16000u);
  EXPECT_EQ(shown.rfind("请问发什么快递？", 0), 0u);
  EXPECT_NE(shown.find("全文共 "), std::string::npos);
  EXPECT_EQ(chat->talk_history()[0], "客户：" + huge);  // kept whole

  // While the reply is worked on, the window answers every update quickly.
  auto slowest = std::chrono::steady_clock::duration::zero();
  ASSERT_TRUE(pump_until(
      [&] {
        auto u0 = std::chrono::steady_clock::now();
        app().update();
        slowest = std::max(slowest, std::chrono::steady_clock::now() - u0);
        return replied();
      },
      60));
  EXPECT_LT(slowest, std::chrono::seconds(1));
  const auto asked = requests_to("/api/v1/chat/completions");
  ASSERT_FALSE(asked.empty());
  EXPECT_NE(asked.back().body.find("the buyer pasted a whole page"), std::string::npos);
  EXPECT_LT(asked.back().body.size(), huge.size());
}

TEST_F(ChatWindow, ClosedWindowRefusesTheTestPlatform) {
  auto model = chat->chat;
  EXPECT_EQ(params->test_frame.load(), model.get());
  top.destroy();
  app().update();
  EXPECT_THROW(model->append_line("你：迟到的回复"), lq::scripts::TestChatClosed);
  EXPECT_THROW(model->talk_history(), lq::scripts::TestChatClosed);
}

}  // namespace
}  // namespace monitor_test
