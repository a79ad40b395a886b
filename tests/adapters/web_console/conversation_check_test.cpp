// The pure parts of the web consoles' conversation check: messages as they
// are compared, how a reading goes on from an earlier one, whether a sent
// text came into the conversation, and the lines of a buyer still owed an
// answer.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "adapters/web_console/conversation_check.h"
#include "adapters/web_console/readings.h"

namespace {

using lq::adapters::Continuation;
using lq::adapters::Delivery;
using lq::adapters::message_key;
using lq::adapters::message_keys;
using Lines = std::vector<std::string>;
using lq::test::conversation;
using lq::test::dropped;

// A re-rendered or redrawn message, or a picture described anew, is the
// same message; another sender or another text is not.
TEST(ConversationCheck, MessagesAreComparedBySenderAndText) {
  struct Case {
    std::string a, b;
    bool same;
  };
  const std::vector<Case> cases = {
      {"客户：发什么快递？", "客户：发什么快递？", true},
      {"客户：发什么 快递？\n好的", "客户：发什么快递？好的", true},  // blanks and line breaks as an editor shows them
      {"你：好的😀", "你：好的", true},  // an emoji the page draws as a picture
      {"客户动作：发送了图片，图片内容为：一双鞋（请你不要描述图片内容，结合对话场景回复客户即可！）",
       "客户动作：发送了无法识别的图片", true},  // a picture past the recognition limits once newer ones came
      {"客户动作：发送了表情，表情内容为：微笑", "客户动作：发送了无法识别的表情", true},
      {"你的动作：发送了图片", "你的动作：发送了无法识别的图片", true},
      {"客户：好的", "你：好的", false},
      {"客户动作：发送了图片", "你的动作：发送了图片", false},
      {"客户：发什么快递？", "客户：有优惠券吗？", false},
      {"客户：发送了表情：[微笑]", "客户：发送了表情：[大哭]", false},  // emoticons by their own names stay apart
  };
  for (const Case& c : cases) EXPECT_EQ(message_key(c.a) == message_key(c.b), c.same) << c.a << " / " << c.b;
  EXPECT_TRUE(lq::adapters::from_seller(message_key("你：好的")));
  EXPECT_TRUE(lq::adapters::from_seller(message_key("你的动作：发送了卡片消息")));
  EXPECT_FALSE(lq::adapters::from_seller(message_key("客户动作：从商品[裙]详情页进店咨询")));
  EXPECT_FALSE(lq::adapters::from_seller(message_key("系统提示：客户申请了售后")));
}

TEST(ConversationCheck, AReadingGoesOnFromTheOneBefore) {
  const Lines read = {"客户：在吗", "你：在的", "客户：发什么快递？"};
  struct Case {
    const char* what;
    Lines now;
    Continuation how;
  };
  const std::vector<Case> cases = {
      {"the same messages", read, Continuation::same},
      {"redrawn with other blanks", {"客户：在吗", "你： 在的", "客户：发什么快递？ "}, Continuation::same},
      {"the buyer wrote again", {"客户：在吗", "你：在的", "客户：发什么快递？", "客户：还有别的颜色吗"},
       Continuation::buyer_wrote},
      {"a buyer action and a system note",
       {"客户：在吗", "你：在的", "客户：发什么快递？", "客户动作：发送了图片", "系统提示：客户申请了售后"},
       Continuation::buyer_wrote},
      {"answered by somebody else", {"客户：在吗", "你：在的", "客户：发什么快递？", "你：默认云雀"},
       Continuation::seller_wrote},
      {"the buyer, then somebody else", {"客户：在吗", "你：在的", "客户：发什么快递？", "客户：？", "你：稍等"},
       Continuation::seller_wrote},
      {"another conversation", {"客户：有优惠券吗？"}, Continuation::other},
      {"another conversation ending alike", {"客户：你好", "你：在的", "客户：发什么快递？"}, Continuation::other},
      {"older messages loaded above", {"客户：早", "客户：在吗", "你：在的", "客户：发什么快递？"}, Continuation::other},
      {"nothing", {}, Continuation::other},
  };
  for (const Case& c : cases)
    EXPECT_EQ(lq::adapters::continuation(message_keys(read), message_keys(c.now)), c.how) << c.what;
  EXPECT_EQ(lq::adapters::continuation({}, message_keys({"客户：在吗"})), Continuation::buyer_wrote);

  // A request the reader answers as it reads it shows no request after:
  // its lines are left out of the comparison.
  const std::vector<std::string> changing = {"]的订单修改收货地址"};
  const Lines asked = {"客户：我申请为我关于商品[裙]的订单修改收货地址", "客户：发什么快递？"};
  EXPECT_EQ(lq::adapters::continuation(message_keys(asked, changing), message_keys({"客户：发什么快递？"}, changing)),
            Continuation::same);
  EXPECT_EQ(lq::adapters::owed_question_lines({"客户：发什么快递？", "客户：我申请为我关于商品[裙]的订单修改收货地址",
                                               "客户：快点", "你：好的"},
                                              message_keys({"客户：快点"}, changing), changing),
            (Lines{"你：", "客户：快点"}));
}

// A page that keeps only the newest messages of a conversation drops the
// oldest for each new one: that still goes on from the reading before it,
// told as the new messages tell; a list that merely ends like it, or
// begins with only a few of its newest, or holds fewer messages, is
// another conversation.
TEST(ConversationCheck, AReadingGoesOnWhereThePageDroppedItsOldestMessages) {
  const Lines page = conversation(12);  // as many as the page keeps
  struct Case {
    const char* what;
    Lines before, now;
    Continuation how;
  };
  const std::vector<Case> cases = {
      {"the buyer wrote, the oldest dropped", page, dropped(page, 1, {"客户：还有别的颜色吗"}),
       Continuation::buyer_wrote},
      {"the buyer wrote twice", page, dropped(page, 2, {"客户：还有别的颜色吗", "客户动作：发送了图片"}),
       Continuation::buyer_wrote},
      {"somebody answered, the oldest dropped", page, dropped(page, 1, {"你：稍等"}), Continuation::seller_wrote},
      {"half of it dropped", page, dropped(page, 6, Lines(6, "客户：？")), Continuation::buyer_wrote},
      {"a conversation that reached the page's size", conversation(11),
       dropped(conversation(11), 1, {"客户：在吗", "客户：？"}), Continuation::buyer_wrote},
      {"more than half of it dropped", page, dropped(page, 7, Lines(7, "客户：？")), Continuation::other},
      {"more dropped than came new: a shorter conversation", page, dropped(page, 2, {"客户：？"}),
       Continuation::other},
      {"another conversation ending alike", page, dropped(Lines{"客户：有优惠券吗？"}, 0, dropped(page, 1)),
       Continuation::other},
      {"another conversation ending alike, the buyer writing", page,
       dropped(Lines{"客户：有优惠券吗？"}, 0, dropped(page, 1, {"客户：？"})), Continuation::other},
      {"another conversation opening with its newest few", page, dropped(page, 8, Lines(8, "客户：？")),
       Continuation::other},
      {"a short reading has nothing to drop", conversation(5), dropped(conversation(5), 1, {"客户：？"}),
       Continuation::other},
  };
  for (const Case& c : cases) EXPECT_EQ(lq::adapters::continuation(c.before, c.now), c.how) << c.what;
  // The new messages are those after what stays of the reading.
  EXPECT_EQ(lq::adapters::continues_at(page, dropped(page, 2, {"客户：？", "客户：在吗"})), page.size() - 2);
  EXPECT_EQ(lq::adapters::continues_at(page, page), page.size());
}

TEST(ConversationCheck, ASentTextIsFoundWhereItCame) {
  const Lines at_press = {"客户：在吗", "客户：发什么快递？"};
  const std::string sent = "亲，默认发云雀快递";
  struct Case {
    const char* what;
    Lines now;
    Delivery delivery;
  };
  const std::vector<Case> cases = {
      {"newest in the conversation", {"客户：在吗", "客户：发什么快递？", "你：亲，默认发云雀快递"}, Delivery::here},
      {"the buyer wrote right after",
       {"客户：在吗", "客户：发什么快递？", "你：亲，默认发云雀快递", "客户：好的"}, Delivery::here},
      {"drawn on two lines", {"客户：在吗", "客户：发什么快递？", "你：亲，\n默认发云雀快递"}, Delivery::here},
      {"not yet shown", at_press, Delivery::not_yet},
      {"somebody else's answer only", {"客户：在吗", "客户：发什么快递？", "你：稍等"}, Delivery::not_yet},
      {"in another conversation", {"客户：有优惠券吗？", "你：亲，默认发云雀快递"}, Delivery::elsewhere},
      // only a text that came last tells where it went
      {"another conversation that had it before", {"你：亲，默认发云雀快递", "客户：谢谢"}, Delivery::not_yet},
      {"nothing on show", {}, Delivery::not_yet},
  };
  for (const Case& c : cases)
    EXPECT_EQ(lq::adapters::delivery(message_keys(at_press), message_keys(c.now), sent), c.delivery) << c.what;

  // On a page that keeps only the newest messages, the text pushes the
  // oldest out.
  const Lines page = conversation(12);
  const std::string text = "你：" + sent;
  struct Full {
    const char* what;
    Lines now;
    Delivery delivery;
  };
  const std::vector<Full> full = {
      {"the oldest dropped for it", dropped(page, 1, {text}), Delivery::here},
      {"the buyer wrote right after", dropped(page, 2, {text, "客户：好的"}), Delivery::here},
      {"the buyer wrote before it came", dropped(page, 2, {"客户：？", text}), Delivery::here},
      {"not yet, the buyer wrote", dropped(page, 1, {"客户：？"}), Delivery::not_yet},
      {"in another conversation ending alike", dropped(Lines{"客户：有优惠券吗？"}, 0, dropped(page, 2, {text})),
       Delivery::elsewhere},
      {"in a shorter conversation holding its newest messages", dropped(page, 6, {text}), Delivery::elsewhere},
  };
  for (const Full& c : full)
    EXPECT_EQ(lq::adapters::delivery(message_keys(page), message_keys(c.now), sent), c.delivery) << c.what;
}

// The newer messages of a buyer who wrote while a reply went out are read
// as their question, with whatever they wrote since, but never what the
// reply answered.
TEST(ConversationCheck, AnOwedAnswerReadsTheMessagesThatCameDuringTheReply) {
  const Lines owed = message_keys({"客户：还有别的颜色吗"});
  struct Case {
    const char* what;
    Lines talk;
    Lines lines;
  };
  const std::vector<Case> cases = {
      {"the reply went after them",
       {"客户：发什么快递？", "客户：还有别的颜色吗", "你：默认云雀"},
       {"你：", "客户：还有别的颜色吗"}},
      {"the buyer wrote again since",
       {"客户：发什么快递？", "客户：还有别的颜色吗", "你：默认云雀", "客户动作：发送了图片"},
       {"你：", "客户：还有别的颜色吗", "客户动作：发送了图片"}},
      {"the newest run of them",
       {"客户：还有别的颜色吗", "你：有的", "客户：发什么快递？", "客户：还有别的颜色吗", "你：默认云雀"},
       {"你：", "客户：还有别的颜色吗"}},
      {"the oldest lines dropped out of the page",
       {"客户：还有别的颜色吗", "你：默认云雀", "客户：好的"},
       {"你：", "客户：还有别的颜色吗", "客户：好的"}},
      {"no longer shown", {"客户：发什么快递？", "你：默认云雀"}, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(lq::adapters::owed_question_lines(c.talk, owed), c.lines) << c.what;
  EXPECT_TRUE(lq::adapters::owed_question_lines({"客户：在吗"}, {}).empty());
}

}  // namespace
