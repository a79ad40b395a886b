// The knowledge entries window under Xvfb against the stand-in: paging,
// search, the entry windows, the settings and the deletion of the knowledge
// base, opened through the knowledge-base panel's hook.
#include "apps_dataset_detail/fixture.h"

#include "apps/data_pool/logic.h"
#include "widgets/scrollable_text_frame.h"

namespace apps_dataset_detail_test {
namespace {

const auto* const kEnv = ::testing::AddGlobalTestEnvironment(new apps_main_test::GuiEnv);

using gui_test::grid_option;
using gui_test::press;
using gui_test::text_of;
using gui_test::title_of;
using gui_test::type_into;
using lq::widgets::ChangePageFrame;

std::string label_of(const DatasetDetailFrame& w) { return text_of(w.change_page_frame->page_info_label); }
// A press of the page bar, and the page's read.
void turn(DatasetDetailFrame& w, void (ChangePageFrame::*go)()) {
  ((*w.change_page_frame).*go)();
  gui_test::settle();
}

TEST_F(EntriesTest, PagesThroughSixtyEntriesAndSearchesThem) {
  ojson d = new_dataset(60);
  DatasetDetailFrame& w = open(d);
  EXPECT_EQ(title_of(pools->dataset_detail_window), d["dataset_name"]);
  EXPECT_EQ(w.caption(), lq::apps::dataset_detail::title_caption(d["dataset_name"]));
  // Page 1: the 25 newest, the add button first, the bar after the last card.
  ASSERT_EQ(w.info_cards.size(), 25u);
  EXPECT_EQ(w.info_cards[0]->q, "条目60");
  EXPECT_EQ(w.info_cards[0]->q_text->get_text(), "条目60");
  EXPECT_EQ(w.info_cards[0]->a_text->get_text(), "答案60");
  EXPECT_EQ(w.info_cards[0]->frame.cget("-text"), "id:" + w.info_cards[0]->id);
  EXPECT_EQ(grid_option(w.add_button, "-row"), "0");
  EXPECT_EQ(grid_option(w.add_button, "-column"), "0");
  EXPECT_EQ(grid_option(w.change_page_frame->frame, "-row"), "8");
  EXPECT_EQ(grid_option(w.change_page_frame->frame, "-column"), "2");
  EXPECT_EQ(label_of(w), "当前页码: 1, 总页码：3, 总数据条数: 60");

  // Earlier than page 1 there is nothing: no request.
  turn(w, &ChangePageFrame::go_to_prev_page);
  EXPECT_EQ(requests_to("/api/core/dataset/data/list"), 1u);
  turn(w, &ChangePageFrame::go_to_next_page);
  EXPECT_EQ(w.page_num, 2);
  EXPECT_EQ(w.info_cards.front()->q, "条目35");
  EXPECT_EQ(label_of(w), "当前页码: 2, 总页码：3 , 总数据条数: 60");
  turn(w, &ChangePageFrame::go_to_last_page);
  ASSERT_EQ(w.info_cards.size(), 10u);
  EXPECT_EQ(w.info_cards.back()->q, "条目01");
  // Ten cards: the bar in cell 11.
  EXPECT_EQ(grid_option(w.change_page_frame->frame, "-row"), "3");
  EXPECT_EQ(grid_option(w.change_page_frame->frame, "-column"), "2");
  size_t before = requests_to("/api/core/dataset/data/list");
  turn(w, &ChangePageFrame::go_to_next_page);
  EXPECT_EQ(requests_to("/api/core/dataset/data/list"), before);
  EXPECT_EQ(w.page_num, 3);

  // A search (trimmed of Unicode white space) is the service's: page 1 of
  // the matches, and paging keeps it.
  type_into(w.search_entry, "\u3000条目0 ");
  press(w.search_button);
  EXPECT_EQ(w.search_text, "条目0");
  EXPECT_EQ(w.page_num, 1);
  EXPECT_EQ(card_questions(w), (std::vector<std::string>{"条目09", "条目08", "条目07", "条目06", "条目05", "条目04",
                                                        "条目03", "条目02", "条目01"}));
  EXPECT_EQ(w.caption(), "已显示“条目0”的搜索结果，如果想要显示所有数据请点击灰色按钮“显示全部”");
  EXPECT_EQ(label_of(w), "当前页码: 1, 总页码：1, 总数据条数: 9");
  auto last = server().requests().back();
  EXPECT_EQ(ojson::parse(last.body)["searchText"], "条目0");

  // "显示全部" lists everything again; the entry keeps what was typed.
  press(w.search_remove_button);
  EXPECT_EQ(w.total_data_num, 60);
  EXPECT_EQ(w.caption(), lq::apps::dataset_detail::title_caption(d["dataset_name"]));
  EXPECT_EQ(gui_test::entry_text(w.search_entry), "\u3000条目0 ");
}

TEST_F(EntriesTest, AnEmptyKnowledgeBaseShowsTheAddButtonAndTheBar) {
  DatasetDetailFrame& w = open(new_dataset(0));
  EXPECT_TRUE(w.info_cards.empty());
  EXPECT_EQ(w.max_page_num, 0);
  EXPECT_EQ(grid_option(w.change_page_frame->frame, "-row"), "0");
  EXPECT_EQ(grid_option(w.change_page_frame->frame, "-column"), "1");
  EXPECT_EQ(label_of(w), "当前页码: 1, 总页码：0, 总数据条数: 0");
  turn(w, &ChangePageFrame::go_to_last_page);
  EXPECT_EQ(w.page_num, 1);
}

// A window made narrower than three cards lays its page out in as many
// whole columns as it shows, in the order of the cells, and a wider one in
// three again: no card is ever cut at the card area's edge.
TEST_F(EntriesTest, ANarrowerWindowShowsFewerColumnsOfWholeCards) {
  DatasetDetailFrame& w = open(new_dataset(10));
  const Widget window = pools->dataset_detail_window;
  const Widget canvas = w.info_container->canvas;
  lq::tk::App::get().update();
  ASSERT_EQ(w.shown_columns(), 3);
  const int cell = w.info_cards[0]->frame.winfo_int("width") + 10;
  const int beside = window.winfo_int("width") - canvas.winfo_int("width");  // the window's other columns
  struct Case {
    int cells;  // the card area's width in cells, less a few pixels
    int columns;
  };
  for (const Case& c : {Case{3, 2}, Case{2, 1}, Case{1, 1}, Case{4, 3}}) {
    SCOPED_TRACE(c.cells);
    lq::tk::wm_set_geometry(window, std::to_string(beside + c.cells * cell - 5) + "x" + window.winfo("height"));
    lq::tk::App::get().update();
    ASSERT_EQ(w.shown_columns(), c.columns) << canvas.winfo("width");
    std::vector<Widget> items{w.add_button};
    for (const auto& card : w.info_cards) items.push_back(card->frame);
    items.push_back(w.change_page_frame->frame);
    for (int k = 0; k < static_cast<int>(items.size()); ++k) {
      EXPECT_EQ(grid_option(items[k], "-row"), std::to_string(k / c.columns)) << k;
      EXPECT_EQ(grid_option(items[k], "-column"), std::to_string(k % c.columns)) << k;
    }
    const int left = canvas.winfo_int("rootx"), right = left + canvas.winfo_int("width");
    for (const auto& card : w.info_cards) {
      const int x = card->frame.winfo_int("rootx");
      EXPECT_GE(x, left);
      EXPECT_LE(x + card->frame.winfo_int("width"), right);
    }
  }
}

TEST_F(EntriesTest, AFailedPageRequestKeepsThePageAndSaysSo) {
  ojson d = new_dataset(30);
  DatasetDetailFrame& w = open(d);
  server().set_fault("/api/core/dataset/data/list", FaultSpec{Fault::down});
  turn(w, &ChangePageFrame::go_to_next_page);
  EXPECT_EQ(w.page_num, 1);
  ASSERT_EQ(w.info_cards.size(), 25u);
  EXPECT_EQ(w.info_cards[0]->q, "条目30");
  EXPECT_EQ(label_of(w), "当前页码: 1, 总页码：2 , 总数据条数: 30");
  ASSERT_EQ(seen.boxes.size(), 1u);
  EXPECT_EQ(seen.boxes[0].kind, "error");
  EXPECT_EQ(seen.boxes[0].message, "读取知识库内容失败，请检查网络后重试");
  // A search that cannot be made leaves the listing and its caption alone.
  type_into(w.search_entry, "条目1");
  press(w.search_button);
  EXPECT_EQ(w.search_text, "");
  EXPECT_EQ(w.total_data_num, 30);
  EXPECT_EQ(w.caption(), lq::apps::dataset_detail::title_caption(d["dataset_name"]));
  server().clear_faults();
  turn(w, &ChangePageFrame::go_to_next_page);
  EXPECT_EQ(w.page_num, 2);
  EXPECT_EQ(w.info_cards.size(), 5u);
}

TEST_F(EntriesTest, AnEntryIsOpenedChangedAndDeletedOnTheService) {
  ojson d = new_dataset(3);
  const std::string coll = d["collection_id"];
  DatasetDetailFrame& w = open(d);
  // A search in force is dropped by the reload after a change.
  type_into(w.search_entry, "条目02");
  press(w.search_button);
  ASSERT_EQ(w.info_cards.size(), 1u);
  w.info_cards[0]->open_data_info_detail_window();
  auto detail = w.info_cards[0]->data_info_detail_frame;
  Widget window = w.info_cards[0]->data_info_detail_window;
  EXPECT_EQ(title_of(window), "知识详情");
  EXPECT_EQ(detail->q_text->get_text(), "条目02");

  // Unchanged: nothing sent.
  press(detail->detail_button);
  EXPECT_EQ(seen.messages(), (std::vector<std::string>{"未检测到更改"}));
  // A blank question (Unicode white space) is refused.
  detail->q_text->replace_text(" \u3000\t\n");
  press(detail->detail_button);
  EXPECT_EQ(seen.messages().back(),
            "第一个编辑框必须填写！如果想要词条知识作为描述型知识，请将知识内容填入到第一个编辑框内，第二个编辑框留空");
  EXPECT_EQ(requests_to("/api/core/dataset/data/update"), 0u);

  // A refusal keeps the window and what was typed.
  server().set_fault("/api/core/dataset/data/update", FaultSpec{Fault::refuse, 0, 500, "数据不存在"});
  detail->q_text->replace_text("\u3000改过的问题\n");
  detail->a_text->replace_text("");
  press(detail->detail_button);
  EXPECT_EQ(seen.boxes.back().kind, "error");
  EXPECT_EQ(seen.boxes.back().title, "错误提示");
  EXPECT_EQ(seen.boxes.back().message, "数据不存在");
  EXPECT_TRUE(window.exists());
  server().clear_faults();

  // Saved trimmed, with an empty answer; the window closes and the entries
  // window lists everything again.
  press(detail->detail_button);
  EXPECT_FALSE(window.exists());
  ojson listed = service_entries(coll, "改过的问题");
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0]["q"], "改过的问题");
  EXPECT_EQ(listed[0]["a"], "");
  ASSERT_TRUE(pump_until([&] { return w.info_cards.size() == 3u; }));
  EXPECT_EQ(w.search_text, "");
  EXPECT_EQ(w.caption(), lq::apps::dataset_detail::title_caption(d["dataset_name"]));
  EXPECT_EQ(w.info_cards[1]->q, "改过的问题");

  // Deleting asks first; "取消" keeps it.
  w.info_cards[1]->open_data_info_detail_window();
  detail = w.info_cards[1]->data_info_detail_frame;
  window = w.info_cards[1]->data_info_detail_window;
  seen.answers = {"取消"};
  press(detail->delete_button);
  EXPECT_EQ(seen.questions.back(), "删除后将无法找回，确认要删除此条知识吗？");
  EXPECT_TRUE(window.exists());
  EXPECT_EQ(service_entries(coll).size(), 3u);
  seen.answers = {"确认删除"};
  press(detail->delete_button);
  EXPECT_FALSE(window.exists());
  EXPECT_EQ(service_entries(coll, "改过的问题").size(), 0u);
  ASSERT_TRUE(pump_until([&] { return w.info_cards.size() == 2u; }));
}

TEST_F(EntriesTest, AnEntryIsAddedWithItsQuestionTrimmed) {
  ojson d = new_dataset(1);
  DatasetDetailFrame& w = open(d);
  press(w.add_button);
  Widget window = w.add_data_window;
  auto& add = *w.add_link_frame;
  EXPECT_EQ(title_of(window), "添加知识");
  EXPECT_EQ(window.winfo("parent"), pools->dataset_detail_window.path());

  add.q_text->replace_text("\u3000\u2003 \n");
  press(add.detail_button);
  EXPECT_EQ(seen.messages().size(), 1u);
  EXPECT_EQ(requests_to("/api/core/dataset/data/pushData"), 0u);

  add.q_text->replace_text("\u3000 新的 问题\u00a0\n");
  add.a_text->replace_text("\t新的回答 ");
  press(add.detail_button);
  EXPECT_FALSE(window.exists());
  ojson pushed = ojson::parse(server().requests().back().body);
  EXPECT_EQ(pushed["data"], ojson::parse(R"([{"q": "新的 问题", "a": "新的回答"}])"));
  ASSERT_TRUE(pump_until([&] { return w.info_cards.size() == 2u; }));
  EXPECT_EQ(w.info_cards[0]->q, "新的 问题");

  // "取消" closes without sending.
  press(w.add_button);
  window = w.add_data_window;
  press(w.add_link_frame->delete_button);
  EXPECT_FALSE(window.exists());
  EXPECT_EQ(requests_to("/api/core/dataset/data/pushData"), 1u);
}

// An entry whose addition was answered too late is found in the knowledge
// base and the window closes as after any addition. When it is not found
// (yet), or the entries cannot be read, the window says it is not known and
// keeps the texts, and pressing again first looks for the entry among the
// entries that came since the first press: it is never added twice, and an
// equal entry that was there before does not count.
// The knowledge base's settings saved without an answer show what is stored.
TEST_F(EntriesTest, AnAdditionOrASaveWithoutAnAnswerIsCheckedNotRepeated) {
  params->request->set_timeout_scale(0.4);  // limits of 2 s
  const FaultSpec late{Fault::late, 3000};
  const char* kPush = "/api/core/dataset/data/pushData";
  const char* kList = "/api/core/dataset/data/list";
  const std::string kNotKnown = "服务器未及时回应，未能确认知识是否已添加。请稍后重新打开知识库窗口查看";
  ojson d = new_dataset(1);
  DatasetDetailFrame& w = open(d);
  auto count = [&](const std::string& q) {
    size_t n = 0;
    for (const auto& e : service_entries(d["collection_id"])) n += e["q"] == q;
    return n;
  };

  server().set_fault(kPush, late);
  press(w.add_button);
  Widget window = w.add_data_window;
  w.add_link_frame->q_text->replace_text("迟到的问题");
  press(w.add_link_frame->detail_button);
  EXPECT_FALSE(window.exists());
  EXPECT_TRUE(seen.boxes.empty());
  EXPECT_EQ(count("迟到的问题"), 1u);
  // The entries window's reload after an addition reads entries too: it is
  // over before the next addition's requests are held and counted.
  size_t shown = 2;
  ASSERT_TRUE(pump_until([&] { return w.info_cards.size() == shown; }));
  gui_test::settle();

  FaultSpec held{Fault::held};
  held.release_after = kList;
  held.times = 1;
  FaultSpec unreadable{Fault::down};
  unreadable.skip = 1;  // the entries are read before the press sends, not after
  struct Case {
    const char* name;
    FaultSpec push, list;
    const char* q;
    const char* a;
    size_t sent_again;  // by the second press
  } cases[] = {
      {"stored after the read-back", held, {}, "后到的问题", "", 0},
      {"stored, the entries unreadable", late, unreadable, "不知道的问题", "", 0},
      {"dropped, an equal entry there before", FaultSpec{Fault::down}, {}, "条目01", "答案01", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    seen.boxes.clear();
    const size_t before = count(c.q);
    server().set_fault(kPush, c.push);
    server().set_fault(kList, c.list);
    press(w.add_button);
    window = w.add_data_window;
    auto add = w.add_link_frame;
    add->q_text->replace_text(c.q);
    add->a_text->replace_text(c.a);
    press(add->detail_button);
    EXPECT_TRUE(window.exists());
    EXPECT_EQ(seen.messages(), std::vector<std::string>{kNotKnown});
    server().clear_faults();
    server().clear_requests();
    press(add->detail_button);
    EXPECT_FALSE(window.exists());
    EXPECT_EQ(requests_to(kPush), c.sent_again);
    EXPECT_EQ(count(c.q), before + 1);
    ASSERT_TRUE(pump_until([&] { return w.info_cards.size() == shown + 1; }));
    ++shown;
    gui_test::settle();
  }

  // The prompt saved, answered too late: the record read back holds it.
  w.prompt_text->replace_text("迟到的提示词");
  server().set_fault("/savesettings", late);
  press(w.save_button);
  EXPECT_EQ(seen.messages().back(), "设置成功");
  EXPECT_EQ((*lq::apps::data_pool::find_dataset(*params->datasets.get(), d["dataset_name"]))["system_prompt"],
            "迟到的提示词");
}

TEST_F(EntriesTest, ModelAndPromptAreSavedOnlyWhenTheServiceTakesThem) {
  ojson d = new_dataset(0);
  DatasetDetailFrame& w = open(d);
  auto models = params->models.get();
  auto prompts = params->prompts.get();
  ASSERT_GE(models->size(), 2u);
  ASSERT_GE(prompts->size(), 1u);
  EXPECT_EQ(w.prompt_text->get_text(), "原来的提示词");
  EXPECT_EQ(text_of(w.delete_dataset_button), "删除知识库：" + d["dataset_name"].get<std::string>());

  // White space added at the ends is no change.
  w.prompt_text->replace_text(" 原来的提示词\n");
  if (gui_test::entry_text(w.model_select).empty()) type_into(w.model_select, (*models)[0]["name"]);
  press(w.save_button);
  // A model not among the options counts as the first option's.
  ojson live = *lq::apps::data_pool::find_dataset(*params->datasets.get(), d["dataset_name"]);
  if (live["model"] == (*models)[0]["model"]) { EXPECT_EQ(seen.messages().back(), "未检查到更改内容"); }

  // A template fills the box after the seller confirms.
  type_into(w.default_prompt_select, (*prompts)[0]["name"].get<std::string>());
  seen.answers = {"确认覆盖"};
  lq::tk::App::get().call({"event", "generate", w.default_prompt_select.path(), "<<ComboboxSelected>>"});
  EXPECT_EQ(w.prompt_text->get_text(), (*prompts)[0]["system_prompt"]);

  // A refused save keeps the old values and says why.
  type_into(w.model_select, (*models)[1]["name"]);
  w.prompt_text->replace_text("新的提示词");
  server().set_fault("/savesettings", FaultSpec{Fault::refuse, 0, 0, "保存太频繁"});
  press(w.save_button);
  EXPECT_EQ(seen.boxes.back().kind, "error");
  EXPECT_EQ(seen.boxes.back().message, "保存太频繁");
  live = *lq::apps::data_pool::find_dataset(*params->datasets.get(), d["dataset_name"]);
  EXPECT_EQ(live["system_prompt"], "原来的提示词");
  server().clear_faults();

  press(w.save_button);
  EXPECT_EQ(seen.messages().back(), "设置成功");
  live = *lq::apps::data_pool::find_dataset(*params->datasets.get(), d["dataset_name"]);
  EXPECT_EQ(live["model"], (*models)[1]["model"]);
  EXPECT_EQ(live["system_prompt"], "新的提示词");
  press(w.save_button);
  EXPECT_EQ(seen.messages().back(), "未检查到更改内容");
  // The service keeps them.
  ASSERT_EQ(params->get_user_data(), "读取成功");
  live = *lq::apps::data_pool::find_dataset(*params->datasets.get(), d["dataset_name"]);
  EXPECT_EQ(live["system_prompt"], "新的提示词");
}

// The panel's button opens the knowledge base as it stands now: after a
// save, a window opened again shows the saved model and prompt, and saving
// it unchanged sends nothing back.
TEST_F(EntriesTest, AKnowledgeBaseOpenedAgainShowsWhatWasSaved) {
  ojson d = new_dataset(0);
  auto models = params->models.get();
  ASSERT_GE(models->size(), 2u);
  DatasetDetailFrame& first = open(d);
  type_into(first.model_select, (*models)[1]["name"]);
  first.prompt_text->replace_text("保存后的提示词");
  press(first.save_button);
  ASSERT_EQ(seen.messages().back(), "设置成功");

  DatasetDetailFrame& again = open(d);
  ASSERT_NE(&again, &first);
  EXPECT_EQ(again.prompt_text->get_text(), "保存后的提示词");
  EXPECT_EQ(gui_test::entry_text(again.model_select), (*models)[1]["name"]);
  server().clear_requests();
  press(again.save_button);
  EXPECT_EQ(seen.messages().back(), "未检查到更改内容");
  EXPECT_EQ(requests_to("/savesettings"), 0u);
}

TEST_F(EntriesTest, DeletingTheKnowledgeBaseCountsOnlyWhenTheServiceDidIt) {
  ojson d = new_dataset(0);
  // It is the default, and a relation names it.
  params->goods_settings.set(ojson::array(
      {{{"full_title", ""}, {"dataset_name", d["dataset_name"]}, {"format_title", ""}, {"key_words", ""},
        {"api_key", d["api_key"]}},
       {{"full_title", "商品"}, {"dataset_name", d["dataset_name"]}, {"format_title", "商品"}, {"key_words", "k"},
        {"api_key", d["api_key"]}}}));
  params->default_datasets.set(ojson::array(
      {{{"nick_name", "未指定时使用"}, {"dataset_name", d["dataset_name"]}, {"api_key", d["api_key"]}}}));
  DatasetDetailFrame& w = open(d);
  Widget window = pools->dataset_detail_window;
  const size_t pools_before = pools->pool_shows.size();

  // Not confirmed: nothing happens.
  press(w.delete_dataset_button);
  EXPECT_EQ(seen.questions.back(),
            "即将删除知识库：" + d["dataset_name"].get<std::string>() + "，删除后将无法找回！");
  EXPECT_EQ(requests_to("/deletedataset"), 0u);

  // Refused by the service: its message, and the knowledge base stays.
  server().set_fault("/deletedataset", FaultSpec{Fault::refuse, 0, 0, "知识库信息不一致"});
  seen.answers = {"确认删除"};
  press(w.delete_dataset_button);
  EXPECT_EQ(seen.boxes.back().message, "知识库信息不一致");
  EXPECT_TRUE(lq::apps::data_pool::find_dataset(*params->datasets.get(), d["dataset_name"]));
  EXPECT_TRUE(window.exists());
  server().clear_faults();

  seen.answers = {"确认删除"};
  press(w.delete_dataset_button);
  EXPECT_FALSE(window.exists());
  EXPECT_FALSE(lq::apps::data_pool::find_dataset(*params->datasets.get(), d["dataset_name"]));
  EXPECT_EQ(pools->pool_shows.size(), pools_before - 1);
  // No default is left behind that names the deleted knowledge base.
  auto goods = params->goods_settings.get();
  EXPECT_EQ((*goods)[0]["api_key"], "");
  EXPECT_EQ((*goods)[1]["api_key"], "");
  EXPECT_EQ((*goods)[1]["key_words"], "k");
  EXPECT_EQ((*params->default_datasets.get())[0]["api_key"], "");
  ASSERT_EQ(params->get_user_data(), "读取成功");
  EXPECT_FALSE(lq::apps::data_pool::find_dataset(*params->datasets.get(), d["dataset_name"]));
  EXPECT_EQ((*params->goods_settings.get())[0]["dataset_name"], "");
}

TEST_F(EntriesTest, TwoWindowsOpenTheNewerOneIsReloadedAndCentredOver) {
  ojson d = new_dataset(2);
  DatasetDetailFrame& older = open(d);
  DatasetDetailFrame& newer = open(d);
  ASSERT_NE(&older, &newer);
  type_into(newer.search_entry, "条目01");
  press(newer.search_button);
  ASSERT_EQ(newer.info_cards.size(), 1u);
  // An entry added from the older window reloads the newer one.
  press(older.add_button);
  EXPECT_EQ(older.add_data_window.winfo("parent"), pools->dataset_detail_window.path());
  older.add_link_frame->q_text->replace_text("第三条");
  press(older.add_link_frame->detail_button);
  ASSERT_TRUE(pump_until([&] { return newer.info_cards.size() == 3u; }));
  EXPECT_EQ(older.info_cards.size(), 2u);
  // Closed by the seller: a later reload finds nothing to do.
  pools->dataset_detail_window.destroy();
  older.info_cards[0]->open_data_info_detail_window();
  auto detail = older.info_cards[0]->data_info_detail_frame;
  detail->q_text->replace_text("改了");
  press(detail->detail_button);
  lq::tk::App::get().update();
  EXPECT_EQ(seen.boxes.size(), 0u);
}

}  // namespace
}  // namespace apps_dataset_detail_test
