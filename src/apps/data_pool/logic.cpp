/*
 * Reads and rewrites the JSON lists of knowledge bases, relations and defaults without touching
 * Params or any widget; changed lists come back as new values and the arguments stay as they were.
 * Fields are read through text_field() and lists through as_list(), so a missing or mistyped field
 * counts as "" and a value that is no array as an empty list. relations_from_rows() leaves to
 * row_is_saved() which table rows survive, and dataset_name_ok() and the name lookups compare
 * names exactly.
 */
#include "apps/data_pool/logic.h"

#include <nlohmann/json.hpp>

#include "apps/account/logic.h"
#include "json/text.h"

namespace lq::apps::data_pool {

namespace {

std::string field(const ojson& record, const char* key) { return text_field(record, key); }

// Hands back a reference, to the argument itself or to one shared empty array, so the argument
// must outlive the use of the result. with_default_dataset() copies it before changing anything.
const ojson& as_list(const ojson& v) {
  static const ojson empty = ojson::array();
  return v.is_array() ? v : empty;
}

}  // namespace

std::string text_field(const ojson& record, const char* key) {
  auto it = record.is_object() ? record.find(key) : record.end();
  return it != record.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// ---------------------------------------------------------------- relations

std::string normalize_key_words(const std::string& text) {
  // Trimming comes first: " a,b，" loses its space and end comma, then becomes "a，b".
  return text::replace_all(text::py_strip_chars(text, U" \n，"), ",", "，");
}

RelationRow row_of(const ojson& r) {
  return {field(r, "full_title"), field(r, "dataset_name"), field(r, "format_title"), field(r, "key_words")};
}

bool row_is_saved(const RelationRow& row, bool default_row) {
  return !row.dataset_name.empty() && (default_row || !row.full_title.empty() || !row.key_words.empty());
}

ojson relations_from_rows(const std::vector<RelationRow>& rows, const ojson& datasets, bool first_is_default) {
  ojson out = ojson::array();
  for (size_t i = 0; i < rows.size(); ++i) {
    const RelationRow& row = rows[i];
    // The index is that of the table row, so with first_is_default only row 0 is excused from
    // having a title or keywords.
    if (!row_is_saved(row, first_is_default && i == 0)) continue;
    std::string api_key;
    for (const auto& d : as_list(datasets))
      if (field(d, "dataset_name") == row.dataset_name) api_key = field(d, "api_key");
    out.push_back(ojson{{"full_title", row.full_title},
                        {"dataset_name", row.dataset_name},
                        {"format_title", text::py_strip(row.format_title)},
                        {"key_words", normalize_key_words(row.key_words)},
                        {"api_key", api_key}});
  }
  return out;
}

// ---------------------------------------------------------------- default knowledge base

std::string name_of(const ojson& dataset) { return field(dataset, "dataset_name"); }

// A record without a name gives "", so position i of the result still belongs to position i of the
// list.
std::vector<std::string> dataset_names(const ojson& datasets) {
  std::vector<std::string> out;
  for (const auto& d : as_list(datasets)) out.push_back(name_of(d));
  return out;
}

std::optional<ojson> find_dataset(const ojson& datasets, const std::string& name) {
  for (const auto& d : as_list(datasets))
    if (field(d, "dataset_name") == name) return d;
  return std::nullopt;
}

ojson current_record(const ojson& datasets, const ojson& record) {
  // The application id names a knowledge base; a record without one is
  // known by its name, which never changes either.
  const std::string app_id = field(record, "app_id");
  const char* key = app_id.empty() ? "dataset_name" : "app_id";
  const std::string value = field(record, key);
  for (const auto& d : as_list(datasets))
    if (field(d, key) == value) return d;
  return record;
}

std::string default_choice_text(const ojson& goods_settings) {
  const ojson& list = as_list(goods_settings);
  std::string name = list.empty() ? "" : field(list[0], "dataset_name");
  return name.empty() ? kChooseDefault : name;
}

DefaultLists with_default_dataset(const ojson& goods_settings, const ojson& default_datasets,
                                  const ojson& dataset) {
  const std::string name = field(dataset, "dataset_name"), key = field(dataset, "api_key");
  DefaultLists out{as_list(goods_settings), as_list(default_datasets)};
  if (!out.goods_settings.empty() && out.goods_settings[0].is_object()) {
    out.goods_settings[0]["api_key"] = key;
    out.goods_settings[0]["dataset_name"] = name;
  } else {
    // A list whose item 0 is no record gets a default relation in its place.
    ojson relation{{"full_title", kDefaultRelationTitle},
                   {"format_title", kDefaultRelationFormat},
                   {"dataset_name", name},
                   {"key_words", ""},
                   {"api_key", key}};
    // An item 0 that is no record is overwritten, not pushed down, so the relations after it keep
    // their places.
    if (out.goods_settings.empty())
      out.goods_settings.push_back(std::move(relation));
    else
      out.goods_settings[0] = std::move(relation);
  }
  if (!out.default_datasets.empty() && out.default_datasets[0].is_object()) {
    out.default_datasets[0]["api_key"] = key;
    out.default_datasets[0]["dataset_name"] = name;
  } else {
    ojson general{{"nick_name", kDefaultNickName}, {"dataset_name", name}, {"api_key", key}};
    if (out.default_datasets.empty())
      out.default_datasets.push_back(std::move(general));
    else
      out.default_datasets[0] = std::move(general);
  }
  return out;
}

// ---------------------------------------------------------------- creation

bool dataset_name_ok(const std::string& name, const ojson& datasets) {
  return !name.empty() && !find_dataset(datasets, name);
}

std::string model_id_for(const ojson& models, const std::string& name) {
  const ojson& list = as_list(models);
  for (const auto& m : list)
    if (field(m, "name") == name) return field(m, "model");
  return list.empty() ? "" : field(list[0], "model");
}

// ---------------------------------------------------------------- display

PoolSize pool_size(int scale_fator) {
  // Tried in this order; the first class within 5 of the scale wins.
  static const struct {
    int scale;
    PoolSize size;
  } classes[] = {{175, {600, 158}}, {100, {360, 118}}, {125, {450, 125}}, {150, {550, 140}}, {200, {700, 170}}};
  // Both differences must be below 5, so 104 still takes the class of 100 but 105 does not. The
  // classes lie 25 apart, so at most one can match.
  for (const auto& c : classes)
    if (scale_fator - c.scale < 5 && c.scale - scale_fator < 5) return c.size;
  // A scale between the classes, such as 110, ends here.
  return {360, 100};
}

std::string pool_tooltip(const ojson& dataset) {
  if (dataset.is_object() && dataset.contains("description")) {
    const ojson& d = dataset["description"];
    // A description that is neither text nor null is shown in its JSON form, so the number 5 reads
    // "5"; null gives an empty tooltip, not the name.
    return d.is_string() ? d.get<std::string>() : d.is_null() ? "" : d.dump();
  }
  return field(dataset, "dataset_name");
}

// Multiplying before dividing keeps deltas smaller than a notch: 120 gives -10, and 30 gives -300
// / 120 = -2, where 30 / 120 alone would be 0.
int pool_wheel_units(int delta) {
  // -(delta / 120) * 10, cut toward zero: integer division of -10 * delta.
  return -delta * 10 / 120;
}

}  // namespace lq::apps::data_pool
