// Keyword rules, replacement rules and the repeat check.
#include <gtest/gtest.h>

#include "scripts/rules.h"

namespace lq::scripts {
namespace {

using ojson = nlohmann::ordered_json;
using V = std::vector<std::string>;

// Exercises the keyword rules, the replacement rules and the repeat check. check_key_words walks
// its rules in order and the first match decides, even one without text, while replace_keywords
// applies its rules in turn, each to the result of the one before. check_msg_repeat compares a
// whole line with the earlier ones. The helper here builds a rule without goods or dont_repeat,
// which the tests add where they need them, so both fields are optional.
ojson rule(const std::string& kw, const std::string& way, const std::string& msg, const std::string& img = "") {
  return ojson{{"no", 1}, {"key_words", kw}, {"match_way", way}, {"img_path", img}, {"msg", msg}};
}

TEST(KeywordRules, QuestionMatchingTable) {
  struct Case {
    const char* name;
    ojson rules;
    std::string question;
    std::string watching;
    std::string expect_msg;  // "" = no reply text
  };
  ojson bound = rule("发货", "包含", "bound");
  // Goods holds one title per line, and the viewed product must equal one of them exactly.
  bound["goods"] = "连衣裙A\n连衣裙B";
  ojson all = rule("发货", "包含", "all");
  all["goods"] = "全部商品";
  ojson empty_goods = rule("发货", "包含", "empty");
  empty_goods["goods"] = "";
  // The separator is chosen once, from the first rule. 甲，乙 selects the full-width comma, so a
  // later 快递,发货 stays one single keyword and the question 发货 does not match it.
  std::vector<Case> cases = {
      {"empty list", ojson::array(), "在吗", "", ""},
      {"equals after trimming", ojson::array({rule("在吗", "等于", "在的")}), " 在吗\n", "", "在的"},
      {"equals is whole", ojson::array({rule("在吗", "等于", "在的")}), "在吗？", "", ""},
      {"contains some", ojson::array({rule("快递，发货", "包含", "今天发")}), "什么时候发货呢", "", "今天发"},
      {"contains all", ojson::array({rule("发货，快递", "同时包含", "both")}), "快递什么时候发货", "", "both"},
      {"contains all, one missing", ojson::array({rule("发货，快递", "同时包含", "both")}), "什么时候发货", "", ""},
      {"contains all, empty keyword", ojson::array({rule("发货，，快递", "同时包含", "both")}), "快递什么时候发货", "",
       "both"},
      {"unknown way", ojson::array({rule("发货", "模糊", "x")}), "发货", "", ""},
      {"first rule wins", ojson::array({rule("发货", "包含", "first"), rule("发货", "包含", "second")}), "发货", "",
       "first"},
      {"bound product viewed", ojson::array({bound}), "发货吗", "连衣裙B", "bound"},
      {"bound product with a trailing space", ojson::array({bound}), "发货吗", "连衣裙B ", ""},
      {"bound product, none viewed", ojson::array({bound}), "发货吗", "", ""},
      {"all products", ojson::array({all}), "发货吗", "别的", "all"},
      {"empty binding", ojson::array({empty_goods}), "发货吗", "别的", "empty"},
      {"separator of the first rule", ojson::array({rule("甲，乙", "包含", "a"), rule("快递,发货", "包含", "b")}),
       "发货", "", ""},
      {"ascii separator from the first rule",
       ojson::array({rule("甲,乙", "包含", "a"), rule("快递,发货", "包含", "b")}), "发货", "", "b"},
      {"product card line removed", ojson::array({rule("发货", "包含", "x")}), "我想咨询我的关于商品[夏季发货款]\n在吗",
       "", ""},
      {"keyword cut inside a character", ojson::array({rule("\xE5", "包含", "cut")}), "发货", "", "cut"},
      {"ascii keyword", ojson::array({rule("abc", "包含", "ascii")}), "问abc呢", "", "ascii"},
      {"emoji keyword", ojson::array({rule("\xF0\x9F\x98\x80", "包含", "emoji")}), "好\xF0\x9F\x98\x80", "", "emoji"},
      {"disabled rule", ojson::array({rule("", "包含", "x"), rule("在", "包含", "y")}), "在吗", "", "y"},
  };
  for (const auto& c : cases) {
    // Matching works on bytes, which is why the lone byte E5 is found in 发 (E5 8F 91). A rule
    // whose key_words is empty is passed over and does not match everything.
    KeywordResult r = check_key_words(c.question, c.rules, c.watching, {});
    EXPECT_EQ(r.msg, c.expect_msg) << c.name;
  }
}

TEST(KeywordRules, EarlierEmptyRuleEndsTheSearch) {
  // The first rule matches but has neither text nor picture. It still ends the search, so an empty
  // msg alone cannot be told from no match; fired() can.
  ojson rules = ojson::array({rule("发货", "包含", ""), rule("发货", "包含", "later")});
  KeywordResult r = check_key_words("发货", rules, "", {});
  EXPECT_TRUE(r.fired());
  EXPECT_EQ(r.msg, "");
  EXPECT_EQ(r.img_path, "");
  KeywordResult pic = check_key_words("发货", ojson::array({rule("发货", "包含", "", "/a.png")}), "", {});
  EXPECT_EQ(pic.img_path, "/a.png");
}

TEST(KeywordRules, DontRepeat) {
  ojson r = rule("发货", "包含", "今天发");
  r["dont_repeat"] = true;
  ojson later = rule("什么", "包含", "later");
  ojson rules = ojson::array({r, later});
  // The earlier 发货吗 matches the same rule, so that rule stays silent. The search ends there too:
  // the second rule would match 什么 but is not tried.
  EXPECT_EQ(check_key_words("什么时候发货", rules, "", V{"客户：发货吗", "你：今天发货", "客户：什么时候发货"}).msg, "");
  EXPECT_FALSE(check_key_words("什么时候发货", rules, "", V{"客户：发货吗", "你：今天发货", "客户：什么时候发货"}).fired());
  EXPECT_EQ(check_key_words("什么时候发货", rules, "", V{"客户：你好", "你：您好", "客户：什么时候发货"}).msg, "今天发");
  // The only buyer line is the current question itself, which must not count as its own repeat.
  EXPECT_EQ(check_key_words("什么时候发货", rules, "", V{"客户：什么时候发货"}).msg, "今天发");
  // seller lines and system notes never count as an earlier question
  EXPECT_EQ(check_key_words("发货", rules, "", V{"系统提示：发货", "你：发货了", "客户：发货"}).msg, "今天发");
  ojson eq = rule("在吗", "等于", "在的");
  eq["dont_repeat"] = true;
  EXPECT_EQ(check_key_words("在吗", ojson::array({eq}), "", V{"客户：在吗", "你：在的", "客户：在吗"}).msg, "");
  // Earlier lines are tested with the rule's own match way: 在吗呀 contains 在吗 but does not equal it,
  // so the reply goes out.
  EXPECT_EQ(check_key_words("在吗", ojson::array({eq}), "", V{"客户：在吗呀", "你：在的", "客户：在吗"}).msg, "在的");
}

TEST(KeywordRules, MissingRequiredFieldIsAnError) {
  // This rule lacks match_way and the one below lacks key_words; either throws, so a damaged rule
  // is not mistaken for one that did not match.
  ojson bad = ojson::array({ojson{{"key_words", "发货"}, {"msg", "x"}}});
  EXPECT_ANY_THROW(check_key_words("发货", bad, "", {}));
  EXPECT_ANY_THROW(check_key_words("发货", ojson::array({ojson{{"msg", "x"}}}), "", {}));
  // a rule the walk never reaches, or passes over before the missing field, is no error
  ojson later = ojson::array({rule("发货", "包含", "ok"), ojson{{"key_words", "发货"}}});
  EXPECT_EQ(check_key_words("发货", later, "", {}).msg, "ok");
  ojson bound = ojson::array({ojson{{"key_words", "发货"}, {"goods", "别的商品"}}, rule("发货", "包含", "ok")});
  EXPECT_EQ(check_key_words("发货", bound, "连衣裙", {}).msg, "ok");
}

TEST(Replacement, CumulativeInOrder) {
  ojson rules = ojson::parse(R"([{"no":1,"key_words":"亲，宝贝","target_keyword":"您"},
                                 {"no":2,"key_words":"您","target_keyword":"你"}])");
  // The first rule turns 亲在吗 into 您在吗, and the second turns that into 你在吗; with the rules swapped
  // the result would stay 您在吗.
  EXPECT_EQ(replace_keywords("亲在吗", rules), "你在吗");
  EXPECT_EQ(replace_keywords("宝贝您好", rules), "你你好");
  ojson del = ojson::parse(R"([{"no":1,"key_words":"亲，，宝贝","target_keyword":""}])");
  // The doubled separator yields an empty keyword, which is ignored. The comma in the text is no
  // keyword and stays.
  EXPECT_EQ(replace_keywords("亲，宝贝在的", del), "，在的");
  // Replacement runs from the left without overlap: the first two letters become b and the third
  // is left over.
  EXPECT_EQ(replace_keywords("aaa", ojson::parse(R"([{"key_words":"aa","target_keyword":"b"}])")), "ba");
  EXPECT_EQ(replace_keywords("x", ojson::array()), "x");
}

TEST(Replacement, RepeatCheckIsExact) {
  V lines = {"客户：在吗", "你：好的"};
  EXPECT_TRUE(check_msg_repeat("你：好的", lines));
  // Without fill characters even a trailing space makes a different line.
  EXPECT_FALSE(check_msg_repeat("你：好的", V{"你：好的 "}));
  EXPECT_FALSE(check_msg_repeat("你：好的", V{"你：好的。"}));
  EXPECT_FALSE(check_msg_repeat("你：好的", V{}));
  // the characters a console's repeat refusal made the adapter add
  const V fill = {"#", "。", "~"};
  EXPECT_TRUE(check_msg_repeat("你：好的", V{"你：好的#~"}, fill));
  // Fill characters at the end are disregarded on either side, so 好的。 and 好的 agree; 吗 is not one
  // of them, and 好的吗# below remains a different message.
  EXPECT_TRUE(check_msg_repeat("你：好的。", V{"你：好的"}, fill));
  EXPECT_FALSE(check_msg_repeat("你：好的", V{"你：好的吗#"}, fill));
}

}  // namespace
}  // namespace lq::scripts
