// Doubles for the reply core's tests: remote calls, the account service
// behind Params, a clock that lets a test play the review window.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/clock.h"
#include "adapters/adapter.h"
#include "base/logger.h"
#include "params/params.h"
#include "params/service.h"
#include "scripts/reply_core.h"
#include "scripts/tester.h"
#include "test_params.h"

namespace lq::scripts::testing {

using ojson = nlohmann::ordered_json;
namespace fs = std::filesystem;

// Requests are stored before the matching answer function runs, so a test can check what was sent,
// and an answer function may itself change the chat and so play a buyer who writes while the model
// is thinking.
struct FakeRemote : ReplyRemote {
  struct Ask {
    std::string key, msg, chat_id;
  };
  std::vector<Ask> asks;
  std::vector<std::string> emo_prompts, rewrites;
  std::vector<std::vector<std::string>> sms;
  std::function<ojson(const Ask&)> answer = [](const Ask&) {
    return ojson{{"code", 1}, {"msg", "ok"}, {"result", {{"ai_reply", "模型回复"}, {"quote", ojson::array()}}}};
  };
  // The default classification says that the chat fits none of the listed scenarios, so a test
  // that needs a scenario hit by classification must replace this function.
  std::function<ojson(const std::string&)> emotion = [](const std::string&) {
    return ojson{{"code", 1}, {"msg", "ok"}, {"result", "9，当前聊天状态不属于以上情景"}};
  };
  std::function<ojson(const std::string&)> rewrite = [](const std::string&) {
    return ojson{{"code", 1}, {"msg", "ok"}, {"result", "换个说法"}};
  };
  ojson ask_answer(const std::string& key, const std::string& msg, const std::string& chat_id) override {
    asks.push_back({key, msg, chat_id});
    // The answer function gets a reference into asks. It must not cause another ask_answer call
    // while it still uses that reference, because push_back may move the elements.
    return answer(asks.back());
  }
  ojson get_emotion_level(const std::string& chat, const std::string&) override {
    emo_prompts.push_back(chat);
    return emotion(chat);
  }
  ojson rewrite_msg(const std::string& chat, const std::string&) override {
    rewrites.push_back(chat);
    return rewrite(chat);
  }
  ojson send_sms(const std::string& username, const std::string& sms_type, const std::vector<std::string>& params,
                 const std::string& target) override {
    // A row holds the user name, the SMS type and the target first and the template parameters
    // after them, so the target comes before the parameters although it is the last argument of
    // the call.
    std::vector<std::string> row = {username, sms_type, target};
    row.insert(row.end(), params.begin(), params.end());
    sms.push_back(row);
    return ojson{{"code", 1}};
  }
};

// Picture recognition is the one call with a real answer; the others return JSON false. Its
// counter lets a test tell a description taken from the cache from a second request.
struct FakeService : lq::params::Service {
  int recognitions = 0;
  ojson get_config(const std::string&, const std::string&) override { return false; }
  ojson send_sms(const std::string&, const std::string&, const std::vector<std::string>&, const std::string&) override {
    return false;
  }
  ojson register_(const std::string&, const std::string&, const std::string&, const std::string&,
                  const std::string&) override {
    return false;
  }
  ojson login(const std::string&, const std::string&) override { return false; }
  ojson get_notion_list(const std::string&, const std::string&, const std::string&, const std::string&) override {
    return false;
  }
  ojson get_user_data(const std::string&, const std::string&) override { return false; }
  ojson creat_dataset(const std::string&, const std::string&, const std::string&, const std::string&,
                      const std::string&, const std::string&, const std::string&) override {
    return false;
  }
  ojson delete_dataset(const std::string&, const std::string&, const std::string&, const std::string&,
                       const std::string&) override {
    return false;
  }
  ojson set_app(const std::string&, const std::string&, const std::string&, const std::string&,
                const std::string&, const std::string&) override {
    return false;
  }
  ojson get_invited_detail(const std::string&, const std::string&) override { return false; }
  ojson recongnize(const std::string&, const std::string&, const std::string&, const std::string&) override {
    ++recognitions;
    // The description stands at the top level under img_content, not under result as in the
    // answers of FakeRemote. The tests look for this text in the rewritten picture lines.
    return ojson{{"code", 1}, {"msg", "ok"}, {"img_content", "一件红色连衣裙"}};
  }
  ojson save_settings(const std::string&, const ojson&, const ojson&, const std::string&, const ojson&, const ojson&,
                      const std::string&, const std::string&, const ojson&, const ojson&, const ojson&,
                      const ojson&) override {
    return false;
  }
  ojson save_links_info(const std::string&, const std::string&, const ojson&, const ojson&, const std::string&,
                        const std::string&) override {
    return false;
  }
  ojson get_training_data_len(const std::string&, const std::string&, const std::string&) override { return false; }
  ojson get_data_from_collection(const std::string&, const std::string&, int, int, const std::string&) override {
    return false;
  }
  ojson add_qa_datas(const std::string&, const std::string&, const ojson&) override { return false; }
  ojson change_dataset_data(const std::string&, const std::string&, const std::string&, const std::string&) override {
    return false;
  }
  ojson delete_dataset_data(const std::string&, const std::string&) override { return false; }
  ojson get_fast_token(const std::string&, const std::string&) override { return false; }
};

// Virtual time; each sleep first lets the test act (as the review window would).
class ScriptedClock : public FakeClock {
 public:
  std::function<void()> on_sleep;
  void sleep_for(std::chrono::milliseconds d) override {
    // The callback runs before the time moves on, so it sees the clock as it was when the wait
    // began, and what it changes is in place when the waiting code wakes up. No real time passes.
    if (on_sleep) on_sleep();
    FakeClock::sleep_for(d);
  }
};

// The order of the fields is not that of the record writer's parameters: seconds comes last here
// but before reference and scenario there. The aggregate built in core_options depends on this
// order.
struct Record {
  std::string customer, platform, reply, question, reference, scenario;
  double seconds;
};

// A test platform over a fresh Params with doubles everywhere.
class TesterFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name into its argument, so the template must be a writable array
    // and not a string literal.
    char tmpl[] = "/tmp/scripts_core_XXXXXX";
    root_ = fs::path(mkdtemp(tmpl));
    // The environment is redirected before Params is built, so that paths derived from it fall
    // under the temporary root and not in the home of whoever runs the tests.
    setenv("XDG_DATA_HOME", (root_ / "share").c_str(), 1);
    setenv("HOME", root_.c_str(), 1);
    setenv("XDG_RUNTIME_DIR", (root_ / "run").c_str(), 1);
    // Local time becomes UTC, which lets tests choose an hour for the off-hours rules and compare
    // formatted times exactly. tzset makes the C library take up the change.
    setenv("TZ", "UTC", 1);
    tzset();
    fs::create_directories(root_ / "Desktop");
    fs::create_directories(root_ / "run");
    // The XDG rules want the runtime directory to be accessible to its owner alone, which is mode
    // 0700.
    fs::permissions(root_ / "run", fs::perms::owner_all);
    fs::create_directories(root_ / "pictures");
    fs::create_directories(root_ / "media");
    clock_ = std::make_shared<ScriptedClock>();
    service_ = std::make_shared<FakeService>();
    remote_ = std::make_shared<FakeRemote>();
    auto o = lq::test::test_params_options();
    o.service = service_;
    o.clock = clock_;
    params_ = std::make_unique<lq::params::Params>(o);
    params_->local_account.set("demo");
    params_->stop_flag = false;  // reception running
    params_->additional_prompt.set("");
    // The two entries have different keys, so the key of a request shows which knowledge base was
    // chosen. The dataset_name of an entry leads to its model, prompt and dataset id in the
    // datasets set below.
    params_->goods_settings.set(ojson::parse(R"([
      {"full_title":"默认","dataset_name":"默认库","format_title":"","key_words":"","api_key":"key-default"},
      {"full_title":"长款连衣裙","dataset_name":"售后库","format_title":"连衣裙","key_words":"退货，换货","api_key":"key-return"}])"));
    params_->datasets.set(ojson::parse(R"([
      {"dataset_name":"默认库","model":"m-default","system_prompt":"默认提示","dataset_id":"ds-default"},
      {"dataset_name":"售后库","model":"m-return","system_prompt":"售后提示","dataset_id":"ds-return"}])"));
    chat_ = std::make_shared<TestChatModel>(root_ / "pictures");
    make_tester();
  }
  // The tester goes first: it works on *params_, and its options point to log_ and write to
  // records_. Both are declared after tester_, so without this reset they would be destroyed
  // before it.
  void TearDown() override {
    tester_.reset();
    params_.reset();
    fs::remove_all(root_);
  }
  // The reply core's doubles: remote calls, virtual time, a log (the
  // fixture's unless given), the fixture's folders, records into records_.
  CoreOptions core_options(Logger* log = nullptr) {
    CoreOptions opts;
    opts.remote = remote_;
    // The core gets a bare pointer to the clock, as it does to the logger, so a core built from
    // these options must not outlive the fixture.
    opts.clock = clock_.get();
    opts.logger = log ? log : &log_;
    opts.picture_dirs = {root_ / "pictures"};
    opts.encode_image = [](const std::string& p) { return "b64:" + p; };
    opts.desktop_dir = root_ / "Desktop";
    opts.media_dir = root_ / "media";
    opts.deploy_rewrite_key = "";
    opts.record_writer = [this](const std::string& c, const std::string& p, const std::string& r,
                                const std::string& q, double s, const std::string& ref,
                                const std::string& sc) { records_.push_back({c, p, r, q, ref, sc, s}); };
    return opts;
  }
  // SetUp builds the tester with the plain options. A test that needs other bounds replaces
  // tester_ with one built from a changed copy of core_options.
  void make_tester() { tester_ = std::make_unique<Tester>(*params_, chat_, core_options()); }
  // Creates missing parent folders too. The content is no real picture or video, so just the path
  // and the extension mean anything to the code under test.
  std::string touch(const std::string& rel) {
    fs::path p = root_ / rel;
    fs::create_directories(p.parent_path());
    std::ofstream(p) << "data";
    return p.string();
  }
  // Compares whole messages, not parts of them. Pass the message count taken earlier as `since` to
  // leave out lines logged by previous cases in the same test.
  bool logged(const std::string& m, size_t since = 0) const {
    auto all = log_.messages();
    for (size_t i = since; i < all.size(); ++i)
      if (all[i] == m) return true;
    return false;
  }
  std::vector<std::string> history() const { return chat_->talk_history(); }

  fs::path root_;
  std::shared_ptr<ScriptedClock> clock_;
  std::shared_ptr<FakeService> service_;
  std::shared_ptr<FakeRemote> remote_;
  std::unique_ptr<lq::params::Params> params_;
  std::shared_ptr<TestChatModel> chat_;
  std::unique_ptr<Tester> tester_;
  CapturingLogger log_;
  std::vector<Record> records_;
};

// The reply core's options of a test platform the runner drives: its
// remote calls, and `dir` for its pictures, desktop and media.
inline CoreOptions runner_core_options(std::shared_ptr<ReplyRemote> remote, const fs::path& dir) {
  // Clock, logger, picture encoder and record writer keep the defaults of CoreOptions here, unlike
  // in the fixture's core_options.
  CoreOptions co;
  co.remote = std::move(remote);
  co.picture_dirs = {dir};
  co.desktop_dir = dir;
  co.media_dir = dir / "media";
  co.deploy_rewrite_key = "";
  return co;
}

// The test platform as the runner drives it, over a test chat of the
// test's own.
class TestPlatform : public lq::adapters::PollingAdapter {
 public:
  TestPlatform(lq::params::Params& p, std::shared_ptr<TestChatModel> chat, CoreOptions o)
      : tester_(p, std::move(chat), std::move(o)) {}
  void check() override { tester_.check(); }
  void restart() override { tester_.restart(); }
  // The returned pointer refers to the core inside tester_. This adapter keeps ownership, and the
  // pointer is valid as long as the adapter lives.
  lq::adapters::ConversationKeeper* conversations() override { return &tester_.core(); }

 private:
  Tester tester_;
};

}  // namespace lq::scripts::testing
