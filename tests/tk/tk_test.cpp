// The Tk layer: objects not scripts, posting from threads, callbacks, timers,
// wheel, styles, fonts and dialogs. One interpreter for the whole binary.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <set>
#include <thread>

#include "tk/app.h"
#include "tk/dialogs.h"
#include "tk/styles.h"
#include "tk/widget.h"

using namespace lq::tk;

namespace {

// Owns the one `App` that all tests here share. Creating it in `SetUp` and dropping it in
// `TearDown` keeps its life inside the test run, not in static initialisation or destruction.
class TkEnv : public ::testing::Environment {
 public:
  void SetUp() override {
    app_ = std::make_unique<App>();
    app_->call({"wm", "geometry", ".", "500x400+0+0"});
    app_->update();
  }
  void TearDown() override { app_.reset(); }

 private:
  std::unique_ptr<App> app_;
};
// Registered during static initialisation, before the tests run. GoogleTest takes ownership of the
// object, so it must not be deleted here.
const auto* kEnv = ::testing::AddGlobalTestEnvironment(new TkEnv);

App& app() { return App::get(); }

// Runs the event loop until `cond` holds.
void pump_until(const std::function<bool()>& cond) { app().run_until(cond); }

// Destroys the root's children after each test and lets the loop finish what that leaves queued.
// Anything else in the interpreter, such as global variables, the font scaling or the error
// handler, outlives the test, so a test that changes it must put it back where others depend on
// it.
class TkTest : public ::testing::Test {
 protected:
  void TearDown() override {
    for (auto& w : root().children()) w.destroy();
    app().update();
  }
};

// Sends each text through three kinds of widget and a callback and expects it back unchanged. Two
// of the texts would set `::hit` to 1 or 2 if they were evaluated, so the final "0" shows that no
// substitution took place on the way.
TEST_F(TkTest, OutsideTextIsNeverRunAsTcl) {
  app().call({"set", "::hit", "0"});
  const std::vector<std::string> texts = {
      "[set ::hit 1]", "$::hit", "a\\nb\\", "{unbalanced", "\"quoted\" ; set ::hit 2", "%W %D",
  };
  Widget text = make("text", root());
  Widget label = make("ttk::label", root());
  Widget entry = make("ttk::entry", root());
  for (const auto& t : texts) {
    label.configure({"-text", t});
    EXPECT_EQ(label.cget("-text"), t);
    text.call({"delete", "1.0", "end"});
    text.call({"insert", "end", t});
    // A text widget keeps a newline of its own at the end; `end-1c` leaves it out of the
    // comparison.
    EXPECT_EQ(text.call({"get", "1.0", "end-1c"}), t);
    entry.call({"delete", 0, "end"});
    entry.call({"insert", 0, t});
    EXPECT_EQ(entry.call({"get"}), t);
    // A callback receives the words unchanged as well.
    std::string got;
    std::string cmd = app().add_command(CommandFn([&](const std::vector<std::string>& a) {
      got = a.at(0);
      return a.at(0);
    }));
    EXPECT_EQ(app().call({cmd, t}), t);
    EXPECT_EQ(got, t);
    // The command's function refers to the local `got`, so it is removed before that variable goes
    // out of scope.
    app().delete_command(cmd);
  }
  EXPECT_EQ(app().call({"set", "::hit"}), "0");
}

TEST_F(TkTest, ChineseAndCharactersBeyondTheBmpRoundTrip) {
  const std::vector<std::string> texts = {
      "加载中、请稍后...", "a\xF0\x9F\x98\x80z",                      // U+1F600
      "\xF0\xA0\x80\x80\xE4\xB8\xAD", "\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBB"  // U+20000, thumbs + tone
  };
  Widget text = make("text", root());
  Widget label = make("ttk::label", root());
  for (const auto& t : texts) {
    text.call({"delete", "1.0", "end"});
    text.call({"insert", "end", t});
    EXPECT_EQ(text.call({"get", "1.0", "end-1c"}), t);
    label.configure({"-text", t});
    EXPECT_EQ(label.cget("-text"), t);
    EXPECT_EQ(app().call({"string", "range", t, 0, "end"}), t);
  }
  EXPECT_EQ(from_tcl_utf8("plain 中文"), "plain 中文");
  // The literal is split before "b" because the hex escape would otherwise take it as a further
  // digit. The explicit lengths matter too: C0 80 shrinks to one NUL byte, so 4 bytes become 3,
  // and without a length the expected string would end at the NUL.
  EXPECT_EQ(from_tcl_utf8(std::string("a\xC0\x80" "b", 4)), std::string("a\0b", 3));
}

// Whatever crosses the bridge comes back as well-formed UTF-8: NUL goes to
// Tcl as C0 80 and returns as NUL, a surrogate that Tcl hands out alone and
// an ill-formed byte we hand in become U+FFFD.
TEST_F(TkTest, NulAndLoneSurrogatesCrossTheBridgeAsValidUtf8) {
  // The length is given because the string holds a NUL; the constructor would otherwise stop after
  // "NUL[".
  const std::string nul("NUL[\0]end", 9);
  Widget text = make("text", root());
  Widget label = make("ttk::label", root());
  text.call({"insert", "end", nul});
  EXPECT_EQ(text.call({"get", "1.0", "end-1c"}), nul);
  label.configure({"-text", nul});
  EXPECT_EQ(label.cget("-text"), nul);
  // Tcl counts the NUL as one character, although it travels as two bytes.
  EXPECT_EQ(app().call({"string", "length", nul}), "9");

  const std::string fffd = "\xEF\xBF\xBD";
  struct Case {
    Args words;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {{"string", "index", "a\xF0\x9F\x98\x80z", 1}, fffd},        // high half of U+1F600
      {{"string", "index", "a\xF0\x9F\x98\x80z", 2}, fffd},        // low half
      {{"format", "%c%c", 0xDC00, 0xD800}, fffd + fffd},             // pair in the wrong order
      {{"string", "range", "ok\xFF\xC3", 0, "end"}, "ok" + fffd + fffd},  // ill-formed bytes in
      {{"string", "range", "a\xED\xA0\x80z", 0, "end"}, "a" + fffd + "z"},  // surrogate in UTF-8 form
  };
  // The number of replacement characters matters: the two stray bytes after "ok" give one each,
  // while the three bytes ED A0 80 form one surrogate and give a single one.
  for (const auto& c : cases) EXPECT_EQ(app().call(c.words), c.expected);
  EXPECT_EQ(from_tcl_utf8(std::string("x\xED\xA0\x80y", 5)), "x" + fffd + "y");
}

// Order is promised only among the posts of one thread, so each thread has its own list and the
// lists are not compared with each other.
TEST_F(TkTest, PostsFromManyThreadsRunOnTheGuiThreadInOrder) {
  constexpr int kThreads = 4, kPosts = 500;
  std::vector<std::vector<int>> seen(kThreads);
  std::atomic<int> off_thread{0};
  // A plain int is enough, because the posted functions and the condition of `pump_until` both run
  // on the GUI thread.
  int done = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kPosts; ++i)
        App::post([&, t, i] {
          if (!App::on_gui_thread()) ++off_thread;
          seen[t].push_back(i);
          ++done;
        });
    });
  }
  // The posted functions run only while this thread turns the loop, so it pumps until all 4 x 500
  // = 2000 have run.
  pump_until([&] { return done == kThreads * kPosts; });
  for (auto& th : threads) th.join();
  EXPECT_EQ(off_thread.load(), 0);
  for (int t = 0; t < kThreads; ++t) {
    ASSERT_EQ(seen[t].size(), static_cast<size_t>(kPosts));
    for (int i = 0; i < kPosts; ++i) ASSERT_EQ(seen[t][i], i);
  }
}

// Posted work waits for the event loop itself: Tk's own waits for window
// events (a toplevel's new geometry waiting for the X server's answer,
// inside `update idletasks`) do not run it, where it could destroy the
// window that Tk waits on.
TEST_F(TkTest, PostsWaitOutTkWaitsForWindowEvents) {
  Widget top = toplevel(root());
  app().call({"wm", "geometry", top.path(), "200x150+10+10"});
  // Settles the first geometry, so that the later change is the one `update idletasks` has to wait
  // for.
  app().update();
  bool ran = false;
  // Posted before the geometry changes, so the work is already queued when `update idletasks`
  // runs; otherwise the check that it has not run would prove nothing.
  ASSERT_TRUE(App::post([&] {
    ran = true;
    top.destroy();
  }));
  app().call({"wm", "geometry", top.path(), "320x240+40+40"});
  app().call({"update", "idletasks"});
  EXPECT_FALSE(ran);
  pump_until([&] { return ran; });
  EXPECT_FALSE(top.exists());
}

// The worker blocks until the GUI thread runs its function, so this thread has to pump before it
// joins; joining first would leave both waiting for each other. `title` is written by the worker
// and read only after the join.
TEST_F(TkTest, PostAndWaitReturnsAfterTheGuiRanIt) {
  bool ran_on_gui = false;  // written on the GUI thread only
  std::atomic<bool> returned{false};
  std::string title;
  std::thread worker([&] {
    std::string local;
    bool ok = App::post_and_wait([&] {
      local = app().call({"wm", "title", "."});
      ran_on_gui = App::on_gui_thread();
    });
    EXPECT_TRUE(ok);
    title = local;
    returned = true;
  });
  pump_until([&] { return ran_on_gui; });
  worker.join();
  EXPECT_TRUE(returned.load());
  EXPECT_FALSE(title.empty());
  // On the GUI thread it runs at once.
  bool ran = false;
  // Waiting for the loop here would block the very thread that turns it, so the call has to run
  // the function directly.
  EXPECT_TRUE(App::post_and_wait([&] { ran = true; }));
  EXPECT_TRUE(ran);
}

TEST_F(TkTest, CallbacksGoWithTheirWidget) {
  Widget b = make("ttk::button", root(), {"-text", "确认"});
  int clicks = 0;
  b.on_command([&] { ++clicks; });
  // The name of the Tcl command behind the button is read while the widget still exists, to check
  // afterwards that it went with it.
  std::string cmd = b.cget("-command");
  b.call({"invoke"});
  b.call({"invoke"});
  EXPECT_EQ(clicks, 2);
  EXPECT_TRUE(app().command_exists(cmd));
  b.destroy();
  EXPECT_FALSE(app().command_exists(cmd));

  // An object kept with a widget is released after the widget's end, also
  // when the widget's own command destroys it.
  auto flag = std::make_shared<int>(7);
  std::weak_ptr<int> weak = flag;
  Widget top = toplevel(root());
  // The pointer is moved, so this test keeps only the weak one and `weak` expires as soon as the
  // widget's side lets go.
  keep_with(top, std::move(flag));
  Widget close = make("ttk::button", top);
  // The button is a child of `top`, so this command destroys its own button while it is still
  // running.
  close.on_command([top] { top.destroy(); });
  close.call({"invoke"});
  EXPECT_FALSE(top.exists());
  // The object may be released as late as the next turn of the loop, so the loop turns once before
  // the check.
  app().update();
  EXPECT_TRUE(weak.expired());
}

// The 20 ms timer is set first but fires last, and the two at 0 ms keep the order they were set
// in. The cancelled one was due at 5 ms, so it would have shown up before the 20 ms one ended the
// wait.
TEST_F(TkTest, TimersRunInOrderAndCanBeCancelled) {
  std::vector<int> order;
  app().after(20, [&] { order.push_back(3); });
  app().after(0, [&] { order.push_back(1); });
  auto cancelled = app().after(5, [&] { order.push_back(99); });
  app().after(0, [&] { order.push_back(2); });
  app().after_cancel(cancelled);
  pump_until([&] { return order.size() >= 3; });
  app().update();
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

// A `<MouseWheel>` delta arrives unchanged, while button 4 counts as +120 and button 5 as -120.
// With Shift held, only the handler bound with `true` gets the event, which is why the two lists
// share no entry.
TEST_F(TkTest, WheelArrivesFromMouseWheelAndFromX11Buttons) {
  Widget f = make("ttk::frame", root(), {"-width", 100, "-height", 100});
  f.pack();
  app().update();
  std::vector<int> vertical, horizontal;
  bind_mouse_wheel(f, [&](const Event& e) { vertical.push_back(e.delta); });
  bind_mouse_wheel(f, [&](const Event& e) { horizontal.push_back(e.delta); }, true);
  app().call({"event", "generate", f.path(), "<MouseWheel>", "-delta", 240});
  app().call({"event", "generate", f.path(), "<Button-4>"});
  app().call({"event", "generate", f.path(), "<Button-5>"});
  app().call({"event", "generate", f.path(), "<Shift-MouseWheel>", "-delta", -120});
  app().call({"event", "generate", f.path(), "<Shift-Button-4>"});
  EXPECT_EQ(vertical, (std::vector<int>{240, 120, -120}));
  EXPECT_EQ(horizontal, (std::vector<int>{-120, 120}));
}

// The words of a role may come in either order: "outline-success" and "success-outline" give the
// same style. A kind without a colour takes primary, an empty role leaves the class as it is, and
// a plain "TProgressbar" gains its orientation.
TEST_F(TkTest, RolesMapToStylesThatExist) {
  struct Case {
    const char* role;
    const char* cls;
    const char* want;
  };
  const Case cases[] = {
      {"", "TButton", "TButton"},
      {"primary", "TButton", "primary.TButton"},
      {"danger", "TButton", "danger.TButton"},
      {"secondary", "TButton", "secondary.TButton"},
      {"outline-success", "TButton", "success.Outline.TButton"},
      {"success-outline", "TButton", "success.Outline.TButton"},
      {"danger-link", "TButton", "danger.Link.TButton"},
      {"outline", "TButton", "primary.Outline.TButton"},
      {"inverse-primary", "TLabel", "primary.Inverse.TLabel"},
      {"round-toggle", "TCheckbutton", "primary.Roundtoggle.TCheckbutton"},
      {"success-round-toggle", "TCheckbutton", "success.Roundtoggle.TCheckbutton"},
      {"primary-round", "Vertical.TScrollbar", "primary.Round.Vertical.TScrollbar"},
      {"info", "TLabel", "info.TLabel"},
      {"warning", "TProgressbar", "warning.Horizontal.TProgressbar"},
      {"dark", "TLabelframe", "dark.TLabelframe"},
  };
  for (const auto& c : cases) {
    std::string s = style(c.role, c.cls);
    EXPECT_EQ(s, c.want) << c.role << " " << c.cls;
  }
  // The styles carry their colours and can be used.
  EXPECT_EQ(app().call({"ttk::style", "lookup", "danger.TButton", "-background"}),
            role_color("danger"));
  // An inverse label carries the role's colour as its background, an outline button as its text
  // colour.
  EXPECT_EQ(app().call({"ttk::style", "lookup", "primary.Inverse.TLabel", "-background"}),
            role_color("primary"));
  EXPECT_EQ(app().call({"ttk::style", "lookup", "success.Outline.TButton", "-foreground"}),
            role_color("success"));
  EXPECT_EQ(app().call({"ttk::style", "theme", "use"}), "clam");
  Widget var_holder = make("ttk::frame", root());
  app().call({"set", "::toggle", 0});
  Widget toggle = make("ttk::checkbutton", var_holder,
                       {"-style", style("round-toggle", "TCheckbutton"), "-variable", "::toggle"});
  // Invoking the checkbutton flips its variable from 0 to 1, so the style is tried on a working
  // widget.
  toggle.call({"invoke"});
  EXPECT_EQ(app().call({"set", "::toggle"}), "1");
  // Creating these widgets is the check: ttk raises an error for a style that has no layout.
  make("ttk::scrollbar", var_holder, {"-style", style("primary-round", "Vertical.TScrollbar")});
  make("ttk::button", var_holder, {"-style", style("danger-link", "TButton"), "-text", "删除"});
}

// `font actual` answers with a list of option and value pairs that starts with `-family`, so
// element 1 is the family name.
TEST_F(TkTest, TheWindowsChineseFontResolvesToTheCjkFamily) {
  auto actual = split_list(app().call({"font", "actual", "微软雅黑 12 bold"}));
  ASSERT_GE(actual.size(), 2u);
  EXPECT_EQ(actual[1], kCjkFamily);
  EXPECT_EQ(app().call({"font", "actual", "TkDefaultFont", "-family"}), kCjkFamily);
}

// Emoji, also of Unicode 10 to 15.0, come from the colour emoji font, which
// Xft draws; the digits it also has, and Chinese, from the CJK family. The
// default font at a size is that family too, and so are the Windows fonts'
// names.
TEST_F(TkTest, EmojiComeFromTheColourEmojiFontTextFromTheCjkFamily) {
  // With a character after `--`, Tk names the font it would really use for that character, which
  // can differ from the family of the font asked about.
  for (const char* font : {"TkDefaultFont", "微软雅黑 10"}) {
    SCOPED_TRACE(font);
    for (const char* emoji : {"🥰", "🥺", "🧾", "🫶", "🫨", "😀", "👍", "❤"})
      EXPECT_EQ(app().call({"font", "actual", font, "-family", "--", emoji}), "Noto Color Emoji") << emoji;
    for (const char* text : {"你", "1", "a"}) EXPECT_EQ(app().call({"font", "actual", font, "-family", "--", text}), kCjkFamily);
  }
  EXPECT_EQ(split_list(app().call({"font", "actual", default_font(18, true)})).at(1), kCjkFamily);
  EXPECT_EQ(app().call({"font", "actual", default_font(10), "-size"}), "10");
}

// Table rows are as high as a line of their font at the scaling in use, and
// follow a new scaling once the fonts are measured at it.
TEST_F(TkTest, TableRowsTakeTheirFontsLineAtEachScaling) {
  // The scaling belongs to the whole interpreter, so it is saved here and put back at the end for
  // the tests that follow.
  const std::string scaling = app().call({"tk", "scaling"});
  // Turns the loop before reading, so that work still pending after a font change is done first.
  auto row_height = [&] {
    app().update();
    return std::stoi(app().call({"ttk::style", "lookup", "Treeview", "-rowheight"}));
  };
  auto line = [&] { return std::stoi(app().call({"font", "metrics", "TkDefaultFont", "-linespace"})); };
  EXPECT_GE(row_height(), line());
  for (const char* s : {"1.6667", "2.0"}) {
    app().call({"tk", "scaling", s});
    // Setting the size to its present value changes nothing visible but makes Tk measure the font
    // again, now at the new scaling. It therefore has to come after `tk scaling`.
    app().call({"font", "configure", "TkDefaultFont", "-size", app().call({"font", "configure", "TkDefaultFont", "-size"})});
    EXPECT_EQ(row_height(), line() + kTableRowPadding) << s;
  }
  app().call({"tk", "scaling", scaling});
  app().call({"font", "configure", "TkDefaultFont", "-size", app().call({"font", "configure", "TkDefaultFont", "-size"})});
  EXPECT_EQ(row_height(), line() + kTableRowPadding);
}

// `show_info` does not return until the box is answered, so the timer has to read the button and
// press it from inside. The first two ticks only set the timer again; the third presses OK.
TEST_F(TkTest, MessageBoxesSpeakChinese) {
  std::string button_text;
  int ticks = 0;
  // A timer keeps firing while the box waits.
  std::function<void()> tick = [&] {
    ++ticks;
    if (ticks < 3) {
      app().after(1, tick);
      return;
    }
    // This is the path Tk gives its own message box when the parent is the root window.
    Widget ok(".__tk__messagebox.ok");
    button_text = ok.cget("-text");
    ok.call({"invoke"});
  };
  app().after(1, tick);
  std::string r = show_info(root(), "提示", "成功，已保存至云端。");
  EXPECT_EQ(r, "ok");
  EXPECT_EQ(button_text, "确定");
  EXPECT_GE(ticks, 3);
}

// Each button is given as "label:role"; the label is both shown and returned, and the role chooses
// the style. `ask_question` blocks until it is answered, so the checks on the open box run from a
// timer set beforehand.
TEST_F(TkTest, QuestionBoxAnswersWithThePressedButton) {
  std::vector<std::string> texts, styles;
  app().after(1, [&] {
    Widget box = current_question_box();
    ASSERT_FALSE(box.empty());
    EXPECT_EQ(app().call({"grab", "current"}), box.path());
    EXPECT_EQ(app().call({"wm", "title", box.path()}), "提示");
    std::vector<Widget> buttons;
    for (auto& w : box.children())
      if (w.winfo("class") == "TButton") buttons.push_back(w);
    // Left to right, in the order given.
    std::sort(buttons.begin(), buttons.end(), [](const Widget& a, const Widget& b) {
      // `grid info` starts with `-in`, the parent, `-column` and the column number, so element 3
      // is the column.
      return std::stoi(split_list(app().call({"grid", "info", a.path()}))[3]) <
             std::stoi(split_list(app().call({"grid", "info", b.path()}))[3]);
    });
    for (auto& b : buttons) {
      texts.push_back(b.cget("-text"));
      styles.push_back(b.cget("-style"));
    }
    // Presses the second button from the left, so the answer has to be the second label.
    buttons.at(1).call({"invoke"});
  });
  std::string r = ask_question(root(), "提示", "要继续吗？", {"继续接待:success", "停止接待:danger"});
  EXPECT_EQ(r, "停止接待");
  EXPECT_EQ(texts, (std::vector<std::string>{"继续接待", "停止接待"}));
  EXPECT_EQ(styles, (std::vector<std::string>{"success.TButton", "danger.TButton"}));
  // The grab must be gone with the box, or the rest of the program would stay locked out.
  EXPECT_EQ(app().call({"grab", "current"}), "");

  // Closed without a choice: the empty answer, matching no button.
  app().after(1, [&] {
    Widget box = current_question_box();
    // Runs the command registered for the window's close button, as a click on it would.
    std::string on_close = app().call({"wm", "protocol", box.path(), "WM_DELETE_WINDOW"});
    app().call({on_close});
  });
  EXPECT_EQ(ask_question(root(), "提示", "?", {"好:primary"}), "");
}

TEST_F(TkTest, ModalToplevelTakesTheGrab) {
  Widget top = toplevel(root());
  Widget entry = make("ttk::entry", top);
  entry.pack();
  set_modal(top);
  EXPECT_EQ(app().call({"grab", "current"}), top.path());
  top.destroy();
  EXPECT_EQ(app().call({"grab", "current"}), "");
}

// The checks read what the `App` noted for this window, so they do not depend on a window manager
// acting on the requests.
TEST_F(TkTest, WindowManagerRequestsAreRecorded) {
  Widget top = toplevel(root());
  wm_set_topmost(top, true);
  wm_iconify(top);
  wm_deiconify(top);
  EXPECT_EQ(app().wm_requests(top.path()).topmost, 1);
  EXPECT_EQ(app().wm_requests(top.path()).iconify_count, 1);
  EXPECT_EQ(app().wm_requests(top.path()).deiconify_count, 1);
  // The bell counter belongs to the shared `App` and may already stand above zero, so only its
  // increase is compared.
  int before = app().bell_count();
  app().bell(top.path());
  EXPECT_EQ(app().bell_count(), before + 1);
}

// The tooltip opens from the loop some time after the pointer enters, so the test pumps until it
// is there. Leaving takes it away at once, without another turn of the loop.
TEST_F(TkTest, TooltipShowsAfterRestingAndGoesOnLeave) {
  Widget e = make("ttk::entry", root());
  e.pack();
  app().update();
  add_tooltip(e, "完整的内容 [not a command]");
  app().call({"event", "generate", e.path(), "<Enter>", "-rootx", 20, "-rooty", 20});
  pump_until([&] { return !tooltip_window(e).empty(); });
  Widget tip = tooltip_window(e);
  Widget label = tip.children().at(0);
  EXPECT_EQ(label.cget("-text"), "完整的内容 [not a command]");
  app().call({"event", "generate", e.path(), "<Leave>"});
  EXPECT_TRUE(tooltip_window(e).empty());
  EXPECT_FALSE(tip.exists());
}

// A list argument arrives as one list object of its own elements: texts
// that look like Tcl syntax stay texts, nested lists stay lists.
TEST_F(TkTest, ListArgumentsArriveAsListsOfTheirOwnElements) {
  app().call({"set", "::hit", "0"});
  const std::vector<std::string> texts = {"[set ::hit 1]", "{", "a b", "", "\"", "第一行\n第二行", "😀"};
  std::vector<Arg> items(texts.begin(), texts.end());
  // There are seven elements; the empty text counts as one of them.
  EXPECT_EQ(app().call({"llength", Arg::list(items)}), std::to_string(texts.size()));
  for (size_t i = 0; i < texts.size(); ++i)
    EXPECT_EQ(app().call({"lindex", Arg::list(items), static_cast<int>(i)}), texts[i]);
  // The nested list has three elements, the empty list in the middle included, and the index pair
  // 0 0 reaches "a b" inside the first.
  Arg nested = Arg::list({Arg::list({"a b", "c"}), Arg::list({}), "d"});
  EXPECT_EQ(app().call({"llength", nested}), "3");
  EXPECT_EQ(app().call({"lindex", nested, 0, 0}), "a b");
  // Wrapping a list in another gives one element, not the three of the inner list.
  EXPECT_EQ(app().call({"llength", Arg::list({nested})}), "1");
  EXPECT_EQ(app().call({"set", "::hit"}), "0");
}

// Errors of code that the event loop runs reach the handler, with the Tcl
// trace, and Tk's own error dialog never opens.
TEST_F(TkTest, BackgroundErrorsGoToTheHandlerNotToADialog) {
  std::vector<std::pair<std::string, std::string>> seen;
  app().set_background_error([&](const std::string& m, const std::string& trace) { seen.emplace_back(m, trace); });
  Widget b = make("ttk::button", root());
  b.on_command([] { throw std::runtime_error("命令失败"); });
  Widget f = make("ttk::frame", root());
  f.bind("<<Check>>", [](const Event&) { Widget(".no.such.window").configure({"-text", "x"}); });
  app().eval_internal("after 0 {error 定时脚本失败}");
  app().after(0, [] { throw std::runtime_error("定时回调失败"); });
  // `-when tail` queues the event, so the binding fails inside the loop and not within this call.
  app().call({"event", "generate", f.path(), "<<Check>>", "-when", "tail"});
  app().eval_internal("after 0 [list " + b.path() + " invoke]");
  pump_until([&] { return seen.size() >= 4; });
  app().update();
  std::multiset<std::string> messages;
  for (const auto& [m, t] : seen) messages.insert(m);
  // For a failed widget call the message names the path, the subcommand and the option, but not
  // the value "x" that was passed.
  EXPECT_EQ(messages, (std::multiset<std::string>{"命令失败", "定时回调失败", "定时脚本失败",
                                                  ".no.such.window configure -text: invalid command name \".no.such.window\""}));
  for (const auto& [m, t] : seen)
    if (m == "定时脚本失败") {
      EXPECT_NE(t.find("error 定时脚本失败"), std::string::npos);
    }
  // No dialog of Tk's.
  for (auto& w : root().children()) EXPECT_NE(w.winfo("class"), "Dialog") << w.path();
  EXPECT_FALSE(Widget(".bgerrorDialog").exists());
  // The handler refers to the local `seen`, so it must be removed before the test returns.
  app().set_background_error(nullptr);
}

TEST_F(TkTest, ATooltipsTextCanChangeWhileItShows) {
  Widget e = make("ttk::entry", root());
  e.pack();
  app().update();
  set_tooltip_text(e, "");
  app().call({"event", "generate", e.path(), "<Enter>", "-rootx", 20, "-rooty", 20});
  bool waited = false;
  // The check after this wait means something only while a tooltip's delay is shorter than 400 ms.
  app().after(400, [&] { waited = true; });
  pump_until([&] { return waited; });
  EXPECT_TRUE(tooltip_window(e).empty());  // an empty text shows nothing
  set_tooltip_text(e, "第一段");
  // A new text does not open a tooltip by itself here; the pointer leaves and enters again to
  // start a fresh wait.
  app().call({"event", "generate", e.path(), "<Leave>"});
  app().call({"event", "generate", e.path(), "<Enter>", "-rootx", 20, "-rooty", 20});
  pump_until([&] { return !tooltip_window(e).empty(); });
  Widget label = tooltip_window(e).children().at(0);
  // The label found before the change is read again afterwards, so the text has to change in the
  // open window and not in a new one.
  set_tooltip_text(e, "第二段");
  EXPECT_EQ(label.cget("-text"), "第二段");
}

}  // namespace
