// The reply core on the test platform: composition, review, restart,
// scenario monitoring, sending and the chat record.
#include "core_fixture.h"

#include <algorithm>
#include <atomic>
#include <sstream>
#include <thread>

#include "json/text.h"
#include "scripts/question_doc.h"

namespace lq::scripts::testing {
namespace {

using V = std::vector<std::string>;

using TesterCore = TesterFixture;

// The question document of the default knowledge base for `talk` and
// `question` (the query text the same).
QuestionDocument default_document(V talk, const std::string& question) {
  // Prompt, model and dataset id repeat the 默认库 entry from the fixture's SetUp. Change both
  // together, or the exact comparisons of the request text fail.
  QuestionDocument d;
  d.talk_history = std::move(talk);
  d.gust_question = question;
  d.qa_word = question;
  d.system_prompt = "默认提示";
  d.ai_model = "m-default";
  d.dataset_id = "ds-default";
  return d;
}

// The first pass meets an empty chat, the second one whose last line is the seller's. Neither
// holds an unanswered question, so not even a log line may appear.
TEST_F(TesterCore, NoQuestionNothingHappens) {
  tester_->check();
  chat_->buyer_says("在吗");
  chat_->append_line("你：在的");
  tester_->check();
  EXPECT_TRUE(log_.messages().empty());
  EXPECT_TRUE(records_.empty());
  EXPECT_TRUE(remote_->asks.empty());
}

TEST_F(TesterCore, ModelAnswerBecomesReplyAndRecord) {
  // Two buyer lines with no reply between them form one question, joined by a line break, while
  // the talk history keeps them as separate lines.
  chat_->buyer_says("在吗");
  chat_->buyer_says("这件衣服多少钱");
  tester_->check();
  ASSERT_EQ(remote_->asks.size(), 1u);
  EXPECT_EQ(remote_->asks[0].key, "key-default");
  // The chat id is built from the local account that SetUp stores, demo, and the suffix of the
  // test platform.
  EXPECT_EQ(remote_->asks[0].chat_id, "demo-test");
  // the document the service receives, byte for byte
  EXPECT_EQ(remote_->asks[0].msg,
            encode_question_document(default_document({"客户：在吗", "客户：这件衣服多少钱"}, "在吗\n这件衣服多少钱")));
  EXPECT_EQ(history().back(), "你：模型回复");
  ASSERT_EQ(records_.size(), 1u);
  EXPECT_EQ(records_[0].customer, "效果测试");
  EXPECT_EQ(records_[0].platform, "测试平台 接待账号昵称");
  EXPECT_EQ(records_[0].reply, "模型回复");
  EXPECT_EQ(records_[0].question, "在吗\n这件衣服多少钱");
  EXPECT_EQ(records_[0].reference, "知识库：默认库");
  EXPECT_TRUE(logged("处理接待账号为：接待账号昵称的客户"));
  EXPECT_TRUE(logged("回复测试客户，回复内容：模型回复"));
  // answered: the next pass finds nothing
  tester_->check();
  EXPECT_EQ(remote_->asks.size(), 1u);
  EXPECT_EQ(records_.size(), 1u);
}

// A question past the longest the answer service takes goes with its start
// (in characters), sharing the bound with its query text, and nothing is
// kept past the bound; the log view says once how much was sent; the
// question of a conversation read again is cut alike, so that a
// conversation given up is told apart from a new question as before.
TEST_F(TesterCore, LongQuestionsAndTalkLinesAreCutToTheLongestQuestion) {
  CoreOptions o = core_options();
  o.max_question_chars = 5;
  tester_ = std::make_unique<Tester>(*params_, chat_, o);
  // The unanswered lines join to 7 + 1 + 2 = 10 characters, the line break included. Of the bound
  // of 5, three go to the question and two to the query text, which leaves nothing for the talk
  // history. The earlier 早 was answered and is not part of the question.
  chat_->buyer_says("早");
  chat_->append_line("你：您好");
  chat_->buyer_says("一二三四五六七");
  chat_->buyer_says("八九");
  tester_->check();
  // A second pass shows that the cut question counts as answered: there is still one request and
  // one warning.
  tester_->check();
  ASSERT_EQ(remote_->asks.size(), 1u);
  QuestionDocument sent = default_document({}, "一二三");
  sent.qa_word = "一二";
  EXPECT_EQ(remote_->asks[0].msg, encode_question_document(sent));
  ASSERT_EQ(records_.size(), 1u);
  // The record keeps the question up to the full bound of five characters, not just the three that
  // were sent as the question.
  EXPECT_EQ(records_[0].question, "一二三四五");
  const auto said = log_.messages();
  EXPECT_EQ(std::count(said.begin(), said.end(), "客户问题过长（共10字），只将前3字发送给AI"), 1);
  EXPECT_EQ(tester_->core().question_of({"客户：一二三四五六七"}), "一二三四五");
}

// An answer of the service longer than the longest reply (the deployment's
// max_answer_chars, 2,000 characters by default) is cut to it, never inside
// a file tag, with a warning naming the buyer; the buyer, the record and
// the recent context get the cut reply. A reworded repeat is bounded alike.
TEST_F(TesterCore, AnAnswerLongerThanTheLongestReplyIsCutWithAWarning) {
  struct Case {
    const char* name;
    std::optional<size_t> bound;  // none: the deployment's
    std::string answer;
    std::string sent;
    std::string warning;  // "" when none
  };
  // The character takes three bytes in UTF-8, so this string would show a bound that counts bytes
  // instead of characters or cuts inside one.
  std::string huge;
  for (int i = 0; i < 5000000; ++i) huge += "好";
  std::string first_2000;
  for (int i = 0; i < 2000; ++i) first_2000 += "好";
  // In the second case the text has 5 characters, the opening tag 4, the path 12 and the closing
  // tag 5, together 26. A cut at 10 would fall just inside the path, so it moves back to the 5
  // characters before the tag. The third case has exactly the allowed length and must pass without
  // a warning.
  const Case cases[] = {
      {"five million characters", std::nullopt, huge, first_2000,
       "AI回复过长（共5000000字，超过最长回复2000字），只将前2000字回复给客户“效果测试”"},
      {"a file tag cut in two", 10, "看这个视频<文件>/media/a.mp4</文件>", "看这个视频",
       "AI回复过长（共26字，超过最长回复10字），只将前5字回复给客户“效果测试”"},
      {"exactly the longest", 5, "一二三四五", "一二三四五", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CoreOptions o = core_options();
    o.max_answer_chars = c.bound;
    tester_ = std::make_unique<Tester>(*params_, chat_, o);
    remote_->answer = [&c](const FakeRemote::Ask&) {
      return ojson{{"code", 1}, {"msg", "ok"}, {"result", {{"ai_reply", c.answer}, {"quote", ojson::array()}}}};
    };
    records_.clear();
    // The log is shared by the cases, so the count of warnings starts at the messages this case
    // adds.
    const size_t lines = log_.messages().size();
    chat_->buyer_says("介绍一下");
    tester_->check();
    EXPECT_EQ(history().back(), "你：" + c.sent);
    ASSERT_EQ(records_.size(), 1u);
    EXPECT_EQ(records_[0].reply, c.sent);
    EXPECT_EQ(tester_->core().talk_recent.back(), "你：" + c.sent);
    const auto said = log_.messages();
    const auto warned = std::count(said.begin() + static_cast<long>(lines), said.end(), c.warning);
    EXPECT_EQ(warned, c.warning.empty() ? 0 : 1);
  }
  // A reworded repeat.
  CoreOptions o = core_options();
  o.max_answer_chars = 5;
  tester_ = std::make_unique<Tester>(*params_, chat_, o);
  remote_->rewrite = [](const std::string&) { return ojson{{"code", 1}, {"msg", "ok"}, {"result", "一二三四五六七"}}; };
  params_->rewrite_key.set("rw-key");
  ReplyCore& core = tester_->core();
  // The recent context already holds the reply twice, so sending it again asks for a rewrite. The
  // seven characters that come back are cut to five, like an answer of the model.
  core.talk_recent = {"你：好的", "你：好的"};
  core.send_msg("好的");
  EXPECT_EQ(history().back(), "你：一二三四五");
  EXPECT_TRUE(logged("重新生成的消息过长（共7字，超过最长回复5字），只将前5字回复给客户“" + core.gust_name + "”"));
}

TEST_F(TesterCore, KeywordRuleAnswersWithoutModel) {
  params_->current_quotes.set(ojson::array({"旧引用"}));
  params_->keywords.set(ojson::parse(R"([{"no":1,"key_words":"发货","match_way":"包含","img_path":"","msg":"亲，今天发货","goods":"全部商品"}])"));
  // Replacement also applies to the text of a keyword rule: 亲 in the rule's message becomes 您好
  // before it is sent.
  params_->replace_keywords.set(ojson::parse(R"([{"no":1,"key_words":"亲","target_keyword":"您好"}])"));
  chat_->buyer_says("什么时候发货");
  tester_->check();
  EXPECT_TRUE(remote_->asks.empty());
  EXPECT_EQ(history().back(), "你：您好，今天发货");
  // The quotes belong to model answers. A reply from a keyword rule leaves the previous ones in
  // place but still updates the current question.
  EXPECT_EQ(*params_->current_quotes.get(), ojson::array({"旧引用"}));
  EXPECT_EQ(params_->current_gust_question.get(), "什么时候发货");
}

TEST_F(TesterCore, KeywordPictureThenModelWithoutRestartTest) {
  const std::string pic = touch("rules/a.png");
  // The rule has a picture and no text, so the picture goes out first and the model is still asked
  // for the words.
  params_->keywords.set(ojson::array({ojson{{"no", 1}, {"key_words", "图"}, {"match_way", "包含"}, {"img_path", pic}, {"msg", ""}}}));
  chat_->buyer_says("发个图");
  remote_->answer = [this](const FakeRemote::Ask&) {
    chat_->buyer_says("还有别的吗");  // would restart a reply without a picture
    return ojson{{"code", 1}, {"msg", "ok"}, {"result", {{"ai_reply", "好的"}, {"quote", ojson::array()}}}};
  };
  tester_->check();
  V h = history();
  // The four lines are the question, the rule's picture, the line that arrived during the request,
  // and the reply. With the picture already sent the composition isn't restarted, which would risk
  // sending it twice.
  ASSERT_GE(h.size(), 4u);
  EXPECT_EQ(h[1], "你：<文件>" + pic + "</文件>");
  EXPECT_EQ(h.back(), "你：好的");
  EXPECT_EQ(remote_->asks.size(), 1u);
  // The whole pass waits two seconds of virtual time. An added or dropped pause in this path
  // changes the sum.
  EXPECT_EQ(clock_->slept(), std::chrono::milliseconds(2000));
}

TEST_F(TesterCore, NewBuyerLineRestartsComposition) {
  chat_->buyer_says("在吗");
  int calls = 0;
  remote_->answer = [&](const FakeRemote::Ask&) {
    // The buyer writes during the first request, so its answer, 回复1, is thrown away and the
    // question is composed again from both lines. The second request adds no line and its answer
    // goes out.
    if (++calls == 1) chat_->buyer_says("我要退货");
    return ojson{{"code", 1}, {"msg", "ok"}, {"result", {{"ai_reply", "回复" + std::to_string(calls)}, {"quote", ojson::array()}}}};
  };
  tester_->check();
  ASSERT_EQ(remote_->asks.size(), 2u);
  // The request is JSON with non-ASCII characters written as escapes, so the search has to use the
  // escaped form.
  EXPECT_NE(remote_->asks[1].msg.find("\\u6211\\u8981\\u9000\\u8d27"), std::string::npos);  // 我要退货
  EXPECT_TRUE(logged("在此期间客户发送了新消息,正在重新生成回答中..."));
  EXPECT_EQ(history(), (V{"客户：在吗", "客户：我要退货", "你：回复2"}));
  ASSERT_EQ(records_.size(), 1u);
  EXPECT_EQ(records_[0].question, "在吗\n我要退货");
  // the knowledge base is not chosen again
  EXPECT_EQ(remote_->asks[1].key, "key-default");
}

TEST_F(TesterCore, PicturesDescribedAgainAfterRestart) {
  const std::string src = touch("in/photo.png");
  chat_->buyer_sends_picture(src);
  // Takes the path out of the line by cutting off the speaker with the opening tag and the closing
  // tag. The chat refers to a file in the pictures folder, not to the buyer's source path.
  const std::string saved = history()[0].substr(std::string("客户：<文件>").size(),
                                                history()[0].size() - std::string("客户：<文件>").size() - std::string("</文件>").size());
  ASSERT_TRUE(fs::path(saved).parent_path() == root_ / "pictures");
  int calls = 0;
  remote_->answer = [&](const FakeRemote::Ask&) {
    // This line forces a restart, which reads the talk again with its raw picture tag. The picture
    // must be described a second time, or the tag would reach the model.
    if (++calls == 1) chat_->buyer_says("这个有货吗");
    return ojson{{"code", 1}, {"msg", "ok"}, {"result", {{"ai_reply", "有货"}, {"quote", ojson::array()}}}};
  };
  tester_->check();
  ASSERT_EQ(remote_->asks.size(), 2u);
  for (const auto& a : remote_->asks) {
    const ojson doc = ojson::parse(a.msg);  // outlives the loop over its member
    for (const auto& line : doc.at("talk_history"))
      EXPECT_EQ(line.get<std::string>().find("<文件>"), std::string::npos) << line;
  }
  EXPECT_EQ(service_->recognitions, 1);  // the second description comes from the cache
}

TEST_F(TesterCore, PictureLinesFromOutsideArentRead) {
  // The file exists but lies outside picture_dirs, so a line naming it must not make the core read
  // it. The model is told the path does not exist, the same words as for a missing file.
  const std::string outside = touch("secret/id.png");
  chat_->buyer_says("<文件>" + outside + "</文件>");
  tester_->check();
  EXPECT_EQ(service_->recognitions, 0);
  ASSERT_EQ(remote_->asks.size(), 1u);
  auto doc = ojson::parse(remote_->asks[0].msg);
  EXPECT_EQ(doc["talk_history"][0], "客户：发送了无法识别的图片（路径" + outside + "不存在）");
}

TEST_F(TesterCore, PictureLimits) {
  params_->recongnize_img_count = 2;
  std::vector<std::string> pics;
  for (int i = 0; i < 3; ++i) pics.push_back(touch("pictures/p" + std::to_string(i) + ".png"));
  ReplyCore& core = tester_->core();
  core.talk_his = {"客户：<文件>" + pics[0] + "</文件>", "客户：<文件>" + pics[1] + "</文件>",
                   "客户：<文件>" + pics[2] + "</文件>", "客户：<文件>" + (root_ / "pictures/gone.png").string() + "</文件>"};
  // The talk now has five picture lines, p0, p0, p1, p2 and the missing file, and seven text lines
  // follow, 12 in all. Counted from the newest as 0, the first two stand at 11 and 10, outside the
  // ten newest lines, while p1 stands at 9 and is still described.
  core.talk_his.insert(core.talk_his.begin(), "客户：<文件>" + pics[0] + "</文件>");
  for (int i = 0; i < 7; ++i) core.talk_his.push_back("客户：文字" + std::to_string(i));
  // A limit of five leaves the distance from the newest line as the one reason to skip a picture
  // here.
  params_->recongnize_img_count = 5;
  core.reconignize_img();
  const std::string described = "客户：发送了图片，图片内容为：一件红色连衣裙（请不要描述图片内容，请你结合对话背景给予对客户的回复）";
  EXPECT_EQ(core.talk_his[0], "客户：发送了无法识别的图片" + pics[0] + "（超过设置的图片张数或者超过了五轮对话：）");
  EXPECT_EQ(core.talk_his[1], "客户：发送了无法识别的图片" + pics[0] + "（超过设置的图片张数或者超过了五轮对话：）");
  EXPECT_EQ(core.talk_his[2], described);
  EXPECT_EQ(core.talk_his[3], described);
  EXPECT_EQ(core.talk_his[4], "客户：发送了无法识别的图片（路径" + (root_ / "pictures/gone.png").string() + "不存在）");
  EXPECT_EQ(core.talk_his.size(), 12u);
  core.talk_his = {"客户：<文件>" + pics[0] + "</文件>", "客户：<文件>" + pics[1] + "</文件>", "客户：<文件>" + pics[2] + "</文件>"};
  // Now the count decides: three pictures with a limit of two. The newest are served first, so the
  // oldest stays undescribed.
  params_->recongnize_img_count = 2;
  core.reconignize_img();
  EXPECT_EQ(core.talk_his[0], "客户：发送了无法识别的图片" + pics[0] + "（超过设置的图片张数或者超过了五轮对话：）");
  EXPECT_EQ(core.talk_his[1], described);
  EXPECT_EQ(core.talk_his[2], described);
}

// A backup answer that failed too ends the step with an error the listener
// counts, and so does a result without any answer.
TEST_F(TesterCore, FailedBackupAnswerIsAFailedStep) {
  remote_->answer = [](const FakeRemote::Ask&) {
    return ojson{{"code", 2}, {"msg", "超时模型请求失败或者超时，已使用备用模型重新请求"}, {"result", ""}};
  };
  chat_->buyer_says("在吗");
  // The error has to leave check() so that the caller can count it; a quiet return would look like
  // a pass with nothing to do.
  EXPECT_THROW(tester_->check(), lq::scripts::AnswerFailed);
  EXPECT_TRUE(records_.empty());  // nothing was sent, nothing recorded
  EXPECT_EQ(history().size(), 1u);
  EXPECT_TRUE(logged("超时模型请求失败或者超时，已使用备用模型重新请求"));
  EXPECT_TRUE(logged("AI回复获取失败，本次未回复：超时模型请求失败或者超时，已使用备用模型重新请求"));
  // No answer at all (the backup unreachable too) fails the step as well.
  remote_->answer = [](const FakeRemote::Ask&) { return ojson{{"code", 0}, {"msg", "请求失败"}, {"result", ""}}; };
  // The buyer's line is still unanswered after the first failure, so this pass composes and asks
  // again without a new line.
  EXPECT_THROW(tester_->check(), lq::scripts::AnswerFailed);
  EXPECT_TRUE(logged("请求失败"));
  EXPECT_TRUE(records_.empty());
}

TEST_F(TesterCore, NoKeyStopsReceptionWithoutModelRequest) {
  params_->stop_flag = false;
  params_->goods_settings.update([](ojson& g) { g[0]["api_key"] = ""; });
  chat_->buyer_says("在吗");
  tester_->check();
  // The core itself stops reception and leaves the reason in stop_info. This happens before any
  // request, and check() returns normally instead of throwing.
  EXPECT_TRUE(params_->stop_flag.load());
  EXPECT_EQ(params_->stop_info.get(), "未设置默认知识库，请前往“知识库管理”中设置默认知识库");
  EXPECT_TRUE(remote_->asks.empty());
  EXPECT_TRUE(records_.empty());
}

TEST_F(TesterCore, RecordDoesNotRepeatAnEarlierReply) {
  chat_->buyer_says("在吗");
  tester_->check();
  ASSERT_EQ(records_.size(), 1u);
  // The second question gets no answer. msg_sent_pre must be empty by then, or the reply to the
  // first question could be recorded again as the reply to this one.
  remote_->answer = [](const FakeRemote::Ask&) { return ojson{{"code", 0}, {"msg", "请求失败"}, {"result", ""}}; };
  chat_->buyer_says("还在吗");
  EXPECT_THROW(tester_->check(), lq::scripts::AnswerFailed);
  EXPECT_EQ(records_.size(), 1u);
  EXPECT_EQ(tester_->core().msg_sent_pre, "");
}

// ---------------------------------------------------------------- assisted review

TEST_F(TesterCore, ReviewOutcomes) {
  struct Case {
    const char* name;
    std::function<void(lq::params::Params&)> window;  // what the seller does on each poll
    std::optional<std::string> sent;                 // the reply line, or nothing sent
  };
  // In the first case the seller acts once the core has raised ask_check: the window takes the
  // message, stores the new text, confirms it and then withdraws the request. The handled mark and
  // the pause send nothing. Closing the window without a decision sends the reply as composed.
  std::vector<Case> cases = {
      {"edited and sent",
       [](lq::params::Params& p) {
         if (p.ask_check && !p.checking_msg) {
           p.checking_msg = true;
           p.msg_for_send.set("改过的回复");
           p.sure_send = true;
           p.ask_check = false;
           p.checking_msg = false;
         }
       },
       "你：改过的回复"},
      {"marked as handled",
       [](lq::params::Params& p) {
         p.current_msg_sent = true;
         p.checking_msg = false;
       },
       std::nullopt},
      {"window closed", [](lq::params::Params& p) { p.check_but_not_wait = true; }, "你：模型回复"},
      {"paused", [](lq::params::Params& p) { p.pause_flag = true; }, std::nullopt},
  };
  for (const auto& c : cases) {
    // The cases share one Params, and the pause or the closed window of one case would decide the
    // next if these flags were not set back.
    chat_->clear();
    params_->wait_check = true;
    params_->pause_flag = false;
    params_->check_but_not_wait = false;
    params_->stop_flag = false;
    chat_->buyer_says("在吗");
    // The callback runs at each virtual sleep of the waiting core, on the same thread, so the test
    // needs neither a real window nor locking.
    clock_->on_sleep = [&] { c.window(*params_); };
    tester_->check();
    // The callback refers to the loop variable and must not stay installed after its case.
    clock_->on_sleep = nullptr;
    V h = history();
    if (c.sent) {
      EXPECT_EQ(h.back(), *c.sent) << c.name;
    } else {
      EXPECT_EQ(h.size(), 1u) << c.name;
    }
    // Whatever the outcome, the request for review and the handled mark are down again afterwards.
    // A flag left up would act on the next question.
    EXPECT_FALSE(params_->ask_check.load()) << c.name;
    EXPECT_FALSE(params_->current_msg_sent.load()) << c.name;
    EXPECT_EQ(params_->current_talk_his.get(), V{"客户：在吗"}) << c.name;
  }
}

TEST_F(TesterCore, HandledMarkDoesNotDropLaterReplies) {
  params_->wait_check = true;
  params_->stop_flag = false;
  chat_->buyer_says("在吗");
  // The seller marks the question as handled without a line appearing in the chat, so the buyer's
  // line still counts as unanswered.
  clock_->on_sleep = [&] { params_->current_msg_sent = true; };
  tester_->check();
  clock_->on_sleep = nullptr;
  EXPECT_EQ(history().size(), 1u);
  params_->wait_check = false;  // the seller left assisted mode
  // The mark was used up by the first pass. Had it stayed up, this reply would be dropped as well.
  tester_->check();
  EXPECT_EQ(history().back(), "你：模型回复");
}

// ---------------------------------------------------------------- scenario monitoring

class ScenarioTest : public TesterFixture {
 protected:
  void SetUp() override {
    TesterFixture::SetUp();
    params_->open_emo = true;
    // The numbered list is what a classification chooses from. An answer such as 2，差评 names an
    // entry by number and text, and the text is what the rules' emo_content is matched with.
    params_->emos.set("1，退货退款\n2，差评\n3，当前聊天状态不属于以上情景\n");
    params_->mynames.set({"小蓝"});
  }
  void rules(const std::string& json) { params_->emo_settings.set(ojson::parse(json)); }
  void at_utc_hour(int h) {
    // Whole days since the epoch plus the hour, so h = 23 gives 480,023 hours, which is 23:00 UTC.
    // It equals local time because SetUp sets the zone to UTC.
    clock_->set(std::chrono::system_clock::time_point{} + std::chrono::hours(24 * 20000 + h));
  }
};

TEST_F(ScenarioTest, KeywordHitSendsNoticeMessageAndTransfersOnce) {
  at_utc_hour(10);
  // night_time holds the hour and minute of the start and of the end, here 22:00 to 8:00 across
  // midnight. At ten o'clock the rule is in working hours, so its message and transfer are used
  // and not the night reply.
  rules(R"([{"no":1,"emo_content":"退货退款","key_words":"退款，退货","trans_to":"组：售后","msg":"已为您转接售后",
             "number":"13800000000","notice":true,"night_time":[22,0,8,0],"night_reply":"夜间"}])");
  chat_->buyer_says("我要退款");
  tester_->check();
  ASSERT_EQ(remote_->sms.size(), 1u);
  // The row shows FakeRemote's order: account, SMS type, the rule's number, then the parameters
  // with the platform, the buyer and the reason.
  EXPECT_EQ(remote_->sms[0], (V{"demo", "gust_notice", "13800000000", "测试平台接待账号为接待账号昵称的", "效果测试",
                                "消息命中关键词：退款"}));
  // A key word found in the question settles the scenario, so no classification request is made.
  EXPECT_TRUE(remote_->emo_prompts.empty());
  EXPECT_EQ(history(), (V{"客户：我要退款", "你：已为您转接售后", "你的动作：已触发情景监控:消息命中关键词：退款，模拟转交给组：售后"}));
  ASSERT_EQ(records_.size(), 1u);
  EXPECT_EQ(records_[0].scenario, "命中关键词：退款");
  EXPECT_EQ(records_[0].reply, "已为您转接售后");
  EXPECT_TRUE(logged("正在转交给：组：售后"));
  EXPECT_TRUE(logged("已转交给：组：售后"));
  // the transfer answered the question: no second SMS on later passes
  tester_->check();
  tester_->check();
  EXPECT_EQ(remote_->sms.size(), 1u);
  EXPECT_EQ(records_.size(), 1u);
}

TEST_F(ScenarioTest, ClassifiedScenarioAndCases) {
  struct Case {
    const char* name;
    int hour;
    std::string rule;
    bool reply_sent;          // the composed reply went out
    std::vector<std::string> tail;  // lines after the buyer's
    bool file_written;
  };
  const std::string base = R"("no":1,"emo_content":"差评","key_words":"","number":"1","notice":false,"night_time":[22,0,8,0])";
  // A rule with neither message nor target just lets the composed reply go out. In working hours a
  // message or a transfer takes its place. In off-hours the night reply does, and if the rule
  // names a target, a file on the desktop notes the missed transfer.
  std::vector<Case> cases = {
      {"notice only", 10, "{" + base + R"(,"trans_to":"","msg":""})", true, {"你：模型回复"}, false},
      {"message in working hours", 10, "{" + base + R"(,"trans_to":"","msg":"抱歉"})", false, {"你：抱歉"}, false},
      {"transfer without message", 10, "{" + base + R"(,"trans_to":"人：小王","msg":""})", false,
       {"你的动作：已触发情景监控:差评，模拟转交给人：小王"}, false},
      {"off-hours without target", 23, "{" + base + R"(,"trans_to":"","msg":"抱歉","night_reply":"夜间回复"})", false,
       {"你：夜间回复"}, false},
      {"off-hours with target", 23, "{" + base + R"(,"trans_to":"人：小王","msg":"","night_reply":"夜间回复"})", false,
       {"你：夜间回复"}, true},
      // The seller emptied the off-hours text: nothing goes out, not even the reply.
      {"off-hours, empty night reply sends nothing", 3, "{" + base + R"(,"trans_to":"","msg":"抱歉","night_reply":""})",
       false, {}, false},
      {"off-hours, no night reply field: the default", 3, "{" + base + R"(,"trans_to":"","msg":""})", false,
       {"你：当前不在人工客服上班时间内，智能客服将继续为您提供服务，人工客服上线后会第一时间给您回复"}, false},
  };
  // The rules here have no key words, so the scenario has to come from the classification, whose
  // text 差评 equals the rule's emo_content.
  remote_->emotion = [](const std::string&) { return ojson{{"code", 1}, {"msg", "ok"}, {"result", "2，差评"}}; };
  for (const auto& c : cases) {
    const size_t since = log_.messages().size();
    chat_->clear();
    // The folder is emptied for each case, so a file found there was written by this case and not
    // left by an earlier one.
    fs::remove_all(root_ / "Desktop");
    fs::create_directories(root_ / "Desktop");
    at_utc_hour(c.hour);
    rules("[" + c.rule + "]");
    chat_->buyer_says("东西太差了");
    tester_->check();
    V h = history();
    // The buyer's line is skipped; what remains is what the pass added, which may be nothing at
    // all.
    EXPECT_EQ(V(h.begin() + 1, h.end()), c.tail) << c.name;
    EXPECT_EQ(tester_->core().current_emo, "差评") << c.name;
    EXPECT_EQ(!fs::is_empty(root_ / "Desktop"), c.file_written) << c.name;
    EXPECT_EQ(logged("回复测试客户，回复内容：模型回复", since), c.reply_sent) << c.name;
  }
  ASSERT_FALSE(remote_->emo_prompts.empty());
  // rfind with position 0 matches at the very start or not at all, so this checks the beginning of
  // the prompt.
  EXPECT_EQ(remote_->emo_prompts.back().rfind("我的AI客服机器人和客户最近的聊天记录为：\n", 0), 0u);
}

// Several long lines: every request made for one buyer carries at most the
// longest question of the conversation, all its parts together. The question
// document takes the question and its query first, then the newest lines;
// the scenario classification and the rewrite of a repeated reply take the
// newest lines (the rewrite after the reply itself).
TEST_F(ScenarioTest, EveryRequestForOneBuyerStaysWithinTheLongestQuestion) {
  constexpr size_t kBound = 300;
  CoreOptions o = core_options();
  o.max_question_chars = kBound;
  tester_ = std::make_unique<Tester>(*params_, chat_, o);
  // The rule has no message, target or notice, so the classification is requested and the composed
  // reply still goes out, which is what leads to the rewrite.
  rules(R"([{"no":1,"emo_content":"差评","key_words":"","trans_to":"","msg":"","number":"","notice":false}])");
  params_->rewrite_key.set("rw-key");
  remote_->answer = [](const FakeRemote::Ask&) {
    return ojson{{"code", 1}, {"msg", "ok"}, {"result", {{"ai_reply", "好的"}, {"quote", ojson::array()}}}};
  };
  // Each line consists of 100 copies of its own letter, so counting a letter shows how much of
  // that line got into a request.
  auto line = [](char c) { return std::string(100, c); };
  chat_->buyer_says(line('a'));
  chat_->append_line("你：好的");
  for (char c : {'b', 'c', 'd', 'e'}) chat_->buyer_says(line(c));
  chat_->append_line("你：好的");  // the reply about to go out repeats it
  chat_->buyer_says(line('f'));
  tester_->check();
  auto count = [](const std::string& text, char c) { return static_cast<size_t>(std::count(text.begin(), text.end(), c)); };
  auto letters = [&](const std::string& text) {
    size_t n = 0;
    for (char c = 'a'; c <= 'f'; ++c) n += count(text, c);
    return n;
  };

  ASSERT_EQ(remote_->asks.size(), 1u);
  const ojson doc = ojson::parse(remote_->asks[0].msg);
  // Question and query are the whole line f, 100 characters each. That leaves 100 of the 300 for
  // the talk, and the line with its 3-character speaker prefix needs 103, so it appears cut. The
  // check below therefore looks at its beginning alone.
  size_t chars = lq::text::utf8_length(doc["gust_question"].get<std::string>()) +
                 lq::text::utf8_length(doc["qa_word"].get<std::string>());
  for (const auto& l : doc["talk_history"]) chars += lq::text::utf8_length(l.get<std::string>());
  EXPECT_LE(chars, kBound);
  EXPECT_EQ(doc["gust_question"], line('f'));
  EXPECT_EQ(doc["qa_word"], line('f'));
  ASSERT_FALSE(doc["talk_history"].empty());
  EXPECT_EQ(doc["talk_history"].back().get<std::string>().rfind("客户：fff", 0), 0u);

  ASSERT_EQ(remote_->emo_prompts.size(), 1u);
  ASSERT_EQ(remote_->rewrites.size(), 1u);
  // Just the letters a to f are counted, because the fixed wording of a prompt is no part of the
  // conversation. Lines f and e use up to 200 of the 300, which leaves at most 100 for d and
  // nothing for c.
  for (const std::string& prompt : {remote_->emo_prompts[0], remote_->rewrites[0]}) {
    EXPECT_LE(letters(prompt), kBound) << prompt;
    EXPECT_EQ(count(prompt, 'f'), 100u);  // the newest line whole
    EXPECT_EQ(count(prompt, 'c'), 0u);    // the oldest of the recent context left out
  }
  EXPECT_EQ(history().back(), "你：换个说法");
}

TEST_F(ScenarioTest, OffHoursFileLine) {
  clock_->set(std::chrono::system_clock::from_time_t(1741388709));  // 2025-03-07 23:05:09 UTC
  // The rule has no night_reply field, so the default off-hours text goes out. It names a target,
  // so the transfer missed at 23:05 is written to the file.
  rules(R"([{"no":1,"emo_content":"投诉","key_words":"投诉，12315","trans_to":"人：小王","msg":"","number":"",
             "notice":false,"night_time":[22,0,8,0]}])");
  chat_->buyer_says("我要投诉");
  tester_->check();
  // Month and day in the file name have no leading zeros. The file is read in binary mode so that
  // its CRLF line ends are compared as written.
  std::ifstream in(root_ / "Desktop" / "2025年3月7日_触发情景监控且未转交人员.txt", std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  // The last column holds the rule's whole key word list, not the single word 投诉 found in the
  // question.
  EXPECT_EQ(ss.str(), "客户昵称 时间 情景内容\r\n效果测试 23:05:09 投诉，12315\r\n");
  EXPECT_EQ(history().back(), "你：当前不在人工客服上班时间内，智能客服将继续为您提供服务，人工客服上线后会第一时间给您回复");
}

TEST_F(ScenarioTest, OffSwitchEmptyRulesAndFailedClassification) {
  rules(R"([{"no":1,"emo_content":"差评","key_words":"","trans_to":"人：小王","msg":"x","number":"","notice":false}])");
  // With the switch off the rule is ignored: no classification request is made and the reply goes
  // out as composed.
  params_->open_emo = false;
  chat_->buyer_says("a");
  tester_->check();
  EXPECT_TRUE(remote_->emo_prompts.empty());
  EXPECT_EQ(history().back(), "你：模型回复");
  params_->open_emo = true;
  // A failed classification must not cost the buyer the answer. The service's message is logged in
  // place of a scenario, current_emo stays empty, and the model's reply is sent.
  remote_->emotion = [](const std::string&) { return ojson{{"code", 0}, {"msg", "请求失败，请检查网络"}, {"result", ""}}; };
  chat_->buyer_says("b");
  tester_->check();
  EXPECT_TRUE(logged("客户情景状态为：请求失败，请检查网络"));
  EXPECT_EQ(history().back(), "你：模型回复");
  EXPECT_EQ(tester_->core().current_emo, "");
}

// ---------------------------------------------------------------- sending

TEST_F(TesterCore, SendingPiecesAndFilePolicy) {
  const std::string video = touch("media/intro.mp4");
  const std::string outside = touch("secret/x.png");
  const std::string doc = touch("media/manual.docx");
  ReplyCore& core = tester_->core();
  // One reply covers the paths of a piece: text is trimmed of blanks and line breaks, the video
  // lies in the media folder and goes out, the file in secret is refused for its place, and the
  // document is refused for its type although its folder is allowed.
  core.send_msg("\n 看这个视频<文件>" + video + "</文件>\n<文件>" + outside + "</文件><文件>" + doc + "</文件>\n");
  EXPECT_EQ(history(), (V{"你：看这个视频", "你：<文件>" + video + "</文件>"}));
  // Only the text counts as the reply sent before; the video leaves no trace in this field.
  EXPECT_EQ(core.msg_sent_pre, "看这个视频");
  EXPECT_TRUE(logged("回复中的文件不在允许发送的范围内，已忽略：" + outside));
  EXPECT_TRUE(logged("不支持的文件类型：" + doc));
  // half a tag is plain text
  core.send_msg("<文件>abc");
  EXPECT_EQ(history().back(), "你：<文件>abc");
}

TEST_F(TesterCore, RepeatRule) {
  ReplyCore& core = tester_->core();
  // The context ends with the reply about to be sent and holds it once more before that, which
  // makes the next sending a repeat.
  core.talk_recent = {"客户：在吗", "你：好的", "客户：好", "你：好的"};
  params_->rewrite_key.set("rw-key");
  // The trailing blank is trimmed before the comparison; otherwise this would pass as a new reply.
  core.send_msg("好的 ");
  ASSERT_EQ(remote_->rewrites.size(), 1u);
  // The prompt lists the recent lines without the last one, the repeated reply itself, which
  // follows under its own heading.
  EXPECT_EQ(remote_->rewrites[0], "聊天记录：\n客户：在吗\n你：好的\n客户：好\n\n即将发送的重复消息：\n好的");
  EXPECT_EQ(history().back(), "你：换个说法");
  EXPECT_EQ(core.msg_sent_pre, "换个说法");
  // If rewriting fails, the repeat is sent unchanged: a repeated answer is preferred to none.
  remote_->rewrite = [](const std::string&) { return ojson{{"code", 0}, {"msg", "x"}, {"result", ""}}; };
  core.send_msg("好的");
  EXPECT_TRUE(logged("重新生成消息失败：x，将按原样发送"));
  EXPECT_EQ(history().back(), "你：好的");
  // no rewrite key anywhere: logged once, sent as composed
  params_->rewrite_key.set("");
  core.send_msg("好的");
  core.send_msg("好的");
  // The two rewrites are the successful and the failed one above. Without a key no request is
  // made, and the missing key is reported once for both sends.
  EXPECT_EQ(remote_->rewrites.size(), 2u);
  int warnings = 0;
  for (const auto& m : log_.messages()) warnings += m == "未配置重复消息改写密钥，重复消息将按原样发送";
  EXPECT_EQ(warnings, 1);
  EXPECT_EQ(history().back(), "你：好的");
}

TEST_F(TesterCore, TesterPictureAndVideoSenders) {
  const std::string png = touch("m/a.png"), bmp = touch("m/b.bmp"), mp4 = touch("m/c.mp4"), mkv = touch("m/d.mkv");
  tester_->send_img(png);
  EXPECT_EQ(history().back(), "你：<文件>" + png + "</文件>");
  // A web address is no local file, so it is shown as plain text without the file tag and without
  // a check of the path.
  tester_->send_img("https://example.invalid/a.png");
  EXPECT_EQ(history().back(), "你：https://example.invalid/a.png");
  tester_->send_img(bmp);
  EXPECT_TRUE(logged("请检查路径：" + bmp + "是否为图片文件！"));
  // The picture sender also accepts a video file and shows it like any other file line, whereas
  // the .bmp before it is refused by its extension.
  tester_->send_img(mp4);
  EXPECT_EQ(history().back(), "你：<文件>" + mp4 + "</文件>");
  tester_->send_video(mkv);
  EXPECT_TRUE(logged("请检查路径：" + mkv + "是否为视频文件！"));
  const size_t n = history().size();
  // A missing file with a valid extension is logged with its own message and adds no line to the
  // chat.
  tester_->send_video((root_ / "m/none.mp4").string());
  EXPECT_TRUE(logged("视频不存在，请检查路径是否正确"));
  EXPECT_EQ(history().size(), n);
  tester_->restart();
  EXPECT_TRUE(logged("重启服务中..."));
  EXPECT_TRUE(logged("重启服务成功"));
}

TEST_F(TesterCore, ViewedProductsAndRenamedAccount) {
  // The first and the third entry are the same product. The log line keeps the later one, hence
  // the order 别的，连衣裙, and shows its format_title instead of the full title.
  chat_->add_watching_link("长款连衣裙");
  chat_->add_watching_link("别的");
  chat_->add_watching_link("长款连衣裙");
  chat_->set_title("小蓝");
  chat_->buyer_says("在吗");
  tester_->check();
  EXPECT_TRUE(logged("客户商品浏览历史为：别的，连衣裙"));
  EXPECT_EQ(records_.at(0).platform, "测试平台 小蓝");
  // The question names no product or key word, so the viewed product alone leads to the key of
  // 售后库.
  EXPECT_EQ(remote_->asks.at(0).key, "key-return");
  EXPECT_EQ(chat_->watching_links(), (V{"长款连衣裙", "别的", "长款连衣裙"}));  // the window's list is untouched
}

TEST_F(TesterCore, ClosedWindowEndsThePass) {
  chat_->buyer_says("在吗");
  chat_->close();
  // The exception of the closed chat has to pass through the core to the caller, although a
  // question was waiting.
  EXPECT_THROW(tester_->check(), TestChatClosed);
}

}  // namespace
}  // namespace lq::scripts::testing

namespace lq::scripts::testing {
namespace {

// Records what the core asks a platform to do.
struct RecordingHooks : PlatformHooks {
  // Calls are kept in order as short strings, files by their bare name, so the expected lists
  // don't depend on the temporary folder.
  std::vector<std::string> calls;
  std::vector<std::string> history;  // what the chat shows
  std::vector<std::string> read_talk_history() override { return history; }
  void prepare_send() override { calls.push_back("prepare"); }
  void send_text(const std::string& m) override { calls.push_back("text:" + m); }
  bool send_img(const std::string& p) override {
    calls.push_back("img:" + fs::path(p).filename().string());
    return files_go_out;
  }
  bool send_video(const std::string& p) override {
    calls.push_back("video:" + fs::path(p).filename().string());
    return files_go_out;
  }
  bool trans_to(const std::string& t, const std::string& e) override {
    calls.push_back("trans:" + t + "|" + e);
    return transfers;
  }
  // Set to false, these make the platform refuse: the call is still recorded, but the core is told
  // that the file or the transfer did not go through.
  bool files_go_out = true;
  bool transfers = true;
};

using PlatformSending = TesterFixture;

TEST_F(PlatformSending, PiecesPerPlatform) {
  const std::string png = touch("media/a.png"), mp4 = touch("media/b.mp4"), doc = touch("media/c.doc");
  const std::string reply = " 请看<文件>" + png + "</文件><文件>" + mp4 + "</文件><文件>" + doc + "</文件>";
  using V = std::vector<std::string>;
  // The calls of a platform that sends files: one preparation for the whole reply, then its pieces
  // in the order of the text. The unsupported document leads to no call.
  const V full = {"prepare", "text:请看", "img:a.png", "video:b.mp4"};
  struct Case {
    Platform p;
    V calls;
    std::vector<std::string> logs;
  };
  // The rows differ in what happens to the video and to the document. JinDongWeb hands the video
  // to the picture sender, XianYvWeb drops it with a log line, and the platforms limited to plain
  // text get the bare text without a preparation.
  std::vector<Case> cases = {
      {Platform::Tester, full, {"不支持的文件类型：" + doc}},
      {Platform::QianNiu, full, {}},
      {Platform::PddWeb, full, {}},
      {Platform::DouDianWeb, full, {"不支持的文件类型：" + doc}},
      {Platform::JinDongWeb, {"prepare", "text:请看", "img:a.png", "img:b.mp4"}, {}},
      {Platform::XianYvWeb, {"prepare", "text:请看", "img:a.png"}, {"目前闲鱼仅支持图片文件的发送！"}},
      // pasted as plain text: the tagged paths are cut out, never shown to the buyer
      {Platform::Pdd, {"text:请看"}, {"此平台只能发送文字，已略去回复中的文件：" + png, "此平台只能发送文字，已略去回复中的文件：" + doc}},
      {Platform::DouDian, {"text:请看"}, {"此平台只能发送文字，已略去回复中的文件：" + mp4}},
      {Platform::WeChat, full, {}},
  };
  for (const auto& c : cases) {
    RecordingHooks hooks;
    CapturingLogger log;
    ReplyCore core(*params_, profile(c.p), hooks, core_options(&log));
    // The old value shows whether send_msg writes this field: plain-text platforms leave it alone,
    // the others replace it with the text they sent.
    core.msg_sent_pre = "旧";
    core.send_msg(reply);
    EXPECT_EQ(hooks.calls, c.calls) << profile(c.p).class_name;
    for (const auto& l : c.logs) {
      auto m = log.messages();
      EXPECT_NE(std::find(m.begin(), m.end(), l), m.end()) << profile(c.p).class_name << " " << l;
    }
    EXPECT_EQ(core.msg_sent_pre, profile(c.p).plain_text_only ? "旧" : "请看") << profile(c.p).class_name;
  }
}

// A client that closes its input after a plain text is told which texts are
// pieces of a tagged reply.
TEST_F(PlatformSending, TaggedTextPiecesHaveTheirOwnHook) {
  // Without this override a piece arrives at send_text, as the WeChat row of the previous test
  // shows, so a platform that doesn't care about the difference needs no extra code.
  struct PieceHooks : RecordingHooks {
    void send_text_piece(const std::string& m) override { calls.push_back("piece:" + m); }
  };
  const std::string png = touch("media/a.png");
  PieceHooks hooks;
  ReplyCore core(*params_, profile(Platform::WeChat), hooks, core_options());
  core.send_msg("一<文件>" + png + "</文件>二");
  core.send_msg("只有文字");
  // The reply with a tag is prepared once, not before each piece, and the reply without a tag uses
  // the ordinary text hook.
  EXPECT_EQ(hooks.calls, (V{"prepare", "piece:一", "img:a.png", "piece:二", "prepare", "text:只有文字"}));
  EXPECT_EQ(core.msg_sent_pre, "只有文字");
}

// A hook double that refuses: a transfer that did not happen, a picture
// that did not go out.
class HookResults : public TesterFixture {
 protected:
  // Gives a core on which a test runs the steps itself. Key and buyer name are set by hand because
  // no conversation is opened here, and the hooks are held by the caller, which must keep them
  // alive as long as the core.
  std::unique_ptr<ReplyCore> core(Platform p, RecordingHooks& hooks) {
    auto c = std::make_unique<ReplyCore>(*params_, profile(p), hooks, core_options());
    c->key = "key-default";
    c->gust_name = "买家";
    return c;
  }
};

TEST_F(HookResults, TransferThatDidNotHappenLetsTheReplyGoOut) {
  // The window from 0:00 to 0:00 has to count as empty and not as the whole day, or the off-hours
  // reply would take the place of the transfer.
  params_->open_emo = true;
  params_->emo_settings.set(ojson::parse(R"([{"no":1,"emo_content":"退货","key_words":"退货","trans_to":"人：小王",
      "msg":"","number":"","notice":false,"night_time":[0,0,0,0]}])"));
  for (bool transfers : {false, true}) {
    RecordingHooks hooks;
    hooks.transfers = transfers;
    hooks.history = {"客户：我要退货"};
    auto c = core(Platform::QianNiu, hooks);
    const size_t since = log_.messages().size();
    // These lines do by hand what reading a conversation would have done. begin_question comes
    // first, as the start of a new question, and the fields of that question are filled in after
    // it.
    c->begin_question();
    c->gust_question = "我要退货";
    c->talk_his = hooks.history;
    c->talk_recent = c->talk_his;
    c->send_reply();
    // A transfer that worked stands in for the reply, so no text follows it. After a refusal the
    // model's reply goes out, and the question is answered in both cases.
    if (transfers) {
      EXPECT_EQ(hooks.calls, V{"trans:人：小王|消息命中关键词：退货"});
      EXPECT_TRUE(logged("已转交给：人：小王", since));
    } else {
      EXPECT_EQ(hooks.calls, (V{"trans:人：小王|消息命中关键词：退货", "prepare", "text:模型回复"}));
      EXPECT_FALSE(logged("已转交给：人：小王", since));
      EXPECT_TRUE(logged("未能转交给：人：小王，将继续回复客户", since));
    }
    EXPECT_TRUE(c->sent_anything);
  }
}

// What went out decides the reply fields of the record; a conversation that
// got nothing is still recorded, with empty reply fields.
TEST_F(HookResults, RefusedFileIsNotSentAndItsRecordHasAnEmptyReply) {
  const std::string png = touch("media/a.png");
  struct Case {
    std::string reply;
    bool files_go_out;
    bool sent;
    std::string msg_sent_pre;
  };
  // sent_anything is true as soon as one piece has gone out. A picture alone is enough, though it
  // leaves msg_sent_pre empty, and so is a text whose picture was refused.
  const std::vector<Case> cases = {
      {"<文件>" + png + "</文件>", false, false, ""},   // nothing went out
      {"<文件>" + png + "</文件>", true, true, ""},     // the picture alone is a reply
      {"好的<文件>" + png + "</文件>", false, true, "好的"},  // the text went out
  };
  for (const auto& k : cases) {
    RecordingHooks hooks;
    hooks.files_go_out = k.files_go_out;
    auto c = core(Platform::PddWeb, hooks);
    c->myname = "小蓝";
    records_.clear();
    c->begin_question();
    c->current_data_reference = "知识库：默认库";
    c->send_msg(k.reply);
    EXPECT_EQ(c->sent_anything, k.sent) << k.reply;
    // The record is written even if nothing was sent. In that case the reference is left empty
    // too, because a knowledge base without a reply would suggest an answer the buyer never got.
    EXPECT_TRUE(c->write_chat_record(clock_->now_seconds())) << k.reply;
    ASSERT_EQ(records_.size(), 1u) << k.reply;
    EXPECT_EQ(records_[0].platform, "拼多多 小蓝");
    EXPECT_EQ(records_[0].customer, "买家");
    EXPECT_EQ(records_[0].reply, k.msg_sent_pre);
    EXPECT_EQ(records_[0].reference, k.sent ? "知识库：默认库" : "") << k.reply;
  }
  // a keyword rule's picture that did not go out sends nothing either
  params_->keywords.set(ojson::parse(R"([{"no":1,"key_words":"尺码","match_way":"包含","img_path":")" + png +
                                     R"(","msg":"","goods":""}])"));
  // The refused picture leaves the question without a reply, so send_reply goes on to the model.
  // That answer fails as well, which ends the step with the exception.
  RecordingHooks hooks;
  hooks.files_go_out = false;
  remote_->answer = [](const FakeRemote::Ask&) { return ojson{{"code", 0}, {"msg", "失败"}}; };
  auto c = core(Platform::PddWeb, hooks);
  c->begin_question();
  c->gust_question = "尺码表";
  EXPECT_THROW(c->send_reply(), lq::scripts::AnswerFailed);  // no answer after the picture
  // The rule's picture is attempted without the preparation that send_msg makes, and no text
  // follows it.
  EXPECT_EQ(hooks.calls, V{"img:a.png"});
  EXPECT_FALSE(c->sent_anything);
  // and a platform that keeps no records never writes one
  RecordingHooks pdd_hooks;
  auto pdd = core(Platform::Pdd, pdd_hooks);
  pdd->send_msg("好的");
  EXPECT_TRUE(pdd->sent_anything);
  // The result is false although a reply was sent, because this platform's profile keeps no chat
  // record.
  EXPECT_FALSE(pdd->write_chat_record(0));
}

TEST(PictureLimitsTable, ThreeProfiles) {
  // counted is the number of pictures already accepted, and position is the distance from the
  // newest entry, which is 0.
  struct Row {
    Platform p;
    int counted, position, limit;
    bool switch_on, allowed;
  };
  // The rows sit on both sides of each border. With a limit of 0 the difference is plain: the test
  // platform describes no picture, while QianNiu, allowing one more than the limit, still
  // describes the first.
  const std::vector<Row> rows = {
      // the test platform: at most `limit` pictures among the ten newest lines, whatever the switch
      {Platform::Tester, 2, 0, 3, true, true},
      {Platform::Tester, 3, 0, 3, true, false},
      {Platform::Tester, 0, 9, 3, true, true},
      {Platform::Tester, 0, 10, 3, true, false},
      {Platform::Tester, 0, 0, 3, false, true},
      {Platform::Tester, 0, 0, 0, true, false},
      // QianNiu: one more than the limit, the nine newest containers, the switch obeyed
      {Platform::QianNiu, 3, 0, 3, true, true},
      {Platform::QianNiu, 4, 0, 3, true, false},
      {Platform::QianNiu, 0, 8, 3, true, true},
      {Platform::QianNiu, 0, 9, 3, true, false},
      {Platform::QianNiu, 0, 0, 3, false, false},
      {Platform::QianNiu, 0, 0, 0, true, true},
      // the web consoles: one more than the limit, the 15 newest messages, the switch obeyed
      {Platform::PddWeb, 3, 0, 3, true, true},
      {Platform::PddWeb, 4, 0, 3, true, false},
      {Platform::JinDongWeb, 0, 14, 3, true, true},
      {Platform::JinDongWeb, 0, 15, 3, true, false},
      {Platform::DouDianWeb, 0, 0, 3, false, false},
  };
  for (const auto& r : rows)
    EXPECT_EQ(picture_recognisable(profile(r.p).pictures, r.counted, r.position, r.limit, r.switch_on), r.allowed)
        << profile(r.p).class_name << " counted " << r.counted << " position " << r.position << " limit " << r.limit
        << " switch " << r.switch_on;
}

TEST_F(PlatformSending, XianyuScenarioNeverTransfers) {
  params_->open_emo = true;
  params_->emo_settings.set(ojson::parse(R"([{"no":1,"emo_content":"退货","key_words":"退货","trans_to":"人：小王","msg":"",
      "number":"","notice":false,"night_time":[0,0,0,0]}])"));
  for (Platform p : {Platform::XianYvWeb, Platform::QianNiu}) {
    RecordingHooks hooks;
    ReplyCore core(*params_, profile(p), hooks, core_options());
    core.gust_question = "我要退货";
    core.talk_recent = {"客户：我要退货", "你：好的"};
    // A true result means that the scenario has answered the buyer and the composed reply must be
    // held back.
    const bool sent = core.check_emo();
    if (p == Platform::XianYvWeb) {
      // The same rule with a target does nothing on this platform, and false lets the ordinary
      // reply go out, so the buyer isn't left waiting for a transfer that can't happen.
      EXPECT_FALSE(sent);
      EXPECT_TRUE(hooks.calls.empty());
    } else {
      EXPECT_TRUE(sent);
      EXPECT_EQ(hooks.calls, std::vector<std::string>{"trans:人：小王|消息命中关键词：退货"});
    }
  }
}

TEST(TestChat, ListenerAndWindowChangesDoNotInterleave) {
  TestChatModel chat("/tmp");
  // The count is atomic because both threads cause redraws, and the redraw function isn't
  // protected by the lock of the model.
  std::atomic<int> redraws{0};  // redraws run outside the model's lock
  chat.set_redraw([&] { ++redraws; });
  std::thread window([&] {
    for (int i = 0; i < 2000; ++i) chat.buyer_says(std::to_string(i));
  });
  for (int i = 0; i < 2000; ++i) {
    chat.append_line("你：" + std::to_string(i));
    // The copy taken here is the listener's own, so the window thread can go on appending while it
    // is used.
    auto h = chat.talk_history();
    ASSERT_FALSE(h.empty());
  }
  // The totals are final once the thread has ended: 2000 lines from each side make 4000 lines, and
  // each must have caused exactly one redraw.
  window.join();
  EXPECT_EQ(chat.talk_history().size(), 4000u);
  EXPECT_EQ(redraws.load(), 4000);
  EXPECT_THROW(chat.add_watching_link(""), std::invalid_argument);
  chat.close();
  EXPECT_THROW(chat.talk_history(), TestChatClosed);
  EXPECT_THROW(chat.append_line("你：x"), TestChatClosed);
}

// Every change of the talk history reports itself (the test platform's
// listener waits for it); the other lists and a removal that did not
// happen do not.
TEST(TestChat, ChangesOfTheTalkHistoryAreReported) {
  TestChatModel chat("/tmp");
  int changes = 0;
  chat.set_on_change([&] { ++changes; });
  // The cases build on each other: the removal at position 1 needs the two lines added before it,
  // and the stale removal names position 5, which doesn't exist.
  struct Case {
    const char* what;
    std::function<void()> act;
    int reported;
  } cases[] = {
      {"buyer line", [&] { chat.buyer_says("在吗"); }, 1},
      {"listener line", [&] { chat.append_line("你：在的"); }, 1},
      {"line removed", [&] { chat.remove_line(1, "你：在的"); }, 1},
      {"stale removal", [&] { chat.remove_line(5, "你：在的"); }, 0},
      {"viewed product", [&] { chat.add_watching_link("长裙"); }, 0},
      {"nickname", [&] { chat.set_title("店铺A"); }, 0},
      {"cleared", [&] { chat.clear(); }, 1},
  };
  for (auto& c : cases) {
    changes = 0;
    c.act();
    EXPECT_EQ(changes, c.reported) << c.what;
  }
  chat.close();
  changes = 0;
  EXPECT_THROW(chat.append_line("你：x"), TestChatClosed);
  // A refused change must not wake the listener, so the report comes with the change itself and
  // not with the attempt.
  EXPECT_EQ(changes, 0);
}

TEST(TestChat, RemovingALineKeepsWhatTheListenerAppendedMeanwhile) {
  TestChatModel chat("/tmp");
  chat.buyer_says("在吗");
  chat.append_line("你：在的");
  auto seen = chat.talk_history();      // what the window drew
  chat.append_line("你：有什么可以帮您");  // the listener goes on
  // Position and text must both match. The line at 0 is still the one the window drew, so it goes,
  // and the line appended after the drawing stays.
  EXPECT_TRUE(chat.remove_line(0, seen[0]));
  EXPECT_EQ(chat.talk_history(), (std::vector<std::string>{"你：在的", "你：有什么可以帮您"}));
  // a stale position names another line now: nothing is removed
  EXPECT_FALSE(chat.remove_line(1, seen[1]));
  // A position past the end is refused as well, even though a line with this text exists at 0.
  EXPECT_FALSE(chat.remove_line(7, "你：在的"));
  EXPECT_EQ(chat.talk_history().size(), 2u);
}

}  // namespace
}  // namespace lq::scripts::testing

namespace lq::scripts::testing {
namespace {

TEST_F(TesterCore, SellerWrittenTextsMayNameFiles) {
  // The shop folder lies outside the fixture's pictures and media folders, so a file there can go
  // out only if some text of the seller vouches for it.
  const std::string pic = touch("shop/size.png");
  const std::string other = touch("shop/other.png");
  params_->keywords.set(ojson::array({ojson{{"no", 1}, {"key_words", "尺码"}, {"match_way", "包含"}, {"img_path", ""},
                                            {"msg", "尺码表<文件>" + pic + "</文件>"}}}));
  chat_->buyer_says("尺码怎么选");
  tester_->check();
  // The file in the rule's own message is allowed. It is the last line because the words before
  // the tag go out as a line of their own.
  EXPECT_EQ(history().back(), "你：<文件>" + pic + "</文件>");
  // a model answer naming a file nobody quoted
  remote_->answer = [&](const FakeRemote::Ask&) {
    // The quote list is empty, so nothing but the model names this file. The tag is dropped, and
    // the text around it is still sent.
    return ojson{{"code", 1}, {"msg", "ok"}, {"result", {{"ai_reply", "看图<文件>" + other + "</文件>"}, {"quote", ojson::array()}}}};
  };
  chat_->buyer_says("还有吗");
  tester_->check();
  EXPECT_EQ(history().back(), "你：看图");
  // the same file quoted by the knowledge base for this answer
  remote_->answer = [&](const FakeRemote::Ask&) {
    // The tag is the same as before, but now it also stands in the answer part of a quoted entry,
    // and that is what permits the file.
    return ojson{{"code", 1},
                 {"msg", "ok"},
                 {"result", {{"ai_reply", "看图<文件>" + other + "</文件>"},
                             {"quote", ojson::array({ojson{{"q", "图"}, {"a", "见<文件>" + other + "</文件>"}}})}}}};
  };
  chat_->buyer_says("再发一次");
  tester_->check();
  EXPECT_EQ(history().back(), "你：<文件>" + other + "</文件>");
}

}  // namespace
}  // namespace lq::scripts::testing
