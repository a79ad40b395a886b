// Construction, server configuration, start-up loading, quoting, the service
// wrappers and switching accounts, on a test double of the service.
#include "helpers.h"

namespace params_test {
namespace {

using lq::Params;
using Texts = std::vector<std::string>;

class Construction : public TempHome {};

// The values a fresh Params holds before any configuration or sign-in. Other tests build on them,
// such as reception being stopped at first and the quoting limit of 3000.
TEST_F(Construction, DefaultsPathsAndAgentFile) {
  auto p = make_params(std::make_shared<FakeService>());
  EXPECT_TRUE(p->stop_flag);
  EXPECT_FALSE(p->pause_flag);
  EXPECT_FALSE(p->logined);
  EXPECT_FALSE(p->start_failed);
  EXPECT_EQ(p->check_wait, 1);
  EXPECT_EQ(p->recongnize_img_count, 3);
  EXPECT_EQ(p->refresh_interval, 3600);
  EXPECT_EQ(p->links_info_quote_limit, 3000);
  EXPECT_EQ(p->title.get(), "栖蓝智能");
  EXPECT_EQ(p->version, "beta0.7.7.test1");
  EXPECT_EQ(p->accept_seller_msg.get(), "请稍等人工回复");
  EXPECT_EQ(p->additional_prompt.get(),
            "另外你还需遵守以下回复要求：\n1、当你回复文件路径时一定要将路径包裹在标签对<文件></文件>中，"
            "例如：视频教程在<文件>D:\\a.mp4</文件>");
  for (auto* l : {&p->goods_settings, &p->emo_settings, &p->keywords, &p->datasets,
                  &p->replace_keywords, &p->xianyv_title_links, &p->default_datasets,
                  &p->links_info})
    EXPECT_EQ(*l->get(), ojson::array());
  EXPECT_EQ(p->web_cookies(), ojson::array());
  EXPECT_EQ(p->login_key.get(), "AA:BB:CC:DD:EE:01");
  EXPECT_EQ(p->user_data_dir, root / "xdg" / "lanqi" / "lanqiAI");
  // `rfind(prefix, 0)` looks at position 0 alone, so the result 0 means that the path starts with
  // the user data folder.
  for (auto& sub : {p->folder_path, p->db_folder_path, p->log_folder_path, p->file_path,
                    p->temp_img_path})
    EXPECT_EQ(sub.string().rfind(p->user_data_dir.string(), 0), 0u);
  EXPECT_EQ(p->file_path, p->user_data_dir / "data" / "data.txt");
  EXPECT_EQ(p->agent.get(), "00000000001");  // no agent file

  struct Case {
    std::string file;
    std::string agent;
  };
  // Only the first line counts, with the blanks around it removed: "  12345 " gives "12345". In
  // the second case that line is empty, so the default agent stands although "99" follows, just as
  // it does for an empty file.
  for (const Case& c : std::vector<Case>{{"  12345 \nsecond\n", "12345"},
                                         {"\n99\n", "00000000001"},
                                         {"", "00000000001"}}) {
    write_file("info", c.file);
    EXPECT_EQ(make_params(std::make_shared<FakeService>())->agent.get(), c.agent) << c.file;
  }
}

// The first tick asks for notices at once, with the username "null" because nobody is signed in.
// The stepped clock then holds the thread in its sleep, which keeps the number of calls at one
// while the test looks.
TEST_F(Construction, SyncThreadStartsWithTheAgentFromTheFileAndEndsOnClose) {
  write_file("info", "A77\n");
  auto svc = std::make_shared<FakeService>();
  auto clock = std::make_shared<StepClock>();
  auto p = make_params(svc, true, clock);
  clock->wait_entered(1);  // first tick done
  auto calls = svc->calls("get_notion_list");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].args["agent"], "A77");
  EXPECT_EQ(calls[0].args["username"], "null");
  EXPECT_EQ(calls[0].args["version"], "beta0.7.7.test1");
  EXPECT_EQ(calls[0].args["type"], "any");
  EXPECT_TRUE(p->request_data_thread_running());
  // The flag has to be set before the clock opens. In the other order the released thread could go
  // on ticking and fetch again, and the last check expects a single call.
  p->main_window_closed = true;
  clock->open();
  while (p->request_data_thread_running()) std::this_thread::yield();
  EXPECT_EQ(svc->calls("get_notion_list").size(), 1u);
}

// A complete reply for the configuration tests. It leaves out keys such as the dashboard address
// and the switch interval, so a test can also see which values stay at their defaults.
ojson full_config() {
  return ojson::parse(R"({"code":1,"title":"蓝","wechat_url":"w","wechat_lable":"l","notice":"n",
    "emo":"emo-key","models":[{"name":"m","model":"x"}],"prompts":[{"name":"p","system_prompt":"s"}],
    "document_url":"https://d.example/guide.html#guide.html","video_url":"v","notice_height":9,
    "platforms_url":["a","b","c"]})");
}

class Config : public TempHome {};

// The refusal of agent A77 leads to a second request under the default agent, which Params then
// keeps as its own. The start counts as failed only when both requests fail.
TEST_F(Config, FirstRefusedThenDefaultAgentSucceeds) {
  write_file("info", "A77");
  auto svc = std::make_shared<FakeService>();
  svc->on("get_config", [](const ojson& a) {
    return a["agent"] == "00000000001" ? full_config() : ojson{{"code", 2}, {"msg", "网络请求失败"}};
  });
  auto p = make_params(svc);
  p->get_config_from_server();
  EXPECT_EQ(svc->calls("get_config").size(), 2u);
  EXPECT_EQ(p->agent.get(), "00000000001");
  EXPECT_FALSE(p->start_failed);
  EXPECT_EQ(p->title.get(), "蓝beta0.7.7.test1");
  EXPECT_EQ(p->emo_key.get(), "emo-key");
  EXPECT_EQ(p->document_url_prefix.get(), "https://d.example/#");
  EXPECT_EQ(p->notice_height, 9);
  EXPECT_EQ(*p->platforms_url.get(), ojson::parse(R"(["a","b","c"])"));
  EXPECT_EQ(p->jd_switch_interval, 1800);
  EXPECT_EQ((*p->paths.get())["qianniu"]["msg_document"], ojson::parse("[1,0,0,0]"));
  EXPECT_EQ(p->cooperation_url.get(), "");
  EXPECT_EQ(p->chatlog_url.get(), "http://127.0.0.1:6698");
}

// No answer is set up for `get_config`, so both requests fail. The agent still ends as the default
// one, because the switch comes before the second request and is not undone.
TEST_F(Config, BothRequestsFailKeepsDefaults) {
  auto svc = std::make_shared<FakeService>();
  write_file("info", "A77");
  auto p = make_params(svc);
  p->get_config_from_server();
  EXPECT_TRUE(p->start_failed);
  EXPECT_EQ(p->title.get(), "栖蓝智能");
  EXPECT_EQ(p->agent.get(), "00000000001");
}

// The keys are copied one after another, not as a whole: `wechat_lable` is taken before the
// missing `notice` ends the copy, and `emo` behind it is not. The reply itself arrived, so the
// start is not marked as failed.
TEST_F(Config, MissingRequiredKeyStopsTheCopyWithoutFailing) {
  auto svc = std::make_shared<FakeService>();
  svc->on("get_config", [](const ojson&) {
    ojson c = full_config();
    c.erase("notice");
    return c;
  });
  auto p = make_params(svc);
  p->get_config_from_server();
  EXPECT_FALSE(p->start_failed);
  EXPECT_EQ(p->wechat_lable.get(), "l");
  EXPECT_EQ(p->emo_key.get(), "");
}

class Loading : public TempHome {};

// An exception from one step is logged under that step's name and goes no further. The progress
// therefore shows the same six numbers as in a start without errors, and the later steps leave
// their files and folders behind.
TEST_F(Loading, EveryStepRunsAndProgressReaches100EvenWhenAStepThrows) {
  auto svc = std::make_shared<FakeService>();
  svc->on("get_config", [](const ojson&) -> ojson { throw std::runtime_error("boom"); });
  auto p = make_params(svc);
  auto log = std::make_shared<lq::CapturingLogger>();
  p->logger->set_target(log);
  Texts progress;
  p->init_data([&](const std::string& s) { progress.push_back(s); });
  EXPECT_EQ(progress, (Texts{"10", "35", "55", "65", "95", "100"}));
  EXPECT_TRUE(fs::exists(p->file_path));       // the next step ran
  EXPECT_TRUE(fs::is_directory(p->db_folder_path));  // and the dashboard start
  ASSERT_FALSE(log->messages().empty());
  EXPECT_NE(log->messages()[0].find("get_config_from_server"), std::string::npos);
  EXPECT_TRUE(svc->calls("login").empty());  // no saved account: no request
}

TEST_F(Loading, DashboardGetsTitleAndPortOfTheDashboardAddress) {
  std::mutex mu;
  std::condition_variable cv;
  std::string got_title, got_host;
  int got_port = 0;
  bool stopped = false, created = false;
  lq::Params::Options o;
  o.service = std::make_shared<FakeService>();
  o.default_records = false;
  o.start_sync_thread = false;
  o.device_id = [] { return std::string("AA:BB:CC:DD:EE:01"); };
  o.records.create_chatlog_table = [&] { created = true; };
  // Stands for a server that blocks until it is told to stop. The values are written under the
  // mutex and the port turns from 0 to 7001 with them, so the test's wait on a port other than 0
  // sees all three.
  o.records.run_dashboard = [&](const std::string& t, const std::string& h, int port) {
    std::unique_lock lk(mu);
    got_title = t, got_host = h, got_port = port;
    cv.notify_all();
    cv.wait(lk, [&] { return stopped; });
  };
  o.records.stop_dashboard = [&] {
    std::lock_guard lk(mu);
    stopped = true;
    cv.notify_all();
  };
  {
    Params p(std::move(o));
    p.title.set("蓝beta");
    p.chatlog_url.set("http://somewhere.example:7001");
    p.start_chatlog_web();
    // The lock is declared after `p`, so it is released before the destructor of `p` runs. That
    // order matters: `stop_dashboard` takes the same mutex, and holding it here would leave the
    // destructor waiting forever.
    std::unique_lock lk(mu);
    cv.wait(lk, [&] { return got_port != 0; });
  }  // the destructor stops and joins the dashboard thread
  EXPECT_TRUE(created);
  EXPECT_EQ(got_title, "蓝beta-数据分析平台");
  // Only the port comes from the address: the host "somewhere.example" is not used, and the
  // dashboard listens on this machine alone.
  EXPECT_EQ(got_host, "127.0.0.1");
  EXPECT_EQ(got_port, 7001);
}

// ------------------------------------------------------------ sync loop

class SyncLoop : public TempHome {
 protected:
  // Called by each test instead of from SetUp, so that a test can choose `notice_reply` before the
  // first fetch. The clock is assigned before Params is made because the thread and the SMS
  // handler both use it. On return the first tick is over and one fetch has been made.
  void start() {
    svc = std::make_shared<FakeService>();
    svc->on("get_notion_list", [this](const ojson&) { return notice_reply; });
    svc->on("send_sms", [this](const ojson&) {
      sms_times.push_back(clock->now_seconds());
      return ojson{{"code", 1}};
    });
    clock = std::make_shared<StepClock>();
    p = make_params(svc, true, clock);
    clock->wait_entered(1);
  }
  // The closing flag goes first and the clock opens next, so a thread held in its sleep wakes up
  // and leaves its loop. Params goes before the base class clears up the home it works in.
  void TearDown() override {
    if (p) {
      p->main_window_closed = true;
      clock->open();
      p.reset();
    }
    TempHome::TearDown();
  }

  ojson notice_reply = {{"code", 1}, {"notion_list", ojson::array()}};
  std::vector<double> sms_times;
  std::shared_ptr<FakeService> svc;
  std::shared_ptr<StepClock> clock;
  std::unique_ptr<Params> p;
};

// A step is one tick of 10 s, and `seen` starts at 1 for the fetch made in `start`. The later
// fetches fall on ticks 38, 57 and 76, so 19 ticks or 190 s lie between them; the next would come
// after the 80 ticks tried here.
TEST_F(SyncLoop, NoticesAtOnceThenAboutSixMinutesThenEvery190Seconds) {
  start();
  std::vector<long> fetched_at;
  size_t seen = 1;
  for (long tick = 1; tick <= 80; ++tick) {
    clock->step();
    size_t n = svc->calls("get_notion_list").size();
    if (n != seen) fetched_at.push_back(tick * 10), seen = n;
  }
  // Tick 0 fetched at once; the marks lag one tick behind the clock.
  EXPECT_EQ(fetched_at, (std::vector<long>{380, 570, 760}));
}

TEST_F(SyncLoop, NoticesAreQueuedInOrderAndBadRepliesDoNotEndTheLoop) {
  notice_reply = ojson::parse(R"({"code":1,"notion_list":[{"id":1,"type":"always"},{"id":2,"type":"once"}]})");
  start();
  ojson n;
  ASSERT_TRUE(p->notion_queue.get(n));
  EXPECT_EQ(n["id"], 1);
  ASSERT_TRUE(p->notion_queue.get(n));
  EXPECT_EQ(n["id"], 2);
  EXPECT_FALSE(p->notion_queue.get(n));

  notice_reply = ojson::parse(R"({"code":1})");  // no notion_list
  svc->on("get_notion_list", [](const ojson&) -> ojson { return ojson::parse(R"({"code":1,"notion_list":5})"); });
  // The steps follow the fetch times: 38 ticks reach the second fetch, and 19 more reach each one
  // after it. So the number in place of a list, the exception and the good reply are each met by
  // exactly one fetch.
  clock->step(38);
  svc->on("get_notion_list", [](const ojson&) -> ojson { throw std::runtime_error("broken"); });
  clock->step(19);
  svc->on("get_notion_list", [](const ojson&) {
    return ojson::parse(R"({"code":1,"notion_list":[{"id":3}]})");
  });
  clock->step(19);
  EXPECT_TRUE(p->request_data_thread_running());
  ASSERT_TRUE(p->notion_queue.get(n));
  EXPECT_EQ(n["id"], 3);
}

// The account is read at each fetch, not when the thread starts: the first call went out before
// the sign-in, and the second one carries the new name.
TEST_F(SyncLoop, SignedInNoticeCarriesTheAccount) {
  start();
  p->local_account.set("13800000000");
  clock->step(38);
  auto calls = svc->calls("get_notion_list");
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[1].args["username"], "13800000000");
}

// Five restarts between two checks are tolerated and six raise an alert. A check sets the count
// back to 0 either way, so restarts do not add up over several checks.
TEST_F(SyncLoop, RestartAlertThresholdSuppressionAndReset) {
  start();
  p->local_account.set("13800000000");
  p->stop_flag = false;  // reception runs
  // The first check comes once the restart mark lies 60 s past the start.
  p->restart_times = 5;
  clock->step(8);
  EXPECT_EQ(p->restart_times, 0);
  EXPECT_TRUE(svc->calls("send_sms").empty());

  p->restart_times = 6;
  clock->step(7);
  EXPECT_EQ(p->restart_times, 0);
  auto sms = svc->calls("send_sms");
  ASSERT_EQ(sms.size(), 1u);
  EXPECT_EQ(sms[0].args, ojson::parse(R"({"username":"13800000000","sms_type":"system_error_notice",
      "params":[""],"target":"13800000000"})"));

  // Within four hours of the alert: no second one, the count still resets.
  p->restart_times = 9;
  clock->step(7);
  EXPECT_EQ(p->restart_times, 0);
  EXPECT_EQ(svc->calls("send_sms").size(), 1u);

  // A tick with reception stopped allows the next alert at once; the count
  // stays while stopped.
  p->stop_flag = true;
  // Seven restarts are over the threshold, yet the two stopped ticks neither alert nor reset. They
  // do end the four-hour silence, so the first check after reception resumes sends the second
  // message.
  p->restart_times = 7;
  clock->step(2);
  EXPECT_EQ(p->restart_times, 7);
  p->stop_flag = false;
  clock->step(7);
  EXPECT_EQ(svc->calls("send_sms").size(), 2u);
  EXPECT_EQ(p->restart_times, 0);

  // With restarts at every check, the next alert comes once four hours
  // have passed, not before.
  ASSERT_EQ(sms_times.size(), 2u);
  // The count is set again before each tick because any tick may be the one that checks and resets
  // it. Four hours are 1440 ticks, and the loop ends only with the third message.
  while (svc->calls("send_sms").size() == 2) {
    p->restart_times = 6;
    clock->step();
  }
  ASSERT_EQ(sms_times.size(), 3u);
  // The times come from the virtual clock at the moment of sending. The alert waits for the first
  // check after 14400 s, and the checks are several ticks apart, hence the 80 s of room above.
  EXPECT_GT(sms_times[2] - sms_times[1], 14400);
  EXPECT_LT(sms_times[2] - sms_times[1], 14400 + 80);
}

// The 200 s stepped here are well past the first check, and eight restarts would be enough for an
// alert. The untouched count shows that the whole check is left out, not just its message.
TEST_F(SyncLoop, ContactAgentSkipsTheRestartCheck) {
  start();
  p->agent.set(p->contact_link_agent);
  p->stop_flag = false;
  p->restart_times = 8;
  clock->step(20);
  EXPECT_EQ(p->restart_times, 8);
  EXPECT_TRUE(svc->calls("send_sms").empty());
}

// ------------------------------------------------------------ quoting

class Quoting : public TempHome {
 protected:
  static ojson entry(Texts titles, const std::string& info, int index) {
    return {{"format_titles", titles}, {"info", info}, {"index", index}};
  }
  // `n` counts characters, not bytes: `one` may take several bytes, so 2000 times "店" is a string
  // of 6000 bytes in UTF-8.
  static std::string chars(const std::string& one, size_t n) {
    std::string s;
    for (size_t i = 0; i < n; ++i) s += one;
    return s;
  }
  // Counts the code points of UTF-8 text by leaving out continuation bytes, whose top two bits are
  // 10. "店" has three bytes, two of them continuations, and counts as 1.
  static size_t count(const std::string& s) {
    size_t n = 0;
    for (unsigned char c : s) n += (c & 0xC0) != 0x80;
    return n;
  }
  std::vector<std::string> messages() { return log->messages(); }
  void SetUp() override {
    TempHome::SetUp();
    p = make_params(std::make_shared<FakeService>());
    log = std::make_shared<lq::CapturingLogger>();
    p->logger->set_target(log);
  }
  std::unique_ptr<Params> p;
  std::shared_ptr<lq::CapturingLogger> log;
};

TEST_F(Quoting, OrderUniquenessAndGeneralEntriesFirst) {
  p->links_info.set(ojson::array({entry({"A"}, "a", 1), entry({"*", "B"}, "general", 2),
                                  entry({"B", "C"}, "bc", 3), entry({}, "no titles", 4)}));
  // Titles are taken from the last to the first. After the general entry, "C" brings in entry 3,
  // "B" and the other "C" find it already quoted, and "A" brings in entry 1. The entry without
  // titles matches nothing.
  ojson q = p->get_quote_links_info({"A", "C", "B", "C"});
  ASSERT_EQ(q.size(), 3u);
  EXPECT_EQ(q[0]["index"], 2);
  EXPECT_EQ(q[0]["from_title"], "店铺总体信息");
  EXPECT_EQ(q[1]["index"], 3);
  EXPECT_EQ(q[1]["from_title"], "C");  // the later of two titles naming it
  EXPECT_EQ(q[2]["index"], 1);
  EXPECT_EQ(q[2]["from_title"], "A");
  EXPECT_FALSE((*p->links_info.get())[0].contains("from_title"));  // copies only
  EXPECT_TRUE(messages().empty());
  EXPECT_EQ(p->get_quote_links_info({}).size(), 1u);
}

TEST_F(Quoting, CjkTextAtTheCharacterBudget) {
  // Exactly the limit in code points: quoted whole.
  p->links_info.set(ojson::array({entry({"*"}, chars("店", 2000), 1), entry({"商品"}, chars("品", 1000), 2)}));
  ojson q = p->get_quote_links_info({"商品"});
  ASSERT_EQ(q.size(), 2u);
  EXPECT_EQ(count(q[1]["info"].get<std::string>()), 1000u);
  EXPECT_TRUE(messages().empty());

  // Two general texts of 2000 and 1500: the second is cut to 999, nothing
  // watched is quoted.
  p->links_info.set(ojson::array({entry({"*"}, chars("店", 2000), 1), entry({"*"}, chars("铺", 1500), 2),
                                  entry({"商品"}, "x", 3)}));
  // The texts add up to 3500, over the limit of 3000. The one that crosses it keeps the limit less
  // what is used less one: 3000 - 2000 - 1 = 999. Quoting ends there, so the product entry is
  // missing altogether.
  q = p->get_quote_links_info({"商品"});
  ASSERT_EQ(q.size(), 2u);
  EXPECT_EQ(q[1]["info"], chars("铺", 999));
  ASSERT_EQ(messages().size(), 1u);
  EXPECT_EQ(messages()[0], "商品信息库想要引用的文字数量超出了限制：3000字，截断于总体信息*中间");

  // A general text of 3000 and a product text of 10: the product text is
  // emptied and named in the message.
  p->links_info.set(ojson::array({entry({"*"}, chars("店", 3000), 1), entry({"毛衣"}, chars("毛", 10), 2)}));
  // Here the same sum gives 3000 - 3000 - 1 = -1, which has to end as an empty text. The entry
  // itself stays in the result.
  q = p->get_quote_links_info({"毛衣"});
  ASSERT_EQ(q.size(), 2u);
  EXPECT_EQ(q[1]["info"], "");
  EXPECT_EQ(messages().back(),
            "商品信息库想要引用的文字数量超出了限制：3000字，已引用商品：店铺总体信息、毛衣的信息，截断于商品：毛衣的信息中间");
}

// The last title comes first, so "乙" is quoted whole with 6 of the 10 characters, and "甲" is cut
// to 10 - 6 - 1 = 3. The message lists the titles in that same order.
TEST_F(Quoting, ProductCutLeavesOneCharacterUnderTheLimit) {
  p->links_info_quote_limit = 10;
  p->links_info.set(ojson::array({entry({"甲"}, chars("甲", 6), 1), entry({"乙"}, chars("乙", 6), 2)}));
  ojson q = p->get_quote_links_info({"甲", "乙"});
  ASSERT_EQ(q.size(), 2u);
  EXPECT_EQ(q[0]["info"], chars("乙", 6));
  EXPECT_EQ(q[1]["info"], chars("甲", 3));
  EXPECT_EQ(messages().back(),
            "商品信息库想要引用的文字数量超出了限制：10字，已引用商品：乙、甲的信息，截断于商品：甲的信息中间");
}

// ------------------------------------------------------ service wrappers

class Wrappers : public TempHome {};

// Signed out, the wrappers answer by themselves and `save_links_info` sends no request. Signed in,
// they add the account's own values: one call carries the API key, another the username and token,
// so callers pass only what is specific to the request.
TEST_F(Wrappers, SignedOutAnswersAndCredentialsAdded) {
  auto svc = std::make_shared<FakeService>();
  auto p = make_params(svc);
  EXPECT_EQ(p->save_links_info(1, ojson::array({"t"}), "i", "add"),
            ojson::parse(R"({"code":-1,"msg":"商品信息库云端存储和同步，请先登录后操作"})"));
  EXPECT_EQ(p->creat_dataset("n", "m", "", "s", ""),
            ojson::parse(R"({"code":-1,"msg":"请先登录"})"));
  EXPECT_EQ(p->get_invited_detail(), "请先登录");
  EXPECT_TRUE(svc->calls("save_links_info").empty());

  p->logined = true;
  p->local_account.set("u");
  p->token.set("t");
  p->general_apikey.set("k");
  svc->on("creat_dataset", [](const ojson&) {
    return ojson{{"code", 1}, {"msg", "ok"}, {"user_dataset", {{"id", "d1"}}}};
  });
  svc->on("get_invited_detail", [](const ojson&) { return ojson::array(); });
  EXPECT_EQ(p->creat_dataset("n", "m", "", "s", "")["user_dataset"], ojson({{"id", "d1"}}));
  // The dataset in the reply is also added to the list in memory, so it shows without reading the
  // account again.
  EXPECT_EQ(*p->datasets.get(), ojson::parse(R"([{"id":"d1"}])"));
  EXPECT_EQ(p->get_invited_detail(), "请先登录");  // an empty list
  p->get_datas_from_collection("c", 2);
  p->get_training_data_len("c");
  auto c = svc->calls("get_data_from_collection");
  ASSERT_EQ(c.size(), 1u);
  EXPECT_EQ(c[0].args["general_apikey"], "k");
  EXPECT_EQ(c[0].args["collectionId"], "c");
  EXPECT_EQ(c[0].args["page_size"], 25);
  c = svc->calls("get_training_data_len");
  EXPECT_EQ(c[0].args, ojson::parse(R"({"username":"u","token":"t","collection_id":"c"})"));
}

// The picture's address is the cache key. The first call fails and stores nothing, so the second
// asks the service again and stores its answer. The third needs no picture data, since it is
// answered from the cache, and the request count stays at 2.
TEST_F(Wrappers, RecognitionIsCachedOnlyOnSuccess) {
  auto svc = std::make_shared<FakeService>();
  std::map<std::string, std::string> cache;
  lq::params::Records records;
  records.check_img_recognized = [&](const std::string& k) -> std::optional<std::string> {
    auto it = cache.find(k);
    return it == cache.end() ? std::nullopt : std::optional(it->second);
  };
  records.save_img_recognize_res = [&](const std::string& k, const std::string& v) { cache[k] = v; };
  auto made = make_params(svc, false, nullptr, "AA:BB:CC:DD:EE:01", std::move(records));
  Params& p = *made;
  ojson r = p.recongnize("b64", "http://img/1");
  EXPECT_EQ(r["img_content"], "识别失败");
  EXPECT_TRUE(cache.empty());
  svc->on("recongnize", [](const ojson&) { return ojson{{"code", 1}, {"msg", "ok"}, {"img_content", "一只猫"}}; });
  p.recongnize("b64", "http://img/1");
  EXPECT_EQ(cache["http://img/1"], "一只猫");
  auto calls = svc->calls("recongnize");
  EXPECT_EQ(calls.back().args["img_base64"], "b64");
  r = p.recongnize("", "http://img/1");
  EXPECT_EQ(r, ojson::parse(R"({"code":1,"msg":"已保存的图片内容","img_content":"一只猫"})"));
  EXPECT_EQ(svc->calls("recongnize").size(), 2u);
}

TEST_F(Wrappers, ACustomerDatabaseThatFailsLeavesPicturesDescribedAndIsToldOnce) {
  auto svc = std::make_shared<FakeService>();
  svc->on("recongnize", [](const ojson&) { return ojson{{"code", 1}, {"msg", "ok"}, {"img_content", "一只猫"}}; });
  bool broken = true;
  std::map<std::string, std::string> cache;
  lq::params::Records records;
  records.check_img_recognized = [&](const std::string& k) -> std::optional<std::string> {
    if (broken) throw std::runtime_error("database or disk is full");
    auto it = cache.find(k);
    return it == cache.end() ? std::nullopt : std::optional(it->second);
  };
  // With `broken` set, both hooks throw, so one picture meets two failures: the lookup before the
  // request and the save after it. Two pictures make four failures, and still only one message is
  // expected.
  records.save_img_recognize_res = [&](const std::string& k, const std::string& v) {
    if (broken) throw std::runtime_error("database or disk is full");
    cache[k] = v;
  };
  auto made = make_params(svc, false, nullptr, "AA:BB:CC:DD:EE:01", std::move(records));
  Params& p = *made;
  auto log = std::make_shared<lq::CapturingLogger>();
  p.logger->set_target(log);
  for (const char* url : {"http://img/1", "http://img/2"})
    EXPECT_EQ(p.recongnize("b64", url)["img_content"], "一只猫");
  ASSERT_EQ(log->messages().size(), 1u);  // said once, with its reason
  EXPECT_NE(log->messages()[0].find("database or disk is full"), std::string::npos);
  broken = false;  // space again: saved, and a later failure is told again
  p.recongnize("b64", "http://img/1");
  EXPECT_EQ(cache["http://img/1"], "一只猫");
  broken = true;
  p.recongnize("b64", "http://img/3");
  EXPECT_EQ(log->messages().size(), 2u);
  // Every call reached the service: the first two lookups failed, the third found nothing because
  // the earlier save of that picture had failed, and the fourth lookup failed again.
  EXPECT_EQ(svc->calls("recongnize").size(), 4u);
}

}  // namespace
}  // namespace params_test
