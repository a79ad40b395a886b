// Writes small .xlsx files whose parts expand to far more than their size:
// a part may be a text repeated many times, handed to libzip piece by piece
// so that neither the test nor libzip holds it whole.
#pragma once

#include <zip.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <stdexcept>
#include <string>

#include "proc_status.h"

namespace hostile_book {

// A part: head, then `unit` `times` times, then tail.
struct Part {
  std::string head;
  std::string unit;
  std::uint64_t times = 0;
  std::string tail;

  Part() = default;
  Part(std::string text) : head(std::move(text)) {}  // NOLINT: a plain part
  Part(std::string h, std::string u, std::uint64_t n, std::string t)
      : head(std::move(h)), unit(std::move(u)), times(n), tail(std::move(t)) {}
  std::uint64_t size() const { return head.size() + unit.size() * times + tail.size(); }
};

using Parts = std::map<std::string, Part>;

namespace detail {

struct Reader {
  const Part* part;
  std::uint64_t pos = 0;
  zip_error_t error;

  // Copies bytes [pos, pos + len) of the part into `out`.
  std::uint64_t read(char* out, std::uint64_t len) {
    std::uint64_t done = 0;
    const std::uint64_t body = part->unit.size() * part->times;
    while (done < len && pos < part->size()) {
      std::uint64_t n;
      if (pos < part->head.size()) {
        n = std::min<std::uint64_t>(len - done, part->head.size() - pos);
        std::memcpy(out + done, part->head.data() + pos, n);
      } else if (pos < part->head.size() + body) {
        std::uint64_t at = (pos - part->head.size()) % part->unit.size();
        n = std::min<std::uint64_t>(len - done, part->unit.size() - at);
        std::memcpy(out + done, part->unit.data() + at, n);
      } else {
        std::uint64_t at = pos - part->head.size() - body;
        n = std::min<std::uint64_t>(len - done, part->tail.size() - at);
        std::memcpy(out + done, part->tail.data() + at, n);
      }
      done += n;
      pos += n;
    }
    return done;
  }
};

inline zip_int64_t source(void* user, void* data, zip_uint64_t len, zip_source_cmd_t cmd) {
  auto* r = static_cast<Reader*>(user);
  switch (cmd) {
    case ZIP_SOURCE_OPEN: r->pos = 0; return 0;
    case ZIP_SOURCE_READ: return static_cast<zip_int64_t>(r->read(static_cast<char*>(data), len));
    case ZIP_SOURCE_CLOSE: return 0;
    case ZIP_SOURCE_STAT: {
      auto* st = static_cast<zip_stat_t*>(data);
      zip_stat_init(st);
      st->size = r->part->size();
      st->valid |= ZIP_STAT_SIZE;
      return sizeof(zip_stat_t);
    }
    case ZIP_SOURCE_ERROR: return zip_error_to_data(&r->error, data, len);
    case ZIP_SOURCE_FREE: zip_error_fini(&r->error); delete r; return 0;
    case ZIP_SOURCE_SUPPORTS:
      return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                                            ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, -1);
    default: zip_error_set(&r->error, ZIP_ER_OPNOTSUPP, 0); return -1;
  }
}

}  // namespace detail

// Writes the parts, deflated, into a new .xlsx at `path`.
inline void write(const std::filesystem::path& path, const Parts& parts) {
  int err = 0;
  zip_t* z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  if (!z) throw std::runtime_error("cannot create " + path.string());
  for (const auto& [name, part] : parts) {
    auto* r = new detail::Reader{&part, 0, {}};
    zip_error_init(&r->error);
    zip_source_t* src = zip_source_function(z, detail::source, r);
    if (!src || zip_file_add(z, name.c_str(), src, ZIP_FL_ENC_UTF_8) < 0) throw std::runtime_error("zip: " + name);
    zip_set_file_compression(z, static_cast<zip_uint64_t>(zip_name_locate(z, name.c_str(), 0)), ZIP_CM_DEFLATE, 0);
  }
  if (zip_close(z) != 0) throw std::runtime_error("cannot write " + path.string());
}

using PeakMemory = bench::PeakMemory;

}  // namespace hostile_book
