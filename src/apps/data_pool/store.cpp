/*
 * Puts changed lists into Params, saves, and takes them out again when the save fails; creation
 * turns any reply that is no record into a message for the seller.
 */
#include "apps/data_pool/store.h"

#include <nlohmann/json.hpp>

#include "apps/account/logic.h"
#include "apps/data_pool/logic.h"
#include "params/params.h"

namespace lq::apps::data_pool {

ojson save_staged(Params& params, const StagedLists& lists) {
  auto old_goods = params.goods_settings.get();
  auto old_defaults = params.default_datasets.get();
  if (lists.goods_settings) params.goods_settings.set(*lists.goods_settings);
  if (lists.default_datasets) params.default_datasets.set(*lists.default_datasets);
  // save_settings() is given no lists, so the staged ones must already stand in Params; the old
  // values were taken first for the way back.
  ojson r = params.save_settings();
  if (!account::is_done(r)) {
    if (lists.goods_settings) params.goods_settings.set(old_goods);
    if (lists.default_datasets) params.default_datasets.set(old_defaults);
  }
  return r;
}

Creation create_dataset(Params& params, const std::string& dataset_name, const std::string& model,
                        const std::string& system_prompt) {
  if (!params.logined) return {std::nullopt, kSignInFirst};
  ojson r = params.creat_dataset(dataset_name, model, "", system_prompt, "");
  if (r.is_object()) return {r, ""};
  return {std::nullopt, kCreateFailed};
}

}  // namespace lq::apps::data_pool
