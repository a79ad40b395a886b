// The account windows' rules without a display: form tests, notice width by
// display scale, invited-user rows, service results, and the QR picture.
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb_image_write.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "apps/account/logic.h"
#include "apps/account/qr_frame.h"
#include "apps_account/zbar.h"
#include "config/deploy.h"

namespace {

using namespace lq::apps::account;
using lq::apps::make_qr_image;
using lq::apps::QrImage;
using ojson = nlohmann::ordered_json;
namespace fs = std::filesystem;

// The table fixes the accepted shape. Among numbers that are otherwise well formed the second
// digit decides: 13 and 19 pass, while 10, 11 and 12 fail. One trailing newline is let through, as
// `$` does in many regular expressions, but two newlines or a space at either end are refused, so
// the check trims nothing for its caller.
TEST(FormTests, PhoneNumber) {
  struct Case {
    std::string number;
    bool ok;
  } cases[] = {
      {"13800000000", true},   {"19912345678", true},   {"13912345678\n", true},
      {"12912345678", false},  {"11912345678", false},  {"10912345678", false},
      {"1391234567", false},   {"139123456789", false}, {" 13912345678", false},
      {"13912345678 ", false}, {"139 12345678", false}, {"+8613912345678", false},
      {"23912345678", false},  {"", false},             {"13912345678\n\n", false},
      {"1391234567a", false},
      // "\d" takes any decimal digit character, as the regular expression does.
      {"139１２３４５６７８", true},
  };
  // The brackets make a leading or trailing space or newline visible in the failure text.
  for (const auto& c : cases) EXPECT_EQ(check_number(c.number), c.ok) << "[" << c.number << "]";
}

// The wanted length is an argument: "1234" passes for 4 digits and fails for 6. Length is counted
// in characters, since the four full-width digits pass although each takes three bytes in UTF-8.
TEST(FormTests, SmsCode) {
  struct Case {
    std::string code;
    int digits;
    bool ok;
  } cases[] = {
      {"1234", 4, true},  {"0000", 4, true},    {"123", 4, false},  {"12345", 4, false},
      {"12a4", 4, false}, {" 1234", 4, false},  {"1234\n", 4, true}, {"", 4, false},
      {"１２３４", 4, true}, {"123456", 6, true}, {"1234", 6, false},
  };
  for (const auto& c : cases) EXPECT_EQ(check_code(c.code, c.digits), c.ok) << "[" << c.code << "]";
}

// Each call repairs one more input than the last, so the expected message moves from passwords to
// number to code and ends as an empty text. The first argument tells whether the two passwords
// agree; with false there, the equally wrong number and code stay unmentioned.
TEST(FormTests, OnlyTheFirstFailingTestIsReported) {
  EXPECT_EQ(first_form_error(false, "bad", "x"), kPasswordsDiffer);
  EXPECT_EQ(first_form_error(true, "bad", "x"), kBadNumber);
  EXPECT_EQ(first_form_error(true, "13800000000", "123"), kBadCode);
  EXPECT_EQ(first_form_error(true, "13800000000", "1234"), "");
}

TEST(Display, NoticeWidthByScale) {
  struct Case {
    double ppi;
    int scale, width;
  } cases[] = {{96, 100, 30}, {120, 125, 26}, {144, 150, 25}, {168, 175, 26}, {192, 200, 26}, {72, 75, 30}};
  // The two functions are used as a chain, from pixels per inch to a percentage to a width. For
  // 120 ppi that is 120 / 96 * 100 = 125, which lies between 120 and 130 and gives 26. For 96 ppi
  // it is 100, which lies in no band and gives the default of 30.
  for (const auto& c : cases) {
    EXPECT_EQ(scale_fator_of(c.ppi), c.scale) << c.ppi;
    EXPECT_EQ(notice_width(c.scale), c.width) << c.ppi;
  }
  // The bands leave out their ends.
  for (int s : {120, 130, 145, 155, 170, 180, 95, 105, 195, 205}) EXPECT_EQ(notice_width(s), 30) << s;
  // Together with the ends tested above, these loops fix four open bands: 120 to 130, 145 to 155,
  // 170 to 180 and 195 to 205. The second one is narrower by a character than the others.
  for (int s = 121; s <= 129; ++s) EXPECT_EQ(notice_width(s), 26) << s;
  for (int s = 146; s <= 154; ++s) EXPECT_EQ(notice_width(s), 25) << s;
  for (int s = 171; s <= 179; ++s) EXPECT_EQ(notice_width(s), 26) << s;
  for (int s = 196; s <= 204; ++s) EXPECT_EQ(notice_width(s), 26) << s;
  // 95.9 / 96 * 100 is about 99.9, which rounding would turn into 100.
  EXPECT_EQ(scale_fator_of(95.9), 99);  // cut, not rounded
}

// The address decides which caption is used. Without one the fixed caption stands even if a name
// is set; with one the name is shown as it is, so an empty name gives a blank button.
TEST(Display, CooperationCaption) {
  EXPECT_EQ(invite_text("", ""), "代理与合作");
  EXPECT_EQ(invite_text("", "合作伙伴"), "代理与合作");
  EXPECT_EQ(invite_text("https://example.invalid/p", "合作伙伴"), "合作伙伴");
  EXPECT_EQ(invite_text("https://example.invalid/p", ""), "");
}

// A name keeps its first seven characters and always gains four asterisks, so a shorter one such
// as "1391" is shown whole before them. The time keeps its first ten characters, which cuts
// "2024-05-07 09:03:07" to its date.
TEST(Display, InvitedRows) {
  auto row = invited_row(ojson{{"username", "13912345678"}, {"creat_time", "2024-05-07 09:03:07"}, {"spent_money", 12.5}});
  EXPECT_EQ(row.name, "1391234****");
  EXPECT_EQ(row.time, "2024-05-07");
  EXPECT_EQ(row.money, "12.5");
  row = invited_row(ojson{{"username", "1391"}, {"creat_time", "2024"}, {"spent_money", "0.10"}});
  EXPECT_EQ(row.name, "1391****");
  EXPECT_EQ(row.time, "2024");
  EXPECT_EQ(row.money, "0.10");  // as it came, unrounded
  // Eight characters of three bytes each: a cut after seven bytes would fall inside the third one.
  // The time and the money come as JSON numbers here and are turned into text; 1700000000 has
  // exactly ten digits, so the cut leaves it whole.
  row = invited_row(ojson{{"username", "张三李四王五赵六"}, {"creat_time", 1700000000}, {"spent_money", 3}});
  EXPECT_EQ(row.name, "张三李四王五赵****");  // characters, not bytes
  EXPECT_EQ(row.time, "1700000000");
  EXPECT_EQ(row.money, "3");
  row = invited_row(ojson::object());  // keys missing: blanks
  EXPECT_EQ(row.name, "****");
  EXPECT_EQ(row.time, "");
  EXPECT_EQ(row.money, "");
}

// Success is the number 1 and nothing else: the text "1" does not count. A refusal message needs
// both `code` and `msg`, and a result that is no object, such as false, is neither a success nor a
// refusal with words.
TEST(Results, DoneAndRefusals) {
  EXPECT_TRUE(is_done(ojson{{"code", 1}, {"msg", "ok"}}));
  EXPECT_FALSE(is_done(ojson{{"code", "1"}}));
  EXPECT_FALSE(is_done(ojson{{"code", 2}, {"msg", "网络请求失败"}}));
  EXPECT_FALSE(is_done(false));
  EXPECT_EQ(refusal_message(ojson{{"code", 0}, {"msg", "验证码错误或已过期"}}), "验证码错误或已过期");
  EXPECT_EQ(refusal_message(ojson{{"msg", "没有code"}}), std::nullopt);
  EXPECT_EQ(refusal_message(ojson{{"code", 0}}), std::nullopt);
  EXPECT_EQ(refusal_message(false), std::nullopt);
}

// ---------------------------------------------------------------- QR picture

fs::path write_png(const QrImage& img, const std::string& name) {
  // The process id keeps test binaries that run side by side from writing the same file.
  fs::path p = fs::path(::testing::TempDir()) / ("apps_account_" + std::to_string(::getpid()) + "_" + name + ".png");
  // One channel of one byte for each pixel, with rows packed tightly, so the row stride equals the
  // width.
  stbi_write_png(p.c_str(), img.width, img.width, 1, img.pixels.data(), img.width);
  return p;
}

// The width is (modules + 2) * module size, the 2 being the border of one module on either side.
// For the empty text that is (21 + 2) * 7 = 161, because 7.5 is cut to 7 pixels.
TEST(QrImage, SizesAndVersions) {
  auto empty = make_qr_image("", 7.5);
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->version, 1);
  EXPECT_EQ(empty->modules, 21);
  EXPECT_EQ(empty->module_size, 7);
  EXPECT_EQ(empty->width, 161);

  auto a = make_qr_image("http://127.0.0.1:8765/contact", 7.5);
  auto b = make_qr_image("http://127.0.0.1:8765/contact", 7);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->pixels, b->pixels);
  EXPECT_EQ(a->width, (a->modules + 2) * 7);

  auto longer = make_qr_image("https://example.invalid/" + std::string(200, 'x'), 7.5);
  ASSERT_TRUE(longer);
  EXPECT_GT(longer->version, a->version);
  EXPECT_GT(longer->width, a->width);

  auto small = make_qr_image("http://127.0.0.1:8765/contact", 3);
  ASSERT_TRUE(small);
  EXPECT_EQ(small->width, (small->modules + 2) * 3);

  EXPECT_FALSE(make_qr_image("x", 0.5));                     // modules below one pixel
  EXPECT_FALSE(make_qr_image(std::string(8000, 'x'), 7.5));  // beyond version 40
}

// The loop walks the four outermost pixel lines. Pixel 6 is the last of the seven border pixels
// and pixel 7 the first of the code itself.
TEST(QrImage, QuietZoneOfOneModuleAndFinderAtTheCorner) {
  auto img = make_qr_image("", 7.5);
  ASSERT_TRUE(img);
  for (int i = 0; i < img->width; ++i) {
    EXPECT_FALSE(img->dark(i, 0));
    EXPECT_FALSE(img->dark(0, i));
    EXPECT_FALSE(img->dark(i, img->width - 1));
    EXPECT_FALSE(img->dark(img->width - 1, i));
  }
  // The finder pattern starts right after the one-module border.
  EXPECT_FALSE(img->dark(6, 6));
  EXPECT_TRUE(img->dark(7, 7));
  // 7 + 6 * 7 = 49 is the first pixel of the seventh module, the far end of the finder's top edge.
  EXPECT_TRUE(img->dark(7 + 6 * 7, 7));
}

// Reads the finished picture with a separate decoder, so wrong modules, a wrong scale or a missing
// border would show up as a different text or none.
TEST(QrImage, DecodesBackToItsLink) {
  struct Case {
    std::string link;
    double size;
  } cases[] = {
      {"http://127.0.0.1:8765/contact", 7.5},
      {"http://127.0.0.1:8765/contact", 3},
      {"https://work.weixin.qq.example/ca/cawcde0123456789abcdef?from=lanqi&x=1", 7.5},
      {"", 7.5},
  };
  int n = 0;
  for (const auto& c : cases) {
    auto img = make_qr_image(c.link, c.size);
    ASSERT_TRUE(img);
    fs::path png = write_png(*img, "decode" + std::to_string(n++));
    EXPECT_EQ(apps_account_test::zbar_decode(png), c.link) << c.link << " @" << c.size;
    // The second removal covers a text file named after the picture; removing a file that is not
    // there is no error.
    fs::remove(png);
    fs::remove(png.string() + ".txt");
  }
}

}  // namespace
