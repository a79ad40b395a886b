// What the runner's listen loops ask of a platform adapter, and how the
// program builds each platform's adapter. The runner sees only this
// interface; the adapters implement it. Each adapter is built for one
// listener thread and used by that thread alone.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

namespace lq::params {
class Params;
}

namespace lq::adapters {

using lq::params::Params;

// A step that failed without harm to the adapter's windows or state (the
// answer service gave no answer, not even the backup model): the listener
// counts it and writes it to the error log and the log view like any failed
// step, but does not restart the adapter. Nothing was sent.
class StepFailed : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A conversation a step was serving: the reception account, the buyer and
// the buyer's question (the lines since our last reply).
struct Conversation {
  std::string account;
  std::string buyer;
  std::string question;
};

// Failed attempts at the same question after which the listener gives a
// conversation up.
inline constexpr int kGiveUpAfter = 3;

// How the listener gives up a conversation whose replies keep failing.
class ConversationKeeper {
 public:
  virtual ~ConversationKeeper() = default;
  // A step begins: no conversation is in hand.
  virtual void step_begins() = 0;
  // The conversation the step had taken up when it failed (its question
  // read), or nullopt when it failed outside a conversation.
  virtual std::optional<Conversation> in_hand() const = 0;
  // Gives the conversation up: a warning naming the buyer and a chat record
  // marking it unanswered; it is passed over until the buyer writes
  // something new.
  virtual void give_up(const Conversation& conversation) = 0;
  // The step will never finish (its thread stopped for good where it was,
  // the program ending): the chat record of a reply that had begun to go
  // out is written now, with what went out. Nothing when none had.
  virtual void record_under_way() {}
};

class PlatformAdapter {
 public:
  virtual ~PlatformAdapter() = default;
  // Called after a failed step; throws when the restart itself fails.
  virtual void restart() = 0;
  // The adapter's conversations, where it serves buyers through the reply
  // core; null for one that keeps none.
  virtual ConversationKeeper* conversations() { return nullptr; }
};

// The test platform and the web consoles: one check() per pass.
class PollingAdapter : public PlatformAdapter {
 public:
  virtual void check() = 0;
};

// A web console in browser windows, reloaded once per reload interval.
class WebConsoleAdapter : public PollingAdapter {
 public:
  virtual void refresh_all_drvers() = 0;
  // The browser windows open and attached to their desktop windows.
  virtual size_t open_windows() const = 0;
  // Wall-clock seconds of the last full reload; the adapter sets it when it
  // is built, the listener after each reload.
  double refresh_time = 0;
};

// A desktop chat client driven through the desktop layer.
class DesktopClientAdapter : public PlatformAdapter {
 public:
  // Set when the adapter is built: the reception account's nickname and
  // whether the client window was found.
  std::string myname;
  bool window = false;

  virtual bool check_unread() { return false; }
  virtual bool check_unread_by_notion() { return false; }
  virtual void update() {}
  virtual void reply() = 0;
  virtual void check_client_update() {}
  virtual void check_and_close_tip_up() {}
  virtual void find_myname_and_window() {}
  virtual void get_window() {}
};

// How each platform's adapter is built. A factory left empty, or one that
// throws, leaves that platform without a listener (with an error line).
struct AdapterFactory {
  std::function<std::unique_ptr<PollingAdapter>(Params&)> tester;
  std::function<std::unique_ptr<WebConsoleAdapter>(Params&)> pdd_web;
  std::function<std::unique_ptr<WebConsoleAdapter>(Params&)> doudian_web;
  std::function<std::unique_ptr<WebConsoleAdapter>(Params&)> jingdong_web;
  std::function<std::unique_ptr<WebConsoleAdapter>(Params&)> xianyv_web;
  std::function<std::unique_ptr<DesktopClientAdapter>(Params&)> qianniu;
  std::function<std::unique_ptr<DesktopClientAdapter>(Params&)> pdd;
  std::function<std::unique_ptr<DesktopClientAdapter>(Params&)> doudian;
  std::function<std::unique_ptr<DesktopClientAdapter>(Params&)> wechat;
};

// A desktop client's factory entry: the adapter is built only where the
// desktop back end publishes element trees (the chat clients' controls);
// elsewhere the entry builds nothing, so no key is pressed and nothing is
// clicked on the seller's desktop, and the runner reports the platform as
// not available on this system.
using DesktopMake = std::function<std::unique_ptr<DesktopClientAdapter>(Params&)>;
DesktopMake where_element_trees(DesktopMake make);

}  // namespace lq::adapters
