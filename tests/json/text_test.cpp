#include "json/text.h"

#include <gtest/gtest.h>

namespace {

using namespace lq::text;

TEST(Text, PyStripUsesUnicodeWhiteSpace) {
  struct Case {
    std::string in, strip, lstrip, rstrip;
  };
  const Case cases[] = {
      {"  你好 \n", "你好", "你好 \n", "  你好"},
      {"\u3000全角\u3000", "全角", "全角\u3000", "\u3000全角"},
      {"\u00a0\u2028\u205f x y \u200a\x1c", "x y", "x y \u200a\x1c", "\u00a0\u2028\u205f x y"},
      {"\u200b零宽\u200b", "\u200b零宽\u200b", "\u200b零宽\u200b", "\u200b零宽\u200b"},  // not space
      {" \t\r\n\v\f", "", "", ""},
      {"", "", "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(py_strip(c.in), c.strip) << c.in;
    EXPECT_EQ(py_lstrip(c.in), c.lstrip) << c.in;
    EXPECT_EQ(py_rstrip(c.in), c.rstrip) << c.in;
  }
}

TEST(Text, StripUnicodeSpaceTrimsBothEndsOnly) {
  const std::pair<std::string, std::string> cases[] = {
      {"  原文  \n", "原文"},
      {"\t\u3000回复\u3000\t\n\n", "回复"},
      {"\n\n第一行\n第二行\n\n", "第一行\n第二行"},
      {" \t\n\u3000 ", ""},
      {"", ""},
      {"a b", "a b"},
      {"\u00a0x\u2003", "x"},
  };
  for (auto& [in, want] : cases) EXPECT_EQ(lq::text::strip_unicode_space(in), want) << in;
}

TEST(Text, PyStripCharsTakesOnlyTheGivenCodePointsAtTheEnds) {
  const std::u32string set = U" \n，";
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"，退款，退货, ", "退款，退货,"},
      {" \n，，a ，b\n", "a ，b"},
      {"\t退款\r", "\t退款\r"},  // tab and CR are not in the set
      {"\u3000退款", "\u3000退款"},
      {"， \n", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(py_strip_chars(c.in, set), c.out) << c.in;
}

TEST(Text, Utf8Checks) {
  EXPECT_TRUE(utf8_valid("客户😀"));
  EXPECT_FALSE(utf8_valid("\xc4\xe3\xba\xc3"));      // "你好" in GBK
  EXPECT_FALSE(utf8_valid("\xed\xa0\x80"));          // a surrogate
  EXPECT_FALSE(utf8_valid("\xc0\xaf"));              // overlong
  EXPECT_FALSE(utf8_valid("\xe4\xbd"));              // truncated
  EXPECT_EQ(utf8_length("a你😀"), 3u);
  EXPECT_EQ(utf8_drop_invalid("a\xff你\xe4\xbd" "b"), "a你b");
  EXPECT_EQ(u32_to_utf8(utf8_to_u32("你😀")), "你😀");
}

TEST(Text, ConvertsGbk) {
  std::string out;
  ASSERT_TRUE(to_utf8("\xc4\xe3\xba\xc3", "GBK", out));
  EXPECT_EQ(out, "你好");
  EXPECT_FALSE(to_utf8("\xff\xff", "GBK", out));
  EXPECT_FALSE(to_utf8("x", "no-such-charset", out));
}

// Decimal digits of every script count, each run of ten from its zero to
// its nine; the characters just outside a run, other numerals and the
// digits' look-alikes do not.
TEST(Text, DecimalDigitsOfAnyScript) {
  const struct {
    char32_t cp;
    bool digit;
  } cases[] = {
      {U'0', true},     {U'9', true},     {U'/', false},    {U':', false},   {U'a', false},
      {0x660, true},    {0x669, true},    {0x66A, false},   {0x65F, false},  // Arabic-Indic
      {0x966, true},    {0x96F, true},    {0x970, false},                    // Devanagari
      {0xFF10, true},   {0xFF19, true},   {0xFF1A, false},                   // full width
      {0x1D7CE, true},  {0x1D7FF, true},  {0x1D800, false}, {0x1D7CD, false},  // five mathematical runs
      {0x1FBF0, true},  {0x1FBF9, true},  {0x1FBFA, false},                  // the last run
      {0xB2, false},    {0x2460, false},  {0x4E09, false},  {0x2167, false},  // ², ①, 三, Ⅷ
      {0xFFFD, false},  {0x10FFFF, false}, {0, false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_decimal_digit(c.cp), c.digit) << std::hex << static_cast<uint32_t>(c.cp);
}

TEST(Text, ReplaceSplitJoin) {
  EXPECT_EQ(replace_all("你：a 你：b", "你：", "客服机器人："), "客服机器人：a 客服机器人：b");
  EXPECT_EQ(split("a，b，", "，"), (std::vector<std::string>{"a", "b", ""}));
  EXPECT_EQ(join({"x", "y"}, "@"), "x@y");
  EXPECT_TRUE(contains("ai_reply", "reply"));
}

// The start of a long text within a count of characters (not bytes) and of
// lines, with the whole length after it.
TEST(Text, ShownStartOfALongText) {
  struct Case {
    std::string text;
    std::string want;
  };
  const std::string note7 = "\n……（全文共 7 字，此处只显示开头）";
  const Case cases[] = {
      {"", ""},
      {"五个字正好", "五个字正好"},                       // 5 characters, 15 bytes
      {"七个字就太长了", "七个字就太" + note7},
      {"a\nb\nc", "a\nb\nc"},                           // three lines pass
      {"a\nb\nc\nd", "a\nb\nc\n……（全文共 7 字，此处只显示开头）"},
      {"a\n\n\nb", "a\n\n\n……（全文共 5 字，此处只显示开头）"},  // a fourth line is cut before the count
      {"\xF0\x9F\x98\x80\xF0\x9F\x98\x80\xF0\x9F\x98\x80\xF0\x9F\x98\x80\xF0\x9F\x98\x80x", "\xF0\x9F\x98\x80\xF0\x9F\x98\x80\xF0\x9F\x98\x80\xF0\x9F\x98\x80\xF0\x9F\x98\x80\n……（全文共 6 字，此处只显示开头）"},
  };
  for (const auto& c : cases) EXPECT_EQ(lq::text::shown_start(c.text, 5, 3), c.want) << c.text;
  EXPECT_EQ(lq::text::utf8_prefix_bytes("你好x", 2), 6u);
  EXPECT_EQ(lq::text::utf8_prefix_bytes("你好", 9), 6u);
}

}  // namespace
