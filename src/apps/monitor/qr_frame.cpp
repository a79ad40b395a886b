/*
 * Turns a link into a matrix of black and white modules with libqrencode and paints that matrix on
 * a Tk canvas, one rectangle for each black module.
 */
#include "apps/monitor/qr_frame.h"

#include <qrencode.h>

namespace lq::apps::monitor {

std::vector<std::vector<bool>> qr_modules(const std::string& link) {
  std::vector<std::vector<bool>> out;
  if (link.empty()) return out;
  QRcode* code = QRcode_encodeString8bit(link.c_str(), 1, QR_ECLEVEL_L);
  if (!code) return out;
  int w = code->width;
  out.assign(w, std::vector<bool>(w, false));
  for (int y = 0; y < w; ++y)
    for (int x = 0; x < w; ++x) out[y][x] = code->data[y * w + x] & 1;
  // The modules are copied out by now; the library allocated the code and needs it handed back.
  QRcode_free(code);
  return out;
}

QrFrame::QrFrame(const tk::Widget& master, const std::string& link, const std::string& text, int module_px) {
  frame = tk::make("ttk::labelframe", master, {"-text", text});
  auto modules = qr_modules(link);
  size = static_cast<int>(modules.size());
  // Two extra modules leave a border of one on each side: 21 modules at 5 pixels give (21 + 2) * 5
  // = 115 pixels.
  int side = (size + 2) * module_px;
  canvas = tk::make("canvas", frame, {"-width", side, "-height", side, "-background", "white", "-highlightthickness", 0});
  canvas.pack({"-padx", 5, "-pady", 5});
  for (int y = 0; y < size; ++y) {
    for (int x = 0; x < size; ++x) {
      if (!modules[y][x]) continue;
      int x0 = (x + 1) * module_px, y0 = (y + 1) * module_px;
      canvas.call({"create", "rectangle", x0, y0, x0 + module_px, y0 + module_px, "-fill", "black", "-width", 0});
    }
  }
}

}  // namespace lq::apps::monitor
