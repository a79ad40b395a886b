// The plain rules of the knowledge entries windows.
#include <gtest/gtest.h>

#include "apps/dataset_detail/logic.h"
#include "widgets/card_page.h"

namespace {

using namespace lq::apps::dataset_detail;
using ojson = nlohmann::ordered_json;

// Runs the entries windows' rules and the card layout arithmetic on literal inputs, with no window
// or service involved. The tests share no state and can run in any order. Most keep their inputs
// and expected results in a table, and a loop streams the case's name or input into the failure
// message, so a new boundary usually needs just one more row.
TEST(DatasetDetailLogic, ADeletedKnowledgeBaseLeavesNoReferenceBehind) {
  const ojson datasets = ojson::parse(R"([
    {"dataset_name": "A", "api_key": "ka", "app_id": "1"},
    {"dataset_name": "B", "api_key": "kb", "app_id": "2"}])");
  const ojson b = datasets[1];
  // The rows below fill these fields by position, and all five have the same type, so reordering
  // them would still compile while mixing inputs with expectations.
  struct Case {
    const char* name;
    const char* goods;
    const char* defaults;
    const char* want_goods;
    const char* want_defaults;
  };
  // Only dataset_name and api_key are rewritten; full_title, key_words and nick_name stay. The
  // replacement comes from the row nicknamed 未指定时使用: in the first case that is A, so 店1 moves from
  // B to A. Where that row itself named B, or is absent, both texts become empty and the row is
  // kept.
  const Case cases[] = {
      {"a relation naming it points at the default",
       R"([{"dataset_name": "A", "api_key": "ka", "full_title": "t0"}, {"dataset_name": "x", "api_key": "kx"},
           {"dataset_name": "B", "api_key": "kb", "full_title": "t2", "key_words": "k"}])",
       R"([{"nick_name": "未指定时使用", "dataset_name": "A", "api_key": "ka"},
           {"nick_name": "店1", "dataset_name": "B", "api_key": "kb"}])",
       R"([{"dataset_name": "A", "api_key": "ka", "full_title": "t0"}, {"dataset_name": "x", "api_key": "kx"},
           {"dataset_name": "A", "api_key": "ka", "full_title": "t2", "key_words": "k"}])",
       R"([{"nick_name": "未指定时使用", "dataset_name": "A", "api_key": "ka"},
           {"nick_name": "店1", "dataset_name": "A", "api_key": "ka"}])"},
      {"the default itself is cleared, and so is what named it",
       R"([{"dataset_name": "B", "api_key": "kb"}, {"dataset_name": "B", "api_key": "kb", "full_title": "t"}])",
       R"([{"nick_name": "未指定时使用", "dataset_name": "B", "api_key": "kb"},
           {"nick_name": "店1", "dataset_name": "B", "api_key": "kb"}])",
       R"([{"dataset_name": "", "api_key": ""}, {"dataset_name": "", "api_key": "", "full_title": "t"}])",
       R"([{"nick_name": "未指定时使用", "dataset_name": "", "api_key": ""},
           {"nick_name": "店1", "dataset_name": "", "api_key": ""}])"},
      {"without relations a default knowledge base gets empty texts", "[]",
       R"([{"nick_name": "店1", "dataset_name": "B", "api_key": "kb"}])", "[]",
       R"([{"nick_name": "店1", "dataset_name": "", "api_key": ""}])"},
  };
  for (const auto& c : cases) {
    DeletionLists got = lists_after_deletion(datasets, ojson::parse(c.goods), ojson::parse(c.defaults), b);
    EXPECT_EQ(got.datasets, ojson::array({datasets[0]})) << c.name;
    // ordered_json compares objects as key sequences, so the rewritten keys must also keep their
    // places.
    EXPECT_EQ(got.goods_settings, ojson::parse(c.want_goods)) << c.name;
    EXPECT_EQ(got.default_datasets, ojson::parse(c.want_defaults)) << c.name;
  }
}

TEST(DatasetDetailLogic, TheModelOfASave) {
  const ojson models = ojson::parse(R"([{"name": "快", "model": "m1"}, {"name": "好", "model": "m2"}])");
  EXPECT_EQ(model_for_save(models, "好", "m1"), "m2");
  // The third argument does not win here: m2 is a listed model, yet the first option's m1 is
  // expected.
  EXPECT_EQ(model_for_save(models, "不存在", "m2"), "m1");  // no such option: the first
  EXPECT_EQ(model_for_save(ojson::array(), "好", "m9"), "m9");  // no options yet: unchanged
}

TEST(DatasetDetailLogic, SheetRowsAndBatches) {
  using lq::xlsx::Value;
  lq::xlsx::Sheet sheet;
  sheet.rows = {{Value(std::string("问题")), Value(std::string("回答"))},
                {Value(std::string(" 问一 ")), Value(std::string("答一"))},
                {std::nullopt, Value(std::string("无问题"))},
                {Value(std::string("描述"))},
                {Value(12.0), Value(true)}};
  // The heading row and the row without a question are dropped. Spaces around a question survive,
  // a missing answer becomes empty text, and 12.0 and true become "12" and "TRUE".
  EXPECT_EQ(qa_rows(sheet), (std::vector<QaRow>{{" 问一 ", "答一"}, {"描述", ""}, {"12", "TRUE"}}));

  struct Case {
    int n;
    std::vector<int> sizes;
    std::vector<int> progress;  // after every batch but the last
  };
  // The percentages fit index * 100 / (n / 200) in whole numbers: 700 rows give a divisor of 3,
  // hence 0, 33, 66, although four batches are sent.
  const Case cases[] = {{200, {200}, {}},
                        {201, {200, 1}, {0}},
                        {450, {200, 200, 50}, {0, 50}},
                        {600, {200, 200, 200}, {0, 33}},
                        {700, {200, 200, 200, 100}, {0, 33, 66}},
                        {1000, {200, 200, 200, 200, 200}, {0, 20, 40, 60}}};
  for (const auto& c : cases) {
    EXPECT_EQ(batch_sizes(c.n), c.sizes) << c.n;
    for (size_t i = 0; i < c.progress.size(); ++i) EXPECT_EQ(batch_progress(static_cast<int>(i), c.n), c.progress[i]) << c.n;
  }
  EXPECT_EQ(upload_report(450, 450), "上传成功，正在云端训练中，稍后重新打开知识库窗口即可看到");
  EXPECT_EQ(upload_report(250, 450), "共450条，已上传250条；未上传的200条已保留在表格中，可再次点击“确认上传”重试");
}

TEST(DatasetDetailLogic, CardAreaWidthByDisplayScale) {
  // Widths do not simply grow with the scale: 200 expects 1650 rather than 1760, while 130 and 250
  // fall back to 880.
  const std::pair<int, int> cases[] = {{100, 880},  {96, 880},   {104, 880},  {110, 880},  {120, 880}, {121, 1100},
                                       {129, 1100}, {130, 880},  {150, 1320}, {171, 1430}, {179, 1430},
                                       {200, 1650}, {250, 880}};
  for (auto [scale, width] : cases) EXPECT_EQ(lq::widgets::card_area_width(scale), width) << scale;
  // Three columns by default: 26 = 8 * 3 + 2. With two columns, 26 = 13 * 2 + 0.
  EXPECT_EQ(lq::widgets::card_cell(26).row, 8);
  EXPECT_EQ(lq::widgets::card_cell(26).column, 2);
  EXPECT_EQ(lq::widgets::card_cell(26, 2).row, 13);
  EXPECT_EQ(lq::widgets::card_cell(26, 2).column, 0);
  EXPECT_EQ(lq::widgets::card_cell(5, 1).row, 5);
}

// Whole cells only: as many as the shown width holds, three at most, one
// however narrow.
TEST(DatasetDetailLogic, CardColumnsAreTheWholeCellsShown) {
  // 1064 is one short of 3 * 355, so two columns remain; 2000 would hold five and is capped.
  const int cases[][3] = {{1065, 355, 3}, {1064, 355, 2}, {2000, 355, 3}, {710, 355, 2},
                          {709, 355, 1},  {100, 355, 1},  {0, 355, 1}};
  for (const auto& c : cases) EXPECT_EQ(lq::widgets::card_columns(c[0], c[1]), c[2]) << c[0] << " / " << c[1];
}

}  // namespace
