// How the rule editors' rows become the lists the reply pipeline reads, and
// how an off-hours window is read.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "apps/rules/logic.h"
#include "scripts/flow_tools.h"
#include "scripts/rules.h"

namespace lq::apps::rules {
namespace {

// Runs normalize_keywords over pairs of input and result. Trimming comes first and takes spaces,
// newlines and full-width commas off both ends; only then is each "," widened. The order shows in
// the results: "退货," keeps its last comma, while "退货，" would lose it.
TEST(RulesKeywordText, TrimmedAtTheEndsThenCommasTurnedFullWidth) {
  const std::pair<const char*, const char*> cases[] = {
      {" 退货,换货，", "退货，换货"},
      {"退货,", "退货，"},        // a "," at an end survives the trimming
      {",退货", "，退货"},
      {"退货, 换货", "退货， 换货"},  // inner spaces stay
      {"，退货，售后，\n ", "退货，售后"},
      {"a,,b", "a，，b"},
      {" \n，，", ""},
      {" ，,， ", "，"},               // the part from the first to the last ","
      {"\t退货\u3000", "\t退货\u3000"},  // tabs and full-width spaces are not trimmed
  };
  // The brackets in the failure message make leading and trailing blanks visible.
  for (const auto& [in, out] : cases) EXPECT_EQ(normalize_keywords(in), out) << "[" << in << "]";
}

TEST(RulesKeywordList, RowsBecomeNumberedRecordsInTheStoredShape) {
  // Words or a reply keep a row; a picture or a goods choice alone does not. Numbers are given
  // after the dropping, so the fourth row is stored as "3".
  const std::vector<KeywordRow> rows = {
      {"退货,退款", "包含", "  ", "亲，请申请售后", "", false},
      {"", "", "全部商品", "", "/tmp/a.png", true},  // only a picture: dropped
      {"", "等于", "", "  ", "", false},             // a reply of spaces keeps its row
      {"发货", "自己写的", "衬衫\n裤子\n", "", "", true},
  };
  // Goods of blanks become 全部商品 and a trailing newline is cut off, but the reply "  " and a match
  // way that is not a known choice pass through as typed.
  const ojson want = ojson::parse(R"([
    {"no":"1","key_words":"退货，退款","match_way":"包含","img_path":"","msg":"亲，请申请售后","goods":"全部商品","dont_repeat":false},
    {"no":"2","key_words":"","match_way":"等于","img_path":"","msg":"  ","goods":"全部商品","dont_repeat":false},
    {"no":"3","key_words":"发货","match_way":"自己写的","img_path":"","msg":"","goods":"衬衫\n裤子","dont_repeat":true}])");
  const ojson got = build_keywords(rows);
  EXPECT_EQ(got, want);
  EXPECT_EQ(got[0].items().begin().key(), "no");  // key order kept
  // No rows must give an empty array; a null ojson would compare unequal.
  EXPECT_EQ(build_keywords({}), ojson::array());

  // The reply core reads the list as written.
  lq::scripts::KeywordRules prepared(got);
  // The question holds only the second word of "退货，退款", so a hit shows that the reply core splits
  // words at the full-width comma.
  EXPECT_EQ(prepared.check_key_words_by_question("我要退款", "").msg, "亲，请申请售后");
}

TEST(RulesReplaceList, RowsWithoutWordsAreDroppedAndTheReplacementStaysAsTyped) {
  // The third row is all trimmable characters, so emptiness is tested after trimming here, unlike
  // in the scenario list.
  const ojson got = build_replace_keywords({{" 亲,您好， ", ""}, {"", "x"}, {"，\n", "y"}, {"客服", " "}});
  EXPECT_EQ(got, ojson::parse(R"([{"no":"1","key_words":"亲，您好","target_keyword":""},
                                  {"no":"2","key_words":"客服","target_keyword":" "}])"));
  // 亲 and 您好 vanish, 客服 becomes one space, and the two commas of the text stay.
  EXPECT_EQ(lq::scripts::replace_keywords("亲，您好，客服在", got), "，， 在");
}

TEST(RulesScenarioList, DescriptionOrKeywordsKeepARowAndTheWindowStaysNumbers) {
  const ojson window = ojson::array({22, 0, 9, 30});
  // A transfer target, phone number or notice flag does not keep the second row.
  const std::vector<EmoRow> rows = {
      {"客户要退货", " 退货,退款,", "组：售后", "稍等", "13800001111", true, window, "夜间"},
      {"", "", "人：甲", kDefaultTransferMsg, "1", true, window, ""},  // dropped
      {"", "  ", "", "", "", false, ojson(default_night_time()), kDefaultNightReply},
  };
  const ojson got = build_emo_settings(rows);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0], ojson::parse(R"({"no":"1","emo_content":"客户要退货","key_words":"退货，退款，","trans_to":"组：售后",
      "msg":"稍等","number":"13800001111","notice":true,"night_time":[22,0,9,30],"night_reply":"夜间"})"));
  // The emptiness test looks at the keywords before trimming.
  EXPECT_EQ(got[1]["key_words"], "");
  // Numbers close up over the dropped row: the third input row becomes "2".
  EXPECT_EQ(got[1]["no"], "2");
  EXPECT_EQ(got[1]["night_time"], ojson::parse("[0,0,0,0]"));

  auto hit = lq::scripts::match_scenario_keywords("我想退款", got);
  ASSERT_TRUE(hit);
  // rule_index counts from 0, while "no" counts from 1.
  EXPECT_EQ(hit->rule_index, 0u);
  // A rule without a description still takes its line, so the closing line gets the number of
  // rules plus one.
  EXPECT_EQ(lq::scripts::build_emos(got), "1，客户要退货\n2，\n3，当前聊天状态不属于以上情景\n");
}

TEST(RulesScenarioList, MissingOffHoursSettingsGetTheDefaults) {
  ojson stored = ojson::parse(R"([{"no":"1","emo_content":"甲"},
                                  {"no":"2","emo_content":"乙","night_time":[1,2,3,4],"night_reply":""}])");
  // The result tells whether anything was filled in, hence false on the second call.
  EXPECT_TRUE(add_night_defaults(stored));
  EXPECT_EQ(stored[0]["night_reply"], kDefaultNightReply);
  EXPECT_EQ(stored[0]["night_time"], ojson::parse("[0,0,0,0]"));
  EXPECT_EQ(stored[1]["night_time"], ojson::parse("[1,2,3,4]"));
  // Only a missing key is filled; a stored empty reply is the seller's choice and stays.
  EXPECT_EQ(stored[1]["night_reply"], "");
  EXPECT_FALSE(add_night_defaults(stored));
}

TEST(RulesOffHours, NumbersAreWholeFullWidthDigitsCountAndTheClockBoundsHold) {
  // Reading does no range check: "-1" is a valid number here and is refused later by
  // read_night_time. The full-width space counts as a blank, unlike in normalize_keywords.
  const std::pair<const char*, std::optional<int>> numbers[] = {
      {"7", 7},     {" 7 ", 7},  {"\u30007\n", 7}, {"２２", 22}, {"+5", 5}, {"-1", -1}, {"09", 9},
      {"", std::nullopt}, {"9.5", std::nullopt}, {"a", std::nullopt}, {"+", std::nullopt}, {"1 2", std::nullopt},
  };
  for (const auto& [in, out] : numbers) EXPECT_EQ(read_clock_number(in), out) << "[" << in << "]";

  using W = std::optional<std::vector<int>>;
  EXPECT_EQ(read_night_time({"22", "0", "9", "30"}), (W{{22, 0, 9, 30}}));
  EXPECT_EQ(read_night_time({"２３", "５９", "0", "0"}), (W{{23, 59, 0, 0}}));
  // 24:00 ends a window at the end of the day; it starts none.
  EXPECT_EQ(read_night_time({"22", "0", "24", "0"}), (W{{22, 0, 24, 0}}));
  // Each row breaks one rule: start hour, start minute, negative stop hour, blank field, minutes
  // after 24, stop hour above 24.
  for (const auto& bad : std::vector<std::array<std::string, 4>>{{"24", "0", "9", "0"},
                                                                 {"22", "60", "9", "0"},
                                                                 {"22", "0", "-1", "0"},
                                                                 {"22", "0", "9", ""},
                                                                 {"22", "0", "24", "30"},
                                                                 {"22", "0", "25", "0"}})
    EXPECT_EQ(read_night_time(bad), std::nullopt) << bad[0] << " " << bad[1] << " " << bad[2] << " " << bad[3];

  // Only the hours are compared. 22:00 to 22:45 therefore counts as no window, while the single
  // minute from 9:59 to 10:00 is one.
  EXPECT_TRUE(no_off_hours({22, 0, 22, 45}));
  EXPECT_TRUE(no_off_hours({0, 0, 0, 0}));
  EXPECT_FALSE(no_off_hours({22, 0, 9, 30}));
  EXPECT_FALSE(no_off_hours({9, 59, 10, 0}));
  EXPECT_FALSE(no_off_hours({23, 59, 0, 0}));
  EXPECT_FALSE(no_off_hours({22, 0, 24, 0}));

  EXPECT_EQ(night_time_texts(ojson::parse("[22,0,9,30]")), (std::array<std::string, 4>{"22", "0", "9", "30"}));
  // Stored strings are shown as they are, and missing numbers leave their fields blank.
  EXPECT_EQ(night_time_texts(ojson::parse(R"(["7",1])")), (std::array<std::string, 4>{"7", "1", "", ""}));
}

}  // namespace
}  // namespace lq::apps::rules
