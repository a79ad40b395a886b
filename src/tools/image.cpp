/*
 * Converts pictures between file bytes, raw samples and encoded output, using stb for the codecs
 * and libsodium for base64. Raw pictures hold interleaved 8-bit samples, rows top first without
 * padding, and the index arithmetic throughout depends on that layout. The two path-taking
 * functions at the end chain loading, fitting, scaling, encoding and base64, while the other steps
 * also work alone. Pictures that cannot be read, scaled or encoded raise ImageError; bad base64
 * raises std::invalid_argument.
 */
#include "tools/image.h"

#include <sodium.h>
#include <stb_image.h>
#include <stb_image_write.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>
#include <numbers>

namespace lq::tools {

namespace {

// Takes over the stb buffer: the samples are copied into the Image and the buffer is freed. Null
// means that decoding failed, and stb's reason goes into the exception.
Image from_stb(unsigned char* data, int w, int h, int channels, const std::string& what) {
  if (!data) {
    const char* why = stbi_failure_reason();
    throw ImageError("cannot read picture " + what + ": " + (why ? why : "unknown"));
  }
  Image img;
  img.width = w;
  img.height = h;
  img.channels = channels;
  img.pixels.assign(data, data + static_cast<size_t>(w) * h * channels);
  stbi_image_free(data);
  return img;
}

// stb may call this several times for one picture, so each block is appended to the vector passed
// as ctx.
void sink(void* ctx, void* data, int size) {
  auto* out = static_cast<std::vector<std::uint8_t>*>(ctx);
  auto* p = static_cast<std::uint8_t*>(data);
  out->insert(out->end(), p, p + size);
}

double lanczos3(double x) {
  x = std::fabs(x);
  // The limit at zero, where the formula below would divide zero by zero.
  if (x < 1e-12) return 1.0;
  if (x >= 3.0) return 0.0;
  double px = std::numbers::pi * x;
  return 3.0 * std::sin(px) * std::sin(px / 3.0) / (px * px);
}

// Weights of one output position along one axis.
struct Taps {
  // Source index that w[0] applies to; w[j] belongs to first + j.
  int first = 0;
  std::vector<double> w;
};

std::vector<Taps> taps(int in, int out) {
  std::vector<Taps> all(out);
  double scale = static_cast<double>(in) / out;
  // When shrinking, the kernel is widened by the scale so that skipped source pixels still count
  // and fine detail does not alias. Going from 400 to 100 gives scale 4 and support 12; output 0
  // is centred at 2.0 and draws on sources 0 to 14. When enlarging, the kernel keeps its own
  // width.
  double filter_scale = std::max(scale, 1.0);
  double support = 3.0 * filter_scale;
  for (int i = 0; i < out; ++i) {
    // The halves place samples at pixel centres; without them the result would shift against the
    // source.
    double centre = (i + 0.5) * scale;
    int lo = std::max(0, static_cast<int>(std::floor(centre - support)));
    int hi = std::min(in - 1, static_cast<int>(std::ceil(centre + support)));
    Taps t;
    t.first = lo;
    double sum = 0;
    for (int j = lo; j <= hi; ++j) {
      double v = lanczos3((j + 0.5 - centre) / filter_scale);
      t.w.push_back(v);
      sum += v;
    }
    // Part of the kernel is cut off at the picture's edges. Making the weights sum to 1 keeps a
    // flat area at its own value there.
    if (sum != 0)
      for (auto& v : t.w) v /= sum;
    all[i] = std::move(t);
  }
  return all;
}

// The kernel has negative lobes, so filtered values can fall below 0 or above 255 and would wrap
// if cast directly.
std::uint8_t clamp8(double v) { return static_cast<std::uint8_t>(std::clamp(std::lround(v), 0L, 255L)); }

}  // namespace

Image load_image(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  if (!f) throw ImageError("cannot open picture " + path);
  std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  try {
    return decode_image(bytes);
  } catch (const ImageError& e) {
    throw ImageError(std::string(e.what()) + " (" + path + ")");
  }
}

Image decode_image(const std::vector<std::uint8_t>& bytes) {
  int w = 0, h = 0, n = 0;
  // Reading the header first yields the picture's own channel count, which is then requested from
  // the decoder so that it converts nothing.
  if (bytes.empty() || !stbi_info_from_memory(bytes.data(), static_cast<int>(bytes.size()), &w, &h, &n))
    throw ImageError("not a picture");
  unsigned char* data = stbi_load_from_memory(bytes.data(), static_cast<int>(bytes.size()), &w, &h, &n, n);
  return from_stb(data, w, h, n, "");
}

std::pair<int, int> fit_within(int w, int h, int max_side) {
  if (w <= max_side && h <= max_side) return {w, h};
  // For 4096x2 and a limit of 1024 the factor is 0.25: the width becomes 1024 and the height
  // truncates to 0, which the return line lifts to 1.
  double factor = static_cast<double>(max_side) / std::max(w, h);
  int nw = static_cast<int>(w * factor);
  int nh = static_cast<int>(h * factor);
  return {std::max(1, nw), std::max(1, nh)};
}

Image lanczos_resize(const Image& img, int width, int height) {
  if (width < 1 || height < 1) throw ImageError("bad target size");
  if (width == img.width && height == img.height) return img;
  const int c = img.channels;
  const bool alpha = c == 2 || c == 4;
  // Premultiplied floating-point copy.
  std::vector<double> src(img.pixels.size());
  for (size_t p = 0; p < src.size() / c; ++p) {
    // Colour is weighted by alpha so that the hidden colour of transparent pixels does not bleed
    // into visible edges. The alpha sample, last in each pixel, stays on its 0 to 255 scale.
    double a = alpha ? img.pixels[p * c + c - 1] / 255.0 : 1.0;
    for (int k = 0; k < c; ++k) {
      double v = img.pixels[p * c + k];
      src[p * c + k] = (alpha && k < c - 1) ? v * a : v;
    }
  }
  // Horizontal pass.
  auto tx = taps(img.width, width);
  // Already the target width but still the source height. Keeping doubles avoids rounding and
  // clipping between the passes.
  std::vector<double> mid(static_cast<size_t>(width) * img.height * c);
  for (int y = 0; y < img.height; ++y)
    for (int x = 0; x < width; ++x) {
      const Taps& t = tx[x];
      for (int k = 0; k < c; ++k) {
        double s = 0;
        for (size_t j = 0; j < t.w.size(); ++j)
          s += t.w[j] * src[(static_cast<size_t>(y) * img.width + t.first + j) * c + k];
        mid[(static_cast<size_t>(y) * width + x) * c + k] = s;
      }
    }
  // Vertical pass.
  auto ty = taps(img.height, height);
  Image out;
  out.width = width;
  out.height = height;
  out.channels = c;
  out.pixels.resize(static_cast<size_t>(width) * height * c);
  std::vector<double> px(c);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const Taps& t = ty[y];
      for (int k = 0; k < c; ++k) {
        double s = 0;
        for (size_t j = 0; j < t.w.size(); ++j)
          s += t.w[j] * mid[((t.first + j) * static_cast<size_t>(width) + x) * c + k];
        px[k] = s;
      }
      std::uint8_t* o = out.at(x, y);
      if (alpha) {
        // Undoes the weighting: colour 200 at alpha 128 was stored as about 100.4, and times 255 /
        // 128 is 200 again. A fully transparent result gets colour 0, which avoids dividing by
        // zero.
        double a = std::clamp(px[c - 1], 0.0, 255.0);
        o[c - 1] = clamp8(a);
        for (int k = 0; k < c - 1; ++k) o[k] = a > 0 ? clamp8(px[k] * 255.0 / a) : 0;
      } else {
        for (int k = 0; k < c; ++k) o[k] = clamp8(px[k]);
      }
    }
  return out;
}

Image to_rgb(const Image& img) {
  if (img.channels == 3) return img;
  Image out;
  out.width = img.width;
  out.height = img.height;
  out.channels = 3;
  out.pixels.resize(static_cast<size_t>(img.width) * img.height * 3);
  for (size_t p = 0; p < static_cast<size_t>(img.width) * img.height; ++p) {
    const std::uint8_t* s = img.pixels.data() + p * img.channels;
    std::uint8_t* d = out.pixels.data() + p * 3;
    // With one or two channels the first sample is the grey level, and it fills all three colours.
    if (img.channels <= 2)
      d[0] = d[1] = d[2] = s[0];
    else
      std::copy_n(s, 3, d);
  }
  return out;
}

Image flatten_on_white(const Image& img) {
  if (img.channels == 1 || img.channels == 3) return to_rgb(img);
  Image out = to_rgb(img);
  for (size_t p = 0; p < static_cast<size_t>(img.width) * img.height; ++p) {
    int a = img.pixels[p * img.channels + img.channels - 1];
    for (int k = 0; k < 3; ++k) {
      int v = out.pixels[p * 3 + k];
      // Adding 127 rounds the division to nearest. Black at alpha 128 gives (0 + 32385 + 127) /
      // 255 = 127, and alpha 0 gives 255, pure white.
      out.pixels[p * 3 + k] = static_cast<std::uint8_t>((v * a + 255 * (255 - a) + 127) / 255);
    }
  }
  return out;
}

std::vector<std::uint8_t> encode_png(const Image& img) {
  std::vector<std::uint8_t> out;
  if (!stbi_write_png_to_func(sink, &out, img.width, img.height, img.channels, img.pixels.data(),
                              img.width * img.channels))
    throw ImageError("cannot encode PNG");
  return out;
}

std::vector<std::uint8_t> encode_jpeg(const Image& img, int quality) {
  // JPEG has no alpha channel, so layouts with one are reduced to RGB first; grey stays grey.
  Image src = (img.channels == 1 || img.channels == 3) ? img : to_rgb(img);
  std::vector<std::uint8_t> out;
  if (!stbi_write_jpg_to_func(sink, &out, src.width, src.height, src.channels, src.pixels.data(), quality))
    throw ImageError("cannot encode JPEG");
  return out;
}

std::vector<std::uint8_t> dib_from_rgb(const Image& in) {
  Image rgb = to_rgb(in);
  const int w = rgb.width, h = rgb.height;
  // Rounds the row length up to a multiple of four: 5 pixels take 15 bytes and are stored in 16.
  // The padding stays zero from the vector's initial fill.
  const size_t stride = (static_cast<size_t>(w) * 3 + 3) & ~static_cast<size_t>(3);
  std::vector<std::uint8_t> out(40 + stride * h, 0);
  // Writes the low byte first whatever the host's byte order, as the format requires.
  auto put32 = [&](size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
  };
  put32(0, 40);                                      // biSize
  put32(4, static_cast<std::uint32_t>(w));           // biWidth
  put32(8, static_cast<std::uint32_t>(h));           // biHeight > 0: bottom row first
  out[12] = 1;                                       // biPlanes
  out[14] = 24;                                      // biBitCount
  put32(16, 0);                                      // BI_RGB
  put32(20, static_cast<std::uint32_t>(stride * h)); // biSizeImage
  for (int y = 0; y < h; ++y) {
    // Row 0, the top one, lands last in the buffer.
    std::uint8_t* row = out.data() + 40 + stride * (h - 1 - y);
    for (int x = 0; x < w; ++x) {
      const std::uint8_t* s = rgb.at(x, y);
      row[x * 3 + 0] = s[2];
      row[x * 3 + 1] = s[1];
      row[x * 3 + 2] = s[0];
    }
  }
  return out;
}

std::vector<std::uint8_t> encode_bmp(const Image& img) {
  std::vector<std::uint8_t> dib = dib_from_rgb(img);
  std::vector<std::uint8_t> out(14 + dib.size());
  std::copy(dib.begin(), dib.end(), out.begin() + 14);
  // The pixels start at 54, after the 14-byte file header and the 40-byte info header.
  std::uint32_t size = static_cast<std::uint32_t>(14 + dib.size()), off = 54;
  out[0] = 'B';
  out[1] = 'M';
  for (int i = 0; i < 4; ++i) {
    out[2 + i] = static_cast<std::uint8_t>(size >> (8 * i));
    out[10 + i] = static_cast<std::uint8_t>(off >> (8 * i));
  }
  return out;
}

std::string base64_encode(const std::vector<std::uint8_t>& bytes) {
  const int variant = sodium_base64_VARIANT_ORIGINAL;
  std::string out(sodium_base64_encoded_len(bytes.size(), variant), '\0');
  sodium_bin2base64(out.data(), out.size(), bytes.data(), bytes.size(), variant);
  // The length libsodium reports includes a terminating NUL, which is cut off here.
  out.resize(std::char_traits<char>::length(out.c_str()));
  return out;
}

std::vector<std::uint8_t> base64_decode(const std::string& text) {
  // Four characters yield three bytes; the extra three leave room for an incomplete last group.
  std::vector<std::uint8_t> out(text.size() / 4 * 3 + 3);
  size_t len = 0;
  // No characters are set to be ignored and no end pointer is passed, so line breaks or trailing
  // text make the call fail.
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &len, nullptr,
                        sodium_base64_VARIANT_ORIGINAL) != 0)
    throw std::invalid_argument("not base64");
  out.resize(len);
  return out;
}

std::string resize_and_encode_image(const std::string& image_path) {
  Image img = load_image(image_path);
  auto [w, h] = fit_within(img.width, img.height, 1024);
  // A picture that already fits keeps its pixels but is still encoded anew as PNG.
  if (w != img.width || h != img.height) img = lanczos_resize(img, w, h);
  return base64_encode(encode_png(img));
}

std::string resize_image_to_base64(const std::string& image_path, int max_size) {
  Image img = load_image(image_path);
  int w = img.width, h = img.height;
  if (w > max_size || h > max_size) {
    int nw, nh;
    // The longer side is set to max_size directly, so rounding in the factor cannot shorten it;
    // only the other side is truncated.
    if (w > h) {
      nw = max_size;
      nh = static_cast<int>(h * (static_cast<double>(max_size) / w));
    } else {
      nh = max_size;
      nw = static_cast<int>(w * (static_cast<double>(max_size) / h));
    }
    img = lanczos_resize(img, std::max(1, nw), std::max(1, nh));
  }
  return base64_encode(encode_jpeg(to_rgb(img)));
}

}  // namespace lq::tools
