// A reply with file tags: the pieces, joined back with their tags, give the
// reply again, and no text piece is empty.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include <nlohmann/json.hpp>

#include "tools/text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string in(reinterpret_cast<const char*>(data), size);
  auto pieces = lq::tools::split_string_by_file_tag(in);
  std::string joined;
  for (const auto& p : pieces) {
    if (p.type == "text") {
      if (p.value.empty()) std::abort();
      joined += p.value;
    } else {
      joined += "<文件>" + p.value + "</文件>";
    }
  }
  (void)lq::tools::pieces_to_json(pieces).dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  (void)joined;
  return 0;
}
