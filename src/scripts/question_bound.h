// How much of a conversation one request to the answer service carries: the
// deployment's longest question (max_question_chars) bounds the text taken
// from the conversation in each request as a whole, not line by line. Every
// request the reply core builds (the question document, the scenario
// classification prompt, the rewrite of a repeated reply) takes its share
// here.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace lq::scripts {

struct WithinBound {
  std::vector<std::string> firsts;
  std::vector<std::string> lines;
};

// The texts of one request within `bound` characters all together. First
// `firsts` (the question and its knowledge-base query; the reply to be
// reworded), each kept from its start: they share the bound evenly, and what
// one does not need goes to the others. Then `lines` (the talk, oldest
// first) in what is left, the newest first: the first line that no longer
// fits whole is cut to its start and every line before it is left out. The
// lines come back oldest first.
WithinBound within_bound(size_t bound, const std::vector<std::string>& firsts, const std::vector<std::string>& lines);

}  // namespace lq::scripts
