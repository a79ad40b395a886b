// The keyword rules editor and the three rule panels of the main window,
// against the stand-in service; a keyword rule saved in the editor answers
// a buyer on the test platform; refused saves keep the old lists.
#include <fstream>

#include <nlohmann/json.hpp>

#include "apps/account/signed_in_windows.h"
#include "apps/rules/emo_level.h"
#include "apps/rules/keywords_frame.h"
#include "apps/rules/keywords_replace_frame.h"
#include "base/clock.h"
#include "fixture.h"
#include "scripts/sending.h"
#include "scripts/tester.h"
#include "widgets/edit_frame.h"
#include "widgets/form.h"
#include "widgets/tip_top.h"

namespace rules_test {
namespace {

const auto* const kEnv = ::testing::AddGlobalTestEnvironment(new GuiEnv);

using lq::apps::EmoLevelFrame;
using lq::apps::EmoLevelSetupFrame;
using lq::apps::KeyWordsFrame;
using lq::apps::KeyWordsReplaceFrame;
using lq::apps::KeyWordsReplaceSetupFrame;
using lq::apps::KeyWordsSetupFrame;

// Top-level windows anywhere in the widget tree with this title.
size_t toplevels_titled(const std::string& title, const Widget& under = lq::tk::root()) {
  size_t n = 0;
  for (auto& w : under.children()) {
    if (w.winfo("class") == "Toplevel" && title_of(w) == title) ++n;
    n += toplevels_titled(title, w);
  }
  return n;
}

lq::standin::FaultSpec fault(lq::standin::Fault f, const std::string& msg = "") {
  lq::standin::FaultSpec s;
  s.fault = f;
  s.msg = msg;
  return s;
}

void write_text(const Widget& text_box, const std::string& s) {
  text_box.call({"delete", "1.0", "end"});
  text_box.call({"insert", "1.0", s});
}

class KeywordEditorTest : public RulesGuiTest {
 protected:
  // A picture file the seller could pick.
  std::string picture(const std::string& name) {
    auto p = root / name;
    std::ofstream(p) << "png";
    return p.string();
  }
};

TEST_F(KeywordEditorTest, RowsAddedEditedBlankedSavedAndLoadedBack) {
  sign_in();
  params->keywords.set(ojson::parse(R"([
    {"no":"1","key_words":"退货，退款","match_way":"包含","img_path":"/srv/old.png","msg":"旧回复","goods":"全部商品","dont_repeat":true},
    {"no":2,"key_words":"在吗","match_way":"等于","img_path":"","msg":"在的"},
    {"no":"3","key_words":"发票","match_way":"包含","img_path":"","msg":"可以开","goods":"全部商品","dont_repeat":false}])"));
  auto e = open<KeyWordsSetupFrame>(*params);
  EXPECT_EQ(texts(e->orders), (Texts{"1", "2", "3"}));
  EXPECT_EQ(entries(e->match), (Texts{"包含", "等于", "包含"}));
  EXPECT_EQ(entry_text(e->goods[1]), "全部商品");  // a rule without goods
  EXPECT_TRUE(e->dont_repeat_vars[0]->get());
  EXPECT_FALSE(e->dont_repeat_vars[1]->get());
  EXPECT_EQ(e->del_buttons.size(), 3u);
  EXPECT_EQ(e->msg[0].cget("-width"), "40");

  // Blank the second row, add one.
  e->del_relation(1);
  EXPECT_FALSE(placed(e->del_buttons[1]));
  EXPECT_EQ(entry_text(e->keywords[1]), "");
  EXPECT_EQ(entry_text(e->msg[1]), "");
  EXPECT_EQ(entry_text(e->match[1]), "");
  EXPECT_EQ(entry_text(e->goods[1]), "全部商品");
  e->add_relation();
  EXPECT_EQ(texts(e->orders), (Texts{"1", "2", "3", "4"}));
  EXPECT_EQ(e->del_buttons.size(), 3u);
  EXPECT_EQ(entry_text(e->match[3]), "包含");
  EXPECT_EQ(entry_text(e->goods[3]), "全部商品");
  EXPECT_EQ(e->msg[3].cget("-width"), "24");
  type_into(e->keywords[3], " 图片,视频，");

  // The media picker: a chosen file goes into the field; a cancelled
  // dialog keeps it.
  const std::string png = picture("商品图.png");
  rec.media.push_back(png);
  press(e->img_selects[3]);
  EXPECT_EQ(entry_text(e->img[3]), png);
  e->select_img(3);
  EXPECT_EQ(entry_text(e->img[3]), png);
  EXPECT_EQ(rec.dialog_owners, (Texts{e->master.path(), e->master.path()}));

  // The reply editor, modal over the editor's window.
  e->edit_reply(3);
  ASSERT_TRUE(e->edit_window.exists());
  EXPECT_EQ(title_of(e->edit_window), "编辑话术回复");
  EXPECT_EQ(e->edit_frame->notice, "关键词： 图片,视频，\n请填写话术：");
  lq::tk::App::get().update();
  EXPECT_EQ(grab_holder(), e->edit_window.path());
  write_text(e->edit_frame->edit_text, "\n  看看这个  \n");
  e->edit_frame->sure();
  EXPECT_FALSE(e->edit_window.exists());
  EXPECT_EQ(entry_text(e->msg[3]), "看看这个");
  // The products editor, one title per line.
  e->edit_goods(0);
  EXPECT_EQ(title_of(e->edit_window), "填写指定商品标题");
  write_text(e->edit_frame->edit_text, "衬衫\n裤子\n");
  e->edit_frame->sure();
  EXPECT_EQ(entry_text(e->goods[0]), "衬衫\n裤子");
  lq::tk::App::get().call({"set", e->dont_repeat_vars[3]->name(), "1"});

  e->save_keywords();
  gui_test::settle();
  ASSERT_EQ(rec.messages(), (Texts{"成功，已保存至云端。"}));
  EXPECT_EQ(rec.boxes[0].parent, e->master.path());
  const ojson want = ojson::parse(R"([
    {"no":"1","key_words":"退货，退款","match_way":"包含","img_path":"/srv/old.png","msg":"旧回复","goods":"衬衫\n裤子","dont_repeat":true},
    {"no":"2","key_words":"发票","match_way":"包含","img_path":"","msg":"可以开","goods":"全部商品","dont_repeat":false}])");
  ojson all = want;
  all.push_back(ojson{{"no", "3"}, {"key_words", "图片，视频"}, {"match_way", "包含"}, {"img_path", png},
                      {"msg", "看看这个"}, {"goods", "全部商品"}, {"dont_repeat", true}});
  EXPECT_EQ(params->keywords.value(), all);
  EXPECT_EQ(last_save()["keywords"], all);
  EXPECT_EQ(texts(e->orders), (Texts{"1", "2", "3", "4"}));  // the open editor is not renumbered

  auto q = reloaded();
  EXPECT_EQ(q->keywords.value(), all);
  auto again = open<KeyWordsSetupFrame>(*q);
  EXPECT_EQ(texts(again->orders), (Texts{"1", "2", "3"}));
  EXPECT_EQ(entry_text(again->img[2]), png);
}

TEST_F(KeywordEditorTest, EmptyEditorSavesAnEmptyList) {
  sign_in();
  auto e = open<KeyWordsSetupFrame>(*params);
  EXPECT_TRUE(e->orders.empty());
  e->add_relation();
  e->save_keywords();  // a row without keywords and reply is dropped
  gui_test::settle();
  EXPECT_EQ(rec.messages(), (Texts{"成功，已保存至云端。"}));
  EXPECT_EQ(last_save()["keywords"], ojson::array());
}

TEST_F(KeywordEditorTest, RuleSavedHereAnswersOnTheTestPlatformWithItsPicture) {
  sign_in();
  auto e = open<KeyWordsSetupFrame>(*params);
  e->add_relation();
  type_into(e->keywords[0], "有图,看图");
  type_into(e->msg[0], "请看商品图");
  const std::string png = picture("图片.png");
  rec.media.push_back(png);
  e->select_img(0);
  e->save_keywords();
  gui_test::settle();
  ASSERT_EQ(rec.messages(), (Texts{"成功，已保存至云端。"}));

  // A reception that loaded the rules from the service.
  auto q = reloaded();
  q->stop_flag = false;  // reception runs
  auto chat = std::make_shared<lq::scripts::TestChatModel>();
  lq::FakeClock clock;
  lq::scripts::CoreOptions o;
  o.clock = &clock;
  o.desktop_dir = root;
  std::vector<std::string> recorded;
  lq::scripts::Tester tester(*q, chat, o,
                             [&](const std::string&, const std::string&, const std::string& reply, const std::string&,
                                 double, const std::string&, const std::string&) { recorded.push_back(reply); });
  chat->buyer_says("有图吗");
  tester.check();
  EXPECT_EQ(chat->talk_history(), (Texts{"客户：有图吗", "你：<文件>" + png + "</文件>", "你：请看商品图"}));
  EXPECT_EQ(recorded, (Texts{"请看商品图"}));
  for (auto& r : server().requests()) EXPECT_NE(r.path, "/api/v1/chat/completions");

  // The file the seller picked may go out in any reply; another may not.
  lq::scripts::FileTagPolicy policy(q->keywords.value(), "", {});
  EXPECT_TRUE(policy.allows(png));
  EXPECT_FALSE(policy.allows(picture("别的.png")));
}

// Every editor: signed out nothing is sent; a failed or refused save keeps
// the old list in Params and says why; the rows keep what was typed.
TEST_F(RulesGuiTest, RefusedSavesKeepTheOldListsAndSayWhy) {
  sign_in();
  params->keywords.set(ojson::parse(R"([{"no":"1","key_words":"旧","match_way":"包含","img_path":"","msg":"旧回复","goods":"全部商品","dont_repeat":false}])"));
  params->replace_keywords.set(ojson::parse(R"([{"no":"1","key_words":"亲","target_keyword":""}])"));
  params->emo_settings.set(ojson::parse(R"([{"no":"1","emo_content":"旧情景","key_words":"","trans_to":"","msg":"",
      "number":"","notice":false,"night_time":[0,0,0,0],"night_reply":""}])"));
  const std::string emos_before = params->emos.get();

  struct Editor {
    const char* name;
    std::function<std::function<void()>()> open_edit_and_save;  // returns the save
  };
  const Editor editors[] = {
      {"keywords",
       [this] {
         auto e = std::shared_ptr<KeyWordsSetupFrame>(open<KeyWordsSetupFrame>(*params));
         type_into(e->keywords[0], "新");
         return std::function<void()>([e] {
           e->save_keywords();
           gui_test::settle();
           EXPECT_EQ(entry_text(e->keywords[0]), "新");
         });
       }},
      {"replacements",
       [this] {
         auto e = std::shared_ptr<KeyWordsReplaceSetupFrame>(open<KeyWordsReplaceSetupFrame>(*params));
         type_into(e->target_keywords[0], "您");
         return std::function<void()>([e] { e->save_keywords(); gui_test::settle(); });
       }},
      {"scenarios",
       [this] {
         auto e = std::shared_ptr<EmoLevelSetupFrame>(open<EmoLevelSetupFrame>(*params));
         e->add_relation();
         type_into(e->emo_names[1], "新情景");
         return std::function<void()>([e] { e->save_relations(); gui_test::settle(); });
       }},
  };
  struct Case {
    const char* name;
    std::function<void()> before;
    const char* kind;
    const char* message;
    bool sent;
  };
  const Case cases[] = {
      {"signed out", [this] { params->logined = false; }, "error", "请先登录！", false},
      {"service down", [this] { server().set_fault("/savesettings", fault(lq::standin::Fault::down)); }, "info",
       "服务器未及时回应，未能确认是否已保存至云端。请稍后重新打开本窗口查看，或再次保存", true},
      {"refused",
       [this] { server().set_fault("/savesettings", fault(lq::standin::Fault::refuse, "登录已过期，请重新登录")); },
       "info", "登录已过期，请重新登录", true},
  };
  for (const auto& ed : editors) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(ed.name) + ": " + c.name);
      rec.boxes.clear();
      server().clear_requests();
      const ojson before{params->keywords.value(), params->replace_keywords.value(), params->emo_settings.value()};
      auto save = ed.open_edit_and_save();
      c.before();
      save();
      params->logined = true;
      server().clear_faults();
      ASSERT_EQ(rec.boxes.size(), 1u);
      EXPECT_EQ(rec.boxes[0].kind, c.kind);
      EXPECT_EQ(rec.boxes[0].title, "提示");
      EXPECT_EQ(rec.boxes[0].message, c.message);
      EXPECT_EQ(saves(), c.sent ? 1u : 0u);
      EXPECT_EQ((ojson{params->keywords.value(), params->replace_keywords.value(), params->emo_settings.value()}),
                before);
      EXPECT_EQ(params->emos.get(), emos_before);
    }
  }
}

// A save the service stored but answered past the time-out: the record read
// back holds the new rules, so the editor says they are saved and the lists
// hold them, as a fresh sign-in shows. When the record cannot be read
// either, the seller is told it is not known, and the lists stay.
TEST_F(RulesGuiTest, SavesAnsweredTooLateShowTheStoredRules) {
  sign_in();
  params->request->set_timeout_scale(0.4);  // limits of 2 s
  lq::standin::FaultSpec late = fault(lq::standin::Fault::late);
  late.delay_ms = 3000;
  using Save = std::function<ojson()>;  // saves; gives what the new row's first field shows then
  // Opens an editor, adds a row and types `word` into its first field.
  auto adds_a_row = [this]<class E>(std::vector<Widget> E::*field, void (E::*save)()) {
    return std::function<Save(const std::string&)>([this, field, save](const std::string& word) {
      auto e = std::shared_ptr<E>(this->template open<E>(*params));
      e->add_relation();
      type_into(((*e).*field).back(), word);
      return Save([e, field, save] {
        ((*e).*save)();
        gui_test::settle();
        return ojson(entry_text(((*e).*field).back()));
      });
    });
  };
  struct Editor {
    const char* name;
    lq::params::JsonValue Params::*list;
    std::function<Save(const std::string&)> open_edit_and_save;
  };
  const Editor editors[] = {
      {"keywords", &Params::keywords, adds_a_row(&KeyWordsSetupFrame::keywords, &KeyWordsSetupFrame::save_keywords)},
      {"replacements", &Params::replace_keywords,
       adds_a_row(&KeyWordsReplaceSetupFrame::keywords, &KeyWordsReplaceSetupFrame::save_keywords)},
      {"scenarios", &Params::emo_settings,
       adds_a_row(&EmoLevelSetupFrame::emo_names, &EmoLevelSetupFrame::save_relations)},
  };
  for (const auto& ed : editors) {
    SCOPED_TRACE(ed.name);
    const std::string word = std::string("迟到") + ed.name;
    const size_t before = ((*params).*ed.list).get()->size();

    // Stored, the answer too late.
    rec.boxes.clear();
    server().set_fault("/savesettings", late);
    auto save = ed.open_edit_and_save(word);
    EXPECT_EQ(save(), word);  // the editor still shows the rule
    ASSERT_EQ(rec.messages(), Texts{"成功，已保存至云端。"});
    auto live = ((*params).*ed.list).get();
    ASSERT_EQ(live->size(), before + 1);
    EXPECT_NE(live->back().dump().find(word), std::string::npos);
    const ojson kept = ((*params).*ed.list).value();

    // Stored again, but nothing can be read back.
    rec.boxes.clear();
    server().set_fault("/savesettings", late);
    lq::standin::FaultSpec read_back = fault(lq::standin::Fault::down);
    read_back.skip = 1;  // the read before the save answers
    server().set_fault("/getuserdata", read_back);
    auto again = ed.open_edit_and_save(word + "二");
    EXPECT_EQ(again(), word + "二");
    ASSERT_EQ(rec.messages(), Texts{"服务器未及时回应，未能确认是否已保存至云端。请稍后重新打开本窗口查看，或再次保存"});
    EXPECT_EQ(((*params).*ed.list).value(), kept);
    server().clear_faults();
  }

  // What the service holds: a fresh sign-in loads the rules saved too late.
  auto fresh = std::make_unique<Params>([&] {
    Params::Options o;
    o.request = std::make_shared<lq::requset_data::LocalRequest>(lq::config::current());
    o.default_records = false;
    o.start_sync_thread = false;
    o.agent_file_path = (root / "info2").string();
    return o;
  }());
  fresh->saved_username.set(server().demo_username());
  fresh->saved_password.set(Params::hash_str(server().demo_password()));
  ASSERT_EQ(fresh->login_and_read_user_data(), "登录成功");
  for (const auto& ed : editors) {
    const std::string stored = ((*fresh).*ed.list).get()->dump();
    EXPECT_NE(stored.find(std::string("迟到") + ed.name), std::string::npos) << ed.name;
  }
}

// The panels of the main window: what they say, the editor window each
// opens over the main window, and one editor per list at a time.
TEST_F(RulesGuiTest, PanelsOpenOneModalEditorEachCentredOverTheMainWindow) {
  sign_in();
  make_window();
  auto keywords = std::static_pointer_cast<KeyWordsFrame>(mw->keywords_frame.object);
  auto replace = std::static_pointer_cast<KeyWordsReplaceFrame>(mw->keywords_replace_frame.object);
  auto emo = std::static_pointer_cast<EmoLevelFrame>(mw->emo_level_frame.object);
  ASSERT_TRUE(keywords && replace && emo);
  EXPECT_EQ(keywords->frame.cget("-text"), "关键词触发指定消息或者图片视频与话术库（可选）");
  EXPECT_EQ(replace->frame.cget("-text"), "替换或者去除AI回复中的词（可选）");
  EXPECT_EQ(emo->frame.cget("-text"), "情景及关键词监控（可选）");
  EXPECT_EQ(replace->notion_text.call({"get", "1.0", "end-1c"}), "可用于替换AI回复中可能包含的敏感词、去除礼貌用语等");
  EXPECT_EQ(emo->notion_text.call({"get", "1.0", "end-1c"}),
            "当与客户的聊天状态触发某一情景时实施转交、短信提醒等。可自然语言描述情景，也可以关键词触发。");
  EXPECT_EQ(replace->notion_text.cget("-state"), "disabled");

  struct Panel {
    Widget button;
    std::function<Widget()> window;
    const char* title;
  };
  const Panel panels[] = {
      {keywords->set_button, [&] { return keywords->emo_level_setup_window; },
       "关键词触发指定消息或者图片视频（也可以仅填写话术一栏以保存起来在辅助接待模式下使用）"},
      {replace->set_button, [&] { return replace->emo_level_setup_window; }, "关键词替换"},
      {emo->set_button, [&] { return emo->emo_level_setup_window; }, "客户情绪及行为意图监控，关键词触发优先！"},
  };
  auto& app = lq::tk::App::get();
  for (const auto& p : panels) {
    SCOPED_TRACE(p.title);
    press(p.button);
    app.update();
    Widget w = p.window();
    ASSERT_TRUE(w.exists());
    EXPECT_EQ(title_of(w), p.title);
    EXPECT_TRUE(pump_until([&] { return grab_holder() == w.path(); }, 5));
    // Centred over the main window: the centres lie within a pixel.
    const Widget main = lq::tk::root();
    auto centre = [](const Widget& x, const char* pos, const char* size) {
      return x.winfo_int(pos) * 2 + x.winfo_int(size);
    };
    EXPECT_TRUE(pump_until([&] { return w.winfo_int("ismapped") == 1; }, 5));
    EXPECT_LE(std::abs(centre(w, "rootx", "width") - centre(main, "rootx", "width")), 40);

    // A second press brings the same window back instead of a second editor.
    app.call({"grab", "release", w.path()});
    press(p.button);
    app.update();
    EXPECT_EQ(p.window(), w);
    EXPECT_EQ(toplevels_titled(p.title), 1u);
    EXPECT_TRUE(pump_until([&] { return grab_holder() == w.path(); }, 5));

    // Closed, the next press builds a new editor.
    w.destroy();
    press(p.button);
    app.update();
    EXPECT_TRUE(p.window().exists());
    EXPECT_NE(p.window(), w);
    p.window().destroy();
  }
}

// The editors show the account's rules: sign-out closes them, and while
// nobody is signed in the panels answer instead of opening one.
TEST_F(RulesGuiTest, SignOutClosesTheEditorsAndSignedOutThePanelsAnswerInstead) {
  sign_in();
  auto keywords = std::make_shared<KeyWordsFrame>(lq::tk::root(), *params, rec.hooks());
  auto replace = std::make_shared<KeyWordsReplaceFrame>(lq::tk::root(), *params, rec.hooks());
  auto emo = std::make_shared<EmoLevelFrame>(lq::tk::root(), *params, rec.hooks());
  struct Panel {
    Widget button;
    std::function<Widget()> window;
  };
  const Panel panels[] = {
      {keywords->set_button, [&] { return keywords->emo_level_setup_window; }},
      {replace->set_button, [&] { return replace->emo_level_setup_window; }},
      {emo->set_button, [&] { return emo->emo_level_setup_window; }},
  };
  for (const auto& p : panels) press(p.button);
  std::vector<Widget> editors;
  for (const auto& p : panels) editors.push_back(p.window());
  for (const auto& w : editors) ASSERT_TRUE(w.exists());
  ASSERT_TRUE(rec.boxes.empty());

  params->sign_out();
  lq::apps::account::close_signed_in_windows();
  for (const auto& w : editors) EXPECT_FALSE(w.exists()) << w.path();
  for (const auto& p : panels) {
    rec.boxes.clear();
    press(p.button);
    ASSERT_EQ(rec.boxes.size(), 1u);
    EXPECT_EQ(rec.boxes[0].kind, "info");
    EXPECT_EQ(rec.boxes[0].message, "请登录后操作");
    EXPECT_FALSE(p.window().exists());
  }
}

}  // namespace
}  // namespace rules_test
