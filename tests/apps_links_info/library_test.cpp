// The product-information library under Xvfb against the stand-in: the
// library window opened through the knowledge-base panel's hook, its entry
// windows and its spreadsheet import, and the reply pipeline quoting what
// the library holds.
#include "apps_dataset_detail/fixture.h"

#include <set>

#include "apps/links_info/links_info_frame.h"
#include "apps/links_info/links_info_update_file_frame.h"
#include "base/clock.h"
#include "scripts/tester.h"

namespace apps_links_info_test {
namespace {

const auto* const kEnv = ::testing::AddGlobalTestEnvironment(new apps_main_test::GuiEnv);

using apps_dataset_detail_test::EntriesTest;
using apps_dataset_detail_test::Fault;
using apps_dataset_detail_test::FaultSpec;
using apps_dataset_detail_test::Widget;
using apps_main_test::pump_until;
using gui_test::grid_option;
using gui_test::press;
using gui_test::text_of;
using gui_test::title_of;
using gui_test::type_into;
using lq::apps::links_info::LinksInfoFrame;
using lq::apps::links_info::LinksInfoUpdateFileFrame;
using ojson = nlohmann::ordered_json;
using sheet_test::Cell;
namespace fs = std::filesystem;

constexpr const char* kSearchCaptionEnd = "”的搜索结果，如果想要显示所有数据请点击灰色按钮“显示全部”";

class LibraryTest : public EntriesTest {
 protected:
  void SetUp() override {
    EntriesTest::SetUp();
    // Every test starts from an empty library on the service.
    for (const auto& e : *params->links_info.get())
      params->save_links_info(e["index"], "", "", "delete");
    params->links_info.set(ojson::array());
    server().clear_requests();
  }

  LinksInfoFrame& open_library() {
    if (!library_panel) {
      lq::apps::data_pool::DataPoolHooks h;
      h.links_info_frame = [this](const Widget& window, lq::params::Params& p,
                                  const lq::apps::data_pool::PanelLinks& links) {
        auto f = LinksInfoFrame::make(window, p, seen.hooks(), links);
        return lq::apps::data_pool::WindowContent{f->frame, f};
      };
      library_panel = std::make_shared<lq::apps::My_Data_Pools>(lq::tk::root(), *params, h);
    }
    press(library_panel->links_info_button);
    auto f = LinksInfoFrame::of(library_panel->links_info_frame);
    EXPECT_TRUE(f);
    return *f;
  }
  void TearDown() override {
    library_panel.reset();
    EntriesTest::TearDown();
  }

  // The service's library, as a fresh sign-in would load it.
  ojson service_library() {
    EXPECT_EQ(params->get_user_data(), "读取成功");
    return params->links_info.value();
  }
  std::vector<std::string> card_titles(const LinksInfoFrame& w) const {
    std::vector<std::string> out;
    for (const auto& c : w.info_cards) out.push_back(c->title);
    return out;
  }
  // Adds an entry through the new-entry window.
  void add(LinksInfoFrame& w, const std::string& titles, const std::string& info) {
    press(w.add_button);
    w.add_link_info_frame->title_text->replace_text(titles);
    w.add_link_info_frame->info_text->replace_text(info);
    press(w.add_link_info_frame->detail_button);
  }

  std::shared_ptr<lq::apps::My_Data_Pools> library_panel;
};

TEST_F(LibraryTest, EntriesAreAddedSearchedChangedAndDeleted) {
  LinksInfoFrame& w = open_library();
  EXPECT_EQ(title_of(library_panel->links_info_window), "商品信息库管理");
  EXPECT_TRUE(w.info_cards.empty());
  EXPECT_EQ(grid_option(w.change_page_frame->frame, "-column"), "1");
  EXPECT_EQ(text_of(w.change_page_frame->page_info_label), "当前页码: 1, 总页码：0, 总数据条数: 0");

  // Blank and too long texts are refused without a request.
  press(w.add_button);
  Widget window = w.add_link_info_window;
  EXPECT_EQ(title_of(window), "添加商品信息");
  EXPECT_EQ(window.winfo("parent"), library_panel->links_info_window.path());
  w.add_link_info_frame->title_text->replace_text(" ,，\n");
  w.add_link_info_frame->info_text->replace_text("资料");
  press(w.add_link_info_frame->detail_button);
  EXPECT_EQ(seen.messages().back(), "无法添加空白信息");
  std::string long_text(3001, 'x');
  w.add_link_info_frame->title_text->replace_text("");
  w.add_link_info_frame->info_text->replace_text(" " + long_text + " ");
  press(w.add_link_info_frame->detail_button);
  EXPECT_EQ(seen.boxes.back().kind, "error");
  EXPECT_EQ(seen.messages().back(), "单条信息不宜超过3000字，请整理您的内容。可以新建一条另外存储。");
  press(w.add_link_info_frame->delete_button);
  EXPECT_FALSE(window.exists());
  EXPECT_EQ(requests_to("/savelinksinfo"), 0u);

  add(w, " 红色外套,蓝色外套，\n", "\u3000纯棉面料，可机洗\n");
  add(w, "*", "全店包邮");
  add(w, "Shoe", "Leather shoe");
  EXPECT_EQ(card_titles(w), (std::vector<std::string>{"Shoe", "*", "红色外套，蓝色外套"}));
  EXPECT_EQ(w.info_cards[2]->frame.cget("-text"), "编号：0");
  EXPECT_EQ(w.info_cards[2]->info_text->get_text(), "纯棉面料，可机洗");
  ojson stored = service_library();
  ASSERT_EQ(stored.size(), 3u);
  EXPECT_EQ(stored[0], ojson::parse(R"({"format_titles": ["红色外套", "蓝色外套"], "info": "纯棉面料，可机洗", "index": 0})"));
  EXPECT_EQ(stored[2]["index"], 2);

  // The search is case-sensitive; nothing found shows an empty page under
  // the search caption.
  type_into(w.search_entry, " Shoe\u3000");
  press(w.search_button);
  EXPECT_EQ(card_titles(w), (std::vector<std::string>{"Shoe"}));
  EXPECT_EQ(w.caption(), std::string("已显示“Shoe") + kSearchCaptionEnd);
  type_into(w.search_entry, "SHOE");
  press(w.search_button);
  EXPECT_TRUE(w.info_cards.empty());
  EXPECT_EQ(w.total_data_num, 0);
  EXPECT_EQ(w.caption(), std::string("已显示“SHOE") + kSearchCaptionEnd);
  type_into(w.search_entry, "外套");
  press(w.search_button);
  ASSERT_EQ(w.info_cards.size(), 1u);

  // The editor: unchanged (full-width commas as ASCII ones count the same).
  w.info_cards[0]->open_link_info_detail_window();
  auto editor = w.info_cards[0]->links_info_detail_frame;
  window = w.info_cards[0]->link_info_detail_window;
  EXPECT_EQ(title_of(window), "商品信息");
  EXPECT_EQ(editor->title_text->get_text(), "红色外套，蓝色外套");
  editor->title_text->replace_text("红色外套,蓝色外套");
  press(editor->detail_button);
  EXPECT_EQ(seen.messages().back(), "未检测到更改");

  // A refusal changes nothing.
  server().set_fault("/savelinksinfo", FaultSpec{Fault::refuse, 0, 0, "保存失败"});
  editor->info_text->replace_text("纯棉面料，不可机洗");
  press(editor->detail_button);
  EXPECT_EQ(seen.boxes.back().kind, "error");
  EXPECT_EQ(seen.messages().back(), "保存失败");
  EXPECT_EQ((*params->links_info.get())[0]["info"], "纯棉面料，可机洗");
  EXPECT_TRUE(window.exists());
  server().clear_faults();

  // Accepted: the library follows and the page shows it, still searched.
  press(editor->detail_button);
  EXPECT_FALSE(window.exists());
  EXPECT_EQ((*params->links_info.get())[0]["info"], "纯棉面料，不可机洗");
  ASSERT_EQ(w.info_cards.size(), 1u);
  EXPECT_EQ(w.info_cards[0]->info, "纯棉面料，不可机洗");
  EXPECT_EQ(service_library()[0]["info"], "纯棉面料，不可机洗");

  // Deleting asks first.
  press(w.search_remove_button);
  EXPECT_EQ(w.caption(), "商品信息库（每次对话都会将客户历史浏览的的商品链接们对应的商品信息发送给AI）");
  EXPECT_EQ(w.info_cards.size(), 3u);
  w.info_cards[0]->open_link_info_detail_window();  // "Shoe", index 2
  editor = w.info_cards[0]->links_info_detail_frame;
  seen.answers = {"取消"};
  press(editor->delete_button);
  EXPECT_EQ(seen.questions.back(), "删除后将无法找回，确认要删除此条商品信息吗？");
  EXPECT_EQ(params->links_info.get()->size(), 3u);
  seen.answers = {"确认删除"};
  press(editor->delete_button);
  EXPECT_EQ(card_titles(w), (std::vector<std::string>{"*", "红色外套，蓝色外套"}));
  EXPECT_EQ(service_library().size(), 2u);

  // A new entry takes a number above every number in use.
  (void)open_library();
  LinksInfoFrame& again = *LinksInfoFrame::of(library_panel->links_info_frame);
  params->links_info.update([](ojson& l) { std::swap(l[0], l[1]); });  // the last is no longer the largest
  add(again, "帽子", "毛线帽");
  EXPECT_EQ(params->links_info.get()->back()["index"], 2);
}

TEST_F(LibraryTest, TheLibraryPagesNewestFirst) {
  ojson library = ojson::array();
  for (int i = 0; i < 26; ++i)
    library.push_back({{"format_titles", ojson::array({"商品" + std::to_string(i)})}, {"info", "资料"}, {"index", i}});
  params->links_info.set(library);
  LinksInfoFrame& w = open_library();
  ASSERT_EQ(w.info_cards.size(), 25u);
  EXPECT_EQ(w.info_cards[0]->title, "商品25");
  EXPECT_EQ(grid_option(w.change_page_frame->frame, "-row"), "8");
  EXPECT_EQ(text_of(w.change_page_frame->page_info_label), "当前页码: 1, 总页码：2, 总数据条数: 26");
  w.change_page_frame->go_to_next_page();
  ASSERT_EQ(w.info_cards.size(), 1u);
  EXPECT_EQ(w.info_cards[0]->title, "商品0");
  EXPECT_EQ(grid_option(w.change_page_frame->frame, "-column"), "2");
  EXPECT_EQ(text_of(w.change_page_frame->page_info_label), "当前页码: 2, 总页码：2 , 总数据条数: 26");
}

TEST_F(LibraryTest, ImportSkipsDuplicatesRefusesBadSheetsAndResumesAfterAFailure) {
  LinksInfoFrame& w = open_library();
  add(w, "已有商品", "已有资料");
  press(w.upload_file_button);
  LinksInfoUpdateFileFrame& imp = *w.file_data_frame;
  EXPECT_EQ(title_of(w.file_data_window), "批量向商品信息库中添加数据");
  EXPECT_EQ(imp.current_idx, 0);
  press(imp.template_button);
  EXPECT_EQ(seen.urls, (std::vector<std::string>{params->links_info_template_url.get()}));

  // A text over 3000 characters: the box, and nothing read.
  std::string long_text;
  for (int i = 0; i < 3001; ++i) long_text += "字";
  choose(imp, sheet("long.xlsx", {{Cell("标题"), Cell("资料")}, {Cell("长商品"), Cell(long_text)}}));
  EXPECT_EQ(seen.boxes.back().title, "单条商品信息数据过长");
  EXPECT_EQ(seen.boxes.back().message,
            "长商品的商品信息资料过长（商品信息超过了3000字，或者标题超过了500字），请适当修剪，或者分开成两条");
  EXPECT_TRUE(imp.table_rows().empty());
  // A number where a text belongs: the error row.
  choose(imp, sheet("number.xlsx", {{Cell("标题"), Cell("资料")}, {Cell(12.0), Cell("资料")}}));
  ASSERT_EQ(imp.table_rows().size(), 1u);
  EXPECT_EQ(imp.table_rows()[0].first, "错误");
  EXPECT_TRUE(imp.data.empty());
  // The knowledge-entry template's sheet: stopped, with the columns this
  // import takes.
  choose(imp, sheet("qa.xlsx", {{Cell("常见问题Q(或者描述型知识)"), Cell("推荐回答A")}, {Cell("问"), Cell("答")}}));
  EXPECT_EQ(seen.boxes.back().message,
            "这是知识库问答的表格，不能在这里导入。本窗口导入的表格第一行为标题行，第一列为“商品链接的标题”，第二列为“商品链接的文字资料”。");
  EXPECT_TRUE(imp.data.empty());

  // A good sheet with a duplicate of the library; the stand-in refuses the
  // third request.
  sheet_test::Rows rows = {{Cell("标题"), Cell("资料")}, {Cell("已有商品"), Cell("已有资料")}};
  for (int i = 1; i <= 4; ++i) rows.push_back({Cell("a" + std::to_string(i) + ",b"), Cell(" 资料" + std::to_string(i))});
  choose(imp, sheet("good.xlsx", rows));
  ASSERT_EQ(imp.data.size(), 5u);
  EXPECT_EQ(imp.table_rows()[1], (std::pair<std::string, std::string>{"a1，b", "资料1"}));
  server().clear_requests();
  server().set_fault("/savelinksinfo", FaultSpec{Fault::refuse, 0, 0, "服务器繁忙", "", 2, 1});
  upload(imp);
  EXPECT_EQ(seen.messages()[seen.messages().size() - 2], "正在上传中请稍后，约一秒钟一条，预计总共5秒");
  EXPECT_EQ(seen.messages().back(), "服务器繁忙");
  EXPECT_EQ(imp.last_outcome.outcome, lq::apps::dataset_detail::Outcome::refused);
  EXPECT_EQ(requests_to("/savelinksinfo"), 3u);  // the duplicate cost no request
  EXPECT_EQ(params->links_info.get()->size(), 3u);
  EXPECT_EQ(imp.data.size(), 5u);
  EXPECT_EQ(text_of(imp.push_button), "确认上传");

  // Again: the rows saved before are duplicates now; it goes on from the
  // row that failed, numbering on.
  upload(imp);
  EXPECT_EQ(requests_to("/savelinksinfo"), 5u);
  EXPECT_TRUE(imp.data.empty());
  EXPECT_TRUE(imp.table_rows().empty());
  ojson stored = service_library();
  ASSERT_EQ(stored.size(), 5u);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(stored[i]["index"], i);
  EXPECT_EQ(stored[4]["format_titles"], ojson::parse(R"(["a4", "b"])"));
  // The library window shows the new entries.
  EXPECT_EQ(w.info_cards.size(), 5u);
}

// Rows whose save was answered too late are found in the library the
// service holds and the upload goes on; a row that cannot be checked stops
// it, and the next upload first takes the library as the service holds it:
// no row is saved twice, and the numbering goes on from what is stored.
TEST_F(LibraryTest, ImportRowsWithoutAnAnswerAreCheckedAndNeverSavedTwice) {
  params->request->set_timeout_scale(0.4);  // limits of 2 s
  LinksInfoFrame& w = open_library();
  press(w.upload_file_button);
  LinksInfoUpdateFileFrame& imp = *w.file_data_frame;
  sheet_test::Rows rows = {{Cell("标题"), Cell("资料")}};
  for (int i = 1; i <= 4; ++i) rows.push_back({Cell("商品" + std::to_string(i)), Cell("资料" + std::to_string(i))});
  choose(imp, sheet("four.xlsx", rows));

  // Rows 2 and 3 are stored but answered too late; the library can be read
  // back for row 2, not for row 3.
  FaultSpec late{Fault::late, 3000};
  late.skip = 1;
  late.times = 2;
  server().set_fault("/savelinksinfo", late);
  FaultSpec unreadable{Fault::down};
  unreadable.skip = 1;
  server().set_fault("/getuserdata", unreadable);
  upload(imp);
  EXPECT_EQ(imp.last_outcome.outcome, lq::apps::dataset_detail::Outcome::unknown);
  EXPECT_EQ(seen.messages().back(),
            "服务器未及时回应，未能确认商品信息是否已保存。请稍后重新打开商品信息库查看。表格中的数据仍然保留，"
            "再次点击“确认上传”时会先核对商品信息库，已保存的不会重复上传");
  EXPECT_EQ(params->links_info.get()->size(), 2u);
  EXPECT_EQ(imp.data.size(), 4u);
  EXPECT_TRUE(imp.check_before_sending);

  // Still unreadable: nothing is sent.
  server().clear_requests();
  server().set_fault("/savelinksinfo", FaultSpec{});
  upload(imp);
  EXPECT_EQ(requests_to("/savelinksinfo"), 0u);
  EXPECT_EQ(seen.messages().back(),
            "上次上传有一条未能确认是否已保存，但现在无法读取商品信息库来核对。表格中的数据仍然保留，"
            "再次点击“确认上传”时会先核对商品信息库，已保存的不会重复上传");

  // Readable again: row 3 is found stored, only row 4 is sent.
  server().clear_faults();
  upload(imp);
  EXPECT_EQ(requests_to("/savelinksinfo"), 1u);
  EXPECT_TRUE(imp.data.empty());
  EXPECT_FALSE(imp.check_before_sending);
  ojson stored = service_library();
  ASSERT_EQ(stored.size(), 4u);
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(stored[i]["index"], i);
    EXPECT_EQ(stored[i]["info"], "资料" + std::to_string(i + 1));
  }
  EXPECT_EQ(w.info_cards.size(), 4u);
}

// A new entry answered too late is found in the library and the window
// closes; when the library cannot be read either, the window says so, and
// pressing again takes the library as stored and finds the entry there
// instead of adding it again.
TEST_F(LibraryTest, ANewEntryWithoutAnAnswerIsCheckedNotAddedTwice) {
  params->request->set_timeout_scale(0.4);
  LinksInfoFrame& w = open_library();
  server().set_fault("/savelinksinfo", FaultSpec{Fault::late, 3000});
  add(w, "迟到商品", "迟到资料");
  EXPECT_TRUE(seen.boxes.empty());
  EXPECT_EQ(params->links_info.get()->size(), 1u);

  server().set_fault("/getuserdata", FaultSpec{Fault::down});
  add(w, "不知道的商品", "不知道的资料");
  Widget window = w.add_link_info_frame->master;
  ASSERT_TRUE(window.exists());
  EXPECT_EQ(seen.messages().back(), "服务器未及时回应，未能确认商品信息是否已保存。请稍后重新打开商品信息库查看");
  EXPECT_EQ(params->links_info.get()->size(), 1u);
  server().clear_faults();
  server().clear_requests();
  press(w.add_link_info_frame->detail_button);
  EXPECT_FALSE(window.exists());
  EXPECT_EQ(requests_to("/savelinksinfo"), 0u);
  EXPECT_EQ(params->links_info.get()->size(), 2u);
  EXPECT_EQ(service_library().size(), 2u);
  EXPECT_EQ(w.info_cards.size(), 2u);
}

// A new entry, and an import's row, that the service stores only after the
// window has read the library back: the window says it is not known, and
// the seller's retry finds it stored, so each is stored once, under one
// number. A new entry that did not arrive is sent again under its number.
TEST_F(LibraryTest, WritesStoredAfterTheReadBackAreNotKnownThenStoredOnce) {
  params->request->set_timeout_scale(0.4);  // limits of 2 s
  const std::string kNotKnown = "服务器未及时回应，未能确认商品信息是否已保存。请稍后重新打开商品信息库查看";
  FaultSpec held{Fault::held};
  held.release_after = "/getuserdata";
  held.times = 1;
  LinksInfoFrame& w = open_library();

  server().set_fault("/savelinksinfo", held);
  add(w, "后到的商品", "后到的资料");
  Widget window = w.add_link_info_frame->master;
  ASSERT_TRUE(window.exists());
  EXPECT_EQ(seen.messages(), std::vector<std::string>{kNotKnown});
  EXPECT_EQ(service_library().size(), 1u);  // it arrived meanwhile
  server().clear_requests();
  press(w.add_link_info_frame->detail_button);
  EXPECT_FALSE(window.exists());
  EXPECT_EQ(requests_to("/savelinksinfo"), 0u);
  ojson stored = service_library();
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0]["index"], 0);

  // Dropped: not known either; pressing again sends it under the same number.
  seen.boxes.clear();
  server().set_fault("/savelinksinfo", FaultSpec{Fault::down});
  add(w, "丢失的商品", "丢失的资料");
  window = w.add_link_info_frame->master;
  EXPECT_EQ(seen.messages(), std::vector<std::string>{kNotKnown});
  server().clear_faults();
  server().clear_requests();
  press(w.add_link_info_frame->detail_button);
  EXPECT_FALSE(window.exists());
  ASSERT_EQ(requests_to("/savelinksinfo"), 1u);
  stored = service_library();
  ASSERT_EQ(stored.size(), 2u);
  EXPECT_EQ(stored[1]["index"], 1);
  EXPECT_EQ(stored[1]["info"], "丢失的资料");

  // The import: its second row arrives after the read-back.
  seen.boxes.clear();
  press(w.upload_file_button);
  LinksInfoUpdateFileFrame& imp = *w.file_data_frame;
  sheet_test::Rows rows = {{Cell("标题"), Cell("资料")}};
  for (int i = 1; i <= 3; ++i) rows.push_back({Cell("导入商品" + std::to_string(i)), Cell("资料" + std::to_string(i))});
  choose(imp, sheet("three.xlsx", rows));
  held.skip = 1;
  server().set_fault("/savelinksinfo", held);
  upload(imp);
  EXPECT_EQ(imp.last_outcome.outcome, lq::apps::dataset_detail::Outcome::unknown);
  EXPECT_EQ(seen.messages().back(), kNotKnown +
                                        "。表格中的数据仍然保留，再次点击“确认上传”时会先核对商品信息库，已保存的不会重复上传");
  EXPECT_TRUE(imp.check_before_sending);
  server().clear_faults();
  server().clear_requests();
  upload(imp);
  EXPECT_EQ(requests_to("/savelinksinfo"), 1u);  // the third row only
  EXPECT_TRUE(imp.data.empty());
  stored = service_library();
  ASSERT_EQ(stored.size(), 5u);
  std::set<long long> numbers;
  for (const auto& e : stored) numbers.insert(e["index"].get<long long>());
  EXPECT_EQ(numbers.size(), 5u);
  EXPECT_EQ(w.info_cards.size(), 5u);
}

// The program ends (killed) while the service holds the third of five rows
// of a product import, which it carries out only after the seller, starting
// again, has imported the same workbook: that row is sent again under the
// same number, which the service does not give twice, so each product is
// stored once and no note is needed.
TEST_F(LibraryTest, AnImportCutShortByTheProgramsEndStoresNoProductTwice) {
  sheet_test::Rows rows = {{Cell("标题"), Cell("资料")}};
  for (int i = 1; i <= 5; ++i) rows.push_back({Cell("中断商品" + std::to_string(i)), Cell("资料" + std::to_string(i))});
  const fs::path file = sheet("five.xlsx", rows);
  FaultSpec held{Fault::held};
  held.release_after = "/savelinksinfo";
  held.skip = 2;
  held.times = 1;
  server().set_fault("/savelinksinfo", held);
  ASSERT_TRUE(import_until_killed("links", file, "", "/savelinksinfo", 3));

  make_params();
  sign_in();
  EXPECT_EQ(params->links_info.get()->size(), 2u);
  seen.boxes.clear();
  LinksInfoFrame& w = open_library();
  press(w.upload_file_button);
  LinksInfoUpdateFileFrame& imp = *w.file_data_frame;
  choose(imp, file);
  upload(imp);
  EXPECT_EQ(imp.last_outcome.outcome, lq::apps::dataset_detail::Outcome::stored);
  EXPECT_TRUE(imp.data.empty());
  const ojson stored = service_library();
  ASSERT_EQ(stored.size(), 5u);
  std::set<std::string> titles;
  std::set<long long> numbers;
  for (const auto& e : stored) {
    titles.insert(e["format_titles"][0].get<std::string>());
    numbers.insert(e["index"].get<long long>());
  }
  EXPECT_EQ(titles.size(), 5u);
  EXPECT_EQ(numbers, (std::set<long long>{0, 1, 2, 3, 4}));
}

// The limit is said before anything is sent, and the window keeps the file.
TEST_F(LibraryTest, MoreThanFiveHundredRowsAreRefusedBeforeAnythingIsSent) {
  LinksInfoFrame& w = open_library();
  press(w.upload_file_button);
  LinksInfoUpdateFileFrame& imp = *w.file_data_frame;
  Widget window = w.file_data_window;
  sheet_test::Rows rows = {{Cell("标题"), Cell("资料")}};
  for (int i = 0; i < 501; ++i) rows.push_back({Cell("商品" + std::to_string(i)), Cell("资料")});
  choose(imp, sheet("big.xlsx", rows));
  upload(imp);
  EXPECT_EQ(seen.messages(), (std::vector<std::string>{"单批次最多仅能上传500组数据，请您自行拆分，多次上传"}));
  EXPECT_TRUE(window.exists());
  EXPECT_EQ(imp.data.size(), 501u);
  EXPECT_EQ(imp.table_rows().size(), 501u);
  EXPECT_EQ(requests_to("/savelinksinfo"), 0u);
  EXPECT_TRUE(params->links_info.get()->empty());
}

// Each row saved takes the number after the largest the library holds when
// it is sent: a number taken meanwhile is never handed out twice, and the
// windows that add or change entries wait for the upload's end.
TEST_F(LibraryTest, EachRowTakesTheNumberAfterTheLargestInUseWhenItIsSent) {
  params->links_info.set(ojson::parse(R"([{"format_titles": ["旧"], "info": "七号", "index": 7},
                                          {"format_titles": ["旧"], "info": "二号", "index": 2}])"));
  seen.row_pause_ms = 200;
  LinksInfoFrame& w = open_library();
  ASSERT_EQ(w.info_cards.size(), 2u);
  w.info_cards[0]->open_link_info_detail_window();
  auto editor = w.info_cards[0]->links_info_detail_frame;
  press(w.add_button);
  auto adder = w.add_link_info_frame;
  press(w.upload_file_button);
  LinksInfoUpdateFileFrame& imp = *w.file_data_frame;
  sheet_test::Rows rows = {{Cell("标题"), Cell("资料")}};
  for (int i = 1; i <= 4; ++i) rows.push_back({Cell("新" + std::to_string(i)), Cell("资料" + std::to_string(i))});
  choose(imp, sheet("four.xlsx", rows));

  press(imp.push_button);
  ASSERT_TRUE(imp.uploading());
  for (const Widget& b : {w.add_button, editor->detail_button, editor->delete_button, adder->detail_button})
    EXPECT_EQ(b.cget("-state"), "disabled") << b.path();
  // Another writer takes number 20 while the upload runs.
  ASSERT_TRUE(pump_until([&] { return params->links_info.get()->size() == 3; }));
  params->links_info.update([](ojson& l) { l.push_back({{"format_titles", {"别处"}}, {"info", "别处"}, {"index", 20}}); });
  ASSERT_TRUE(pump_until([&] { return !imp.uploading(); }));
  std::vector<long long> numbers;
  for (const auto& e : *params->links_info.get()) numbers.push_back(e["index"].get<long long>());
  EXPECT_EQ(numbers, (std::vector<long long>{7, 2, 8, 20, 21, 22, 23}));
  EXPECT_EQ(imp.current_idx, 24);
  for (const Widget& b : {w.add_button, editor->detail_button, editor->delete_button, adder->detail_button})
    EXPECT_EQ(b.cget("-state"), "normal") << b.path();
}

// The template the link points at, downloaded from the stand-in, filled in
// under its heading row and imported: every row arrives once, as typed.
TEST_F(LibraryTest, TheTemplateFilledInArrivesAsTyped) {
  LinksInfoFrame& w = open_library();
  press(w.upload_file_button);
  LinksInfoUpdateFileFrame& imp = *w.file_data_frame;
  press(imp.template_button);
  ASSERT_EQ(seen.urls.size(), 1u);
  const fs::path file = download(seen.urls[0], "template.xlsx");
  sheet_test::fill_sheet(file, {{Cell("碎花连衣裙，法式长裙"), Cell("面料：纯棉；尺码：S-XL")},
                                {Cell("*"), Cell("全店包邮，发货地浙江杭州")},
                                {Cell("帆布包"), Cell("容量 20L，<防水> & 耐磨")}});
  choose(imp, file);
  upload(imp);
  ojson stored = service_library();
  ASSERT_EQ(stored.size(), 3u);
  EXPECT_EQ(stored[0]["format_titles"], ojson::parse(R"(["碎花连衣裙", "法式长裙"])"));
  EXPECT_EQ(stored[0]["info"], "面料：纯棉；尺码：S-XL");
  EXPECT_EQ(stored[1]["format_titles"], ojson::parse(R"(["*"])"));
  EXPECT_EQ(stored[1]["info"], "全店包邮，发货地浙江杭州");
  EXPECT_EQ(stored[2]["format_titles"], ojson::parse(R"(["帆布包"])"));
  EXPECT_EQ(stored[2]["info"], "容量 20L，<防水> & 耐磨");
  for (int i = 0; i < 3; ++i) EXPECT_EQ(stored[i]["index"], i);
}

TEST_F(LibraryTest, TheReplyPipelineQuotesWhatTheLibraryHolds) {
  LinksInfoFrame& w = open_library();
  auto chat = std::make_shared<lq::scripts::TestChatModel>();
  lq::FakeClock clock;
  lq::scripts::CoreOptions o;
  o.clock = &clock;
  o.desktop_dir = root;
  params->stop_flag = false;
  lq::scripts::Tester tester(*params, chat, o, [](auto&&...) {});
  auto asked = [&] {
    std::string body;
    for (const auto& r : server().requests())
      if (r.path == "/api/v1/chat/completions") body += r.body;
    return body;
  };

  add(w, "*", "ShopWideNoticeFreeShipping");
  chat->buyer_says("hello");
  tester.check();
  EXPECT_NE(asked().find("ShopWideNoticeFreeShipping"), std::string::npos);

  // Changed in the editor: the next answer quotes the new text.
  w.info_cards[0]->open_link_info_detail_window();
  w.info_cards[0]->links_info_detail_frame->info_text->replace_text("ShopWideNoticeNewText");
  press(w.info_cards[0]->links_info_detail_frame->detail_button);
  server().clear_requests();
  chat->buyer_says("again");
  tester.check();

  EXPECT_NE(asked().find("ShopWideNoticeNewText"), std::string::npos);
  EXPECT_EQ(asked().find("ShopWideNoticeFreeShipping"), std::string::npos);
}

}  // namespace
}  // namespace apps_links_info_test
