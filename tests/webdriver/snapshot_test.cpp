// Snapshots against the driver itself, in a real headless browser: for every
// element of a page full of awkward layout (blocks and line breaks, white
// space styles, hidden, transparent, clipped and scrolled elements, tables,
// no-break and ideographic spaces, disabled controls, pictures), a snapshot
// must read what the element calls read — the same text, attributes,
// children and search results — and test displayed-and-enabled as the
// driver does. Then the outcomes: refused, misfit, live elements.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "browser_env.h"
#include "webdriver/snapshot.h"
#include "webdriver/webdriver_tools.h"

namespace {

using lq::test::ScriptedClock;
using lq::webdriver::all_usable;
using lq::webdriver::By;
using lq::webdriver::Edge;
using lq::webdriver::Element;
using lq::webdriver::LocateOutcome;
using lq::webdriver::PageSnapshot;
using lq::webdriver::SnapElement;
using lq::webdriver::SnapshotMiss;
using Outcome = PageSnapshot::Outcome;
namespace tools = lq::WebDriverTools;

// Every case is one child of #cases; its own children are what is compared.
const char* kPage = R"HTML(<!doctype html><html><head><meta charset="utf-8"><title>快照</title>
<style>
  img { width: 16px; height: 16px; }
  .box { width: 200px; }
  .clip { overflow: hidden; height: 20px; width: 200px; }
  .scroll { overflow: auto; height: 30px; width: 200px; }
  .tall { height: 100px; }
  .upper { text-transform: uppercase; }
  .lower { text-transform: lowercase; }
</style></head><body><div id="cases">
<div class="c1"><p>第一段</p><p>第二段</p>尾巴</div>
<div class="c2">甲<br>乙<br><br>丙<br></div>
<div class="c3">  前&nbsp;&nbsp;后&nbsp; <span>&nbsp;空格</span>  </div>
<div class="c4"><div style="white-space: pre">  保留  空格
  第二行  </div><div style="white-space: pre-wrap">换行	制表
继续</div><div style="white-space: pre-line">  行一
  行二  </div><div style="white-space: nowrap">不 换
行</div></div>
<div class="c5">可见<span style="display: none">不显示<br>也不</span><b style="visibility: hidden">藏<i style="visibility: visible">露</i></b><em style="opacity: 0">透明</em><u style="opacity: 0.5">半透</u></div>
<div class="c6"><span style="display: inline-block">块一</span><span style="display: inline-block">块二</span><ul><li>项一</li><li>项二</li></ul><table><tr><td>格一</td><td>格二</td></tr><tr><th>头</th><td> 格三 </td></tr></table></div>
<div class="c7"><div style="width: 0; height: 0">零尺寸有字</div><div style="width: 0; height: 0; overflow: hidden">零尺寸裁掉</div><div style="display: flex"><span>弹</span><span>性</span></div></div>
<div class="c8"><div class="clip"><div style="height: 20px">看得见</div><div style="height: 20px">被裁掉</div></div><div class="scroll"><div class="tall">滚动一</div><div class="tall">滚动二</div></div></div>
<div class="c9">　全角空格　<span>零&#8203;宽&#8206;字</span>	制表 符<div>&#12288;行首行尾&#12288;</div></div>
<div class="c10"><span class="upper">Upper Case</span> <span class="lower">LOWER</span></div>
<div class="c11"><details><summary>摘要</summary><div>细节</div></details><details open><summary>开</summary>展开</details></div>
<div class="c12"><input type="hidden" value="h"><noscript>无脚本</noscript><input value="值"><textarea>文本框</textarea></div>
<div class="c13"><span> 买家 </span><span>  张三  </span> <span>李四</span>
  <div> 换行 之后 </div>  <span>结尾</span></div>
<div class="c14"><img alt="头像" src="/a.png"><img alt="" src="pic/b.png"><img src="/c.png" class="message__emoticon big"><img alt="[微笑]"></div>
<div class="c15"><button disabled>禁用</button><fieldset disabled><legend><button>图例里</button></legend><button>组里</button></fieldset><button>可用</button><a href="/x">链接</a></div>
<div class="c16"><div style="position: relative; height: 20px; overflow: hidden"><span style="position: absolute; top: 40px">绝对</span></div><span style="position: fixed; left: -100px; top: 0">固定</span></div>
<div class="c17"><div class="a b">甲乙</div><div class=" a ">前后空白</div><div class="A">大写</div><div class="ab">连写</div><svg class="a" width="10" height="10"><rect class="b" width="5" height="5"></rect></svg></div>
<div class="c18"><div class="row"><div><img alt="头像" src="/a.png"><span>·</span><div><span>  王小姐 </span></div><span>2分钟</span></div></div><div class="chatd-card-main"><div>订单号：123</div><div>退款中</div><div>冬季羽绒服</div></div><div class="chat-product t-bf ">商品C<br>¥59.00</div></div>
<div class="c19"><div style="white-space: pre-wrap">这件
有货吗</div><div>  商品C  ¥59.00 起</div><div>订单编号：123456 商品C ¥59.00</div></div>
</div></body></html>)HTML";

class Env : public ::testing::Environment {
 public:
  static inline std::unique_ptr<Edge> edge;
  static inline lq::test::LocalServer* pages = nullptr;

  void SetUp() override {
    lq::test::use_headless_browser();
    pages = new lq::test::LocalServer();
    pages->server().Get("/page", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(kPage, "text/html; charset=utf-8");
    });
    pages->server().Get("/quirks", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("<html><body><div id=\"q\"><span class=\"Big\">怪异</span></div></body></html>",
                      "text/html; charset=utf-8");
    });
    pages->start();
    edge = std::make_unique<Edge>();
  }
  void TearDown() override {
    edge.reset();
    delete pages;
    pages = nullptr;
  }
};

const auto* const env = ::testing::AddGlobalTestEnvironment(new Env);

class Snapshots : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(Env::edge) << "no browser";
    clock = std::make_shared<ScriptedClock>();
    e().set_clock(clock);
    e().get(Env::pages->url("/page"));
  }
  void TearDown() override { e().set_clock(nullptr); }
  static Edge& e() { return *Env::edge; }
  SnapElement snap(const Element& root) {
    std::optional<PageSnapshot> s;
    EXPECT_EQ(PageSnapshot::capture(e(), root, false, s), Outcome::taken);
    if (!s) throw std::runtime_error("no snapshot");
    return s->root();
  }
  std::shared_ptr<ScriptedClock> clock;
};

std::string where(const std::string& path, const Element& el) {
  return path + " <" + el.tag_name() + " class=" + el.attribute("class").value_or("-") + ">";
}

// Compares one element and its subtree, read live and from the snapshot.
void compare(Edge& driver, const Element& live, const SnapElement& snap, const std::string& path) {
  const std::string at = where(path, live);
  EXPECT_EQ(snap.text(), live.text()) << at;
  EXPECT_EQ(snap.tag_name(), live.tag_name()) << at;
  EXPECT_EQ(snap.attribute("class"), live.attribute("class")) << at;
  EXPECT_EQ(snap.attribute("alt"), live.attribute("alt")) << at;
  EXPECT_EQ(snap.attribute("style"), live.attribute("style")) << at;
  EXPECT_EQ(snap.get_attribute("src"), live.get_attribute("src")) << at;
  EXPECT_EQ(all_usable(driver, {live}), tools::check_element_exist(live)) << at << " displayed and enabled";
  const auto live_kids = live.find_elements(By::xpath, "./*");
  const auto snap_kids = snap.children();
  ASSERT_EQ(snap_kids.size(), live_kids.size()) << at;
  for (size_t i = 0; i < live_kids.size(); ++i) compare(driver, live_kids[i], snap_kids[i], path + "/" + std::to_string(i));
}

TEST_F(Snapshots, EveryElementReadsAsTheDriverReadsIt) {
  const Element cases = e().find_element(By::id, "cases");
  const SnapElement root = snap(cases);
  compare(e(), cases, root, "cases");
}

TEST_F(Snapshots, SearchesFindWhatTheDriverFindsInTheSameOrder) {
  const Element cases = e().find_element(By::id, "cases");
  const SnapElement root = snap(cases);
  struct Search {
    By by;
    const char* value;
  };
  const Search searches[] = {{By::class_name, "a"},         {By::class_name, "b"},
                             {By::class_name, "a b"},       {By::class_name, "A"},
                             {By::class_name, "EditorContent "}, {By::class_name, "message__emoticon"},
                             {By::tag_name, "img"},         {By::tag_name, "IMG"},
                             {By::tag_name, "button"},      {By::tag_name, "rect"},
                             {By::tag_name, "span"},        {By::class_name, "row"}};
  for (const Search& s : searches) {
    const auto live = cases.find_elements(s.by, s.value);
    const auto got = root.find_elements(s.by, s.value);
    ASSERT_EQ(got.size(), live.size()) << s.value;
    for (size_t i = 0; i < live.size(); ++i) {
      EXPECT_EQ(got[i].text(), live[i].text()) << s.value << i;
      EXPECT_EQ(got[i].attribute("class"), live[i].attribute("class")) << s.value << i;
    }
  }
  // what the driver does not find
  EXPECT_THROW(root.find_element(By::class_name, "missing"), lq::webdriver::WebDriverError);
  EXPECT_THROW(cases.find_element(By::class_name, "missing"), lq::webdriver::WebDriverError);
  // paths as find_child_by_path walks them
  const SnapElement row = root.children().at(17).children().at(0);
  const Element live_row = cases.find_elements(By::xpath, "./*").at(17).find_elements(By::xpath, "./*").at(0);
  for (const std::vector<int>& path : {std::vector<int>{0, 3}, {0, 2, 0}, {0, -2}, {0, 9}, {-1, 1}, {0, -1, 0, 0}}) {
    const auto a = lq::webdriver::find_child_by_path(row, path);
    const auto b = tools::find_child_by_path(live_row, path);
    ASSERT_EQ(a.has_value(), b.has_value()) << ::testing::PrintToString(path);
    if (a) { EXPECT_EQ(a->text(), b->text()) << ::testing::PrintToString(path); }
  }
}

TEST_F(Snapshots, ReadsOutsideTheCaptureAreMisses) {
  const SnapElement root = snap(e().find_element(By::id, "cases"));
  EXPECT_THROW(root.find_elements(By::xpath, ".."), SnapshotMiss);
  EXPECT_THROW(root.find_elements(By::css_selector, "div"), SnapshotMiss);
  EXPECT_THROW(root.attribute("title"), SnapshotMiss);
  EXPECT_THROW(root.get_attribute("value"), SnapshotMiss);
  // a snapshot of a part: its root's parent is outside
  const SnapElement part = snap(e().find_element(By::css_selector, ".c18"));
  EXPECT_THROW(lq::webdriver::find_child_by_path(part, {-1}), SnapshotMiss);
  EXPECT_EQ(lq::webdriver::find_child_by_path(part, {0, -1})->attribute("class"), "c18");
}

TEST_F(Snapshots, TheRootIsTestedWhenAskedAndAGoneOneIsRefused) {
  std::optional<PageSnapshot> s;
  e().execute_script("var d = document.createElement('div'); d.id = 'hid'; d.style.display = 'none';"
                     "d.innerHTML = '<span>里面</span>'; document.body.appendChild(d);");
  const Element hidden = e().find_element(By::id, "hid");
  EXPECT_EQ(PageSnapshot::capture(e(), hidden, true, s), Outcome::refused);
  ASSERT_EQ(PageSnapshot::capture(e(), hidden, false, s), Outcome::taken);  // as found, shown or not
  EXPECT_EQ(s->root().children().size(), 1u);
  EXPECT_EQ(s->root().children()[0].text(), "");
  const Element gone = e().find_element(By::css_selector, ".c1");
  e().execute_script("document.querySelector('.c1').remove();");
  EXPECT_EQ(PageSnapshot::capture(e(), gone, true, s), Outcome::refused);
  EXPECT_EQ(PageSnapshot::capture(e(), gone, false, s), Outcome::refused);
  EXPECT_FALSE(all_usable(e(), {gone}));
  EXPECT_FALSE(all_usable(e(), {std::nullopt}));
  EXPECT_TRUE(all_usable(e(), {e().find_element(By::css_selector, ".c2"), e().find_element(By::css_selector, ".c3")}));
}

TEST_F(Snapshots, WhatASnapshotCannotAnswerIsAMisfit) {
  struct Case {
    const char* what;
    const char* html;
  };
  const Case cases[] = {
      {"capitalised text", "<span style=\"text-transform: capitalize\">one two</span>"},
      {"a shadow tree", "<span id=\"host\">light</span>"},
      {"a select's options", "<select><option>一</option></select>"},
  };
  for (const Case& c : cases) {
    e().execute_script("var d = document.createElement('div'); d.id = 'odd'; d.innerHTML = arguments[0];"
                       "document.body.appendChild(d);"
                       "var h = document.getElementById('host'); if (h) h.attachShadow({mode: 'open'}).innerHTML = '<b>影子</b>';",
                       nlohmann::json::array({c.html}));
    std::optional<PageSnapshot> s;
    EXPECT_EQ(PageSnapshot::capture(e(), e().find_element(By::id, "odd"), true, s), Outcome::misfit) << c.what;
    e().execute_script("document.getElementById('odd').remove();");
  }
  // a page in quirks mode matches classes without case
  e().get(Env::pages->url("/quirks"));
  std::optional<PageSnapshot> s;
  EXPECT_EQ(PageSnapshot::capture(e(), e().find_element(By::id, "q"), false, s), Outcome::misfit);
}

TEST_F(Snapshots, LiveElementsComeFromTheSamePlaceOnlyWhileItIsUnchanged) {
  const Element cases = e().find_element(By::id, "cases");
  const SnapElement root = snap(cases);
  const SnapElement name = root.children().at(17).children().at(0).find_element(By::tag_name, "span");
  lq::webdriver::CommandCounter counter(e());
  const Element live = name.element();
  EXPECT_EQ(counter.count(), 1u);
  EXPECT_EQ(live.text(), "·");
  // the page changed there: the snapshot no longer answers for it, and
  // says where; captured afresh, it does again
  e().execute_script("document.querySelector('.c18 .row span').textContent = '变了';");
  try {
    name.element();
    ADD_FAILURE() << "no miss";
  } catch (const SnapshotMiss& miss) {
    EXPECT_TRUE(miss.page_changed);
    EXPECT_EQ(miss.path, (std::vector<int>{17, 0, 0, 1}));
  }
  std::optional<PageSnapshot> fresh;
  ASSERT_EQ(PageSnapshot::capture(e(), cases, false, fresh), Outcome::taken);
  e().execute_script("document.querySelector('.c18 .row span').textContent = '又变了';");
  counter.reset();
  ASSERT_EQ(fresh->recapture(fresh), Outcome::taken);  // in place
  EXPECT_EQ(counter.count(), 1u);
  e().execute_script("document.querySelector('.c18 .row span').textContent = '变了';");
  ASSERT_EQ(fresh->recapture(fresh), Outcome::taken);
  EXPECT_EQ(fresh->root().children().at(17).children().at(0).find_element(By::tag_name, "span").text(), "变了");
  EXPECT_EQ(fresh->root().children().at(17).children().at(0).find_element(By::tag_name, "span").element().text(),
            "变了");
  e().execute_script("document.querySelector('.c18').remove();");
  EXPECT_THROW(name.click(), SnapshotMiss);
  // a read the capture did not take is no change of the page
  try {
    root.attribute("title");
  } catch (const SnapshotMiss& miss) {
    EXPECT_FALSE(miss.page_changed);
  }
}

TEST_F(Snapshots, PathsAndVisibleCapturesFromTheLivePage) {
  const Element start = e().find_element(By::css_selector, ".c18 .row span");
  std::optional<PageSnapshot> s;
  ASSERT_EQ(PageSnapshot::capture_path(e(), start, {-1, -1, -1, 1}, s), Outcome::taken);
  EXPECT_EQ(s->root().text(), "订单号：123\n退款中\n冬季羽绒服");
  EXPECT_EQ(PageSnapshot::capture_path(e(), start, {-1, 7}, s), Outcome::refused);

  // the first match once it shows, polled on the clock
  std::optional<Element> element;
  e().execute_script("document.querySelector('.c18 .chat-product').style.display = 'none';");
  clock->on_sleep = [&](int n) {
    if (n == 2) e().execute_script("document.querySelector('.c18 .chat-product').style.display = '';");
  };
  const char* panel = "//*[normalize-space(@class)='chat-product t-bf']";
  ASSERT_EQ(PageSnapshot::capture_visible(e(), *clock, panel, 3, s, element), Outcome::taken);
  EXPECT_EQ(clock->sleeps(), 2);
  EXPECT_EQ(s->root().text(), e().find_element(By::xpath, panel).text());
  clock->on_sleep = nullptr;
  EXPECT_EQ(PageSnapshot::capture_visible(e(), *clock, "//*[@class='nothing']", 3, s, element), Outcome::refused);
  EXPECT_EQ(PageSnapshot::capture_visible(e(), *clock, "//*[", 3, s, element), Outcome::refused);
  // a path from the match: its parent, or nowhere
  ASSERT_EQ(PageSnapshot::capture_visible(e(), *clock, panel, 3, s, element, {-1}), Outcome::taken);
  EXPECT_EQ(s->root().attribute("class"), "c18");
  EXPECT_EQ(s->element(), e().find_element(By::css_selector, ".c18"));
  EXPECT_EQ(PageSnapshot::capture_visible(e(), *clock, panel, 3, s, element, {5}), Outcome::refused);
}

TEST_F(Snapshots, TheWaitInThePageIsOneCommandAndAFailingScriptIsAMisfit) {
  const char* panel = "//*[normalize-space(@class)='chat-product t-bf']";
  std::optional<PageSnapshot> s;
  std::optional<Element> element;
  lq::webdriver::CommandCounter counter(e());
  // shown by the page a little later
  e().execute_script("var p = document.querySelector('.c18 .chat-product'); p.style.display = 'none';"
                     "setTimeout(function () { p.style.display = ''; }, 300);");
  counter.reset();
  ASSERT_EQ(PageSnapshot::capture_visible_in_page(e(), panel, 5, s, element), Outcome::taken);
  EXPECT_EQ(counter.count(), 1u);
  EXPECT_EQ(s->root().text(), e().find_element(By::xpath, panel).text());
  // with a path from the match
  ASSERT_EQ(PageSnapshot::capture_visible_in_page(e(), panel, 1, s, element, {-1}), Outcome::taken);
  EXPECT_EQ(s->root().attribute("class"), "c18");
  // never shown: refused once the page's time is up, still one command
  counter.reset();
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(PageSnapshot::capture_visible_in_page(e(), "//*[@class='nothing']", 0.3, s, element), Outcome::refused);
  EXPECT_EQ(counter.count(), 1u);
  EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(300));

  // a page that breaks the capture: a misfit without an element, at once
  e().execute_script("document.querySelector('.c18 .chat-product').getAttribute = "
                     "function () { throw new Error('页面脚本出错'); };");
  counter.reset();
  EXPECT_EQ(PageSnapshot::capture_visible_in_page(e(), panel, 3, s, element), Outcome::misfit);
  EXPECT_FALSE(element);
  EXPECT_EQ(counter.count(), 1u);
  counter.reset();
  EXPECT_EQ(PageSnapshot::capture_visible(e(), *clock, panel, 3, s, element), Outcome::misfit);
  EXPECT_FALSE(element);
  EXPECT_EQ(counter.count(), 1u);
  EXPECT_EQ(clock->sleeps(), 0);
  // the element calls still read it
  EXPECT_EQ(e().wait_until_visible(panel, 1)->text(), "商品C\n¥59.00");
}

TEST_F(Snapshots, ALiveElementSaysWhetherItIsUsableInTheSameCommand) {
  e().execute_script("document.querySelector('.c15 button').removeAttribute('disabled');"
                     "document.querySelector('.c15 a').style.display = 'none';");
  const SnapElement row = snap(e().find_element(By::css_selector, ".c15"));
  lq::webdriver::CommandCounter counter(e());
  const auto [button, usable] = row.find_element(By::tag_name, "button").element_tested();
  EXPECT_TRUE(usable);
  EXPECT_EQ(button.text(), "禁用");
  counter.reset();
  EXPECT_FALSE(row.children().at(3).element_tested().second);  // the hidden link
  EXPECT_EQ(counter.count(), 1u);
}

TEST_F(Snapshots, ACachedElementIsReadOrTheFirstMatchFoundInOneScript) {
  std::optional<PageSnapshot> s;
  std::optional<Element> cached = e().find_element(By::css_selector, ".c3");
  lq::webdriver::CommandCounter counter(e());
  // usable: read as it is
  ASSERT_EQ(PageSnapshot::capture_found(e(), cached, By::class_name, "c18", s), Outcome::taken);
  EXPECT_EQ(counter.count(), 1u);
  EXPECT_EQ(s->root().attribute("class"), "c3");
  // hidden, or never cached: the first match, as the driver finds it, for each kind of locator
  e().execute_script("document.querySelector('.c3').style.display = 'none';");
  struct Look {
    By by;
    const char* value;
  };
  for (const Look& l : {Look{By::class_name, "row"}, Look{By::css_selector, ".c17 div"}, Look{By::tag_name, "TD"},
                        Look{By::xpath, "//*[@class='c19']/div[2]"}}) {
    for (bool known : {true, false}) {
      cached = known ? std::optional<Element>(e().find_element(By::css_selector, ".c3")) : std::nullopt;
      counter.reset();
      ASSERT_EQ(PageSnapshot::capture_found(e(), cached, l.by, l.value, s), Outcome::taken) << l.value;
      EXPECT_EQ(counter.count(), 1u) << l.value;
      const Element want = e().find_element(l.by, l.value);
      EXPECT_EQ(cached, want) << l.value;
      EXPECT_EQ(s->root().text(), want.text()) << l.value;
    }
  }
  // gone: looked up again in a second command
  cached = e().find_element(By::css_selector, ".c2");
  e().execute_script("document.querySelector('.c2').remove();");
  counter.reset();
  ASSERT_EQ(PageSnapshot::capture_found(e(), cached, By::class_name, "c1", s), Outcome::taken);
  EXPECT_EQ(counter.count(), 2u);
  EXPECT_EQ(s->root().text(), "第一段\n第二段\n尾巴");
  // no match: refused, the cache emptied
  std::optional<Element> none = e().find_element(By::css_selector, ".c3");
  EXPECT_EQ(PageSnapshot::capture_found(e(), none, By::class_name, "nothing", s), Outcome::refused);
  EXPECT_FALSE(none);
  // a locator a script does not take: the caller reads with element calls
  EXPECT_EQ(PageSnapshot::capture_found(e(), none, By::link_text, "链接", s), Outcome::misfit);
}

TEST_F(Snapshots, ElementsAreTestedOrTheirChainLookedUpInOneScript) {
  using lq::webdriver::Locator;
  const Locator first = lq::webdriver::to_w3c(By::class_name, "row");
  const std::optional<Locator> then = lq::webdriver::to_w3c(By::tag_name, "span");
  const std::vector<int> path = {-1, 0, 0};
  // the chain as element calls walk it
  const Element box = e().find_element(By::class_name, "row");
  const Element button = tools::find_child_by_path(box, path)->find_element(By::tag_name, "span");
  std::vector<Element> found;
  lq::webdriver::CommandCounter counter(e());
  EXPECT_EQ(lq::webdriver::recheck_or_locate(e(), {box, button}, first, path, then, found), LocateOutcome::usable);
  EXPECT_EQ(counter.count(), 1u);
  for (const std::vector<std::optional<Element>>& cached :
       std::vector<std::vector<std::optional<Element>>>{{std::nullopt, button}, {box, std::nullopt}, {}}) {
    counter.reset();
    ASSERT_EQ(lq::webdriver::recheck_or_locate(e(), cached, first, path, then, found), LocateOutcome::found);
    EXPECT_EQ(counter.count(), 1u);
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0], box);
    EXPECT_EQ(found[1], button);
  }
  // without the last locator the chain ends at the path
  ASSERT_EQ(lq::webdriver::recheck_or_locate(e(), {}, first, path, std::nullopt, found), LocateOutcome::found);
  EXPECT_EQ(found[1], *tools::find_child_by_path(box, path));
  // a broken chain is left to element calls
  EXPECT_EQ(lq::webdriver::recheck_or_locate(e(), {}, first, {-1, 9}, then, found), LocateOutcome::unanswered);
  EXPECT_EQ(lq::webdriver::recheck_or_locate(e(), {}, lq::webdriver::to_w3c(By::class_name, "nothing"), path, then,
                                             found),
            LocateOutcome::unanswered);
  // a cached element that is gone: looked up again
  const Element gone = e().find_element(By::css_selector, ".c2");
  e().execute_script("document.querySelector('.c2').remove();");
  counter.reset();
  EXPECT_EQ(lq::webdriver::recheck_or_locate(e(), {gone, button}, first, path, then, found), LocateOutcome::found);
  EXPECT_EQ(counter.count(), 2u);
  EXPECT_EQ(found[1], button);
}

// A chat of the page: a message list, a box, a send button that moves the
// box's text into the list (as a console sends), and marks that name the
// open conversation.
void add_chat(Edge& e) {
  e.execute_script(
      "var d = document.createElement('div');"
      "d.innerHTML = '<div class=\"title\">  张  三 </div><div class=\"sel\"><i>头像</i><span class=\"nick\">李四</span></div>"
      "<ul class=\"msgs\"><li>在吗</li><li class=\"me\">在的</li></ul>"
      "<div class=\"editor\"><textarea class=\"say\"></textarea><button class=\"send\">发送</button></div>';"
      "document.body.insertBefore(d, document.body.firstChild);"
      "d.querySelector('.send').addEventListener('click', function () {"
      "  var t = d.querySelector('.say'), li = document.createElement('li');"
      "  li.textContent = t.value; t.value = ''; d.querySelector('.msgs').appendChild(li);"
      "});");
}

std::vector<std::string> texts_of(const lq::webdriver::ListLook& look) {
  std::vector<std::string> out;
  if (!look.snap) return out;
  for (const SnapElement& c : look.snap->root().children()) out.push_back(c.text());
  return out;
}

// The message list is looked at (captured, with what the page's marks name)
// in one command, alone or folded into the send box's test; a list the page
// does not show is refused, and marks it lacks name nobody.
TEST_F(Snapshots, TheMessageListIsLookedAtWithWhatTheMarksName) {
  using lq::webdriver::ListPlace;
  add_chat(e());
  const lq::webdriver::OpenMark title{"//*[@class='title']", ""};
  const lq::webdriver::OpenMark row{"//*[@class='sel']", "nick"};
  struct Case {
    const char* what;
    ListPlace place;
    Outcome outcome;
    std::string named;
  };
  const std::vector<Case> cases = {
      {"the list and the header", {"//ul[@class='msgs']", {}, {title, row}}, Outcome::taken, "张 三"},
      {"the selected row's name", {"//ul[@class='msgs']", {}, {{"//*[@class='none']", ""}, row}}, Outcome::taken, "李四"},
      {"no marks", {"//ul[@class='msgs']", {}, {}}, Outcome::taken, ""},
      {"the list as the parent of a message", {"//ul[@class='msgs']/li", {-1}, {}}, Outcome::taken, ""},
      {"no list", {"//ul[@class='none']", {}, {title}}, Outcome::refused, "张 三"},
      {"a path that leads nowhere", {"//ul[@class='msgs']", {5}, {}}, Outcome::refused, ""},
  };
  lq::webdriver::CommandCounter counter(e());
  for (const Case& c : cases) {
    counter.reset();
    const lq::webdriver::ListLook look = lq::webdriver::watch_list(e(), c.place);
    EXPECT_EQ(counter.count(), 1u) << c.what;
    EXPECT_EQ(look.outcome, c.outcome) << c.what;
    EXPECT_EQ(look.named, c.named) << c.what;
    if (c.outcome == Outcome::taken) {
      EXPECT_EQ(texts_of(look), (std::vector<std::string>{"在吗", "在的"})) << c.what;
      EXPECT_EQ(look.element, e().find_element(By::class_name, "msgs")) << c.what;
    }
  }

  // folded into the test of the send box and its button, which also reads the box
  const ListPlace place{"//ul[@class='msgs']", {}, {title}};
  const lq::webdriver::Locator first = lq::webdriver::to_w3c(By::class_name, "say");
  std::vector<Element> found;
  lq::webdriver::ListLook look;
  std::optional<std::string> text;
  counter.reset();
  ASSERT_EQ(lq::webdriver::recheck_or_locate(e(), {}, first, {-1, 1}, std::nullopt, found, &place, &look, &text),
            LocateOutcome::found);
  EXPECT_EQ(counter.count(), 1u);
  EXPECT_EQ(found.at(1), e().find_element(By::class_name, "send"));
  EXPECT_EQ(texts_of(look), (std::vector<std::string>{"在吗", "在的"}));
  EXPECT_EQ(text, std::optional<std::string>(""));

  // and into the look for a button that shows
  std::optional<Element> button;
  counter.reset();
  EXPECT_EQ(lq::webdriver::shown_with_list(e(), *clock, "//*[@class='send']", 0, &place, button, &look),
            lq::webdriver::ShownOutcome::shown);
  EXPECT_EQ(counter.count(), 1u);
  EXPECT_EQ(look.named, "张 三");
  EXPECT_EQ(lq::webdriver::shown_with_list(e(), *clock, "//*[@class='nothing']", 1, &place, button, &look),
            lq::webdriver::ShownOutcome::not_shown);
  EXPECT_EQ(texts_of(look), (std::vector<std::string>{"在吗", "在的"}));
}

// A press is a click in the same command as the test that the list still
// shows what its last look captured: added or removed messages, or new
// texts, refuse it, and the refusal brings the list as it is now; a new
// class, a read mark, the same messages drawn anew, or a change at a place
// the caller leaves out (`markup`) do not; a list no longer shown refuses
// it. A press that is only the test leaves the click to the caller. A
// button that is hidden or covered is unclickable, a gone one gone. The
// list and the box come back as the click left them.
TEST_F(Snapshots, APressGoesOnlyOverTheListAsItWasLookedAt) {
  using lq::webdriver::PressBy;
  using lq::webdriver::PressOutcome;
  add_chat(e());
  const lq::webdriver::ListPlace place{"//ul[@class='msgs']", {}, {}};
  const Element box = e().find_element(By::class_name, "say");
  const Element button = e().find_element(By::class_name, "send");
  auto type = [&](const char* t) {
    e().execute_script("arguments[0].value = arguments[1];", nlohmann::json::array({box.reference(), t}));
  };
  const nlohmann::json none = nlohmann::json::array();
  struct Case {
    const char* what;
    const char* change;  // a script run between the look and the press
    nlohmann::json markup;
    PressOutcome outcome;
    std::vector<std::string> now;  // changed: the list as it is now
    PressBy by = PressBy::script;
  };
  const std::vector<Case> cases = {
      {"nothing changed", "", none, PressOutcome::pressed, {}},
      {"a read mark changed", "document.querySelector('.msgs .me').className = 'me read';", none,
       PressOutcome::pressed, {}},
      {"a message came", "var li = document.createElement('li'); li.textContent = '?';"
                         "document.querySelector('.msgs').appendChild(li);", none, PressOutcome::changed,
       {"在吗", "在的", "?"}},
      {"a text changed", "document.querySelector('.msgs li').firstChild.nodeValue = '在么';", none,
       PressOutcome::changed, {"在么", "在的"}},
      {"a text changed where the caller leaves it out",
       "document.querySelector('.msgs li').firstChild.nodeValue = '12:01';", nlohmann::json::array({"/0|k0"}),
       PressOutcome::pressed, {}},
      {"redrawn alike", "var l = document.querySelector('.msgs'); l.innerHTML = l.innerHTML;", none,
       PressOutcome::pressed, {}},
      {"the list hidden", "document.querySelector('.msgs').style.display = 'none';", none, PressOutcome::changed, {}},
      {"tested only", "", none, PressOutcome::pressed, {}, PressBy::none},
  };
  lq::webdriver::CommandCounter counter(e());
  for (const Case& c : cases) {
    e().execute_script("var l = document.querySelector('.msgs'); l.style.display = '';"
                       "l.innerHTML = '<li>在吗</li><li class=\"me\">在的</li>';");
    type("默认云雀");
    ASSERT_EQ(lq::webdriver::watch_list(e(), place).outcome, Outcome::taken) << c.what;
    if (*c.change) e().execute_script(c.change);
    counter.reset();
    const lq::webdriver::Press p = lq::webdriver::press_unless_changed(e(), button, box, place, c.markup, c.by);
    EXPECT_EQ(counter.count(), 1u) << c.what;
    EXPECT_EQ(p.outcome, c.outcome) << c.what;
    const auto list = e().find_element(By::class_name, "msgs").find_elements(By::xpath, "./*");
    const bool sent = !list.empty() && list.back().text() == "默认云雀";
    EXPECT_EQ(sent, c.outcome == PressOutcome::pressed && c.by == PressBy::script) << c.what;
    if (c.outcome == PressOutcome::changed) EXPECT_EQ(texts_of(p.after), c.now) << c.what;
    if (c.outcome == PressOutcome::pressed) {
      EXPECT_EQ(p.box, std::optional<std::string>(c.by == PressBy::script ? "" : "默认云雀")) << c.what;
      const auto after = texts_of(p.after);
      EXPECT_FALSE(after.empty()) << c.what;
      if (!after.empty() && c.by == PressBy::script) EXPECT_EQ(after.back(), "默认云雀") << c.what;
    }
  }

  // a watch belongs to the last look: a press after a page change of its own
  // is refused until the list is looked at again
  e().execute_script("window.__lqListWatch = undefined;");
  EXPECT_EQ(lq::webdriver::press_unless_changed(e(), button, box, place, none).outcome, PressOutcome::changed);

  // a button that cannot take a click where a pointer would land, unless
  // the caller clicks without asking where it lands
  lq::webdriver::watch_list(e(), place);
  e().execute_script("var o = document.createElement('div'); o.id = 'over';"
                     "o.style.cssText = 'position: fixed; left: 0; top: 0; width: 100%; height: 100%; z-index: 9';"
                     "document.body.appendChild(o);");
  EXPECT_EQ(lq::webdriver::press_unless_changed(e(), button, box, place, none).outcome, PressOutcome::unclickable);
  EXPECT_EQ(lq::webdriver::press_unless_changed(e(), button, box, place, none, PressBy::none, false).outcome,
            PressOutcome::pressed);
  e().execute_script("document.getElementById('over').remove(); arguments[0].style.display = 'none';",
                     nlohmann::json::array({button.reference()}));
  EXPECT_EQ(lq::webdriver::press_unless_changed(e(), button, box, place, none).outcome, PressOutcome::unclickable);
  e().execute_script("arguments[0].remove();", nlohmann::json::array({button.reference()}));
  e().get(Env::pages->url("/page"));
  EXPECT_EQ(lq::webdriver::press_unless_changed(e(), button, box, place, none).outcome, PressOutcome::gone);
}

// Two looks at a list that holds the same elements in the same places
// differ where their attributes or texts differ, each place as the press's
// test leaves it out; looks at lists of other elements do not compare.
TEST_F(Snapshots, TwoLooksAtAListDifferInThePlacesOfTheirMarkup) {
  add_chat(e());
  const lq::webdriver::ListPlace place{"//ul[@class='msgs']", {}, {}};
  auto look = [&](const char* html) {
    e().execute_script("document.querySelector('.msgs').innerHTML = arguments[0];", nlohmann::json::array({html}));
    return lq::webdriver::watch_list(e(), place);
  };
  const auto a = look("<li><span>12:00</span>在吗</li><li class=\"me\">在的</li>");
  const auto b = look("<li><span>12:01</span>在吗</li><li class=\"me read\">在的</li>");
  const auto c = look("<li><span>12:01</span>在吗</li><li class=\"me read\">在的</li><li>好</li>");
  EXPECT_EQ(lq::webdriver::markup_differences(a, b), nlohmann::json::array({"/0/0|k0", "/1|c"}));
  EXPECT_EQ(lq::webdriver::markup_differences(b, b), nlohmann::json::array());
  EXPECT_EQ(lq::webdriver::markup_differences(b, c), std::nullopt);
}

// The typing looks at the list in the read that tells the text is in: one
// line typed with the look costs the keys and that read, and a page that
// moves on under the keys is seen there; a look never asked is an error.
TEST_F(Snapshots, TheTypingLooksAtTheListInItsLastRead) {
  add_chat(e());
  e().execute_script(
      "document.querySelector('.say').addEventListener('input', function (ev) {"
      "  if (ev.target.value.indexOf('换') >= 0) document.querySelector('.msgs').innerHTML = '<li>有优惠券吗</li>';"
      "});");
  const lq::webdriver::ListPlace place{"//ul[@class='msgs']", {}, {}};
  const Element box = e().find_element(By::class_name, "say");
  lq::webdriver::CommandCounter counter(e());
  tools::AlongQuestion along = lq::webdriver::watch_list_along(place);
  counter.reset();
  EXPECT_EQ(tools::type_text(e(), box, "你好", std::string(""), &along), tools::TypedBy::keys);
  EXPECT_EQ(counter.count(), 2u) << ::testing::PrintToString(counter.commands());
  EXPECT_EQ(texts_of(lq::webdriver::watched_answer(e(), along)), (std::vector<std::string>{"在吗", "在的"}));

  along = lq::webdriver::watch_list_along(place);
  tools::type_text(e(), box, "换人", std::nullopt, &along);
  EXPECT_EQ(texts_of(lq::webdriver::watched_answer(e(), along)), (std::vector<std::string>{"有优惠券吗"}));
  EXPECT_EQ(tools::read_box_text(e(), box), "你好换人");
  EXPECT_THROW(lq::webdriver::watched_answer(e(), lq::webdriver::watch_list_along(place)), std::exception);
}

}  // namespace
