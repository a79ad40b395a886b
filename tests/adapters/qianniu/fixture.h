// The QianNiu adapter over the simulated client: a sim desktop whose clock
// is the reception clock, Params with doubles for the services, the reply
// core's remote calls and chat records captured.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "adapters/qianniu/qianniu.h"
#include "adapters/qianniu/sim_qianniu.h"
#include "base/logger.h"
#include "params/params.h"
#include "scripts/core_fixture.h"
#include "test_params.h"

namespace lq::test::qianniu {

namespace fs = std::filesystem;
using lq::adapters::qianniu::QianNiu;
using lq::scripts::testing::FakeRemote;
using lq::scripts::testing::FakeService;
using lq::scripts::testing::Record;
using ojson = nlohmann::ordered_json;

// Picture recognition that answers what the test says.
struct Recognition : FakeService {
  // A test swaps this to steer the outcome: code 1 makes the adapter use img_content as the
  // description, code 0 makes it treat the picture as unreadable.
  std::function<ojson()> answer = [] { return ojson{{"code", 1}, {"msg", "ok"}, {"img_content", "一件红色连衣裙"}}; };
  // The base runs first and its result is dropped. The counter `recognitions`, which the tests
  // read, lives in the base, so without this call it would not follow the requests.
  ojson recongnize(const std::string& a, const std::string& b, const std::string& c, const std::string& d) override {
    FakeService::recongnize(a, b, c, d);
    return answer();
  }
};

class QianNiuFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name back into its argument, so this has to be a writable array
    // and not a pointer to a literal.
    char tmpl[] = "/tmp/qianniu_XXXXXX";
    root = fs::path(mkdtemp(tmpl));
    // The environment is redirected before Params and the adapter exist, so that paths they derive
    // from it fall under the temporary root.
    setenv("XDG_DATA_HOME", (root / "share").c_str(), 1);
    setenv("HOME", root.c_str(), 1);
    setenv("XDG_RUNTIME_DIR", (root / "run").c_str(), 1);
    fs::create_directories(root / "run");
    // The XDG rules want a runtime directory that its owner alone can access, that is mode 0700.
    fs::permissions(root / "run", fs::perms::owner_all);
    fs::create_directories(root / "Desktop");
    fs::create_directories(root / "media");
    lq::platform::install(sim);
    auto o = lq::test::test_params_options();
    o.service = service;
    // Params and the core share the sim's clock, so waits cost virtual time and sim->after() can
    // fire in the middle of them.
    o.clock = sim->clock();
    params = std::make_unique<lq::params::Params>(o);
    params->local_account.set("demo");
    params->stop_flag = false;
    params->pause_flag = false;
    params->logined = true;
    params->additional_prompt.set("");
    params->mynames.set({"小王"});
    // The second row supplies the short name: 夏季T恤 appears as T恤 in the lines the reader produces.
    params->goods_settings.set(ojson::parse(R"([
      {"full_title":"默认","dataset_name":"默认库","format_title":"","key_words":"","api_key":"key-default"},
      {"full_title":"夏季T恤","dataset_name":"衣服","format_title":"T恤","key_words":"","api_key":"key-clothes"}])"));
    params->datasets.set(ojson::parse(R"([
      {"dataset_name":"默认库","model":"m","system_prompt":"p","dataset_id":"ds-default"},
      {"dataset_name":"衣服","model":"m","system_prompt":"p","dataset_id":"ds-clothes"}])"));
  }
  // The adapter holds a reference to *params and the client one to *sim, so both go before what
  // they use. The backend is uninstalled once nothing is left to call it.
  void TearDown() override {
    adapter.reset();
    client.reset();
    params.reset();
    lq::platform::install(nullptr);
    fs::remove_all(root);
  }

  SimQianNiu& make_client(Options o = {}) {
    client = std::make_unique<SimQianNiu>(*sim, std::move(o));
    return *client;
  }
  lq::scripts::CoreOptions core_options() {
    lq::scripts::CoreOptions c;
    c.remote = remote;
    // Clock and logger are passed as raw pointers and the record writer captures this, so the
    // fixture has to outlive the adapter.
    c.clock = sim->clock().get();
    c.logger = &log;
    c.desktop_dir = root / "Desktop";
    c.media_dir = root / "media";
    c.deploy_rewrite_key = "";
    // The double arrives fifth but is stored last in Record, behind the two strings that follow it
    // here.
    c.record_writer = [this](const std::string& n, const std::string& p, const std::string& r, const std::string& q,
                             double s, const std::string& ref, const std::string& sc) {
      records.push_back({n, p, r, q, ref, sc, s});
    };
    return c;
  }
  // The constructor already runs the window discovery, so windows, nicknames and timed stop or
  // pause events must be in place before this call.
  QianNiu& make_adapter() {
    adapter = std::make_unique<QianNiu>(*params, core_options());
    return *adapter;
  }
  // The adapter attached to a client with this conversation.
  QianNiu& attached(Options o = {}) {
    make_client(std::move(o));
    return make_adapter();
  }
  std::string media(const std::string& name, const std::string& content = "data") {
    fs::path p = root / "media" / name;
    // The stream is a temporary, so the file is flushed and closed before its path is handed out.
    std::ofstream(p, std::ios::binary) << content;
    return p.string();
  }
  // The log lines since the last reset_log().
  std::vector<std::string> logs() const {
    // The mark is clamped to the log's size so that the start can't pass the end.
    auto all = log.messages();
    return {all.begin() + static_cast<std::ptrdiff_t>(std::min(since, all.size())), all.end()};
  }
  // Only the mark moves; the older lines stay in the logger.
  void reset_log() { since = log.messages().size(); }
  bool logged(const std::string& m) const {
    for (const auto& l : logs())
      if (l == m) return true;
    return false;
  }
  size_t count_logged(const std::string& m) const {
    size_t n = 0;
    for (const auto& l : logs()) n += l == m;
    return n;
  }
  std::vector<std::string> talk() const { return adapter->core().talk_his; }

  fs::path root;
  std::shared_ptr<lq::platform::SimBackend> sim = std::make_shared<lq::platform::SimBackend>(1920, 1080);
  std::shared_ptr<Recognition> service = std::make_shared<Recognition>();
  std::shared_ptr<FakeRemote> remote = std::make_shared<FakeRemote>();
  std::unique_ptr<lq::params::Params> params;
  lq::CapturingLogger log;
  size_t since = 0;
  std::vector<Record> records;
  std::unique_ptr<SimQianNiu> client;
  std::unique_ptr<QianNiu> adapter;
};

}  // namespace lq::test::qianniu
