// The QianNiu reception step: the new-message probe, the reply step with
// its skips and restarts, scenarios that transfer, the runner's entry, and
// the whole step against the stand-in service.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "adapters/factory/factory.h"
#include "adapters/qianniu/fixture.h"
#include "config/deploy.h"
#include "requset_data/req.h"
#include "runner/runner.h"
#include "simclient/sim_client.h"
#include "standin_session.h"
#include "test_params.h"
#include "utils/chatlog_tools.h"

namespace lq::test::qianniu {
namespace {

using namespace std::chrono_literals;
using lq::test::simclient::clicks_within;
using lq::test::simclient::events_starting;
using Lines = std::vector<std::string>;

// What the step should read from canonical_conversation. The entry note becomes a customer action
// line, and the full product title 夏季T恤 appears under its short name T恤.
const Lines kCanonicalTalk = {"客户动作：从商品[T恤]的详情页发起咨询", "客户：在吗", "你：您好",
                              "客户：我想咨询商品[T恤]", "客户：有L码吗"};

// The queued conversation of the canonical step.
void canonical_conversation(SimQianNiu& c) {
  // The order decides the question. The buyer lines after the last seller line make it up, so the
  // card and 有L码吗 are asked about, while 在吗 counts as already answered by 您好. Moving the seller
  // line changes the expected question in several tests.
  c.entry_note("夏季T恤");
  c.buyer_text("在吗");
  c.seller_text("您好");
  c.product_card("夏季T恤");
  c.buyer_text("有L码吗");
}

// Where the step may click: the notice and the input area.
std::vector<Rect> step_click_zones() { return {{1500, 800, 1800, 950}, {200, 640, 900, 900}}; }

TEST_F(QianNiuFixture, TheProbeListsWindowsOnceWhileNoNoticeShows) {
  auto& q = attached();
  // A window whose title resembles a notice but is not one. The probe has to turn it down from the
  // window listing alone, as the zero tree reads below require.
  sim->add_window("消息提醒 设置", {0, 0, 10, 10});
  // Attaching has queried the desktop already, so the counters start afresh and the numbers below
  // belong to the one probe call.
  sim->reset_query_counts();
  sim->clear_events();
  EXPECT_FALSE(q.check_unread_by_notion());
  EXPECT_EQ(sim->query_counts().window_listings, 1u);
  EXPECT_EQ(sim->query_counts().tree_reads, 0u);
  EXPECT_TRUE(sim->events().empty());

  // A notice that exists but is hidden must not count as unread. The same window is then made
  // visible, so visibility is the only difference between the two answers.
  auto hidden = client->show_notice();
  sim->set_visible(hidden->native_handle(), false);
  EXPECT_FALSE(q.check_unread_by_notion());

  sim->set_visible(hidden->native_handle(), true);
  EXPECT_TRUE(q.check_unread_by_notion());
  EXPECT_EQ(client->notices_clicked, 1);
  // A notice 300 px wide: one fifth of its width below its top edge.
  EXPECT_EQ(events_starting(*sim, "click"), Lines{"click 1650,860"});
}

TEST_F(QianNiuFixture, TheReplyStepAnswersTheOpenedConversationAndRecordsIt) {
  auto& q = attached();
  client->show_notice([this] { canonical_conversation(*client); });
  // The events are cleared before the probe, so the notice click stays in the list that the order
  // check at the end reads.
  sim->clear_events();
  ASSERT_TRUE(q.check_unread_by_notion());
  // Drops the lines written while attaching and probing; the seven lines compared below must then
  // be the first ones reply() writes.
  reset_log();
  q.reply();
  EXPECT_EQ(talk(), kCanonicalTalk);
  ASSERT_EQ(remote->asks.size(), 1u);
  EXPECT_EQ(remote->asks[0].key, "key-clothes");
  // The trailing space belongs to the expected chat id, and the log lines carry it after the name
  // as well. The stored record has the name without it.
  EXPECT_EQ(remote->asks[0].chat_id, "demo-tb_buyer01 ");
  // Both buyer lines after the seller's 您好 are joined by a newline into one question.
  EXPECT_EQ(q.core().gust_question, "我想咨询商品[T恤]\n有L码吗");
  EXPECT_EQ(client->sent, (std::vector<Sent>{{"text", "模型回复"}}));
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].customer, "tb_buyer01");
  EXPECT_EQ(records[0].platform, "千牛 小王");
  EXPECT_EQ(records[0].reply, "模型回复");
  EXPECT_EQ(records[0].reference, "知识库：衣服");
  EXPECT_TRUE(clicks_within(*sim, step_click_zones()));
  EXPECT_TRUE(client->stray_clicks.empty());
  // The notice has to be opened first, then the reception window brought to the front, and only
  // then the input area clicked.
  EXPECT_TRUE(simclient::events_in_order(*sim, {"click 1650,860", "focus 小王的店-接待中心", "click 480,850"}));
  const Lines all = logs();
  // Stops the test here when there are fewer than seven lines, since the iterator arithmetic below
  // would otherwise run past the end.
  ASSERT_GE(all.size(), 7u);
  const Lines head(all.begin(), all.begin() + 7);
  EXPECT_EQ(head, (Lines{"回到千牛窗口", "获取对话背景", "开始读取窗口信息，占用键盘鼠标", "处理接待昵称为：小王 的客户",
                         "窗口信息读取完毕，不再占用键盘鼠标", "客户浏览历史：['T恤']",
                         "千牛客户消息：tb_buyer01 ：我想咨询商品[T恤]\n有L码吗"}));
  EXPECT_TRUE(logged("回复千牛客户：tb_buyer01 ，回复内容：模型回复"));
}

TEST_F(QianNiuFixture, ThePreparationClosesWhatCoversTheWindowFirst) {
  auto& q = attached();
  canonical_conversation(*client);
  // The popup lies over the reception window before the step begins, so the preparation has to
  // remove it before the conversation can be read.
  client->cover("升级提示", false);
  q.reply();
  EXPECT_TRUE(logged("尝试关闭遮挡接待窗口的弹窗（标题：升级提示）..."));
  // Exactly one key press is allowed: a second Alt+F4 after the popup is gone would be aimed at
  // whatever window is then in front.
  EXPECT_EQ(sim->count_events("key Alt+F4"), 1u);
  EXPECT_EQ(talk(), kCanonicalTalk);
  EXPECT_EQ(client->sent.size(), 1u);
}

TEST_F(QianNiuFixture, ABuyerLineAddedWhileComposingRestartsTheAnswer) {
  auto& q = attached();
  canonical_conversation(*client);
  // The buyer writes again while the first answer is being composed. Each answer is numbered by
  // the count of asks, so 回复1 belongs to the outdated question and 回复2 to the one that includes
  // 还有M码吗.
  remote->answer = [this](const FakeRemote::Ask&) {
    if (remote->asks.size() == 1) client->buyer_text("还有M码吗");
    return ojson{{"code", 1}, {"msg", "ok"},
                 {"result", {{"ai_reply", "回复" + std::to_string(remote->asks.size())}, {"quote", ojson::array()}}}};
  };
  q.reply();
  ASSERT_EQ(remote->asks.size(), 2u);
  // The request text is JSON with non-ASCII characters escaped in lowercase hex, so the search is
  // for the literal backslash sequences and not for the characters themselves.
  EXPECT_NE(remote->asks[1].msg.find("\\u8fd8\\u6709M\\u7801\\u5417"), std::string::npos);  // 还有M码吗
  // Only the second answer may reach the buyer; the first one is dropped unsent.
  EXPECT_EQ(client->sent, (std::vector<Sent>{{"text", "回复2"}}));
  EXPECT_TRUE(logged("在此期间客户发送了新消息,正在重新生成回答中..."));
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].question, "我想咨询商品[T恤]\n有L码吗\n还有M码吗");
  // The viewed products are named once, at the first reading; the re-read
  // adds no line of its own about them.
  size_t product_lines = 0;
  // Each comparison gives 0 or 1, so the sum is the number of log lines that mention 浏览.
  for (const auto& l : logs()) product_lines += l.find("浏览") != std::string::npos;
  EXPECT_EQ(product_lines, 1u);
  EXPECT_TRUE(logged("客户浏览历史：['T恤']"));
}

// Merchants and groups are passed over without a record; an empty question
// is recorded with its own (empty) question and an empty reply.
TEST_F(QianNiuFixture, MerchantsGroupsAndEmptyQuestionsAreNotAnswered) {
  struct Case {
    const char* name;
    std::function<void(SimQianNiu&)> conversation;
    // Whether an empty question may be replaced by a greeting. It is off for the empty question
    // case, because a greeting would give the step something to answer.
    bool hello;
    std::string line;
    bool recorded;
  } cases[] = {
      {"merchant", [](SimQianNiu& c) { c.buyer_text("合作吗", "商家"); }, true,
       "检测到对方为商家或者群聊，请在设置中关闭接受商家和群聊的消息", false},
      {"empty question",
       [](SimQianNiu& c) {
         // The seller spoke last, so no buyer line is left after 您好 and the question comes out
         // empty.
         c.buyer_text("在吗");
         c.seller_text("您好");
       },
       false, "未检测到客户的消息", true},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    params->add_hello_if_not_gust_question = c.hello;
    auto& q = attached();
    c.conversation(*client);
    q.reply();
    EXPECT_TRUE(logged(c.line));
    EXPECT_TRUE(remote->asks.empty());
    EXPECT_TRUE(client->sent.empty());
    ASSERT_EQ(records.size(), c.recorded ? 1u : 0u);
    if (c.recorded) {
      EXPECT_EQ(records[0].question, "");
      EXPECT_EQ(records[0].reply, "");
    }
    // The records and both objects outlive a case, so they are cleared here; otherwise the next
    // case would count this one's record and see its conversation.
    records.clear();
    adapter.reset();
    client.reset();
  }
}

TEST_F(QianNiuFixture, AfterARestartASellerLineLastMeansTheReplyWentOut) {
  // With greetings on, an empty question would normally be answered with 你好, so silence after the
  // restart can only come from the restart itself.
  params->add_hello_if_not_gust_question = true;
  auto& q = attached();
  client->buyer_text("在吗");
  client->seller_text("您好");
  // The restart marks just the next reply. If the seller's line is last then, the interrupted
  // answer is taken as sent and the buyer is not answered twice; the second reply() below shows
  // that the mark is gone.
  q.restart();
  q.reply();
  EXPECT_TRUE(remote->asks.empty());
  EXPECT_TRUE(client->sent.empty());
  // Without the restart the empty question is greeted as usual.
  q.reply();
  EXPECT_EQ(q.core().gust_question, "你好");
  EXPECT_EQ(client->sent.size(), 1u);
}

TEST_F(QianNiuFixture, AScenarioTransferThatFailsLetsTheReplyGoOut) {
  params->open_emo = true;
  // One scenario: a message containing 退货 is to be handed to 客服小张. The buyer's 我要退货 matches it in
  // both cases below.
  params->emo_settings.set(ojson::parse(R"([{"no":1,"emo_content":"客户要求退货","key_words":"退货","trans_to":"人：客服小张",
    "msg":"","number":"","notice":false,"night_time":[0,0,0,0],"night_reply":""}])"));
  // The two cases differ only in the client's agents. With the default options the transfer
  // succeeds and no text is sent; with an empty agent list it cannot be made, and the model's
  // reply goes out instead.
  struct Case {
    Options o;
    std::vector<Transfer> transfers;
    std::vector<Sent> sent;
    std::string line;
  } cases[] = {
      {{}, {{"客服小张", "消息命中关键词：退货"}}, {}, "已转交给：人：客服小张"},
      {{.agents = {}}, {}, {{"text", "模型回复"}}, "未能转交给：人：客服小张，将继续回复客户"},
  };
  for (auto& c : cases) {
    auto& q = attached(c.o);
    client->buyer_text("我要退货");
    q.reply();
    EXPECT_EQ(client->transfers, c.transfers);
    EXPECT_EQ(client->sent, c.sent);
    EXPECT_TRUE(logged(c.line));
    EXPECT_TRUE(client->stray_clicks.empty());
    adapter.reset();
    client.reset();
  }
}

// ------------------------------------------------------------------ the runner's entry

TEST_F(QianNiuFixture, TheRunnerStopsWithItsReasonWhenNoNicknameIsSet) {
  // An empty nickname list is what must make the runner give up, although a client is present and
  // the platform is selected.
  params->mynames.set({});
  make_client();
  params->selected_platforms.set({"千牛"});
  lq::runner::Runner::Options ro;
  ro.factory = lq::adapters::program_factory();
  lq::runner::Runner runner(*params, std::move(ro));
  runner.start();
  // The runner works on its own thread, so the flag is polled: at most 500 waits of 10 ms, about 5
  // seconds, after which the test goes on and the checks decide.
  for (int i = 0; i < 500 && !params->stop_flag.load(); ++i) std::this_thread::sleep_for(10ms);
  runner.shutdown();
  EXPECT_EQ(params->stop_info.get(),
            "无法获取千牛客户端信息，请确保已经打开并登录了千牛，且已经打开了接待中心。然后请重新开始接待！");
  // The runner has to stop before it clicks or types anything in the client.
  EXPECT_TRUE(sim->events().empty());
}

TEST(QianNiuEntry, NoAdapterWithoutElementTrees) {
  // This backend offers no element trees, and the factory must then return a null adapter instead
  // of one that cannot read the windows.
  lq::platform::install(lq::platform::make_null_backend("test"));
  auto o = lq::test::test_params_options();
  lq::params::Params params(o);
  EXPECT_EQ(lq::adapters::program_factory().qianniu(params), nullptr);
  // The installed backend is global to the process, so it is taken out again before other tests
  // run.
  lq::platform::install(nullptr);
}

// ------------------------------------------------------------------ against the stand-in

TEST(QianNiuStandin, CanonicalStep) {
  auto sim = std::make_shared<lq::platform::SimBackend>(1920, 1080);
  lq::platform::install(sim);
  lq::test::StandinSession::Setup setup;
  setup.device_id = "AA:BB:CC:DD:EE:28";
  // The parameters run on the simulated desktop's clock, so waits in the step and events on the
  // desktop share one time.
  setup.options = [&](lq::params::Params::Options& o, const fs::path&) { o.clock = sim->clock(); };
  setup.deploy = [](lq::config::Deploy& d, const std::string& base_url) {
    d.set("ask_answer_url", base_url + "/api/v1/chat/completions");
  };
  lq::test::StandinSession session(setup);
  auto& log = session.log;
  {
    // The inner block destroys the client, the adapter and the database handle before the backend
    // is uninstalled at the end.
    lq::params::Params& params = *session.params;
    ASSERT_EQ(session.sign_in(), "登录成功");

    // Two datasets give two keys, so the test can tell whether the key was chosen by the product
    // in the conversation.
    const ojson clothes = params.creat_dataset("衣服", "deepseek-chat", "", "你是服装店客服", "");
    const ojson other = params.creat_dataset("其他", "deepseek-chat", "", "你是客服", "");
    ASSERT_EQ(clothes.value("code", 0), 1) << clothes.dump();
    ASSERT_EQ(other.value("code", 0), 1) << other.dump();
    const std::string clothes_key = clothes["user_dataset"]["api_key"];
    // The entry 默认 carries the key of 其他 and the shirt's entry the key of 衣服. A step that failed
    // to match 夏季T恤 and took the first entry would fail both key checks below.
    ojson goods = ojson::array();
    goods.push_back({{"full_title", "默认"}, {"dataset_name", "其他"}, {"format_title", ""}, {"key_words", ""},
                     {"api_key", other["user_dataset"]["api_key"]}});
    goods.push_back({{"full_title", "夏季T恤"}, {"dataset_name", "衣服"}, {"format_title", "T恤"}, {"key_words", ""},
                     {"api_key", clothes_key}});
    params.goods_settings.set(goods);
    params.mynames.set({"小王"});
    params.links_info.set(ojson::array());  // no product information to quote
    params.stop_flag = false;
    params.pause_flag = false;

    SimQianNiu client(*sim);
    client.show_notice([&] { canonical_conversation(client); });
    QianNiu q(params);
    ASSERT_TRUE(q.window);
    sim->clear_events();
    // Signing in and creating the datasets have already sent requests; they are dropped so that
    // only the step's own are examined.
    session.standin().clear_requests();
    // The session's log already holds earlier lines, so the step's part is cut out from this
    // position.
    const size_t from = log->messages().size();

    ASSERT_TRUE(q.check_unread_by_notion());
    q.reply();

    EXPECT_TRUE(simclient::events_in_order(*sim, {"click 1650,860", "click 480,850"}));
    EXPECT_TRUE(clicks_within(*sim, step_click_zones()));
    EXPECT_TRUE(client.stray_clicks.empty());
    EXPECT_EQ(q.core().talk_his, kCanonicalTalk);
    EXPECT_EQ(q.core().gust_question, "我想咨询商品[T恤]\n有L码吗");
    EXPECT_EQ(q.core().key.value_or(""), clothes_key);
    // The service words the reply, so its text is not fixed here; the log line and the chat record
    // are compared with what was actually sent.
    ASSERT_EQ(client.sent.size(), 1u);
    EXPECT_EQ(client.sent[0].kind, "text");
    bool asked_with_key = false;
    // The flag is set anew at each completions request, so the last one decides the result.
    for (const auto& r : session.standin().requests())
      if (r.path == "/api/v1/chat/completions")
        asked_with_key = r.header("Authorization").find(clothes_key) != std::string::npos;
    EXPECT_TRUE(asked_with_key);

    const auto all = log->messages();
    const Lines step(all.begin() + static_cast<std::ptrdiff_t>(from), all.end());
    const Lines want = {"回到千牛窗口", "获取对话背景", "开始读取窗口信息，占用键盘鼠标", "处理接待昵称为：小王 的客户",
                        "窗口信息读取完毕，不再占用键盘鼠标", "客户浏览历史：['T恤']",
                        "千牛客户消息：tb_buyer01 ：我想咨询商品[T恤]\n有L码吗"};
    ASSERT_GE(step.size(), want.size());
    EXPECT_EQ(Lines(step.begin(), step.begin() + 7), want);
    EXPECT_NE(std::find(step.begin(), step.end(), "回复千牛客户：tb_buyer01 ，回复内容：" + client.sent[0].content),
              step.end());

    lq::utils::Db db = lq::utils::open_chatlog_db();
    // The column order fixes the indexes 0 to 4 used below.
    auto st = db.prepare("SELECT 客户名字, 所在平台, ai回复, 客户问题, 参考的知识 FROM chatlog");
    ASSERT_TRUE(st.step()) << "no chat record";
    EXPECT_EQ(st.opt_text(0).value_or(""), "tb_buyer01");
    EXPECT_EQ(st.opt_text(1).value_or(""), "千牛 小王");
    EXPECT_EQ(st.opt_text(2).value_or(""), client.sent[0].content);
    EXPECT_EQ(st.opt_text(3).value_or(""), "我想咨询商品[T恤]\n有L码吗");
    EXPECT_EQ(st.opt_text(4).value_or(""), "知识库：衣服");
    // A second row would mean the conversation was recorded twice.
    EXPECT_FALSE(st.step());
  }
  lq::platform::install(nullptr);
}

}  // namespace
}  // namespace lq::test::qianniu
