// How the knowledge-base windows write to the seller's account: the lists
// they change go to the service with every other setting and are kept in
// Params only once the service has accepted them; a new knowledge base is
// made by the service and told apart from a refusal or a failed request.
#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace lq::params {
class Params;
}

namespace lq::apps::data_pool {

using lq::params::Params;
using ojson = nlohmann::ordered_json;

// The lists an editor changed; the others are sent as Params holds them.
struct StagedLists {
  std::optional<ojson> goods_settings;
  std::optional<ojson> default_datasets;
};

// Saves all settings with the staged lists in place of the live ones; they
// replace the lists of Params, each as one value, only when the reply says
// success (`code` 1). Returns the reply, or false when the request failed.
ojson save_staged(Params& params, const StagedLists& lists);

// The outcome of a knowledge-base creation: the new record (already appended
// to Params.datasets), or the message to show.
struct Creation {
  std::optional<ojson> record;
  std::string message;
};
Creation create_dataset(Params& params, const std::string& dataset_name, const std::string& model,
                        const std::string& system_prompt);

}  // namespace lq::apps::data_pool
