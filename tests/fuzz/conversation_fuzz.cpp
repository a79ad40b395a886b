// A talk history of any lines, read by each of the nine platforms' readers.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "scripts/context.h"
#include "scripts/profile.h"

// Bits 0 and 1 of the first byte choose the two flags, and the bytes after it are the history, so
// an input of 3 followed by text sets both.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const bool add_hello = data[0] & 1, group = data[0] & 2;
  std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t i = 0; i <= text.size(); ++i) {
    // The step past the last byte stores the final line, which has no newline after it: "a\nb"
    // gives two lines, "a\n" gives "a" and an empty one, and no text gives one empty line.
    if (i == text.size() || text[i] == '\n') {
      lines.push_back(text.substr(start, i - start));
      start = i + 1;
    }
  }
  static const nlohmann::ordered_json goods = nlohmann::ordered_json::parse(
      R"([{"full_title":"连衣裙","format_title":"裙","dataset_name":"a","key_words":"","api_key":""}])");
  for (auto p : lq::scripts::all_platforms()) {
    const auto& prof = lq::scripts::profile(p);
    (void)lq::scripts::read_gust_question(prof, lines, add_hello, group);
    (void)lq::scripts::read_talk_recent(prof, lines);
  }
  for (const auto& l : lines) {
    (void)lq::scripts::buyer_picture_path(l);
    (void)lq::scripts::strip_clock_times(l);
  }
  (void)lq::scripts::convert_watching_links(lines, goods);
  return 0;
}
