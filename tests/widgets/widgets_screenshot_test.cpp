// A window built from the shared widgets, captured from the X display into
// <build>/screenshots/widgets.png, and a check that Chinese text is drawn
// with real glyphs (different characters give different pixels).
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <thread>

#define STB_IMAGE_WRITE_IMPLEMENTATION
#include "stb_image_write.h"

#include "tk/app.h"
#include "tk/styles.h"
#include "tk/widget.h"
#include "widgets/load_frame.h"
#include "widgets/logger_frame.h"
#include "widgets/scroll_frame.h"
#include "widgets/scrollable_text_frame.h"
#include "widgets/table_frame.h"
#include "xvfb_server.h"

using namespace lq;
using namespace lq::widgets;
using tk::Widget;

namespace {

// Pixels are packed as three bytes each, row after row from the top, without padding. A failed
// grab leaves both sizes 0 and rgb empty.
struct Shot {
  int width = 0, height = 0;
  std::vector<unsigned char> rgb;
  int dark_pixels() const {
    int n = 0;
    // A pixel is dark when its channels add up to less than 300: (90, 100, 100) counts, (100, 100,
    // 100) does not.
    for (size_t i = 0; i + 2 < rgb.size(); i += 3)
      if (rgb[i] + rgb[i + 1] + rgb[i + 2] < 3 * 100) ++n;
    return n;
  }
};

// Reads a rectangle of the screen through a connection of our own.
Shot grab(int x, int y, int w, int h) {
  Shot s;
  // A null name means the display in DISPLAY, so that variable must already name the server the
  // window is on.
  Display* d = XOpenDisplay(nullptr);
  if (!d) return s;
  // Reading the root window gives what is really on the screen, including anything lying over the
  // widget. The rectangle must be wholly within the screen, or the server answers with a BadMatch
  // error.
  XImage* img = XGetImage(d, DefaultRootWindow(d), x, y, static_cast<unsigned>(w),
                          static_cast<unsigned>(h), AllPlanes, ZPixmap);
  if (img) {
    s.width = w;
    s.height = h;
    s.rgb.resize(static_cast<size_t>(w) * h * 3);
    // Counts the zero bits below a channel's mask: 0xff0000 gives 16, 0xff gives 0. The test for a
    // zero mask keeps the loop from running forever.
    auto shift = [](unsigned long mask) {
      int n = 0;
      while (mask && !(mask & 1)) {
        mask >>= 1;
        ++n;
      }
      return n;
    };
    int rs = shift(img->red_mask), gs = shift(img->green_mask), bs = shift(img->blue_mask);
    for (int j = 0; j < h; ++j)
      for (int i = 0; i < w; ++i) {
        unsigned long p = XGetPixel(img, i, j);
        // With w = 10, the pixel at i = 2, j = 1 starts at byte (10 + 2) * 3 = 36. The cast makes
        // the product a size_t before it can overflow int.
        size_t o = (static_cast<size_t>(j) * w + i) * 3;
        // Masking, then shifting, brings the channel down to 0..255 where masks are eight bits
        // wide, as on a usual 24-bit screen: 0x336699 under 0xff0000 gives 0x33.
        s.rgb[o] = static_cast<unsigned char>((p & img->red_mask) >> rs);
        s.rgb[o + 1] = static_cast<unsigned char>((p & img->green_mask) >> gs);
        s.rgb[o + 2] = static_cast<unsigned char>((p & img->blue_mask) >> bs);
      }
    // Frees the pixel data together with the image structure.
    XDestroyImage(img);
  }
  XCloseDisplay(d);
  return s;
}

// rootx and rooty are screen coordinates, which is what grab expects. They and the size are
// meaningful only once the widget has been laid out and mapped.
Shot grab_widget(const Widget& w) {
  return grab(w.winfo_int("rootx"), w.winfo_int("rooty"), w.winfo_int("width"),
              w.winfo_int("height"));
}

TEST(WidgetsScreenshot, ChineseRendersInAWindowOfTheSharedWidgets) {
  // The glyphs' pixels are read off the screen: the window lives on an X
  // server of its own, where no window of a test running beside it can
  // stand over it. Tk keeps the display open until the process ends, and
  // so does its server.
  static test_x::XvfbServer screen;
  // The server must be running and DISPLAY set before the App is made, since Tk opens its display
  // as it starts.
  ASSERT_TRUE(screen.start("1600x1000x24"));
  ::setenv("DISPLAY", screen.display().c_str(), 1);
  tk::App app;
  Widget top = tk::root();
  tk::wm_title(top, "栖蓝智能 — 控件一览");
  // At 980x720 in the top left corner the window fits the 1600x1000 screen, so the rectangles
  // grabbed later stay inside it.
  tk::wm_set_geometry(top, "980x720+0+0");

  Widget left = tk::make("ttk::frame", top, {"-padding", 8});
  left.grid({"-row", 0, "-column", 0, "-sticky", "nsew"});
  Widget right = tk::make("ttk::frame", top, {"-padding", 8});
  right.grid({"-row", 0, "-column", 1, "-sticky", "nsew"});

  LoadFrame load(left);
  load.frame.grid({"-row", 0, "-column", 0, "-columnspan", 2});
  load.change_text("65");

  // The two labels differ only in their character. A font without these glyphs would draw the same
  // placeholder box in both, which the pixel comparison at the end would catch. The large size
  // gives each enough dark pixels to count.
  Widget big1 = tk::make("ttk::label", left, {"-text", "中", "-font", "微软雅黑 40"});
  Widget big2 = tk::make("ttk::label", left, {"-text", "国", "-font", "微软雅黑 40"});
  big1.grid({"-row", 1, "-column", 0, "-pady", 4});
  big2.grid({"-row", 1, "-column", 1, "-pady", 4});

  Widget buttons = tk::make("ttk::frame", left);
  buttons.grid({"-row", 2, "-column", 0, "-columnspan", 2, "-pady", 6});
  int col = 0;
  for (auto [text, role] : std::vector<std::pair<const char*, const char*>>{
           {"开始接待", "primary"}, {"停止接待", "danger"}, {"保存", "outline-success"},
           {"删除", "danger-link"}, {"关闭", "secondary"}}) {
    tk::make("ttk::button", buttons, {"-text", text, "-style", tk::style(role, "TButton")})
        .grid({"-row", 0, "-column", col++, "-padx", 3});
  }
  // Set before the checkbutton exists, so that it is first drawn switched on; 1 is the default on
  // value.
  app.call({"set", "::emo", 1});
  tk::make("ttk::checkbutton", buttons,
           {"-text", "开启情景监控", "-variable", "::emo", "-style",
            tk::style("round-toggle", "TCheckbutton")})
      .grid({"-row", 1, "-column", 0, "-columnspan", 3, "-pady", 6, "-sticky", "w"});

  TableFrame table(left, {"商品标题", "知识库", "关键词"},
                   nlohmann::ordered_json::parse(
                       R"([["保温杯 500ml","默认知识库","保温，杯子"],["陶瓷碗","餐具知识库","碗，餐具"]])"));
  table.frame.grid({"-row", 3, "-column", 0, "-columnspan", 2, "-pady", 6});

  ScrollableTextFrame::Options text_size;
  text_size.height = 5;
  text_size.width = 40;
  ScrollableTextFrame text(left, text_size);
  text.widget.grid({"-row", 4, "-column", 0, "-columnspan", 2, "-sticky", "nsew"});
  text.insert_text("公告：欢迎使用栖蓝智能客服助手。\n支持千牛、拼多多、抖店、京东、闲鱼和微信。");

  Widget log_box = tk::make("ttk::labelframe", right, {"-text", "接待日志"});
  log_box.grid({"-row", 0, "-column", 0, "-sticky", "nsew"});
  auto log = std::make_shared<LoggerFrame>(log_box);
  // The messages include brackets, a dollar sign and a percent sign, which Tcl could take for
  // syntax, and an emoji written as its four UTF-8 bytes.
  log->info("开始接待：千牛、拼多多");
  log->warning("未设置默认知识库，请前往“知识库管理”中设置默认知识库");
  log->error("重启失败 [code=2] $HOME 100%");
  log->info("表情 \xF0\x9F\x98\x80 也能显示");

  Widget list_box = tk::make("ttk::labelframe", right, {"-text", "浏览器窗口"});
  list_box.grid({"-row", 1, "-column", 0, "-sticky", "nsew", "-pady", 8});
  ScrollFrame list(list_box, 120, 300);
  list.frame.grid({"-row", 0, "-column", 0, "-sticky", "nsew"});
  for (int i = 0; i < 8; ++i)
    tk::make("ttk::label", list.content_frame, {"-text", "拼多多商家后台 窗口 " + std::to_string(i + 1)})
        .grid({"-row", i, "-column", 0, "-sticky", "w"});

  // The text sought belongs to the last message logged, so the picture is not taken before that
  // one is in the widget. "end-1c" leaves out the newline that a Tk text always keeps at its end.
  app.run_until([&] {
    return log->text.call({"get", "1.0", "end-1c"}).find("也能显示") != std::string::npos;
  });
  // A busy X server may draw the window a little later: wait (5 s at the
  // most) until both glyphs are on the screen.
  Shot a, b;
  // Each round lets Tk handle its pending redraws, then grabs both labels afresh. Running out of
  // rounds is not an error here: the last pair of grabs goes on to the checks below, which decide.
  for (int i = 0; i < 100; ++i) {
    app.update();
    a = grab_widget(big1);
    b = grab_widget(big2);
    if (a.dark_pixels() > 100 && b.dark_pixels() > 100) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }

  // Chinese glyphs come from the CJK family, and differ from one another.
  EXPECT_EQ(app.call({"font", "actual", "微软雅黑 40", "-family"}), tk::kCjkFamily);
  // Empty means the display could not be opened or the image not read. Stopping here tells that
  // apart from a window drawn without glyphs.
  ASSERT_FALSE(a.rgb.empty());
  EXPECT_GT(a.dark_pixels(), 100);
  EXPECT_GT(b.dark_pixels(), 100);
  EXPECT_NE(a.rgb, b.rgb);

  Shot whole = grab(top.winfo_int("rootx"), top.winfo_int("rooty"), top.winfo_int("width"),
                    top.winfo_int("height"));
  ASSERT_FALSE(whole.rgb.empty());
  // When the variable is unset, the picture goes to ./screenshots/widgets.png under the working
  // directory.
  const char* bin = std::getenv("LQ_BINARY_DIR");
  std::filesystem::path dir = std::filesystem::path(bin ? bin : ".") / "screenshots";
  // An existing directory is fine, so repeated runs overwrite the same picture.
  std::filesystem::create_directories(dir);
  auto file = (dir / "widgets.png").string();
  // The last argument is the length of a row in bytes, three per pixel without padding: a width of
  // 980 gives 2940. The call returns 0 when the file cannot be written.
  ASSERT_TRUE(stbi_write_png(file.c_str(), whole.width, whole.height, 3, whole.rgb.data(),
                             whole.width * 3));
  std::printf("screenshot: %s\n", file.c_str());
}

}  // namespace
