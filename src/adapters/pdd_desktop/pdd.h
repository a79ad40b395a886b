// Pdd: the Pinduoduo merchant desktop client. The adapter finds the client's
// window, closes its general pop-ups and notices its new-message reminders.
// How the client shows a conversation is not known here, so nothing is read
// or answered and no reminder is clicked: the seller is told once per
// reception to serve Pinduoduo through its web console.
#pragma once

#include <set>
#include <string>

#include "adapters/adapter.h"
#include "platform/platform.h"

namespace lq::params {
class Params;
}

namespace lq::adapters {

// The client's update prompt is titled with 32 lower-case letters and
// digits, at least one of each.
bool is_pdd_update_prompt_title(const std::string& title);

class Pdd : public adapters::DesktopClientAdapter {
 public:
  // Takes the first reception name (none: the runner stops reception with
  // its reason for a missing nickname) and looks for the client's window.
  explicit Pdd(params::Params& params);

  void get_window() override;
  void check_client_update() override;
  void check_and_close_tip_up() override;
  // Notes each reminder window once; always false: nothing is opened.
  bool check_unread() override;
  void update() override {}
  void reply() override {}
  void restart() override;

  platform::ElementPtr window_element() const { return window_element_; }

 private:
  params::Params& params_;
  platform::ElementPtr window_element_;
  std::set<platform::WindowHandle> reminders_seen_;
  std::set<platform::WindowHandle> prompts_seen_;
  bool gap_reported_ = false;
};

}  // namespace lq::adapters
