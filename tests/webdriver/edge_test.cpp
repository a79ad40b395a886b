// Edge and the element functions in a real headless browser, against pages
// this test serves on 127.0.0.1. Waits run on virtual time: the page changes
// after a chosen number of polls.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>

#include <nlohmann/json.hpp>

#include "base/paths.h"
#include "browser_env.h"
#include "webdriver/webdriver_tools.h"

namespace {

using lq::test::ScriptedClock;
using lq::webdriver::By;
using lq::webdriver::Edge;
using lq::webdriver::Element;
using lq::webdriver::ErrorKind;
using lq::webdriver::WebDriverError;
using nlohmann::json;
using nlohmann::ordered_json;
namespace tools = lq::WebDriverTools;

// The order of the elements matters. EditorContentX stands before the two real EditorContent
// boxes, so a search by prefix would find the wrong one first, and the hidden dup1 stands before
// the shown dup2. data-k names elements for the checks where an id is absent or is itself under
// test.
const char* kPage = R"(<!doctype html><html><head><meta charset="utf-8"><title>接待台</title></head><body>
<h1 data-k="h1">标题</h1>
<div id="a:b" data-k="odd-id">id</div>
<div class="EditorContentX" data-k="not-editor">x</div>
<div class="EditorContent foo" data-k="editor1">e1</div>
<div class="foo EditorContent" data-k="editor2">e2</div>
<input name="q" data-k="named">
<section class="list" data-k="list"><span class="item" data-k="item0">一</span><span class="item" data-k="item1">二</span></section>
<div id="r"><div id="a"><p id="x"></p><div id="b"><div id="c"><span id="leaf"></span></div></div></div></div>
<ul id="three"><li id="li0">1</li><li id="li1">2</li><li id="li2">3</li></ul>
<div id="hidden" style="display:none">h</div>
<button id="off" disabled>off</button>
<button id="on">on</button>
<div id="late" style="display:none"><button id="late-btn" disabled>late</button></div>
<div class="dup" id="dup1" style="display:none">1</div><div class="dup" id="dup2">2</div>
<div id="stale">stale</div>
<img id="pic" src="/img/表情.png" class="message__emoticon big" data-x="1">
</body></html>)";

// Boxes that refuse characters outside the BMP when they come from the
// keyboard, as some drivers do; script insertion fires no beforeinput.
const char* kTypePage = R"(<!doctype html><html><head><meta charset="utf-8"></head><body>
<textarea id="plain"></textarea>
<input id="refuse-input">
<div id="refuse-edit" contenteditable="true"></div>
<div id="to-picture" contenteditable="true"></div>
<div id="refuse-all" contenteditable="true"></div>
<script>
function astral(s) { return /[\uD800-\uDBFF]/.test(s || ''); }
for (const id of ['plain', 'refuse-input', 'refuse-edit']) {
  const e = document.getElementById(id);
  if (id !== 'plain')
    e.addEventListener('beforeinput', ev => { if (astral(ev.data)) ev.preventDefault(); });
  e.addEventListener('input', () => { e.dataset.seen = ('value' in e) ? e.value : e.innerText; });
}
// An editor that shows emoji as pictures.
const pic = document.getElementById('to-picture');
pic.addEventListener('input', () => {
  if (astral(pic.innerHTML)) pic.innerHTML = pic.innerHTML.replace(/[\uD800-\uDBFF][\uDC00-\uDFFF]/g, '<img alt="">');
});
// A box that takes nothing at all.
document.getElementById('refuse-all').addEventListener('beforeinput', ev => ev.preventDefault());
document.getElementById('refuse-all').addEventListener('input', ev => { ev.target.textContent = ''; });
</script></body></html>)";

// The field name f has to match the one the /upload handler looks for.
const char* kUploadPage = R"(<!doctype html><html><head><meta charset="utf-8"></head><body>
<form method="post" action="/upload" enctype="multipart/form-data">
<input type="file" id="f" name="f"><button id="send" type="submit">上传</button></form></body></html>)";

// The members are static because gtest owns the environment object, and the fixtures reach the
// browser and the server through the class name.
class BrowserEnv : public ::testing::Environment {
 public:
  static inline std::unique_ptr<Edge> edge;
  static inline lq::test::LocalServer* pages = nullptr;
  // Measured right after the start, before a test can open, close or switch windows.
  static inline lq::webdriver::WindowRect first_rect;

  void SetUp() override {
    // The headless setting has to be current before the Edge below is made, since a browser
    // already started would not pick it up.
    lq::test::use_headless_browser();
    pages = new lq::test::LocalServer();
    auto& s = pages->server();
    // The handler keeps the pointer and not a copy of the text, so the page must outlive the
    // server. The string literals used here last as long as the program.
    auto html = [](const char* body) {
      return [body](const httplib::Request&, httplib::Response& res) {
        res.set_content(body, "text/html; charset=utf-8");
      };
    };
    s.Get("/page", html(kPage));
    s.Get("/type", html(kTypePage));
    s.Get("/upload", html(kUploadPage));
    // Sends the received file name and content back as a page, so the upload test can read in the
    // browser what reached the server. A post without the field gives a page without the two
    // paragraphs.
    s.Post("/upload", [](const httplib::Request& req, httplib::Response& res) {
      std::string out = "<!doctype html><meta charset=\"utf-8\"><title>uploaded</title><body>";
      if (req.has_file("f")) {
        auto f = req.get_file_value("f");
        out += "<p id=\"name\">" + f.filename + "</p><p id=\"content\">" + f.content + "</p>";
      }
      res.set_content(out + "</body>", "text/html; charset=utf-8");
    });
    // An SVG document: a page without a body element.
    s.Get("/nobody.svg", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(R"(<svg xmlns="http://www.w3.org/2000/svg" width="10" height="10"><rect width="5" height="5"/></svg>)",
                      "image/svg+xml");
    });
    pages->start();
    edge = std::make_unique<Edge>();
    first_rect = edge->window_rect();
  }
  // The browser ends first, while the server it loaded its pages from is still there.
  void TearDown() override {
    edge.reset();
    delete pages;
    pages = nullptr;
  }
};

// The browser is shared, but each test begins with a new clock and a freshly loaded /page, so
// changes to the document made by one test do not reach the next. Cookies are not undone by the
// reload; CookieTest clears them itself.
class EdgeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(BrowserEnv::edge) << "no browser";
    clock = std::make_shared<ScriptedClock>();
    // The browser and the test hold the same clock: the waits sleep on it, while the test sets
    // on_sleep and reads the counts.
    e().set_clock(clock);
    e().get(url("/page"));
  }
  // Takes the clock off the shared browser, because its on_sleep may refer to locals of the test
  // body that has just ended.
  void TearDown() override { e().set_clock(nullptr); }
  static Edge& e() { return *BrowserEnv::edge; }
  static std::string url(const std::string& p) { return BrowserEnv::pages->url(p); }
  void run(const std::string& script) { e().execute_script(script); }
  // Names an element for comparison: data-k first, then the id, then "?". The div with id "a:b"
  // gives "odd-id", while the one with id "late" has no data-k and gives "late".
  std::string key(const Element& el) { return el.attribute("data-k").value_or(el.attribute("id").value_or("?")); }

  std::shared_ptr<ScriptedClock> clock;
};

TEST_F(EdgeTest, WindowMeasures1366By1024FromTheStart) {
  EXPECT_EQ(BrowserEnv::first_rect.width, 1366);
  EXPECT_EQ(BrowserEnv::first_rect.height, 1024);
}

TEST_F(EdgeTest, NavigationTitleUrlAndRefresh) {
  EXPECT_EQ(e().title(), "接待台");
  EXPECT_EQ(e().current_url(), url("/page"));
  // A title set by script lives in the loaded document alone, so getting the old one back proves a
  // real reload.
  run("document.title = 'changed'");
  e().refresh();
  EXPECT_EQ(e().title(), "接待台");
  EXPECT_FALSE(e().current_window_handle().empty());
}

TEST_F(EdgeTest, FindsByEveryLocatorKindTheAdaptersUse) {
  struct Case {
    By by;
    std::string value, expect;
  };
  // A class name matches whole words of the class attribute in whatever order: "foo EditorContent"
  // finds class="EditorContent foo", the first such element on the page. EditorContentX comes
  // earlier but is a different word.
  const Case cases[] = {
      {By::xpath, "//section[@class='list']/span[2]", "item1"},
      {By::css_selector, "section.list > .item", "item0"},
      {By::class_name, "EditorContent ", "editor1"},  // trailing blank as one console's page needs
      {By::class_name, "EditorContent", "editor1"},
      {By::class_name, "foo EditorContent", "editor1"},
      {By::id, "a:b", "odd-id"},
      {By::name, "q", "named"},
      {By::tag_name, "h1", "h1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(key(e().find_element(c.by, c.value)), c.expect);
  }
  // Two and not three, as EditorContentX must stay out. The plural search gives an empty list when
  // nothing matches, where find_element throws.
  EXPECT_EQ(e().find_elements(By::class_name, "EditorContent ").size(), 2u);
  EXPECT_TRUE(e().find_elements(By::id, "none").empty());

  auto list = e().find_element(By::class_name, "list");
  EXPECT_EQ(key(list.find_element(By::class_name, "item")), "item0");
  // The leading dot ties the path to the list element; a path starting with // would search the
  // whole document.
  EXPECT_EQ(list.find_elements(By::xpath, "./*").size(), 2u);
  EXPECT_EQ(list.find_element(By::xpath, "./span[2]").text(), "二");
  try {
    e().find_element(By::class_name, "nothing-here");
    FAIL() << "found";
  } catch (const WebDriverError& err) {
    EXPECT_EQ(err.kind(), ErrorKind::no_such_element);
  }
}

TEST_F(EdgeTest, ElementStateAndProperties) {
  auto on = e().find_element(By::id, "on");
  auto off = e().find_element(By::id, "off");
  auto hidden = e().find_element(By::id, "hidden");
  EXPECT_TRUE(on.is_displayed());
  EXPECT_TRUE(on.is_enabled());
  EXPECT_FALSE(off.is_enabled());
  EXPECT_FALSE(hidden.is_displayed());
  EXPECT_EQ(on.tag_name(), "button");
  EXPECT_EQ(on.text(), "on");
  EXPECT_FALSE(on.attribute("no-such-attr"));
  EXPECT_EQ(on.property_text("id"), "on");
  auto q = e().find_element(By::name, "q");
  q.send_keys("abc");
  EXPECT_EQ(q.property_text("value"), "abc");
  q.clear();
  EXPECT_EQ(q.property_text("value"), "");
  // The click is made visible through the title, which the page's own handler sets.
  run("document.getElementById('on').onclick = () => document.title = 'clicked'");
  on.click();
  EXPECT_EQ(e().title(), "clicked");
}

TEST_F(EdgeTest, GetAttributeGivesWhatTheAdaptersRead) {
  auto pic = e().find_element(By::id, "pic");
  // attribute() gives the markup as written, while get_attribute() gives the value the page works
  // with: the src becomes an absolute address with 表情 percent-encoded as UTF-8.
  EXPECT_EQ(pic.attribute("src").value_or(""), "/img/表情.png");
  EXPECT_EQ(pic.get_attribute("src").value_or(""), url("/img/%E8%A1%A8%E6%83%85.png"));
  EXPECT_EQ(pic.get_attribute("class").value_or(""), "message__emoticon big");
  EXPECT_EQ(pic.get_attribute("data-x").value_or(""), "1");
  EXPECT_FALSE(pic.get_attribute("data-none"));
  // A boolean attribute reads "true" when it is set and gives nothing when it is absent, although
  // the markup holds no value for it.
  EXPECT_EQ(e().find_element(By::id, "off").get_attribute("disabled").value_or(""), "true");
  EXPECT_FALSE(e().find_element(By::id, "on").get_attribute("disabled"));
  auto q = e().find_element(By::name, "q");
  // Typing changes the value property and not the markup, so get_attribute has to read the live
  // property to see it.
  q.send_keys("问");
  EXPECT_EQ(q.get_attribute("value").value_or(""), "问");
}

TEST_F(EdgeTest, CheckElementExistTakesTheFirstMatchWithoutWaiting) {
  auto first = e().check_element_exist(By::class_name, "EditorContent ");
  ASSERT_TRUE(first);
  EXPECT_EQ(key(*first), "editor1");
  EXPECT_FALSE(e().check_element_exist(By::class_name, "no-such-class"));
  EXPECT_EQ(clock->sleeps(), 0);
}

TEST_F(EdgeTest, WaitUntilVisibleReturnsOnceShown) {
  // A wait tests first and sleeps afterwards. The box is shown during the third sleep, so the
  // fourth test succeeds and exactly three sleeps are counted; one more would mean a poll wasted
  // after the change.
  clock->on_sleep = [&](int n) {
    if (n == 3) run("document.getElementById('late').style.display = 'block'");
  };
  auto el = e().wait_until_visible("//div[@id='late']");
  ASSERT_TRUE(el);
  EXPECT_EQ(key(*el), "late");
  EXPECT_EQ(clock->sleeps(), 3);
}

TEST_F(EdgeTest, WaitUntilVisibleGivesNothingAfterItsTimeOut) {
  struct Case {
    std::string xpath;
    double max_time;
  };
  const Case cases[] = {
      {"//div[@id='never']", 10},
      {"//div[@id='hidden']", 3},
      {"//div[@class='dup']", 2},  // the hidden first match counts, not the shown second
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.xpath);
    // The clock adds up its sleeps over the whole loop, so each case is measured as a difference.
    // The bounds allow the last poll to overshoot by half a second at most: a wait of 10 s has to
    // end between 10 and 10.5.
    auto before = clock->slept();
    EXPECT_FALSE(e().wait_until_visible(c.xpath, c.max_time));
    auto waited = std::chrono::duration<double>(clock->slept() - before).count();
    EXPECT_GE(waited, c.max_time);
    EXPECT_LE(waited, c.max_time + 0.5);
  }
}

TEST_F(EdgeTest, WaitsAbsorbMalformedXPathAtOnce) {
  // The closing bracket is missing. Waiting cannot mend a bad path, so the result must come at
  // once, without an exception and without one sleep.
  EXPECT_FALSE(e().wait_until_visible("//div[@id='x'"));
  EXPECT_FALSE(e().wait_until_clickable("//div[@id='x'"));
  EXPECT_EQ(clock->sleeps(), 0);
}

TEST_F(EdgeTest, WaitUntilClickableNeedsShownAndEnabled) {
  EXPECT_FALSE(e().wait_until_clickable("//button[@id='off']", 1));
  // The failed wait above has already used up sleeps on this clock, so the steps below are counted
  // from here.
  int before = clock->sleeps();
  // The button's parent is shown after one sleep and the button enabled after four. In between it
  // is visible but disabled, and a wait that checked visibility alone would return three sleeps
  // too early.
  clock->on_sleep = [&, before](int n) {
    if (n == before + 1) run("document.getElementById('late').style.display = 'block'");
    if (n == before + 4) run("document.getElementById('late-btn').disabled = false");
  };
  auto el = e().wait_until_clickable("//button[@id='late-btn']");
  ASSERT_TRUE(el);
  EXPECT_EQ(clock->sleeps() - before, 4);
}

TEST_F(EdgeTest, WaitUntilUnvisible) {
  // Nothing matches, or the first match is hidden: true at the first test.
  EXPECT_TRUE(e().wait_until_unvisible("//div[@id='never']"));
  EXPECT_TRUE(e().wait_until_unvisible("//div[@class='dup']"));
  EXPECT_EQ(clock->sleeps(), 0);

  // Removing the element altogether has to count as no longer visible, and not surface as a stale
  // element error.
  clock->on_sleep = [&](int n) {
    if (n == 2) run("document.getElementById('on').remove()");
  };
  EXPECT_TRUE(e().wait_until_unvisible("//button[@id='on']"));
  EXPECT_EQ(clock->sleeps(), 2);

  clock->on_sleep = nullptr;
  try {
    // The heading stays visible, so the full default time passes, on virtual time. Unlike
    // wait_until_visible, which returns nothing, this wait reports its time-out by throwing.
    e().wait_until_unvisible("//h1");
    FAIL() << "no time-out";
  } catch (const WebDriverError& err) {
    EXPECT_EQ(err.kind(), ErrorKind::timeout);
  }
}

TEST_F(EdgeTest, WaitUntilOneOfVisibleTakesTheFirstXPathInListOrder) {
  // The heading comes before the hidden div on the page but after it in the list, so the result
  // shows that list order decides.
  auto el = e().wait_until_one_of_visible({"//div[@id='never']", "//div[@id='hidden']", "//h1"});
  EXPECT_EQ(key(el), "hidden");  // presence is enough
  try {
    // The return value is an element and not an optional, so finding nothing has to be an
    // exception.
    e().wait_until_one_of_visible({"//div[@id='never']"}, 1);
    FAIL() << "no time-out";
  } catch (const WebDriverError& err) {
    EXPECT_EQ(err.kind(), ErrorKind::timeout);
  }
}

TEST_F(EdgeTest, WaitClickWaitDisappears) {
  // The handler hides the button when clicked, which is what lets the second half of the call
  // finish. In the next case nothing can be clicked, and the call throws instead of passing
  // quietly.
  run("document.getElementById('on').onclick = e => e.target.style.display = 'none'");
  EXPECT_NO_THROW(e().wait_click_wait_disappera("//button[@id='on']"));
  EXPECT_THROW(e().wait_click_wait_disappera("//div[@id='never']", 1), WebDriverError);
}

TEST_F(EdgeTest, ClassSubstringSearch) {
  // A plain substring of the class attribute, so EditorContentX counts here, unlike in the search
  // by class name: three matches, in page order.
  auto all = e().find_elements_by_class_substring("EditorCont");
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(key(all[0]), "not-editor");
  EXPECT_EQ(key(*e().find_element_by_class_substring("tem")), "item0");
  EXPECT_FALSE(e().find_element_by_class_substring("editorcontent"));  // case-sensitive
}

TEST_F(EdgeTest, WaitForPageLoadedReportsOnStandardOutputAndNeverThrows) {
  testing::internal::CaptureStdout();
  e().wait_for_page_loaded();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "页面完全加载完成\n");

  e().get(url("/nobody.svg"));
  testing::internal::CaptureStdout();
  EXPECT_NO_THROW(e().wait_for_page_loaded(4));
  std::string out = testing::internal::GetCapturedStdout();
  // rfind with position 0 can match at the start alone, so this checks the beginning of the
  // message and leaves the rest open.
  EXPECT_EQ(out.rfind("页面加载超时: ", 0), 0u) << out;
  // The clock has run since the start of the test, so the upper bound also limits what the first,
  // successful wait may have slept.
  auto waited = std::chrono::duration<double>(clock->slept()).count();
  EXPECT_GE(waited, 4);
  EXPECT_LE(waited, 4.5);
}

// Cookies belong to the browser and survive a page load, so they are deleted before each case. The
// base SetUp comes first because a cookie command works on the host of the page that is open.
class CookieTest : public EdgeTest {
 protected:
  void SetUp() override {
    EdgeTest::SetUp();
    e().delete_all_cookies();
  }
  // A null domain leaves the key out, while "" stores an empty one; the filters treat these two
  // differently.
  static ordered_json cookie(const std::string& name, const char* domain) {
    ordered_json c{{"name", name}, {"value", "v-" + name}, {"path", "/"}};
    if (domain) c["domain"] = domain;
    return c;
  }
  std::set<std::string> names() {
    std::set<std::string> out;
    for (const auto& c : e().get_cookies()) out.insert(c["name"].get<std::string>());
    return out;
  }
};

TEST_F(CookieTest, DomainFiltersPassOnlyExactMatches) {
  struct Case {
    const char* what;
    ordered_json list;
    std::string exclude, only;
    std::set<std::string> expect;
  };
  // The browser takes ".127.0.0.1", "" and a missing domain as this host, so
  // every cookie a filter wrongly lets through shows up (or fails loudly).
  const Case cases[] = {
      {"no filters: all but the empty domain",
       ordered_json::array({cookie("host", "127.0.0.1"), cookie("blank", ""), cookie("dot", ".127.0.0.1")}), "", "",
       {"host", "dot"}},
      {"exclude",
       ordered_json::array({cookie("host", "127.0.0.1"), cookie("dot", ".127.0.0.1"), cookie("nodomain", nullptr)}),
       "127.0.0.1", "",
       {"dot", "nodomain"}},
      {"only: no sub-domain, no leading dot",
       ordered_json::array({cookie("sub", "x.127.0.0.1"), cookie("dot", ".127.0.0.1"), cookie("host", "127.0.0.1")}),
       "", "127.0.0.1",
       {"host"}},
      {"only with a leading dot",
       ordered_json::array({cookie("host", "127.0.0.1"), cookie("dot", ".127.0.0.1")}), "", ".127.0.0.1",
       {"dot"}},
      {"exclude and only the same", ordered_json::array({cookie("host", "127.0.0.1")}), "127.0.0.1", "127.0.0.1", {}},
      {"empty list", ordered_json::array(), "", "", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Starts each case with no cookies, so one left over from the case before cannot stand in for
    // one that was wrongly dropped.
    e().delete_all_cookies();
    EXPECT_NO_THROW(e().add_cookies(c.list, c.exclude, c.only));
    EXPECT_EQ(names(), c.expect);
  }
}

TEST_F(CookieTest, ARefusedCookieStopsTheLoopAndKeepsEarlierOnes) {
  // The refused cookie stands in the middle, so the result shows both that the earlier one stays
  // and that the later one is not tried.
  auto list = ordered_json::array({cookie("first", "127.0.0.1"), cookie("foreign", "other.example"),
                                   cookie("after", "127.0.0.1")});
  try {
    e().add_cookies(list);
    FAIL() << "foreign cookie accepted";
  } catch (const WebDriverError& err) {
    EXPECT_EQ(err.kind(), ErrorKind::invalid_cookie_domain);
    // Cookie values can be login tokens, so the error text must not repeat the refused one.
    EXPECT_EQ(std::string(err.what()).find("v-foreign"), std::string::npos);
  }
  EXPECT_EQ(names(), std::set<std::string>{"first"});
}

TEST_F(CookieTest, CookiesReadBackCarryWhatWasSaved) {
  e().add_cookie(cookie("token", "127.0.0.1"));
  auto all = e().get_cookies();
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0]["value"], "v-token");
  EXPECT_EQ(all[0]["domain"], "127.0.0.1");
  // What was read back goes in again unchanged.
  e().delete_all_cookies();
  e().add_cookies(all);
  EXPECT_EQ(names(), std::set<std::string>{"token"});
}

TEST_F(EdgeTest, FindChildByPath) {
  auto leaf = e().find_element(By::id, "leaf");
  auto three = e().find_element(By::id, "three");
  auto root = e().find_element(By::xpath, "/html");
  struct Case {
    const char* what;
    Element from;
    std::vector<int> path;
    const char* expect;  // nullptr: nothing
  };
  // A step of 0 or more picks a child by position, -1 goes to the parent, and -2 or less counts
  // from the end. With three children, -2 gives 3 - 2 = 1, so li1, while -4 gives -1 and finds
  // nothing. So -1 does not mean the last child. From leaf, three steps up pass c and b and reach
  // a, whose first child is x.
  const Case cases[] = {
      {"empty path", leaf, {}, "leaf"},
      {"up three, first child", leaf, {-1, -1, -1, 0}, "x"},
      {"child by position", three, {1}, "li1"},
      {"last but one", three, {-2}, "li1"},
      {"down and up", three, {2, -1}, "three"},
      {"beyond the children", three, {5}, nullptr},
      {"below the first", three, {-4}, nullptr},
      {"no element children", leaf, {0}, nullptr},
      {"parent of the root element", root, {-1}, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto got = tools::find_child_by_path(c.from, c.path);
    if (!c.expect) {
      EXPECT_FALSE(got);
    } else {
      ASSERT_TRUE(got);
      EXPECT_EQ(got->attribute("id").value_or(""), c.expect);
    }
  }
}

TEST_F(EdgeTest, ChildLenAndTagSearch) {
  EXPECT_EQ(tools::child_len(e().find_element(By::id, "three")), 3);
  EXPECT_EQ(tools::child_len(e().find_element(By::id, "leaf")), 0);
  // An absent element is an error here and not a count of 0, so a failed search cannot pass for an
  // element without children.
  EXPECT_THROW(tools::child_len(std::optional<Element>{}), WebDriverError);
  auto r = e().find_element(By::id, "r");
  // The search covers descendants at every depth: the span lies four levels below r.
  EXPECT_TRUE(tools::has_sup_element(r, "span"));
  EXPECT_TRUE(tools::has_sup_element(r, "div"));
  EXPECT_FALSE(tools::has_sup_element(r, "table"));
}

TEST_F(EdgeTest, CheckElementExistOnElements) {
  // Existing here means usable: off is shown but disabled, hidden is enabled but not shown, and
  // both give false. An empty optional gives false too, where child_len throws.
  EXPECT_TRUE(tools::check_element_exist(e().find_element(By::id, "on")));
  EXPECT_FALSE(tools::check_element_exist(e().find_element(By::id, "off")));
  EXPECT_FALSE(tools::check_element_exist(e().find_element(By::id, "hidden")));
  EXPECT_FALSE(tools::check_element_exist(std::optional<Element>{}));
}

TEST_F(EdgeTest, ARemovedElementIsReportedStale) {
  auto el = e().find_element(By::id, "stale");
  // el still refers to the removed node. Calls on the element itself throw, while the helpers
  // checked further down turn the same error into false or nothing.
  run("document.getElementById('stale').remove()");
  try {
    el.text();
    FAIL() << "no error";
  } catch (const WebDriverError& err) {
    EXPECT_EQ(err.kind(), ErrorKind::stale_element);
  }
  EXPECT_FALSE(tools::check_element_exist(el));
  EXPECT_FALSE(tools::find_child_by_path(el, {0}));
  EXPECT_FALSE(tools::is_driver_closed(e()));  // a stale element is no closed window

  // A reload replaces every element too.
  auto h1 = e().find_element(By::tag_name, "h1");
  e().refresh();
  // A new h1 stands in the same place, but the old reference does not carry over to it; the caller
  // has to search again.
  EXPECT_FALSE(tools::check_element_exist(h1));
}

TEST_F(EdgeTest, FreeWaitUntilClickableSearchesFromTheElement) {
  auto late = e().find_element(By::id, "late");
  // This variant is given its clock as an argument, so the two seconds are virtual. The button is
  // hidden and disabled, hence no result.
  EXPECT_FALSE(tools::wait_until_clickable(late, "./button", 2, clock));
  int before = clock->sleeps();
  // The count continues from the first wait, so the change is placed two sleeps after before.
  clock->on_sleep = [&, before](int n) {
    if (n == before + 2)
      run("document.getElementById('late').style.display = 'block';"
          "document.getElementById('late-btn').disabled = false");
  };
  auto btn = tools::wait_until_clickable(late, "./button", 10, clock);
  ASSERT_TRUE(btn);
  EXPECT_EQ(key(*btn), "late-btn");
  EXPECT_EQ(clock->sleeps() - before, 2);
}

TEST_F(EdgeTest, AClosedWindowIsDetected) {
  EXPECT_FALSE(tools::is_driver_closed(e()));
  // Kept for the way back: once the other window is closed, the session has no usable window until
  // it switches to one that is open.
  std::string main = e().current_window_handle();
  std::string other = e().new_window();
  e().switch_to_window(other);
  e().get(url("/page"));
  EXPECT_FALSE(tools::is_driver_closed(e()));
  // Returns the handles of the windows still open. It does not switch to one of them, so the
  // commands below fail although the browser is still running.
  auto left = e().close_window();
  EXPECT_EQ(left, std::vector<std::string>{main});
  EXPECT_TRUE(tools::is_driver_closed(e()));
  try {
    e().title();
    FAIL() << "no error";
  } catch (const WebDriverError& err) {
    EXPECT_EQ(err.kind(), ErrorKind::no_such_window);
  }
  // The session itself survived, so switching makes it usable again. The tests that follow in the
  // same browser need this as well.
  e().switch_to_window(main);
  EXPECT_FALSE(tools::is_driver_closed(e()));
}

// Loads the page with the boxes on top of the base setup, so each test begins with empty ones.
class TypingTest : public EdgeTest {
 protected:
  void SetUp() override {
    EdgeTest::SetUp();
    e().get(url("/type"));
  }
  // Inputs and text areas hold their text in value, editable divs have no such property and are
  // read by innerText. The element travels to the script as its JSON reference and arrives as
  // arguments[0].
  std::string box_text(const Element& box) {
    return e().execute_script("var e = arguments[0]; return ('value' in e) ? e.value : e.innerText;",
                              json::array({box.reference()}))
        .get<std::string>();
  }
};

TEST_F(TypingTest, ChineseAndEmojiByKeysWhereTheBoxTakesThem) {
  auto box = e().find_element(By::id, "plain");
  // Besides plain Chinese this holds an emoji with a skin tone, made of two code points, and a Han
  // character outside the BMP, so text cut in the middle of a character would show.
  const std::string text = "您好，请问这件衣服有货吗？😀👍🏽 𠀀";
  EXPECT_EQ(tools::type_text(e(), box, text), tools::TypedBy::keys);
  EXPECT_EQ(box_text(box), text);
  // A second call adds to the text in the box and does not replace it.
  EXPECT_EQ(tools::type_text(e(), box, "谢谢"), tools::TypedBy::keys);
  EXPECT_EQ(box_text(box), text + "谢谢");
}

TEST_F(TypingTest, RefusedCharactersAreInsertedByScriptWithInputEvents) {
  for (const char* id : {"refuse-input", "refuse-edit"}) {
    SCOPED_TRACE(id);
    auto box = e().find_element(By::id, id);
    const std::string text = "亲，这款有现货😀";
    // The page cancels key input that holds such characters, so the keys alone leave the text
    // incomplete and the script has to step in. The box must then hold the text once, without a
    // second copy of the part the keys may have brought in.
    EXPECT_EQ(tools::type_text(e(), box, text), tools::TypedBy::script);
    EXPECT_EQ(box_text(box), text);
    // The page heard an input event that saw the whole text.
    EXPECT_EQ(box.attribute("data-seen").value_or(""), text);
    // Appending keeps what the box held.
    EXPECT_EQ(tools::type_text(e(), box, "好的🎉"), tools::TypedBy::script);
    EXPECT_EQ(box_text(box), text + "好的🎉");
  }
}

TEST_F(TypingTest, EmojiShownAsPicturesStillCountsAsTyped) {
  auto box = e().find_element(By::id, "to-picture");
  // The page swaps the emoji for an img as soon as it arrives, so reading the box gives 好评 without
  // it. type_text has to accept this difference; taking it for a refusal would report an error for
  // text that is there.
  EXPECT_EQ(tools::type_text(e(), box, "好评😀"), tools::TypedBy::script);
  EXPECT_EQ(box_text(box), "好评");
  EXPECT_NE(box.property_text("innerHTML").find("<img"), std::string::npos);
}

TEST_F(TypingTest, ABoxThatTakesNothingIsAnError) {
  auto box = e().find_element(By::id, "refuse-all");
  try {
    // The box cancels key input and empties itself on an input event, so both ways of typing end
    // with nothing in it. The caller must hear of this, or a message would seem typed that is not.
    tools::type_text(e(), box, "你好");
    FAIL() << "no error";
  } catch (const WebDriverError& err) {
    EXPECT_EQ(err.kind(), ErrorKind::input_refused);
  }
}

TEST_F(EdgeTest, FileUpload) {
  auto dir = lq::base::private_temp_dir();
  auto path = dir / ("上传-" + std::to_string(::getpid()) + ".txt");
  {
    // The stream is a temporary, closed at the end of the statement, so the content is on disk
    // before the browser reads the file.
    std::ofstream(path) << "图片内容";
  }
  e().get(url("/upload"));
  // A file input takes the path as its keys; no dialog opens. The path is absolute when the
  // temporary directory is, and the browser reads the file itself.
  e().find_element(By::id, "f").send_keys(path.string());
  e().find_element(By::id, "send").click();
  e().wait_for_page_loaded();
  // The click may return while the upload page is still showing, so the test waits for an element
  // that the answer page alone has.
  ASSERT_TRUE(e().wait_until_visible("//p[@id='content']", 10));
  EXPECT_EQ(e().find_element(By::id, "name").text(), path.filename().string());
  EXPECT_EQ(e().find_element(By::id, "content").text(), "图片内容");
  std::filesystem::remove(path);
}

}  // namespace

// The environment has to be registered before RUN_ALL_TESTS, which is why this binary has a main
// of its own. gtest takes ownership of the object and deletes it.
int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::AddGlobalTestEnvironment(new BrowserEnv);
  return RUN_ALL_TESTS();
}
