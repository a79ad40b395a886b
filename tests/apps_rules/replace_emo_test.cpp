// The replacement rules editor, the scenario rules editor with its
// off-hours settings window and example table, against the stand-in
// service.
#include <nlohmann/json.hpp>

#include "apps/rules/emo_level.h"
#include "apps/rules/keywords_replace_frame.h"
#include "apps/rules/logic.h"
#include "apps/rules/night_set_frame.h"
#include "fixture.h"
#include "scripts/flow_tools.h"
#include "scripts/rules.h"
#include "widgets/edit_frame.h"
#include "widgets/form.h"

namespace rules_test {
namespace {

using lq::apps::EmoLevelFrame;
using lq::apps::EmoLevelSetupFrame;
using lq::apps::EmoLevelSetupSampleFrame;
using lq::apps::KeyWordsReplaceSetupFrame;
using lq::apps::NightSetFrame;

void set_var(const lq::widgets::BoolVar& v, bool on) { v.set(on); }

// Follows one list all the way: seeded in Params, edited in the window, saved, compared in Params
// and in the last save, loaded back, applied to a text and opened again.
TEST_F(RulesGuiTest, ReplacementRowsEditedSavedLoadedBackAndApplied) {
  sign_in();
  params->replace_keywords.set(ojson::parse(R"([
    {"no":"1","key_words":"亲","target_keyword":""},
    {"no":"2","key_words":"淘宝","target_keyword":"某宝"},
    {"no":"3","key_words":"微信","target_keyword":"V"}])"));
  auto e = open<KeyWordsReplaceSetupFrame>(*params);
  EXPECT_EQ(texts(e->orders), (Texts{"1", "2", "3"}));
  EXPECT_EQ(entries(e->target_keywords), (Texts{"", "某宝", "V"}));
  // Deleting hides and empties the row but keeps its slot, so later rows keep their indexes and
  // the next added row is number 3 counted from 0.
  e->del_relation(1);
  EXPECT_FALSE(placed(e->del_buttons[1]));
  EXPECT_EQ(entry_text(e->keywords[1]), "");
  EXPECT_EQ(entry_text(e->target_keywords[1]), "");
  e->add_relation();
  e->add_relation();  // left empty: dropped
  EXPECT_EQ(texts(e->orders), (Texts{"1", "2", "3", "4", "5"}));
  // Added rows put nothing into del_buttons; index that list only for rows that were loaded.
  EXPECT_EQ(e->del_buttons.size(), 3u);
  type_into(e->keywords[3], " 您好,请问，");
  type_into(e->target_keywords[3], " ");
  type_into(e->target_keywords[4], "没有词的替换");  // no words: dropped

  e->save_keywords();
  gui_test::settle();
  // An ASSERT, because the next line reads boxes[0].
  ASSERT_EQ(rec.messages(), (Texts{"成功，已保存至云端。"}));
  EXPECT_EQ(rec.boxes[0].parent, e->master.path());
  // Records are numbered afresh on saving: 微信 moves from "3" to "2" once 淘宝 is gone. The target "
  // " is not trimmed, while the words are.
  const ojson want = ojson::parse(R"([
    {"no":"1","key_words":"亲","target_keyword":""},
    {"no":"2","key_words":"微信","target_keyword":"V"},
    {"no":"3","key_words":"您好，请问","target_keyword":" "}])");
  EXPECT_EQ(params->replace_keywords.value(), want);
  EXPECT_EQ(last_save()["replace_keywords"], want);
  // Saving leaves the open editor as it is, with five order labels for three stored records. Only
  // a newly opened editor shows the closed-up numbering.
  EXPECT_EQ(texts(e->orders), (Texts{"1", "2", "3", "4", "5"}));

  auto q = reloaded();
  EXPECT_EQ(q->replace_keywords.value(), want);
  // 亲 is removed, 您好 turns into the single space and 微信 into V. 请问 is not in the text and changes
  // nothing.
  EXPECT_EQ(lq::scripts::replace_keywords("亲，您好，加微信", q->replace_keywords.value()), "， ，加V");
  auto again = open<KeyWordsReplaceSetupFrame>(*q);
  EXPECT_EQ(texts(again->orders), (Texts{"1", "2", "3"}));
}

// Adds a helper that fills in the off-hours window but leaves confirming to the caller, so a test
// can accept the input, have it refused, or close the window instead.
class ScenarioEditorTest : public RulesGuiTest {
 protected:
  // Opens the off-hours settings of row `idx` and types into it.
  NightSetFrame& night(EmoLevelSetupFrame& e, size_t idx, const std::string& reply,
                       const std::array<std::string, 4>& numbers) {
    // Open first: night_set_frame is read only after the window for this row has been built.
    e.open_night_setting(idx);
    NightSetFrame& n = *e.night_set_frame;
    // The window comes up with the row's current reply, so it is emptied before the new text goes
    // in.
    n.edit_text.call({"delete", "1.0", "end"});
    n.edit_text.call({"insert", "1.0", reply});
    // This order must match the numbers array and the stored window: start hour, start minute,
    // stop hour, stop minute.
    const Widget* fields[] = {&n.start_hour_entry, &n.start_min_entry, &n.stop_hour_entry, &n.stop_min_entry};
    for (size_t i = 0; i < 4; ++i) type_into(*fields[i], numbers[i]);
    return n;
  }
};

TEST_F(ScenarioEditorTest, RowsAndOffHoursSettingsSavedLoadedBackAndThePromptRebuilt) {
  sign_in();
  // Three starting states: no off-hours keys at all, a real window, and an all-zero window with an
  // empty reply.
  params->emo_settings.set(ojson::parse(R"([
    {"no":"1","emo_content":"客户要退货","key_words":"退货","trans_to":"组：售后","msg":"稍等","number":"13800001111","notice":true},
    {"no":"2","emo_content":"客户要差评","key_words":"","trans_to":"","msg":"","number":"","notice":false,
     "night_time":[22,0,8,0],"night_reply":"夜里好"},
    {"no":"3","emo_content":"批发","key_words":"量大","trans_to":"人：小李","msg":"","number":"","notice":false,
     "night_time":[0,0,0,0],"night_reply":""}])"));
  auto e = open<EmoLevelSetupFrame>(*params);
  // The stored rule without off-hours settings got the defaults, in Params too.
  EXPECT_EQ(params->emo_settings.value()[0]["night_reply"], lq::apps::rules::kDefaultNightReply);
  EXPECT_EQ(params->emo_settings.value()[0]["night_time"], ojson::parse("[0,0,0,0]"));
  EXPECT_TRUE(e->shows_sms());
  EXPECT_TRUE(placed(e->notion_title));
  EXPECT_TRUE(placed(e->numbers[0]));
  EXPECT_TRUE(e->notion_vars[0]->get());
  EXPECT_EQ(entries(e->numbers), (Texts{"13800001111", "", ""}));
  EXPECT_EQ(texts(e->orders), (Texts{"1", "2", "3"}));

  // Off-hours settings of the second row: the window shows the stored
  // ones; full-width digits and blanks are read as numbers.
  e->open_night_setting(1);
  EXPECT_EQ(title_of(e->edit_window), "夜间设置");
  EXPECT_EQ(entry_text(e->night_set_frame->start_hour_entry), "22");
  EXPECT_EQ(entry_text(e->night_set_frame->stop_hour_entry), "8");
  // "end-1c" leaves out the newline that a Tk text widget always keeps at its end.
  EXPECT_EQ(e->night_set_frame->edit_text.call({"get", "1.0", "end-1c"}), "夜里好");
  e->edit_window.destroy();
  // Blanks and newlines around the reply are trimmed, and the four fields are read as 22, 30, 9
  // and 0.
  NightSetFrame& n = night(*e, 1, "\n 夜间请留言 \n", {"２２", " 30 ", "9", "０"});
  // Keep a handle of our own, taken before sure() closes the window, so that the next check asks
  // about this very window.
  Widget night_window = e->edit_window;
  EXPECT_TRUE(n.sure());
  EXPECT_FALSE(night_window.exists());
  EXPECT_EQ(e->night_time[1], ojson::parse("[22,30,9,0]"));
  EXPECT_EQ(e->night_reply[1], "夜间请留言");
  // A window with real off-hours is accepted without a message, unlike the equal-hours case in the
  // next test.
  EXPECT_TRUE(rec.boxes.empty());
  // Params keeps the old window until the editor saves.
  EXPECT_EQ(params->emo_settings.value()[1]["night_time"], ojson::parse("[22,0,8,0]"));

  // The message zoom editor shows the row's description and keywords.
  e->edit_reply(2);
  EXPECT_EQ(title_of(e->edit_window), "请填写转交前的回复");
  EXPECT_EQ(e->edit_frame->notice, "情绪文字描述：批发\n关键词触发：量大");
  // The typed blanks and the newline are gone once sure() has copied the text into the row's
  // message field.
  e->edit_frame->edit_text.call({"insert", "1.0", "  马上为您转接 \n"});
  e->edit_frame->sure();
  EXPECT_EQ(entry_text(e->msgs[2]), "马上为您转接");

  // Delete the first row, add two: one filled, one left with its prepared message.
  e->del_relation(0);
  EXPECT_FALSE(placed(e->del_buttons[0]));
  EXPECT_FALSE(e->notion_vars[0]->get());
  EXPECT_EQ(entries(e->numbers)[0], "");
  e->add_relation();
  e->add_relation();
  EXPECT_EQ(texts(e->orders), (Texts{"1", "2", "3", "4", "5"}));
  // A new row starts with this message, yet the message alone does not keep it: the last row has
  // neither description nor keywords and is missing from the saved list.
  EXPECT_EQ(entry_text(e->msgs[3]), lq::apps::rules::kDefaultTransferMsg);
  EXPECT_EQ(e->del_buttons.size(), 3u);
  // The last "," is widened after the trimming, so the stored words end in "，".
  type_into(e->keywords[3], " 人工,投诉,");
  type_into(e->trans_to_shows[3], "人：店长");
  type_into(e->numbers[3], "13900002222");
  set_var(*e->notion_vars[3], true);

  e->save_relations();
  gui_test::settle();
  ASSERT_EQ(rec.messages(), (Texts{"成功，已保存至云端。"}));
  const std::string kNight = lq::apps::rules::kDefaultNightReply;
  // Each window and reply must travel with its own row. With editor row 0 deleted, night_time[1]
  // has to land in the first record, not the second.
  ojson want = ojson::parse(R"([
    {"no":"1","emo_content":"客户要差评","key_words":"","trans_to":"","msg":"","number":"","notice":false,
     "night_time":[22,30,9,0],"night_reply":"夜间请留言"},
    {"no":"2","emo_content":"批发","key_words":"量大","trans_to":"人：小李","msg":"马上为您转接","number":"","notice":false,
     "night_time":[0,0,0,0],"night_reply":""},
    {"no":"3","emo_content":"","key_words":"人工，投诉，","trans_to":"人：店长","number":"13900002222","notice":true,
     "night_time":[0,0,0,0]}])");
  // These two texts come from the constants, so a new wording needs no change here.
  want[2]["msg"] = lq::apps::rules::kDefaultTransferMsg;
  want[2]["night_reply"] = kNight;
  // Key order as stored: msg before number, night_reply last.
  ojson third;
  // The two keys assigned above were appended at the end of the object. Copying them in the stored
  // order matters because ojson keeps insertion order.
  for (const char* k : {"no", "emo_content", "key_words", "trans_to", "msg", "number", "notice", "night_time",
                        "night_reply"})
    third[k] = want[2][k];
  want[2] = third;
  EXPECT_EQ(params->emo_settings.value(), want);
  EXPECT_EQ(last_save()["emo_settings"], want);
  EXPECT_EQ(params->emos.get(), "1，客户要差评\n2，批发\n3，\n4，当前聊天状态不属于以上情景\n");

  auto q = reloaded();
  EXPECT_EQ(q->emo_settings.value(), want);
  auto hit = lq::scripts::match_scenario_keywords("我要投诉你们", q->emo_settings.value());
  ASSERT_TRUE(hit);
  // 投诉 is the second word of the record with "no" 3, which is index 2.
  EXPECT_EQ(hit->rule_index, 2u);
  auto again = open<EmoLevelSetupFrame>(*q);
  EXPECT_EQ(texts(again->orders), (Texts{"1", "2", "3"}));
  EXPECT_EQ(again->night_time[0], ojson::parse("[22,30,9,0]"));
}

TEST_F(ScenarioEditorTest, OffHoursOutsideTheClockIsRefusedWithNothingStored) {
  sign_in();
  auto e = open<EmoLevelSetupFrame>(*params);
  // The new row holds the default window and reply, which the checks below use to show that a
  // refusal changed nothing.
  e->add_relation();
  // One fault per set: start hour 24, minute 60, a negative stop hour, an empty field and a
  // fraction.
  const std::array<std::string, 4> refused[] = {
      {"24", "0", "9", "30"}, {"22", "60", "9", "30"}, {"22", "0", "-1", "30"}, {"22", "0", "9", ""}, {"9.5", "0", "9", "0"}};
  for (const auto& numbers : refused) {
    SCOPED_TRACE(numbers[0] + " " + numbers[1] + " " + numbers[2] + " " + numbers[3]);
    // Cleared on each turn, since the checks expect exactly one box and read it at index 0.
    rec.boxes.clear();
    NightSetFrame& n = night(*e, 0, "新的夜间回复", numbers);
    Widget w = e->edit_window;
    EXPECT_FALSE(n.sure());
    ASSERT_EQ(rec.boxes.size(), 1u);
    EXPECT_EQ(rec.boxes[0].kind, "error");
    EXPECT_EQ(rec.boxes[0].message, lq::apps::rules::kBadNightTime);
    // The box belongs to the settings window, not to the editor behind it.
    EXPECT_EQ(rec.boxes[0].parent, w.path());
    EXPECT_TRUE(w.exists());  // the seller can correct it
    EXPECT_EQ(e->night_time[0], ojson::parse("[0,0,0,0]"));
    // The reply typed was fine by itself, but it is not stored without a valid window: both change
    // together or not at all.
    EXPECT_EQ(e->night_reply[0], lq::apps::rules::kDefaultNightReply);
    // A refused window stays open, so the test closes it before the next turn opens another.
    w.destroy();
  }

  // Equal hours: stored, and the seller is told that this means no off-hours.
  rec.boxes.clear();
  // 22:00 to 22:45 lies within the clock, so sure() succeeds. The message is only a notice, not a
  // refusal.
  EXPECT_TRUE(night(*e, 0, "夜间", {"22", "0", "22", "45"}).sure());
  EXPECT_EQ(e->night_time[0], ojson::parse("[22,0,22,45]"));
  EXPECT_EQ(rec.messages(), (Texts{lq::apps::rules::kNoOffHours}));
  // Closed through the title bar: nothing changes.
  night(*e, 0, "别的", {"1", "2", "3", "4"});
  e->edit_window.destroy();
  EXPECT_EQ(e->night_time[0], ojson::parse("[22,0,22,45]"));
  EXPECT_EQ(e->night_reply[0], "夜间");
}

TEST_F(ScenarioEditorTest, ContactLinkDistributionHidesTheSmsColumnsAndKeepsStoredNotices) {
  sign_in();
  // Set before the editor is opened, this agent is what makes shows_sms() false.
  params->agent.set(params->contact_link_agent);
  params->emo_settings.set(ojson::parse(R"([{"no":"1","emo_content":"要联系方式","key_words":"","trans_to":"",
      "msg":"","number":"13800001111","notice":true,"night_time":[0,0,0,0],"night_reply":""}])"));
  auto e = open<EmoLevelSetupFrame>(*params);
  EXPECT_FALSE(e->shows_sms());
  EXPECT_FALSE(placed(e->notion_title));
  EXPECT_FALSE(placed(e->notion_switchs[0]));
  EXPECT_FALSE(placed(e->numbers[0]));
  EXPECT_TRUE(placed(e->night_buttons[0]));
  const auto& s = *e->sample_frame;
  EXPECT_FALSE(placed(s.notion_title));
  EXPECT_FALSE(placed(s.notion_number));
  // The example table leaves out the same SMS columns, and its delete title is then expected in
  // column 6.
  EXPECT_EQ(grid_option(s.delete_title, "-column"), "6");
  for (size_t i = 0; i < s.numbers.size(); ++i) {
    EXPECT_FALSE(placed(s.numbers[i]));
    EXPECT_FALSE(placed(s.notion_switchs[i]));
  }
  e->add_relation();
  type_into(e->emo_names[1], "新情景");
  e->save_relations();
  gui_test::settle();
  ASSERT_EQ(rec.messages(), (Texts{"成功，已保存至云端。"}));
  const ojson saved = params->emo_settings.value();
  // Hidden must not mean cleared: the save carries the number and the notice of a loaded row
  // through, although the seller cannot see either.
  EXPECT_EQ(saved[0]["number"], "13800001111");
  EXPECT_EQ(saved[0]["notice"], true);
  // A row added while the columns are hidden still gets both keys, with an empty number and the
  // notice off.
  EXPECT_EQ(saved[1]["number"], "");
  EXPECT_EQ(saved[1]["notice"], false);

  // The panel's explanation leaves SMS alerts out.
  EmoLevelFrame panel(new_window(), *params, rec.hooks());
  EXPECT_EQ(panel.notion_text.call({"get", "1.0", "end-1c"}),
            "当与客户的聊天状态触发某一情景时实施转交等。可自然语言描述情景，也可以关键词触发。");
}

TEST_F(RulesGuiTest, ExampleTableShowsSevenDisabledRows) {
  EmoLevelSetupSampleFrame s(new_window(), "00000000001", "contact", {"-text", "以下是示例说明"});
  // An ASSERT, because the checks below index up to row 6.
  ASSERT_EQ(s.orders.size(), 7u);
  EXPECT_EQ(texts(s.orders), Texts(7, "示例"));
  // The examples show that one trigger is enough: rows 2 to 4 have no keywords, rows 5 and 6 no
  // description.
  EXPECT_EQ(entries(s.keywords)[2], "");
  EXPECT_EQ(entries(s.keywords)[3], "");
  EXPECT_EQ(entries(s.keywords)[4], "");
  EXPECT_EQ(entries(s.emo_names)[5], "");
  EXPECT_EQ(entries(s.emo_names)[6], "");
  EXPECT_EQ(entries(s.numbers)[5], entries(s.numbers)[1]);
  Texts people;
  for (size_t i : {1u, 2u, 5u, 6u}) people.push_back(entry_text(s.trans_to_shows[i]));
  // Sorting comes first because std::unique only finds equal neighbours; when it returns the end,
  // no name occurs twice.
  std::sort(people.begin(), people.end());
  EXPECT_EQ(std::unique(people.begin(), people.end()), people.end());  // four different people
  for (size_t i = 0; i < 7; ++i) {
    // Counted from 0, rows 1, 4 and 5 have the alert on, and exactly these carry a phone number.
    const bool on = i == 1 || i == 4 || i == 5;
    EXPECT_EQ(s.notion_switchs[i].call({"instate", "selected"}), on ? "1" : "0") << i;
    EXPECT_EQ(entry_text(s.numbers[i]).empty(), !on) << i;
    // Every control of an example row must be disabled, so that the seller cannot edit it like a
    // real rule.
    for (const auto* list : {&s.emo_names, &s.keywords, &s.trans_to_shows, &s.notion_switchs, &s.numbers, &s.del_buttons})
      EXPECT_EQ((*list)[i].call({"instate", "disabled"}), "1") << i;
    EXPECT_TRUE(placed(s.numbers[i]));
  }
  // The explanation text is the exception and stays in the normal state.
  EXPECT_EQ(s.text.cget("-state"), "normal");
}

}  // namespace
}  // namespace rules_test
