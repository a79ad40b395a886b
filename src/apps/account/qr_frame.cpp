/*
 * Turns a link into a QR picture and shows it in a captioned Tk frame. make_qr_image does the
 * encoding and drawing without touching Tk, and an empty result stands for every refusal or
 * failure. The frame's constructor makes the labelled frame, then creat_weights draws the picture,
 * hands it to Tk as a photo image and grids a label with it, or with an error text when there is
 * no picture. The photo's name stays in `tk_img`, which the destructor uses to delete it.
 */
#include "apps/account/qr_frame.h"

#include <qrencode.h>

#include <cmath>
#include <memory>

#include "config/deploy.h"

namespace lq::apps {

namespace {

struct QrFree {
  void operator()(QRcode* q) const { QRcode_free(q); }
};
struct InputFree {
  void operator()(QRinput* q) const { QRinput_free(q); }
};

std::unique_ptr<QRcode, QrFree> encode(const std::string& link) {
  if (link.empty()) {
    // The generator refuses empty text as a string; an empty input still
    // gives the version-1 symbol.
    std::unique_ptr<QRinput, InputFree> in(QRinput_new2(0, QR_ECLEVEL_L));
    if (!in) return nullptr;
    return std::unique_ptr<QRcode, QrFree>(QRcode_encodeInput(in.get()));
  }
  // Version 0 lets the library pick the smallest symbol that fits; the final 1 keeps upper and
  // lower case apart, which links need.
  return std::unique_ptr<QRcode, QrFree>(QRcode_encodeString(link.c_str(), 0, QR_ECLEVEL_L, QR_MODE_8, 1));
}

// Gives each picture its own Tk image names, so that two frames open at once never draw into the
// same image.
int g_photo_counter = 0;

}  // namespace

std::optional<QrImage> make_qr_image(const std::string& link, double size) {
  // Written as a negated test so that a NaN size is refused too.
  if (!(size >= 1)) return std::nullopt;
  // The text goes to the encoder as a C string, which would end at the first NUL and silently
  // encode a shortened link.
  if (link.find('\0') != std::string::npos) return std::nullopt;
  auto code = encode(link);
  if (!code) return std::nullopt;
  QrImage img;
  img.version = code->version;
  img.modules = code->width;
  img.module_size = static_cast<int>(std::floor(size));
  // With 21 modules (version 1) and a size of 7.5, a module is 7 pixels and a side is (21 + 2) * 7
  // = 161.
  img.width = (img.modules + 2) * img.module_size;
  img.pixels.assign(static_cast<size_t>(img.width) * img.width, 255);
  const int m = img.module_size;
  for (int y = 0; y < img.modules; ++y)
    for (int x = 0; x < img.modules; ++x) {
      // Only the lowest bit of a module's byte tells dark from light; the others carry the
      // library's own marks.
      if (!(code->data[y * img.modules + x] & 1)) continue;
      for (int dy = 0; dy < m; ++dy) {
        // The + 1 skips the quiet zone: at 7 pixels a module, module (0, 0) covers pixels 7 to 13
        // both ways.
        std::uint8_t* row = &img.pixels[static_cast<size_t>((y + 1) * m + dy) * img.width];
        std::fill(row + (x + 1) * m, row + (x + 2) * m, 0);
      }
    }
  return img;
}

std::string default_contact_link() { return lq::config::current().get("support_contact_url"); }

QrFrame::QrFrame(const tk::Widget& master_, std::optional<std::string> link_, std::string text_, double size_,
                 bool center_, const tk::Args& options)
    : master(master_),
      link(link_ ? std::move(*link_) : default_contact_link()),
      text(std::move(text_)),
      size(size_),
      center(center_) {
  widget = tk::make("ttk::labelframe", master, options);
  creat_weights();
}

QrFrame::~QrFrame() {
  // Tk keeps a photo image after the label showing it is destroyed, so it must be deleted by name,
  // unless the interpreter has already gone.
  if (!tk_img.empty() && tk::App::exists()) tk::App::get().try_call({"image", "delete", tk_img});
}

void QrFrame::creat_weights() {
  auto& app = tk::App::get();
  img = make_qr_image(link, size);
  widget.configure({"-text", text});
  tk::Widget label;
  if (img) {
    // One pixel per module with the quiet zone, then enlarged by the module
    // size: the rows travel as a Tcl list of our own colour words.
    const int n = img->modules + 2, m = img->module_size;
    std::string rows;
    rows.reserve(static_cast<size_t>(n) * (n * 8 + 3));
    for (int y = 0; y < n; ++y) {
      rows += '{';
      for (int x = 0; x < n; ++x) {
        // All pixels of a module share one colour, so its top left pixel is enough.
        bool dark = img->dark(x * m, y * m);
        rows += dark ? "#000000 " : "#ffffff ";
      }
      rows += "} ";
    }
    std::string small = "lq_qr_small" + std::to_string(++g_photo_counter);
    app.call({"image", "create", "photo", small, "-width", n, "-height", n});
    app.call({small, "put", rows, "-to", 0, 0});
    // Uses the number already taken for the small image, without counting up again.
    tk_img = "lq_qr_photo" + std::to_string(g_photo_counter);
    app.call({"image", "create", "photo", tk_img, "-width", img->width, "-height", img->width});
    app.call({tk_img, "copy", small, "-zoom", m, m});
    app.call({"image", "delete", small});
    label = tk::make("ttk::label", widget, {"-image", tk_img});
  } else {
    label = tk::make("ttk::label", widget, {"-text", "二维码生成失败"});
  }
  if (center) {
    label.configure({"-anchor", "center"});
    label.grid({"-row", 0, "-column", 0, "-padx", 0, "-pady", 0, "-sticky", "nsew"});
    widget.grid_columnconfigure(0, {"-weight", 1});
    widget.grid_rowconfigure(0, {"-weight", 3});
  } else {
    label.configure({"-anchor", "w"});
    label.grid({"-row", 0, "-column", 0, "-rowspan", 2, "-padx", 0, "-pady", 0, "-sticky", "nsw"});
  }
}

}  // namespace lq::apps
