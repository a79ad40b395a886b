// JSON from outside: refused beyond the depth limit before it is parsed.
#include <gtest/gtest.h>

#include <string>

#include "json/limits.h"
#include "json/text.h"

namespace {

using lq::json::depth_within;
using lq::json::kMaxDepth;

std::string nested(size_t depth, char open = '[', char close = ']') {
  return std::string(depth, open) + std::string(depth, close);
}

TEST(JsonDepth, CountsArraysAndObjectsButNotBracketsInStrings) {
  struct Case {
    std::string text;
    size_t max;
    bool within;
  };
  const Case cases[] = {
      {"", 0, true},
      {"1", 0, true},
      {"[]", 0, false},
      {"[]", 1, true},
      {"[[1],[2],{\"a\":[3]}]", 2, false},
      {"[[1],[2],{\"a\":[3]}]", 3, true},
      {"{\"a\":{\"b\":{}}}", 3, true},
      {"{\"a\":{\"b\":{}}}", 2, false},
      {"[\"[[[[[[\"]", 1, true},                 // brackets inside a string
      {"[\"\\\"[[[[\"]", 1, true},               // after an escaped quote, still inside
      {"[\"\\\\\",[[1]]]", 2, false},            // an escaped backslash ends before the quote
      {"]]]][[", 2, true},                       // unbalanced closers do not go below 0
      {"\"[[[[[", 0, true},                      // an unterminated string
  };
  for (const auto& c : cases) EXPECT_EQ(depth_within(c.text, c.max), c.within) << c.text << " / " << c.max;
  EXPECT_TRUE(depth_within(nested(kMaxDepth)));
  EXPECT_FALSE(depth_within(nested(kMaxDepth + 1)));
  EXPECT_FALSE(depth_within(nested(kMaxDepth + 1, '{', '}')));
}

TEST(JsonDepth, TooDeepFailsLikeASyntaxError) {
  const std::string ok = nested(kMaxDepth);
  EXPECT_EQ(lq::json::parse_outside(ok).dump(), ok);
  EXPECT_FALSE(lq::json::parse_outside_or_discarded(ok).is_discarded());
  for (size_t depth : {kMaxDepth + 1, size_t{200000}}) {
    const std::string deep = nested(depth);
    EXPECT_THROW(lq::json::parse_outside(deep), nlohmann::ordered_json::parse_error);
    EXPECT_TRUE(lq::json::parse_outside_or_discarded(deep).is_discarded());
    const std::string in_member = "{\"a\":" + deep + "}";
    EXPECT_TRUE(lq::json::parse_outside_or_discarded(in_member).is_discarded());
  }
  EXPECT_THROW(lq::json::parse_outside("{not json"), nlohmann::ordered_json::parse_error);
}

TEST(Utf8Repair, IllFormedBytesBecomeReplacementCharacters) {
  const std::string fffd = "\xEF\xBF\xBD";
  EXPECT_EQ(lq::text::utf8_repair("中文 ok"), "中文 ok");
  EXPECT_EQ(lq::text::utf8_repair(std::string("a\0b", 3)), std::string("a\0b", 3));
  EXPECT_EQ(lq::text::utf8_repair("a\xFF" "b"), "a" + fffd + "b");
  EXPECT_EQ(lq::text::utf8_repair("\xED\xA0\x80"), fffd + fffd + fffd);  // a surrogate in UTF-8 form
  EXPECT_EQ(lq::text::utf8_repair("\xE4\xB8"), fffd + fffd);             // cut in the middle
  EXPECT_TRUE(lq::text::utf8_valid(lq::text::utf8_repair("x\xC0\x80\xF5")));
}

}  // namespace
