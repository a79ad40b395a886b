// What the runner's listen loops ask of a platform adapter. Each adapter is
// built for one listener thread and used by that thread alone.
#pragma once

#include <memory>
#include <string>

namespace lq::runner {

class PlatformAdapter {
 public:
  virtual ~PlatformAdapter() = default;
  // Called after a failed step; throws when the restart itself fails.
  virtual void restart() = 0;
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

}  // namespace lq::runner
