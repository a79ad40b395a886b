// The Douyin shop adapter on the simulated client: finding the window,
// noticing and reading a buyer, answering, the transfer panel, the update
// prompt, and the buyers it must not answer.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "adapters/douyin_desktop/doudian.h"
#include "adapters/douyin_desktop/sim_doudian.h"
#include "base/logger.h"
#include "params/params.h"
#include "platform/sim.h"
#include "runner/runner.h"
#include "scripts/core_fixture.h"
#include "simclient/sim_client.h"
#include "test_params.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using lq::adapters::DouDian;
using lq::platform::SimBackend;
using lq::test::doudian::buyer_msg;
using lq::test::doudian::seller_msg;
using lq::test::doudian::SimDouDian;
using lq::test::doudian::SimPage;
using lq::test::simclient::events_in_order;
using lq::test::simclient::events_starting;
using ojson = nlohmann::ordered_json;

// Page 2 belongs to 买家丙, the buyer most tests notify, and ends with the buyer's line, so an answer
// is due there. The starting sizes 2, 1 and 2 are the baseline: a reply raises page 2 to 3, while
// pages 0 and 1 must keep theirs. The question can be replaced, for example with one that holds a
// transfer keyword.
std::vector<SimPage> three_pages(const std::string& question = "你们一般什么时候发货？") {
  return {{"买家甲", "店铺客服1", {buyer_msg("在吗"), seller_msg("店铺客服1", "在的")}},
          {"买家乙", "店铺客服1", {buyer_msg("多少钱")}},
          {"买家丙", "店铺客服1", {seller_msg("店铺客服1", "您好"), buyer_msg(question)}}};
}

// Builds the world a DouDian adapter runs in: a private directory tree, the simulated backend
// installed process-wide, and a Params wired to a fake service, the simulated clock and a
// capturing logger. A test first creates its SimDouDian on sim_, then calls make(), because the
// adapter looks for the client window while it is constructed.
class DouDianSim : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X characters in place, so the template has to be a writable array, not
    // a pointer to a literal.
    char tmpl[] = "/tmp/doudian_sim_XXXXXX";
    root_ = ::mkdtemp(tmpl);
    ::setenv("XDG_DATA_HOME", (root_ / "share").c_str(), 1);
    ::setenv("HOME", root_.c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", (root_ / "run").c_str(), 1);
    fs::create_directories(root_ / "run");
    // The XDG base directory rules require the runtime directory to be accessible to its owner
    // alone.
    fs::permissions(root_ / "run", fs::perms::owner_all);
    fs::create_directories(root_ / "Desktop");
    // Installed before Params and the adapter exist, and its clock is handed to Params below, so
    // waits of many seconds pass in simulated time.
    lq::platform::install(sim_);
    auto o = lq::test::test_params_options();
    o.service = std::make_shared<lq::scripts::testing::FakeService>();
    o.clock = sim_->clock();
    params_ = std::make_unique<lq::params::Params>(o);
    // The logger keeps writing to this target until it is told otherwise; a test that replaces
    // log_ has to call set_target again or its assertions look at an empty log.
    params_->logger->set_target(log_);
    params_->local_account.set("demo");
    params_->logined = true;
    params_->stop_flag = false;
    params_->use_doudian_web = false;
    params_->mynames.set({"店铺客服1"});
    params_->additional_prompt.set("");
    // With one default entry, a request that matches no particular product carries key-default,
    // which the tests look for in the recorded asks.
    params_->goods_settings.set(ojson::parse(
        R"([{"full_title":"默认","dataset_name":"默认库","format_title":"","key_words":"","api_key":"key-default"}])"));
  }
  void TearDown() override {
    // The backend is installed globally, so it is taken out here to keep the next test from
    // meeting it. Params is destroyed while its directory still exists; the tree goes last.
    lq::platform::install(nullptr);
    params_.reset();
    fs::remove_all(root_);
  }

  lq::scripts::CoreOptions options() {
    lq::scripts::CoreOptions o;
    o.remote = remote_;
    o.desktop_dir = root_ / "Desktop";
    o.media_dir = root_ / "media";
    o.deploy_rewrite_key = "";
    // Counts the calls and drops the data. The lambda holds this, so the adapter must not outlive
    // the fixture; the tests keep it as a local.
    o.record_writer = [this](const std::string&, const std::string&, const std::string&, const std::string&, double,
                             const std::string&, const std::string&) { ++records_; };
    return o;
  }
  // The adapter works on the fixture's Params by reference, so settings belong before this call
  // when its constructor depends on them. Remote_ is shared by the adapters a test makes, so their
  // asks add up in one list.
  std::unique_ptr<DouDian> make() { return std::make_unique<DouDian>(*params_, options()); }
  // One pass of the runner's Douyin shop listener.
  static void pass(DouDian& d) {
    // The update prompt is dealt with first so that it is gone before the client is read. update()
    // and reply() run just when check_unread() accepted a notification; reply() relies on what
    // update() read.
    d.check_client_update();
    if (d.check_unread()) {
      d.update();
      d.reply();
    }
  }
  size_t count(const std::string& m) const {
    size_t n = 0;
    // The comparison adds 0 or 1 and asks for the whole message, so a text that merely contains m
    // is not counted.
    for (const auto& l : log_->messages()) n += l == m;
    return n;
  }
  bool logged(const std::string& m) const { return count(m) > 0; }
  // Keeps the order and the repeats of the log, so comparing the result with a list also checks
  // how often and in which sequence warnings came.
  std::vector<std::string> warnings() const {
    std::vector<std::string> out;
    for (const auto& [level, m] : log_->records())
      if (level == lq::LogLevel::warning) out.push_back(m);
    return out;
  }

  fs::path root_;
  // Some tests swap in a new backend for each round. They must install it again as well, since the
  // platform layer holds on to the one it was given.
  std::shared_ptr<SimBackend> sim_ = std::make_shared<SimBackend>(1920, 1080);
  std::shared_ptr<lq::CapturingLogger> log_ = std::make_shared<lq::CapturingLogger>();
  std::shared_ptr<lq::scripts::testing::FakeRemote> remote_ = std::make_shared<lq::scripts::testing::FakeRemote>();
  std::unique_ptr<lq::params::Params> params_;
  // Number of chat records the adapter asked to have written through options().
  int records_ = 0;
};

// ------------------------------------------------------------------ reading and answering

TEST_F(DouDianSim, BrokenFastPathsFallBackWithTheirWarningsAndAnswerAlike) {
  // Both rounds demand the same page, history, reply and request; the warnings alone may differ.
  for (bool broken : {false, true}) {
    SCOPED_TRACE(broken ? "fast paths broken" : "fast paths");
    // A fresh log and backend keep the first round's warnings and events out of the second. Params
    // itself stays, so the new log has to be attached to its logger.
    log_ = std::make_shared<lq::CapturingLogger>();
    params_->logger->set_target(log_);
    sim_ = std::make_shared<SimBackend>(1920, 1080);
    lq::platform::install(sim_);
    SimDouDian::Options so;
    so.broken_fast_paths = broken;
    SimDouDian client(*sim_, three_pages(), so);
    auto d = make();
    ASSERT_TRUE(d->window);
    client.notify("买家丙");
    pass(*d);

    // Pages are counted from zero, so the third page is 2.
    EXPECT_EQ(d->order(), 2);
    EXPECT_EQ(d->core().talk_his, (std::vector<std::string>{"你：您好", "客户：你们一般什么时候发货？"}));
    // The local account set in SetUp, a hyphen and the buyer's name.
    EXPECT_EQ(d->core().chat_id, "demo-买家丙");
    // A sent message shows up as four texts: avatar, reception name, content and read mark. Other
    // tests therefore take index 2 for the content.
    EXPECT_EQ(client.messages(2).back(), (std::vector<std::string>{"头像", "店铺客服1", "模型回复", "已读"}));
    EXPECT_EQ(client.messages(0).size(), 2u);
    EXPECT_EQ(client.messages(1).size(), 1u);
    EXPECT_TRUE(logged("抖店客户消息：买家丙：你们一般什么时候发货？"));
    EXPECT_TRUE(logged("回复抖店客户：买家丙，回复内容：模型回复"));
    EXPECT_EQ(records_, 0);  // this client keeps no chat record
    ASSERT_EQ(remote_->asks.size(), 1u);
    EXPECT_EQ(remote_->asks[0].key, "key-default");

    // the page probe (three pages to the buyer's), the account name and the
    // input box; the probe again when the page is read again before sending
    const std::string gust = "抖店快速模式<get_gust_name>出错，采用全局检索方式,请及时反馈，以更快修复";
    const std::string mine = "抖店快速模式<get_gmy_name>出错，采用全局检索方式,请及时反馈，以更快修复";
    const std::string box = "抖店快速模式<get_sendbox>出错，采用全局检索方式,请及时反馈，以更快修复";
    // The first three gust entries stem from probing pages 0, 1 and 2. The second reading repeats
    // these and the account name but adds no warning for the input box.
    const std::vector<std::string> fast_warnings = {gust, gust, gust, mine, box, gust, gust, gust, mine};
    EXPECT_EQ(warnings(), broken ? fast_warnings : std::vector<std::string>{});
    // The fake remote outlives the round; without this the second round would find two asks where
    // one is expected.
    remote_->asks.clear();
  }
}

TEST_F(DouDianSim, ProbeReadPasteInThisOrderAndTheReplyGoesOutWhole) {
  // The line break matters: the answer has to arrive as one message with the break inside, not as
  // two messages.
  remote_->answer = [](const lq::scripts::testing::FakeRemote::Ask&) {
    return ojson{{"code", 1}, {"msg", "ok"}, {"result", {{"ai_reply", "明天发货\n白鹭包邮"}, {"quote", ojson::array()}}}};
  };
  SimDouDian client(*sim_, three_pages());
  auto d = make();
  client.notify("买家丙");
  // Drops the events of construction and notification, so the order below is that of the pass.
  sim_->clear_events();
  pass(*d);
  // The clipboard is filled before the paste, otherwise Ctrl+V would insert older content, and the
  // box is clicked first so that it receives the keys.
  EXPECT_TRUE(events_in_order(*sim_, {"click 1650,830", "focus 某店[商家]抖店工作台",
                                      "clipboard text 明天发货\n白鹭包邮", "click 600,840", "key Ctrl+V", "key Enter"}));
  EXPECT_EQ(client.messages(2).back(), (std::vector<std::string>{"头像", "店铺客服1", "明天发货\n白鹭包邮", "已读"}));
  EXPECT_EQ(client.active_page(), 2u);
  EXPECT_EQ(d->order(), 2);
  EXPECT_EQ(params_->paths.value()["doudian"]["send_box"][2], 0);  // Params keeps its table
  // nothing more to do on the next passes
  sim_->clear_events();
  // The notification was used up by the first pass, so two further passes must neither click nor
  // send a second request.
  pass(*d);
  pass(*d);
  EXPECT_TRUE(events_starting(*sim_, "click").empty());
  EXPECT_EQ(remote_->asks.size(), 1u);
}

TEST_F(DouDianSim, CardsInThePageChooseTheKnowledgeBase) {
  // X has a short title that replaces the full one in the history, while Y has none and appears
  // under its full title. Each entry has its own key, so the recorded request reveals which
  // product was chosen.
  params_->goods_settings.set(ojson::parse(R"([
    {"full_title":"默认","dataset_name":"默认库","format_title":"","key_words":"","api_key":"key-default"},
    {"full_title":"Full Title X","dataset_name":"","format_title":"X","key_words":"","api_key":"key-x"},
    {"full_title":"Full Title Y","dataset_name":"","format_title":"","key_words":"","api_key":"key-y"}])"));
  // The first message is a product card for X and the third an order card for Y. Y is therefore
  // the later of the two viewed products, and its key must win over both key-x and the default.
  SimDouDian client(*sim_, {{"买家甲", "店铺客服1",
                             {{"头像", "用户正在查看商品，来自电商小助手的推荐", "Full Title X", "¥59", "规格/属性"},
                              buyer_msg("这个有货吗"),
                              {"头像", "订单号123456", "已发货", "Full Title Y", "查看详情"}}}});
  auto d = make();
  client.notify("买家甲");
  pass(*d);
  EXPECT_EQ(d->core().talk_his,
            (std::vector<std::string>{"客户：我想咨询商品[X]", "客户：这个有货吗",
                                      "客户：我想咨询我关于商品[Full Title Y]的状态为：已发货的订单号为：123456的订单"}));
  EXPECT_TRUE(logged("客户浏览历史：['X', 'Full Title Y']"));
  // the re-read while composing logs nothing of its own about them
  for (const auto& l : log_->messages()) EXPECT_EQ(l.find("客户浏览过的商品为"), std::string::npos) << l;
  ASSERT_EQ(remote_->asks.size(), 1u);
  EXPECT_EQ(remote_->asks[0].key, "key-y");  // the product viewed last
  // the page index went into the adapter's own copy of the paths only
  EXPECT_EQ(params_->paths.value()["doudian"]["home"], ojson::parse("[0, 2, 0]"));
}

TEST_F(DouDianSim, MerchantsGetTheFixedTextWithoutAModelRequest) {
  // The buyer's message is an ordinary one; the page name 商家 is what leads to this text being sent
  // instead of a model answer.
  params_->accept_seller_msg.set("请稍等人工回复");
  SimDouDian client(*sim_, {{"商家", "店铺客服1", {buyer_msg("合作一下")}}});
  auto d = make();
  client.notify("商家");
  pass(*d);
  EXPECT_EQ(client.messages(0).back(), (std::vector<std::string>{"头像", "店铺客服1", "请稍等人工回复", "已读"}));
  EXPECT_TRUE(logged("检测到对方为商家，回复设定消息：请稍等人工回复"));
  EXPECT_TRUE(remote_->asks.empty());
  // The fixed reply leaves before any recent context is collected.
  EXPECT_TRUE(d->core().talk_recent.empty());
}

TEST_F(DouDianSim, UpdatePromptIsDismissedBeforeTheBuyerIsServed) {
  SimDouDian::Options so;
  so.update_prompt = true;
  SimDouDian client(*sim_, three_pages(), so);
  auto d = make();
  client.notify("买家丙");
  // Without this check the test would also succeed if the prompt had never appeared.
  ASSERT_TRUE(client.prompt_shown());
  pass(*d);
  EXPECT_FALSE(client.prompt_shown());
  EXPECT_EQ(client.messages(2).back()[2], "模型回复");
  EXPECT_TRUE(warnings().empty());
}

// ------------------------------------------------------------------ transfer

TEST_F(DouDianSim, ScenarioTransfersThroughThePanel) {
  // One row gives the requested target, the agents online and the colour of the result row, then
  // the hand-overs, reply and warnings expected from them. In these rows a hand-over and a model
  // reply exclude each other.
  struct Case {
    const char* what;
    std::string target;
    std::vector<std::string> agents;
    lq::platform::Color row;
    std::vector<std::string> transfers;
    bool reply_sent;
    std::vector<std::string> warnings;
  };
  // near_white misses pure white by one step in one channel. It must still count as a result row,
  // because pure white is what marks an empty list.
  const lq::platform::Color grey{240, 240, 240}, near_white{254, 255, 255};
  const std::vector<Case> cases = {
      {"agent found", "人：小李", {"小王", "小李"}, grey, {"人：小李"}, false, {}},
      {"a near-white row is a row", "人：小王", {"小王"}, near_white, {"人：小王"}, false, {}},
      {"group found", "组：售后组", {"小王"}, grey, {"组：售后组"}, false, {}},
      {"group not found: the first agent", "组：仓库组", {"小王", "小李"}, grey, {"人：小王"}, false,
       {"未找到目标转交客服或者组，尝试转交给第一个在线的客服"}},
      {"nobody online: not handed over, the reply goes out", "人：小王", {}, grey, {}, true,
       {"未找到目标转交客服或者组，尝试转交给第一个在线的客服", "没有找到任何在线客服，关闭转交窗口",
        "未能转交给：人：小王，将继续回复客户"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    log_ = std::make_shared<lq::CapturingLogger>();
    params_->logger->set_target(log_);
    sim_ = std::make_shared<SimBackend>(1920, 1080);
    lq::platform::install(sim_);
    // The rule's keyword 转人工 occurs in the question 帮我转人工, which is what starts the transfer to
    // c.target.
    params_->open_emo = true;
    params_->emo_settings.set(ojson::array({{{"no", 1},
                                             {"key_words", "转人工"},
                                             {"emo_content", "要求人工"},
                                             {"notice", false},
                                             {"number", ""},
                                             {"msg", ""},
                                             {"trans_to", c.target}}}));
    SimDouDian::Options so;
    so.agents = c.agents;
    so.row_color = c.row;
    SimDouDian client(*sim_, three_pages("帮我转人工"), so);
    auto d = make();
    client.notify("买家丙");
    pass(*d);
    EXPECT_EQ(client.transfers(), c.transfers);
    // The panel must be closed after a failed search too, or it would cover the chat the reply
    // goes to.
    EXPECT_FALSE(client.panel_open());
    // The page starts with two messages; a third means the reply went out.
    EXPECT_EQ(client.messages(2).size(), c.reply_sent ? 3u : 2u);
    EXPECT_EQ(warnings(), c.warnings);
    // The success line names the requested target even when someone else took over: for 组：仓库组 the
    // transfer goes to 人：小王, yet the log says 组：仓库组.
    EXPECT_EQ(logged("已转交给：" + c.target), !c.transfers.empty());
  }
}

// With the direct path broken, the tab is located by a search over the window. The hand-over and
// the rule's own message must come out the same, with one warning for the detour.
TEST_F(DouDianSim, TransferTabFoundByNameWhenItsPathBreaks) {
  params_->open_emo = true;
  params_->emo_settings.set(ojson::array({{{"no", 1},
                                           {"key_words", "转人工"},
                                           {"emo_content", "要求人工"},
                                           {"notice", false},
                                           {"number", ""},
                                           {"msg", "正在为您转接"},
                                           {"trans_to", "人：小王"}}}));
  SimDouDian::Options so;
  so.broken_fast_paths = true;
  SimDouDian client(*sim_, three_pages("帮我转人工"), so);
  auto d = make();
  client.notify("买家丙");
  pass(*d);
  EXPECT_EQ(client.transfers(), std::vector<std::string>{"人：小王"});
  EXPECT_EQ(client.messages(2).back()[2], "正在为您转接");
  EXPECT_EQ(count("快速模式<trans_to_people>失败，使用全局检索，请及时反馈，以便更快的解决"), 1u);
}

// ------------------------------------------------------------------ files in replies

TEST_F(DouDianSim, KeywordFilesOnlyPicturesArePastedAndTagsAreCutFromText) {
  // Three routes lead a file into a reply here: a keyword rule with a video, a keyword rule with a
  // picture, and a file tag inside the model's answer.
  fs::create_directories(root_ / "media");
  const fs::path video = root_ / "media" / "demo.mp4";
  // The temporary stream closes at the end of the statement, so the content is on disk before the
  // adapter looks at it.
  std::ofstream(video) << "not a picture";
  const fs::path picture = root_ / "media" / "size.png";
  {
    // a 1x1 PNG
    const unsigned char png[] = {0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48,
                                 0x44, 0x52, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x08, 0x02, 0x00, 0x00,
                                 0x00, 0x90, 0x77, 0x53, 0xde, 0x00, 0x00, 0x00, 0x0c, 0x49, 0x44, 0x41, 0x54, 0x08,
                                 0xd7, 0x63, 0xf8, 0xcf, 0xc0, 0x00, 0x00, 0x03, 0x01, 0x01, 0x00, 0x18, 0xdd, 0x8d,
                                 0xb0, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82};
    std::ofstream(picture, std::ios::binary).write(reinterpret_cast<const char*>(png), sizeof png);
  }
  // The raw strings are interrupted to insert the real paths. These end up inside JSON quotes
  // unescaped, which works because the temporary paths contain neither quotes nor backslashes.
  params_->keywords.set(ojson::parse(R"([
    {"no":1,"key_words":"视频","match_way":"包含","msg":"请看视频","img_path":")" + video.string() + R"(","goods":"","dont_repeat":false},
    {"no":2,"key_words":"尺码","match_way":"包含","msg":"请看尺码表","img_path":")" + picture.string() + R"(","goods":"","dont_repeat":false}])"));
  // picture is captured by reference while remote_ belongs to the fixture, so this answer may be
  // requested only while the test body is running.
  remote_->answer = [&](const lq::scripts::testing::FakeRemote::Ask&) {
    return ojson{{"code", 1},
                 {"msg", "ok"},
                 {"result", {{"ai_reply", "见图<文件>" + picture.string() + "</文件>"}, {"quote", ojson::array()}}}};
  };
  SimDouDian client(*sim_, {{"买家甲", "店铺客服1", {buyer_msg("有视频吗")}},
                            {"买家乙", "店铺客服1", {buyer_msg("尺码怎么选")}},
                            {"买家丙", "店铺客服1", {buyer_msg("在吗")}}});
  auto d = make();

  client.notify("买家甲");
  pass(*d);
  // The video is left out with a log line, but the rule's text still goes out.
  EXPECT_EQ(client.messages(0).back()[2], "请看视频");
  EXPECT_TRUE(logged("抖店客户端只能发送图片，已略去文件：" + video.string()));

  client.notify("买家乙");
  pass(*d);
  const auto msgs = client.messages(1);
  // The buyer's line, then the picture, then the text: picture and text are separate messages, in
  // that order.
  ASSERT_EQ(msgs.size(), 3u);
  EXPECT_EQ(msgs[1][2], "图片");
  EXPECT_EQ(msgs[2][2], "请看尺码表");

  client.notify("买家丙");
  pass(*d);
  // The tag and the path inside it are removed, leaving the words in front of it.
  EXPECT_EQ(client.messages(2).back()[2], "见图");
}

// ------------------------------------------------------------------ buyers not answered

TEST_F(DouDianSim, BuyersThatCannotBeLocatedAreNotAnswered) {
  SimDouDian client(*sim_, three_pages());
  auto d = make();
  // Serving one buyer first leaves a name and page in the adapter, so the following steps can show
  // that this old state is not reused.
  client.notify("买家丙");
  pass(*d);
  ASSERT_EQ(client.messages(2).size(), 3u);
  remote_->asks.clear();

  // a notification without the close control names nobody: not the buyer before
  client.notify("买家丙", std::vector<std::string>{"新消息", "买家丙", "在吗"});
  sim_->clear_events();
  pass(*d);
  // The single click is the one on the notification; no input box was touched.
  EXPECT_EQ(events_starting(*sim_, "click"), std::vector<std::string>{"click 1650,830"});
  // Had the earlier name survived, the next reply would have gone to 买家丙 again.
  EXPECT_TRUE(d->core().gust_name.empty());
  EXPECT_TRUE(logged("抖店新消息提醒中没有客户昵称，本次不回复"));

  // a buyer on none of the three pages: the probe ends at the fourth, unread
  client.notify("买家丁");
  // Taken beforehand because the log is not emptied between the steps; the check below then
  // isolates the one warning of this pass.
  const size_t warned = warnings().size();
  pass(*d);
  EXPECT_TRUE(logged("未在抖店窗口中找到客户“买家丁”的对话，本次不回复"));
  EXPECT_EQ(warnings().size(), warned + 1);
  // A buyer who cannot be found is skipped and does not count as a failure that calls for a
  // restart.
  EXPECT_EQ(params_->restart_times.load(), 0);

  // "关闭" as the last text: no click, nothing read
  client.notify("买家丙", std::vector<std::string>{"新消息", "关闭"});
  sim_->clear_events();
  EXPECT_FALSE(d->check_unread());
  EXPECT_TRUE(events_starting(*sim_, "click").empty());

  // Summed up over the three notifications: no model request, and the pages are as the first reply
  // left them.
  EXPECT_TRUE(remote_->asks.empty());
  EXPECT_EQ(client.messages(0).size(), 2u);
  EXPECT_EQ(client.messages(2).size(), 3u);
}

TEST_F(DouDianSim, AfterARestartTheSellersNewestLineIsNotAnsweredAgain) {
  SimDouDian client(*sim_, three_pages());
  auto d = make();
  client.notify("买家丙");
  pass(*d);
  ASSERT_EQ(client.messages(2).size(), 3u);
  // the step failed after the reply went out: the runner restarts and replies
  d->restart();
  d->reply();
  EXPECT_TRUE(logged("最新一条消息已是我方回复，重启后不再重复回复"));
  EXPECT_EQ(client.messages(2).size(), 3u);
  // The newest line was recognised as the seller's before the model was asked, so the count stays
  // at one.
  EXPECT_EQ(remote_->asks.size(), 1u);
  // a buyer line still waits after a restart: it is answered
  client.add_message(2, buyer_msg("还在吗"));
  d->restart();
  d->reply();
  // Three messages before, plus the buyer's new line and its answer.
  EXPECT_EQ(client.messages(2).size(), 5u);
}

// ------------------------------------------------------------------ construction and discovery

TEST_F(DouDianSim, PathTableAndReceptionNames) {
  SimDouDian client(*sim_, three_pages());
  {
    // Edits a copy and sets it back; the same copy is reused below, where the whole section goes.
    auto paths = params_->paths.value();
    paths["doudian"].erase("send_box");
    params_->paths.set(paths);
    try {
      make();
      // Reached when make() did not throw. Without it a constructor that accepts the incomplete
      // table would pass unnoticed.
      FAIL() << "built without a send-box path";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "抖店控件路径缺少：doudian.send_box");
    }
    paths.erase("doudian");
    params_->paths.set(paths);
    EXPECT_THROW(make(), std::runtime_error);
  }
  params_->paths.set(params_->paths.value());  // untouched otherwise
}

TEST_F(DouDianSim, WithoutReceptionNameTheRunnerStopsWithItsReason) {
  SimDouDian client(*sim_, three_pages());
  params_->mynames.set({});
  lq::runner::Runner::Options ro;
  // The runner builds its adapter through this hook, so it gets the fixture's fake remote and
  // directories.
  ro.factory.doudian = [this](lq::params::Params& p) -> std::unique_ptr<lq::adapters::DesktopClientAdapter> {
    return std::make_unique<DouDian>(p, options());
  };
  ro.save_erro = [](const std::string&) {};
  lq::runner::Runner runner(*params_, std::move(ro));
  // Reset after the client is set up, so the count below covers the run alone.
  sim_->reset_query_counts();
  runner.run("抖店", 0);
  // The pair is the stop flag and the reason shown for it.
  EXPECT_EQ(params_->stop_state(),
            (std::pair<bool, std::string>{true, "无法获取抖店商家版客户端信息，请确保已经打开并登录了抖店商家版，且已经打开了消息接待中心。然后请重新开始接待！"}));
  EXPECT_EQ(sim_->query_counts().window_listings, 0u);  // the window was not waited for
  EXPECT_TRUE(log_->messages().empty());
}

TEST_F(DouDianSim, DiscoveryStopsInPhaseOneAndPausesInPhaseTwo) {
  auto clock = sim_->clock();
  // no client window: a warning every 3 s until reception stops
  {
    const auto t0 = clock->now();
    // Scheduled before make() because the constructor blocks. Warnings fall at 0, 3 and 6 s; the
    // stop at 7 s is noticed when the third wait ends, which gives three warnings and 9 s.
    sim_->after(7s, [this] { params_->stop("停止"); });
    auto d = make();
    EXPECT_FALSE(d->window);
    EXPECT_EQ(count("请确认抖店接待窗口是否处于打开状态！"), 3u);
    EXPECT_EQ(clock->now() - t0, 9s);
  }
  // already paused when the title is found: no search, no window
  params_->stop_flag = false;
  // The search for the title still succeeds; the pause takes effect before the second phase, whose
  // warning is therefore missing from the log.
  params_->pause_flag = true;
  SimDouDian client(*sim_, three_pages());
  EXPECT_FALSE(make()->window);
  EXPECT_FALSE(logged("请打开抖店接待窗口，并使其处于桌面最前端"));
  params_->pause_flag = false;
}

TEST_F(DouDianSim, TitleChangedBetweenThePhasesKeepsSearchingTheOldOne) {
  int listings = 0;
  // The first listing reports the old title and later ones the new title, as if the shop were
  // renamed between finding the title and searching for the window.
  sim_->set_window_provider([&] {
    ++listings;
    return std::vector<lq::platform::ProvidedWindow>{
        {"client", listings == 1 ? "旧店[商家]抖店工作台" : "新店[商家]抖店工作台", "", "", {0, 0, 800, 600}}};
  });
  auto clock = sim_->clock();
  const auto t0 = clock->now();
  sim_->after(25s, [this] { params_->pause_flag = true; });
  auto d = make();
  EXPECT_EQ(d->window_title(), "旧店[商家]抖店工作台");
  EXPECT_EQ(count("请打开抖店接待窗口，并使其处于桌面最前端"), 3u);
  // The pause comes at 25 s but the search ends no earlier than 30 s: it is noticed after the wait
  // in progress, not in the middle of it.
  EXPECT_GE(clock->now() - t0, 30s);
  EXPECT_TRUE(d->window);  // a description was set; its next use searches again
}

}  // namespace
