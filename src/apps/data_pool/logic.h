// The plain rules of the knowledge-base windows, callable without a display:
// how a relations table becomes the relation list, how a default knowledge
// base is written into the relations and the default list, which names a new
// knowledge base may take, how big the panel's list is drawn, and how a
// save or creation result is read.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "apps/account/logic.h"

namespace lq::apps::data_pool {

using ojson = nlohmann::ordered_json;

// ---------------------------------------------------------------- messages

inline constexpr const char* kSignInFirst = "请先登录！";
using account::kSaved;
using account::kSaveFailed;
inline constexpr const char* kCreateFailed = "创建失败，请检查网络";
// What the creation window shows while the service makes the knowledge base
// (one request, 5 s at most).
inline constexpr const char* kCreating = "正在创建知识库，请稍候...";
inline constexpr double kCreateLimit = 10;  // the creation, and the account's record read back after no answer
inline constexpr const char* kBadDatasetName = "请输入合适的知识库名称！不能与以往知识库同名，且不能为空。";
inline constexpr const char* kCloudNotice = "知识库在云端训练与储存，请登录后操作";
inline constexpr const char* kChooseDefault = "请选择默认知识库";
inline constexpr const char* kChoosePrompt = "选择提示词模板";

// The default relation that a first choice of the default knowledge base
// creates, and the name of the general default knowledge base.
inline constexpr const char* kDefaultRelationTitle = "默认知识库（未指定的情况下对接该知识库）";
inline constexpr const char* kDefaultRelationFormat = "默认知识库";
inline constexpr const char* kDefaultNickName = "未指定时使用";

// A text field of a record; "" when the record lacks it or it holds no text.
std::string text_field(const ojson& record, const char* key);

// ---------------------------------------------------------------- relations

// A keyword text as the relations table saves it: spaces, line feeds and
// "，" trimmed at both ends, then every "," turned into "，".
std::string normalize_key_words(const std::string& text);

// One row of the relations table, its texts exactly as typed.
struct RelationRow {
  std::string full_title;
  std::string dataset_name;
  std::string format_title;
  std::string key_words;
};

// The texts of a relation record as a table row shows them.
RelationRow row_of(const ojson& relation);

// A row is saved when it names a knowledge base and has a title or keywords
// (tested on the texts as typed). The default row needs only its knowledge
// base: it answers when nothing else applies, and the seller cannot give it
// a title, so dropping it would make the next row the default.
bool row_is_saved(const RelationRow& row, bool default_row = false);

// The relation list of a table: the saved rows in table order, each with the
// `api_key` of the last knowledge base of that exact name (empty when none),
// the format title trimmed of white space, the keywords normalised. With
// `first_is_default`, row 0 is the default row.
ojson relations_from_rows(const std::vector<RelationRow>& rows, const ojson& datasets,
                          bool first_is_default = false);

// ---------------------------------------------------------------- default knowledge base

// A knowledge base's name ("" when the record has none).
std::string name_of(const ojson& dataset);
// The names of the knowledge bases, in list order.
std::vector<std::string> dataset_names(const ojson& datasets);
// The first knowledge base of that exact name.
std::optional<ojson> find_dataset(const ojson& datasets, const std::string& name);
// The knowledge base `record` as `datasets` holds it now (found by its
// `app_id`, or by its name when it has none), with what was saved since;
// `record` itself when it is gone.
ojson current_record(const ojson& datasets, const ojson& record);

// The chooser's first text: the knowledge base of the default relation, else
// "请选择默认知识库".
std::string default_choice_text(const ojson& goods_settings);

// New relation and default lists with `dataset` as the default: item 0 of
// each gets its `dataset_name` and `api_key` (its other fields stay); an
// empty list gets the default record.
struct DefaultLists {
  ojson goods_settings;
  ojson default_datasets;
};
DefaultLists with_default_dataset(const ojson& goods_settings, const ojson& default_datasets,
                                  const ojson& dataset);

// ---------------------------------------------------------------- creation

// A new name is not empty and no knowledge base has it (exact comparison).
bool dataset_name_ok(const std::string& name, const ojson& datasets);
// The model id of the model option shown as `name`; the first option's when
// none is; empty without options.
std::string model_id_for(const ojson& models, const std::string& name);

// ---------------------------------------------------------------- display

// The size in pixels of the panel's knowledge-base list for a display scale.
struct PoolSize {
  int width;
  int height;
};
PoolSize pool_size(int scale_fator);
// The tooltip of a knowledge base's button: its description when the record
// has one (even an empty one), else its name.
std::string pool_tooltip(const ojson& dataset);
// Units the list scrolls for a wheel delta: ten per notch, toward the top
// for a positive delta, cut toward zero.
int pool_wheel_units(int delta);

// ---------------------------------------------------------------- results

// (Whether a result says done: account::is_done.)
using account::failure_message;

}  // namespace lq::apps::data_pool
