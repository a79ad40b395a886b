/*
 * Re-encodes a finished reply body as gzip, zlib, zstd or GBK, all in memory. The two deflate
 * forms share one helper and differ only in the window argument. Failures to compress or to open
 * the converter are thrown as std::runtime_error, which the server's reply code catches and logs.
 */
#include <cerrno>
#include <cstdio>
#include <stdexcept>

#include <iconv.h>
#include <zlib.h>
#include <zstd.h>

#include "standin/internal.h"

namespace lq::standin::detail {

namespace {

std::string zlib_encode(const std::string& s, int window_bits) {
  z_stream zs{};
  if (deflateInit2(&zs, Z_DEFAULT_COMPRESSION, Z_DEFLATED, window_bits, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    throw std::runtime_error("deflateInit2 failed");
  // deflateBound covers the worst case, so the single Z_FINISH call below can end the stream; any
  // result but Z_STREAM_END counts as failure.
  std::string out(deflateBound(&zs, s.size()) + 32, '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(s.data()));
  zs.avail_in = static_cast<uInt>(s.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  int rc = deflate(&zs, Z_FINISH);
  deflateEnd(&zs);
  if (rc != Z_STREAM_END) throw std::runtime_error("deflate failed");
  out.resize(zs.total_out);
  return out;
}

}  // namespace

// Adding 16 to the window bits makes zlib write a gzip header and trailer instead of its own.
std::string gzip_encode(const std::string& s) { return zlib_encode(s, 15 + 16); }

std::string deflate_encode(const std::string& s) { return zlib_encode(s, 15); }

std::string zstd_encode(const std::string& s) {
  std::string out(ZSTD_compressBound(s.size()), '\0');
  size_t n = ZSTD_compress(out.data(), out.size(), s.data(), s.size(), 3);
  if (ZSTD_isError(n)) throw std::runtime_error("zstd failed");
  out.resize(n);
  return out;
}

std::string json_to_gbk(const std::string& utf8_json) {
  iconv_t cd = iconv_open("GBK", "UTF-8");
  if (cd == reinterpret_cast<iconv_t>(-1)) throw std::runtime_error("iconv GBK unavailable");
  std::string out;
  for (char32_t c : utf8_decode(utf8_json)) {
    // ASCII is the same in GBK, so JSON syntax passes through unchanged.
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
      continue;
    }
    std::string in = utf8_encode(std::u32string(1, c));
    char buf[8];
    char* ip = in.data();
    size_t il = in.size();
    char* op = buf;
    size_t ol = sizeof buf;
    if (iconv(cd, &ip, &il, &op, &ol) != static_cast<size_t>(-1)) {
      out.append(buf, op - buf);
      continue;
    }
    // Puts the converter back in its initial state after the failed character.
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    auto esc = [&out](unsigned v) {
      char e[16];
      std::snprintf(e, sizeof e, "\\u%04x", v);
      out += e;
    };
    if (c >= 0x10000) {
      char32_t v = c - 0x10000;
      esc(0xD800 + (v >> 10));
      esc(0xDC00 + (v & 0x3FF));
    } else {
      esc(c);
    }
  }
  iconv_close(cd);
  return out;
}

}  // namespace lq::standin::detail
