// Tester: the test platform's adapter. The seller plays the buyer in the
// test chat window; the shared reply core answers exactly as on a real
// platform, writing replies, pictures, videos and the simulated transfer
// back into the window's model.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "scripts/hooks.h"
#include "scripts/reply_core.h"
#include "scripts/test_chat.h"

namespace lq::params {
class Params;
}

namespace lq::scripts {

class Tester : public PlatformHooks {
 public:
  // `chat`: the test chat window's model; when null, the one the window put
  // into Params.test_frame. `record_writer`, when given,
  // takes the place of the options' one.
  explicit Tester(lq::params::Params& params, std::shared_ptr<TestChatModel> chat = nullptr,
                  CoreOptions options = {}, ChatRecordWriter record_writer = nullptr);

  void check();
  void restart();
  void handle_unreply();
  void reply();
  void update_gust_question() { core_.update_gust_question(); }

  // Window hooks.
  void get_talk_his();
  void get_watching_links();
  void get_myname();
  void get_gust_name();

  // PlatformHooks.
  std::vector<std::string> read_talk_history() override;
  void send_text(const std::string& msg) override;
  bool send_img(const std::string& path) override;
  bool send_video(const std::string& path) override;
  bool trans_to(const std::string& target, const std::string& emo) override;

  ReplyCore& core() { return core_; }
  std::string lanqi_username;

 private:
  TestChatModel& chat();
  lq::params::Params& params_;
  std::shared_ptr<TestChatModel> chat_;
  TestChatModel* watched_ = nullptr;  // the model that reports its changes
  ReplyCore core_;
};

}  // namespace lq::scripts
