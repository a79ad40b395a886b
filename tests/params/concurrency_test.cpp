// Listeners, the monitor's reading, the settings editors, a sign-in and the
// synchronisation thread all at once on one Params. Built also with
// ThreadSanitizer, which reports any unsynchronised access.
#include <set>
#include <thread>

#include "helpers.h"

namespace params_test {
namespace {

using lq::Params;

// Virtual time that lets other threads run between ticks.
class YieldClock : public lq::FakeClock {
 public:
  // The real pause is 200 µs whatever `d` asks for, so a thread that waits in virtual time gives
  // way to the others between ticks instead of running through its loop without a break.
  void sleep_for(std::chrono::milliseconds d) override {
    FakeClock::sleep_for(d);
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
};

class Concurrency : public TempHome {};

TEST_F(Concurrency, ListenersMonitorEditorsSignInAndSyncTogether) {
  auto svc = std::make_shared<FakeService>();
  std::atomic<int> saves{0};
  svc->keep_record(ojson::parse(R"({"keywords":[{"keyword":"k"}],"web_cookies":[
      {"name":"X","cookies":[],"platform":"pddweb"}],"settings_string":"u,,千牛,甲,True,5,,,1"})"),
                   [&](const ojson& a) {
                     EXPECT_EQ(a.size(), 12u);
                     // Saves come from several threads, so the count is atomic while this set
                     // belongs to one call. A name may stand once per platform in the list sent: a
                     // second entry for the same pair makes the insert return false.
                     std::set<std::pair<std::string, std::string>> seen;
                     for (auto& w : a["web_cookies"])
                       EXPECT_TRUE(seen.insert({w["name"].get<std::string>(), w["platform"].get<std::string>()}).second)
                           << a["web_cookies"].dump();
                     ++saves;
                     return ojson{{"code", 1}};
                   });
  svc->on("get_notion_list", [](const ojson&) {
    return ojson::parse(R"({"code":1,"notion_list":[{"id":1}]})");
  });
  auto p = make_params(svc, true, std::make_shared<YieldClock>());
  p->saved_username.set("u");
  p->saved_password.set(Params::hash_str("x"));
  ASSERT_EQ(p->login_and_read_user_data(), "登录成功");
  p->stop_flag = false;
  p->links_info.set(ojson::parse(R"([{"format_titles":["*"],"info":"总体","index":1},
                                     {"format_titles":["A"],"info":"商品","index":2}])"));
  auto view = std::make_shared<lq::CapturingLogger>();

  constexpr int kRounds = 60;
  std::vector<std::thread> threads;
  const char* platforms[] = {"pddweb", "doudianweb", "jingdongweb"};
  for (const char* platform : platforms) {
    // `platform` is captured by value because the loop variable may have moved on before the
    // thread reads it. The other captures are references, valid because the joins below come
    // before those locals end.
    threads.emplace_back([&, platform] {
      for (int i = 0; i < kRounds; ++i) {
        if (p->stop_flag || p->pause_flag) std::this_thread::yield();
        auto kw = p->keywords.get();
        for (auto& k : *kw) (void)k.dump();
        (void)p->mynames.get();
        (void)p->get_quote_links_info({"A"});
        p->restart_times.fetch_add(1);
        // Three names on three platforms make nine logins, each saved 20 times in 60 rounds with a
        // new cookie value, so a save has to replace the earlier entry rather than add one.
        std::string name = "店" + std::to_string(i % 3);
        ojson c = ojson::array({{{"name", "sid"}, {"value", std::to_string(i)}}});
        p->save_web_cookie(c, name, platform);
        p->refresh_showing_drivers("h", name, platform, c);
        p->set_showing_driver_msg_in(name, platform, true);
        p->logger->info("reply " + std::to_string(i));
        p->set_showing_driver_msg_in(name, platform, false);
        (void)p->get_web_cookies(platform);
        p->clear_showing_drivers_msg_in();
      }
    });
  }
  threads.emplace_back([&] {  // the monitor window
    for (int i = 0; i < kRounds; ++i) {
      // `reg` is this round's copy. After the reset below, or a change by a listener, its first
      // entry may no longer be registered, and naming or deleting it must still work.
      ojson reg = p->showing_drivers();
      if (i % 10 == 0) p->reset_showing_drivers();
      if (i % 2) p->logger->set_target(view); else p->logger->clear_target();
      if (!reg.empty()) {
        p->set_show_name(reg[0]["name"], reg[0]["platform"], "备注");
        if (i % 15 == 0) p->delete_web_cookies(reg[0]);
      }
      (void)p->stop_state();
    }
  });
  threads.emplace_back([&] {  // settings editors and the reception frame
    for (int i = 0; i < kRounds; ++i) {
      p->keywords.set(ojson::array({{{"keyword", std::to_string(i)}}}));
      p->pdd_name.set(i % 2 ? "甲,乙" : "丙");
      p->generate_mynames();
      p->wait_check = !p->wait_check;
      p->save_settings();
      ojson n;
      (void)p->notion_queue.get(n);
      // The stop comes at round 30, while saves and perhaps sign-ins still run. The final check
      // expects its reason to survive them.
      if (i == kRounds / 2) p->stop("已退出登录");
    }
  });
  threads.emplace_back([&] {  // a sign-in window
    for (int i = 0; i < 5; ++i) p->login_and_read_user_data();
  });
  for (auto& t : threads) t.join();

  EXPECT_GT(saves.load(), kRounds);
  EXPECT_EQ(p->stop_state(), std::make_pair(true, std::string("已退出登录")));
  // The service's callback checked the lists that were sent; this checks the one left in memory
  // after sign-ins and saves have mixed.
  std::set<std::pair<std::string, std::string>> seen;
  for (auto& w : p->web_cookies()) EXPECT_TRUE(seen.insert({w["name"].get<std::string>(), w["platform"].get<std::string>()}).second);
  p->main_window_closed = true;
}

}  // namespace
}  // namespace params_test
