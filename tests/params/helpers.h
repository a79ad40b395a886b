// Test doubles and fixtures for the params tests.
#pragma once

#include <unistd.h>

#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/clock.h"
#include "step_clock.h"
#include "params/params.h"
#include "params/service.h"

namespace params_test {

using ojson = nlohmann::ordered_json;
namespace fs = std::filesystem;

// Declared ahead because TempHome::make_params names it in its signature. Its body stands after
// the full class below, where a FakeService pointer can be converted to the Service pointer that
// Options takes.
class FakeService;

// A fresh per-user data folder (XDG_DATA_HOME) for each test.
class TempHome : public ::testing::Test {
 protected:
  // The environment variable has to be set before a Params is built, so a derived fixture that
  // overrides SetUp must call this one first.
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    // Process id, suite and test name together keep test processes that run side by side apart.
    // For process 812, the test AnotherAccountStartsFromDefaults in Registry gets
    // params_812_Registry_AnotherAccountStartsFromDefaults.
    root = fs::path(::testing::TempDir()) /
           ("params_" + std::to_string(::getpid()) + "_" + info->test_suite_name() + "_" +
            info->name());
    // A run that died before TearDown can leave a folder behind, and process ids come round again,
    // so old content is wiped before the folder is made.
    fs::remove_all(root);
    fs::create_directories(root);
    ::setenv("XDG_DATA_HOME", (root / "xdg").c_str(), 1);
  }
  void TearDown() override { fs::remove_all(root); }

  // The name may hold subfolders, as in "a/b.txt", since the parent is created first. Existing
  // content is replaced. Binary mode keeps line ends as given, and the temporary stream closes at
  // the end of its statement, so the text is written out before the path is returned.
  fs::path write_file(const std::string& name, const std::string& text) {
    fs::path p = root / name;
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
    return p;
  }
  // A file that is missing or cannot be opened reads as an empty string, so a test that must tell
  // missing from empty has to check existence itself.
  static std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  // A Params on a test double, without the synchronisation thread unless
  // asked for.
  std::unique_ptr<lq::Params> make_params(std::shared_ptr<FakeService> service,
                                          bool sync = false,
                                          std::shared_ptr<lq::Clock> clock = nullptr,
                                          const std::string& device = "AA:BB:CC:DD:EE:01",
                                          lq::params::Records records = {});
  fs::path root;
};

// Records every call and answers from scripted handlers; a call without a
// handler gets the service client's fallback.
class FakeService : public lq::params::Service {
 public:
  // One recorded request. The arguments are an ordered JSON object keyed by parameter name, in the
  // order the overriding method lists them, so a test can read them by name.
  struct Call {
    std::string name;
    ojson args;
  };
  using Handler = std::function<ojson(const ojson& args)>;

  // A second handler for the same name replaces the first, while a call already under way finishes
  // with the copy it took. The name must match the string the override passes to call(), which for
  // register_ is "register".
  void on(const std::string& name, Handler h) {
    std::lock_guard lk(mu_);
    handlers_[name] = std::move(h);
  }
  // Returns a copy in call order, so later calls do not change what a test is looking at. An empty
  // name selects the calls of every method.
  std::vector<Call> calls(const std::string& name = "") const {
    std::lock_guard lk(mu_);
    std::vector<Call> out;
    for (auto& c : calls_)
      if (name.empty() || c.name == name) out.push_back(c);
    return out;
  }
  // Forgets the recorded calls but keeps the handlers and the stored record, so a test can count
  // afresh without scripting the service again.
  void clear() {
    std::lock_guard lk(mu_);
    calls_.clear();
  }
  // Signs in any account and holds its user record as the service does:
  // get_user_data answers `record`, and every save_settings is kept in it
  // (with code 1) before `on_save`, when given, answers it.
  void keep_record(ojson record, Handler on_save = nullptr) {
    {
      // The lock is confined to this block because on() takes the same mutex below, and std::mutex
      // is not recursive: still holding it there would deadlock.
      std::lock_guard lk(mu_);
      record_ = std::move(record);
    }
    // The password is not looked at, and the user name is echoed back, so the answer fits
    // whichever account signs in.
    on("login", [](const ojson& a) {
      return ojson{{"code", 1}, {"token", "t"}, {"user", {{"username", a["username"]}}}};
    });
    // Reads the record when the call comes in, not when the handler is set, so a reload after a
    // save sees what was saved.
    on("get_user_data", [this](const ojson&) { return stored_record(); });
    on("save_settings", [this, on_save](const ojson& a) {
      // Pairs an argument name of save_settings with the key the record uses. They differ for
      // goods_settings, stored as goodssettings, and emo_settings, stored as emosettings. The
      // username, token and ps arguments are not stored.
      static const std::pair<const char*, const char*> keys[] = {
          {"datasets", "datasets"},         {"goods_settings", "goodssettings"},
          {"emo_settings", "emosettings"},  {"keywords", "keywords"},
          {"settings_string", "settings_string"}, {"default_datasets", "default_datasets"},
          {"replace_keywords", "replace_keywords"}, {"xianyv_title_links", "xianyv_title_links"},
          {"web_cookies", "web_cookies"}};
      {
        std::lock_guard lk(mu_);
        // Each listed key is overwritten even when the new value is empty, while other keys of the
        // record stay. The read goes through a const object, where a missing key is not allowed,
        // so a name added to the table must also be one that save_settings puts in its arguments.
        for (const auto& [from, to] : keys) record_[to] = a[from];
      }
      // Runs after the record has changed and the lock is released. A scripted failure therefore
      // still leaves the new values in the record, and on_save may itself call stored_record().
      return on_save ? on_save(a) : ojson{{"code", 1}};
    });
  }
  // Hands out a copy made under the lock, so the caller can inspect it while another thread saves.
  ojson stored_record() const {
    std::lock_guard lk(mu_);
    return record_;
  }

  ojson get_config(const std::string& version, const std::string& agent) override {
    return call("get_config", {{"version", version}, {"agent", agent}},
                {{"code", 2}, {"msg", "网络请求失败"}});
  }
  ojson send_sms(const std::string& username, const std::string& sms_type,
                 const std::vector<std::string>& params, const std::string& target) override {
    // The vector of params becomes a JSON array of strings in the recorded arguments.
    return call("send_sms",
                {{"username", username}, {"sms_type", sms_type}, {"params", params},
                 {"target", target}},
                {{"code", 2}, {"msg", "网络请求失败"}});
  }
  // The trailing underscore is there because register is a C++ keyword. Handlers and recorded
  // calls use the plain name "register".
  ojson register_(const std::string& username, const std::string& password,
                  const std::string& from_code, const std::string& sent_code,
                  const std::string& agent) override {
    return call("register",
                {{"username", username}, {"password", password}, {"from_code", from_code},
                 {"sent_code", sent_code}, {"agent", agent}},
                login_fail());
  }
  ojson login(const std::string& username, const std::string& password) override {
    return call("login", {{"username", username}, {"password", password}}, login_fail());
  }
  ojson get_notion_list(const std::string& username, const std::string& version,
                        const std::string& type, const std::string& agent) override {
    // The failure answer still carries an empty notion_list, so code that loops over the list
    // without looking at the code field finds nothing to visit.
    return call("get_notion_list",
                {{"username", username}, {"version", version}, {"type", type}, {"agent", agent}},
                {{"code", -1}, {"msg", "网络请求失败"}, {"notion_list", ojson::array()}});
  }
  ojson get_user_data(const std::string& username, const std::string& token) override {
    // The fallback is a bare JSON false instead of an object with a code. Indexing it by key
    // throws, so the caller has to test the answer before reading from it.
    return call("get_user_data", {{"username", username}, {"token", token}}, false);
  }
  ojson creat_dataset(const std::string& username, const std::string& dataset_name,
                      const std::string& token, const std::string& model,
                      const std::string& prompt, const std::string& system_prompt,
                      const std::string& dataset_prompt) override {
    return call("creat_dataset",
                {{"username", username}, {"dataset_name", dataset_name}, {"token", token},
                 {"model", model}, {"prompt", prompt}, {"system_prompt", system_prompt},
                 {"dataset_prompt", dataset_prompt}},
                {{"code", -1}, {"msg", "创建失败，请检查网络"}});
  }
  ojson delete_dataset(const std::string& username, const std::string& dataset_id,
                       const std::string& token, const std::string& app_id,
                       const std::string& collection_id) override {
    return call("delete_dataset",
                {{"username", username}, {"dataset_id", dataset_id}, {"token", token},
                 {"app_id", app_id}, {"collection_id", collection_id}},
                {{"code", -1}, {"msg", "删除失败，请检查网络"}});
  }
  ojson set_app(const std::string& username, const std::string& token, const std::string& app_id,
                const std::string& model, const std::string& dataset_prompt,
                const std::string& system_prompt) override {
    return call("set_app",
                {{"username", username}, {"token", token}, {"app_id", app_id}, {"model", model},
                 {"dataset_prompt", dataset_prompt}, {"system_prompt", system_prompt}},
                {{"code", -1}, {"msg", "网络请求失败"}});
  }
  ojson get_invited_detail(const std::string& username, const std::string& token) override {
    return call("get_invited_detail", {{"username", username}, {"token", token}}, false);
  }
  ojson recongnize(const std::string& username, const std::string& token,
                   const std::string& img_base64, const std::string& img_url) override {
    return call("recongnize",
                {{"username", username}, {"token", token}, {"img_base64", img_base64},
                 {"img_url", img_url}},
                {{"code", -1}, {"msg", "服务器请求错误，请重试"}, {"img_content", "识别失败"}});
  }
  // Several neighbouring parameters share the type ojson, so swapping two of them still compiles.
  // Recording each under its name lets a test notice such a swap. The handler from keep_record
  // depends on these names too.
  ojson save_settings(const std::string& username, const ojson& datasets,
                      const ojson& emo_settings, const std::string& token,
                      const ojson& goods_settings, const ojson& keywords,
                      const std::string& settings_string, const std::string& ps,
                      const ojson& default_datasets, const ojson& replace_keywords,
                      const ojson& xianyv_title_links, const ojson& web_cookies) override {
    return call("save_settings",
                {{"datasets", datasets},
                 {"goods_settings", goods_settings},
                 {"emo_settings", emo_settings},
                 {"username", username},
                 {"token", token},
                 {"keywords", keywords},
                 {"settings_string", settings_string},
                 {"ps", ps},
                 {"default_datasets", default_datasets},
                 {"replace_keywords", replace_keywords},
                 {"xianyv_title_links", xianyv_title_links},
                 {"web_cookies", web_cookies}},
                false);
  }
  ojson save_links_info(const std::string& username, const std::string& token,
                        const ojson& index, const ojson& format_titles, const std::string& info,
                        const std::string& operat) override {
    return call("save_links_info",
                {{"username", username}, {"token", token}, {"index", index},
                 {"format_titles", format_titles}, {"info", info}, {"operat", operat}},
                {{"code", -1}, {"msg", "保存失败"}});
  }
  ojson get_training_data_len(const std::string& username, const std::string& token,
                              const std::string& collection_id) override {
    // Without a handler, training_len is 999 and not zero, so a caller that ignores the code sees
    // a collection with data still in training.
    return call("get_training_data_len",
                {{"username", username}, {"token", token}, {"collection_id", collection_id}},
                {{"code", -1}, {"msg", "服务器请求失败"}, {"training_len", 999}});
  }
  ojson get_data_from_collection(const std::string& general_apikey,
                                 const std::string& collectionId, int page_num, int page_size,
                                 const std::string& search_text) override {
    // The page numbers are recorded as JSON integers, so compare them with numbers and not with
    // strings.
    return call("get_data_from_collection",
                {{"general_apikey", general_apikey}, {"collectionId", collectionId},
                 {"page_num", page_num}, {"page_size", page_size}, {"search_text", search_text}},
                false);
  }
  ojson add_qa_datas(const std::string& general_apikey, const std::string& collection_id,
                     const ojson& qa_datas) override {
    return call("add_qa_datas",
                {{"general_apikey", general_apikey}, {"collection_id", collection_id},
                 {"qa_datas", qa_datas}},
                false);
  }
  ojson change_dataset_data(const std::string& general_apikey, const std::string& data_id,
                            const std::string& q, const std::string& a) override {
    return call("change_dataset_data",
                {{"general_apikey", general_apikey}, {"data_id", data_id}, {"q", q}, {"a", a}},
                false);
  }
  ojson delete_dataset_data(const std::string& general_apikey,
                            const std::string& data_id) override {
    return call("delete_dataset_data", {{"general_apikey", general_apikey}, {"data_id", data_id}},
                false);
  }
  ojson get_fast_token(const std::string& username, const std::string& password) override {
    return call("get_fast_token", {{"username", username}, {"password", password}}, false);
  }

 private:
  // Shared by register_ and login. The token and insert_user keys are present but empty, so
  // reading them after a failure gives empty strings.
  static ojson login_fail() {
    return {{"code", 2}, {"msg", "网络请求失败"}, {"insert_user", ""}, {"token", ""}};
  }
  // Every override ends up here. The request is recorded first, whether or not a handler exists,
  // and so it is still counted when the handler throws. An empty answer from a handler is passed
  // on as it is; the fallback stands in for a missing handler alone.
  ojson call(const std::string& name, ojson args, ojson fallback) {
    Handler h;
    {
      // The handler is copied out under the lock and run after it is released. The handlers of
      // keep_record lock the same mutex, so running them inside this block would deadlock.
      std::lock_guard lk(mu_);
      calls_.push_back({name, args});
      auto it = handlers_.find(name);
      if (it != handlers_.end()) h = it->second;
    }
    return h ? h(args) : fallback;
  }

  // Guards the three members below, since a Params with its synchronisation thread may call in
  // while the test reads. It is mutable so that the const readers can lock it.
  mutable std::mutex mu_;
  std::vector<Call> calls_;
  std::map<std::string, Handler> handlers_;
  ojson record_ = ojson::object();
};

using lq::test::StepClock;

// Defined outside the class in a header, so it must be inline or two test files that include it
// would clash at link time. The default arguments belong to the declaration in the class and may
// not be repeated here.
inline std::unique_ptr<lq::Params> TempHome::make_params(std::shared_ptr<FakeService> service,
                                                        bool sync,
                                                        std::shared_ptr<lq::Clock> clock,
                                                        const std::string& device,
                                                        lq::params::Records records) {
  lq::Params::Options o;
  o.service = std::move(service);
  // Pass a clock to steer time from the test. Without one, each Params gets a FakeClock of its
  // own, which the test has no handle on.
  o.clock = clock ? std::move(clock) : std::make_shared<lq::FakeClock>();
  // The name is captured by value because Params keeps this function after make_params has
  // returned, when a reference to the argument could dangle.
  o.device_id = [device] { return device; };
  o.default_records = false;
  // Lies inside the test's own folder, so it does not touch a real file and goes away with
  // TearDown.
  o.agent_file_path = (root / "info").string();
  o.start_sync_thread = sync;
  o.records = std::move(records);
  return std::make_unique<lq::Params>(std::move(o));
}

}  // namespace params_test
