/*
 * Exercises the picture path from pixels to its outlets: scaling, PNG, JPEG, BMP and base64
 * coding, screen capture to files and copying to the clipboard. Pictures are generated in memory,
 * written to a folder of this process where a path is needed, and decoded again so that size,
 * channels and pixels can be compared. The screen tests add a simulated backend of 400 x 300,
 * which must be installed before a pixel is read or the clipboard used, and is taken out again
 * afterwards.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "base/paths.h"
#include "platform/sim.h"
#include "tools/image.h"
#include "tools/screen.h"

namespace fs = std::filesystem;
using namespace lq::tools;
using lq::platform::Image;

namespace {

// px is one pixel and must hold exactly as many values as channels; it is appended w * h times, so
// another length would leave a buffer that does not fit the stated size.
Image solid(int w, int h, int channels, std::vector<std::uint8_t> px) {
  Image img;
  img.width = w;
  img.height = h;
  img.channels = channels;
  for (int i = 0; i < w * h; ++i) img.pixels.insert(img.pixels.end(), px.begin(), px.end());
  return img;
}

// Neighbours differ by 7 across, 13 down and 50 between channels, modulo 256, so a shifted row or
// swapped channels show up in a comparison.
Image gradient(int w, int h, int channels) {
  Image img;
  img.width = w;
  img.height = h;
  img.channels = channels;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int k = 0; k < channels; ++k) img.pixels.push_back(static_cast<std::uint8_t>((x * 7 + y * 13 + k * 50) % 256));
  return img;
}

struct TempDir : ::testing::Test {
  fs::path dir;
  void SetUp() override {
    dir = fs::path(testing::TempDir()) / ("tools_image_" + std::to_string(::getpid()));
    fs::create_directories(dir);
  }
  void TearDown() override { fs::remove_all(dir); }
  std::string write(const std::string& name, const std::vector<std::uint8_t>& bytes) {
    auto p = dir / name;
    std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    return p.string();
  }
};

// A 1x1 palette GIF whose only colour is transparent.
const char* kGif = "R0lGODlhAQABAIAAAP///wAAACH5BAEAAAAALAAAAAABAAEAAAICRAEAOw==";

}  // namespace

TEST(ImageSize, LongerSideCutTo1024WithDoubleTruncation) {
  struct Case {
    int w, h, ew, eh;
  };
  // The scale is a fraction, and both sides are cut down, not rounded: 768 * 1024 / 1366 is 575.7
  // and gives 575. For 1122 the scale 1024 / 1122 multiplied back lands just under 1024, hence
  // 1023. Pictures within the limit keep their size.
  const Case cases[] = {
      {2048, 1536, 1024, 768}, {1366, 768, 1024, 575}, {1920, 1080, 1024, 576}, {768, 1366, 575, 1024},
      {1024, 1024, 1024, 1024}, {300, 200, 300, 200},  {1122, 500, 1023, 456},  {1025, 10, 1024, 9},
      {5000, 2, 1024, 1},  // the shorter side keeps at least one pixel
  };
  for (auto& c : cases) {
    auto [w, h] = fit_within(c.w, c.h, 1024);
    EXPECT_EQ(w, c.ew) << c.w << "x" << c.h;
    EXPECT_EQ(h, c.eh) << c.w << "x" << c.h;
  }
}

TEST(Lanczos, SizeFlatColourAndRange) {
  for (int ch : {1, 2, 3, 4}) {
    Image img = gradient(37, 23, ch);
    // Shrinks both sides, shrinks the height alone, enlarges, and collapses to a single pixel.
    for (auto [w, h] : {std::pair{10, 7}, {37, 5}, {80, 50}, {1, 1}}) {
      Image out = lanczos_resize(img, w, h);
      EXPECT_EQ(out.width, w);
      EXPECT_EQ(out.height, h);
      EXPECT_EQ(out.channels, ch);
      EXPECT_EQ(out.pixels.size(), static_cast<size_t>(w * h * ch));
    }
  }
  // A flat picture stays exactly flat.
  Image flat = lanczos_resize(solid(64, 48, 3, {12, 200, 99}), 20, 15);
  // Exact equality holds only if the filter weights of each output pixel add up to one after
  // rounding. ASSERT stops at the first wrong pixel instead of reporting hundreds.
  for (size_t i = 0; i < flat.pixels.size(); i += 3) {
    ASSERT_EQ(flat.pixels[i], 12);
    ASSERT_EQ(flat.pixels[i + 1], 200);
    ASSERT_EQ(flat.pixels[i + 2], 99);
  }
  // A fine checkerboard averages to mid grey when halved.
  Image cb;
  cb.width = cb.height = 64;
  cb.channels = 1;
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 64; ++x) cb.pixels.push_back((x + y) % 2 ? 255 : 0);
  // From 64 to 16 each output pixel spans 4 x 4 source pixels, eight black and eight white, so the
  // mean is 127.5. Pixel (8, 8) lies far from the borders, where the filter is cut off.
  Image half = lanczos_resize(cb, 16, 16);
  EXPECT_NEAR(half.at(8, 8)[0], 127.5, 2);
  EXPECT_THROW(lanczos_resize(cb, 0, 5), ImageError);
}

TEST(Lanczos, TransparentColourDoesNotBleed) {
  // Left half opaque red; right half fully transparent with green stored.
  Image img = solid(40, 10, 4, {0, 255, 0, 0});
  for (int y = 0; y < 10; ++y)
    for (int x = 0; x < 20; ++x) {
      auto* p = img.at(x, y);
      p[0] = 255, p[1] = 0, p[2] = 0, p[3] = 255;
    }
  // 40 columns become 13, about 3.08 each, so output column 6 covers source columns 18.5 to 21.5
  // and mixes both halves. Its green stays 0 only if colours are weighted by alpha. Fully
  // transparent results are skipped, since their colour is not seen.
  Image out = lanczos_resize(img, 13, 4);
  for (int x = 0; x < 13; ++x) {
    if (out.at(x, 2)[3] > 0) {
      EXPECT_EQ(out.at(x, 2)[1], 0) << x;
    }
  }
}

TEST(Encoding, PngRoundTripKeepsChannels) {
  for (int ch : {1, 2, 3, 4}) {
    Image img = gradient(17, 9, ch);
    auto png = encode_png(img);
    ASSERT_GT(png.size(), 8u);
    EXPECT_EQ(png[1], 'P');
    Image back = decode_image(png);
    EXPECT_EQ(back.channels, ch);
    EXPECT_EQ(back.width, 17);
    EXPECT_EQ(back.pixels, img.pixels);
  }
  // JPEG is lossy and has no alpha, so only the drop from four channels to three is checked, not
  // the pixels.
  Image jpeg = decode_image(encode_jpeg(gradient(16, 16, 4)));
  EXPECT_EQ(jpeg.channels, 3);
  EXPECT_THROW(decode_image({1, 2, 3}), ImageError);
}

TEST(Encoding, DibBytesOfASmallPicture) {
  // 2 x 2: top row red, green; bottom row blue, white.
  Image img;
  img.width = 2;
  img.height = 2;
  img.channels = 3;
  img.pixels = {255, 0, 0, 0, 255, 0, 0, 0, 255, 255, 255, 255};
  std::vector<std::uint8_t> expect = {
      40, 0, 0, 0,  2, 0, 0, 0,  2, 0, 0, 0,  1, 0,  24, 0,  0, 0, 0, 0,  16, 0, 0, 0,
      0,  0, 0, 0,  0, 0, 0, 0,  0, 0, 0, 0,  0, 0, 0, 0,
      // bottom row first, blue-green-red, padded from 6 to 8 bytes
      255, 0, 0,  255, 255, 255,  0, 0,
      0, 0, 255,  0, 255, 0,  0, 0,
  };
  // The header takes 40 bytes; its image size of 16 is two rows of 8. A positive height means the
  // bottom row is stored first.
  EXPECT_EQ(dib_from_rgb(img), expect);

  auto bmp = encode_bmp(img);
  ASSERT_EQ(bmp.size(), 14 + expect.size());
  EXPECT_EQ(std::vector<std::uint8_t>(bmp.begin() + 14, bmp.end()), expect);
  EXPECT_EQ(bmp[0], 'B');
  // Offset of the pixels: 14 bytes of file header plus 40 of DIB header.
  EXPECT_EQ(bmp[10], 54);
  Image back = decode_image(bmp);
  EXPECT_EQ(back.pixels, img.pixels);

  // Row padding for widths 1..5.
  for (int w = 1; w <= 5; ++w)
    EXPECT_EQ(dib_from_rgb(solid(w, 3, 3, {1, 2, 3})).size(), 40u + 3 * ((w * 3 + 3) / 4 * 4)) << w;
}

TEST(Encoding, Base64) {
  struct Case {
    std::vector<std::uint8_t> in;
    const char* out;
  };
  // One and two left-over bytes need two and one padding signs. The pair 0xfb, 0xff splits into
  // 62, 63 and 60, which reaches both special characters, + and /.
  const Case cases[] = {{{}, ""},
                        {{'f'}, "Zg=="},
                        {{'f', 'o'}, "Zm8="},
                        {{'f', 'o', 'o'}, "Zm9v"},
                        {{'f', 'o', 'o', 'b', 'a', 'r'}, "Zm9vYmFy"},
                        {{0xfb, 0xff}, "+/8="}};
  for (auto& c : cases) {
    EXPECT_EQ(base64_encode(c.in), c.out);
    EXPECT_EQ(base64_decode(c.out), c.in);
  }
  std::vector<std::uint8_t> big(10000, 0xAB);
  // The text of 13,336 characters has to stay on one line, without the breaks that MIME encoders
  // insert.
  EXPECT_EQ(base64_encode(big).find('\n'), std::string::npos);
}

TEST_F(TempDir, ResizeAndEncodeImageForRecognition) {
  std::string large = write("large.png", encode_png(gradient(2048, 1536, 4)));
  Image out = decode_image(base64_decode(resize_and_encode_image(large)));
  EXPECT_EQ(out.width, 1024);
  EXPECT_EQ(out.height, 768);
  EXPECT_EQ(out.channels, 4);  // alpha kept

  Image small = gradient(300, 200, 3);
  std::string small_path = write("small.jpg.png", encode_png(small));  // the content decides the format
  Image same = decode_image(base64_decode(resize_and_encode_image(small_path)));
  // Equal pixels show that a picture under the limit is neither scaled nor passed through a lossy
  // format.
  EXPECT_EQ(same.pixels, small.pixels);

  std::string gif = write("a.gif", base64_decode(kGif));
  EXPECT_EQ(decode_image(base64_decode(resize_and_encode_image(gif))).width, 1);

  EXPECT_THROW(resize_and_encode_image((dir / "missing.png").string()), ImageError);
  std::string text = write("note.png", {'h', 'i'});
  EXPECT_THROW(resize_and_encode_image(text), ImageError);
}

TEST_F(TempDir, ResizeImageToBase64GivesRgbJpeg) {
  std::string sq = write("sq.png", encode_png(gradient(1000, 1000, 4)));
  auto bytes = base64_decode(resize_image_to_base64(sq, 800));
  ASSERT_GE(bytes.size(), 2u);
  // FF D8 is the marker that opens every JPEG stream.
  EXPECT_EQ(bytes[0], 0xFF);
  EXPECT_EQ(bytes[1], 0xD8);
  Image out = decode_image(bytes);
  EXPECT_EQ(out.width, 800);
  EXPECT_EQ(out.height, 800);
  EXPECT_EQ(out.channels, 3);

  std::string wide = write("wide.png", encode_png(gradient(1000, 500, 3)));
  Image w = decode_image(base64_decode(resize_image_to_base64(wide, 800)));
  EXPECT_EQ(w.width, 800);
  EXPECT_EQ(w.height, 400);
  std::string gif = write("p.gif", base64_decode(kGif));
  EXPECT_EQ(decode_image(base64_decode(resize_image_to_base64(gif, 800))).channels, 3);
}

TEST(Screen, ColourToleranceAndPointDistance) {
  struct Case {
    lq::platform::Color a, b;
    int d;
    bool near;
  };
  // Each channel must differ by strictly less than d: a difference of 3 fails at d = 3, and at d =
  // 0 even equal colours are not near.
  const Case cases[] = {
      {{10, 10, 10}, {12, 12, 12}, 3, true},  {{10, 10, 10}, {13, 10, 10}, 3, false},
      {{10, 10, 10}, {10, 10, 7}, 3, false},  {{0, 0, 0}, {9, 9, 9}, 10, true},
      {{0, 0, 0}, {9, 10, 9}, 10, false},     {{5, 6, 7}, {5, 6, 7}, 1, true},
      {{5, 6, 7}, {5, 6, 7}, 0, false},       {{255, 255, 255}, {253, 254, 255}, 3, true},
  };
  for (auto& c : cases) EXPECT_EQ(color_near(c.a, c.b, c.d), c.near) << c.a.r << "," << c.b.r << " d=" << c.d;
  EXPECT_TRUE(color_near(std::vector<int>{1, 2, 3, 99}, std::vector<int>{1, 2, 3, 0}));  // a fourth value is ignored
  EXPECT_THROW(color_near(std::vector<int>{1, 2}, std::vector<int>{1, 2, 3}), std::invalid_argument);

  EXPECT_DOUBLE_EQ(get_point_distance(lq::platform::Point{0, 0}, lq::platform::Point{3, 4}), 5.0);
  EXPECT_DOUBLE_EQ(get_point_distance(lq::platform::Point{7, -2}, lq::platform::Point{7, -2}), 0.0);
  EXPECT_DOUBLE_EQ(get_point_distance(std::vector<double>{0, 0}, std::vector<double>{-3, -4}), 5.0);
  EXPECT_THROW(get_point_distance(std::vector<double>{0, 0, 0}, std::vector<double>{1, 1}), std::invalid_argument);
}

namespace {

// The test keeps its own handle to the backend it installs, so it can paint the screen, lock the
// clipboard and read events while the code under test uses it. Each test gets a new fixture and
// thus a fresh screen.
struct SimScreen : TempDir {
  std::shared_ptr<lq::platform::SimBackend> sim = std::make_shared<lq::platform::SimBackend>(400, 300);
  void SetUp() override {
    // The base must run first: it sets dir, which the environment variable takes next.
    TempDir::SetUp();
    ::setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);
    lq::platform::install(sim);
  }
  void TearDown() override {
    lq::platform::install(nullptr);
    TempDir::TearDown();
  }
};

}  // namespace

TEST_F(SimScreen, PixelsAndCaptures) {
  sim->fill({0, 0, 400, 300}, {255, 255, 255});
  // Rectangles are left, top, right, bottom, with the last two outside: this one covers x 100 to
  // 199 and y 50 to 89.
  sim->fill({100, 50, 200, 90}, {7, 8, 9});
  EXPECT_EQ(get_pixel_color(5, 5), (lq::platform::Color{255, 255, 255}));
  EXPECT_EQ(get_pixel_color(150, 60), (lq::platform::Color{7, 8, 9}));
  // Columns run from 0 to 399, so 400 is the first one off the screen.
  EXPECT_THROW(get_pixel_color(400, 10), lq::platform::PlatformError);

  std::string a = capture_rectangle_to_file({90, 40, 210, 100});
  std::string b = capture_rectangle_to_file({90, 40, 210, 100});
  EXPECT_NE(a, b);
  for (auto& p : {a, b}) {
    EXPECT_EQ(fs::path(p).parent_path(), lq::base::private_temp_dir());
    EXPECT_TRUE(p.ends_with("_lanqi_screenshot.png")) << p;
  }
  struct stat st{};
  ASSERT_EQ(::stat(lq::base::private_temp_dir().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  Image shot = load_image(a);
  EXPECT_EQ(shot.width, 120);
  EXPECT_EQ(shot.height, 60);
  EXPECT_EQ(shot.channels, 3);
  EXPECT_EQ(shot.at(0, 0)[0], 255);
  // The capture starts at (90, 40), so its pixel (10, 10) is screen pixel (100, 50), the first of
  // the dark rectangle; 2 picks blue.
  EXPECT_EQ(shot.at(10, 10)[2], 9);
  {
    // The file belongs to this object and goes when the scope ends.
    TempFile t(a);
  }
  EXPECT_FALSE(fs::exists(a));
  remove_temp_file(b);

  // Left-overs of an earlier run go; fresh files stay.
  std::string old_one = capture_rectangle_to_file({0, 0, 2, 2});
  fs::last_write_time(old_one, fs::file_time_type::clock::now() - std::chrono::hours(2));
  std::string fresh = capture_rectangle_to_file({0, 0, 2, 2});
  remove_old_temp_files(std::chrono::hours(1));
  EXPECT_FALSE(fs::exists(old_one));
  EXPECT_TRUE(fs::exists(fresh));
  remove_temp_file(fresh);

  // Counted before and after, so a refused capture of zero width cannot leave an empty file
  // behind.
  auto before = std::distance(fs::directory_iterator(lq::base::private_temp_dir()), fs::directory_iterator());
  EXPECT_THROW(capture_rectangle_to_file({10, 10, 10, 50}), lq::platform::PlatformError);
  EXPECT_EQ(std::distance(fs::directory_iterator(lq::base::private_temp_dir()), fs::directory_iterator()), before);
}

TEST_F(SimScreen, PicturesReachTheClipboardAs24BitDibsOverWhite) {
  // Transparent with black stored, half-transparent red, opaque blue.
  Image img = solid(3, 1, 4, {0, 0, 0, 0});
  std::uint8_t* p = img.at(1, 0);
  p[0] = 255, p[1] = 0, p[2] = 0, p[3] = 128;
  p = img.at(2, 0);
  p[0] = 0, p[1] = 0, p[2] = 255, p[3] = 255;
  std::string png = write("t.png", encode_png(img));
  copy_image_to_clipboard(png);
  auto dib = lq::platform::clipboard().dib();
  ASSERT_TRUE(dib);
  // Three pixels take 9 bytes, padded to 12 for a row length divisible by four.
  ASSERT_EQ(dib->size(), 40u + 12);
  EXPECT_EQ((*dib)[4], 3);   // width
  EXPECT_EQ((*dib)[14], 24); // bits a pixel
  std::vector<std::uint8_t> row(dib->begin() + 40, dib->begin() + 49);
  // Stored as blue, green, red. The clear pixel turns white; alpha 128 leaves 127 / 255 of the
  // white, so red becomes 127, 127, 255; blue stays as it is.
  EXPECT_EQ(row, (std::vector<std::uint8_t>{255, 255, 255, 127, 127, 255, 255, 0, 0}));

  std::string gif = write("p.gif", base64_decode(kGif));
  copy_image_to_clipboard(gif);
  dib = lq::platform::clipboard().dib();
  ASSERT_TRUE(dib);
  EXPECT_EQ((*dib)[4], 1);
  EXPECT_EQ((*dib)[8], 1);
  EXPECT_EQ((*dib)[14], 24);

  // Another program holds the clipboard: the call fails, the content stays.
  sim->lock_clipboard(true);
  EXPECT_THROW(copy_image_to_clipboard(png), lq::platform::PlatformError);
  sim->lock_clipboard(false);
  // Width 1 is the GIF copied before; the refused picture is 3 wide, so the two cannot be
  // confused.
  EXPECT_EQ((*lq::platform::clipboard().dib())[4], 1);

  // An unreadable picture fails before the clipboard is touched.
  sim->clear_events();
  // Events were cleared just above, so an empty list speaks for this call alone.
  EXPECT_THROW(copy_image_to_clipboard((dir / "missing.png").string()), ImageError);
  EXPECT_TRUE(sim->events().empty());
}
