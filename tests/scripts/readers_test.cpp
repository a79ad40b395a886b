// The conversation readers on every platform's profile.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "scripts/context.h"
#include "scripts/profile.h"

namespace lq::scripts {
namespace {

using V = std::vector<std::string>;
using P = Platform;

// Feeds fixed histories to the conversation readers on each platform profile and compares what
// they take from them: the buyer's pending question and its query text, the recent lines used as
// context, the viewed products and the path of a sent picture. Question cases hold one expected
// pair per entry of all_platforms(), so the order of that list is part of the test data.
struct QCase {
  const char* name;
  V history;
  bool add_hello;
  bool group;
  // expected question / query text per platform, in all_platforms() order
  std::vector<std::pair<std::string, std::string>> expected;
};

const V kWorked = {"客户：在吗", "你：在的", "客户：这个多少钱", "客户动作：发送了一张图片"};
// Both texts begin after the seller's 你：在的, which leaves out 在吗. The query drops the picture
// action but keeps the newline that joined it.
const std::pair<std::string, std::string> kWorkedQ = {"这个多少钱\n客户动作：发送了一张图片", "这个多少钱\n"};

// The note does not end the walk back to 看看. Depending on the profile it lands in both texts, in
// the question only, or in neither.
const V kNote = {"客户：在吗", "你：在的", "客户：看看", "系统提示：文件路径/x.png不存在"};
// On the two Douyin profiles this seller line is skipped without ending the walk, so 在吗 joins the
// question; elsewhere it ends the walk like other seller lines.
const V kGreet = {"客户：在吗", "你：很高兴为您服务，请问有什么可以帮您", "客户：发货"};
// The robot line starts with neither 客户： nor 你：. XianYvWeb drops it, Pdd stops at it, and the
// others carry it into the question. Pdd also strips the clock time from the question but leaves
// it in the query.
const V kRobot = {"客户：在吗", "我的自动回复机器人：您好", "客户：12时30分15秒发货吗"};
const V kAction = {"客户：a", "你的动作：撤回", "客户：b"};

TEST(Readers, CustomerQuestionAcrossPlatforms) {
  // Becomes both texts when the seller wrote last and add_hello is set, except on Tester and
  // XianYvWeb, which still give nothing.
  const std::string hello = "你好";
  const std::string note_line = "系统提示：文件路径/x.png不存在";
  std::vector<QCase> cases = {
      // Tester QianNiu PddWeb DouDianWeb JinDongWeb XianYvWeb Pdd DouDian WeChat
      {"worked example", kWorked, false, false,
       {kWorkedQ, kWorkedQ, kWorkedQ, kWorkedQ, kWorkedQ, {"这个多少钱\n", "这个多少钱\n"}, kWorkedQ, kWorkedQ,
        kWorkedQ}},
      {"newest line from the seller, no hello", {"你：好的"}, false, false,
       {{"", ""}, {"", ""}, {"", ""}, {"", ""}, {"", ""}, {"", ""}, {"", ""}, {"", ""}, {"", ""}}},
      {"newest line from the seller, hello set", {"你：好的"}, true, false,
       {{"", ""}, {hello, hello}, {hello, hello}, {hello, hello}, {hello, hello}, {"", ""}, {hello, hello},
        {hello, hello}, {hello, hello}}},
      {"empty history", {}, false, false,
       {{"", ""}, {"", ""}, {"", ""}, {"", ""}, {"", ""}, {"", ""}, {"", ""}, {"", ""}, {"", ""}}},
      {"system note after the seller", kNote, false, false,
       {{"看看\n" + note_line, "看看\n"},
        {"看看\n" + note_line, "看看\n" + note_line},
        {"看看\n", "看看\n"},
        {"看看\n" + note_line, "看看\n"},
        {"看看\n" + note_line, "看看\n"},
        {"看看\n", "看看\n"},
        {"看看\n" + note_line, "看看\n" + note_line},
        {"看看\n" + note_line, "看看\n" + note_line},
        {"看看\n" + note_line, "看看\n" + note_line}}},
      {"Douyin greeting is passed over", kGreet, false, false,
       {{"发货", "发货"}, {"发货", "发货"}, {"发货", "发货"}, {"在吗\n发货", "在吗\n发货"}, {"发货", "发货"},
        {"发货", "发货"}, {"发货", "发货"}, {"在吗\n发货", "在吗\n发货"}, {"发货", "发货"}}},
      {"Pinduoduo robot line and clock times", kRobot, false, false,
       {{"在吗\n我的自动回复机器人：您好\n12时30分15秒发货吗", "在吗\n我的自动回复机器人：您好\n12时30分15秒发货吗"},
        {"在吗\n我的自动回复机器人：您好\n12时30分15秒发货吗", "在吗\n我的自动回复机器人：您好\n12时30分15秒发货吗"},
        {"在吗\n我的自动回复机器人：您好\n12时30分15秒发货吗", "在吗\n我的自动回复机器人：您好\n12时30分15秒发货吗"},
        {"在吗\n我的自动回复机器人：您好\n12时30分15秒发货吗", "在吗\n我的自动回复机器人：您好\n12时30分15秒发货吗"},
        {"在吗\n我的自动回复机器人：您好\n12时30分15秒发货吗", "在吗\n我的自动回复机器人：您好\n12时30分15秒发货吗"},
        {"在吗\n12时30分15秒发货吗", "在吗\n12时30分15秒发货吗"},
        {"发货吗", "12时30分15秒发货吗"},
        {"在吗\n我的自动回复机器人：您好\n12时30分15秒发货吗", "在吗\n我的自动回复机器人：您好\n12时30分15秒发货吗"},
        {"在吗\n我的自动回复机器人：您好\n12时30分15秒发货吗", "在吗\n我的自动回复机器人：您好\n12时30分15秒发货吗"}}},
      {"seller action ends the question except on WeChat", kAction, false, false,
       {{"b", "b"}, {"b", "b"}, {"b", "b"}, {"b", "b"}, {"b", "b"}, {"b", "b"}, {"b", "b"}, {"b", "b"},
        {"a\n你的动作：撤回\nb", "a\n你的动作：撤回\nb"}}},
      {"a buyer line holding the seller prefix ends the walk", {"客户：前面", "客户：你：在吗", "客户：好"}, false, false,
       {{"好", "好"}, {"好", "好"}, {"好", "好"}, {"好", "好"}, {"好", "好"}, {"好", "好"}, {"好", "好"}, {"好", "好"},
        {"好", "好"}}},
      {"group chat on WeChat takes the newest line", kWorked, false, true,
       {kWorkedQ, kWorkedQ, kWorkedQ, kWorkedQ, kWorkedQ, {"这个多少钱\n", "这个多少钱\n"}, kWorkedQ, kWorkedQ,
        {"客户动作：发送了一张图片", "客户动作：发送了一张图片"}}},
  };
  for (const auto& c : cases) {
    // A missing pair would make expected[i] read past its end in the loop below, so a wrong count
    // stops the test here.
    ASSERT_EQ(c.expected.size(), all_platforms().size()) << c.name;
    for (size_t i = 0; i < all_platforms().size(); ++i) {
      const auto& p = profile(all_platforms()[i]);
      QuestionText q = read_gust_question(p, c.history, c.add_hello, c.group);
      EXPECT_EQ(q.gust_question, c.expected[i].first) << c.name << " / " << p.class_name;
      EXPECT_EQ(q.qa_word, c.expected[i].second) << c.name << " / " << p.class_name;
    }
  }
}

TEST(Readers, RecentContextAcrossPlatforms) {
  const V h = {"客户：a", "你：b", "客户：c", "客户：d", "你：e", "客户：f", "客户：g", "你：h"};
  // The four newest buyer lines are g, f, d and c, so the window opens at c; seller lines inside
  // it come along without being counted.
  const V tail4 = {"客户：c", "客户：d", "你：e", "客户：f", "客户：g", "你：h"};
  const V six = {"客户：1", "客户：2", "客户：3", "客户：4", "客户：5", "客户：6"};
  const V actions = {"客户动作：x", "客户：1", "客户动作：y", "客户：2", "客户：3", "客户：4", "客户：5", "客户：6",
                     "客户：7", "客户动作：z"};
  for (P pl : all_platforms()) {
    const auto& p = profile(pl);
    // These two count seven buyer lines, the others four, so a history of six comes back whole or
    // without its first two.
    const bool seven = pl == P::Pdd || pl == P::DouDian;
    EXPECT_EQ(read_talk_recent(p, h), seven ? h : tail4) << p.class_name;
    EXPECT_EQ(read_talk_recent(p, six), seven ? six : V(six.begin() + 2, six.end())) << p.class_name;
    const bool placeholder = pl == P::QianNiu || pl == P::WeChat || seven;
    EXPECT_EQ(read_talk_recent(p, {}), placeholder ? V{"无聊天记录"} : V{}) << p.class_name;
  }
  // Pinduoduo desktop counts "客户：" only, Douyin desktop every line with "客户".
  EXPECT_EQ(read_talk_recent(profile(P::Pdd), actions), V(actions.begin() + 1, actions.end()));
  // All ten lines hold 客户, so the newest seven begin at index 3; when only 客户： counts, the seventh
  // from the end is 客户：1 at index 1.
  EXPECT_EQ(read_talk_recent(profile(P::DouDian), actions), V(actions.begin() + 3, actions.end()));
}

TEST(Readers, ViewedProductsAreMappedAndDeduplicated) {
  using nlohmann::ordered_json;
  // 长标题A appears twice to tell the two lookups apart: format_title takes the first relation, A1,
  // and convert_watching_links the last, A2.
  ordered_json goods = ordered_json::parse(R"([
    {"full_title": "默认", "format_title": "", "dataset_name": "", "key_words": "", "api_key": "k0"},
    {"full_title": "长标题A", "format_title": "A1", "dataset_name": "", "key_words": "", "api_key": ""},
    {"full_title": "长标题A", "format_title": "A2", "dataset_name": "", "key_words": "", "api_key": ""},
    {"full_title": "长标题C", "format_title": "", "dataset_name": "", "key_words": "", "api_key": ""}
  ])");
  // A repeated title keeps its latest place, so the first A goes. None of these titles is in
  // goods, and they pass through unchanged.
  EXPECT_EQ(convert_watching_links({"A", "B", "A", "C"}, goods), (V{"B", "A", "C"}));
  // the later relation of a full title decides; an empty formatted title keeps the full one
  EXPECT_EQ(convert_watching_links({"长标题A", "长标题C", "长标题A"}, goods), (V{"长标题C", "A2"}));
  EXPECT_EQ(convert_watching_links({}, goods), V{});
  EXPECT_EQ(format_title("长标题A", goods), "A1");
  EXPECT_EQ(format_title("长标题C", goods), "长标题C");
}

TEST(Readers, PicturePathOfABuyerLine) {
  EXPECT_EQ(buyer_picture_path("客户：<文件>/tmp/a//b/./c.png</文件>"), "/tmp/a/b/c.png");
  // With several file tags in one line, the last one gives the path.
  EXPECT_EQ(buyer_picture_path("客户：看<文件>/x.png</文件><文件>/y.png</文件>"), "/y.png");
  EXPECT_EQ(buyer_picture_path("你：<文件>/tmp/a.png</文件>"), std::nullopt);
  EXPECT_EQ(buyer_picture_path("客户：<文件>/tmp/a.png"), std::nullopt);
  // Two digits are wanted before each unit, with no range check: 23时45分67秒 is removed and leaves
  // the leading 1, while 1时2分3秒 stays.
  EXPECT_EQ(strip_clock_times("123时45分67秒x09时05分00秒y1时2分3秒"), "1x" "y1时2分3秒");
}

}  // namespace
}  // namespace lq::scripts
