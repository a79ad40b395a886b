// Pictures: decoding, Lanczos scaling, PNG/JPEG/BMP encoding, base64, and
// the encodings that the image-recognition call and the clipboard take.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "platform/platform.h"

namespace lq::tools {

using platform::Image;

// A file that is missing or no picture, or a picture that cannot be encoded.
class ImageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Decodes a picture file (PNG, JPEG, GIF's first frame, BMP, ...) in its own
// channel layout: 1 grey, 2 grey+alpha, 3 RGB, 4 RGBA (a palette picture
// comes out as RGB, or RGBA when it has a transparent colour).
Image load_image(const std::string& path);
Image decode_image(const std::vector<std::uint8_t>& bytes);

// Separable Lanczos-3 scaling to exactly `width` x `height` (both >= 1).
// Pictures with alpha are filtered with premultiplied colour.
Image lanczos_resize(const Image& img, int width, int height);

// The size of a picture of w x h whose longer side is cut down to `max_side`:
// each side times (max_side / longer side) in double precision, truncated,
// at least 1; unchanged when both sides fit.
std::pair<int, int> fit_within(int w, int h, int max_side);

// Same channel layout converted: to RGB (alpha dropped, grey spread).
Image to_rgb(const Image& img);
// To RGB with transparent areas composited over white.
Image flatten_on_white(const Image& img);

std::vector<std::uint8_t> encode_png(const Image& img);
std::vector<std::uint8_t> encode_jpeg(const Image& img, int quality = 75);  // RGB or grey
std::vector<std::uint8_t> encode_bmp(const Image& img);                     // via to_rgb: 24-bit

// A device-independent bitmap of an RGB picture: a 40-byte BITMAPINFOHEADER
// (24 bits a pixel, no compression) and the rows bottom first, blue, green,
// red, each row padded to a multiple of four bytes.
std::vector<std::uint8_t> dib_from_rgb(const Image& rgb);

// Standard base64 (RFC 4648 alphabet, padded, no line breaks).
std::string base64_encode(const std::vector<std::uint8_t>& bytes);
std::vector<std::uint8_t> base64_decode(const std::string& text);

// The picture scaled so its longer side is at most 1024 pixels (Lanczos),
// encoded as PNG in its own channel layout, as base64. ImageError for a
// missing or unreadable file.
std::string resize_and_encode_image(const std::string& image_path);

// The picture scaled to at most `max_size` on its longer side, as RGB JPEG,
// as base64.
std::string resize_image_to_base64(const std::string& image_path, int max_size);

}  // namespace lq::tools
