// Every window a seller opens, on a laptop's 1366 x 768 screen (an X server
// of the test's own, which the program's interpreter opens as its display;
// LQ_SCREEN names another size, "1920x1080", and LQ_DPI the screen's pixels
// an inch, 120 for a laptop set to 125 %): each lies on the screen, every
// button in it can be pressed, lying inside its window or inside a list
// that scrolls it into view, and every label and caption shows its whole
// text. Beside it, the card areas, the windows of
// a run, the scenario and replacement editors' rows at the screen's own
// scaling and at 1.25 times 96 pixels an inch, and the keyword editor's
// rows at the screen's own.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <iomanip>
#include <iostream>
#include <sstream>
#include <utility>

#include "apps/data_pool/data_pools.h"
#include "apps/dataset_detail/dataset_detail_frame.h"
#include "apps/links_info/links_info_frame.h"
#include "apps/main/parts.h"
#include "apps/monitor/chat_test_frame.h"
#include "apps/monitor/check_msg_frame.h"
#include "apps/rules/emo_level.h"
#include "apps/rules/keywords_frame.h"
#include "apps/rules/keywords_replace_frame.h"
#include "gui_fixture.h"
#include "platform/platform.h"
#include "scripts/test_chat.h"
#include "xvfb_server.h"

namespace apps_main_test {
namespace {

using lq::tk::Widget;
using ojson = nlohmann::ordered_json;

// The screen's size, "1366x768" unless LQ_SCREEN names another.
std::pair<int, int> screen_size() {
  const char* s = std::getenv("LQ_SCREEN");
  int w = 1366, h = 768;
  if (s && std::sscanf(s, "%dx%d", &w, &h) != 2) w = 1366, h = 768;
  return {w, h};
}
const int kScreenWidth = screen_size().first, kScreenHeight = screen_size().second;
// The screen's pixels an inch: LQ_DPI, else the X server's own (100).
int screen_dpi() {
  const char* s = std::getenv("LQ_DPI");
  return s ? std::atoi(s) : 0;
}

test_x::XvfbServer& test_screen() {
  static test_x::XvfbServer x;  // Tk keeps its display open until the process ends
  return x;
}
// With LQ_WM set, a window manager runs on the screen (openbox), as on a
// seller's desktop: title bars and borders around every window.
bool with_window_manager() { return std::getenv("LQ_WM") != nullptr; }
test_x::WindowManager& window_manager() {
  static test_x::WindowManager wm;
  return wm;
}

lq::tk::App& app() { return lq::tk::App::get(); }

// The screen's scaling (pixels a point) as the X server gives it, 100
// pixels an inch unless LQ_DPI says otherwise: the display scale 104, whose
// card areas have the width of the class 100.
double& default_scaling() {
  static double s = 0;
  return s;
}
// The display scale 125 (Windows at 125%: 120 pixels an inch).
constexpr double kScaling125 = 120.0 / 72;

// A scaling as the program finds it when it starts: the named fonts are
// measured anew at it.
void use_scaling(double scaling) {
  app().call({"tk", "scaling", "-displayof", ".", scaling});
  for (const auto& font : lq::tk::split_list(app().call({"font", "names"})))
    app().call({"font", "configure", font, "-size", app().call({"font", "configure", font, "-size"})});
}

class ScreenEnv : public GuiEnv {
 public:
  void SetUp() override {
    ASSERT_TRUE(test_screen().start(std::to_string(kScreenWidth) + "x" + std::to_string(kScreenHeight) + "x24",
                                    screen_dpi()));
    if (with_window_manager()) ASSERT_TRUE(window_manager().start(test_screen().display()));
    ::setenv("DISPLAY", test_screen().display().c_str(), 1);
    GuiEnv::SetUp();
    default_scaling() = std::stod(app().call({"tk", "scaling"}));
  }
  // Tk and the desktop back end let go of the display before its server
  // ends.
  void TearDown() override {
    GuiEnv::TearDown();
    lq::tk::App::finalize();
    lq::platform::install(nullptr);
    window_manager().stop();
    test_screen().stop();
  }
};
const auto* kEnv = ::testing::AddGlobalTestEnvironment(new ScreenEnv);

// ------------------------------------------------------------ looking at windows

struct Rect {
  int x = 0, y = 0, width = 0, height = 0;
  bool holds(const Rect& r) const {
    return r.x >= x && r.y >= y && r.x + r.width <= x + width && r.y + r.height <= y + height;
  }
  std::string text() const {
    std::ostringstream s;
    s << width << "x" << height << (x < 0 ? "" : "+") << x << (y < 0 ? "" : "+") << y;
    return s.str();
  }
};
Rect rect_of(const Widget& w) {
  return {w.winfo_int("rootx"), w.winfo_int("rooty"), w.winfo_int("width"), w.winfo_int("height")};
}
// What a toplevel takes of the screen, as the X server has it: with a
// window manager its frame, title bar and borders included.
Rect window_rect(const Widget& top) {
  const auto r = test_x::outer_rect(test_screen().display(), std::strtoul(top.winfo("id").c_str(), nullptr, 0));
  return r ? Rect{r->x, r->y, r->width, r->height} : rect_of(top);
}
const Rect kScreen{0, 0, kScreenWidth, kScreenHeight};
bool overlap(const Rect& a, const Rect& b) {
  return a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;
}
Rect common(const Rect& a, const Rect& b) {
  const int x = std::max(a.x, b.x), y = std::max(a.y, b.y);
  return {x, y, std::max(0, std::min(a.x + a.width, b.x + b.width) - x),
          std::max(0, std::min(a.y + a.height, b.y + b.height) - y)};
}

Widget parent_of(const Widget& w) { return Widget(w.winfo("parent")); }
bool is_button(const std::string& cls) {
  return cls == "TButton" || cls == "Button" || cls == "TCheckbutton" || cls == "Checkbutton";
}
// A list that scrolls what it holds into view.
bool scrolls(const Widget& w) {
  const std::string cls = w.winfo("class");
  return cls == "Canvas" || cls == "Text";
}

// The widgets of a window, not those of the windows opened over it.
void collect(const Widget& w, std::vector<Widget>& out) {
  for (const Widget& c : w.children()) {
    if (c.winfo("class") == "Toplevel") continue;
    out.push_back(c);
    collect(c, out);
  }
}
std::vector<Widget> widgets_of(const Widget& top) {
  std::vector<Widget> out;
  collect(top, out);
  return out;
}

bool is_text_box(const std::string& cls) {
  return cls == "Text" || cls == "TEntry" || cls == "Entry" || cls == "TCombobox";
}
// What the screen shows of a widget of `top`: its area within the lists that
// scroll it; empty when it is not shown.
Rect shown_area(const Widget& w, const Widget& top) {
  if (!w.winfo_int("viewable")) return {};
  Rect r = rect_of(w);
  for (Widget a = parent_of(w); !(a == top); a = parent_of(a))
    if (scrolls(a)) r = common(r, rect_of(a));
  return r;
}

// Every toplevel of the program, the main window first.
void collect_toplevels(const Widget& w, std::vector<Widget>& out) {
  for (const Widget& c : w.children()) {
    if (c.winfo("class") == "Toplevel" && app().call({"wm", "overrideredirect", c.path()}) == "0") out.push_back(c);
    collect_toplevels(c, out);
  }
}
std::vector<Widget> toplevels() {
  std::vector<Widget> out{lq::tk::root()};
  collect_toplevels(lq::tk::root(), out);
  return out;
}

// Why a button shown in `top` cannot be pressed; "" when it can. A button
// the window leaves unplaced (a deleted row's) is not shown and not asked
// about.
std::string unreachable(const Widget& button, const Widget& top, bool& shown) {
  std::vector<Widget> chain;  // the button's masters up to its toplevel
  for (Widget a = parent_of(button); !(a == top); a = parent_of(a)) chain.push_back(a);
  shown = button.winfo("manager") != "";
  for (const Widget& a : chain) shown = shown && a.winfo("manager") != "";
  if (!shown) return "";
  const bool in_list = std::any_of(chain.begin(), chain.end(), scrolls);
  if (!button.winfo_int("viewable")) return in_list ? "" : "not mapped";
  Rect r = rect_of(button);
  if (r.width < button.winfo_int("reqwidth") || r.height < button.winfo_int("reqheight"))
    return "cut to " + std::to_string(r.width) + "x" + std::to_string(r.height) + " of " +
           button.winfo("reqwidth") + "x" + button.winfo("reqheight");
  chain.push_back(top);
  for (const Widget& a : chain) {
    Rect ra = rect_of(a);
    if (scrolls(a)) {
      // Reachable by scrolling while the list shows something.
      if (ra.width < 20 || ra.height < 20) return "in a list of " + ra.text();
      r = ra;
      continue;
    }
    if (!ra.holds(r)) return r.text() + " outside " + a.winfo("class") + " " + ra.text();
  }
  if (!kScreen.holds(r)) return r.text() + " off the screen";
  return "";
}

// The width a label's text takes on one line, or in the lines it breaks
// into.
int text_width(const Widget& label) {
  Widget probe = lq::tk::make("ttk::label", parent_of(label));
  for (const char* option : {"-text", "-style", "-font", "-wraplength", "-padding", "-image", "-compound"})
    probe.configure({option, label.cget(option)});
  const int width = probe.winfo_int("reqwidth");
  probe.destroy();
  return width;
}
// The width a labelled frame's own caption takes.
int caption_width(const Widget& frame) {
  std::string style = frame.cget("-style");
  std::string font = app().call({"ttk::style", "lookup", (style.empty() ? "TLabelframe" : style) + ".Label", "-font"});
  return std::atoi(app().call({"font", "measure", font.empty() ? "TkDefaultFont" : font, frame.cget("-text")}).c_str());
}
// Why the text of a shown label or caption is not seen whole; "" when it is.
std::string cut_text(const Widget& w) {
  const std::string cls = w.winfo("class");
  if (!w.winfo_int("viewable")) return "";
  if (cls == "TLabel" && !w.cget("-text").empty() && w.winfo_int("width") < text_width(w))
    return "\"" + w.cget("-text") + "\" " + w.winfo("width") + " of " + std::to_string(text_width(w)) + " pixels";
  if (cls == "TLabelframe" && !w.cget("-text").empty() && w.winfo_int("width") < caption_width(w))
    return "caption \"" + w.cget("-text") + "\" " + w.winfo("width") + " of " + std::to_string(caption_width(w)) +
           " pixels";
  return "";
}

struct Row {
  std::string title;
  Rect window;
  int buttons = 0;
  std::vector<std::string> out_of_reach;
  std::vector<std::string> cut_texts;
};

Row look_at(const Widget& top) {
  app().update();
  Row row;
  row.title = gui_test::title_of(top);
  row.window = window_rect(top);
  for (const Widget& w : widgets_of(top)) {
    const std::string cut = cut_text(w);
    if (!cut.empty()) row.cut_texts.push_back(cut);
    if (!is_button(w.winfo("class"))) continue;
    bool shown = false;
    std::string why = unreachable(w, top, shown);
    if (!shown) continue;
    ++row.buttons;
    if (!why.empty()) row.out_of_reach.push_back("\"" + w.cget("-text") + "\" " + why);
  }
  return row;
}

// The first button of a window showing `text`.
Widget button(const Widget& top, const std::string& text) {
  for (const Widget& w : widgets_of(top))
    if (is_button(w.winfo("class")) && w.cget("-text") == text) return w;
  ADD_FAILURE() << "no button \"" << text << "\" in " << gui_test::title_of(top);
  return Widget();
}

// The window that `act` opens.
Widget opened_by(const std::function<void()>& act) {
  std::vector<Widget> before = toplevels();
  act();
  app().update();
  for (const Widget& w : toplevels())
    if (std::find(before.begin(), before.end(), w) == before.end()) return w;
  ADD_FAILURE() << "no window opened";
  return Widget();
}
Widget open_with(const Widget& top, const std::string& text) {
  Widget b = button(top, text);
  return b.empty() ? Widget() : opened_by([&] { gui_test::press(b); });
}

// The test chat's input box and its two buttons at the size they ask for,
// inside the chat's window and, when given, clear of another window.
void expect_input_row_whole(const lq::apps::StartFrame& sf, const Rect* clear_of = nullptr) {
  auto chat = std::static_pointer_cast<lq::apps::monitor::ChatTestFrame>(sf.test_frame.object);
  ASSERT_TRUE(chat);
  for (const Widget& w : {chat->input_text, chat->send_image_button, chat->send_button}) {
    SCOPED_TRACE(w.winfo("class") + " " + w.cget(w.winfo("class") == "Text" ? "-height" : "-text"));
    EXPECT_GE(w.winfo_int("width"), w.winfo_int("reqwidth"));
    EXPECT_GE(w.winfo_int("height"), w.winfo_int("reqheight"));
    EXPECT_TRUE(rect_of(sf.test_window).holds(rect_of(w))) << rect_of(w).text();
    if (clear_of) EXPECT_FALSE(overlap(rect_of(w), *clear_of)) << rect_of(w).text() << " under " << clear_of->text();
  }
}

// ------------------------------------------------------------ the windows

class LaptopTest : public GuiTest {
 protected:
  // The program's windows, with a JD console that idles, so that reception
  // with the review window can start.
  void make_idle_program_window() {
    make_program_window([](lq::apps::WindowParts& parts) {
      parts.adapters.jingdong_web = [](Params&) { return std::make_unique<IdleConsole>(); };
    });
  }
  // Signed in with the demo account, the panels showing it.
  void sign_in_and_show() {
    sign_in();
    std::static_pointer_cast<lq::apps::My_Data_Pools>(mw->mydata_pool.object)->rebuild();
  }
  // The screen's own scaling, then 1.25 times 96 pixels an inch (once, on a
  // screen of 120 pixels an inch).
  std::vector<double> scalings() const {
    if (std::abs(default_scaling() - kScaling125) < 0.01) return {default_scaling()};
    return {default_scaling(), kScaling125};
  }
  void TearDown() override {
    use_scaling(default_scaling());
    GuiTest::TearDown();
  }

  std::vector<Row> table;
  Widget look(const Widget& top) {
    if (!top.empty()) table.push_back(look_at(top));
    return top;
  }
  void close(const Widget& top) {
    if (!top.empty() && top.exists()) top.destroy();
    app().update();
  }
};

TEST_F(LaptopTest, EveryWindowLiesOnTheScreenWithEveryButtonWithinReach) {
  make_idle_program_window();
  const Widget main = lq::tk::root();
  look(main);

  // Signed out: the account windows.
  Widget login = look(open_with(main, "登录"));
  close(look(open_with(login, "忘记密码")));
  close(login);
  close(look(open_with(main, "注册")));

  sign_in_and_show();
  look(main);
  // The knowledge bases: creation, a knowledge base's entries with an
  // entry, the add and import windows, the relations.
  close(look(open_with(main, "创建知识库")));
  Widget entries = look(open_with(main, "演示店铺知识库"));
  close(look(open_with(entries, "查看和修改")));
  close(look(open_with(entries, "  +\n添加")));
  close(look(open_with(entries, "点击上传文件资料")));
  close(entries);

  // The product information, with an entry to show.
  params->links_info.set(ojson::array({{{"format_titles", {"演示商品"}}, {"info", "演示资料"}, {"index", 1}}}));
  Widget library = look(open_with(main, "点击管理商品信息库"));
  close(look(open_with(library, "  +\n添加")));
  close(look(open_with(library, "查看和修改")));
  close(look(open_with(library, "从文件中上传")));
  close(library);

  // The relations and the rule editors, with a saved replacement rule, the
  // scenario editor's child windows and an added row.
  params->replace_keywords.set(ojson::array({{{"no", "1"}, {"key_words", "亲，您好"}, {"target_keyword", ""}}}));
  std::vector<Widget> panel_buttons;
  for (const Widget& w : widgets_of(main))
    if (w.winfo("class") == "TButton" && w.cget("-text") == "点击打开配置") panel_buttons.push_back(w);
  ASSERT_EQ(panel_buttons.size(), 4u);
  for (const Widget& b : panel_buttons) {
    Widget editor = look(opened_by([&] { gui_test::press(b); }));
    if (gui_test::title_of(editor) == "客户情绪及行为意图监控，关键词触发优先！") {
      close(look(open_with(editor, "夜间设置")));
      gui_test::press(button(editor, "添加"));
      look(editor);
      Widget message;  // the added row's, with the prepared message
      for (const Widget& w : widgets_of(editor))
        if (w.winfo("class") == "TEntry" && w.call({"get"}).rfind("稍等", 0) == 0) message = w;
      ASSERT_FALSE(message.empty());
      close(look(opened_by([&] { app().call({"event", "generate", message.path(), "<Button-1>"}); })));
    }
    close(editor);
  }

  // The platforms' reception settings.
  auto& sf = *mw->start_frame;
  for (int i = 0; i < 6; ++i) close(look(opened_by([&] { gui_test::press(sf.platform_checkbuttons[i]); })));

  // Reception with the review window, then the test chat.
  for (int i = 0; i < 6; ++i) sf.set_var(sf.platform_vars[i], i == 3);
  params->mynames.set({"演示店铺"});
  sf.set_var(sf.switch_var_wait_check, true);
  std::vector<Widget> before = toplevels();
  gui_test::press(sf.start_button);
  ASSERT_EQ(sf.state(), lq::apps::StartFrame::State::receiving);
  for (const Widget& w : toplevels())
    if (std::find(before.begin(), before.end(), w) == before.end()) look(w);
  params->stop("已主动停止接待");
  ASSERT_TRUE(pump_until([&] { return sf.state() == lq::apps::StartFrame::State::stopped; }));
  before = toplevels();
  gui_test::press(sf.test_button);
  Widget chat;
  for (const Widget& w : toplevels())
    if (std::find(before.begin(), before.end(), w) == before.end()) {
      look(w);
      if (gui_test::title_of(w) == "AI客服效果测试") chat = w;
    }
  ASSERT_FALSE(chat.empty());
  expect_input_row_whole(sf);
  // The chat's dialogs over the chat, none under the monitor, which stays
  // on top.
  for (const char* text : {"添加商品", "清除上下文", "更换接待账号昵称"}) {
    Widget dialog = look(open_with(chat, text));
    EXPECT_FALSE(overlap(window_rect(dialog), window_rect(sf.listen_window)))
        << text << ": " << window_rect(dialog).text() << " under the monitor " << window_rect(sf.listen_window).text();
    EXPECT_TRUE(overlap(window_rect(dialog), window_rect(chat))) << text;
    close(dialog);
  }
  params->stop("已主动停止接待");
  ASSERT_TRUE(pump_until([&] { return sf.state() == lq::apps::StartFrame::State::stopped; }));

  // A new version.
  close(look(opened_by([&] {
    mw->open_update_window(ojson{{"version", "9.9.9"}, {"url", "https://127.0.0.1:1/x.exe"}, {"content", "修复了若干问题"}});
  })));

  // The table.
  std::ostringstream out;
  int buttons = 0, unreached = 0;
  for (const Row& r : table) {
    out << std::left << std::setw(40) << r.title << " " << std::setw(16) << r.window.text() << std::right
        << std::setw(3) << r.buttons << " buttons" << (kScreen.holds(r.window) ? "" : "  OFF THE SCREEN") << "\n";
    for (const auto& why : r.out_of_reach) out << "    out of reach: " << why << "\n";
    for (const auto& why : r.cut_texts) out << "    cut: " << why << "\n";
    buttons += r.buttons;
    unreached += static_cast<int>(r.out_of_reach.size());
  }
  std::cout << out.str() << table.size() << " windows, " << buttons << " buttons, " << unreached
            << " out of reach" << std::endl;
  for (const Row& r : table) {
    SCOPED_TRACE(r.title);
    EXPECT_TRUE(kScreen.holds(r.window)) << r.window.text();
    EXPECT_TRUE(r.out_of_reach.empty()) << r.out_of_reach.front();
    EXPECT_TRUE(r.cut_texts.empty()) << r.cut_texts.front();
  }
}

// ------------------------------------------------------------ card areas

// A knowledge base's entries and the product information show their cards
// whole, at the screen's own scaling and at 125: the card area asks for
// three of its cards side by side and at least the width of the display
// scale's class (at 100 pixels an inch the display scale 104, whose class
// gives 880 pixels), and shows as many whole columns as the window gives it
// room for: three at 100 pixels an inch, fewer where the screen is too
// narrow, never a card cut at the area's edge.
TEST_F(LaptopTest, CardAreasShowWholeCardsAtBothScales) {
  make_program_window();
  sign_in_and_show();
  ojson library = ojson::array();
  for (int i = 1; i <= 4; ++i)
    library.push_back({{"format_titles", {"商品" + std::to_string(i)}}, {"info", "资料"}, {"index", i}});
  params->links_info.set(library);
  auto pools = std::static_pointer_cast<lq::apps::My_Data_Pools>(mw->mydata_pool.object);
  const Widget main = lq::tk::root();
  for (double scaling : scalings()) {
    use_scaling(scaling);
    const bool at_125 = std::abs(scaling - kScaling125) < 0.01;
    struct Case {
      const char* button;
      std::function<const lq::widgets::CardPage*()> page;
    } cases[] = {
        {"演示店铺知识库",
         [&] {
           return static_cast<const lq::widgets::CardPage*>(
               std::static_pointer_cast<lq::apps::dataset_detail::DatasetDetailFrame>(pools->dataset_detail_frame.object)
                   .get());
         }},
        {"点击管理商品信息库",
         [&] {
           return static_cast<const lq::widgets::CardPage*>(
               std::static_pointer_cast<lq::apps::links_info::LinksInfoFrame>(pools->links_info_frame.object).get());
         }},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.button) + " at " + std::to_string(scaling));
      Widget window = open_with(main, c.button);
      app().update();
      const lq::widgets::CardPage& page = *c.page();
      if (at_125) {
        EXPECT_NEAR(page.scale_fator, 125, 4);
      }
      const auto& area = *page.info_container;
      std::vector<Widget> cards;
      for (const Widget& w : area.content_frame.children())
        if (w.winfo("class") == "TLabelframe") cards.push_back(w);
      ASSERT_GE(cards.size(), 3u);
      EXPECT_GE(area.canvas.winfo_int("reqwidth"), 3 * (cards[0].winfo_int("reqwidth") + 10));
      EXPECT_GE(area.canvas.winfo_int("reqwidth"), lq::widgets::card_area_width(page.scale_fator));
      const Rect shown = rect_of(area.canvas);
      if (!at_125 || shown.width >= area.canvas.winfo_int("reqwidth")) {
        EXPECT_EQ(page.shown_columns(), 3) << shown.text();
      }
      EXPECT_GE(page.shown_columns(), 1);
      for (const Widget& card : cards) {
        const Rect r = rect_of(card);
        EXPECT_GE(r.x, shown.x) << shown.text() << " " << r.text();
        EXPECT_LE(r.x + r.width, shown.x + shown.width) << shown.text() << " " << r.text();
      }
      close(window);
    }
  }
}

// ------------------------------------------------------------ import previews

// The two spreadsheet imports' previews at the screen's own scaling and at
// 125: each row as high as a line of the table's font at least, so that
// "发票怎么开？" loses nothing of its characters.
TEST_F(LaptopTest, ImportPreviewRowsAreAsHighAsTheirFontsLine) {
  make_program_window();
  sign_in_and_show();
  params->links_info.set(ojson::array({{{"format_titles", {"演示商品"}}, {"info", "演示资料"}, {"index", 1}}}));
  const Widget main = lq::tk::root();
  for (double scaling : scalings()) {
    use_scaling(scaling);
    for (const auto& [opener, button] : {std::pair{"演示店铺知识库", "点击上传文件资料"}, std::pair{"点击管理商品信息库", "从文件中上传"}}) {
      SCOPED_TRACE(std::string(button) + " at " + std::to_string(scaling));
      Widget library = open_with(main, opener);
      Widget import = open_with(library, button);
      Widget tree;
      for (const Widget& w : widgets_of(import))
        if (w.winfo("class") == "Treeview") tree = w;
      ASSERT_FALSE(tree.empty());
      tree.call({"insert", "", "end", "-values", lq::tk::Arg::list({"发票怎么开？", "在订单页申请即可"})});
      app().update();
      std::string font = app().call({"ttk::style", "lookup", "Treeview", "-font"});
      const int line = std::stoi(app().call({"font", "metrics", font.empty() ? "TkDefaultFont" : font, "-linespace"}));
      const auto first = lq::tk::split_list(tree.call({"children", ""})).at(0);
      const auto box = lq::tk::split_list(tree.call({"bbox", first}));
      ASSERT_EQ(box.size(), 4u);
      EXPECT_GE(std::stoi(box[3]), line);
      close(import);
      close(library);
    }
  }
}

// ------------------------------------------------------------ the windows of a run

// With training mode on, a test opens the test chat, the monitor and the
// review window, and a reception the monitor and the review window, at the
// screen's own scaling and at 125: each lies on the screen with every
// button inside it at its whole size, the phrase library's buttons without
// scrolling sideways; no button or text box of the chat or the review
// window lies under the monitor, which stays on top; the chat's input box
// and its two buttons keep the size they ask for, and the review window
// covers none of them nor the conversation's last line. In the test the
// seller then moves the chat so that the monitor, following it, stands over
// the review window: the review window moves clear of the monitor, keeping
// all of that.
TEST_F(LaptopTest, RunWindowsLeaveEachOthersControlsInView) {
  make_idle_program_window();
  sign_in_and_show();
  auto& sf = *mw->start_frame;
  params->mynames.set({"演示店铺"});
  ojson phrases = ojson::array();
  for (const char* msg : {"亲，付款后48小时内发货，请耐心等待哦", "亲，七天无理由退换，请放心购买", "好的呢"})
    phrases.push_back({{"no", std::to_string(phrases.size() + 1)}, {"key_words", "发货"}, {"match_way", "包含"},
                       {"img_path", ""}, {"msg", msg}});
  params->keywords.set(phrases);
  sf.set_var(sf.switch_var_wait_check, true);
  for (double scaling : scalings()) {
    use_scaling(scaling);
    for (const bool test : {true, false}) {
      SCOPED_TRACE(std::string(test ? "test" : "reception") + " at " + std::to_string(scaling));
      for (int i = 0; i < 6; ++i) sf.set_var(sf.platform_vars[i], !test && i == 3);  // 京东
      gui_test::press(test ? sf.test_button : sf.start_button);
      ASSERT_NE(sf.state(), lq::apps::StartFrame::State::stopped);
      app().update();
      ASSERT_TRUE(sf.listen_window.exists());
      ASSERT_TRUE(sf.check_msg_window.exists());
      ASSERT_EQ(sf.test_window.exists(), test);
      auto review = std::static_pointer_cast<lq::apps::monitor::CheckMsaFrame>(sf.check_msg_frame.object);
      auto chat = std::static_pointer_cast<lq::apps::monitor::ChatTestFrame>(sf.test_frame.object);
      if (test) {
        chat->chat->append_line("客户：发票怎么开？");
        chat->chat->append_line("你：亲，下单时备注发票抬头即可");
        app().update();
      }
      std::vector<Widget> windows{sf.listen_window, sf.check_msg_window};
      if (test) windows.push_back(sf.test_window);

      // `moved`: the seller has moved the chat, maybe partly off the screen.
      auto expect_in_view = [&](const char* when, bool moved) {
        SCOPED_TRACE(when);
        app().update();
        const Rect monitor = window_rect(sf.listen_window), review_at = window_rect(sf.check_msg_window);
        for (const Widget& top : windows) {
          SCOPED_TRACE(gui_test::title_of(top));
          const bool placed_by_seller = moved && top == sf.test_window;
          if (!placed_by_seller) {
            EXPECT_TRUE(kScreen.holds(window_rect(top))) << window_rect(top).text();
            const Row row = look_at(top);
            for (const auto& why : row.out_of_reach) ADD_FAILURE() << "out of reach: " << why;
            for (const auto& why : row.cut_texts) ADD_FAILURE() << "cut: " << why;
          }
          if (top == sf.listen_window) continue;
          // No button or text box under the monitor.
          for (const Widget& w : widgets_of(top)) {
            const std::string cls = w.winfo("class");
            if (!is_button(cls) && !is_text_box(cls)) continue;
            const Rect r = shown_area(w, top);
            if (r.width == 0 || r.height == 0) continue;
            EXPECT_FALSE(overlap(r, monitor)) << cls << " \"" << w.cget(cls == "TButton" ? "-text" : "-width") << "\" "
                                              << r.text() << " under the monitor " << monitor.text();
          }
        }
        // The library's buttons, without scrolling sideways.
        const auto& library = *review->speechcraft_frame;
        EXPECT_EQ(lq::tk::split_list(library.canvas.call({"xview"})).at(1), "1.0");
        ASSERT_EQ(review->speechcraft_controlers.size(), 3u);
        for (const auto& r : review->speechcraft_controlers)
          for (const Widget& b : {r.first_button, r.second_button})
            EXPECT_TRUE(rect_of(library.canvas).holds(rect_of(b))) << rect_of(library.canvas).text() << " " << rect_of(b).text();
        if (!test) return;
        expect_input_row_whole(sf, &review_at);
        // The conversation's last line in view, beside the review window.
        const Widget last = chat->bubble_labels.back();
        const Rect line = rect_of(last);
        EXPECT_TRUE(last.winfo_int("viewable"));
        EXPECT_TRUE(rect_of(chat->chat_view).holds(line)) << rect_of(chat->chat_view).text() << " " << line.text();
        EXPECT_FALSE(overlap(line, review_at)) << line.text() << " under the review window " << review_at.text();
        EXPECT_FALSE(overlap(line, monitor)) << line.text() << " under the monitor " << monitor.text();
        EXPECT_TRUE(kScreen.holds(line)) << line.text();
      };
      expect_in_view("as the run opens them", false);

      if (test) {
        // The chat dragged so that the monitor, following its right edge
        // (as near as the screen lets it), stands 60 pixels into the review
        // window, the chat in front.
        app().call({"focus", "-force", sf.test_window.path()});
        app().update();
        const Rect review_at = window_rect(sf.check_msg_window), chat_at = window_rect(sf.test_window);
        const Rect monitor_at = window_rect(sf.listen_window);
        const int edge = review_at.x >= monitor_at.x + monitor_at.width ? review_at.x + 60 - monitor_at.width
                                                                        : review_at.x + review_at.width - 60;
        lq::tk::wm_set_geometry(sf.test_window, "+" + std::to_string(edge - chat_at.width) + "+" + std::to_string(chat_at.y));
        const int followed_x = std::min(edge, kScreenWidth - monitor_at.width);
        ASSERT_TRUE(pump_until([&] { return window_rect(sf.listen_window).x == followed_x; }, 5))
            << "the monitor at " << window_rect(sf.listen_window).text() << ", not at x " << followed_x;
        expect_in_view("after the monitor followed the chat", true);
      }
      params->stop("已主动停止接待");
      ASSERT_TRUE(pump_until([&] { return sf.state() == lq::apps::StartFrame::State::stopped; }));
    }
  }
}

// ------------------------------------------------------------ the rule editors

// A heading and the columns of the fields it stands over.
struct Heading {
  Widget label;
  int first, last;
};

// Each heading shows its whole text and stands over the column (or
// columns) of its fields, where the rows are shown now.
void expect_headings_over_fields(const lq::widgets::ScrollFrame& rows, const std::vector<Heading>& headings) {
  for (const Heading& h : headings) {
    SCOPED_TRACE(h.label.cget("-text"));
    if (h.label.winfo("manager").empty()) continue;  // the SMS columns of a contact-link distribution
    const auto [left, right] = gui_test::columns_on_screen(rows.content_frame, h.first, h.last);
    const Rect r = rect_of(h.label);
    EXPECT_NEAR(r.x, left, 1);
    EXPECT_NEAR(r.x + r.width, right, 1);
    EXPECT_GE(r.width, gui_test::label_text_width(h.label));
  }
}

// The x view of a list: its left and right edges as fractions of its rows.
std::pair<double, double> x_view(const lq::widgets::ScrollFrame& rows) {
  auto v = lq::tk::split_list(rows.canvas.call({"xview"}));
  return {std::stod(v.at(0)), std::stod(v.at(1))};
}

// The scenario editor's rows show their buttons whole and its headings stand
// over their fields, at the screen's own scaling and at 125 (the test runs on a
// laptop's screen and on a 1920 x 1080 one): at 125 on the laptop its columns
// give a little, so that the rows need no sideways scrolling. In a window made
// narrower still, the rows scroll sideways and the headings go with them.
TEST_F(LaptopTest, ScenarioRowsShowWholeButtonsUnderTheirHeadings) {
  make_program_window();
  sign_in_and_show();
  params->emo_settings.set(ojson::array(
      {{{"no", "1"}, {"emo_content", "客户想要退货"}, {"key_words", "退货"}, {"trans_to", "组：售后组"},
        {"msg", "稍等"}, {"number", "13800001111"}, {"notice", true}},
       {{"no", "2"}, {"emo_content", ""}, {"key_words", "差评"}, {"trans_to", ""}, {"msg", ""}, {"number", ""},
        {"notice", false}}}));
  auto panel = std::static_pointer_cast<lq::apps::EmoLevelFrame>(mw->emo_level_frame.object);
  for (double scaling : scalings()) {
    SCOPED_TRACE(scaling);
    use_scaling(scaling);
    panel->open_emo_level_setup();
    const Widget window = panel->emo_level_setup_window;
    const auto editor = panel->emo_level_setup_frame;
    editor->add_relation();
    app().update();
    EXPECT_TRUE(kScreen.holds(window_rect(window))) << window_rect(window).text();
    const auto& rows = *editor->scroll_frame;
    EXPECT_GE(rows.canvas.winfo_int("reqwidth"), rows.content_frame.winfo_int("reqwidth"));
    EXPECT_EQ(x_view(rows), std::make_pair(0.0, 1.0));
    ASSERT_EQ(editor->del_buttons.size(), 2u);
    ASSERT_EQ(editor->night_buttons.size(), 3u);
    std::vector<Widget> buttons = editor->del_buttons;
    buttons.insert(buttons.end(), editor->night_buttons.begin(), editor->night_buttons.end());
    for (const Widget& b : buttons) {
      EXPECT_GE(b.winfo_int("width"), b.winfo_int("reqwidth")) << b.cget("-text");
      EXPECT_TRUE(rect_of(rows.canvas).holds(rect_of(b))) << b.cget("-text");
    }
    const std::vector<Heading> headings{{editor->order_title, 0, 0},    {editor->emo_title, 1, 1},
                                        {editor->keywords_title, 2, 2}, {editor->trans_to_title, 3, 3},
                                        {editor->msg_title, 4, 4},      {editor->notion_title, 5, 6},
                                        {editor->night_title, 7, 7},    {editor->delete_title, 8, 8}};
    expect_headings_over_fields(rows, headings);

    // Narrower than its columns can give: sideways to the rows' right end.
    lq::tk::wm_set_geometry(window, "700x" + window.winfo("height"));
    app().update();
    ASSERT_LT(x_view(rows).second, 1.0);
    rows.canvas.call({"xview", "moveto", 1});
    app().update();
    EXPECT_GT(x_view(rows).first, 0.0);
    EXPECT_EQ(x_view(rows).second, 1.0);
    SCOPED_TRACE("scrolled sideways");
    for (const Widget& b : buttons) EXPECT_GE(b.winfo_int("width"), b.winfo_int("reqwidth")) << b.cget("-text");
    expect_headings_over_fields(rows, headings);
    close(window);
  }
}

// The replacement editor with a saved rule, at the screen's own scaling and
// at 125: the row's "删除" shows whole inside the list and the window without
// scrolling sideways, and each heading stands over its fields, also after
// "添加".
TEST_F(LaptopTest, ReplacementRowsShowTheirDeleteButtonUnderItsHeading) {
  make_program_window();
  sign_in_and_show();
  params->replace_keywords.set(ojson::array({{{"no", "1"}, {"key_words", "亲，您好"}, {"target_keyword", ""}}}));
  auto panel = std::static_pointer_cast<lq::apps::KeyWordsReplaceFrame>(mw->keywords_replace_frame.object);
  for (double scaling : scalings()) {
    SCOPED_TRACE(scaling);
    use_scaling(scaling);
    panel->open_emo_level_setup();
    const Widget window = panel->emo_level_setup_window;
    const auto editor = panel->emo_level_setup_frame;
    ASSERT_NE(editor, nullptr);
    const auto& rows = *editor->scroll_frame;
    ASSERT_EQ(editor->del_buttons.size(), 1u);
    const Widget del = editor->del_buttons[0];
    for (int added = 0; added < 2; ++added) {
      SCOPED_TRACE(added ? "after 添加" : "as opened");
      if (added) editor->add_relation();
      app().update();
      EXPECT_TRUE(kScreen.holds(window_rect(window))) << window_rect(window).text();
      EXPECT_EQ(x_view(rows), std::make_pair(0.0, 1.0));
      EXPECT_GE(del.winfo_int("width"), del.winfo_int("reqwidth"));
      EXPECT_TRUE(rect_of(rows.canvas).holds(rect_of(del))) << rect_of(rows.canvas).text() << " " << rect_of(del).text();
      EXPECT_TRUE(rect_of(window).holds(rect_of(del)));
      expect_headings_over_fields(rows, {{editor->order_title, 0, 0},
                                         {editor->keywords_title, 1, 1},
                                         {editor->target_title, 2, 2},
                                         {editor->delete_title, 3, 3}});
    }
    close(window);
  }
}

// The keyword editor, with rules whose fields are full, fits the screen at
// its own scaling without scrolling sideways: its text fields give a little,
// every field and button shows whole and every heading stands over its
// fields, also after "添加".
TEST_F(LaptopTest, KeywordRowsFitTheScreenWithoutScrollingSideways) {
  make_program_window();
  sign_in_and_show();
  const std::string long_text(80, 'x');
  params->keywords.set(ojson::array(
      {{{"no", "1"}, {"key_words", "退货，退款，" + long_text}, {"match_way", "同时包含"},
        {"img_path", "/tmp/" + long_text + ".mp4"}, {"msg", long_text}, {"goods", "演示商品\n" + long_text},
        {"dont_repeat", true}},
       {{"no", "2"}, {"key_words", "你好"}, {"match_way", "等于"}, {"img_path", ""}, {"msg", "在的"}}}));
  auto panel = std::static_pointer_cast<lq::apps::KeyWordsFrame>(mw->keywords_frame.object);
  panel->open_emo_level_setup();
  const Widget window = panel->emo_level_setup_window;
  const auto editor = panel->emo_level_setup_frame;
  ASSERT_NE(editor, nullptr);
  const auto& rows = *editor->scroll_frame;
  const std::vector<Heading> headings{{editor->order_title, 0, 0},       {editor->keywords_title, 1, 1},
                                      {editor->match_title, 2, 2},       {editor->goods_title, 3, 3},
                                      {editor->msg_title, 4, 4},         {editor->img_title, 5, 5},
                                      {editor->img_select_title, 6, 6},  {editor->dont_repeat_title, 7, 7},
                                      {editor->delete_title, 8, 8}};
  for (int added = 0; added < 2; ++added) {
    SCOPED_TRACE(added ? "after 添加" : "as opened");
    if (added) editor->add_relation();
    app().update();
    EXPECT_TRUE(kScreen.holds(window_rect(window))) << window_rect(window).text();
    EXPECT_EQ(x_view(rows), std::make_pair(0.0, 1.0));
    const Rect shown = rect_of(rows.canvas);
    for (const Widget& w : rows.content_frame.children()) {
      if (w.winfo("manager").empty()) continue;
      const std::string cls = w.winfo("class");
      SCOPED_TRACE(cls + " " + gui_test::grid_option(w, "-column"));
      // Text fields give a little (they scroll their text); the rest keep
      // all they ask for.
      if (cls == "TEntry") {
        EXPECT_GE(3 * w.winfo_int("width"), 2 * w.winfo_int("reqwidth"));
      } else {
        EXPECT_GE(w.winfo_int("width"), w.winfo_int("reqwidth"));
      }
      EXPECT_TRUE(shown.holds(rect_of(w))) << shown.text() << " " << rect_of(w).text();
    }
    expect_headings_over_fields(rows, headings);
  }
  close(window);
}

}  // namespace
}  // namespace apps_main_test
