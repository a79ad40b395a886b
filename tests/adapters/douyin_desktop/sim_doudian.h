// A simulated Douyin shop seller client on the `sim` desktop: the main window
// with its conversation pages laid out at the client's control paths, the
// new-message notification, the input box (Ctrl+V, Enter, Ctrl+R) and the
// transfer panel painted on the sim's screen.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/sim.h"
#include "simclient/sim_client.h"

namespace lq::test::doudian {

using lq::platform::Color;
using lq::platform::Rect;
using lq::platform::SimBackend;
using lq::platform::SimElementPtr;
using lq::platform::WindowHandle;

// One message as the page shows it: its texts in order ("头像" first).
using Message = std::vector<std::string>;

Message buyer_msg(const std::string& words);
Message seller_msg(const std::string& account, const std::string& words);

struct SimPage {
  std::string buyer;
  std::string account;  // the reception account serving it
  std::vector<Message> messages;
};

class SimDouDian {
 public:
  struct Options {
    std::string title = "某店[商家]抖店工作台";
    bool broken_fast_paths = false;  // a filler child on the way to the page's controls
    bool update_prompt = false;      // "应用更新" first, with "下次再说"
    std::vector<std::string> agents = {"小王", "小李"};
    std::vector<std::string> groups = {"售后组"};
    Color row_color{240, 240, 240};
  };

  SimDouDian(SimBackend& sim, std::vector<SimPage> pages, Options options);
  explicit SimDouDian(SimBackend& sim, std::vector<SimPage> pages) : SimDouDian(sim, std::move(pages), Options{}) {}

  // The notification window with these texts (default: a new message of
  // `buyer`); its click brings that buyer's page forward and closes it.
  WindowHandle notify(const std::string& buyer, std::optional<std::vector<std::string>> texts = std::nullopt);
  void add_message(size_t page, const Message& m);

  std::vector<Message> messages(size_t page) const;
  size_t active_page() const { return active_; }
  bool prompt_shown() const { return prompt_ != nullptr; }
  bool panel_open() const { return overlay_ != nullptr; }
  // Rows clicked in the transfer panel: "人：小王", "组：售后组".
  const std::vector<std::string>& transfers() const { return transfers_; }
  WindowHandle handle() const { return handle_; }

  static constexpr Rect kWindow{0, 0, 1200, 900};
  static constexpr Rect kInputBox{100, 800, 1100, 880};
  static constexpr Rect kAgentTab{700, 300, 800, 330};
  static constexpr Rect kGroupTab{800, 300, 900, 330};
  static constexpr Rect kNotice{1500, 800, 1801, 901};

 private:
  struct Page {
    SimElementPtr root, list;
    std::vector<int> x;  // the path of the page's inner pane
    std::string draft;
  };
  void activate(size_t page);
  void on_enter(size_t page);
  void open_panel(size_t page);
  void close_panel();
  void refresh_panel();

  SimBackend& sim_;
  Options o_;
  std::vector<SimPage> spec_;
  SimElementPtr window_, main_, prompt_, overlay_, search_;
  std::unique_ptr<lq::test::simclient::PathBuilder> builder_;
  std::vector<Page> pages_;
  WindowHandle handle_ = 0;
  size_t active_ = 0;
  bool group_tab_ = false;
  std::string search_text_;
  bool search_selected_ = false;
  std::vector<SimElementPtr> tabs_, rows_;
  std::vector<std::string> transfers_;
};

}  // namespace lq::test::doudian
