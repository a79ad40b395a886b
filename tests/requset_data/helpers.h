// Body encoders for the client's tests: GBK, and packs in the content
// codings gzip, deflate, zstd and brotli, also of long repeated texts,
// streamed so that the text is never held whole.
#pragma once

#include <brotli/encode.h>
#include <iconv.h>
#include <zlib.h>
#include <zstd.h>

#include <stdexcept>
#include <string>

namespace lq::testing {

// Turns test texts into the bytes a server would send: one function changes the character set, the
// others compress. The compressing path has the same shape for each coding: a `run` lambda hands
// one piece to a streaming encoder and drains its output through a 64 KiB buffer into `out`. After
// the pieces, an empty finishing call writes what the encoder still holds, and only then is the
// encoder freed. Packing a plain string is the case of zero repeats.
inline std::string to_gbk(const std::string& utf8) {
  iconv_t cd = iconv_open("GBK", "UTF-8");
  // A character of two or more UTF-8 bytes takes two bytes in GBK and ASCII takes one, so this
  // size is ample. For 中, 3 bytes in, 22 are reserved, 20 stay unused and the final resize leaves
  // 2.
  std::string in = utf8, out(utf8.size() * 2 + 16, '\0');
  char* ip = in.data();
  char* op = out.data();
  size_t il = in.size(), ol = out.size();
  if (iconv(cd, &ip, &il, &op, &ol) == static_cast<size_t>(-1)) throw std::runtime_error("gbk");
  iconv_close(cd);
  out.resize(out.size() - ol);
  return out;
}

// `head`, then `unit` `times` times, then `tail`, packed in the content
// coding `coding` ("gzip", "deflate", "zstd", "br") a piece at a time.
inline std::string repeat_pack(const std::string& coding, const std::string& head, const std::string& unit,
                               size_t times, const std::string& tail) {
  std::string out;
  // Fixes the order of the pieces once for all codings. With `times` 0 only head and tail are fed,
  // and an empty piece is harmless.
  auto pieces = [&](auto&& feed) {
    feed(head);
    for (size_t i = 0; i < times; ++i) feed(unit);
    feed(tail);
  };
  if (coding == "gzip" || coding == "deflate") {
    z_stream zs{};
    // In zlib, window bits of 15 give the zlib wrapper, which is what HTTP calls deflate; adding
    // 16 asks for the gzip wrapper instead.
    deflateInit2(&zs, Z_BEST_SPEED, Z_DEFLATED, coding == "gzip" ? 31 : 15, 8, Z_DEFAULT_STRATEGY);
    char buf[1 << 16];
    auto run = [&](const std::string& in, int flush) {
      zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
      zs.avail_in = static_cast<uInt>(in.size());
      do {
        zs.next_out = reinterpret_cast<Bytef*>(buf);
        zs.avail_out = sizeof buf;
        // A completely filled buffer may mean more output is waiting, so the loop ends only once
        // deflate leaves room.
        deflate(&zs, flush);
        out.append(buf, sizeof buf - zs.avail_out);
      } while (zs.avail_out == 0);
    };
    pieces([&](const std::string& in) { run(in, Z_NO_FLUSH); });
    run("", Z_FINISH);
    deflateEnd(&zs);
  } else if (coding == "zstd") {
    ZSTD_CCtx* cctx = ZSTD_createCCtx();
    char buf[1 << 16];
    auto run = [&](const std::string& in, ZSTD_EndDirective end) {
      ZSTD_inBuffer ib{in.data(), in.size(), 0};
      size_t left = 0;
      do {
        ZSTD_outBuffer ob{buf, sizeof buf, 0};
        // While continuing, the loop ends when the input is used up; at the end it runs until zstd
        // reports 0 bytes left to flush.
        left = ZSTD_compressStream2(cctx, &ob, &ib, end);
        out.append(buf, ob.pos);
      } while (end == ZSTD_e_end ? left != 0 : ib.pos < ib.size);
    };
    pieces([&](const std::string& in) { run(in, ZSTD_e_continue); });
    run("", ZSTD_e_end);
    ZSTD_freeCCtx(cctx);
  } else if (coding == "br") {
    BrotliEncoderState* st = BrotliEncoderCreateInstance(nullptr, nullptr, nullptr);
    BrotliEncoderSetParameter(st, BROTLI_PARAM_QUALITY, 1);
    auto run = [&](const std::string& in, BrotliEncoderOperation op) {
      size_t avail_in = in.size();
      const uint8_t* next_in = reinterpret_cast<const uint8_t*>(in.data());
      do {
        uint8_t buf[1 << 16];
        size_t avail_out = sizeof buf;
        uint8_t* next_out = buf;
        BrotliEncoderCompressStream(st, op, &avail_in, &next_in, &avail_out, &next_out, nullptr);
        out.append(reinterpret_cast<char*>(buf), sizeof buf - avail_out);
      } while (avail_in > 0 || BrotliEncoderHasMoreOutput(st) ||
               (op == BROTLI_OPERATION_FINISH && !BrotliEncoderIsFinished(st)));
    };
    pieces([&](const std::string& in) { run(in, BROTLI_OPERATION_PROCESS); });
    run("", BROTLI_OPERATION_FINISH);
    BrotliEncoderDestroyInstance(st);
  } else {
    throw std::invalid_argument("no such coding: " + coding);
  }
  return out;
}

// `data` packed in the content coding `coding` (see repeat_pack).
inline std::string pack(const std::string& coding, const std::string& data) {
  return repeat_pack(coding, data, "", 0, "");
}

}  // namespace lq::testing
