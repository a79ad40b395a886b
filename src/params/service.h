// The remote calls and local services that Params relies on, as small
// interfaces so that tests can put doubles in their place.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace lq::params {

using ojson = nlohmann::ordered_json;

// The account-service and knowledge-entry calls that Params makes. Same
// names, arguments and results as LocalRequest: results never throw, a
// failed exchange gives the call's fallback (or the JSON value false).
class Service {
 public:
  virtual ~Service() = default;
  virtual ojson get_config(const std::string& version, const std::string& agent) = 0;
  virtual ojson send_sms(const std::string& username, const std::string& sms_type,
                         const std::vector<std::string>& params, const std::string& target) = 0;
  virtual ojson register_(const std::string& username, const std::string& password,
                          const std::string& from_code, const std::string& sent_code,
                          const std::string& agent) = 0;
  virtual ojson login(const std::string& username, const std::string& password) = 0;
  virtual ojson get_notion_list(const std::string& username, const std::string& version,
                                const std::string& type, const std::string& agent) = 0;
  virtual ojson get_user_data(const std::string& username, const std::string& token) = 0;
  virtual ojson creat_dataset(const std::string& username, const std::string& dataset_name,
                              const std::string& token, const std::string& model,
                              const std::string& prompt, const std::string& system_prompt,
                              const std::string& dataset_prompt) = 0;
  virtual ojson delete_dataset(const std::string& username, const std::string& dataset_id,
                               const std::string& token, const std::string& app_id,
                               const std::string& collection_id) = 0;
  virtual ojson set_app(const std::string& username, const std::string& token,
                        const std::string& app_id, const std::string& model,
                        const std::string& dataset_prompt, const std::string& system_prompt) = 0;
  virtual ojson get_invited_detail(const std::string& username, const std::string& token) = 0;
  virtual ojson recongnize(const std::string& username, const std::string& token,
                           const std::string& img_base64, const std::string& img_url) = 0;
  virtual ojson save_settings(const std::string& username, const ojson& datasets,
                              const ojson& emo_settings, const std::string& token,
                              const ojson& goods_settings, const ojson& keywords,
                              const std::string& settings_string, const std::string& ps,
                              const ojson& default_datasets, const ojson& replace_keywords,
                              const ojson& xianyv_title_links, const ojson& web_cookies) = 0;
  virtual ojson save_links_info(const std::string& username, const std::string& token,
                                const ojson& index, const ojson& format_titles,
                                const std::string& info, const std::string& operat) = 0;
  virtual ojson get_training_data_len(const std::string& username, const std::string& token,
                                      const std::string& collection_id) = 0;
  virtual ojson get_data_from_collection(const std::string& general_apikey,
                                         const std::string& collectionId, int page_num,
                                         int page_size, const std::string& search_text) = 0;
  virtual ojson add_qa_datas(const std::string& general_apikey, const std::string& collection_id,
                             const ojson& qa_datas) = 0;
  virtual ojson change_dataset_data(const std::string& general_apikey, const std::string& data_id,
                                    const std::string& q, const std::string& a) = 0;
  virtual ojson delete_dataset_data(const std::string& general_apikey,
                                    const std::string& data_id) = 0;
  virtual ojson get_fast_token(const std::string& username, const std::string& password) = 0;
};

// The local records and the dashboard. Any hook left empty is skipped.
struct Records {
  // Creates the chat-record table in data/db/chatlog.db when missing.
  std::function<void()> create_chatlog_table;
  // The stored description of a picture, or nullopt.
  std::function<std::optional<std::string>(const std::string& img_url)> check_img_recognized;
  std::function<void(const std::string& img_url, const std::string& recognized_res)>
      save_img_recognize_res;
  // Serves the dashboard with the given page title; blocks until
  // stop_dashboard is called; throws when the server cannot start.
  std::function<void(const std::string& page_title, const std::string& host, int port)>
      run_dashboard;
  std::function<void()> stop_dashboard;
};

}  // namespace lq::params
