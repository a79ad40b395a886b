// The plain rules of the knowledge entries windows, callable without a
// display: what a deletion does to the shared lists, which model a save
// takes, how a spreadsheet becomes question-and-answer rows and how an
// upload is cut into batches.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "xlsx/xlsx.h"

namespace lq::apps::dataset_detail {

using ojson = nlohmann::ordered_json;

// ---------------------------------------------------------------- messages

inline constexpr const char* kNoChange = "未检查到更改内容";
inline constexpr const char* kSetDone = "设置成功";
inline constexpr const char* kDeleteFailed = "删除失败，请检查网络";
inline constexpr const char* kPageFailed = "读取知识库内容失败，请检查网络后重试";
// Before adding entries, what the knowledge base holds could not be read.
inline constexpr const char* kCannotRead = "现在无法读取知识库中已有的条目，请稍后再试";
inline constexpr const char* kQuestionRequired =
    "第一个编辑框必须填写！如果想要词条知识作为描述型知识，请将知识内容填入到第一个编辑框内，第二个编辑框留空";
inline constexpr const char* kNoEdit = "未检测到更改";
inline constexpr const char* kChoosePrompt = "选择提示词模板";
// What the entries windows and the product-information windows show while
// they wait for the service; each waits at most the deadlines of its
// requests, `kRequestLimit` seconds each (an addition: what is held read
// first, the entry sent, and read back when it got no answer).
inline constexpr const char* kReadingPage = "正在读取知识库内容，请稍候...";
inline constexpr const char* kSavingEntry = "正在保存，请稍候...";
inline constexpr const char* kDeletingEntry = "正在删除，请稍候...";
inline constexpr const char* kAddingEntry = "正在添加，请稍候...";
inline constexpr double kRequestLimit = 5;

// The caption of the card area while all entries of `dataset_name` show.
std::string title_caption(const std::string& dataset_name);

// ---------------------------------------------------------------- settings and deletion

// The model id a save takes for the text of the model combobox: the first
// option whose name equals it, else the first option's; `current` when
// there are no options yet.
std::string model_for_save(const ojson& models, const std::string& text, const std::string& current);

// The three lists after a knowledge base was deleted on the service.
struct DeletionLists {
  ojson datasets;
  ojson goods_settings;
  ojson default_datasets;
};
// Removes every knowledge base with the deleted one's `app_id`. When the
// deleted one is the default (relation 0 names its `api_key`), relation 0
// and the general default knowledge base (item 0) lose it: empty name and
// key, so reception asks for a new default. Every other relation and default
// knowledge base that names it takes relation 0's name and key (two empty
// texts without relations). Nothing is removed from those two lists.
DeletionLists lists_after_deletion(const ojson& datasets, const ojson& goods_settings,
                                   const ojson& default_datasets, const ojson& deleted);

// ---------------------------------------------------------------- spreadsheet import

// The columns of the two imports' templates, as their heading rows hold
// them and their previews show them.
inline const std::vector<std::string> kQaHeadings = {"常见问题Q(或者描述型知识)", "推荐回答A"};
inline const std::vector<std::string> kLinkHeadings = {"商品链接的标题", "商品链接的文字资料"};

// Whether the sheet's first row begins with `headings` (each cell trimmed
// of white space): a sheet made from that template.
bool has_headings(const xlsx::Sheet& sheet, const std::vector<std::string>& headings);
// What an import says when given the other import's sheet (`other` names
// that import's library): the columns it takes itself.
std::string other_sheet_message(const std::string& other, const std::vector<std::string>& headings);

// One question-and-answer row of a spreadsheet.
struct QaRow {
  std::string q;
  std::string a;
  bool operator==(const QaRow&) const = default;
};
// The rows of a sheet: the first (heading) row skipped; a row without a
// first value skipped; a missing second value gives "". Values as they are
// written (numbers in their shortest form), untrimmed.
std::vector<QaRow> qa_rows(const xlsx::Sheet& sheet);

inline constexpr int kQaBatch = 200;
inline constexpr int kQaMaxRows = 1000;
// The sizes of the batches of an upload of n entries, in order.
std::vector<int> batch_sizes(int n);
// The progress after batch i (counted from 0) of an upload of n entries:
// i × 100 ÷ (n div 200), whole; 0 when there is no full batch.
int batch_progress(int i, int n);
// The closing report of an upload of `total` entries of which `uploaded`
// reached the service.
std::string upload_report(int uploaded, int total);
// The report of an upload the seller stopped.
std::string stopped_report(int uploaded, int total);
// What a report adds about `n` rows of it whose storing is not known.
std::string unconfirmed_note(int n);

}  // namespace lq::apps::dataset_detail
