// Readings of a conversation for the tests of the conversation check and
// the ledger: a long one, and the same on a page that keeps only the
// newest messages.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace lq::test {

// A conversation of `n` messages, the buyer's and the seller's in turn, the
// buyer's last; `about` sets its texts apart from another's.
inline std::vector<std::string> conversation(std::size_t n, const std::string& about = "") {
  std::vector<std::string> out;
  for (std::size_t i = n; i > 0; --i)
    out.push_back(i % 2 ? "客户：" + about + "第" + std::to_string(i) + "个问题" : "你：第" + std::to_string(i) + "个回答");
  return out;
}

// `lines` less its first `n`, then `more`: as a page that drops its oldest
// messages for newer ones shows it.
inline std::vector<std::string> dropped(const std::vector<std::string>& lines, std::size_t n,
                                        const std::vector<std::string>& more = {}) {
  std::vector<std::string> out(lines.begin() + static_cast<long>(n), lines.end());
  out.insert(out.end(), more.begin(), more.end());
  return out;
}

}  // namespace lq::test
