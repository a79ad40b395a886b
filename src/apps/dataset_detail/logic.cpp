/*
 * Works out what the knowledge-base windows save, import and report, purely from the values passed
 * in. Sheets are first told apart by has_headings(), then turned into rows by qa_rows();
 * batch_sizes() and batch_progress() share kQaBatch, so the cut and the percentage agree. The
 * deletion rule works on copies and returns all three lists for the caller to store.
 */
#include "apps/dataset_detail/logic.h"

#include <iterator>

#include "apps/data_pool/logic.h"
#include "json/text.h"

namespace lq::apps::dataset_detail {

using data_pool::text_field;

std::string title_caption(const std::string& dataset_name) {
  return "知识库 “" + dataset_name +
         "” 内容管理，每次更改后将重新刷新，如果没有立即生效的话，可能是在云端训练，稍后重新打开本窗口即可";
}

std::string model_for_save(const ojson& models, const std::string& text, const std::string& current) {
  if (!models.is_array() || models.empty()) return current;
  for (const auto& m : models)
    if (text_field(m, "name") == text) return text_field(m, "model");
  return text_field(models[0], "model");
}

DeletionLists lists_after_deletion(const ojson& datasets, const ojson& goods_settings,
                                   const ojson& default_datasets, const ojson& deleted) {
  DeletionLists out{ojson::array(), goods_settings, default_datasets};
  const std::string app_id = text_field(deleted, "app_id");
  const std::string key = text_field(deleted, "api_key");
  if (datasets.is_array())
    for (const auto& d : datasets)
      if (text_field(d, "app_id") != app_id) out.datasets.push_back(d);
  if (!out.goods_settings.is_array()) out.goods_settings = ojson::array();
  if (!out.default_datasets.is_array()) out.default_datasets = ojson::array();

  // An empty key matches nothing; otherwise relations without a key, including those just cleared,
  // would count as naming the deleted one.
  auto names_it = [&](const ojson& r) { return r.is_object() && !key.empty() && text_field(r, "api_key") == key; };
  auto point = [](ojson& r, const std::string& name, const std::string& k) {
    r["dataset_name"] = name;
    r["api_key"] = k;
  };
  // The default itself first: a deleted default leaves no default.
  bool was_default = !out.goods_settings.empty() && names_it(out.goods_settings[0]);
  // Relation 0 is settled before its values are read below. With keys K1, K2, K1, deleting K1
  // empties the first and then the third, while deleting K2 gives the second K1.
  if (was_default) {
    point(out.goods_settings[0], "", "");
    if (!out.default_datasets.empty() && names_it(out.default_datasets[0])) point(out.default_datasets[0], "", "");
  }
  std::string to_name, to_key;
  if (!out.goods_settings.empty()) {
    to_name = text_field(out.goods_settings[0], "dataset_name");
    to_key = text_field(out.goods_settings[0], "api_key");
  }
  for (auto* list : {&out.goods_settings, &out.default_datasets})
    for (auto& r : *list)
      if (names_it(r)) point(r, to_name, to_key);
  return out;
}

// Columns beyond the headings are ignored, but a missing cell, an empty sheet or an empty heading
// list gives false.
bool has_headings(const xlsx::Sheet& sheet, const std::vector<std::string>& headings) {
  if (sheet.rows.empty() || headings.empty()) return false;
  const xlsx::Row& first = sheet.rows[0];
  for (size_t i = 0; i < headings.size(); ++i) {
    if (i >= first.size() || !first[i]) return false;
    if (lq::text::strip_unicode_space(xlsx::to_text(*first[i])) != headings[i]) return false;
  }
  return true;
}

std::string other_sheet_message(const std::string& other, const std::vector<std::string>& headings) {
  std::string columns;
  static const char* const kOrdinals[] = {"第一列", "第二列", "第三列", "第四列"};
  // Headings past the fourth are left out, as there are only four ordinals.
  for (size_t i = 0; i < headings.size() && i < std::size(kOrdinals); ++i)
    columns += std::string(i ? "，" : "") + kOrdinals[i] + "为“" + headings[i] + "”";
  return "这是" + other + "的表格，不能在这里导入。本窗口导入的表格第一行为标题行，" + columns + "。";
}

std::vector<QaRow> qa_rows(const xlsx::Sheet& sheet) {
  std::vector<QaRow> rows;
  for (size_t i = 1; i < sheet.rows.size(); ++i) {
    const xlsx::Row& r = sheet.rows[i];
    if (r.empty() || !r[0]) continue;
    std::string q = xlsx::to_text(*r[0]);
    // Only a truly empty question is dropped; one made of spaces is kept, since nothing is trimmed
    // here.
    if (q.empty()) continue;
    rows.push_back({q, r.size() > 1 && r[1] ? xlsx::to_text(*r[1]) : ""});
  }
  return rows;
}

std::vector<int> batch_sizes(int n) {
  std::vector<int> sizes;
  // 450 entries give 200, 200 and 50; zero or a negative count gives no batches.
  for (int left = n; left > 0; left -= kQaBatch) sizes.push_back(left < kQaBatch ? left : kQaBatch);
  return sizes;
}

int batch_progress(int i, int n) {
  // Only full batches are counted. For 450 that is 2, so batches 0, 1 and 2 show 0, 50 and 100;
  // for 400 the last batch shows 50.
  int full = n / kQaBatch;
  return full > 0 ? i * 100 / full : 0;
}

std::string upload_report(int uploaded, int total) {
  if (uploaded == total) return "上传成功，正在云端训练中，稍后重新打开知识库窗口即可看到";
  return "共" + std::to_string(total) + "条，已上传" + std::to_string(uploaded) + "条；未上传的" +
         std::to_string(total - uploaded) + "条已保留在表格中，可再次点击“确认上传”重试";
}

// Unlike upload_report(), this gives the counts even when every row was uploaded.
std::string stopped_report(int uploaded, int total) {
  return "已停止上传：共" + std::to_string(total) + "条，已上传" + std::to_string(uploaded) + "条；未上传的" +
         std::to_string(total - uploaded) + "条已保留在表格中，可再次点击“确认上传”继续";
}

// Begins with a full stop because it is appended to a report, and both reports end without one.
std::string unconfirmed_note(int n) {
  return "。其中" + std::to_string(n) +
         "条服务器未及时回应，未能确认是否已保存；再次点击“确认上传”时会先核对知识库，已保存的不会重复上传";
}

}  // namespace lq::apps::dataset_detail
