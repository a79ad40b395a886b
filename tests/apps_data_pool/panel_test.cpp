// The knowledge-base panel, the creation form and the relations window under
// Xvfb against the stand-in service: message boxes and the windows of other
// groups recorded through the group's hooks.
#include <cstdio>
#include <deque>

#include "apps/account/login_frame.h"
#include "apps/account/user_frame.h"
#include "apps/data_pool/add_dataset_window.h"
#include "apps/data_pool/data_pool_sellect.h"
#include "apps/data_pool/data_pools.h"
#include "apps/dataset_detail/dataset_detail_frame.h"
#include "apps/links_info/links_info_frame.h"
#include "apps/main/parts.h"
#include "apps_main/gui_fixture.h"
#include "gui_helpers.h"
#include "tk/widget.h"
#include "widgets/scroll_frame.h"
#include "widgets/scrollable_text_frame.h"

namespace apps_data_pool_test {
namespace {

const auto* const kEnv = ::testing::AddGlobalTestEnvironment(new apps_main_test::GuiEnv);

using apps_main_test::pump_until;
using lq::apps::AddDatasetWindow;
using lq::apps::DataPoolFrame;
using lq::apps::DataPoolSellect;
using lq::apps::My_Data_Pools;
using lq::apps::data_pool::DataPoolHooks;
using lq::apps::data_pool::PanelLinks;
using lq::apps::data_pool::WindowContent;
using lq::standin::Fault;
using lq::standin::FaultSpec;
using lq::tk::Widget;
using ojson = nlohmann::ordered_json;

using gui_test::grid_option;
using gui_test::press;
using gui_test::text_of;
using gui_test::title_of;
using gui_test::type_into;

// What the windows say of a save dropped unanswered, which the service may
// still have carried out.
constexpr const char* kNotKnown = "服务器未及时回应，未能确认是否已保存至云端。请稍后重新打开本窗口查看，或再次保存";

bool disabled(const Widget& w) { return w.cget("-state") == "disabled"; }

// Message boxes, questions and the windows of other groups, recorded.
struct Recorder : gui_test::BoxRecorder {
  std::vector<ojson> detail_opened;  // the records the entries windows were built for
  int links_info_opened = 0;
  PanelLinks links;                  // the links the last opened window got

  DataPoolHooks hooks() {
    DataPoolHooks h;
    h.info = box("info");
    h.error = box("error");
    h.question = [this](const Widget&, const std::string&, const std::string& m, const std::vector<std::string>&) {
      return answer(m);
    };
    h.dataset_detail_frame = [this](const Widget& window, lq::params::Params&, const ojson& d, const PanelLinks& l) {
      detail_opened.push_back(d);
      links = l;
      return WindowContent{lq::tk::make("ttk::frame", window), nullptr};
    };
    h.links_info_frame = [this](const Widget& window, lq::params::Params&, const PanelLinks& l) {
      ++links_info_opened;
      links = l;
      return WindowContent{lq::tk::make("ttk::frame", window), nullptr};
    };
    return h;
  }
};

class DataPoolTest : public apps_main_test::GuiTest {
 protected:
  void SetUp() override {
    GuiTest::SetUp();
    make_params();
    params->get_config_from_server();  // model options and prompt templates
    server().clear_faults();
    server().clear_requests();
  }
  void TearDown() override {
    server().clear_faults();
    box.reset();
    pools.reset();
    GuiTest::TearDown();
  }

  // The two boxes in a frame of the root window, as the main window has them.
  void make_panels() {
    Widget column = lq::tk::make("ttk::frame", lq::tk::root());
    column.grid({"-row", 0, "-column", 0});
    pools = std::make_shared<My_Data_Pools>(column, *params, hooks.hooks());
    pools->widget.grid({"-row", 0, "-column", 0, "-sticky", "new"});
    box = std::make_shared<DataPoolFrame>(column, *params, hooks.hooks());
    box->widget.grid({"-row", 1, "-column", 0, "-sticky", "new"});
    lq::tk::App::get().update();
  }

  std::vector<std::string> pool_names() const {
    std::vector<std::string> out;
    for (const auto& b : pools->pool_shows) out.push_back(text_of(b));
    return out;
  }

  size_t requests_to(const std::string& path) {
    size_t n = 0;
    for (const auto& r : server().requests())
      if (r.path == path) ++n;
    return n;
  }

  // A knowledge base of this test, made through Params.
  ojson new_dataset(const std::string& stem) {
    ojson r = params->creat_dataset(unique(stem), "", "", "", "");
    EXPECT_EQ(r.value("code", 0), 1) << r.dump();
    return r.value("user_dataset", ojson::object());
  }
  std::string unique(const std::string& stem) const {
    static int n = 0;
    return stem + std::to_string(::getpid()) + "-" + std::to_string(++n);
  }

  void choose_default(const std::string& name) {
    type_into(pools->defualt_dataset_select, name);
    lq::tk::App::get().call({"event", "generate", pools->defualt_dataset_select.path(), "<<ComboboxSelected>>"});
    gui_test::settle();
  }

  // The relations window opened from the relations box.
  DataPoolSellect& open_relations() {
    press(box->button);
    return *box->data_pool_setup_frame;
  }

  Recorder hooks;
  std::shared_ptr<My_Data_Pools> pools;
  std::shared_ptr<DataPoolFrame> box;
};

// ---------------------------------------------------------------- the panel

TEST_F(DataPoolTest, PanelShowsEveryKnowledgeBaseThreeARowAndOpensTheirWindows) {
  ojson datasets = ojson::array();
  for (int i = 1; i <= 7; ++i)
    datasets.push_back({{"dataset_name", "库" + std::to_string(i)}, {"api_key", "k" + std::to_string(i)}});
  params->datasets.set(datasets);
  params->goods_settings.set(ojson::parse(R"([{"full_title": "", "dataset_name": "库3", "api_key": "k3"}])"));
  params->logined = true;  // the panel lists a signed-in account's knowledge bases only
  make_panels();

  ASSERT_EQ(pool_names(), (std::vector<std::string>{"库1", "库2", "库3", "库4", "库5", "库6", "库7"}));
  EXPECT_EQ(grid_option(pools->pool_shows[5], "-row"), "1");
  EXPECT_EQ(grid_option(pools->pool_shows[5], "-column"), "2");
  EXPECT_EQ(grid_option(pools->pool_shows[6], "-row"), "2");
  EXPECT_EQ(grid_option(pools->pool_shows[6], "-column"), "0");
  EXPECT_EQ(gui_test::entry_text(pools->defualt_dataset_select), "库3");
  EXPECT_EQ(lq::tk::split_list(pools->defualt_dataset_select.cget("-values")).size(), 7u);
  EXPECT_EQ(text_of(box->button), "点击打开配置");

  // A knowledge-base button opens its entries window, titled with its name,
  // built by the entries group's opener and registered on the panel.
  press(pools->pool_shows[3]);
  ASSERT_EQ(hooks.detail_opened.size(), 1u);
  EXPECT_EQ(hooks.detail_opened[0], datasets[3]);
  EXPECT_EQ(title_of(pools->dataset_detail_window), "库4");
  EXPECT_EQ(windows_titled("库4").size(), 1u);
  EXPECT_EQ(grid_option(pools->dataset_detail_frame.frame, "-row"), "0");
  // Pressing again opens a second window; the panel keeps the newest.
  press(pools->pool_shows[3]);
  EXPECT_EQ(windows_titled("库4").size(), 2u);
  EXPECT_EQ(pools->dataset_detail_window, windows_titled("库4").back());

  // Both the library button and the shop button open the product library.
  press(pools->links_info_button);
  press(pools->shops_manage_button);
  EXPECT_EQ(hooks.links_info_opened, 2);
  EXPECT_EQ(windows_titled("商品信息库管理").size(), 2u);

  // The windows rebuild the panel through their links, and only while it
  // exists.
  params->datasets.update([](ojson& l) { l.push_back({{"dataset_name", "库8"}}); });
  hooks.links.rebuild_data_pool();
  EXPECT_EQ(pool_names().size(), 8u);
  EXPECT_EQ(pool_names().back(), "库8");
  pools.reset();
  hooks.links.rebuild_data_pool();
  hooks.links.open_dataset_detail_window(datasets[0], {});
  EXPECT_EQ(hooks.detail_opened.size(), 2u);
  EXPECT_TRUE(hooks.boxes.empty());
}

TEST_F(DataPoolTest, WithoutKnowledgeBasesTheChooserOffersNothingAndAsksForADefault) {
  params->datasets.set(ojson::array());
  params->goods_settings.set(ojson::array());
  make_panels();
  EXPECT_TRUE(pools->pool_shows.empty());
  EXPECT_EQ(gui_test::entry_text(pools->defualt_dataset_select), "请选择默认知识库");
  EXPECT_EQ(pools->defualt_dataset_select.cget("-values"), "");
  // A typed text that names no knowledge base changes nothing.
  choose_default("请选择默认知识库");
  EXPECT_EQ(requests_to("/savesettings"), 0u);
  EXPECT_TRUE(hooks.boxes.empty());
}

// ---------------------------------------------------------------- creation

TEST_F(DataPoolTest, CreatingAKnowledgeBaseNeedsANewNameThenListsAndOpensIt) {
  sign_in();
  make_panels();
  press(pools->add_pool_button);
  EXPECT_TRUE(hooks.boxes.empty());  // signed in: no notice
  Widget window = pools->add_dataset_window;
  AddDatasetWindow& form = *pools->add_dataset_window_frame;
  EXPECT_EQ(title_of(window), "创建知识库");
  ASSERT_TRUE(pump_until([&] { return lq::tk::App::get().call({"grab", "current"}) == window.path(); }));

  // The first template and the first model are chosen.
  auto prompts = params->prompts.get();
  auto models = params->models.get();
  ASSERT_GE(prompts->size(), 2u);
  ASSERT_GE(models->size(), 2u);
  EXPECT_EQ(gui_test::entry_text(form.prompt_select), (*prompts)[0]["name"]);
  EXPECT_EQ(form.prompt_text->get_text(), (*prompts)[0]["system_prompt"]);
  EXPECT_EQ(form.selected_model(), (*models)[0]["name"]);
  EXPECT_EQ(form.model_buttons.size(), models->size());

  // Empty and taken names are refused without a request.
  for (const std::string& name : {std::string(), std::string("演示店铺知识库")}) {
    type_into(form.dataset_name_entry, name);
    press(form.creat_btn);
  }
  EXPECT_EQ(hooks.messages(), (std::vector<std::string>(2, "请输入合适的知识库名称！不能与以往知识库同名，且不能为空。")));
  EXPECT_EQ(hooks.boxes[0].kind, "error");
  EXPECT_EQ(requests_to("/creatdataset"), 0u);

  // A template replaces the prompt only when the seller confirms.
  type_into(form.prompt_select, (*prompts)[1]["name"].get<std::string>());
  form.prompt_text->replace_text("我自己写的提示词");
  hooks.answers = {"取消"};
  lq::tk::App::get().call({"event", "generate", form.prompt_select.path(), "<<ComboboxSelected>>"});
  EXPECT_EQ(gui_test::entry_text(form.prompt_select), "选择提示词模板");
  EXPECT_EQ(form.prompt_text->get_text(), "我自己写的提示词");
  type_into(form.prompt_select, (*prompts)[1]["name"].get<std::string>());
  hooks.answers = {"确认覆盖"};
  lq::tk::App::get().call({"event", "generate", form.prompt_select.path(), "<<ComboboxSelected>>"});
  EXPECT_EQ(form.prompt_text->get_text(), (*prompts)[1]["system_prompt"]);
  ASSERT_EQ(hooks.questions.size(), 2u);
  EXPECT_EQ(hooks.questions[0], "是否确认将提示词模板填入编辑框中，正在编写且未保存的提示词会被覆盖。");
  form.prompt_text->replace_text("请用热情的语气回答");

  // The second model and a new name: the service makes the knowledge base.
  press(form.model_buttons[1]);
  const std::string name = unique("新建知识库");
  type_into(form.dataset_name_entry, name);
  hooks.boxes.clear();
  press(form.creat_btn);
  EXPECT_TRUE(hooks.boxes.empty()) << hooks.messages().at(0);
  EXPECT_EQ(requests_to("/creatdataset"), 1u);

  auto made = lq::apps::data_pool::find_dataset(*params->datasets.get(), name);
  ASSERT_TRUE(made);
  EXPECT_EQ((*made)["model"], (*models)[1]["model"]);
  EXPECT_EQ((*made)["system_prompt"], "请用热情的语气回答");
  // The panel lists it, its entries window is open over the form's place,
  // and the creation window is gone.
  EXPECT_EQ(pool_names().back(), name);
  ASSERT_EQ(hooks.detail_opened.size(), 1u);
  EXPECT_EQ(hooks.detail_opened[0], *made);
  EXPECT_EQ(windows_titled(name).size(), 1u);
  EXPECT_EQ(pools->dataset_detail_window, windows_titled(name)[0]);
  EXPECT_FALSE(window.exists());
  // The service keeps it: a reload from the service finds it.
  ASSERT_EQ(params->get_user_data(), "读取成功");
  EXPECT_TRUE(lq::apps::data_pool::find_dataset(*params->datasets.get(), name));
}

TEST_F(DataPoolTest, CreationThatFailsSaysSoAndKeepsTheForm) {
  sign_in();
  make_panels();
  press(pools->add_pool_button);
  AddDatasetWindow* form = pools->add_dataset_window_frame.get();
  ASSERT_TRUE(form);
  // Signed out meanwhile: creating is refused without a request.
  params->logined = false;
  type_into(form->dataset_name_entry, unique("未登录"));
  press(form->creat_btn);
  EXPECT_EQ(hooks.boxes.back().message, "请先登录！");
  EXPECT_EQ(requests_to("/creatdataset"), 0u);

  // Signed in, the service refuses: a name that differs from an existing
  // one only by a trailing space passes the form and is refused by the
  // service, whose message is shown.
  params->logined = true;
  size_t before = params->datasets.get()->size();
  type_into(form->dataset_name_entry, "演示店铺知识库 ");
  press(form->creat_btn);
  EXPECT_EQ(requests_to("/creatdataset"), 1u);
  EXPECT_EQ(hooks.boxes.back().kind, "error");
  EXPECT_EQ(hooks.boxes.back().message, "已存在同名的知识库");
  FaultSpec refuse;
  refuse.fault = Fault::refuse;
  refuse.code = 0;
  refuse.msg = "知识库数量已达上限";
  server().set_fault("/creatdataset", refuse);
  type_into(form->dataset_name_entry, unique("上限"));
  press(form->creat_btn);
  EXPECT_EQ(hooks.boxes.back().message, "知识库数量已达上限");

  // The connection breaks after the request went out, and the account's
  // record holds no such knowledge base: not known whether it was made.
  server().set_fault("/creatdataset", FaultSpec{Fault::down});
  const std::string name = unique("网络故障");
  type_into(form->dataset_name_entry, name);
  press(form->creat_btn);
  EXPECT_EQ(hooks.boxes.back().kind, "error");
  EXPECT_EQ(hooks.boxes.back().message, "服务器未及时回应，未能确认知识库是否已创建。请稍后重新登录查看，再决定是否重新创建");
  EXPECT_TRUE(pools->add_dataset_window.exists());
  EXPECT_EQ(gui_test::entry_text(form->dataset_name_entry), name);
  EXPECT_EQ(params->datasets.get()->size(), before);
  EXPECT_TRUE(hooks.detail_opened.empty());
}

// A service that makes the knowledge base late: the creation window
// answers meanwhile and shows that it waits; then the new knowledge base is
// listed and opened, and the window closes.
TEST_F(DataPoolTest, TheCreationWindowAnswersWhileTheServiceIsSlowThenOpensTheNewKnowledgeBase) {
  sign_in();
  make_panels();
  press(pools->add_pool_button);
  const Widget window = pools->add_dataset_window;
  AddDatasetWindow& form = *pools->add_dataset_window_frame;
  const std::string name = unique("慢慢创建");
  type_into(form.dataset_name_entry, name);
  constexpr int kLateMs = 700;
  server().set_fault("/creatdataset", FaultSpec{Fault::slow, kLateMs});
  const gui_test::Waited waited = gui_test::wait_out([&] {
    form.creat_btn.call({"invoke"});
    return window;
  });
  EXPECT_TRUE(waited.held);
  // On the GUI thread the request would hold the window for all of it.
  EXPECT_LT(waited.longest_gap_s, 0.5) << "the window did not answer for " << waited.longest_gap_s << " s";
  EXPECT_GE(waited.took_s, kLateMs / 1000.0);
  EXPECT_EQ(waited.caption, "正在创建知识库，请稍候...");
  EXPECT_TRUE(hooks.boxes.empty()) << hooks.messages().at(0);
  EXPECT_FALSE(window.exists());
  EXPECT_EQ(pool_names().back(), name);
  ASSERT_EQ(hooks.detail_opened.size(), 1u);
  EXPECT_EQ(hooks.detail_opened[0]["dataset_name"], name);
}

// ---------------------------------------------------------------- default knowledge base

TEST_F(DataPoolTest, ChoosingTheDefaultSavesBothListsAndReportsTheResult) {
  sign_in();
  ojson other = new_dataset("默认候选");
  const std::string other_name = other["dataset_name"];
  make_panels();
  ASSERT_EQ(gui_test::entry_text(pools->defualt_dataset_select), "演示店铺知识库");

  choose_default(other_name);
  ASSERT_EQ(hooks.messages(), std::vector<std::string>{"成功，已保存至云端。"});
  auto goods = params->goods_settings.get();
  auto defaults = params->default_datasets.get();
  EXPECT_EQ((*goods)[0]["dataset_name"], other_name);
  EXPECT_EQ((*goods)[0]["api_key"], other["api_key"]);
  EXPECT_EQ((*defaults)[0]["dataset_name"], other_name);
  EXPECT_EQ((*defaults)[0]["api_key"], other["api_key"]);
  EXPECT_EQ((*defaults)[0]["nick_name"], "未指定时使用");
  // The stand-in holds the saved lists.
  params->goods_settings.set(ojson::array());
  params->default_datasets.set(ojson::array());
  ASSERT_EQ(params->get_user_data(), "读取成功");
  EXPECT_EQ(*params->goods_settings.get(), *goods);
  EXPECT_EQ(*params->default_datasets.get(), *defaults);

  // A refusal leaves Params as it was, puts the chooser back and shows the
  // service's message; so does a request dropped unanswered, with its own.
  FaultSpec refuse;
  refuse.fault = Fault::refuse;
  refuse.code = 0;
  refuse.msg = "登录已过期，请重新登录";
  server().set_fault("/savesettings", refuse);
  choose_default("演示店铺知识库");
  EXPECT_EQ(hooks.boxes.back().message, "登录已过期，请重新登录");
  server().set_fault("/savesettings", FaultSpec{Fault::down});
  choose_default("演示店铺知识库");
  EXPECT_EQ(hooks.boxes.back().message, kNotKnown);
  EXPECT_EQ(*params->goods_settings.get(), *goods);
  EXPECT_EQ(*params->default_datasets.get(), *defaults);
  EXPECT_EQ(gui_test::entry_text(pools->defualt_dataset_select), other_name);

  // Signed out nothing is sent.
  server().clear_faults();
  server().clear_requests();
  params->sign_out();
  choose_default("演示店铺知识库");
  EXPECT_EQ(hooks.boxes.back().message, "请先登录！");
  EXPECT_EQ(requests_to("/savesettings"), 0u);
  EXPECT_EQ(*params->goods_settings.get(), *goods);
}

// ---------------------------------------------------------------- relations

TEST_F(DataPoolTest, RelationsAreAddedDeletedSavedAndComeBackFromTheService) {
  sign_in();
  ojson dress = new_dataset("女装");
  const std::string dress_name = dress["dataset_name"];
  const std::string demo_key = server().demo_app_key();
  params->goods_settings.set(ojson::array(
      {{{"full_title", "默认"}, {"dataset_name", "演示店铺知识库"}, {"format_title", ""}, {"key_words", ""},
        {"api_key", demo_key}},
       {{"api_key", "old"}, {"key_words", "售后"}, {"format_title", ""}, {"dataset_name", "演示店铺知识库"},
        {"full_title", ""}},
       {{"full_title", "法式碎花连衣裙夏季新款"}, {"dataset_name", dress_name}, {"format_title", "碎花裙"},
        {"key_words", ""}, {"api_key", dress["api_key"]}}}));
  make_panels();
  DataPoolSellect& table = open_relations();
  EXPECT_TRUE(hooks.boxes.empty());
  EXPECT_EQ(title_of(box->data_pool_setup_window), "知识库和商品关系配置");

  // Row 0 is the default, shown but fixed; the others can be deleted.
  ASSERT_EQ(table.goods_names.size(), 3u);
  EXPECT_EQ(text_of(table.orders[0]), "默认");
  EXPECT_EQ(text_of(table.orders[2]), "2");
  for (const Widget* w : {&table.goods_names[0], &table.data_pool_selects[0], &table.format_name_shows[0],
                          &table.key_word_shows[0], &table.del_buttons[0]})
    EXPECT_TRUE(disabled(*w)) << w->path();
  EXPECT_FALSE(disabled(table.goods_names[1]));
  EXPECT_EQ(gui_test::entry_text(table.key_word_shows[1]), "售后");
  EXPECT_EQ(gui_test::entry_text(table.data_pool_selects[2]), dress_name);
  // The example under the table: five fixed rows, nothing of it editable.
  ASSERT_EQ(table.sample_frame->rows.size(), 5u);
  for (const auto& row : table.sample_frame->rows)
    for (const auto& w : row) EXPECT_TRUE(disabled(w)) << w.path();
  EXPECT_EQ(text_of(table.sample_frame->widget), "请注意以下均为示例");

  // Delete row 1, add a keyword row and a row left without a knowledge base.
  press(table.del_buttons[1]);
  EXPECT_EQ(gui_test::entry_text(table.key_word_shows[1]), "");
  EXPECT_EQ(table.del_buttons[1].winfo("manager"), "");
  press(table.add_button);
  press(table.add_button);
  ASSERT_EQ(table.goods_names.size(), 5u);
  EXPECT_EQ(text_of(table.orders[3]), "3");
  EXPECT_EQ(table.del_buttons.size(), 3u);  // added rows have none
  type_into(table.data_pool_selects[3], dress_name);
  type_into(table.key_word_shows[3], "，退款,退货, 换尺码 ");
  type_into(table.format_name_shows[3], "  售后 ");
  type_into(table.goods_names[4], "没有指定知识库的标题");
  press(table.save_button);
  ASSERT_EQ(hooks.messages(), std::vector<std::string>{"成功，已保存至云端。"});

  const ojson want = ojson::array(
      {{{"full_title", "默认"}, {"dataset_name", "演示店铺知识库"}, {"format_title", ""}, {"key_words", ""},
        {"api_key", demo_key}},
       {{"full_title", "法式碎花连衣裙夏季新款"}, {"dataset_name", dress_name}, {"format_title", "碎花裙"},
        {"key_words", ""}, {"api_key", dress["api_key"]}},
       {{"full_title", ""}, {"dataset_name", dress_name}, {"format_title", "售后"}, {"key_words", "退款，退货， 换尺码"},
        {"api_key", dress["api_key"]}}});
  EXPECT_EQ(*params->goods_settings.get(), want);
  // The table keeps the seller's edits, skipped and deleted rows included.
  EXPECT_EQ(gui_test::entry_text(table.goods_names[4]), "没有指定知识库的标题");

  // Reloaded from the service, the relations are the saved ones, and a new
  // relations window shows exactly them.
  params->goods_settings.set(ojson::array());
  ASSERT_EQ(params->get_user_data(), "读取成功");
  EXPECT_EQ(*params->goods_settings.get(), want);
  DataPoolSellect& again = open_relations();
  ASSERT_EQ(again.goods_names.size(), 3u);
  EXPECT_EQ(text_of(again.orders[0]), "默认");
  EXPECT_EQ(gui_test::entry_text(again.key_word_shows[2]), "退款，退货， 换尺码");
}

TEST_F(DataPoolTest, ARefusedRelationsSaveRestoresTheListAndShowsWhy) {
  sign_in();
  const ojson before = *params->goods_settings.get();
  make_panels();
  DataPoolSellect& table = open_relations();
  press(table.add_button);
  type_into(table.data_pool_selects[1], "演示店铺知识库");
  type_into(table.goods_names[1], "新商品标题");

  FaultSpec refuse;
  refuse.fault = Fault::refuse;
  refuse.code = 0;
  refuse.msg = "设置保存失败：参数不完整";
  server().set_fault("/savesettings", refuse);
  press(table.save_button);
  EXPECT_EQ(hooks.boxes.back().message, "设置保存失败：参数不完整");
  EXPECT_EQ(*params->goods_settings.get(), before);

  server().set_fault("/savesettings", FaultSpec{Fault::down});
  press(table.save_button);
  EXPECT_EQ(hooks.boxes.back().message, kNotKnown);
  EXPECT_EQ(*params->goods_settings.get(), before);
  // The table still holds the edit: the next save, with the service back,
  // stores it.
  server().clear_faults();
  press(table.save_button);
  EXPECT_EQ(hooks.boxes.back().message, "成功，已保存至云端。");
  ASSERT_EQ(params->goods_settings.get()->size(), 2u);
  EXPECT_EQ((*params->goods_settings.get())[1]["full_title"], "新商品标题");
  EXPECT_EQ((*params->goods_settings.get())[1]["api_key"], server().demo_app_key());

  // Signed out, nothing is sent.
  server().clear_requests();
  params->sign_out();
  press(table.save_button);
  EXPECT_EQ(hooks.boxes.back().kind, "error");
  EXPECT_EQ(hooks.boxes.back().message, "请先登录！");
  EXPECT_EQ(requests_to("/savesettings"), 0u);
}

TEST_F(DataPoolTest, AnEmptyRelationsListGetsItsDefaultRow) {
  sign_in();
  params->goods_settings.set(ojson::array());
  make_panels();
  DataPoolSellect& table = open_relations();
  EXPECT_TRUE(hooks.boxes.empty());
  EXPECT_TRUE(table.goods_names.empty());
  press(table.add_button);
  EXPECT_EQ(text_of(table.orders[0]), "0");  // an added first row is not marked
  EXPECT_FALSE(disabled(table.goods_names[0]));
}

// ---------------------------------------------------------------- sign-out

TEST_F(DataPoolTest, SignOutClosesTheAccountsDataUntilTheNextSignInShowsOnlyThatAccounts) {
  // A second account with a knowledge base of its own.
  static int accounts = 0;
  char phone[16];
  std::snprintf(phone, sizeof phone, "137%08d", (static_cast<int>(::getpid()) * 10 + ++accounts) % 100000000);
  const std::string password = "other-pass-47";
  ASSERT_EQ(params->request->send_sms(phone, "signup", {"signup"}, phone)["code"], 1);
  ASSERT_EQ(params->sign_up(phone, lq::params::Params::hash_str(password), "", server().last_sms_code(phone)),
            "注册成功");
  const std::string theirs = new_dataset("另一个账号的库")["dataset_name"];
  params->sign_out();
  sign_in();

  // The panels as the program has them: the real entries and library
  // windows, and the user panel that rebuilds the knowledge-base panel.
  DataPoolHooks h = hooks.hooks();
  h.dataset_detail_frame = [](const Widget& window, lq::params::Params& p, const ojson& d, const PanelLinks& l) {
    auto f = lq::apps::dataset_detail::DatasetDetailFrame::make(window, p, d, {}, l);
    return WindowContent{f->frame, f};
  };
  h.links_info_frame = [](const Widget& window, lq::params::Params& p, const PanelLinks& l) {
    auto f = lq::apps::links_info::LinksInfoFrame::make(window, p, {}, l);
    return WindowContent{f->frame, f};
  };
  Widget column = lq::tk::make("ttk::frame", lq::tk::root());
  column.grid({"-row", 0, "-column", 0});
  pools = std::make_shared<My_Data_Pools>(column, *params, h);
  pools->widget.grid({"-row", 0, "-column", 0});
  box = std::make_shared<DataPoolFrame>(column, *params, hooks.hooks());
  box->widget.grid({"-row", 1, "-column", 0});
  lq::apps::account::AccountHooks ah;
  ah.info = ah.error = hooks.box("account");
  ah.focus_main_window = [] {};
  ah.rebuild_data_pool = [this] { pools->rebuild(); };
  auto user = std::make_shared<lq::apps::UserFrame>(column, *params, ah);
  user->widget.grid({"-row", 2, "-column", 0});

  const auto demo = lq::apps::data_pool::find_dataset(*params->datasets.get(), "演示店铺知识库");
  ASSERT_TRUE(demo);
  ASSERT_EQ(pool_names(), lq::apps::data_pool::dataset_names(*params->datasets.get()));
  EXPECT_EQ(gui_test::entry_text(pools->defualt_dataset_select), "演示店铺知识库");
  auto entries_held = [&] {
    ojson page = params->get_datas_from_collection((*demo)["collection_id"], 1, 1);
    return page.is_object() ? page.value("total", -1) : -1;
  };
  const int held = entries_held();
  ASSERT_GT(held, 0);

  // The account's windows stand open when the seller signs out: the
  // knowledge base's entries with its add window, the library with its own,
  // the agency and cooperation window with the account's invitation code.
  params->cooperation_url.set("");
  press(user->invite_button);
  ASSERT_EQ(windows_titled("代理与合作").size(), 1u);
  const Widget cooperation = user->cooperation_window;
  for (const auto& b : pools->pool_shows)
    if (text_of(b) == "演示店铺知识库") press(b);
  auto entries = lq::apps::dataset_detail::DatasetDetailFrame::of(pools->dataset_detail_frame);
  ASSERT_TRUE(entries);
  entries->open_add_data_window();
  press(pools->links_info_button);
  auto library = lq::apps::links_info::LinksInfoFrame::of(pools->links_info_frame);
  ASSERT_TRUE(library);
  library->open_add_link_info_window();
  const Widget account_windows[] = {pools->dataset_detail_window, entries->add_data_window, pools->links_info_window,
                                    library->add_link_info_window, cooperation};
  for (const Widget& w : account_windows) ASSERT_TRUE(w.exists()) << w.path();
  entries.reset();
  library.reset();
  ASSERT_TRUE(hooks.boxes.empty()) << hooks.messages().at(0);
  server().clear_requests();

  press(user->exit_botton);
  EXPECT_TRUE(pool_names().empty());
  EXPECT_EQ(gui_test::entry_text(pools->defualt_dataset_select), "请选择默认知识库");
  EXPECT_EQ(pools->defualt_dataset_select.cget("-values"), "");
  for (const Widget& w : account_windows) EXPECT_FALSE(w.exists()) << w.path();

  // Every button that would show or change the account's data answers
  // instead of opening, and so does a knowledge base's opener.
  struct Button {
    const Widget* button;
    const char* window;  // what it opens when signed in
  };
  const Button buttons[] = {{&pools->links_info_button, "商品信息库管理"},
                            {&pools->shops_manage_button, "商品信息库管理"},
                            {&pools->add_pool_button, "创建知识库"},
                            {&box->button, "知识库和商品关系配置"}};
  for (const Button& b : buttons) {
    SCOPED_TRACE(text_of(*b.button));
    hooks.boxes.clear();
    press(*b.button);
    ASSERT_EQ(hooks.boxes.size(), 1u);
    EXPECT_EQ(hooks.boxes[0].kind, "info");
    EXPECT_NE(hooks.boxes[0].message.find("请登录后操作"), std::string::npos) << hooks.boxes[0].message;
    EXPECT_TRUE(windows_titled(b.window).empty());
  }
  hooks.boxes.clear();
  pools->open_dataset_detail_window(*demo);
  EXPECT_EQ(hooks.messages(), std::vector<std::string>{"知识库在云端训练与储存，请登录后操作"});
  EXPECT_TRUE(windows_titled("演示店铺知识库").empty());
  // The agency and cooperation button answers too, and opens nothing.
  hooks.boxes.clear();
  press(user->invite_button);
  EXPECT_EQ(hooks.messages(), std::vector<std::string>{"请登录后操作"});
  EXPECT_TRUE(windows_titled("代理与合作").empty());
  // Nothing reached the service: its entries are as they were.
  for (const char* path : {"/api/core/dataset/data/pushData", "/api/core/dataset/data/update",
                           "/api/core/dataset/data/delete", "/api/core/dataset/data/list", "/savesettings",
                           "/savelinksinfo", "/creatdataset"})
    EXPECT_EQ(requests_to(path), 0u) << path;
  EXPECT_EQ(entries_held(), held);

  // Another account signs in on the same desktop: only its knowledge base.
  press(user->login_button);
  ASSERT_TRUE(user->login_frame);
  type_into(user->login_frame->username_entry, phone);
  type_into(user->login_frame->psw_entry, password);
  press(user->login_frame->login_buttom);
  EXPECT_EQ(hooks.boxes.back().message, "登录成功");
  EXPECT_EQ(pool_names(), std::vector<std::string>{theirs});
  EXPECT_EQ(pools->defualt_dataset_select.cget("-values"), theirs);
  EXPECT_EQ(gui_test::entry_text(pools->defualt_dataset_select), "请选择默认知识库");
  press(pools->links_info_button);
  EXPECT_EQ(windows_titled("商品信息库管理").size(), 1u);
}

// ---------------------------------------------------------------- the main window

TEST_F(DataPoolTest, TheProgramsMainWindowHasThePanelsAndASignInRebuildsTheKnowledgeBases) {
  lq::apps::MainWindow::Options o;
  o.title = params->title.get();
  o.ui = rec.ui();
  o.hot_key = false;
  o.parts = lq::apps::program_parts();
  mw = std::make_unique<lq::apps::MainWindow>(*params, std::move(o));
  ASSERT_TRUE(pump_until([&] { return mw->ready(); }));
  auto panel = std::static_pointer_cast<My_Data_Pools>(mw->mydata_pool.object);
  ASSERT_TRUE(panel);
  EXPECT_EQ(mw->mydata_pool.frame, panel->widget);
  EXPECT_EQ(text_of(panel->widget), "知识库管理");
  EXPECT_EQ(text_of(mw->data_pool_frame.frame), "知识库和商品关系配置（可选）");
  EXPECT_TRUE(panel->pool_shows.empty());

  sign_in();
  auto user = std::static_pointer_cast<lq::apps::UserFrame>(mw->userframe.object);
  user->rebuild_after_sign_in();
  std::vector<std::string> shown;
  for (const auto& b : panel->pool_shows) shown.push_back(text_of(b));
  EXPECT_EQ(shown, lq::apps::data_pool::dataset_names(*params->datasets.get()));
  EXPECT_FALSE(shown.empty());
  EXPECT_EQ(gui_test::entry_text(panel->defualt_dataset_select), "演示店铺知识库");

  // The program's knowledge-base and library buttons open the real entries
  // and product-information windows.
  press(panel->pool_shows[0]);
  auto entries = lq::apps::dataset_detail::DatasetDetailFrame::of(panel->dataset_detail_frame);
  ASSERT_TRUE(entries);
  EXPECT_EQ(title_of(panel->dataset_detail_window), shown[0]);
  press(panel->links_info_button);
  auto library = lq::apps::links_info::LinksInfoFrame::of(panel->links_info_frame);
  ASSERT_TRUE(library);
  EXPECT_EQ(title_of(panel->links_info_window), "商品信息库管理");

  // Signing out on the program's user panel closes both and empties the
  // knowledge-base panel.
  entries.reset();
  library.reset();
  press(user->exit_botton);
  EXPECT_TRUE(panel->pool_shows.empty());
  EXPECT_FALSE(panel->dataset_detail_window.exists());
  EXPECT_FALSE(panel->links_info_window.exists());
}

}  // namespace
}  // namespace apps_data_pool_test
