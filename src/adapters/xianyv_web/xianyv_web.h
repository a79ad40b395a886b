// XianYvWeb: the Xianyu web chat in browser windows, one per reception
// account, on the web-console base. It keeps the windows' life only: it
// opens them at the chat address, adopts their desktop windows, puts saved
// logins back, opens the windows the monitor asks for, reloads them with the
// rest and restarts after a failed step.
//
// The chat page itself is not driven: nothing tells this program where the
// Xianyu chat shows the signed-in account, a waiting conversation, the
// messages or the message box. So no account name is ever read (no login is
// saved from a window, no window is marked signed in), every window is
// passed over in each pass, and no conversation is read, answered, handed
// over or recorded. The constructor says so in the log.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "adapters/web_console/web_console.h"

namespace lq::adapters {

class XianYvWeb : public WebConsoleBase {
 public:
  // Opens Params.xianyv_count windows before it returns. The chat address
  // and cookie domains come from the deployment settings
  // (web_consoles.xianyvweb).
  explicit XianYvWeb(Params& params, Options options = {});

  // The reply core's hooks: there is no reader, sender or transfer for this
  // chat. The pass never reaches them (no conversation is ever found).
  std::vector<std::string> read_conversation() override { return {}; }
  bool send_img(const std::string&) override { return false; }
  bool send_video(const std::string&) override { return false; }

 protected:
  bool transfer(const std::string&, const std::string&) override { return false; }
  // No sign-in mark is known: every window counts as not signed in.
  std::optional<Element> find_name_element() override { return std::nullopt; }
  // No waiting conversation is known.
  bool check_unreply() override { return false; }

 private:
  static ConsoleSpec make_spec();
};

}  // namespace lq::adapters
