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

// The gate's parse gives what ordered_json's own parse gives: the same
// values, member order and duplicate keys (first place, last value).
TEST(JsonOutside, ParsesAsOrderedJsonDoes) {
  std::string many = "{";
  for (int i = 0; i < 300; ++i) many += "\"k" + std::to_string(i % 120) + "\":" + std::to_string(i) + ",";
  many += "\"end\":[{\"x\":1,\"x\":{\"y\":2}},{\"z\":[]}]}";
  // Keys whose hashes all fall on one slot of a table of 128: a search by
  // hash would probe on and on; the parse still settles their duplicates.
  std::string colliding = "{";
  for (int i = 0, found = 0; found < 64; ++i) {
    const std::string key = "c" + std::to_string(i);
    if ((std::hash<std::string_view>{}(key) & 127) != 0) continue;
    colliding += "\"" + key + "\":" + std::to_string(found) + ",";
    if (++found % 8 == 0) colliding += "\"" + key + "\":\"again\",";
  }
  colliding.back() = '}';
  const std::string texts[] = {
      R"({"code":1,"msg":"ok","list":[{"q":"退货","a":"七天"},{"q":"b","a":""}]})",
      R"({"b":1,"a":2,"b":3})",                            // a duplicate keeps the first place
      R"({"a":{"x":1},"b":0,"a":{"y":[1,2]},"a":null})",   // the last value wins, whatever its kind
      R"([{"a":1,"a":2},{"a":3}])",                       // duplicates are per object
      R"({"":1,"":"",  "\u0041":true, "A":false})",        // escaped and empty keys
      R"(-0.5e3)", R"("\ud83d\ude00")", "null", "[]", "{}",
      R"({"n":18446744073709551615,"m":-9223372036854775808,"f":1.5})",
      many, colliding,
  };
  for (const auto& t : texts) {
    SCOPED_TRACE(t.substr(0, 80));
    const auto want = nlohmann::ordered_json::parse(t);
    EXPECT_EQ(lq::json::parse_outside(t).dump(), want.dump());
    EXPECT_EQ(lq::json::parse_outside_or_discarded(t).dump(), want.dump());
  }
  for (const char* bad : {"{\"a\":1,}", "{\"a\" 1}", "[1,2", "{\"a\":1}x", "", "{\"a\":[1,{\"b\":}]}"}) {
    SCOPED_TRACE(bad);
    EXPECT_THROW(lq::json::parse_outside(bad), nlohmann::ordered_json::parse_error);
    EXPECT_TRUE(lq::json::parse_outside_or_discarded(bad).is_discarded());
  }
}

TEST(JsonOutside, SizeAndWhiteSpaceAreBoundedBeforeParsing) {
  using lq::json::kMaxBytes;
  using lq::json::kMaxWhiteSpace;
  const std::string blanks(kMaxWhiteSpace, ' ');
  const std::string big_string = "\"" + std::string(kMaxBytes - 2, 'x') + "\"";
  struct Case {
    const char* name;
    std::string text;
    bool within;
  };
  const Case cases[] = {
      {"white space up to the bound", "[" + blanks + "1]", true},
      {"one blank more", "[" + blanks + " 1]", false},
      {"blanks of every kind count", "[" + std::string(kMaxWhiteSpace / 2, '\n') + std::string(kMaxWhiteSpace / 2, '\t') + "\r1]", false},
      {"blanks inside strings do not count", "[\"" + blanks + blanks + "\"]", true},
      {"a text of the largest size", big_string, true},
      {"one byte larger", big_string + " ", false},
      {"50 MB of white space", std::string(50u << 20, ' '), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(lq::json::within_bounds(c.text), c.within);
    if (!c.within) {
      EXPECT_TRUE(lq::json::parse_outside_or_discarded(c.text).is_discarded());
      EXPECT_THROW(lq::json::parse_outside(c.text), nlohmann::ordered_json::parse_error);
    }
  }
  EXPECT_EQ(lq::json::parse_outside("[" + blanks + "1]"), nlohmann::ordered_json::array({1}));
}

// An object of a million members (ordered_json's own parse takes hours):
// read whole, in order, duplicates settled.
TEST(JsonOutside, AMillionMembersAreRead) {
  const int n = 1'000'000;
  std::string text = "{";
  for (int i = 0; i < n; ++i) text += "\"m" + std::to_string(i) + "\":" + std::to_string(i) + ",";
  text += "\"m0\":\"again\"}";
  auto v = lq::json::parse_outside(text);
  ASSERT_EQ(v.size(), static_cast<size_t>(n));
  EXPECT_EQ(v.begin().key(), "m0");
  EXPECT_EQ(v.begin().value(), "again");
  EXPECT_EQ(std::prev(v.end()).key(), "m999999");
  EXPECT_EQ(std::prev(v.end()).value(), n - 1);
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
