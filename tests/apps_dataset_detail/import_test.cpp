// The question-and-answer spreadsheet import under Xvfb against the
// stand-in: reading a sheet into the preview, uploading it in batches, and
// what a refused batch leaves behind.
#include "apps_dataset_detail/fixture.h"

#include <fstream>

#include "apps/dataset_detail/drag_drop_frame.h"

namespace apps_dataset_detail_test {
namespace {

const auto* const kEnv = ::testing::AddGlobalTestEnvironment(new apps_main_test::GuiEnv);

using gui_test::press;
using gui_test::text_of;
using gui_test::title_of;
using lq::apps::dataset_detail::DragDropFrame;
using lq::apps::dataset_detail::Pair;
using sheet_test::Cell;

sheet_test::Rows qa_sheet(int n) {
  sheet_test::Rows rows = {{Cell("问题"), Cell("回答")}};
  for (int i = 1; i <= n; ++i) rows.push_back({Cell("导入问题" + std::to_string(i)), Cell("导入回答" + std::to_string(i))});
  return rows;
}

class ImportTest : public EntriesTest {
 protected:
  DragDropFrame& open_import(DatasetDetailFrame& w) {
    press(w.push_file_data_button);
    return *w.file_data_frame;
  }
  std::vector<size_t> pushed_sizes() {
    std::vector<size_t> out;
    for (const auto& r : server().requests())
      if (r.path == "/api/core/dataset/data/pushData") out.push_back(ojson::parse(r.body)["data"].size());
    return out;
  }
};

TEST_F(ImportTest, ASheetIsPreviewedAndReachesTheServiceInBatches) {
  ojson d = new_dataset(0);
  DatasetDetailFrame& w = open(d);
  DragDropFrame& imp = open_import(w);
  EXPECT_EQ(title_of(w.file_data_window), "批量向知识库“" + d["dataset_name"].get<std::string>() + "”添加数据");
  press(imp.template_button);
  EXPECT_EQ(seen.urls, (std::vector<std::string>{params->QA_template_url.get()}));

  // A cancelled dialog changes nothing.
  press(imp.drag_hint);
  EXPECT_TRUE(imp.table_rows().empty());

  const std::string path = sheet("qa.xlsx", qa_sheet(450)).string();
  seen.files = {path};
  press(imp.drag_hint);
  EXPECT_EQ(text_of(imp.drag_hint), "点击选择文件");
  EXPECT_EQ(imp.path_text.call({"get", "1.0", "end-1c"}), path);
  ASSERT_EQ(imp.data.size(), 450u);
  auto rows = imp.table_rows();
  ASSERT_EQ(rows.size(), 450u);
  EXPECT_EQ(rows[0], (Pair{"导入问题1", "导入回答1"}));

  press(imp.push_button);
  EXPECT_EQ(requests_to("/gettraningdatalen"), 1u);
  EXPECT_EQ(pushed_sizes(), (std::vector<size_t>{200, 200, 50}));
  EXPECT_EQ(seen.boxes.back().kind, "info");
  EXPECT_EQ(seen.boxes.back().message, "上传成功，正在云端训练中，稍后重新打开知识库窗口即可看到");
  EXPECT_TRUE(imp.data.empty());
  EXPECT_TRUE(imp.table_rows().empty());
  EXPECT_EQ(text_of(imp.push_button), "确认上传");
  EXPECT_EQ(service_entries(d["collection_id"]).size(), 450u);
  // The entries window lists them.
  EXPECT_EQ(w.total_data_num, 450);
}

TEST_F(ImportTest, ARefusedBatchIsReportedAndItsRowsKeptForARetry) {
  ojson d = new_dataset(0);
  DatasetDetailFrame& w = open(d);
  DragDropFrame& imp = open_import(w);
  seen.files = {sheet("qa.xlsx", qa_sheet(450)).string()};
  press(imp.drag_hint);
  // The second batch fails.
  server().set_fault("/api/core/dataset/data/pushData", FaultSpec{Fault::down, 0, 0, "", "", 1, 1});
  press(imp.push_button);
  EXPECT_EQ(pushed_sizes(), (std::vector<size_t>{200, 200, 50}));
  ASSERT_GE(seen.boxes.size(), 2u);
  EXPECT_EQ(seen.boxes[0].title, "出错了，请重试或者扫码左下角联系工作人员");
  EXPECT_EQ(seen.boxes[0].message, "请求失败，请重试或者扫码软件左下角联系");
  EXPECT_EQ(seen.boxes[1].message, "共450条，已上传250条；未上传的200条已保留在表格中，可再次点击“确认上传”重试");
  ASSERT_EQ(imp.data.size(), 200u);
  EXPECT_EQ(imp.data.front().q, "导入问题201");
  EXPECT_EQ(imp.table_rows().size(), 200u);
  EXPECT_EQ(service_entries(d["collection_id"]).size(), 250u);

  // The retry sends what was kept.
  server().clear_requests();
  press(imp.push_button);
  EXPECT_EQ(pushed_sizes(), (std::vector<size_t>{200}));
  EXPECT_EQ(service_entries(d["collection_id"]).size(), 450u);
  EXPECT_TRUE(imp.data.empty());
}

TEST_F(ImportTest, FilesThatCannotBeReadAndUploadsThatCannotStart) {
  ojson d = new_dataset(0);
  DatasetDetailFrame& w = open(d);
  DragDropFrame& imp = open_import(w);
  // A sheet one column wide with rows: descriptive entries; a row without a
  // question is skipped.
  seen.files = {sheet("one.xlsx", {{Cell("标题")}, {Cell("描述一")}, {Cell()}, {Cell("描述二")}}).string()};
  press(imp.drag_hint);
  EXPECT_EQ(imp.table_rows(), (std::vector<Pair>{{"描述一", ""}, {"描述二", ""}}));

  // A text file named .xlsx: the error row, the rows read before stay.
  fs::path bad = root / "bad.xlsx";
  std::ofstream(bad) << "not a workbook";
  seen.files = {bad.string(), (root / "missing.xlsx").string()};
  press(imp.drag_hint);
  auto rows = imp.table_rows();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].first, "错误");
  EXPECT_FALSE(rows[0].second.empty());
  EXPECT_EQ(imp.data.size(), 2u);
  press(imp.drag_hint);
  EXPECT_EQ(imp.table_rows().at(0).first, "错误");

  // The pre-check refuses: its message, nothing sent, the button untouched.
  server().set_fault("/gettraningdatalen", FaultSpec{Fault::refuse, 0, 0, "知识库训练中，请稍后"});
  press(imp.push_button);
  EXPECT_EQ(seen.boxes.back().message, "知识库训练中，请稍后");
  EXPECT_TRUE(pushed_sizes().empty());
  EXPECT_EQ(text_of(imp.push_button), "确认上传");
  server().clear_faults();

  // Over 1000 rows: refused, the rows stay; a heading row only: nothing.
  seen.files = {sheet("big.xlsx", qa_sheet(1001)).string()};
  press(imp.drag_hint);
  press(imp.push_button);
  EXPECT_EQ(seen.boxes.back().message, "单批次最多仅能上传1000组数据，请您自行拆分，多次上传");
  EXPECT_EQ(imp.data.size(), 1001u);
  seen.files = {sheet("head.xlsx", qa_sheet(0)).string()};
  press(imp.drag_hint);
  press(imp.push_button);
  EXPECT_EQ(seen.boxes.back().message, "未检测到任何内容");
  EXPECT_TRUE(pushed_sizes().empty());
  EXPECT_EQ(text_of(imp.push_button), "确认上传");
}

}  // namespace
}  // namespace apps_dataset_detail_test
