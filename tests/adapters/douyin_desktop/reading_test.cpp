// The Douyin shop client's pages as text: the talk-history grammar, the
// customer question and recent context of its profile, the classification
// prompt, the click points of the notification and the transfer panel, and
// the transfer targets.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "adapters/douyin_desktop/panel_points.h"
#include "adapters/douyin_desktop/talk_grammar.h"
#include "scripts/context.h"
#include "scripts/flow_tools.h"
#include "scripts/profile.h"

namespace {

using lq::adapters::doudian::get_talk_his;
using lq::adapters::doudian::TruncatedPage;
using Lines = std::vector<std::string>;

// Marker texts of the two special pages in the rows below: the first opens a product card, the
// second an order page.
const std::string kCard = "用户正在查看商品，来自电商小助手的推荐";
const std::string kOrder = "用户正在查看订单";

// One page as a flat list of texts with the outcome expected from it. The last two fields have
// defaults so that ordinary rows can leave them out; rows are filled by position, so a new field
// belongs at the end.
struct GrammarCase {
  const char* what;
  Lines texts;
  Lines lines;               // expected talk history (ignored when it fails)
  Lines links;               // titles appended to the viewed products
  // True when the page breaks off too early and TruncatedPage must be thrown.
  bool fails = false;
  // Names that mark a message as the seller's. One row replaces them to show that the page's own
  // account name is not enough.
  Lines mynames = {"店铺客服1"};
};

class Grammar : public ::testing::TestWithParam<GrammarCase> {};

TEST_P(Grammar, TextsGiveLinesAndViewedProducts) {
  const GrammarCase& c = GetParam();
  // X has a short title, so lines show X while the viewed products collect Full Title X. A title
  // missing from this list, such as T, is used as it stands.
  const nlohmann::ordered_json goods = nlohmann::ordered_json::parse(R"([
    {"full_title": "默认", "format_title": "", "dataset_name": "", "key_words": "", "api_key": "k"},
    {"full_title": "Full Title X", "format_title": "X", "dataset_name": "", "key_words": "", "api_key": ""}])");
  const std::string gust = "买家甲", myname = "店铺客服1";
  // Filled by the reader with the reception name it recognised; it starts empty for each row.
  std::string temp;
  Lines links;
  if (c.fails) {
    EXPECT_THROW(get_talk_his(c.texts, {gust, myname, c.mynames, temp}, goods, links), TruncatedPage) << c.what;
  } else {
    EXPECT_EQ(get_talk_his(c.texts, {gust, myname, c.mynames, temp}, goods, links), c.lines) << c.what;
  }
  // Checked after failures too: titles are appended during reading, and those met before the throw
  // stay in the list.
  EXPECT_EQ(links, c.links) << c.what;
}

// In these rows an avatar opens a message, a reception name after it makes it the seller's, and
// its remaining texts are joined by spaces until the next avatar or 发 送. Reaching the end without
// 发 送 is a failure. Small differences decide: １０:３０ with an ASCII colon is a time and is dropped,
// while １０：３０ with a full-width colon stays, giving 在吗 １０：３０.
INSTANTIATE_TEST_SUITE_P(
    Rows, Grammar,
    ::testing::Values(
        GrammarCase{"texts before the buyer are ignored; time and read marks skipped",
                    {"A", "买家甲", "头像", "在吗", "10:31", "已读", "头像", "店铺客服1", "您好", "发 送"},
                    {"客户：在吗", "你：您好"}, {}},
        GrammarCase{"a text whose first line holds a time is dropped, a later line is not",
                    {"买家甲", "头像", "明天10:30能发货吗", "头像", "在吗\n明天10:30能发货吗", "发 送"},
                    {"客户动作：发送了无法识别的图片或者表情", "客户：在吗\n明天10:30能发货吗"}, {}},
        GrammarCase{"full-width digits make a time too; the off-duty notice is skipped",
                    {"买家甲", "头像", "在吗", "１０：３０", "１０:３０",
                     "人工客服的工作时间是8:00-23:00，目前暂无客服在线，您可以先留言，客服上班后会尽快回复您哦", "发 送"},
                    {"客户：在吗 １０：３０"}, {}},
        GrammarCase{"pictures and empty messages",
                    {"买家甲", "头像", "图片", "头像", " 图片 ", "头像", "头像", "店铺客服1", "图片", "发 送"},
                    {"客户动作：发送了无法识别的图片或者表情", "客户动作：发送了无法识别的图片或者表情",
                     "客户动作：发送了无法识别的图片或者表情", "你：发送了无法识别的图片或者表情"}, {}},
        GrammarCase{"a product card: its title in the line, its texts passed over",
                    {"买家甲", "头像", kCard, "Full Title X", "¥59", "规格/属性", "这个有货吗", "发 送"},
                    {"客户：我想咨询商品[X] 这个有货吗"},
                    {"Full Title X"}},
        GrammarCase{"an order card with digits as code points",
                    {"买家甲", "头像", "你好", "订单号１２３456", "已发货", "Full Title X", "查看详情", "发 送"},
                    {"客户：你好\n我想咨询我关于商品[X]的状态为：已发货的订单号为：１２３456的订单"},
                    {"Full Title X"}},
        GrammarCase{"no order card without digits only",
                    {"买家甲", "头像", "订单号12a", "发 送"}, {"客户：订单号12a"}, {}},
        GrammarCase{"a card without its end passes the next avatar over",
                    {"买家甲", "头像", kCard, "T", "头像", "在吗", "发 送"},
                    {"客户：我想咨询商品[T] 在吗", "客户：在吗"},
                    {"T"}},
        GrammarCase{"a transfer notice before the send button greets; inside a message it ends it",
                    {"买家甲", "将该会话转移给小王", "x", "发 送"}, {"客户：你好"}, {}},
        GrammarCase{"a transfer notice ends the message it interrupts",
                    {"买家甲", "头像", "在吗", "将该会话转移给小王", "a", "b", "发 送"}, {"客户：在吗"}, {}},
        GrammarCase{"an order page: action line at the top, ends a buyer message",
                    {"买家甲", "头像", "在吗", kOrder, "a", "b", "c", "Full Title X", "发 送"},
                    {"客户：在吗", "客户动作：从关于商品[X]的订单页面发起咨询"},
                    {"Full Title X"}},
        GrammarCase{"seller texts of one message join with a space; a product card ends them",
                    {"买家甲", "头像", "店铺客服1", "好的", "马上发", kCard, "T", "发 送"},
                    {"你：好的 马上发"},
                    {"T"}},
        GrammarCase{"a colleague's message reads as the buyer's",
                    {"买家甲", "头像", "同事乙", "你好呀", "发 送"}, {"客户：同事乙 你好呀"}, {}},
        GrammarCase{"the page's own name that is no reception name starts nothing",
                    {"买家甲", "头像", "店铺客服1", "您好", "发 送"}, {}, {}, false, {"其他客服"}},
        GrammarCase{"the agent-joined notice of the recognised name and system notes are skipped",
                    {"买家甲", "头像", "店铺客服1", "您好", "头像", "在吗", "客服店铺客服1接入", "纠错一下", "未读",
                     "此消息由机器人自动回复", "加载中", "客服关闭会话", "用户超时未回复，系统关闭会话", "发 送"},
                    {"你：您好", "客户：在吗"}, {}},
        GrammarCase{"a buyer who is not on the page gives no lines", {"买家乙", "头像", "在吗", "发 送"}, {}, {}},
        GrammarCase{"no send button: the message runs off the end", {"买家甲", "头像", "在吗"}, {}, {}, true},
        GrammarCase{"an avatar as the last text", {"买家甲", "头像"}, {}, {}, true},
        GrammarCase{"a card skip ending at the last text", {"买家甲", "头像", kCard, "T", "¥59"}, {}, {}, true},
        GrammarCase{"titles met before the failure stay",
                    {"买家甲", kCard, "T", "头像", "在吗"}, {}, {"T"}, true},
        GrammarCase{"a transfer notice too near the end", {"买家甲", "将该会话转移给小王", "x"}, {}, {}, true}));

TEST(Grammar, RecognisedReceptionNameIsKeptAcrossReadings) {
  const nlohmann::ordered_json goods = nlohmann::ordered_json::array();
  const std::string gust = "买家甲", myname = "A";
  const Lines names = {"A", "B"};
  std::string temp;
  Lines links;
  // Called for its effect on temp: the page's account name is A, but the message comes from B. The
  // second page has no message by B, yet its notice 客服B接入 must not be joined to the buyer's line.
  get_talk_his({"买家甲", "头像", "B", "好", "发 送"}, {gust, myname, names, temp}, goods, links);
  EXPECT_EQ(temp, "B");
  EXPECT_EQ(get_talk_his({"买家甲", "头像", "在吗", "客服B接入", "发 送"}, {gust, myname, names, temp}, goods, links),
            Lines{"客户：在吗"});
}

// ------------------------------------------------------------------ question and context

const lq::scripts::PlatformProfile& profile() { return lq::scripts::profile(lq::scripts::Platform::DouDian); }

// The question is made of the customer lines after the seller's last real line, oldest first. A
// seller greeting does not end the walk: 发什么快递 is still found behind it, with a trailing line
// break.
TEST(Question, WalksBackToTheSellersLastLine) {
  struct Case {
    Lines his;
    // Whether 你好 stands in when no customer line is found; otherwise the question stays empty.
    bool hello;
    std::string question, qa;
  };
  // In the fourth row the customer's own text contains 你：, so the line is taken for the seller's
  // and the question falls back to 你好.
  const std::vector<Case> cases = {
      {{"客户：在吗", "你：在的", "客户：多少钱", "客户：包邮吗"}, true, "多少钱\n包邮吗", "多少钱\n包邮吗"},
      {{"客户：发什么快递", "你：很高兴为您服务，请问有什么可以帮您"}, true, "发什么快递\n", "发什么快递\n"},
      {{"你：好的", "客户动作：发送了无法识别的图片或者表情"}, true, "客户动作：发送了无法识别的图片或者表情",
       "客户动作：发送了无法识别的图片或者表情"},
      {{"你：好的", "客户：我问你：多少钱"}, true, "你好", "你好"},
      {{}, true, "你好", "你好"},
      {{}, false, "", ""},
      {{"客户：在吗", "你：在的"}, false, "", ""},
  };
  for (const auto& c : cases) {
    auto q = lq::scripts::read_gust_question(profile(), c.his, c.hello);
    EXPECT_EQ(q.gust_question, c.question) << testing::PrintToString(c.his);
    EXPECT_EQ(q.qa_word, c.qa) << testing::PrintToString(c.his);
  }
}

TEST(RecentContext, SevenLinesMentioningTheCustomer) {
  Lines his;
  // Nine pairs make 18 lines. Seven customer lines counted from the end reach back to 问题3, and
  // with their answers that gives 14 lines.
  for (int i = 1; i <= 9; ++i) {
    his.push_back("客户：问题" + std::to_string(i));
    his.push_back("你：回答" + std::to_string(i));
  }
  const Lines recent = lq::scripts::read_talk_recent(profile(), his);
  ASSERT_FALSE(recent.empty());
  EXPECT_EQ(recent.front(), "客户：问题3");
  EXPECT_EQ(recent.size(), 14u);

  EXPECT_EQ(lq::scripts::read_talk_recent(profile(), {}), Lines{"无聊天记录"});
  // Three of these lines mention 客户, fewer than seven, so the history comes back whole.
  const Lines few = {"客户：a", "你：b", "你：请客户稍等", "客户：c"};
  EXPECT_EQ(lq::scripts::read_talk_recent(profile(), few), few);
  // a seller line naming the customer counts as one of the seven
  Lines mixed = {"客户：0"};
  // Seven lines, each containing 客户, one of them the seller's. They fit exactly; the eighth added
  // below pushes 客户：0 out.
  for (int i = 0; i < 6; ++i) mixed.push_back(i == 2 ? "你：已通知客户" : "客户：" + std::to_string(i + 1));
  EXPECT_EQ(lq::scripts::read_talk_recent(profile(), mixed).front(), "客户：0");
  mixed.push_back("客户：7");
  EXPECT_EQ(lq::scripts::read_talk_recent(profile(), mixed).front(), "客户：1");
}

TEST(ClassificationPrompt, ShortFormOfTheFourLineExample) {
  // The profile chooses the short prompt, so the text checked here is the one this client uses.
  ASSERT_TRUE(profile().short_emo_prompt);
  const std::string emos = "1，客户要求退货退款\n2，当前聊天状态不属于以上情景\n";
  // The seller's prefix 你： becomes AI客服机器人： while the customer's stays. The scenario list already
  // ends with a line break, so the one before the closing request yields a blank line.
  EXPECT_EQ(lq::scripts::generate_emo_context_short({"客户：在吗", "你：在的", "客户：我要退货", "你：好的"}, emos),
            "我的AI客服机器人和客户最近的聊天记录为：\n"
            "客户：在吗\nAI客服机器人：在的\n客户：我要退货\nAI客服机器人：好的\n"
            "\n我需要分类的情景种类为：\n"
            "1，客户要求退货退款\n2，当前聊天状态不属于以上情景\n"
            "\n请为我判断客户的情绪或者行为属于哪一种，你只需要回复对应的条目(包括序号和内容)，请勿添加其他文字。");
}

// ------------------------------------------------------------------ points and targets

TEST(Points, NotificationAndTransferPanelCutTowardZero) {
  using lq::adapters::doudian::notice_click_point;
  using lq::adapters::doudian::tab_points;
  using lq::platform::Point;
  // The point lies at half the width and three tenths of the height: 1150.5 becomes 1150 and 800 +
  // 30.3 becomes 830.
  EXPECT_EQ(notice_click_point({1000, 800, 1301, 901}), (Point{1150, 830}));
  EXPECT_EQ(notice_click_point({-1301, 800, -1000, 901}).x, -1150);
  // For windows left of or above the origin, -1150.5 becomes -1150 and -870.7 becomes -870;
  // rounding down would give -1151 and -871.
  EXPECT_EQ(notice_click_point({-1301, -901, -1000, -800}), (Point{-1150, -870}));

  // The second argument is the distance of the first result below the tab's bottom edge, in tab
  // heights: 30 * 4.2 = 126, and with 4 it is 120. Both points scale with the tab, so they follow
  // the display size.
  const auto agent = tab_points({700, 300, 801, 330}, 4.2);
  EXPECT_EQ(agent.tab, (Point{750, 315}));
  EXPECT_EQ(agent.search, (Point{750, 381}));        // 330 + 51.3
  EXPECT_EQ(agent.first_result, (Point{750, 456}));  // 330 + 126
  EXPECT_EQ(tab_points({700, 300, 801, 330}, 4).first_result, (Point{750, 450}));
  EXPECT_EQ(tab_points({700, 300, 801, 333}, 4.2).first_result.y, 471);  // 333 + 138.6
  EXPECT_EQ(tab_points({-801, -400, -700, -370}, 4.2).tab.x, -750);

  using lq::adapters::doudian::no_result_row;
  // Pure white means an empty list; one channel at 254 already makes it a row.
  EXPECT_TRUE(no_result_row({255, 255, 255}));
  EXPECT_FALSE(no_result_row({254, 255, 255}));
  EXPECT_FALSE(no_result_row({255, 255, 254}));
}

TEST(Targets, KindAndNameBySeparator) {
  struct Case {
    std::string target, kind, name;
    bool group;
  };
  // The full-width colon is tried first: 组:a：b splits into 组:a and b, and since the kind is then
  // not exactly 组, it is no group. Text after a second separator is dropped, so 组：售后：一组 yields 售后.
  // A bare name counts as a person.
  for (const Case& c : std::vector<Case>{{"人：小王", "人", "小王", false},
                                         {"组：售后组", "组", "售后组", true},
                                         {"组:售后组", "组", "售后组", true},
                                         {"人:小王", "人", "小王", false},
                                         {"小王", "人", "小王", false},
                                         {"客服：小王", "客服", "小王", false},
                                         {"组：售后：一组", "组", "售后", true},
                                         {"组:a：b", "组:a", "b", false}}) {
    auto t = lq::adapters::doudian::parse_target(c.target);
    EXPECT_EQ(t.kind, c.kind) << c.target;
    EXPECT_EQ(t.name, c.name) << c.target;
    EXPECT_EQ(t.group(), c.group) << c.target;
  }
}

}  // namespace
