// A captioned frame showing a QR code of a link (version 1 upward as the
// link needs, error correction L, a border of one module, black on white).
#pragma once

#include <string>
#include <vector>

#include "tk/widget.h"

namespace lq::apps::monitor {

// The code's modules, row by row (true: black), without the border; empty
// when the link cannot be encoded.
std::vector<std::vector<bool>> qr_modules(const std::string& link);

// Builds the frame in `master`; the caller places `frame`.
struct QrFrame {
  QrFrame(const tk::Widget& master, const std::string& link, const std::string& text, int module_px = 5);
  tk::Widget frame;
  tk::Widget canvas;
  int size = 0;  // modules per side, 0 when nothing was drawn
};

}  // namespace lq::apps::monitor
