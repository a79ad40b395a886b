/*
 * Finds the application key for a buyer's question and loads the matching knowledge base's
 * settings into the caller's DatasetState. Four sources are tried in a fixed order, and the first
 * non-empty key ends the search. The first source also appends the titles it hits to the viewed
 * products, and the second starts from the last of those, so their order matters. A key can be
 * returned while the former model and prompt stay in force, because the state changes just when a
 * dataset has the chosen name.
 */
#include "scripts/kb_choice.h"

#include <string.h>

#include <stdexcept>

#include <nlohmann/json.hpp>

#include "json/fields.h"
#include "json/text.h"

namespace lq::scripts {
namespace {

using ojson = nlohmann::ordered_json;

using json::text_field;

const std::string& display_title(const ojson& g) {
  const std::string& f = text_field(g, "format_title");
  return f.empty() ? text_field(g, "full_title") : f;
}

}  // namespace

void get_system_prompt_from_dataset_name(const std::string& dataset_name, const ojson& datasets,
                                         const PlatformProfile& p, DatasetState& state) {
  if (!datasets.is_array()) return;
  for (const auto& d : datasets) {
    if (text_field(d, "dataset_name") != dataset_name) continue;
    state.model = text_field(d, "model");
    state.system_prompt = text_field(d, "system_prompt");
    state.dataset_id = text_field(d, "dataset_id");
    // The profiles that clear this flag also clear has_reference_text, so the older name left here
    // is not shown in a reference text.
    if (p.sets_dataset_name) state.dataset_name = dataset_name;
  }
}

std::optional<std::string> get_key(const std::string& gust_question, std::vector<std::string>& watching_links,
                                   const std::string& myname, const ojson& goods_settings,
                                   const ojson& default_datasets, const ojson& datasets, const PlatformProfile& p,
                                   DatasetState& state) {
  const bool have_goods = goods_settings.is_array();
  // 1. keywords of the relations (the default relation's never count)
  if (have_goods) {
    for (size_t i = 1; i < goods_settings.size(); ++i) {
      const ojson& g = goods_settings[i];
      const std::string& kw = text_field(g, "key_words");
      // One separator serves the whole list: in "a，b,c" the full-width comma wins and the keywords
      // are "a" and "b,c".
      const std::string_view sep = kw.find("，") != std::string::npos ? std::string_view("，") : std::string_view(",");
      size_t start = 0;
      for (;;) {
        size_t k = kw.find(sep, start);
        std::string_view piece(kw.data() + start, (k == std::string::npos ? kw.size() : k) - start);
        // memmem finds an empty needle in any text, so an empty piece, as after a trailing comma,
        // must be ruled out first.
        if (!piece.empty() &&
            ::memmem(gust_question.data(), gust_question.size(), piece.data(), piece.size()) != nullptr) {
          // Recorded even when the relation has no key; the search goes on, and step 2 may then
          // start from this title.
          watching_links.push_back(display_title(g));
          const std::string& key = text_field(g, "api_key");
          if (!key.empty()) {
            get_system_prompt_from_dataset_name(text_field(g, "dataset_name"), datasets, p, state);
            return key;
          }
        }
        if (k == std::string::npos) break;
        start = k + sep.size();
      }
    }
  }
  // 2. the product viewed last
  if (have_goods && !watching_links.empty()) {
    const std::string last = watching_links.back();
    for (const auto& g : goods_settings) {
      // A viewed title may be in either form, so both are compared. Unlike step 1, item 0 takes
      // part here.
      if (display_title(g) != last && text_field(g, "full_title") != last) continue;
      const std::string& key = text_field(g, "api_key");
      if (key.empty()) continue;
      get_system_prompt_from_dataset_name(text_field(g, "dataset_name"), datasets, p, state);
      return key;
    }
  }
  // 3. the reception account's default
  if (default_datasets.is_array()) {
    for (size_t i = 1; i < default_datasets.size(); ++i) {
      const ojson& d = default_datasets[i];
      if (text_field(d, "nick_name") != myname) continue;
      const std::string key = text_field(d, "api_key");
      if (key.empty()) continue;
      get_system_prompt_from_dataset_name(text_field(d, "dataset_name"), datasets, p, state);
      return key;
    }
  }
  // 4. the default relation
  if (!have_goods || goods_settings.empty()) throw std::out_of_range("没有默认的知识库关系");
  const ojson& def = goods_settings[0];
  const std::string key = text_field(def, "api_key");
  if (!key.empty()) {
    get_system_prompt_from_dataset_name(text_field(def, "dataset_name"), datasets, p, state);
    return key;
  }
  // A default relation without a key ends here, while a missing one throws above.
  return std::nullopt;
}

}  // namespace lq::scripts
