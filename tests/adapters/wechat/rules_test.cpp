// The WeChat adapter's decisions on what it reads, as tables: reception
// filters, message items, chat names, questions and recent context on the
// WeChat profile, the sticky knowledge-base choice, mention removal, the
// contact of a transfer and the tray icon's blink samples.
#include <gtest/gtest.h>

#include <deque>

#include <nlohmann/json.hpp>

#include "adapters/wechat/rules.h"
#include "base/clock.h"
#include "scripts/context.h"
#include "scripts/kb_choice.h"
#include "scripts/profile.h"
#include "tools/text.h"

namespace lq::adapters::wechat {
namespace {

using V = std::vector<std::string>;
using Log = FilterDecision::Log;
using lq::platform::Color;
using ojson = nlohmann::ordered_json;

const lq::scripts::PlatformProfile& wx() { return lq::scripts::profile(lq::scripts::Platform::WeChat); }

TEST(WeChatFilters, TheElevenRowsAndTheMentionTest) {
  // The fields are positional: answer every group, listed groups, require a mention, my names,
  // answer private chats, excluded contacts.
  FilterSettings all_groups{true, {}, false, {}, false, {}};
  FilterSettings all_groups_at{true, {}, true, {"Li", "蓝蓝"}, false, {}};
  FilterSettings listed{false, {"客户群", "买家(VIP)群"}, false, {}, false, {}};
  FilterSettings listed_at{false, {"客户群"}, true, {"Li"}, false, {}};
  FilterSettings singles{false, {}, false, {}, true, {"老王"}};
  FilterSettings defaults{};
  // An empty name and an empty list behave differently: with {""} a bare @ is enough and "@谁 在吗"
  // is answered, while with {} no mention can match and "@Li 在吗" is refused.
  FilterSettings at_empty_name{true, {}, true, {""}, false, {}};
  FilterSettings at_no_names{true, {}, true, {}, false, {}};
  struct Case {
    const char* what;
    std::string name, question;
    FilterSettings s;
    bool answer;
    Log level;
    std::string log;
  };
  // The leading numbers tie a row to the rule it exercises. A name containing "(" is treated as a
  // group and looked up by the text before the first one: "买家(VIP)群(群聊)" becomes 买家, which misses
  // the listed "买家(VIP)群", while "小(张)" becomes 小 and is found. Contacts are compared by full
  // name, and that list is not consulted for groups.
  const std::vector<Case> cases = {
      {"1 no question", "客户群(群聊)", "", all_groups, false, Log::warning, "未检测到客户消息"},
      {"2 every group", "客户群(群聊)", "在吗", all_groups, true, Log::none, ""},
      {"3 every group, mentioned", "客户群(群聊)", "@Li\u2005在吗", all_groups_at, true, Log::none, ""},
      {"3 Li matches a mention of Lily", "客户群(群聊)", "@Lily\u2005在吗", all_groups_at, true, Log::none, ""},
      {"3 two of my names, answered once", "客户群(群聊)", "@Li @蓝蓝 在吗", all_groups_at, true, Log::none, ""},
      {"3 an empty name matches any @", "客户群(群聊)", "@谁 在吗", at_empty_name, true, Log::none, ""},
      {"4 every group, not mentioned", "客户群(群聊)", "@小王 在吗", all_groups_at, false, Log::info, "消息未@我，不回复"},
      {"4 only @ with no names of mine", "客户群(群聊)", "@Li 在吗", at_no_names, false, Log::info, "消息未@我，不回复"},
      {"5 a listed group", "客户群(群聊)", "在吗", listed, true, Log::none, ""},
      {"6 a listed group, mentioned", "客户群(群聊)", "@Li 在吗", listed_at, true, Log::none, ""},
      {"7 a listed group, not mentioned", "客户群(群聊)", "在吗", listed_at, false, Log::info, "消息未@我，不回复"},
      {"8 a group not listed", "别的群(群聊)", "在吗", listed, false, Log::info, "对方为群聊：别的群(群聊)，已设置规则不发送"},
      {"8 a group named with ( is known by the text before it", "买家(VIP)群(群聊)", "在吗", listed, false, Log::info,
       "对方为群聊：买家(VIP)群(群聊)，已设置规则不发送"},
      {"9 a private chat", "小张", "在吗", singles, true, Log::none, ""},
      {"10 an excluded contact", "老王", "在吗", singles, false, Log::info, "对方为个人：老王，已排除不发送"},
      {"11 private chats off", "小张", "在吗", defaults, false, Log::info, "对方为个人：小张，已设置不发送"},
      {"defaults refuse groups too", "客户群(群聊)", "在吗", defaults, false, Log::info,
       "对方为群聊：客户群(群聊)，已设置规则不发送"},
      {"a private name with ( is a group", "小(张)", "在吗", FilterSettings{false, {"小"}, false, {}, false, {}}, true,
       Log::none, ""},
      {"exclusion is for private chats only", "老王(群聊)", "在吗", FilterSettings{true, {}, false, {}, true, {"老王(群聊)"}},
       true, Log::none, ""},
  };
  // EXPECT does not stop the test, so the remaining rows still run after a mismatch, and the label
  // tells which row failed.
  for (const auto& c : cases) {
    FilterDecision d = decide_reply(c.name, c.question, c.s);
    EXPECT_EQ(d.answer, c.answer) << c.what;
    EXPECT_EQ(d.level, c.level) << c.what;
    EXPECT_EQ(d.log, c.log) << c.what;
  }
}

TEST(WeChatReader, MessageItemsIntoTalkLines) {
  struct Case {
    const char* what;
    std::string text;
    int row;
    std::string sender;
    // nullopt means the item is left out of the talk, as opposed to giving an empty line.
    std::optional<std::string> line;
  };
  // A row value of 3 marks a message, while 1 and -1 give no line; the simulated client likewise
  // builds message rows with three children and time rows with one. An empty sender means the
  // message is our own, so "[图片]" becomes an action line for a customer but stays plain text after
  // 你： for us. System notices are recognised by their wording, whoever the sender is.
  const std::vector<Case> cases = {
      {"time row", "12:30", 1, "", std::nullopt},
      {"item without a row", "12:30", -1, "", std::nullopt},
      {"customer message", "在吗", 3, "小张", "客户：在吗"},
      {"own message", "您好", 3, "", "你：您好"},
      {"picture with spaces", "  [图片] ", 3, "小张", "客户动作：发送了无法识别的图片或者表情"},
      {"text after a picture mark", "[图片]好看吗", 3, "小张", "客户：[图片]好看吗"},
      {"own picture", "[图片]", 3, "", "你：[图片]"},
      {"a pat", "小张拍了拍我", 3, "小张", std::nullopt},
      {"a customer writing 拍了拍 is dropped as well", "他拍了拍桌子", 3, "小张", std::nullopt},
      {"a join", "小李加入了群聊", 3, "", std::nullopt},
      {"a recall", "小张撤回了一条消息", 3, "小张", std::nullopt},
      {"privacy note", "与群里其他人都不是朋友关系，请注意隐私安全", 3, "", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(item_line(c.text, c.row, c.sender), c.line) << c.what;
}

TEST(WeChatReader, ChatNamesFromTitles) {
  // The space before the parenthesis marks a member count. The title is cut at the first " (", so
  // "A (B) (3)" loses the B as well, while "小张(同事)" has no such space and passes unchanged as a
  // private chat.
  EXPECT_EQ(chat_name_from_title("客户群 (12)"), "客户群(群聊)");
  EXPECT_EQ(chat_name_from_title("A (B) (3)"), "A(群聊)");
  EXPECT_EQ(chat_name_from_title("小张(同事)"), "小张(同事)");
  EXPECT_EQ(chat_name_from_title("小张"), "小张");
}

TEST(WeChatReader, QuestionOnTheWeChatProfile) {
  struct Case {
    const char* what;
    V his;
    bool group;
    bool hello;
    std::string question, qa;
  };
  // Lines run from oldest to newest and the walk goes backwards. From e it takes e and d, then
  // stops at "你：c", giving "d\ne"; a and b are never reached. For a group it takes the newest line
  // alone, e.
  const V five = {"客户：a", "客户：b", "你：c", "客户：d", "客户：e"};
  const std::string pic = "客户动作：发送了无法识别的图片或者表情";
  // question and qa differ only when a picture is involved: the picture line stays in the question
  // but is left out of the query, and the line break before it remains, hence "a\n". If that would
  // leave nothing to query, the question itself is used. With no customer line to take, the hello
  // flag decides between 你好 and an empty question.
  const std::vector<Case> cases = {
      {"five lines", five, false, false, "d\ne", "d\ne"},
      {"a group takes its newest line", five, true, false, "e", "e"},
      {"a picture after a line: the query ends with a line break", {"客户：a", pic}, false, false, "a\n" + pic, "a\n"},
      {"pictures only: the query is the question", {"你：好", pic}, false, false, pic, pic},
      {"a customer line holding 你： ends the walk", {"客户：a", "客户：问你：好吗", "客户：c"}, false, false, "c", "c"},
      {"only 你： stops: 你的动作 is a question line", {"你的动作：转交", "客户：a"}, false, false, "你的动作：转交\na",
       "你的动作：转交\na"},
      {"empty, no hello", {}, false, false, "", ""},
      {"empty, hello", {}, false, true, "你好", "你好"},
      {"group whose newest line is ours", {"客户：a", "你：b"}, true, true, "你好", "你好"},
  };
  for (const auto& c : cases) {
    auto q = lq::scripts::read_gust_question(wx(), c.his, c.hello, c.group);
    EXPECT_EQ(q.gust_question, c.question) << c.what;
    EXPECT_EQ(q.qa_word, c.qa) << c.what;
  }
}

TEST(WeChatReader, RecentContext) {
  EXPECT_EQ(lq::scripts::read_talk_recent(wx(), {}), V{"无聊天记录"});
  const V his = {"客户：1", "你：a", "客户：2", "客户：3", "你：b", "客户：4", "你：c", "客户：5", "客户：6"};
  // Counting back from the newest line, 6, 5, 4 and 3 are four lines containing 客户, and the
  // context starts at the fourth. Our own lines in between are kept. In the next call the seller's
  // line takes one of the four places, so "客户：1" drops out.
  EXPECT_EQ(lq::scripts::read_talk_recent(wx(), his), (V{"客户：3", "你：b", "客户：4", "你：c", "客户：5", "客户：6"}));
  // A seller line that mentions 客户 counts.
  EXPECT_EQ(lq::scripts::read_talk_recent(wx(), {"客户：1", "客户：2", "你：请客户稍等", "客户：3", "客户：4"}),
            (V{"客户：2", "你：请客户稍等", "客户：3", "客户：4"}));
}

TEST(WeChatKnowledgeBase, KeywordChoiceSticksToLaterChats) {
  auto rel = [](const std::string& full, const std::string& kw, const std::string& key, const std::string& ds) {
    return ojson{{"full_title", full}, {"dataset_name", ds}, {"format_title", ""}, {"key_words", kw}, {"api_key", key}};
  };
  // key_words holds several keywords separated by a full-width comma, and one of them inside the
  // question is enough: "我想退货" contains 退货 and selects k-return. The default relation has no
  // keywords.
  const ojson goods = ojson::array({rel("默认", "", "k-default", "默认库"), rel("售后", "退货，换货", "k-return", "售后库")});
  const ojson defaults = ojson::array({ojson{{"nick_name", "未指定时使用"}, {"dataset_name", "默认库"}, {"api_key", "k-default"}}});
  const ojson datasets = ojson::array({ojson{{"dataset_name", "售后库"}, {"model", "m1"}, {"system_prompt", "p1"}, {"dataset_id", "d1"}},
                                       ojson{{"dataset_name", "默认库"}, {"model", "m0"}, {"system_prompt", "p0"}, {"dataset_id", "d0"}}});
  V links;  // the adapter's watching_links, kept across chats
  lq::scripts::DatasetState st;
  // links is an in-out argument: a keyword match leaves the relation's full_title in it, and the
  // next call depends on that.
  EXPECT_EQ(lq::scripts::get_key("我想退货", links, "", goods, defaults, datasets, wx(), st), "k-return");
  EXPECT_EQ(links, V{"售后"});
  // Another contact later, no keyword: the last matched relation still answers.
  EXPECT_EQ(lq::scripts::get_key("在吗", links, "", goods, defaults, datasets, wx(), st), "k-return");
  EXPECT_EQ(st.dataset_name, "售后库");
  // A separate empty list shows that the k-return answer above came from the remembered link and
  // not from the question, since 在吗 holds no keyword.
  V fresh;
  EXPECT_EQ(lq::scripts::get_key("在吗", fresh, "", goods, defaults, datasets, wx(), st), "k-default");
  // An entry after item 0 with an empty nick name matches WeChat's empty myname.
  ojson with_empty = defaults;
  // Item 0 is the fallback when no later entry fits, so the same question moves from k-default to
  // k-empty-nick once this entry exists.
  with_empty.push_back(ojson{{"nick_name", ""}, {"dataset_name", "售后库"}, {"api_key", "k-empty-nick"}});
  EXPECT_EQ(lq::scripts::get_key("在吗", fresh, "", goods, with_empty, datasets, wx(), st), "k-empty-nick");
}

TEST(WeChatMention, RemovalCutsTheLastMentionOnly) {
  // U+2005 is the narrow space that closes a mention. Removal needs both the @ and this character:
  // an ordinary space, or a name without @, leaves the text untouched.
  const std::string sp = "\u2005";
  EXPECT_EQ(lq::tools::remove_at_name("@蓝蓝" + sp + "什么时候发货？"), "什么时候发货？");
  EXPECT_EQ(lq::tools::remove_at_name("@甲" + sp + "@乙" + sp + "好"), "@甲" + sp + "好");
  EXPECT_EQ(lq::tools::remove_at_name("@蓝蓝 什么时候发货？"), "@蓝蓝 什么时候发货？");
  EXPECT_EQ(lq::tools::remove_at_name("蓝蓝" + sp + "好"), "蓝蓝" + sp + "好");
}

TEST(WeChatNotice, ContactOfATransferTarget) {
  // The contact is the part after the first colon, full-width or ASCII, and ends at the next one,
  // so "人：A：B" gives A. Without a colon the whole target is the contact.
  EXPECT_EQ(transfer_contact("人：张经理"), "张经理");
  EXPECT_EQ(transfer_contact("组:售后群"), "售后群");
  EXPECT_EQ(transfer_contact("张经理"), "张经理");
  EXPECT_EQ(transfer_contact("人：A：B"), "A");
  // The (群聊) suffix is ignored in the comparison, but a longer name that merely starts with the
  // contact is not a match, and two empty names do not match either. This keeps a notice from
  // going to 张经理助理 in place of 张经理.
  EXPECT_TRUE(chat_is_contact("售后群(群聊)", "售后群"));
  EXPECT_TRUE(chat_is_contact("张经理", "张经理"));
  EXPECT_FALSE(chat_is_contact("张经理助理", "张经理"));
  EXPECT_FALSE(chat_is_contact("", ""));
  // The trailing space belongs to the expected text.
  EXPECT_EQ(contact_notice("小张", "客户要求退货退款"), "您的微信客户：小张，出现了以下情绪行为：客户要求退货退款，请及时处理 ");
}

TEST(WeChatTray, BlinkSamples) {
  const Color ref{100, 100, 100};
  struct Case {
    const char* what;
    std::vector<Color> samples;  // reference first
    bool changed;
    int reads;
    int slept_ms;
  };
  // A steady icon costs the reference plus ten comparisons. A change ends the probe at once: in
  // the third row the third read differs by 3 in green, so 200 ms have been slept, and a change on
  // the fourth read comes at 390 ms.
  const std::vector<Case> cases = {
      {"steady icon: 11 reads, 1.55 s", std::vector<Color>(11, ref), false, 11, 1550},
      {"a difference of 2 in every channel is unchanged", std::vector<Color>(11, Color{102, 98, 102}), false, 11, 1550},
      {"a difference of 3 in one channel is a change", {ref, ref, Color{100, 103, 100}}, true, 3, 200},
      {"reference in the empty phase: the icon's return is a change",
       {Color{240, 240, 240}, Color{240, 240, 240}, Color{240, 240, 240}, Color{30, 200, 90}}, true, 4, 390},
  };
  for (const auto& c : cases) {
    FakeClock clock;
    std::deque<Color> q(c.samples.begin(), c.samples.end());
    int reads = 0, clicks = 0;
    // The first sample is the reference; later ones compare with it, not
    // with the sample before.
    bool got = probe_blink(
        clock,
        [&] {
          ++reads;
          // Once the queue is empty the last colour repeats, so a probe that reads too often still
          // ends and is caught by the read count.
          Color col = q.empty() ? c.samples.back() : q.front();
          if (!q.empty()) q.pop_front();
          return col;
        },
        [&] { ++clicks; });
    EXPECT_EQ(got, c.changed) << c.what;
    // The click callback runs once, on a change, and not at all for a steady icon.
    EXPECT_EQ(clicks, c.changed ? 1 : 0) << c.what;
    EXPECT_EQ(reads, c.reads) << c.what;
    // The fake clock adds up the requested sleeps, so the timing is checked exactly.
    EXPECT_EQ(clock.slept().count(), c.slept_ms) << c.what;
  }
  // The point is the centre of the icon, (1815, 1060), moved 3 pixels left and up; the simulated
  // client blinks this same pixel.
  EXPECT_EQ(tray_sample_point({1800, 1045, 1830, 1075}), (lq::platform::Point{1812, 1057}));
}

}  // namespace
}  // namespace lq::adapters::wechat
