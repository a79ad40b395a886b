/*
 * Runs the control-tree searches and the window helpers against a simulated desktop. A fixture
 * installs a SimBackend as the current platform, the test builds windows and elements in it, and
 * the helpers work on those. Results are read from the lists the searches append to, from the
 * state of a window or from the events the simulation recorded. The backend is shared by the
 * process, so it has to be installed before a helper is called and taken away afterwards.
 */
#include <gtest/gtest.h>

#include "platform/sim.h"
#include "tools/ui_tree.h"
#include "tools/windows.h"

using namespace lq::platform;
using namespace lq::tools;

namespace {

struct Tree : ::testing::Test {
  std::shared_ptr<SimBackend> sim = std::make_shared<SimBackend>(1000, 800);
  SimElementPtr root;
  void SetUp() override {
    install(sim);
    root = sim->add_window("T", {0, 0, 1000, 800});
  }
  void TearDown() override { install(nullptr); }

  // Turns hits into their class names, which node() sets to unlike ids, so a test can tell which
  // of several equal texts was found and in what order.
  static std::vector<std::string> names(const std::vector<ElementPtr>& v) {
    std::vector<std::string> out;
    for (auto& e : v) out.push_back(e->class_name());
    return out;
  }
  // Elements carry an id in their class name so that equal texts stay apart.
  SimElementPtr node(const SimElementPtr& parent, const std::string& name, const std::string& id) {
    auto e = parent->add(name, "Text");
    e->set_class_name(id);
    return e;
  }
};

using Search = void (*)(const ElementPtr&, const std::string&, std::vector<ElementPtr>&);

}  // namespace

TEST_F(Tree, EmptyRootAndTheRootItselfAreNeverHits) {
  // The root carries the very text searched for, and still no search returns it: they begin with
  // its children, and here there are none.
  root->set_name("T");
  for (Search s : {auto_depth_first_find_one, auto_depth_first_match_one, depth_first_find_one, depth_first_match_one,
                   depth_first_find_all, depth_first_match_all}) {
    std::vector<ElementPtr> r;
    s(root, "T", r);
    EXPECT_TRUE(r.empty());
  }
  std::vector<std::string> texts;
  EXPECT_FALSE(depth_first_get_all_text(root, texts));
  EXPECT_TRUE(texts.empty());
}

TEST_F(Tree, OneHitEndsOnlyItsOwnSiblingList) {
  // root: P(T) > Q(T); S(T)
  auto p = node(root, "T", "P");
  node(p, "T", "Q");
  node(root, "T", "S");
  std::vector<ElementPtr> one, all;
  // P is tested before its children. The hit ends the list that holds P, so neither its sibling S
  // nor its child Q is reached.
  auto_depth_first_find_one(root, "T", one);
  EXPECT_EQ(names(one), (std::vector<std::string>{"P"}));
  // The search for all goes on after a hit, and also below it: parent, then its children, then the
  // next sibling.
  depth_first_find_all(root, "T", all);
  EXPECT_EQ(names(all), (std::vector<std::string>{"P", "Q", "S"}));
}

TEST_F(Tree, DeeperHitComesFirstAndLaterBranchesFollow) {
  // root: A > X(T); S(T)
  auto a = node(root, "A", "A");
  node(a, "T", "X");
  node(root, "T", "S");
  // X ends only the list of A's children. The list of the root goes on, so S is still found, and
  // "one" can therefore give more than one hit.
  for (Search s : {auto_depth_first_find_one, depth_first_find_one, auto_depth_first_match_one}) {
    std::vector<ElementPtr> r;
    s(root, "T", r);
    EXPECT_EQ(names(r), (std::vector<std::string>{"X", "S"}));
  }
}

TEST_F(Tree, ExactAndSubstringTests) {
  node(root, "发送 ", "blank");
  node(root, "send", "lower");
  node(root, "发送(S)", "paren");
  struct Case {
    Search s;
    std::string text;
    std::vector<std::string> hits;
  };
  // find compares the whole text, with case and blanks, so "发送" does not hit "发送 " with its blank.
  // match looks for a part, taken literally: the brackets in "发送(S)" are plain characters, not a
  // pattern.
  const Case cases[] = {
      {auto_depth_first_find_one, "发送", {}},
      {auto_depth_first_find_one, "Send", {}},
      {auto_depth_first_match_one, "发送", {"blank"}},
      {depth_first_match_all, "发送", {"blank", "paren"}},
      {depth_first_match_all, "发送(S)", {"paren"}},
      {depth_first_match_one, "", {"blank"}},  // an empty text is in every text
      {depth_first_find_all, "send", {"lower"}},
  };
  for (auto& c : cases) {
    std::vector<ElementPtr> r;
    c.s(root, c.text, r);
    EXPECT_EQ(names(r), c.hits) << c.text;
  }
}

TEST_F(Tree, DesktopLayerSearchesReadTheTextPattern) {
  auto box = node(root, "", "RichEdit");  // a message box: no name, text in its Text pattern
  box->set_text("小王");
  auto plain = root->add("小王", "Edit");  // no class name: its name counts
  // The pattern text differs from the name on purpose: a hit on this element can only have come
  // from the name.
  plain->set_text("别的");
  std::vector<ElementPtr> layer, uia;
  depth_first_find_all(root, "小王", layer);
  ASSERT_EQ(layer.size(), 2u);
  EXPECT_EQ(layer[0], box);
  EXPECT_EQ(layer[1], plain);
  // This search goes by the name alone. box has an empty one and is passed over, although its
  // pattern text would fit.
  auto_depth_first_find_one(root, "小王", uia);
  EXPECT_EQ(uia, std::vector<ElementPtr>{plain});
}

TEST_F(Tree, ResultListIsOnlyAppendedTo) {
  node(root, "x", "x");
  // The list starts with an entry that is no hit, to show that a search neither clears it nor puts
  // anything before it.
  std::vector<ElementPtr> r{root};
  depth_first_find_one(root, "x", r);
  EXPECT_EQ(r.size(), 2u);
  EXPECT_EQ(r[0], root);
}

TEST_F(Tree, CollectTexts) {
  // Three children: no name, A (with B), C; plus empty and repeated names.
  auto empty = node(root, "", "e");
  node(empty, "", "e2");
  auto a = node(root, "A", "A");
  node(a, "B", "B");
  node(root, "C", "C");
  node(root, "C", "C2");
  std::vector<std::string> texts = {"kept"};
  // False, since no stop text was given that could end the walk.
  EXPECT_FALSE(depth_first_get_all_text(root, texts));
  // A parent's text comes before those of its children, empty names are left out, and the repeated
  // "C" is kept twice.
  EXPECT_EQ(texts, (std::vector<std::string>{"kept", "A", "B", "C", "C"}));
}

TEST_F(Tree, StopTextLooksAtDirectChildrenOnly) {
  auto a = node(root, "A", "A");
  node(a, "头像", "deep");
  auto x = node(root, "头像", "X");
  node(x, "张三", "under");
  node(root, "头像123", "long");
  node(root, "D", "D");

  std::vector<std::string> t1;
  // The "头像" below A is collected but does not stop the walk, as it is not a direct child of the
  // root. X is one: its own text is still added, then the walk ends with true.
  EXPECT_TRUE(depth_first_get_all_text(root, t1, "头像"));
  EXPECT_EQ(t1, (std::vector<std::string>{"A", "头像", "头像"}));  // stops at X, its subtree unread

  x->set_name("头像X");
  std::vector<std::string> eq, in;
  EXPECT_FALSE(depth_first_get_all_text(root, eq, "头像X1"));
  // No direct child has this text, so all six are read: A, 头像, 头像X, 张三, 头像123 and D.
  EXPECT_EQ(eq.size(), 6u);
  // With "eq" the whole text must be the same, and no element is called just "像1".
  EXPECT_FALSE(depth_first_get_all_text(root, in, "像1", "eq"));
  std::vector<std::string> contains;
  // With "in" a part is enough: "头像123" contains "像1". It is the last text added, so D after it
  // was not read.
  EXPECT_TRUE(depth_first_get_all_text(root, contains, "像1", "in"));
  EXPECT_EQ(contains.back(), "头像123");
}

TEST_F(Tree, ChildIndexPaths) {
  auto c0 = node(root, "c0", "c0");
  node(root, "c1", "c1");
  auto c2 = node(root, "c2", "c2");
  auto g = node(c2, "g", "g");
  node(g, "h", "h");
  struct Case {
    std::vector<int> path;
    SimElementPtr expect;
  };
  // Each number picks a child, one level deeper each time; negative ones count from the end. With
  // three children -1 is c2 and -3 is c0, while -4 and 5 are out of range. An empty path stays at
  // the root, and a path that goes on below a leaf gives null.
  const Case cases[] = {
      {{}, root}, {{-1}, c2}, {{2, 0}, g}, {{-3}, c0}, {{5}, nullptr}, {{-4}, nullptr}, {{0, 0}, nullptr}, {{2, 0, 0, 0}, nullptr},
  };
  for (auto& c : cases) {
    EXPECT_EQ(find_child_by_paths(root, c.path), c.expect);
    EXPECT_EQ(find_child_auto(root, c.path), c.expect);
  }
  EXPECT_EQ(find_child(root, {2, 0}), "g");
  // Where the two functions above return null for a path that leads nowhere, this one throws.
  EXPECT_THROW(find_child(root, {0, 0}), std::out_of_range);

  // A control that vanished gives the null result, not a failure.
  ElementPtr held = c2;
  c2->remove();
  EXPECT_EQ(find_child_by_paths(held, {0}), nullptr);
  // The same difference for a control that is gone: here the platform's exception reaches the
  // caller.
  EXPECT_THROW(find_child(held, {0}), ElementNotAvailable);
}

TEST_F(Tree, VanishingControlsFailTheSearches) {
  auto a = node(root, "A", "A");
  node(a, "B", "B");
  ElementPtr held = a;
  a->remove();
  std::vector<ElementPtr> r;
  // A vanished start element raises an error, so a caller can tell it from a search that merely
  // found nothing.
  EXPECT_THROW(auto_depth_first_find_one(held, "B", r), ElementNotAvailable);
  std::vector<std::string> t;
  EXPECT_THROW(depth_first_get_all_text(held, t), ElementNotAvailable);
}

TEST_F(Tree, ClickControlAndAlignControlsBottom) {
  // The click goes to the middle, with halves dropped: (11 + 30) / 2 gives 20 and (20 + 41) / 2
  // gives 30.
  auto btn = root->add("确定", "Button", {11, 20, 30, 41});
  int clicked = 0;
  btn->on_click = [&](SimElement&, int) { ++clicked; };
  click_control(btn);
  EXPECT_EQ(clicked, 1);
  EXPECT_EQ(sim->events().back(), "click 20,30");

  // The wheel moves the list: content moves down by the wheel delta.
  auto list = root->add("list", "List", {0, 0, 500, 900});
  auto box = root->add("box", "Pane", {0, 0, 500, 600});
  // Without this the list would never move and its bottom could not come nearer to that of the
  // box. A negative delta shifts it up, from 900 towards 600.
  sim->on_wheel = [&](Point, int delta) {
    Rect r = list->bounding_rectangle();
    list->set_rect({r.left, r.top + delta, r.right, r.bottom + delta});
  };
  Point at{250, 300};
  // The mouse has to be at the point handed to the alignment, which otherwise takes it that the
  // user has moved it. The events are cleared next so that the first one left is a wheel turn.
  sim->user_moves_mouse(at);
  sim->clear_events();
  align_controls_bottom(list, box, 0, at);
  // The two bottoms need not be equal; a difference of one pixel is accepted.
  EXPECT_LT(std::abs(list->bounding_rectangle().bottom - 600), 2);
  auto ev = sim->events();
  ASSERT_FALSE(ev.empty());
  EXPECT_EQ(ev.front(), "wheel -50");  // (300 div 10)^2 capped at 50

  // The user takes the mouse: it ends at once.
  sim->clear_events();
  sim->user_moves_mouse({at.x + 11, at.y});
  // Back to 300 pixels off. If the list were still aligned, the absence of events would prove
  // nothing about the mouse.
  list->set_rect({0, 0, 500, 900});
  align_controls_bottom(list, box, 0, at);
  EXPECT_TRUE(sim->events().empty());
}

// ---------------------------------------------------------------- windows

namespace {

struct Windows : ::testing::Test {
  std::shared_ptr<SimBackend> sim = std::make_shared<SimBackend>();
  void SetUp() override { install(sim); }
  void TearDown() override { install(nullptr); }
};

}  // namespace

TEST_F(Windows, DeiconifyOnlyRestoresMinimisedWindows) {
  auto w = sim->add_window("店铺 - Edge", {0, 0, 800, 600});
  WindowHandle h = w->native_handle();
  // The result says whether a window was restored: false for one that is already open, and also
  // for a maximised one, which must keep its size.
  EXPECT_FALSE(deiconify_window_by_handle(h));
  maximize_window_by_handle(h);
  EXPECT_FALSE(deiconify_window_by_handle(h));
  EXPECT_TRUE(sim->is_maximized(h));  // unchanged

  minimize_window_by_handle(h);
  EXPECT_TRUE(deiconify_window_by_handle(h));
  EXPECT_FALSE(desktop().is_iconic(h));
  EXPECT_TRUE(sim->is_maximized(h));  // its earlier placement
  EXPECT_FALSE(deiconify_window_by_handle(h));
  EXPECT_FALSE(deiconify_window_by_handle(h + 1000));  // no such window
}

TEST_F(Windows, BringToFrontRestoresFirstOnlyWhenMinimised) {
  auto a = sim->add_window("A", {0, 0, 10, 10});
  // Added after a, so a has another window in front of it until it is brought forward.
  auto b = sim->add_window("B", {0, 0, 10, 10});
  WindowHandle ha = a->native_handle();
  std::string s = std::to_string(ha);

  sim->clear_events();
  bring_window_to_front_by_handle(ha);
  // One event only: a window that is not minimised gets no "show", which could change its
  // placement.
  EXPECT_EQ(sim->events(), std::vector<std::string>{"foreground " + s});
  EXPECT_EQ(desktop().foreground(), ha);

  minimize_window_by_handle(ha);
  minimize_window_by_handle(ha);  // stays minimised
  EXPECT_TRUE(desktop().is_iconic(ha));
  sim->clear_events();
  // The handle may also be given as decimal text.
  bring_window_to_front_by_handle(s);
  // The order counts: the window is restored first and then put in the foreground.
  EXPECT_EQ(sim->events(), (std::vector<std::string>{"show " + s + " restore", "foreground " + s}));

  minimize_window_by_handle(ha);
  maximize_window_by_handle(ha);  // straight from minimised
  EXPECT_FALSE(desktop().is_iconic(ha));
  EXPECT_TRUE(sim->is_maximized(ha));

  sim->close_window(ha);
  // A window that is gone is an error here, while minimising it, on the next line, passes
  // silently.
  EXPECT_THROW(bring_window_to_front_by_handle(ha), NoSuchWindow);
  minimize_window_by_handle(ha);  // a gone window: no effect
  EXPECT_THROW(minimize_window_by_handle(std::string()), PlatformError);
  // The text must be a number as a whole; "12ab" is refused and not read as 12.
  EXPECT_THROW(bring_window_to_front_by_handle(std::string("12ab")), PlatformError);
  (void)b;
}

TEST_F(Windows, ClientFinders) {
  EXPECT_EQ(find_wechat_window(), nullptr);
  EXPECT_EQ(find_qianniu_window(), nullptr);
  // This finder returns a rectangle by value and so has no null to give back; it throws when there
  // is no such window.
  EXPECT_THROW(find_pdd_tran_to_rect(), NoSuchWindow);

  // The first window added lies lowest and is listed last, so this one's rectangle is expected
  // below and not that of the later t2.
  auto t1 = sim->add_window("转移会话", {1, 2, 3, 4});
  auto qn = sim->add_window("千牛接待台", {0, 0, 5, 5});
  auto qn2 = sim->add_window("小店-接待中心", {0, 0, 5, 5});  // topmost
  auto wx = sim->add_window("微信", {0, 0, 5, 5});
  auto dd = sim->add_window("抖店 [商家] 工作台", {0, 0, 5, 5});
  auto pdd = sim->add_window("拼多多工作台", {0, 0, 5, 5});
  auto t2 = sim->add_window("转移会话", {10, 20, 30, 40});
  // Lies above the real window and differs by a blank at the end; a finder that trimmed or matched
  // by prefix would return it.
  sim->add_window("微信 ", {0, 0, 5, 5});

  EXPECT_EQ(find_wechat_window(), wx);
  // Both qn and qn2 suit this finder, and the upper one is taken. Asking for the exact title
  // further down still reaches qn.
  EXPECT_EQ(find_qianniu_window(), qn2);
  EXPECT_EQ(find_doudian_window(), dd);
  EXPECT_EQ(find_pdd_window(), pdd);
  EXPECT_EQ(find_window_from_title("千牛接待台", "win32"), qn);
  // Part of a title is not enough for this function.
  EXPECT_EQ(find_window_from_title("千牛"), nullptr);
  // The last in the desktop's order, which lists the topmost first.
  EXPECT_EQ(find_pdd_tran_to_rect(), (Rect{1, 2, 3, 4}));
  (void)t2;
  (void)t1;
}

TEST(NoDesktop, FindersFindNothingOnADesktopWithoutWindows) {
  // A plain TEST has no fixture to install a backend, so it does this itself and takes it away at
  // the end.
  install(make_null_backend("no display"));
  EXPECT_EQ(find_qianniu_window(), nullptr);
  EXPECT_EQ(find_window_from_title("微信"), nullptr);
  // On a desktop without windows a restore reports false, while bringing to the front throws, just
  // as for a closed window.
  EXPECT_FALSE(deiconify_window_by_handle(42));
  EXPECT_THROW(bring_window_to_front_by_handle(42), NoSuchWindow);
  install(nullptr);
}
