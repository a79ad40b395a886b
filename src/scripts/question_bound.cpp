#include "scripts/question_bound.h"

#include <algorithm>
#include <numeric>
#include <string_view>

#include "json/text.h"

namespace lq::scripts {

WithinBound within_bound(size_t bound, const std::vector<std::string>& firsts, const std::vector<std::string>& lines) {
  using lq::text::utf8_length;
  using lq::text::utf8_prefix_bytes;
  WithinBound out;
  // What each first text asks for, in characters (a long one is never
  // counted past the bound).
  const size_t n = firsts.size();
  std::vector<size_t> want(n), give(n, 0);
  for (size_t i = 0; i < n; ++i)
    want[i] = utf8_length(std::string_view(firsts[i]).substr(0, utf8_prefix_bytes(firsts[i], bound)));
  // Even shares, the smallest asks met first: what they leave goes to the
  // longer ones; of equal asks the earlier text gets the odd character.
  std::vector<size_t> order(n);
  std::iota(order.begin(), order.end(), size_t{0});
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return want[a] < want[b]; });
  size_t left = bound;
  for (size_t k = 0; k < n; ++k) {
    const size_t i = order[k];
    const size_t share = (left + (n - k) - 1) / (n - k);
    give[i] = std::min(want[i], share);
    left -= give[i];
  }
  out.firsts.reserve(n);
  for (size_t i = 0; i < n; ++i) out.firsts.push_back(firsts[i].substr(0, utf8_prefix_bytes(firsts[i], give[i])));
  // The talk, newest first, in what is left.
  std::vector<std::string> kept;
  for (size_t j = lines.size(); j-- > 0 && left > 0;) {
    const std::string& line = lines[j];
    const size_t bytes = utf8_prefix_bytes(line, left);
    if (bytes < line.size()) {
      kept.push_back(line.substr(0, bytes));
      break;
    }
    kept.push_back(line);
    left -= utf8_length(line);
  }
  out.lines.assign(std::make_move_iterator(kept.rbegin()), std::make_move_iterator(kept.rend()));
  return out;
}

}  // namespace lq::scripts
