// Scenario classification prompt, scenario keywords, off-hours window and
// the off-hours customer file.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "scripts/flow_tools.h"

namespace lq::scripts {
namespace {

namespace fs = std::filesystem;
using V = std::vector<std::string>;
using ojson = nlohmann::ordered_json;

std::chrono::system_clock::time_point utc(int y, int mo, int d, int h, int mi, int s) {
  std::tm tm{};
  tm.tm_year = y - 1900;
  tm.tm_mon = mo - 1;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_min = mi;
  tm.tm_sec = s;
  return std::chrono::system_clock::from_time_t(timegm(&tm));
}

class UtcZone : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("TZ", "UTC", 1);
    tzset();
  }
};

TEST(EmoTalkHis, Table) {
  struct Case {
    const char* name;
    V lines;
    std::string expected;
  };
  std::vector<Case> cases = {
      {"empty", {}, "无聊天记录"},
      {"one line unchanged", {"你：好的"}, "你：好的"},
      {"worked example",
       {"客户：你好", "你：您好", "客户：我要退货", "客户动作：发送了一张图片", "你：好的，请稍等"},
       "客户：你好\nAI客服机器人：您好\n\n客户最新未回复的消息：我要退货 （客户动作：发送了一张图片）\n\nAI客服机器人即将回复的消息：好的，请稍等\n"},
      {"no seller line", {"客户：a", "客户：b", "你：c"}, "\n客户最新未回复的消息：a b\n\nAI客服机器人即将回复的消息：c\n"},
      {"only notes and greetings", {"你：x", "系统提示：n", "很高兴为您服务，请问有什么可以帮您", "你：y"},
       "AI客服机器人：x\n\n客户最新未回复的消息：你好\n\nAI客服机器人即将回复的消息：y\n"},
      {"passed-over newest line leaves a trailing space", {"你：x", "客户：a", "系统提示：n", "你：y"},
       "AI客服机器人：x\n\n客户最新未回复的消息：a \n\nAI客服机器人即将回复的消息：y\n"},
      {"greeting seller line is passed over", {"你：早", "客户：a", "你：很高兴为您服务，请问有什么可以帮您", "客户：b", "你：y"},
       "AI客服机器人：早\n\n客户最新未回复的消息：a b\n\nAI客服机器人即将回复的消息：y\n"},
      {"buyer line holding the seller prefix", {"客户：a你：b", "客户：c", "你：y"},
       "客户：aAI客服机器人：b\n\n客户最新未回复的消息：c\n\nAI客服机器人即将回复的消息：y\n"},
      {"last line without seller prefix", {"你：x", "客户：a", "客户：b"},
       "AI客服机器人：x\n\n客户最新未回复的消息：a客户：b\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(get_emo_talk_his(c.lines), c.expected) << c.name;
  EXPECT_EQ(get_emo_talk_his_short({"客户：a", "你的动作：撤回", "你：y"}), "客户：a\nAI客服机器人的动作：撤回\nAI客服机器人：y\n");
}

TEST(EmoContext, Prompt) {
  EXPECT_EQ(generate_emo_context({"你：y"}, "1，退货\n2，当前聊天状态不属于以上情景\n"),
            "我的AI客服机器人和客户最近的聊天记录为：\n你：y\n我需要分类的情景种类为：\n1，退货\n2，当前聊天状态不属于以上情景\n"
            "\n请为我判断客户的情绪或者行为属于哪一种，你只需要回复对应的条目(包括序号和内容)，请勿添加其他文字。");
}

TEST(ScenarioKeywords, Matching) {
  ojson rules = ojson::parse(R"([
    {"no":1,"emo_content":"退货退款","key_words":"，，退款，"},
    {"no":2,"emo_content":"退货","key_words":"退货，差评"},
    {"no":3,"emo_content":"差评威胁","key_words":""}])");
  EXPECT_EQ(emo_keyword_text("客户：我想咨询我的关于商品[退款款]\n我想咨询我的关于商品[x]\n你好"), "你好");
  auto hit = match_scenario_keywords(emo_keyword_text("我想咨询我的关于商品[退款专用]\n在吗"), rules);
  EXPECT_FALSE(hit.has_value());
  hit = match_scenario_keywords("我要退款，差评", rules);
  ASSERT_TRUE(hit);
  EXPECT_EQ(hit->rule_index, 0u);
  EXPECT_EQ(hit->keyword, "退款");
  hit = match_scenario_keywords("给差评然后退货", rules);
  ASSERT_TRUE(hit);
  EXPECT_EQ(hit->rule_index, 1u);
  EXPECT_EQ(hit->keyword, "退货");
  // the earlier rule's description inside a later one's: the earlier acts
  EXPECT_EQ(match_scenario_answer("1，退货退款", rules), 0u);
  EXPECT_EQ(match_scenario_answer("2，退货", rules), 1u);
  EXPECT_EQ(match_scenario_answer("4，当前聊天状态不属于以上情景", rules), std::nullopt);
  EXPECT_EQ(match_scenario_answer("", rules), std::nullopt);
}

TEST_F(UtcZone, OffHoursFile) {
  char tmpl[] = "/tmp/scripts_desk_XXXXXX";
  fs::path desk(mkdtemp(tmpl));
  auto t1 = utc(2025, 3, 7, 23, 5, 9);
  save_trans_defeat("张三", "退货，差评", desk, t1);
  save_trans_defeat("李\n四", "要\r\n投诉", desk, t1 + std::chrono::minutes(30));
  save_trans_defeat("王五", "x", desk, t1 + std::chrono::hours(1));  // the next day
  fs::path f1 = desk / "2025年3月7日_触发情景监控且未转交人员.txt";
  fs::path f2 = desk / "2025年3月8日_触发情景监控且未转交人员.txt";
  auto read = [](const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  };
  EXPECT_EQ(read(f1), "客户昵称 时间 情景内容\r\n张三 23:05:09 退货，差评\r\n李 四 23:35:09 要 投诉\r\n");
  EXPECT_EQ(read(f2), "客户昵称 时间 情景内容\r\n王五 00:05:09 x\r\n");
  // A missing folder is made; one that cannot be made says why.
  save_trans_defeat("赵六", "y", desk / "missing", t1);
  EXPECT_EQ(read(desk / "missing" / f1.filename()), "客户昵称 时间 情景内容\r\n赵六 23:05:09 y\r\n");
  std::ofstream(desk / "a file") << "x";
  try {
    save_trans_defeat("a", "b", desk / "a file" / "Desktop", t1);
    ADD_FAILURE() << "a folder under a file was written to";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("无法创建文件夹："), std::string::npos) << e.what();
  }
  fs::remove_all(desk);
}

}  // namespace
}  // namespace lq::scripts
