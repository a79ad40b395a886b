// Choosing the knowledge base that answers a conversation.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "scripts/profile.h"

namespace lq::scripts {

// The knowledge base in use: kept from one conversation to the next and
// replaced only when a knowledge base of the chosen name exists.
struct DatasetState {
  std::string model = "deepseek-chat";
  std::string system_prompt;
  std::string dataset_id;
  std::string dataset_name;
};

// Copies model, prompt and id (and, where the platform keeps it, the name)
// of the last knowledge base named `dataset_name`; nothing when none is.
void get_system_prompt_from_dataset_name(const std::string& dataset_name, const nlohmann::ordered_json& datasets,
                                         const PlatformProfile& p, DatasetState& state);

// The application key for the question, or nullopt when no source has one
// (the caller then stops reception with p.no_key_stop_info). May append
// relation titles to `watching_links`. Throws std::out_of_range when the
// relation list has no default item and no other source gave a key.
std::optional<std::string> get_key(const std::string& gust_question, std::vector<std::string>& watching_links,
                                   const std::string& myname, const nlohmann::ordered_json& goods_settings,
                                   const nlohmann::ordered_json& default_datasets,
                                   const nlohmann::ordered_json& datasets, const PlatformProfile& p,
                                   DatasetState& state);

}  // namespace lq::scripts
