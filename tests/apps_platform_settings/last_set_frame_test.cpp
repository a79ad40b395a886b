// The platform reception settings window against the stand-in service:
// building from Params, the account table, and the staged save with its
// checks, reports and reload.
#include <nlohmann/json.hpp>

#include "apps/platform_settings/last_set_frame.h"
#include "apps/platform_settings/xianyv_links_frame.h"
#include "base/clock.h"
#include "fixture.h"
#include "scripts/tester.h"
#include "widgets/scroll_frame.h"

namespace platform_settings_test {
namespace {

using lq::apps::platform_settings::LastSetFrame;

// One Tk interpreter for the whole binary.
const auto* const kEnv = ::testing::AddGlobalTestEnvironment(new GuiEnv);

// The widget placed at a cell of a grid.
Widget cell(const Widget& container, int row, int column) {
  auto slaves = lq::tk::split_list(
      lq::tk::App::get().call({"grid", "slaves", container.path(), "-row", row, "-column", column}));
  return slaves.empty() ? Widget() : Widget(slaves.front());
}

class LastSetFrameTest : public SettingsGuiTest {
 protected:
  std::unique_ptr<LastSetFrame> open(const std::string& platform, Params* p = nullptr) {
    Widget win = new_window();
    auto f = std::make_unique<LastSetFrame>(win, p ? *p : *params, platform, rec.hooks());
    f->frame.grid({"-row", 0, "-column", 0});
    lq::tk::App::get().update();
    return f;
  }
  static int table_px(const LastSetFrame& f) { return std::stoi(f.nick_names_frame->canvas.cget("-height")); }
  static Widget content(const LastSetFrame& f) { return f.nick_names_frame->content_frame; }
  // Appends a row and fills it.
  static void add_row(LastSetFrame& f, const std::string& nick, const std::string& dataset) {
    f.add_relation();
    type_into(f.nick_names.back(), nick);
    f.datasets.back().call({"set", dataset});
  }
  static ojson default_item(const std::string& name, const std::string& key) {
    return ojson{{"nick_name", "未指定时使用"}, {"dataset_name", name}, {"api_key", key}};
  }
  static ojson item(const std::string& nick, const std::string& name, const std::string& key) {
    return ojson{{"nick_name", nick}, {"dataset_name", name}, {"api_key", key}};
  }
};

TEST_F(LastSetFrameTest, OpeningAddsTheDefaultItemWhichStaysAfterClosing) {
  params->goods_settings.set(ojson::array({ojson{{"full_title", ""}, {"dataset_name", "K0"}, {"api_key", "k0"}}}));
  params->datasets.set(ojson::array({ojson{{"dataset_name", "K0"}, {"api_key", "k0"}}}));
  auto f = open("京东");
  const ojson want = ojson::array({default_item("K0", "k0")});
  EXPECT_EQ(params->default_datasets.value(), want);

  // The default row: greyed out, no delete button.
  EXPECT_EQ(text_of(cell(content(*f), 1, 0)), "默认");
  EXPECT_EQ(entry_text(f->nick_names[0]), "未指定时使用");
  EXPECT_EQ(entry_text(f->datasets[0]), "K0");
  EXPECT_EQ(f->nick_names[0].cget("-state"), "disabled");
  EXPECT_EQ(f->datasets[0].cget("-state"), "disabled");
  EXPECT_FALSE(placed(f->del_buttons[0]));
  // "添加" stands below the table, not over it.
  EXPECT_EQ(grid_option(f->add_button, "-row"), "1");
  EXPECT_EQ(f->add_button.winfo("parent"), f->names_frame.path());

  Widget win = f->master;
  press(f->close_button);
  EXPECT_FALSE(win.exists());
  EXPECT_EQ(params->default_datasets.value(), want);
  EXPECT_EQ(saves(), 0u);
}

TEST_F(LastSetFrameTest, TableHeightFollowsTheRows) {
  for (auto [items, px] : {std::pair{1, 100}, {2, 100}, {3, 200}, {5, 200}, {6, 300}}) {
    ojson list = ojson::array({default_item("K0", "k0")});
    for (int i = 1; i < items; ++i) list.push_back(item("客服" + std::to_string(i), "K0", "k0"));
    params->default_datasets.set(list);
    auto f = open("千牛");
    EXPECT_EQ(table_px(*f), px) << items;
    f->master.destroy();
  }

  // Adding the third row grows the table, and the window with it.
  params->default_datasets.set(ojson::array({default_item("K0", "k0"), item("客服1", "K0", "k0")}));
  auto f = open("千牛");
  const int before = f->master.winfo_int("height");
  f->add_relation();
  lq::tk::App::get().update();
  EXPECT_EQ(table_px(*f), 200);
  EXPECT_GE(f->master.winfo_int("height"), before + 90);
  EXPECT_EQ(lq::tk::wm_geometry(f->master).rfind(std::to_string(f->frame.winfo_int("reqwidth")) + "x" +
                                                     std::to_string(f->frame.winfo_int("reqheight")) + "+",
                                                 0),
            0u);
}

TEST_F(LastSetFrameTest, AddedRowsAreNumberedOnAndDeletedRowsStayEmpty) {
  params->datasets.set(ojson::array({ojson{{"dataset_name", "K0"}, {"api_key", "k0"}},
                                     ojson{{"dataset_name", "K1"}, {"api_key", "k1"}}}));
  params->default_datasets.set(ojson::array(
      {default_item("K0", "k0"), item("客服1", "K1", "k1"), item("客服2", "已删除的库", ""), item("客服3", "K1", "k1")}));
  auto f = open("闲鱼");
  // A stored name that no knowledge base has is shown as it stands.
  EXPECT_EQ(entry_text(f->datasets[2]), "已删除的库");
  EXPECT_EQ(text_of(cell(content(*f), 3, 0)), "2");
  EXPECT_EQ(f->datasets[1].cget("-values"), "K0 K1");

  f->del_relation(2);
  EXPECT_EQ(entry_text(f->nick_names[2]), "");
  EXPECT_EQ(entry_text(f->datasets[2]), "");
  EXPECT_TRUE(placed(f->nick_names[2]));
  EXPECT_FALSE(placed(f->del_buttons[2]));
  EXPECT_TRUE(placed(f->del_buttons[3]));

  // Deleted rows still count for the numbering; an added row shows the
  // default knowledge base and has no delete button.
  f->add_relation();
  EXPECT_EQ(text_of(cell(content(*f), 5, 0)), "4");
  EXPECT_EQ(entry_text(f->nick_names[4]), "");
  EXPECT_EQ(entry_text(f->datasets[4]), "K0");
  EXPECT_EQ(f->del_buttons.size(), 4u);
  EXPECT_FALSE(cell(content(*f), 5, 3));
  EXPECT_EQ(grid_option(f->add_button, "-row"), "1");
}

TEST_F(LastSetFrameTest, NoticeAndPlatformSectionByPlatform) {
  params->xianyv_count = 3;
  struct Case {
    const char* platform;
    bool pdd_web, doudian_web;
    const char* notice;
    size_t widgets;  // placed in the frame
  };
  const Case cases[] = {
      {"千牛", true, true, "接待千牛必须", 7},
      {"拼多多", true, true, "不同的店铺", 11},
      {"拼多多", false, true, "推荐接待拼多多网页版", 11},
      {"抖店", true, false, "推荐接待抖店网页版", 9},
      {"抖店", true, true, "不同的店铺", 9},
      {"京东", false, false, "不同的店铺", 8},
      {"闲鱼", false, false, "不同的店铺", 8},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.platform) + (c.pdd_web ? " pdd-web" : "") + (c.doudian_web ? " doudian-web" : ""));
    params->use_pdd_web = c.pdd_web;
    params->use_doudian_web = c.doudian_web;
    auto f = open(c.platform);
    EXPECT_EQ(f->notice_label.call({"get", "1.0", "end-1c"}).rfind(c.notice, 0), 0u);
    EXPECT_EQ(lq::tk::split_list(lq::tk::App::get().call({"grid", "slaves", f->frame.path()})).size(), c.widgets);
    EXPECT_EQ(bool(f->pdd_count_entry), std::string(c.platform) == "拼多多");
    EXPECT_EQ(bool(f->doudian_count_entry), std::string(c.platform) == "抖店");
    EXPECT_EQ(bool(f->jingdong_count_entry), std::string(c.platform) == "京东");
    EXPECT_EQ(bool(f->xianyv_links_frame), std::string(c.platform) == "闲鱼");
    // The Xianyu count starts from one at every opening.
    if (f->xianyv_counts_entry) { EXPECT_EQ(entry_text(f->xianyv_counts_entry), "1"); }
    if (f->pdd_count_entry) { EXPECT_EQ(entry_text(f->pdd_count_entry), "1"); }
    f->master.destroy();
  }
}

// Nicknames with their default knowledge bases are saved, come back from
// the service, and choose the knowledge base that answers a conversation of
// that reception account.
TEST_F(LastSetFrameTest, NicknamesSavedReloadedAndUsedForTheKnowledgeBaseChoice) {
  sign_in();
  params->get_config_from_server();
  ojson made = params->creat_dataset("售后库", "", "", "", "");
  ASSERT_EQ(made["code"], 1) << made.dump();
  const std::string demo_key = server().demo_app_key();
  const std::string after_sales_key = made["user_dataset"]["api_key"].get<std::string>();
  const std::string demo_name = params->datasets.value()[0]["dataset_name"].get<std::string>();

  auto f = open("千牛");
  add_row(*f, "客服A", demo_name);
  add_row(*f, "", demo_name);       // no nickname: dropped
  add_row(*f, "客服B", "");         // no knowledge base: dropped
  add_row(*f, "售后小蓝", "售后库");
  add_row(*f, "客服C", "无此库");    // saved with an empty key
  Widget win = f->master;
  bool window_at_box = false;
  rec.on_box = [&](const Recorder::Box&) { window_at_box = win.exists(); };
  f->save_relations();
  gui_test::settle();
  ASSERT_EQ(messages(), (std::vector<std::string>{"成功，已保存至云端。"}));
  EXPECT_EQ(rec.boxes[0].title, "提示");
  EXPECT_EQ(rec.boxes[0].parent, win.path());
  EXPECT_TRUE(window_at_box);
  EXPECT_FALSE(win.exists());

  const ojson want = ojson::array({default_item(demo_name, demo_key), item("客服A", demo_name, demo_key),
                                   item("售后小蓝", "售后库", after_sales_key), item("客服C", "无此库", "")});
  EXPECT_EQ(params->default_datasets.value(), want);
  EXPECT_EQ(params->mynames.get(), (Texts{"客服A", "售后小蓝", "客服C"}));
  EXPECT_EQ(params->pdd_name.get(), "客服A，售后小蓝，客服C");
  ojson sent = last_save();
  EXPECT_EQ(sent["default_datasets"], want);
  EXPECT_NE(sent["settings_string"].get<std::string>().find(",客服A，售后小蓝，客服C,"), std::string::npos)
      << sent["settings_string"];

  // The service holds them: a fresh sign-in shows the rows again.
  auto q = reloaded();
  EXPECT_EQ(q->default_datasets.value(), want);
  EXPECT_EQ(q->mynames.get(), params->mynames.get());
  auto g = open("千牛", q.get());
  ASSERT_EQ(g->nick_names.size(), 4u);
  EXPECT_EQ(entry_text(g->nick_names[2]), "售后小蓝");
  EXPECT_EQ(entry_text(g->datasets[2]), "售后库");
  EXPECT_EQ(text_of(cell(content(*g), 3, 0)), "2");
  EXPECT_TRUE(placed(g->del_buttons[2]));

  // The reply pipeline answers a conversation of 售后小蓝 from 售后库, and
  // one of another account from the default knowledge base.
  auto chat = std::make_shared<lq::scripts::TestChatModel>();
  lq::FakeClock clock;
  lq::scripts::CoreOptions co;
  co.clock = &clock;
  co.desktop_dir = root / "home";
  params->stop_flag = false;
  lq::scripts::Tester tester(*params, chat, co, [](auto&&...) {});
  // Each question differs: the service client keeps the last answer.
  auto key_used = [&](const std::string& title, const std::string& question) {
    server().clear_requests();
    chat->clear();
    chat->set_title(title);
    chat->buyer_says(question);
    tester.check();
    std::string key;
    for (auto& r : server().requests())
      if (r.path == "/api/v1/chat/completions") key = r.header("Authorization");
    return key;
  };
  EXPECT_EQ(key_used("售后小蓝", "什么时候发货？"), "Bearer " + after_sales_key);
  EXPECT_EQ(key_used("客服A", "能便宜点吗？"), "Bearer " + demo_key);
  EXPECT_EQ(key_used("无名客服", "有现货吗？"), "Bearer " + demo_key);
}

TEST_F(LastSetFrameTest, OnlyTheDefaultRowSavesOneItemAndNoNicknames) {
  sign_in();
  params->pdd_name.set("旧昵称");
  params->mynames.set({"旧昵称"});
  auto f = open("京东");
  f->add_relation();  // left empty: not saved
  f->save_relations();
  gui_test::settle();
  ASSERT_EQ(messages(), (std::vector<std::string>{"成功，已保存至云端。"}));
  EXPECT_EQ(params->default_datasets.value().size(), 1u);
  EXPECT_TRUE(params->mynames.get().empty());
  EXPECT_EQ(params->pdd_name.get(), "");
}

// The switches go out in the settings string and come back with the next
// sign-in; the reload interval follows the auto-refresh switch.
TEST_F(LastSetFrameTest, SwitchesRoundTripThroughTheSettingsString) {
  sign_in();
  auto f = open("拼多多");
  tick(f->use_pdd_web_var->name(), false);
  tick(f->allow_change_address_var->name(), true);
  tick(f->refuse_change_address_var->name(), true);
  tick(f->auto_refresh_var.name(), true);
  tick(f->if_not_gust_question_var.name(), false);
  tick(f->open_recongnize_var.name(), false);
  type_into(f->recongnize_img_count_entry, " 4 ");
  f->save_relations();
  gui_test::settle();
  ASSERT_EQ(messages(), (std::vector<std::string>{"成功，已保存至云端。"}));
  EXPECT_FALSE(params->use_pdd_web);
  EXPECT_TRUE(params->allow_change_address);
  EXPECT_TRUE(params->refuse_change_address);
  EXPECT_TRUE(params->auto_refresh);
  EXPECT_EQ(params->refresh_interval, 3600);
  EXPECT_FALSE(params->add_hello_if_not_gust_question);
  EXPECT_FALSE(params->open_img_recongnize);
  EXPECT_EQ(params->recongnize_img_count, 4);
  const std::string sent = last_save()["settings_string"];
  // Fields 18 to 25: picture recognition, "你好", Pinduoduo web, both
  // address switches, Douyin shop web, auto-refresh, picture count.
  EXPECT_NE(sent.find(",False,False,False,True,True,True,True,4"), std::string::npos) << sent;
  EXPECT_EQ(params->settings_string.get(), sent);

  auto q = reloaded();
  EXPECT_FALSE(q->use_pdd_web);
  EXPECT_TRUE(q->allow_change_address);
  EXPECT_TRUE(q->refuse_change_address);
  EXPECT_TRUE(q->auto_refresh);
  EXPECT_EQ(q->refresh_interval, 3600);
  EXPECT_FALSE(q->add_hello_if_not_gust_question);
  EXPECT_FALSE(q->open_img_recongnize);
  EXPECT_EQ(q->recongnize_img_count, 4);
  auto g = open("拼多多", q.get());
  EXPECT_EQ(g->use_pdd_web_var->get(), false);
  EXPECT_EQ(g->auto_refresh_var.get(), true);
  EXPECT_EQ(entry_text(g->recongnize_img_count_entry), "4");

  // Auto-refresh off: the web consoles are in effect never reloaded.
  rec.boxes.clear();
  auto d = open("抖店");
  tick(d->auto_refresh_var.name(), false);
  tick(d->use_doudian_web_var->name(), false);
  type_into(d->recongnize_img_count_entry, "0");
  d->save_relations();
  gui_test::settle();
  ASSERT_EQ(messages(), (std::vector<std::string>{"成功，已保存至云端。"}));
  EXPECT_EQ(params->refresh_interval, 15552000);
  EXPECT_FALSE(params->use_doudian_web);
  EXPECT_EQ(params->recongnize_img_count, 0);
  auto q2 = reloaded();
  EXPECT_FALSE(q2->auto_refresh);
  EXPECT_EQ(q2->refresh_interval, 15552000);
  EXPECT_FALSE(q2->use_doudian_web);
  EXPECT_FALSE(q2->use_pdd_web);  // the Pinduoduo switch kept its saved value
}

// The browser window counts live in Params for the run: they are not part
// of what the service keeps.
TEST_F(LastSetFrameTest, WindowCountsStayInParamsForTheRun) {
  sign_in();
  struct Case {
    const char* platform;
    Widget LastSetFrame::*entry;
    std::atomic<int> Params::*count;
  };
  const Case cases[] = {{"拼多多", &LastSetFrame::pdd_count_entry, &Params::pdd_count},
                        {"抖店", &LastSetFrame::doudian_count_entry, &Params::doudian_count},
                        {"京东", &LastSetFrame::jingdong_count_entry, &Params::jingdong_count},
                        {"闲鱼", &LastSetFrame::xianyv_counts_entry, &Params::xianyv_count}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.platform);
    rec.boxes.clear();
    auto f = open(c.platform);
    // No bound above but what the console opens.
    type_into((*f).*c.entry, " 50 ");
    f->save_relations();
    gui_test::settle();
    ASSERT_EQ(messages(), (std::vector<std::string>{"成功，已保存至云端。"}));
    EXPECT_EQ((*params).*c.count, 50);
    // Nothing of the record changed: nothing need be sent, and no count is.
    const ojson sent = last_save();
    if (!sent.is_null())
      EXPECT_EQ(sent["settings_string"].get<std::string>().find(",50,"), std::string::npos) << sent.dump();
  }
  auto q = reloaded();
  for (const auto& c : cases) EXPECT_EQ((*q).*c.count, 1) << c.platform;
  // Reopened, the Pinduoduo window shows the count of this run.
  auto f = open("拼多多");
  EXPECT_EQ(entry_text(f->pdd_count_entry), "50");
}

// A picture count above five is stored as five, and the seller is told.
TEST_F(LastSetFrameTest, APictureCountAboveFiveIsStoredAsFiveWithANotice) {
  sign_in();
  auto f = open("千牛");
  type_into(f->recongnize_img_count_entry, " 8 ");
  f->save_relations();
  gui_test::settle();
  EXPECT_EQ(messages(), (std::vector<std::string>{"图片识别张数上限最多为5张，已按5张保存。", "成功，已保存至云端。"}));
  EXPECT_EQ(params->recongnize_img_count, 5);
  EXPECT_EQ(reloaded()->recongnize_img_count, 5);
}

// Every refusal and every failed save leaves Params as it was and the
// window open with the seller's entries.
TEST_F(LastSetFrameTest, RefusalsAndFailedSavesLeaveParamsUnchanged) {
  sign_in();
  params->xianyv_title_links.set(ojson::parse(R"([{"no": "1", "format_title": "旧标题", "link": "old"}])"));
  struct Case {
    const char* name;
    const char* platform;
    std::function<void(LastSetFrame&)> edit;
    const char* kind;
    const char* title;
    const char* message;
    bool parent;  // over the window, or without parent
  };
  using lq::apps::platform_settings::LastSetFrame;
  auto images = [](const char* text) { return [text](LastSetFrame& f) { type_into(f.recongnize_img_count_entry, text); }; };
  auto count = [](Widget LastSetFrame::*entry, const char* text) {
    return [entry, text](LastSetFrame& f) { type_into(f.*entry, text); };
  };
  const Case cases[] = {
      {"signed out", "京东", [this](LastSetFrame&) { params->logined = false; }, "error", "提示", "请先登录栖蓝智能！",
       false},
      {"no picture count", "千牛", images(""), "error", "错误提示", "请填写图片识别数量！", true},
      {"fraction", "千牛", images("3.5"), "error", "错误提示", "请填写图片识别数量！", true},
      {"negative pictures", "千牛", images("-1"), "error", "错误提示", "图片识别张数上限请填写0到5之间的整数！", true},
      {"pdd text", "拼多多", count(&LastSetFrame::pdd_count_entry, "abc"), "error", "错误提示",
       "请填写正确的拼多多多开数量！", true},
      {"pdd zero", "拼多多", count(&LastSetFrame::pdd_count_entry, "0"), "error", "错误提示",
       "拼多多多开数量请填写不小于1的整数！", true},
      {"jd beyond a whole number", "京东", count(&LastSetFrame::jingdong_count_entry, "99999999999"), "error",
       "错误提示", "京东多开数量请填写不小于1的整数！", true},
      {"doudian empty", "抖店", count(&LastSetFrame::doudian_count_entry, ""), "error", "错误提示",
       "请填写正确的抖店多开数量！", true},
      {"xianyu text", "闲鱼", count(&LastSetFrame::xianyv_counts_entry, "abc"), "error", "错误提示",
       "请填写正确的闲鱼多开数量！", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    rec.boxes.clear();
    server().clear_requests();
    const ojson before = written_state(*params);
    auto f = open(c.platform);
    add_row(*f, "客服新", params->datasets.value()[0]["dataset_name"]);
    tick(f->auto_refresh_var.name(), !params->auto_refresh);
    tick(f->open_recongnize_var.name(), !params->open_img_recongnize);
    if (f->xianyv_links_frame) {
      f->xianyv_links_frame->add_relation();
      type_into(f->xianyv_links_frame->keywords.back(), "新标题");
      type_into(f->xianyv_links_frame->target_keywords.back(), "new");
    }
    c.edit(*f);
    f->save_relations();
    gui_test::settle();
    params->logined = true;
    ASSERT_EQ(rec.boxes.size(), 1u);
    EXPECT_EQ(rec.boxes[0].kind, c.kind);
    EXPECT_EQ(rec.boxes[0].title, c.title);
    EXPECT_EQ(rec.boxes[0].message, c.message);
    EXPECT_EQ(rec.boxes[0].parent, c.parent ? f->master.path() : "");
    EXPECT_EQ(written_state(*params), before);
    EXPECT_EQ(saves(), 0u);
    EXPECT_TRUE(f->master.exists());
    EXPECT_EQ(entry_text(f->nick_names.back()), "客服新");
    f->master.destroy();
  }
}

TEST_F(LastSetFrameTest, FailedSaveShowsWhyKeepsParamsAndCanBeRepeated) {
  sign_in();
  const ojson before = written_state(*params);
  auto f = open("拼多多");
  add_row(*f, "客服新", params->datasets.value()[0]["dataset_name"]);
  tick(f->use_pdd_web_var->name(), false);
  type_into(f->pdd_count_entry, "2");

  struct Failure {
    const char* name;
    lq::standin::FaultSpec fault;
    const char* message;
  };
  const Failure failures[] = {
      {"service down", {lq::standin::Fault::down},
       "服务器未及时回应，未能确认是否已保存至云端。请稍后重新打开本窗口查看，或再次保存"},
      {"refused", {lq::standin::Fault::refuse, 0, 0, "保存失败：账号已冻结"}, "保存失败：账号已冻结"},
  };
  for (const auto& fl : failures) {
    SCOPED_TRACE(fl.name);
    rec.boxes.clear();
    server().set_fault("/savesettings", fl.fault);
    f->save_relations();
    gui_test::settle();
    ASSERT_EQ(rec.boxes.size(), 1u);
    EXPECT_EQ(rec.boxes[0].kind, "info");
    EXPECT_EQ(rec.boxes[0].title, "提示");
    EXPECT_EQ(rec.boxes[0].message, fl.message);
    EXPECT_EQ(written_state(*params), before);
    EXPECT_TRUE(f->master.exists());
    EXPECT_EQ(entry_text(f->nick_names.back()), "客服新");
  }
  // The service is back, but answers past the time-out: what it stored,
  // read back, is the whole save, so the same window's save counts.
  params->request->set_timeout_scale(0.4);  // limits of 2 s
  server().set_fault("/savesettings", {lq::standin::Fault::late, 3000});
  rec.boxes.clear();
  f->save_relations();
  gui_test::settle();
  ASSERT_EQ(messages(), (std::vector<std::string>{"成功，已保存至云端。"}));
  EXPECT_EQ(params->mynames.get(), Texts{"客服新"});
  EXPECT_FALSE(params->use_pdd_web);
  EXPECT_EQ(params->pdd_count, 2);
}

}  // namespace
}  // namespace platform_settings_test
