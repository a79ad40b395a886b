// The WeChat adapter on the simulated WeChat client, answering through the
// stand-in service: the tray blink, reading, filters, tagged and plain
// replies, repeated replies, videos, the contact notice, chat records,
// discovery, the idle probe and the runner's listener.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>

#include <nlohmann/json.hpp>

#include "adapters/factory/factory.h"
#include "adapters/wechat/sim_wechat.h"
#include "adapters/wechat/wechat.h"
#include "base/logger.h"
#include "config/deploy.h"
#include "params/params.h"
#include "requset_data/req.h"
#include "runner/runner.h"
#include "standin/standin.h"
#include "test_params.h"
#include "tools/image.h"
#include "utils/chatlog_tools.h"
#include "utils/sqlite_db.h"

namespace lq::adapters::wechat {
namespace {

namespace fs = std::filesystem;
using ojson = nlohmann::ordered_json;
using V = std::vector<std::string>;
using lq::test::wechat::SimWeChat;
using namespace lq::test::simclient;
using namespace std::chrono_literals;

const std::string kShipping = "亲，下午4点前付款当天发货，4点以后付款次日发货哦～";
const std::string kMention = "@蓝蓝\u2005";

class WeChatClient : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/wechat_client_XXXXXX";
    root_ = fs::path(::mkdtemp(tmpl));
    ::setenv("XDG_DATA_HOME", (root_ / "share").c_str(), 1);
    ::setenv("HOME", root_.c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", (root_ / "run").c_str(), 1);
    fs::create_directories(root_ / "Desktop");
    fs::create_directories(root_ / "run");
    fs::permissions(root_ / "run", fs::perms::owner_all);
    fs::create_directories(root_ / "media");

    sim_ = std::make_shared<lq::platform::SimBackend>();
    lq::platform::install(sim_);
    client_ = std::make_unique<SimWeChat>(*sim_);

    server_ = std::make_unique<lq::standin::Server>(lq::standin::Server::Options{});
    server_->start();
    lq::config::Deploy deploy = lq::config::current();
    deploy.set("account_base_url", server_->base_url());
    deploy.set("fastgpt_base_url", server_->base_url());
    deploy.set("wechat_help_url", "http://help.example/wechat");
    lq::config::set_current(deploy);
    auto o = lq::test::test_params_options();
    o.request = std::make_shared<lq::requset_data::LocalRequest>(deploy);
    o.clock = sim_->clock();
    params_ = std::make_unique<lq::params::Params>(std::move(o));
    params_->get_config_from_server();
    params_->logger->set_target(log_);
    params_->local_account.set(server_->demo_username());
    params_->logined = true;
    params_->stop_flag = false;
    params_->goods_settings.set(ojson::array({ojson{{"full_title", "默认"}, {"dataset_name", "演示店铺知识库"},
                                                    {"format_title", ""}, {"key_words", ""},
                                                    {"api_key", server_->demo_app_key()}}}));
    params_->datasets.set(ojson::array({ojson{{"dataset_name", "演示店铺知识库"}, {"model", "lanqi-standard"},
                                              {"system_prompt", "你是一家网店的客服"}, {"dataset_id", ""}}}));
    params_->emo_settings.set(ojson::array());
    fs::create_directories(params_->db_folder_path);
    lq::utils::create_chatlog_table();
  }
  void TearDown() override {
    adapter_.reset();
    params_.reset();
    server_->stop();
    client_.reset();
    lq::platform::install(nullptr);
    fs::remove_all(root_);
  }

  WeChat& adapter() {
    if (!adapter_) {
      lq::scripts::CoreOptions co;
      co.desktop_dir = root_ / "Desktop";
      co.media_dir = root_ / "media";
      adapter_ = std::make_unique<WeChat>(*params_, co);
    }
    return *adapter_;
  }
  // The runner's WeChat listener, on this thread, until `virtual_time` has
  // passed on the sim's clock.
  void listen_for(std::chrono::seconds virtual_time) {
    lq::runner::Runner::Options ro;
    ro.factory = lq::adapters::program_factory();
    ro.save_erro = [](const std::string&) {};
    lq::runner::Runner runner(*params_, std::move(ro));
    sim_->after(virtual_time, [this] { params_->stop("测试结束"); });
    runner.run("微信", 0);
  }
  // One pass as the runner makes it.
  bool pass() {
    if (!adapter().check_unread()) return false;
    adapter().reply();
    return true;
  }
  std::string picture(const std::string& name) {
    lq::platform::Image img;
    img.width = img.height = 4;
    img.channels = 3;
    img.pixels.assign(4 * 4 * 3, 200);
    auto png = lq::tools::encode_png(img);
    fs::path p = root_ / "media" / name;
    std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(png.data()), png.size());
    return p.string();
  }
  std::string file(const std::string& name) {
    fs::path p = root_ / "media" / name;
    std::ofstream(p) << "data";
    return p.string();
  }
  std::vector<V> records() const {
    lq::utils::Db db = lq::utils::open_chatlog_db();
    auto st = db.prepare("SELECT 客户名字, 所在平台, ai回复, 客户问题, 参考的知识, 情景监控结果 FROM chatlog ORDER BY id");
    std::vector<V> rows;
    while (st.step()) {
      V row;
      for (int i = 0; i < 6; ++i) row.push_back(st.opt_text(i).value_or(""));
      rows.push_back(row);
    }
    return rows;
  }
  bool logged(const std::string& m) const {
    for (const auto& s : log_->messages())
      if (s == m) return true;
    return false;
  }
  // The log entries after the first `from` up to the next `to`.
  V between(const std::string& from, const std::string& to) const {
    V out;
    bool in = false;
    for (const auto& e : sim_->events()) {
      if (!in) {
        in = e == from;
        continue;
      }
      if (e == to) return out;
      out.push_back(e);
    }
    return out;
  }
  size_t count(const std::string& event) const {
    size_t n = 0;
    for (const auto& e : sim_->events()) n += e == event;
    return n;
  }

  fs::path root_;
  std::shared_ptr<lq::platform::SimBackend> sim_;
  std::unique_ptr<SimWeChat> client_;
  std::unique_ptr<lq::standin::Server> server_;
  std::unique_ptr<lq::params::Params> params_;
  std::shared_ptr<CapturingLogger> log_ = std::make_shared<CapturingLogger>();
  std::unique_ptr<WeChat> adapter_;
};

TEST_F(WeChatClient, GroupMentionGetsATaggedReplyPieceByPiece) {
  const std::string size_chart = picture("size.png");
  params_->keywords.set(ojson::array({ojson{{"no", 1}, {"key_words", "尺码"}, {"match_way", "包含"}, {"img_path", ""},
                                            {"msg", "亲，请看尺码表<文件>" + size_chart + "</文件>还有问题随时问我"},
                                            {"goods", ""}, {"dont_repeat", false}}}));
  params_->wechat_reply_all_group = true;
  params_->wechat_reply_only_at = true;
  params_->wechat_my_name_in_group.set({"蓝蓝"});
  client_->add_chat("客户群", true);
  client_->add_time_row("客户群", "12:30");
  client_->receive("客户群", "小张", "大家好");
  client_->receive("客户群", "小李", kMention + "尺码怎么选？");

  sim_->clear_events();
  ASSERT_TRUE(pass());
  EXPECT_EQ(client_->open_chat(), "客户群");
  EXPECT_EQ(client_->sent("客户群"), (V{"亲，请看尺码表", "[图片]", "还有问题随时问我"}));
  EXPECT_TRUE(logged("微信客户：客户群(群聊)：" + kMention + "尺码怎么选？"));
  // Pasted and sent by keys typed into the window; no Esc inside a tagged reply.
  EXPECT_TRUE(events_in_order(*sim_, {"clipboard text 亲，请看尺码表", "focus 微信", "key Ctrl+V", "focus 微信",
                                      "key Enter", "focus 微信", "key Ctrl+V", "focus 微信", "key Enter"}));
  EXPECT_EQ(events_starting(*sim_, "clipboard dib").size(), 1u);
  EXPECT_EQ(count("key Esc"), 0u);
  EXPECT_TRUE(clicks_within(*sim_, {client_->tray_icon->bounding_rectangle(), client_->message_box->bounding_rectangle()}));

  auto rows = records();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0], (V{"客户群(群聊)", "微信 ", "还有问题随时问我", "尺码怎么选？", "知识库：演示店铺知识库", ""}));

  // A group message that does not mention the seller: read, not answered,
  // recorded with its own question and an empty reply.
  client_->receive("客户群", "小张", "谁在？");
  ASSERT_TRUE(pass());
  EXPECT_EQ(client_->sent("客户群").size(), 3u);
  EXPECT_TRUE(logged("消息未@我，不回复"));
  rows = records();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[1], (V{"客户群(群聊)", "微信 ", "", "谁在？", "", ""}));
}

TEST_F(WeChatClient, PlainModelReplyEndsWithEscAndARepeatIsRewritten) {
  params_->wechat_reply_single = true;
  client_->add_chat("小张");
  client_->receive("小张", "小张", "什么时候发货？");
  sim_->clear_events();
  ASSERT_TRUE(pass());
  EXPECT_EQ(client_->sent("小张"), V{kShipping});
  EXPECT_TRUE(events_in_order(*sim_, {"clipboard text " + kShipping, "focus 微信", "key Ctrl+V", "focus 微信",
                                      "key Enter", "key Esc"}));
  EXPECT_TRUE(logged("回复微信客户，回复内容：" + kShipping));

  // The same answer would repeat a line of the recent context: rewritten.
  client_->receive("小张", "小张", "什么时候发货？");
  ASSERT_TRUE(pass());
  const std::string rewritten = "亲，再跟您说明一下：下午4点前付款当天发货，4点以后付款次日发货哦～";
  EXPECT_EQ(client_->sent("小张"), (V{kShipping, rewritten}));
  EXPECT_TRUE(logged("重新生成消息成功"));
  auto rows = records();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[1][0], "小张");
  EXPECT_EQ(rows[1][2], rewritten);
  EXPECT_EQ(rows[1][3], "什么时候发货？");
}

TEST_F(WeChatClient, VideoGoesThroughTheChooserAndOtherFilesAreRefused) {
  const std::string mp4 = file("demo.MP4");
  const std::string mkv = file("demo.mkv");
  const std::string pdf = file("manual.pdf");
  params_->keywords.set(ojson::array(
      {ojson{{"no", 1}, {"key_words", "视频"}, {"match_way", "包含"}, {"img_path", mp4}, {"msg", "请看视频"}, {"goods", ""},
             {"dont_repeat", false}},
       ojson{{"no", 2}, {"key_words", "高清"}, {"match_way", "包含"}, {"img_path", mkv}, {"msg", "高清版暂不提供"},
             {"goods", ""}, {"dont_repeat", false}},
       ojson{{"no", 3}, {"key_words", "说明书"}, {"match_way", "包含"}, {"img_path", pdf}, {"msg", "说明书见详情页"},
             {"goods", ""}, {"dont_repeat", false}}}));
  params_->wechat_reply_single = true;
  client_->add_chat("小张");
  client_->receive("小张", "小张", "有视频吗");
  sim_->clear_events();
  ASSERT_TRUE(pass());
  EXPECT_EQ(client_->sent("小张"), (V{"[文件]demo.MP4", "请看视频"}));
  // The chooser takes synthetic keys: the path pasted where the focus is, two Enters.
  const auto b = client_->send_file_button->bounding_rectangle();
  EXPECT_TRUE(events_in_order(*sim_, {"click " + std::to_string((b.left + b.right) / 2) + "," + std::to_string((b.top + b.bottom) / 2),
                                      "focus 文件名(N):", "clipboard text " + mp4, "key Ctrl+V", "key Enter",
                                      "focus 小张", "key Enter"}));
  EXPECT_EQ(client_->chooser, nullptr);
  // Synthetic keys: nothing focuses the main window before they go to the chooser.
  EXPECT_EQ(between("clipboard text " + mp4, "key Ctrl+V"), V{});

  client_->receive("小张", "小张", "要高清的");
  ASSERT_TRUE(pass());
  EXPECT_TRUE(logged("请检查路径：" + mkv + "是否为视频文件！"));
  EXPECT_EQ(client_->sent("小张"), (V{"[文件]demo.MP4", "请看视频", "高清版暂不提供"}));

  // A rule's file that is neither picture nor video is refused, not pasted
  // as a picture (the pass goes on with the rule's text).
  client_->receive("小张", "小张", "有说明书吗");
  ASSERT_TRUE(pass());
  EXPECT_TRUE(logged("请检查路径：" + pdf + "是否为图片文件！"));
  EXPECT_EQ(client_->sent("小张").back(), "说明书见详情页");
}

TEST_F(WeChatClient, AKeywordRulesLinkGoesOutAsText) {
  const std::string link = "https://shop.example/item/1";
  params_->keywords.set(ojson::array({ojson{{"no", 1}, {"key_words", "链接"}, {"match_way", "包含"}, {"img_path", link},
                                            {"msg", "点开看看"}, {"goods", ""}, {"dont_repeat", false}}}));
  params_->wechat_reply_single = true;
  client_->add_chat("小张");
  client_->receive("小张", "小张", "发个链接");
  ASSERT_TRUE(pass());
  EXPECT_EQ(client_->sent("小张"), (V{link, "点开看看"}));
  EXPECT_TRUE(events_in_order(*sim_, {"clipboard text " + link, "key Enter", "key Esc", "clipboard text 点开看看",
                                      "key Enter", "key Esc"}));
  EXPECT_FALSE(logged("文件不存在，请检查路径是否正确"));
}

class WeChatNotice : public WeChatClient {
 protected:
  void SetUp() override {
    WeChatClient::SetUp();
    params_->open_emo = true;
    params_->emo_settings.set(ojson::array({ojson{{"no", 1}, {"emo_content", "客户威胁给差评或投诉"}, {"key_words", "投诉"},
                                                  {"trans_to", "人：王经理"}, {"msg", ""}, {"number", ""}, {"notice", false},
                                                  {"night_time", {0, 0, 0, 0}}, {"night_reply", ""}}}));
    params_->wechat_reply_single = true;
  }
};

TEST_F(WeChatNotice, ReachesTheNamedContactAndStaysThere) {
  client_->add_chat("小张");
  client_->add_chat("王经理");
  client_->receive("小张", "小张", "我要投诉你们");
  ASSERT_TRUE(pass());
  EXPECT_EQ(client_->sent("王经理"), V{"您的微信客户：小张，出现了以下情绪行为：消息命中关键词：投诉，请及时处理"});
  EXPECT_TRUE(client_->sent("小张").empty());
  EXPECT_EQ(client_->opened, (V{"小张", "王经理"}));
  EXPECT_TRUE(logged("已转交给：人：王经理"));
  auto rows = records();
  ASSERT_EQ(rows.size(), 1u);
  // The notice is not the customer's reply.
  EXPECT_EQ(rows[0], (V{"小张", "微信 ", "", "我要投诉你们", "知识库：演示店铺知识库", "命中关键词：投诉"}));
}

TEST_F(WeChatNotice, AWrongFirstHitGetsNothingAndTheCustomerGetsTheReply) {
  client_->add_chat("小张");
  client_->add_chat("王经理助理");
  client_->add_chat("王经理");
  client_->receive("小张", "小张", "我要投诉你们");
  ASSERT_TRUE(pass());
  EXPECT_TRUE(client_->sent("王经理助理").empty());
  EXPECT_TRUE(client_->sent("王经理").empty());
  EXPECT_EQ(client_->sent("小张").size(), 1u);
  EXPECT_EQ(client_->opened, (V{"小张", "王经理助理", "小张"}));
  EXPECT_TRUE(logged("未能转交给：人：王经理，将继续回复客户"));
  EXPECT_GE(count("key Esc"), 2u);  // after the wrong hit, and after the reply
}

TEST_F(WeChatClient, PathsThatBreakFallBackToSearches) {
  params_->wechat_reply_all_group = true;
  client_->add_chat("客户群", true);
  client_->break_title_path();
  client_->break_message_box();
  client_->break_message_list();
  client_->receive("客户群", "小张", "什么时候发货？");
  ASSERT_TRUE(pass());
  size_t fallbacks = 0;
  for (const auto& m : log_->messages()) fallbacks += m == "快速模式出错，使用全局搜索";
  EXPECT_EQ(fallbacks, 4u);  // list, title, message box, and the list again before sending
  EXPECT_EQ(adapter().core().talk_his, V{"客户：什么时候发货？"});
  EXPECT_EQ(adapter().core().gust_name, "客户群(群聊)");
  const auto s = client_->send_button->bounding_rectangle();
  EXPECT_EQ(adapter().send_box(), (std::vector<int>{(s.left + s.right) / 2, s.top - 10}));
  EXPECT_EQ(client_->sent("客户群"), V{kShipping});
}

TEST_F(WeChatClient, IdleProbeReadsElevenPixelsAndTouchesNothing) {
  client_->add_chat("小张");
  adapter();
  sim_->clear_events();
  sim_->reset_query_counts();
  const auto t0 = sim_->clock()->now();
  EXPECT_FALSE(adapter().check_unread());
  EXPECT_EQ(sim_->query_counts().captures, 11u);
  EXPECT_EQ(sim_->clock()->now() - t0, 1550ms);
  EXPECT_TRUE(sim_->events().empty());
}

TEST_F(WeChatClient, HiddenTrayIconFailsThePassWithTheHelpLine) {
  client_->add_chat("小张");
  client_->open("小张");
  client_->hide_tray_icon();
  listen_for(3s);
  EXPECT_TRUE(logged("已开启微信客户端监听，请保持系统托盘微信图标始终可见"));
  EXPECT_TRUE(logged("请检查右下角系统托盘微信图标是否总是可见,且不被收纳，详情请看官网微信教程:http://help.example/wechat"));
  EXPECT_GE(params_->restart_times.load(), 1);
  EXPECT_TRUE(client_->sent("小张").empty());
}

// With the tray icon hidden every pass fails and the listener restarts and
// answers the open chat once more: its waiting message is answered once,
// and once the newest line is our reply nothing more goes to it.
TEST_F(WeChatClient, WithTheTrayIconHiddenAnAnsweredChatGetsNoSecondMessage) {
  params_->wechat_reply_single = true;
  client_->add_chat("小张");
  client_->receive("小张", "小张", "什么时候发货？");
  client_->open("小张");
  client_->hide_tray_icon();
  listen_for(20s);
  EXPECT_EQ(client_->sent("小张"), V{kShipping});
  EXPECT_GE(params_->restart_times.load(), 5);
  EXPECT_TRUE(logged("最新一条消息已是我方回复，重启后不再重复回复"));
  EXPECT_EQ(records().size(), 1u);
}

// The answer service down: the failed answer is counted, and the client is
// neither restarted nor looked for again.
TEST_F(WeChatClient, AFailedAnswerRestartsNothing) {
  lq::standin::FaultSpec down;
  down.fault = lq::standin::Fault::down;
  server_->set_fault("/api/v1/chat/completions", down);
  params_->wechat_reply_single = true;
  client_->add_chat("小张");
  sim_->after(2s, [this] { client_->receive("小张", "小张", "什么时候发货？"); });
  listen_for(15s);
  EXPECT_EQ(params_->restart_times.load(), 1);
  EXPECT_FALSE(logged("重启服务中"));
  EXPECT_FALSE(logged("重启失败，无法继续处理此次消息，正在重新获取目标窗口"));
  EXPECT_TRUE(client_->sent("小张").empty());
}

// A question given up after its replies kept failing is passed over while
// it stays the same, with or without an @mention in it, and answered once
// the customer writes something new. The given-up record holds the question
// as a reply's record would.
TEST_F(WeChatClient, AGivenUpQuestionIsPassedOverWithOrWithoutAnAtMention) {
  struct Case {
    const char* chat;
    bool group;
    std::string question;
    std::string recorded;  // the given-up record's question
  };
  const Case cases[] = {
      {"客户甲", false, "什么时候发货？", "什么时候发货？"},
      {"客户群乙", true, kMention + "什么时候发货？", "什么时候发货？"},
      {"客户群丙", true, "@小李\u2005" + kMention + "什么时候发货？", "@小李\u2005什么时候发货？"},
  };
  params_->wechat_reply_single = true;
  params_->wechat_reply_all_group = true;
  params_->wechat_my_name_in_group.set({"蓝蓝"});
  lq::adapters::ConversationKeeper& keeper = *adapter().conversations();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.chat);
    const std::string chat = c.chat;
    client_->add_chat(chat, c.group);
    client_->receive(chat, "小张", c.question);
    client_->open(chat);

    lq::standin::FaultSpec down;
    down.fault = lq::standin::Fault::down;
    server_->set_fault("/api/v1/chat/completions", down);
    keeper.step_begins();
    EXPECT_ANY_THROW(adapter().reply());
    const auto failed = keeper.in_hand();
    ASSERT_TRUE(failed.has_value());
    keeper.give_up(*failed);  // as the listener does at the third failure
    ASSERT_FALSE(records().empty());
    EXPECT_EQ(records().back()[3], c.recorded);
    server_->clear_faults();

    // the same question read again: passed over, nothing asked or sent
    const size_t rows = records().size();
    keeper.step_begins();
    adapter().reply();
    EXPECT_FALSE(keeper.in_hand().has_value());
    EXPECT_TRUE(client_->sent(chat).empty());
    EXPECT_EQ(records().size(), rows);

    // something new: answered
    client_->receive(chat, "小张", (c.group ? kMention : std::string()) + "还在吗？");
    client_->open(chat);
    keeper.step_begins();
    adapter().reply();
    EXPECT_EQ(client_->sent(chat).size(), 1u);
  }
}

TEST_F(WeChatClient, ListenerAnswersWhenTheTrayBlinks) {
  params_->wechat_reply_single = true;
  client_->add_chat("小张");
  sim_->after(5s, [this] { client_->receive("小张", "小张", "什么时候发货？"); });
  listen_for(30s);
  EXPECT_EQ(client_->sent("小张"), V{kShipping});
  EXPECT_EQ(records().size(), 1u);
  EXPECT_EQ(params_->restart_times.load(), 0);
  auto r = params_->target_window_rect.get();
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(*r, (lq::params::Rect{100, 50, 1000, 850}));
}

TEST_F(WeChatClient, DiscoveryWithOneTwoAndNoWindows) {
  // Two windows titled 微信: a picture viewer on top, then the main window.
  auto viewer = sim_->add_window("微信", {0, 0, 300, 300});
  viewer->add("", "Pane");
  viewer->add("", "Pane")->add("", "Pane")->add("", "Pane");
  viewer->child(1)->add("", "Pane");  // its second child has two children
  EXPECT_TRUE(adapter().window);
  EXPECT_EQ(adapter().main_window(), client_->window);

  // Only one window: taken whatever its structure.
  sim_->close_window(client_->window->native_handle());
  adapter().find_myname_and_window();
  EXPECT_EQ(adapter().main_window(), viewer);

  // None at re-discovery: the previous one stays.
  sim_->close_window(viewer->native_handle());
  adapter().restart();
  EXPECT_EQ(adapter().main_window(), viewer);
  EXPECT_TRUE(logged("重启服务成功"));

  // None at the start: reception stops with the start check's reason.
  lq::runner::Runner::Options ro;
  ro.factory = lq::adapters::program_factory();
  lq::runner::Runner runner(*params_, std::move(ro));
  runner.run("微信", 0);
  EXPECT_TRUE(params_->stop_flag.load());
  EXPECT_EQ(params_->stop_info.get(), "无法获取微信客户端信息，请确保已经打开并登录了微信，并且打开微信窗口！");
}

}  // namespace
}  // namespace lq::adapters::wechat
