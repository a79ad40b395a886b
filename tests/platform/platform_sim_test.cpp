/*
 * Exercises the simulated desktop back end through the same free functions that program code
 * calls: desktop(), input(), screen() and clipboard(). A test builds windows and elements on the
 * SimBackend, drives them through those functions, then checks handler results, the event log or
 * the state read back. The fixture installs the back end as the current one, so this has to happen
 * before any free function is used. Waits run on fake or simulated clocks, so timeouts of several
 * seconds cost no real time and can be compared exactly. The null back end is tested directly,
 * without being installed.
 */
#include <gtest/gtest.h>

#include "base/clock.h"
#include "platform/platform.h"
#include "platform/query.h"
#include "platform/sim.h"

using namespace lq::platform;

namespace {

// GoogleTest constructs the fixture anew for each test, so windows, events and clipboard contents
// do not carry over. The current back end is global state, which is why TearDown takes it out
// again.
struct SimFixture : ::testing::Test {
  std::shared_ptr<SimBackend> sim = std::make_shared<SimBackend>(800, 600);
  void SetUp() override { install(sim); }
  void TearDown() override { install(nullptr); }
};

}  // namespace

TEST_F(SimFixture, InstalledBackendIsCurrent) {
  EXPECT_EQ(current()->name(), "sim");
  // Comparing addresses shows that the free function hands out the back end's own desktop object.
  EXPECT_EQ(&desktop(), &sim->desktop());
}

TEST_F(SimFixture, WindowsAreListedTopmostFirstAndFoundByTitle) {
  auto a = sim->add_window("千牛接待台", {0, 0, 400, 300});
  auto b = sim->add_window("张三-接待中心", {100, 100, 500, 400});
  auto list = desktop().windows();
  ASSERT_EQ(list.size(), 2u);
  // The window added last is on top, so b comes before a.
  EXPECT_EQ(list[0].handle, b->native_handle());
  EXPECT_EQ(find_window(desktop(), "千牛接待台")->handle, a->native_handle());
  // find_window needs the whole title, so a title short of one character finds nothing; the
  // containing variant below accepts a part.
  EXPECT_FALSE(find_window(desktop(), "千牛接待"));
  EXPECT_EQ(find_window_containing(desktop(), "-接待中心")->handle, b->native_handle());

  auto root = desktop_root(desktop());
  auto tops = root->children();
  ASSERT_EQ(tops.size(), 2u);
  EXPECT_EQ(tops[0], b);
  // Conditions take the control type with the "Control" suffix, whereas add() takes the bare type,
  // such as "Button".
  EXPECT_EQ(find_first(root, Conditions::named("千牛接待台", "WindowControl")), a);

  // Bringing a window to the foreground also changes the stacking order, so a moves to the front
  // of the listing.
  desktop().set_foreground(a->native_handle());
  EXPECT_EQ(desktop().windows()[0].handle, a->native_handle());
  EXPECT_EQ(desktop().foreground(), a->native_handle());
  EXPECT_EQ(window_info(desktop(), desktop().foreground())->title, "千牛接待台");
  EXPECT_FALSE(window_info(desktop(), 0));
}

TEST_F(SimFixture, ClicksHitTheTopmostDeepestElement) {
  auto back = sim->add_window("后面", {0, 0, 400, 400});
  auto back_btn = back->add("后按钮", "Button", {10, 10, 100, 100});
  auto front = sim->add_window("前面", {50, 50, 300, 300});
  auto pane = front->add("", "Pane", {50, 50, 300, 300});
  auto btn = pane->add("发送", "Button", {60, 60, 120, 90});
  auto overlay = pane->add("浮层", "Pane", {100, 80, 200, 200});

  std::vector<std::string> hits;
  // The second handler argument is the click count, so a single click on this button records "发送1"
  // and a double click on the pane records "pane2".
  btn->on_click = [&](SimElement& e, int n) { hits.push_back(e.name() + std::to_string(n)); };
  back_btn->on_click = [&](SimElement& e, int n) { hits.push_back(e.name() + std::to_string(n)); };
  pane->on_click = [&](SimElement& e, int n) { hits.push_back("pane" + std::to_string(n)); };

  input().click({70, 70});         // on the button in the front window
  // The point (110,85) is inside both the button (60..120 by 60..90) and the overlay (100..200 by
  // 80..200). The overlay was added later and wins; having no handler, it passes the click up to
  // the pane, never sideways to the button.
  input().double_click({110, 85}); // the overlay lies above the button; its parent handles it
  input().click({20, 20});         // only the back window is there
  EXPECT_EQ(hits, (std::vector<std::string>{"发送1", "pane2", "后按钮1"}));
  EXPECT_EQ(sim->events(), (std::vector<std::string>{"click 70,70", "double_click 110,85", "click 20,20"}));
  // The last click landed on the back window and thereby raised it, which the disabled-button
  // check below relies on.
  EXPECT_EQ(desktop().foreground(), back->native_handle());

  // A disabled button swallows the click (the back window is on top now).
  back_btn->set_enabled(false);
  hits.clear();
  input().click({20, 20});
  EXPECT_TRUE(hits.empty());
  back_btn->set_enabled(true);
  // The log is compared as a whole further down, so earlier entries must go first.
  sim->clear_events();

  // A minimised window takes no clicks.
  desktop().show_window(back->native_handle(), ShowCommand::minimize);
  hits.clear();
  input().click({20, 20});
  EXPECT_TRUE(hits.empty());
  // The click is logged even though no element received it: the log records input, not delivery.
  EXPECT_EQ(sim->events(), (std::vector<std::string>{"show " + std::to_string(back->native_handle()) + " minimize",
                                                     "click 20,20"}));
}

TEST_F(SimFixture, ElementClickGoesThroughTheMouseAtTheCentre) {
  auto w = sim->add_window("窗口", {0, 0, 400, 400});
  auto b = w->add("确定", "Button", {10, 20, 31, 41});
  int clicks = 0;
  b->on_click = [&](SimElement&, int) { ++clicks; };
  ElementPtr e = b;
  e->click();
  EXPECT_EQ(clicks, 1);
  // The centre is rounded down to whole pixels: (10+31)/2 gives 20 and (20+41)/2 gives 30.
  EXPECT_EQ(input().cursor(), (Point{20, 30}));
  EXPECT_EQ(sim->events().back(), "click 20,30");
}

TEST_F(SimFixture, RemovedElementsAndClosedWindowsGoStale) {
  auto w = sim->add_window("微信", {0, 0, 400, 400});
  auto list = w->add("消息", "List", {0, 0, 200, 400});
  auto item = list->add("张三", "ListItem", {0, 0, 200, 40});
  // Holding a pointer keeps the object alive but not usable: after removal its accessors throw
  // instead of returning old values.
  ElementPtr held = item;
  item->remove();
  EXPECT_THROW(held->name(), ElementNotAvailable);
  EXPECT_THROW(held->children(), ElementNotAvailable);
  EXPECT_TRUE(list->children().empty());

  ElementPtr held_list = list;
  auto h = w->native_handle();
  sim->close_window(h);
  // Closing a window makes the elements below it stale too, not just the window element.
  EXPECT_THROW(held_list->bounding_rectangle(), ElementNotAvailable);
  EXPECT_FALSE(desktop().is_window(h));
  // For a dead handle, calls that need the window throw, while is_window and is_iconic answer
  // false.
  EXPECT_THROW(desktop().element(h), NoSuchWindow);
  EXPECT_THROW(desktop().set_foreground(h), NoSuchWindow);
  EXPECT_FALSE(desktop().is_iconic(h));
  desktop().show_window(h, ShowCommand::minimize);  // no effect, no failure
}

TEST_F(SimFixture, KeysEditTheFocusedTextBoxAndReachHandlers) {
  auto w = sim->add_window("抖店", {0, 0, 400, 400});
  auto box = w->add("发送给 张三", "Edit", {0, 300, 400, 400});
  // Without a class name window_text would return the element's name, and the check of the edited
  // text below would fail.
  box->set_class_name("Edit");
  box->set_text("旧文本");
  std::vector<std::string> sent;
  // Returning true consumes the key, so Enter does not reach sim->on_key. After false, the box may
  // still use the key for editing; what it does not use, such as Ctrl+Alt+X, goes on to the global
  // handler.
  box->on_key = [&](SimElement& e, unsigned mods, Key k) {
    if (mods == kNoMod && k == Key::enter) {
      sent.push_back(*e.text_pattern());
      e.set_text("");
      return true;
    }
    return false;
  };
  std::vector<std::string> global;
  sim->on_key = [&](unsigned mods, Key k) { global.push_back(chord_name(mods, k)); };

  box->set_focus();
  clipboard().set_text("你好😀");
  // Select-all makes the paste replace the old text. The content goes from "旧文本" to "你好😀", then
  // "你好" after the backspace, then "你好！".
  input().chord(kCtrl, Key::a);
  input().chord(kCtrl, Key::v);
  input().key(Key::backspace);  // removes the emoji as one character
  input().type_text("！");
  EXPECT_EQ(window_text(*box), "你好！");
  input().key(Key::enter);
  input().chord(kCtrl | kAlt, Key::x);
  EXPECT_EQ(sent, (std::vector<std::string>{"你好！"}));
  EXPECT_EQ(global, (std::vector<std::string>{"Ctrl+Alt+X"}));
  // The five are Ctrl+A, Ctrl+V, Backspace, Enter and Ctrl+Alt+X; typed text is not counted as a
  // key event.
  EXPECT_EQ(sim->count_events("key "), 5u);
}

TEST_F(SimFixture, WindowTextPrefersTheTextPatternOnlyWithAClassName) {
  auto w = sim->add_window("w", {0, 0, 10, 10});
  auto a = w->add("名字", "Edit");
  a->set_text("正文");
  EXPECT_EQ(window_text(*a), "名字");
  a->set_class_name("RichEdit");
  EXPECT_EQ(window_text(*a), "正文");
  EXPECT_EQ(control_type_name(*a), "EditControl");
}

TEST_F(SimFixture, ShowCommandsFollowTheWindowPlacementRules) {
  auto w = sim->add_window("Edge", {0, 0, 100, 100});
  auto h = w->native_handle();
  desktop().show_window(h, ShowCommand::maximize);
  desktop().show_window(h, ShowCommand::minimize);
  EXPECT_TRUE(desktop().is_iconic(h));
  desktop().show_window(h, ShowCommand::restore);  // back to its maximised placement
  EXPECT_FALSE(desktop().is_iconic(h));
  EXPECT_TRUE(sim->is_maximized(h));
  desktop().show_window(h, ShowCommand::restore);  // not minimised: leaves maximised
  EXPECT_FALSE(sim->is_maximized(h));
  EXPECT_FALSE(w->is_offscreen());
  desktop().show_window(h, ShowCommand::minimize);
  EXPECT_TRUE(w->is_offscreen());
}

TEST_F(SimFixture, PixelsCapturesAndClipboard) {
  sim->fill({10, 10, 20, 20}, {1, 2, 3});
  EXPECT_EQ(screen().pixel(15, 15), (Color{1, 2, 3}));
  EXPECT_EQ(screen().pixel(0, 0), (Color{255, 255, 255}));
  // Valid columns run from 0 to 799 on this 800-pixel screen, so x = 800 is the first one outside.
  EXPECT_THROW(screen().pixel(800, 0), PlatformError);
  EXPECT_THROW(screen().pixel(-1, 5), PlatformError);
  Image img = screen().capture({5, 5, 15, 25});
  // Rectangles are left, top, right, bottom with the far edges excluded: 15-5 is 10 wide and 25-5
  // is 20 high.
  EXPECT_EQ(img.width, 10);
  EXPECT_EQ(img.height, 20);
  // Image coordinates start at the capture's corner, so (5,5) here is screen pixel (10,10), the
  // first filled one.
  EXPECT_EQ(img.at(5, 5)[0], 1);
  EXPECT_EQ(img.at(0, 0)[0], 255);
  EXPECT_THROW(screen().capture({5, 5, 5, 10}), PlatformError);

  clipboard().set_dib({1, 2, 3});
  EXPECT_FALSE(clipboard().text());
  sim->lock_clipboard(true);
  EXPECT_THROW(clipboard().set_text("x"), PlatformError);
  sim->lock_clipboard(false);
  // The set_text that failed under the lock left the earlier contents in place.
  EXPECT_EQ(*clipboard().dib(), (std::vector<std::uint8_t>{1, 2, 3}));
  sim->beep();
  EXPECT_EQ(sim->events().back(), "beep");
}

TEST_F(SimFixture, WaitFindPollsOnVirtualTime) {
  lq::FakeClock clock;
  auto w = sim->add_window("千牛接待台", {0, 0, 400, 400});
  auto pane = w->add("", "Pane");
  pane->add("其他", "Text");
  auto t0 = clock.now();
  EXPECT_EQ(wait_find(clock, w, Conditions::named("千牛消息聊天")), nullptr);
  // With no Wait given, the search gives up after exactly ten seconds of fake time.
  EXPECT_EQ(clock.now() - t0, std::chrono::seconds(10));

  auto chat = pane->add("千牛消息聊天", "Document");
  Conditions c = Conditions::named("千牛消息聊天", "DocumentControl");
  EXPECT_EQ(wait_find(clock, w, c), chat);
  // The pane is at depth 1 and the document at depth 2, so this limit hides it.
  c.max_depth = 1;  // it lies two levels down
  EXPECT_EQ(find_first(w, c), nullptr);

  t0 = clock.now();
  EXPECT_FALSE(wait_window(clock, desktop(), "拼多多工作台", false, {std::chrono::seconds(2)}));
  EXPECT_EQ(clock.now() - t0, std::chrono::seconds(2));
  // The flag selects matching by part of the title; with false, as above, the whole title must
  // match.
  EXPECT_TRUE(wait_window(clock, desktop(), "千牛", true));
}

TEST(NullBackend, HasNoWindowsAndRefusesInput) {
  auto b = make_null_backend("no display");
  EXPECT_TRUE(b->desktop().windows().empty());
  EXPECT_THROW(b->desktop().element(5), NoSuchWindow);
  EXPECT_THROW(b->input().key(Key::enter), PlatformError);
  EXPECT_THROW(b->screen().pixel(0, 0), PlatformError);
  EXPECT_THROW(b->clipboard().set_text("x"), PlatformError);
}

TEST_F(SimFixture, HotKeysTakeTheirChordFromEveryWindow) {
  auto w = sim->add_window("w", {0, 0, 100, 100});
  auto box = w->add("box", "Edit", {0, 0, 100, 100});
  box->set_text("");
  box->set_focus();
  std::vector<std::string> global;
  sim->on_key = [&](unsigned mods, Key k) { global.push_back(chord_name(mods, k)); };

  // Marks the chord as already taken, so registering it yields null rather than an exception.
  sim->hold_hotkey(kCtrl | kShift, Key::s);
  EXPECT_EQ(sim->register_hotkey(kCtrl | kShift, Key::s), nullptr);
  auto key = sim->register_hotkey(kCtrl | kAlt, Key::s);
  ASSERT_TRUE(key);
  EXPECT_EQ(sim->register_hotkey(kCtrl | kAlt, Key::s), nullptr);

  input().chord(kCtrl | kAlt, Key::s);
  input().chord(kCtrl | kAlt, Key::s);
  input().chord(kCtrl, Key::s);
  // Both presses came before the first wait, so they must be queued one by one and not merged.
  EXPECT_EQ(key->wait(), HotKeyWait::pressed);
  EXPECT_EQ(key->wait(), HotKeyWait::pressed);
  EXPECT_EQ(global, std::vector<std::string>{"Ctrl+S"});  // the hot-key presses went nowhere else
  key->stop();
  EXPECT_EQ(key->wait(), HotKeyWait::quit);
  // Destroying the registration frees the chord; stop() only ends the waiting.
  key.reset();
  EXPECT_TRUE(sim->register_hotkey(kCtrl | kAlt, Key::s));
}

TEST_F(SimFixture, CloseRequestsCloseOrAreRefused) {
  auto a = sim->add_window("设置", {0, 0, 100, 100});
  auto b = sim->add_window("有未保存内容", {0, 0, 100, 100});
  const WindowHandle ha = a->native_handle(), hb = b->native_handle();
  sim->on_close_request = [&](WindowHandle h) { return h != hb; };
  desktop().close_window(ha);
  desktop().close_window(hb);
  desktop().close_window(0x7fff);  // names no window: no effect
  EXPECT_FALSE(desktop().is_window(ha));
  EXPECT_TRUE(a->stale());
  EXPECT_TRUE(desktop().is_window(hb));
  // Requests are logged whatever their outcome, including the refused one and the one naming no
  // window.
  EXPECT_EQ(sim->count_events("close "), 3u);
  EXPECT_THROW(make_null_backend("none")->desktop().close_window(1), PlatformError);
  EXPECT_TRUE(sim->has_element_trees());
  EXPECT_FALSE(make_null_backend("none")->has_element_trees());
}

TEST_F(SimFixture, QueryCountersAndTimedEventsOnTheSimClock) {
  auto w = sim->add_window("微信", {0, 0, 200, 200});
  auto pane = w->add("列表", "List", {0, 0, 100, 100});
  sim->reset_query_counts();
  desktop().windows();
  find_first(desktop().element(w->native_handle()), Conditions::named("不存在"));
  screen().pixel(5, 5);
  SimQueryCounts c = sim->query_counts();
  EXPECT_EQ(c.window_listings, 1u);
  EXPECT_EQ(c.tree_reads, 2u);  // the window and its one child
  EXPECT_EQ(c.captures, 1u);

  // An icon that blinks every 0.5 s and a window that appears after 2 s, seen
  // by a wait on the sim's clock.
  int blinks = 0;
  sim->every(std::chrono::milliseconds(500), [&] {
    ++blinks;
    sim->set_pixel(10, 10, blinks % 2 ? Color{255, 0, 0} : Color{255, 255, 255});
  });
  sim->after(std::chrono::seconds(2), [&] { sim->add_window("消息提醒", {0, 0, 50, 50}); });
  auto clock = sim->clock();
  auto start = clock->now();
  // Polls fall every 300 ms: the sixth, at 1800 ms, is too early, and the seventh, at 2100 ms,
  // sees the window.
  auto found = wait_window(*clock, desktop(), "消息提醒", false, Wait{std::chrono::seconds(10), std::chrono::milliseconds(300)});
  ASSERT_TRUE(found);
  EXPECT_EQ(clock->now() - start, std::chrono::milliseconds(2100));  // the first poll at or after 2 s
  // Blinks ran at 500, 1000, 1500 and 2000 ms. The fourth is even, hence white; sleeping on to
  // 2600 ms passes the fifth, which paints red.
  EXPECT_EQ(blinks, 4);
  EXPECT_EQ(screen().pixel(10, 10), (Color{255, 255, 255}));
  clock->sleep_for(std::chrono::milliseconds(500));
  EXPECT_EQ(screen().pixel(10, 10), (Color{255, 0, 0}));

  // On a clock of the test's own, events run at the next query.
  auto own = std::make_shared<lq::FakeClock>();
  // Drops the repeating blink before the clock is exchanged, leaving only the event scheduled
  // below.
  sim->cancel_events();
  sim->use_clock(own);
  bool fired = false;
  sim->after(std::chrono::seconds(1), [&] { fired = true; });
  own->advance(std::chrono::seconds(2));
  EXPECT_FALSE(fired);
  pane->children();
  EXPECT_TRUE(fired);
}

TEST_F(SimFixture, WindowProviderMirrorsListedWindows) {
  std::vector<ProvidedWindow> live = {{"b1", "登录 - Chromium", "Chromium", "chromium (/p1)", {0, 0, 300, 200}},
                                      {"b2", "工作台 - Chromium", "Chromium", "chromium (/p2)", {0, 0, 300, 200}}};
  int asked = 0;
  // The lambda captures the list by reference, so later edits to it show up the next time the
  // provider is asked.
  sim->set_window_provider([&] {
    ++asked;
    return live;
  });
  auto list = desktop().windows();
  ASSERT_EQ(list.size(), 2u);
  const WindowHandle h1 = sim->provided_window("b1"), h2 = sim->provided_window("b2");
  ASSERT_TRUE(h1 && h2);
  EXPECT_EQ(window_info(desktop(), h1)->class_instance, "chromium (/p1)");
  // state kept across listings; a changed title follows; a gone key closes
  desktop().show_window(h1, ShowCommand::minimize);
  live[0].title = "接待中 - Chromium";
  live.pop_back();
  list = desktop().windows();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].handle, h1);
  EXPECT_EQ(list[0].title, "接待中 - Chromium");
  EXPECT_TRUE(list[0].iconic);
  EXPECT_FALSE(desktop().is_window(h2));
  // A key that is no longer provided maps to handle 0.
  EXPECT_EQ(sim->provided_window("b2"), 0);
  // Just a lower bound, so the test does not fix which queries consult the provider.
  EXPECT_GE(asked, 3);
}
