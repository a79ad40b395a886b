// The test platform end to end against the stand-in service: a buyer line
// becomes a model reply, a chat record and log lines; keyword rules,
// scenario monitoring with SMS notice and transfer, and a restart when the
// buyer writes during composition.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <thread>

#include <nlohmann/json.hpp>

#include "base/clock.h"
#include "base/logger.h"
#include "config/deploy.h"
#include "json/text.h"
#include "params/params.h"
#include "requset_data/req.h"
#include "scripts/tester.h"
#include "standin/standin.h"
#include "utils/chatlog_tools.h"
#include "utils/sqlite_db.h"
#include "utils/write_lock_holder.h"
#include "test_params.h"

namespace lq::scripts {
namespace {

namespace fs = std::filesystem;
using ojson = nlohmann::ordered_json;

// Passes every call to the real service client; lets a test act as the
// buyer while the model is being asked.
struct HookedRemote : ReplyRemote {
  explicit HookedRemote(lq::requset_data::LocalRequest& r) : req(r) {}
  // Only a reference is held, so the client must outlive this object. The fixture declares
  // request_ before remote_, which destroys them in the right order.
  lq::requset_data::LocalRequest& req;
  std::function<void()> during_ask;
  // The hook runs before the request is forwarded, so a buyer line it adds arrives after
  // composition has begun and before the answer is back.
  ojson ask_answer(const std::string& key, const std::string& msg, const std::string& chat_id) override {
    if (during_ask) {
      // The hook is taken out and cleared before it runs, so it acts on one request only;
      // otherwise a restarted composition would add the buyer's line again on its next ask. The
      // explicit nullptr is needed because a moved-from std::function has no specified state.
      auto f = std::move(during_ask);
      during_ask = nullptr;
      f();
    }
    return req.ask_answer(key, msg, chat_id);
  }
  ojson get_emotion_level(const std::string& chat, const std::string& k) override {
    return req.get_emotion_level(chat, k);
  }
  ojson rewrite_msg(const std::string& chat, const std::string& k) override { return req.rewrite_msg(chat, k); }
  ojson send_sms(const std::string& u, const std::string& t, const std::vector<std::string>& p,
                 const std::string& target) override {
    return req.send_sms(u, t, p, target);
  }
};

class TesterOnStandin : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/scripts_it_XXXXXX";
    root_ = fs::path(mkdtemp(tmpl));
    // The environment is redirected before the objects below are built, so paths they derive from
    // it fall inside this test's own directory.
    setenv("XDG_DATA_HOME", (root_ / "share").c_str(), 1);
    setenv("HOME", root_.c_str(), 1);
    setenv("XDG_RUNTIME_DIR", (root_ / "run").c_str(), 1);
    fs::create_directories(root_ / "Desktop");
    fs::create_directories(root_ / "run");
    // The XDG base directory specification wants a runtime directory that its owner alone can
    // access.
    fs::permissions(root_ / "run", fs::perms::owner_all);
    server_ = std::make_unique<lq::standin::Server>(lq::standin::Server::Options{});
    // One server plays both the account service and the answer service, so requests_to can count
    // calls to either. It is started before its base_url goes into the deployment.
    server_->start();
    lq::config::Deploy deploy;
    deploy.set("account_base_url", server_->base_url());
    deploy.set("fastgpt_base_url", server_->base_url());
    request_ = std::make_shared<lq::requset_data::LocalRequest>(deploy);
    auto o = lq::test::test_params_options();
    o.request = request_;
    params_ = std::make_unique<lq::params::Params>(o);
    // Fetched before the local settings below are made, so that a fetched value cannot overwrite
    // them.
    params_->get_config_from_server();
    // Sends the log view's lines to log_, where logged() and the warning counts look for them.
    params_->logger->set_target(log_);
    params_->local_account.set(server_->demo_username());
    params_->stop_flag = false;
    // The default product carries the demo key and names the same dataset as the entry below; the
    // first test expects that name in the chat record.
    params_->goods_settings.set(ojson::array({ojson{{"full_title", "默认"}, {"dataset_name", "演示店铺知识库"},
                                                    {"format_title", ""}, {"key_words", ""},
                                                    {"api_key", server_->demo_app_key()}}}));
    params_->datasets.set(ojson::array({ojson{{"dataset_name", "演示店铺知识库"}, {"model", "lanqi-standard"},
                                              {"system_prompt", "你是一家网店的客服"}, {"dataset_id", ""}}}));
    // SQLite creates a missing database file but not a missing folder, so the folder comes first.
    fs::create_directories(params_->db_folder_path);
    lq::utils::create_chatlog_table();
    remote_ = std::make_shared<HookedRemote>(*request_);
    CoreOptions co;
    co.remote = remote_;
    // A bare pointer is passed; clock_ is declared before tester_ and therefore outlives it.
    co.clock = &clock_;
    co.desktop_dir = root_ / "Desktop";
    tester_ = std::make_unique<Tester>(*params_, chat_, co);
  }
  void TearDown() override {
    // Taken down against the order of building: the tester before the params it was given, then
    // the server, and the directory last, once they no longer use it.
    tester_.reset();
    params_.reset();
    server_->stop();
    fs::remove_all(root_);
  }
  size_t requests_to(const std::string& path) const {
    size_t n = 0;
    for (const auto& r : server_->requests()) n += r.path == path;
    return n;
  }
  // Reads what the database holds, so a record still waiting in memory does not appear. NULL
  // columns come back as empty strings.
  std::vector<std::vector<std::string>> records() const {
    lq::utils::Db db = lq::utils::open_chatlog_db();
    // The tests address the columns by position: 0 is the customer, 1 the platform, 2 the reply, 3
    // the question, 4 the knowledge and 5 the monitoring result. Ordering by id gives the order of
    // insertion.
    auto st = db.prepare("SELECT 客户名字, 所在平台, ai回复, 客户问题, 参考的知识, 情景监控结果 FROM chatlog ORDER BY id");
    std::vector<std::vector<std::string>> rows;
    while (st.step()) {
      std::vector<std::string> row;
      for (int i = 0; i < 6; ++i) row.push_back(st.opt_text(i).value_or(""));
      rows.push_back(row);
    }
    return rows;
  }
  // Matches whole messages only; a test that knows just the beginning of a message has to search
  // the list itself.
  bool logged(const std::string& m) const {
    for (const auto& s : log_->messages())
      if (s == m) return true;
    return false;
  }

  fs::path root_;
  std::unique_ptr<lq::standin::Server> server_;
  std::shared_ptr<lq::requset_data::LocalRequest> request_;
  std::unique_ptr<lq::params::Params> params_;
  std::shared_ptr<CapturingLogger> log_ = std::make_shared<CapturingLogger>();
  std::shared_ptr<TestChatModel> chat_ = std::make_shared<TestChatModel>();
  std::shared_ptr<HookedRemote> remote_;
  FakeClock clock_;
  std::unique_ptr<Tester> tester_;
};

TEST_F(TesterOnStandin, BuyerLineBecomesReplyRecordAndLog) {
  chat_->buyer_says("什么时候发货？");
  // One call carries the exchange through to the sent reply and its record, so the results can be
  // read right after it without waiting.
  tester_->check();
  auto h = chat_->talk_history();
  ASSERT_EQ(h.size(), 2u);
  EXPECT_EQ(h[1], "你：亲，下午4点前付款当天发货，4点以后付款次日发货哦～");
  EXPECT_EQ(requests_to("/api/v1/chat/completions"), 1u);
  auto rows = records();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0], (std::vector<std::string>{"效果测试", "测试平台 接待账号昵称", "亲，下午4点前付款当天发货，4点以后付款次日发货哦～",
                                               "什么时候发货？", "知识库：演示店铺知识库", ""}));
  EXPECT_TRUE(logged("处理接待账号为：接待账号昵称的客户"));
  EXPECT_TRUE(logged("回复测试客户，回复内容：亲，下午4点前付款当天发货，4点以后付款次日发货哦～"));
  // answered: a later pass neither asks nor records
  tester_->check();
  EXPECT_EQ(requests_to("/api/v1/chat/completions"), 1u);
  EXPECT_EQ(records().size(), 1u);
}

// Another program holds the chat record's write lock for 8 s while buyers
// are answered: each reply goes out as usual, its record waits in memory
// (a warning in the log view for each) and is written once the lock is
// free: every record once, in the order of the replies. The next record
// goes straight in.
TEST_F(TesterOnStandin, RecordsMetByAnotherProgramsWriteLockAreWrittenOnceItIsFree) {
  // Held in an optional so that the lock can be released in the middle of the test with reset().
  std::optional<lq::testing::WriteLockHolder> other(std::in_place, lq::utils::chatlog_db_path());
  // If the lock was not taken, the checks below would say nothing about waiting records, so the
  // test stops here.
  ASSERT_TRUE(other->holding());
  // Measured from the moment the lock is held, so the time spent on the replies counts towards the
  // 8 seconds.
  const auto held_since = std::chrono::steady_clock::now();
  const std::vector<std::string> questions = {"什么时候发货？", "发什么快递？", "能便宜点吗？"};
  for (const auto& q : questions) {
    chat_->buyer_says(q);
    tester_->check();
    // A search with rfind from position 0 can match only at the start, which makes this a prefix
    // test.
    EXPECT_EQ(chat_->talk_history().back().rfind("你：", 0), 0u) << q;
  }
  EXPECT_TRUE(records().empty());
  EXPECT_EQ(lq::utils::kept_chat_records(), questions.size());
  size_t warnings = 0;
  for (const auto& m : log_->messages())
    warnings += m.find("聊天记录数据库正被其他程序占用，客户“效果测试”的聊天记录已暂存") == 0;
  EXPECT_EQ(warnings, questions.size());

  std::this_thread::sleep_until(held_since + std::chrono::seconds(8));
  other.reset();
  // Writing the kept records takes some time after the release, so the test polls. The limit of 60
  // s turns a record that never arrives into a failed assertion and not an endless wait.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (lq::utils::kept_chat_records() > 0 && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  auto rows = records();
  ASSERT_EQ(rows.size(), questions.size());
  for (size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(rows[i][0], "效果测试");
    EXPECT_EQ(rows[i][3], questions[i]);
    EXPECT_EQ(chat_->talk_history()[2 * i + 1], "你：" + rows[i][2]);
  }

  chat_->buyer_says("好的");
  tester_->check();
  // No polling here: with the lock gone, the record is in the table when check() returns.
  EXPECT_EQ(lq::utils::kept_chat_records(), 0u);
  EXPECT_EQ(records().size(), questions.size() + 1);
}

TEST_F(TesterOnStandin, KeywordRuleAnswersWithoutModelRequest) {
  params_->keywords.set(ojson::parse(R"([{"no":1,"key_words":"在吗，在不在","match_way":"包含","img_path":"","msg":"在的，亲","goods":"全部商品","dont_repeat":false}])"));
  chat_->buyer_says("在吗");
  tester_->check();
  EXPECT_EQ(chat_->talk_history().back(), "你：在的，亲");
  EXPECT_EQ(requests_to("/api/v1/chat/completions"), 0u);
  // A reply from a rule is recorded like one from the model, although the answer service was not
  // asked.
  ASSERT_EQ(records().size(), 1u);
  EXPECT_EQ(records()[0][2], "在的，亲");
}

TEST_F(TesterOnStandin, ScenarioKeywordNoticeAndTransferOnce) {
  params_->open_emo = true;
  // The setting below refers to its scenario by the same text as entry 1 here, without the number.
  params_->emos.set("1，客户威胁给差评或投诉\n2，当前聊天状态不属于以上情景\n");
  params_->emo_settings.set(ojson::parse(R"([{"no":1,"emo_content":"客户威胁给差评或投诉","key_words":"差评，投诉",
      "trans_to":"组：售后","msg":"","number":"13900000000","notice":true,"night_time":[0,0,0,0],"night_reply":""}])"));
  chat_->buyer_says("再不处理就给差评");
  tester_->check();
  // Further passes over the same history must add neither a second SMS nor a second transfer line.
  tester_->check();
  tester_->check();
  EXPECT_EQ(requests_to("/sendsms"), 1u);
  auto sms = server_->requests();
  for (const auto& r : sms)
    if (r.path == "/sendsms") { EXPECT_NE(r.body.find("gust_notice"), std::string::npos); }
  auto h = chat_->talk_history();
  ASSERT_EQ(h.size(), 2u);
  // The buyer's line contains 差评, one of the two keywords, and the transfer line names the keyword
  // that was hit and the target from trans_to.
  EXPECT_EQ(h[1], "你的动作：已触发情景监控:消息命中关键词：差评，模拟转交给组：售后");
  EXPECT_EQ(requests_to("/api/v1/chat/completions"), 1u);  // the model answered once; the reply was not sent
  auto rows = records();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0][5], "命中关键词：差评");
  EXPECT_TRUE(logged("已短信提醒电话号码：13900000000"));
}

TEST_F(TesterOnStandin, NewBuyerLineDuringCompositionRestarts) {
  chat_->buyer_says("你好");
  remote_->during_ask = [this] { chat_->buyer_says("怎么退货？"); };
  tester_->check();
  // The first request, made for 你好 alone, is overtaken by the new line and its answer is not sent.
  // The second covers both lines, so there is one reply and one record, whose question joins them
  // with a newline.
  EXPECT_EQ(requests_to("/api/v1/chat/completions"), 2u);
  EXPECT_TRUE(logged("在此期间客户发送了新消息,正在重新生成回答中..."));
  auto h = chat_->talk_history();
  ASSERT_EQ(h.size(), 3u);
  EXPECT_EQ(h[2].rfind("你：", 0), 0u);
  EXPECT_NE(h[2].find("退货"), std::string::npos);
  auto rows = records();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0][3], "你好\n怎么退货？");
}

// A buyer message of 10 MB: the question and its query go to the answer
// service with their starts, within the deployment's longest question
// (20,000 characters) together, the log view says so once, and the buyer is
// answered; the buyer's next message is answered as any other.
TEST_F(TesterOnStandin, AVeryLongMessageIsAnsweredWithItsStartAndTheNextOneAsUsual) {
  const std::string unit = "这是一段很长的消息。";  // 10 characters
  std::string text;
  // 350,000 units of 10 characters make the 3,500,000 characters named in the log line below; at 3
  // bytes each that is 10.5 MB of UTF-8.
  text.reserve(unit.size() * 350'000);
  for (int i = 0; i < 350'000; ++i) text += unit;
  chat_->buyer_says(text);
  text.clear();
  // Calling clear() alone keeps the capacity; this asks for the 10 MB to be given back before the
  // run.
  text.shrink_to_fit();
  tester_->check();
  auto h = chat_->talk_history();
  ASSERT_EQ(h.size(), 2u);
  EXPECT_EQ(h[1].rfind("你：", 0), 0u);
  ASSERT_EQ(requests_to("/api/v1/chat/completions"), 1u);
  ojson doc;
  // The document travels as a string in the first message's content, so the request body is parsed
  // and then that string again.
  for (const auto& r : server_->requests())
    if (r.path == "/api/v1/chat/completions")
      doc = ojson::parse(ojson::parse(r.body)["messages"][0]["content"].get<std::string>());
  const std::string question = doc["gust_question"];
  // Question and query hold the same text, so the bound of 20,000 splits evenly into 10,000 each.
  // That uses it up, and talk_history has no room left.
  EXPECT_EQ(lq::text::utf8_length(question), 10'000u);
  // Here substr counts bytes: a unit is 30 bytes long, so the cut at 90 falls between characters.
  EXPECT_EQ(question.substr(0, unit.size() * 3), unit + unit + unit);
  EXPECT_EQ(doc["qa_word"], question);
  EXPECT_TRUE(doc["talk_history"].empty());
  auto rows = records();
  ASSERT_EQ(rows.size(), 1u);
  // The record keeps twice as much as the service received, so its beginning must equal the
  // question that was sent.
  EXPECT_EQ(lq::text::utf8_length(rows[0][3]), 20'000u);  // the record keeps the start of the question
  EXPECT_EQ(rows[0][3].substr(0, question.size()), question);
  const std::string said = "客户问题过长（共3500000字），只将前10000字发送给AI";
  size_t told = 0;
  // Counted, since logged() would also be satisfied if the notice appeared twice.
  for (const auto& m : log_->messages()) told += m == said;
  EXPECT_EQ(told, 1u);

  chat_->buyer_says("什么时候发货？");
  tester_->check();
  h = chat_->talk_history();
  ASSERT_EQ(h.size(), 4u);
  // The reply fits the short question alone, so the long message before it has not leaked into
  // this one.
  EXPECT_EQ(h[3], "你：亲，下午4点前付款当天发货，4点以后付款次日发货哦～");
  EXPECT_EQ(requests_to("/api/v1/chat/completions"), 2u);
  rows = records();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[1][3], "什么时候发货？");
}

}  // namespace
}  // namespace lq::scripts
