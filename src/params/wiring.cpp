// Default collaborators of Params: the service client and the local records.
#include <nlohmann/json.hpp>

#include "params/detail.h"
#include "requset_data/req.h"
#include "tools/device_id.h"
#include "utils/chatlog_tools.h"
#include "utils/gust_manage.h"
#include "web/chatlog.h"

namespace lq::params::detail {
namespace {

using lq::requset_data::LocalRequest;

// Params' calls, answered by the one LocalRequest.
class LocalRequestService : public Service {
 public:
  // Takes a share in the request, so the LocalRequest lives at least as long as this adapter.
  // There is no null check here, and every method dereferences r_, so the pointer passed in must
  // be set.
  explicit LocalRequestService(std::shared_ptr<LocalRequest> r) : r_(std::move(r)) {}
  // As in the overrides below, the arguments go on in the same order and the reply comes back
  // unchanged. Nothing is caught, so an exception from the request reaches the caller of Service.
  ojson get_config(const std::string& version, const std::string& agent) override {
    return r_->get_config(version, agent);
  }
  ojson send_sms(const std::string& username, const std::string& sms_type,
                 const std::vector<std::string>& params, const std::string& target) override {
    return r_->send_sms(username, sms_type, params, target);
  }
  // The trailing underscore is needed because register is a reserved word in C++. Of the five
  // strings, from_code comes before sent_code; the compiler cannot notice a swap.
  ojson register_(const std::string& username, const std::string& password,
                  const std::string& from_code, const std::string& sent_code,
                  const std::string& agent) override {
    return r_->register_(username, password, from_code, sent_code, agent);
  }
  ojson login(const std::string& username, const std::string& password) override {
    return r_->login(username, password);
  }
  ojson get_notion_list(const std::string& username, const std::string& version,
                        const std::string& type, const std::string& agent) override {
    return r_->get_notion_list(username, version, type, agent);
  }
  ojson get_user_data(const std::string& username, const std::string& token) override {
    return r_->get_user_data(username, token);
  }
  // All seven arguments are strings, so only their position tells them apart. Here system_prompt
  // comes before dataset_prompt, the reverse of set_app.
  ojson creat_dataset(const std::string& username, const std::string& dataset_name,
                      const std::string& token, const std::string& model,
                      const std::string& prompt, const std::string& system_prompt,
                      const std::string& dataset_prompt) override {
    return r_->creat_dataset(username, dataset_name, token, model, prompt, system_prompt,
                             dataset_prompt);
  }
  // The token sits between dataset_id and app_id here, while set_app takes it straight after the
  // username.
  ojson delete_dataset(const std::string& username, const std::string& dataset_id,
                       const std::string& token, const std::string& app_id,
                       const std::string& collection_id) override {
    return r_->delete_dataset(username, dataset_id, token, app_id, collection_id);
  }
  // dataset_prompt comes before system_prompt, unlike in creat_dataset. Copying an argument list
  // from one call to the other would compile and exchange the two prompts.
  ojson set_app(const std::string& username, const std::string& token, const std::string& app_id,
                const std::string& model, const std::string& dataset_prompt,
                const std::string& system_prompt) override {
    return r_->set_app(username, token, app_id, model, dataset_prompt, system_prompt);
  }
  ojson get_invited_detail(const std::string& username, const std::string& token) override {
    return r_->get_invited_detail(username, token);
  }
  ojson recongnize(const std::string& username, const std::string& token,
                   const std::string& img_base64, const std::string& img_url) override {
    return r_->recongnize(username, token, img_base64, img_url);
  }
  // The JSON and string arguments are interleaved, with token third from the front of the settings
  // and default_datasets far from datasets. Add a new setting at the same position in the
  // signature and in the forwarded call.
  ojson save_settings(const std::string& username, const ojson& datasets,
                      const ojson& emo_settings, const std::string& token,
                      const ojson& goods_settings, const ojson& keywords,
                      const std::string& settings_string, const std::string& ps,
                      const ojson& default_datasets, const ojson& replace_keywords,
                      const ojson& xianyv_title_links, const ojson& web_cookies) override {
    return r_->save_settings(username, datasets, emo_settings, token, goods_settings, keywords,
                             settings_string, ps, default_datasets, replace_keywords,
                             xianyv_title_links, web_cookies);
  }
  ojson save_links_info(const std::string& username, const std::string& token,
                        const ojson& index, const ojson& format_titles, const std::string& info,
                        const std::string& operat) override {
    return r_->save_links_info(username, token, index, format_titles, info, operat);
  }
  ojson get_training_data_len(const std::string& username, const std::string& token,
                              const std::string& collection_id) override {
    return r_->get_training_data_len(username, token, collection_id);
  }
  // Both paging numbers are plain ints and go on as given: no range check and no shift of the page
  // base happens here.
  ojson get_data_from_collection(const std::string& general_apikey,
                                 const std::string& collectionId, int page_num, int page_size,
                                 const std::string& search_text) override {
    return r_->get_data_from_collection(general_apikey, collectionId, page_num, page_size,
                                        search_text);
  }
  ojson add_qa_datas(const std::string& general_apikey, const std::string& collection_id,
                     const ojson& qa_datas) override {
    return r_->add_qa_datas(general_apikey, collection_id, qa_datas);
  }
  ojson change_dataset_data(const std::string& general_apikey, const std::string& data_id,
                            const std::string& q, const std::string& a) override {
    return r_->change_dataset_data(general_apikey, data_id, q, a);
  }
  // Identified by general_apikey, like the other calls on single entries, where delete_dataset
  // takes a username and token.
  ojson delete_dataset_data(const std::string& general_apikey,
                            const std::string& data_id) override {
    return r_->delete_dataset_data(general_apikey, data_id);
  }
  ojson get_fast_token(const std::string& username, const std::string& password) override {
    return r_->get_fast_token(username, password);
  }

 private:
  // Shared with whoever else kept a pointer, so state changed through that pointer is seen here
  // too. The adapter adds no lock of its own around calls.
  std::shared_ptr<LocalRequest> r_;
};

}  // namespace

// Each call makes a separate object. To have direct use and the Service work on the same request,
// call this once and pass that pointer to service_over.
std::shared_ptr<LocalRequest> make_local_request() { return std::make_shared<LocalRequest>(); }

// The by-value parameter is moved along, so a caller that still needs the request passes a copy of
// its pointer and keeps its own.
std::shared_ptr<Service> service_over(std::shared_ptr<LocalRequest> request) {
  return std::make_shared<LocalRequestService>(std::move(request));
}

// Only fills in the callbacks: no table is created and no dashboard starts until one of them is
// called. The lambdas capture nothing, so the result can be copied and kept without lifetime
// concerns.
Records default_records() {
  Records r;
  r.create_chatlog_table = [] { lq::utils::create_chatlog_table(); };
  r.check_img_recognized = [](const std::string& key) {
    return lq::utils::check_img_recognized(key);
  };
  r.save_img_recognize_res = [](const std::string& key, const std::string& res) {
    lq::utils::save_img_recognize_res(key, res);
  };
  // The title is put into the app's config before run, so it is already there when the dashboard
  // starts.
  r.run_dashboard = [](const std::string& page_title, const std::string& host, int port) {
    lq::web::App& app = lq::web::app();
    app.set_config("PAGE_TITLE", page_title);
    app.run(host, port, false);
  };
  // Asks for the app again when called instead of keeping a reference from run_dashboard; the two
  // callbacks are linked only through lq::web::app().
  r.stop_dashboard = [] { lq::web::app().stop(); };
  return r;
}

// The address is used as the id without any change, so a different result from get_mac_address
// means a different device id.
std::string device_id() { return lq::tools::get_mac_address(); }

}  // namespace lq::params::detail
