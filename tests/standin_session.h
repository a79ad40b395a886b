// What the end-to-end tests share: a private home, the stand-in service
// answering for both remote services, headless browsers (unless asked
// otherwise), and Params over the real client, its configuration read and
// the chat-record table ready (log view captured in `log`); sign_in() then
// signs in as the stand-in's demo user. Header only: a test using it links
// lq_standin_core, lq_requset_data, lq_params and lq_utils.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "base/logger.h"
#include "config/deploy.h"
#include "params/params.h"
#include "requset_data/req.h"
#include "standin/standin.h"
#include "test_params.h"
#include "utils/chatlog_tools.h"

namespace lq::test {

class StandinSession {
 public:
  struct Setup {
    std::string device_id;
    bool headless = true;
    // Changes to the Params options before Params is made (a clock, the
    // synchronisation thread, files under the private home `root`).
    std::function<void(lq::Params::Options&, const std::filesystem::path& root)> options;
    // Changes to the deployment once it points at the stand-in (`base_url`).
    std::function<void(lq::config::Deploy&, const std::string& base_url)> deploy;
  };

  explicit StandinSession(const std::string& device_id, bool headless = true)
      : StandinSession(Setup{device_id, headless, {}, {}}) {}

  explicit StandinSession(const Setup& setup) : standin_(lq::standin::Server::Options{}) {
    char tmpl[] = "/tmp/lq_e2e_XXXXXX";
    root = std::filesystem::path(::mkdtemp(tmpl));
    ::setenv("XDG_DATA_HOME", (root / "share").c_str(), 1);
    ::setenv("HOME", root.c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", (root / "run").c_str(), 1);
    std::filesystem::create_directories(root / "run");
    std::filesystem::permissions(root / "run", std::filesystem::perms::owner_all);

    standin_.start();
    lq::config::Deploy deploy = lq::config::current();
    deploy.set("account_base_url", standin_.base_url());
    deploy.set("fastgpt_base_url", standin_.base_url());
    deploy.set_bool("webdriver.headless", setup.headless);
    if (setup.deploy) setup.deploy(deploy, standin_.base_url());
    lq::config::set_current(deploy);

    auto o = test_params_options();
    o.request = std::make_shared<lq::requset_data::LocalRequest>(lq::config::current());
    o.device_id = [id = setup.device_id] { return id; };
    if (setup.options) setup.options(o, root);
    params = std::make_unique<lq::Params>(std::move(o));
    params->logger->set_target(log);
    params->get_config_from_server();
    params->check_first_launch();
    std::filesystem::create_directories(params->db_folder_path);
    lq::utils::create_chatlog_table();
  }
  ~StandinSession() {
    params->logger->set_target(nullptr);
    params.reset();
    standin_.stop();
    std::filesystem::remove_all(root);
  }

  // Signs in as the sign-in window would; the service's answer.
  std::string sign_in() {
    params->saved_username.set(standin_.demo_username());
    params->saved_password.set(lq::Params::hash_str(standin_.demo_password()));
    return params->login_and_read_user_data().value_or("");
  }

  lq::standin::Server& standin() { return standin_; }

  std::filesystem::path root;
  std::shared_ptr<lq::CapturingLogger> log = std::make_shared<lq::CapturingLogger>();
  std::unique_ptr<lq::Params> params;

 private:
  lq::standin::Server standin_;
};

}  // namespace lq::test
