// How one request shares the longest question among its parts.
#include <gtest/gtest.h>

#include "scripts/question_bound.h"

namespace lq::scripts {
namespace {

using V = std::vector<std::string>;

// Runs a table of bounds through within_bound and compares both returned lists, which shows who
// may claim the bound first: the questions share it, and the talk lines take what is left, newest
// first.
TEST(QuestionBound, TheQuestionsStartFirstThenTheNewestLines) {
  struct Case {
    const char* name;
    size_t bound;
    V firsts, lines;
    // A first that gets no room stays as an empty string, so its position is kept, while a
    // non-empty line that gets none is dropped.
    V want_firsts, want_lines;
  };
  const std::vector<Case> cases = {
      {"room for everything", 100, {"问题", "查询"}, {"客户：早", "你：好"}, {"问题", "查询"}, {"客户：早", "你：好"}},
      {"two long firsts share evenly, the first gets the odd character", 5, {"一二三四五六七", "甲乙丙丁戊己庚"},
       {"客户：早"}, {"一二三", "甲乙"}, {}},
      {"a short first leaves the rest to the longer", 10, {"早", "一二三四五六七八九十壹贰"}, {},
       {"早", "一二三四五六七八九"}, {}},
      {"the newest lines whole, the next cut to its start, older ones left out", 10, {},
       {"aaaa", "bbbbbbbb", "cccc"}, {}, {"bbbbbb", "cccc"}},
      {"the lines get what the firsts leave", 8, {"问题"}, {"客户：很长的一句话", "客户：问题"}, {"问题"},
       {"客", "客户：问题"}},
      {"counted in characters, not bytes", 3, {}, {"你好吗呀"}, {}, {"你好吗"}},
      {"firsts that take it all leave no line", 4, {"abcd"}, {"x"}, {"abcd"}, {}},
      {"an empty line takes nothing", 2, {}, {"ab", "", "c"}, {}, {"a", "", "c"}},
      {"nothing within a bound of zero", 0, {"问题"}, {"客户：早"}, {""}, {}},
  };
  for (const auto& c : cases) {
    // With bound 10 and lines of 4, 8 and 4 characters, the newest takes 4, the middle one keeps
    // its first 6, and the oldest goes; the original order stays.
    const WithinBound got = within_bound(c.bound, c.firsts, c.lines);
    EXPECT_EQ(got.firsts, c.want_firsts) << c.name;
    EXPECT_EQ(got.lines, c.want_lines) << c.name;
  }
}

}  // namespace
}  // namespace lq::scripts
