// QrFrame: a captioned frame that shows a link as a QR code, centred or at
// its left edge with column 1 left to the caller.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tk/widget.h"

namespace lq::apps {

// A QR picture, black on white, one byte per pixel (0 black, 255 white),
// row by row.
struct QrImage {
  int version = 0;      // QR version 1 to 40
  int modules = 0;      // modules per side, without the quiet zone
  int module_size = 0;  // pixels per module
  int width = 0;        // pixels per side: (modules + 2) * module_size
  std::vector<std::uint8_t> pixels;
  bool dark(int x, int y) const { return pixels[static_cast<size_t>(y) * width + x] == 0; }
};

// Encodes `link` at error-correction level L in the smallest version that
// holds it and renders it with modules of the integer part of `size` pixels
// and a quiet zone of one module. None when the link does not fit version 40
// or the module size is below 1.
std::optional<QrImage> make_qr_image(const std::string& link, double size);

// The built-in support contact link (deployment setting
// "support_contact_url").
std::string default_contact_link();

class QrFrame {
 public:
  static constexpr const char* kDefaultText = "微信扫码添加好友进入答疑交流群";

  // `link` defaults to the built-in support contact link.
  QrFrame(const tk::Widget& master, std::optional<std::string> link = std::nullopt,
          std::string text = kDefaultText, double size = 7.5, bool center = true,
          const tk::Args& options = {});
  ~QrFrame();
  QrFrame(const QrFrame&) = delete;
  QrFrame& operator=(const QrFrame&) = delete;

  void creat_weights();

  tk::Widget master;
  tk::Widget widget;  // the labelled frame; the creator places it
  std::string link;
  std::string text;
  double size;
  bool center;
  std::optional<QrImage> img;  // none when the link could not be encoded
  std::string tk_img;          // the photo image shown ("" without a picture)
};

}  // namespace lq::apps
