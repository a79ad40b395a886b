// The contact code frame: the Tk photo it shows decodes back to its link at
// the frame's pixel size, and its two layouts.
#include "apps/account/qr_frame.h"
#include "apps_account/gui_fixture.h"
#include "apps_account/zbar.h"

namespace apps_account_test {
namespace {

using lq::apps::QrFrame;

// Decodes what Tk holds rather than the frame's own `img`, so the step from pixels to photo is
// tested too.
class QrFrameTest : public AccountGuiTest {
 protected:
  // Writes the frame's photo to a PNG and decodes it with zbar.
  std::string decode(const QrFrame& f) {
    // The counter gives each picture its own file. They lie under the test's root folder, which
    // TearDown removes.
    fs::path png = root / ("qr" + std::to_string(++n_) + ".png");
    lq::tk::App::get().call({f.tk_img, "write", png.string(), "-format", "png"});
    return zbar_decode(png);
  }
  // `what` is the Tk image subcommand, "width" or "height"; Tk answers in text, hence the
  // conversion.
  static int photo_size(const QrFrame& f, const char* what) {
    return std::stoi(lq::tk::App::get().call({"image", what, f.tk_img}));
  }
  int n_ = 0;
};

// With only a parent given, the link comes from the deploy settings and the size gives modules of
// 7 pixels. The stretched label and the weighted row and column let the code's cell take up spare
// room, which keeps it centred.
TEST_F(QrFrameTest, DefaultFrameShowsTheSupportLinkCentred) {
  QrFrame f(lq::tk::root());
  EXPECT_EQ(f.link, deploy.get("support_contact_url"));
  EXPECT_EQ(f.link, params->wechat_url.get());
  EXPECT_EQ(f.text, "微信扫码添加好友进入答疑交流群");
  EXPECT_EQ(text_of(f.widget), f.text);
  ASSERT_TRUE(f.img);
  EXPECT_EQ(f.img->module_size, 7);
  EXPECT_EQ(photo_size(f, "width"), (f.img->modules + 2) * 7);
  EXPECT_EQ(photo_size(f, "height"), photo_size(f, "width"));
  EXPECT_EQ(decode(f), f.link);

  auto children = f.widget.children();
  ASSERT_EQ(children.size(), 1u);
  EXPECT_EQ(children[0].cget("-image"), f.tk_img);
  EXPECT_EQ(grid_option(children[0], "-sticky"), "nesw");
  auto& app = lq::tk::App::get();
  EXPECT_EQ(app.call({"grid", "columnconfigure", f.widget.path(), 0, "-weight"}), "1");
  EXPECT_EQ(app.call({"grid", "rowconfigure", f.widget.path(), 0, "-weight"}), "3");
}

// The last argument turns centring off: the label holds to the left edge, spans two rows, and its
// column has weight 0, so spare width goes elsewhere. The link carries percent escapes and an
// ampersand to show that they pass through unchanged.
TEST_F(QrFrameTest, MainWindowLayoutAtThreePixelModules) {
  const std::string link = "http://127.0.0.1:8765/contact?group=%E7%AD%94%E7%96%91&v=2";
  QrFrame f(lq::tk::root(), link, "微信扫码添加好友进入答疑交流群", 3, false);
  ASSERT_TRUE(f.img);
  EXPECT_EQ(photo_size(f, "width"), (f.img->modules + 2) * 3);
  EXPECT_EQ(decode(f), link);
  auto label = f.widget.children().at(0);
  EXPECT_EQ(grid_option(label, "-sticky"), "nsw");
  EXPECT_EQ(grid_option(label, "-rowspan"), "2");
  EXPECT_EQ(label.cget("-anchor"), "w");
  EXPECT_EQ(lq::tk::App::get().call({"grid", "columnconfigure", f.widget.path(), 0, "-weight"}), "0");
}

// An empty link that is passed on purpose is not replaced by the default one. It gives the
// smallest code, (21 + 2) * 7 = 161 pixels wide.
TEST_F(QrFrameTest, EmptyLinkAndCaptionReplacement) {
  QrFrame f(lq::tk::root(), std::string());
  ASSERT_TRUE(f.img);
  EXPECT_EQ(f.img->version, 1);
  EXPECT_EQ(photo_size(f, "width"), 161);
  EXPECT_EQ(decode(f), "");

  auto& app = lq::tk::App::get();
  // The photo's data before the caption changes. Configuring the widget alters only what is
  // displayed: `text` keeps the value from construction and the picture stays the same.
  std::string before = app.call({f.tk_img, "data"});
  f.widget.configure({"-text", "微信扫码添加好友获取账号"});
  EXPECT_EQ(text_of(f.widget), "微信扫码添加好友获取账号");
  EXPECT_EQ(f.text, "微信扫码添加好友进入答疑交流群");
  EXPECT_EQ(app.call({f.tk_img, "data"}), before);

  // 7.5 and 7 give the same picture.
  QrFrame a(lq::tk::root(), std::string("x"), "a", 7.5), b(lq::tk::root(), std::string("x"), "b", 7);
  EXPECT_EQ(app.call({a.tk_img, "data"}), app.call({b.tk_img, "data"}));
}

// The frame object owns its photo in the interpreter. The inner block ends the object's life, and
// the image must go with it, or each rebuilt frame would leave one behind.
TEST_F(QrFrameTest, PhotoGoesWithTheFrameObject) {
  std::string name;
  {
    QrFrame f(lq::tk::root());
    name = f.tk_img;
    EXPECT_NE(lq::tk::App::get().call({"image", "names"}).find(name), std::string::npos);
  }
  // The space after the name stops a longer name with the same beginning from matching, as
  // "image1" would inside "image12". Asking for the width settles it for a name at the end of the
  // list too, since Tk fails that call for an unknown image.
  EXPECT_EQ(lq::tk::App::get().call({"image", "names"}).find(name + " "), std::string::npos);
  EXPECT_FALSE(lq::tk::App::get().try_call({"image", "width", name}));
}

}  // namespace
}  // namespace apps_account_test
