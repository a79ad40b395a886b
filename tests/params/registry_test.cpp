// Saved web logins and the browser-window registry.
#include "helpers.h"

namespace params_test {
namespace {

using lq::Params;

// Each test starts with a Params already signed in as "u" on an empty user record. Saves go
// through FakeService, where saves() counts them, and no synchronisation thread runs, so that
// count moves with the test's own calls.
class Registry : public TempHome {
 protected:
  void SetUp() override {
    // Must come first: make_params uses the root folder and the data folder variable set there.
    TempHome::SetUp();
    svc = std::make_shared<FakeService>();
    // Scripts a successful login. Without it the fallback answers code 2 and the sign-in below
    // would fail.
    svc->keep_record(ojson::object());
    p = make_params(svc);
    // The sign-in takes no arguments and works from the saved name and password, so both are set
    // beforehand. The password is stored as its hash.
    p->saved_username.set("u");
    p->saved_password.set(Params::hash_str("x"));
    // A fatal failure in SetUp makes googletest skip the test body, so no test runs on a Params
    // that is not signed in.
    ASSERT_EQ(p->login_and_read_user_data(), "登录成功");
  }
  // The extra braces make a list holding one cookie object: cookies("1") is
  // [{"name":"sid","value":"1"}].
  static ojson cookies(const std::string& v) { return ojson::array({{{"name", "sid"}, {"value", v}}}); }
  size_t saves() { return svc->calls("save_settings").size(); }

  // Shared with p, so a test can swap handlers or read calls while Params is using the service.
  std::shared_ptr<FakeService> svc;
  std::unique_ptr<Params> p;
};

// An account is known by name and platform together. Saving 店A, 店B and 店A again leaves two
// entries, with 店A still first, holding the cookies of the third call and its note.
TEST_F(Registry, SavingAnAccountTwiceKeepsOneLoginInPlaceWithItsNote) {
  p->save_web_cookie(cookies("1"), "店A", "pddweb");
  p->save_web_cookie(cookies("2"), "店B", "pddweb");
  p->set_show_name("店A", "pddweb", "备注");
  p->save_web_cookie(cookies("3"), "店A", "pddweb");
  ojson list = p->web_cookies();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0]["name"], "店A");
  EXPECT_EQ(list[0]["cookies"], cookies("3"));
  EXPECT_EQ(list[0]["show_name"], "备注");
  EXPECT_EQ(list[0]["mac_address"], "AA:BB:CC:DD:EE:01");
  // 店B never got a note, so it has no show_name key at all. The JSON type keeps insertion order,
  // so this checks the order of the keys as well.
  std::vector<std::string> keys;
  for (auto it = list[1].begin(); it != list[1].end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"name", "cookies", "platform", "update_time", "mac_address"}));
  EXPECT_EQ(list[1]["update_time"].get<std::string>().size(), 19u);
  // Three cookie saves make three requests; setting the note sent none of its own.
  EXPECT_EQ(saves(), 3u);

  // A login without a name is dropped: no entry and no request.
  p->save_web_cookie(cookies("x"), "", "pddweb");
  EXPECT_EQ(saves(), 3u);
  EXPECT_EQ(p->web_cookies().size(), 2u);

  // Same name on another platform is another account.
  p->save_web_cookie(cookies("4"), "店A", "doudianweb");
  EXPECT_EQ(p->web_cookies().size(), 3u);
  ojson mine = p->get_web_cookies("pddweb");
  // Of the three saved logins, the two on pddweb are returned.
  EXPECT_EQ(mine.size(), 2u);
  // The result is a copy, so changing it must not reach the stored logins.
  mine[0]["cookies"] = "changed";
  EXPECT_EQ(p->web_cookies()[0]["cookies"], cookies("3"));
  // A platform without logins gives an empty array, not null.
  EXPECT_EQ(p->get_web_cookies("xianyvweb"), ojson::array());
}

// Follows the registry through its life. The reset builds one entry per saved login in saved
// order, A, B, C, so the indexes below rely on that order.
TEST_F(Registry, ResetRefreshDeleteAndMarks) {
  p->save_web_cookie(cookies("1"), "A", "pddweb");
  p->save_web_cookie(cookies("2"), "B", "jingdongweb");
  p->save_web_cookie(cookies("3"), "C", "pddweb");
  p->set_show_name("B", "jingdongweb", "京东店");
  p->reset_showing_drivers();
  ojson reg = p->showing_drivers();
  ASSERT_EQ(reg.size(), 3u);
  for (auto& e : reg) {
    EXPECT_EQ(e["logined"], false);
    EXPECT_EQ(e["handle"], "");
    EXPECT_EQ(e["msg_in"], false);
  }
  // The note set on the saved login is carried into the new entry.
  EXPECT_EQ(reg[1]["show_name"], "京东店");

  p->set_showing_driver_msg_in("A", "pddweb", true);
  // An empty cookie list is never signed in.
  p->refresh_showing_drivers("h1", "A", "pddweb", ojson::array(), true);
  reg = p->showing_drivers();
  EXPECT_EQ(reg[0]["logined"], false);
  EXPECT_EQ(reg[0]["handle"], "h1");
  EXPECT_EQ(reg[0]["msg_in"], true);  // a refresh leaves the mark
  // Leaves out the last argument: with cookies present, the entry counts as signed in.
  p->refresh_showing_drivers("h2", "B", "jingdongweb", cookies("9"));
  EXPECT_EQ(p->showing_drivers()[1]["logined"], true);
  EXPECT_EQ(p->showing_drivers()[1]["show_name"], "京东店");

  // Refreshing an unknown account appends it. D and E become entries 3 and 4, while the nameless
  // one is ignored, which gives five and not six.
  p->refresh_showing_drivers("h3", "D", "xianyvweb", ojson::array(), false);
  p->refresh_showing_drivers("h4", "E", "xianyvweb", cookies("5"));
  p->refresh_showing_drivers("h5", "", "xianyvweb", cookies("5"));
  reg = p->showing_drivers();
  ASSERT_EQ(reg.size(), 5u);
  EXPECT_EQ(reg[3]["logined"], false);
  EXPECT_EQ(reg[4]["logined"], true);
  EXPECT_EQ(reg[4]["msg_in"], false);

  p->clear_showing_drivers_msg_in();
  EXPECT_EQ(p->showing_drivers()[0]["msg_in"], false);
  p->update_showing_driver_name("E", "xianyvweb", "E2");
  EXPECT_EQ(p->showing_drivers()[4]["name"], "E2");

  // Deleting an account without a saved login drops its entry, saves nothing.
  size_t before = saves();
  // Entry 3 is D. The registry entry itself serves as the argument, because name and platform are
  // enough to find the account.
  p->delete_web_cookies(p->showing_drivers()[3]);
  EXPECT_EQ(p->showing_drivers().size(), 4u);
  EXPECT_EQ(saves(), before);
  // A has both a saved login and an entry, so both lists shrink by one, and the change is saved
  // once.
  p->delete_web_cookies(ojson{{"name", "A"}, {"platform", "pddweb"}});
  EXPECT_EQ(p->web_cookies().size(), 2u);
  EXPECT_EQ(p->showing_drivers().size(), 3u);
  EXPECT_EQ(saves(), before + 1);
}

// Signing in as another account leaves nothing of the first one behind.
// A stop, a sign-out and every change of the registry are reception
// events: each wakes the waits and runs the watchers; a watcher that was
// taken back is not run, and a reporter that outlives Params does nothing.
TEST_F(Registry, StopsSignOutsAndRegistryChangesAreReceptionEvents) {
  int seen = 0;
  const int id = p->watch_reception([&] { ++seen; });
  struct Case {
    const char* what;
    // The order matters: the refresh creates 店A, the next step marks it, the rename turns it into
    // 店B, and the note and the delete then use the new name.
    std::function<void()> act;
  } cases[] = {
      {"refresh", [&] { p->refresh_showing_drivers("h1", "店A", "pddweb", cookies("1")); }},
      {"message in", [&] { p->set_showing_driver_msg_in("店A", "pddweb", true); }},
      {"rename", [&] { p->update_showing_driver_name("店A", "pddweb", "店B"); }},
      {"note", [&] { p->set_show_name("店B", "pddweb", "备注"); }},
      {"messages cleared", [&] { p->clear_showing_drivers_msg_in(); }},
      {"reset", [&] { p->reset_showing_drivers(); }},
      {"delete", [&] { p->delete_web_cookies(ojson{{"name", "店B"}, {"platform", "pddweb"}}); }},
      {"stop", [&] { p->stop("已为您停止接待"); }},
      {"sign-out", [&] { p->sign_out(); }},
  };
  for (auto& c : cases) {
    const auto before = p->reception_events();
    seen = 0;
    c.act();
    // Exactly one event per action. The watcher has also run by the time the action returns, so
    // seen can be read straight away.
    EXPECT_EQ(p->reception_events(), before + 1) << c.what;
    EXPECT_EQ(seen, 1) << c.what;
  }
  // A wait ends at the event it waits for, however long it may wait.
  const auto before = p->reception_events();
  std::thread later([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    p->reception_event();
  });
  p->wait_unless(-1, [&] { return p->reception_events() != before; });
  // The watcher is still registered and may add to seen on the other thread, so join before seen
  // is touched again.
  later.join();
  p->unwatch_reception(id);
  seen = 0;
  p->reception_event();
  EXPECT_EQ(seen, 0);
  auto report = p->event_reporter();
  // Destroys Params while the reporter is still held. The fixture's p is null from here on.
  p.reset();
  report();  // Params is gone: nothing happens
}

// Two accounts sign in on one Params. The first loads a full record, the second one with nothing
// but an empty datasets list, so whatever else the second shows must be a default or a leftover.
TEST_F(Registry, AnotherAccountStartsFromDefaults) {
  auto account = [](const std::string& user) {
    return ojson{{"code", 1}, {"msg", "登录成功"}, {"token", "t-" + user},
                 {"user", {{"username", user}, {"my_code", "c-" + user}, {"earn_money", 3}}}};
  };
  // Replaces the login and record handlers from SetUp; its save_settings handler stays in place.
  svc->on("login", [&](const ojson& a) { return account(a["username"]); });
  svc->on("get_user_data", [](const ojson& a) -> ojson {
    if (a["username"] == "first")
      return ojson::parse(R"({"keywords":[{"k":1}],"general_apikey":"first-key",
        "links_info":[{"format_titles":["*"],"info":"i","index":1}],
        "settings_string":"first,,千牛,甲,True,5,,,3,False,,False,,False,,True,x,False,True,True,True,False,False,True,False,3"})");
    return ojson::parse(R"({"datasets":[]})");
  });
  // Undoes the sign-in as "u" from SetUp, so that "first" starts without an earlier local account.
  p->logined = false;
  p->local_account.set("");
  p->saved_username.set("first");
  p->saved_password.set(Params::hash_str("a"));
  ASSERT_EQ(p->login_and_read_user_data(), "登录成功");
  p->save_web_cookie(cookies("1"), "店A", "pddweb");
  EXPECT_EQ(p->general_apikey.get(), "first-key");
  EXPECT_TRUE(p->wait_check);
  EXPECT_EQ(p->check_wait, 3);

  // Signing in again with the same account loads the record again, once.
  ASSERT_EQ(p->login_and_read_user_data(), "登录成功");
  // Still one keyword, not two: loading replaces the list and does not add to it.
  EXPECT_EQ(p->keywords.get()->size(), 1u);

  p->sign_out();
  // The saved password is left as it is, since the scripted login looks at the user name alone.
  p->saved_username.set("second");
  ASSERT_EQ(p->login_and_read_user_data(), "登录成功");
  EXPECT_EQ(p->local_account.get(), "second");
  EXPECT_EQ(p->token.get(), "t-second");
  // The second record has no keywords key, and a missing key leaves the list alone, as the next
  // test shows. The empty list therefore comes from the change of account.
  EXPECT_EQ(*p->keywords.get(), ojson::array());
  EXPECT_EQ(*p->links_info.get(), ojson::array());
  EXPECT_EQ(p->general_apikey.get(), "");
  EXPECT_EQ(p->web_cookies(), ojson::array());
  EXPECT_FALSE(p->wait_check);
  EXPECT_EQ(p->check_wait, 1);
  EXPECT_TRUE(p->selected_platforms.get().empty());
}

// A record that lacks a key is not treated alike for all lists: keywords and general_apikey keep
// their values, while goods_settings becomes empty.
TEST_F(Registry, UserRecordKeysMissingEmptyOrKeepTheirList) {
  p->keywords.set(ojson::parse(R"([{"keyword":"k"}])"));
  p->goods_settings.set(ojson::parse(R"([{"goods":"g"}])"));
  p->general_apikey.set("key");
  svc->on("get_user_data", [](const ojson&) { return ojson::parse(R"({"datasets":[{"id":1}]})"); });
  EXPECT_EQ(p->get_user_data(), "读取成功");
  EXPECT_EQ(*p->keywords.get(), ojson::parse(R"([{"keyword":"k"}])"));
  EXPECT_EQ(*p->goods_settings.get(), ojson::array());
  EXPECT_EQ(p->general_apikey.get(), "key");
  EXPECT_EQ(*p->datasets.get(), ojson::parse(R"([{"id":1}])"));

  // A failed read gives no message at all and leaves the loaded datasets as they were.
  svc->on("get_user_data", [](const ojson&) { return ojson(false); });
  EXPECT_EQ(p->get_user_data(), std::nullopt);
  EXPECT_EQ(*p->datasets.get(), ojson::parse(R"([{"id":1}])"));
  p->logined = false;
  // The service would still answer false here, which gave nullopt above, so the different result
  // shows that the sign-in check decides first.
  EXPECT_EQ(p->get_user_data(), "请先登录");
}

}  // namespace
}  // namespace params_test
