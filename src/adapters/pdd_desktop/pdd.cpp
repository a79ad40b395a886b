/*
 * Watches the Pinduoduo desktop client from outside, through its windows: it finds the client's
 * window, asks general pop-ups to close, and logs update prompts and message reminders. Notices
 * are tied to window handles kept in sets, so later passes over the same window stay silent.
 * Conversations are never opened, and check_unread ends in false whatever it finds.
 */
#include "adapters/pdd_desktop/pdd.h"

#include <exception>

#include "params/params.h"
#include "platform/query.h"
#include "tools/windows.h"

namespace lq::adapters {
namespace {

using namespace std::chrono_literals;

const char* kPopup = "拼多多工作台通用弹窗";
const char* kReminder = "MsgStrengthenRemindDlg";

}  // namespace

bool is_pdd_update_prompt_title(const std::string& title) {
  if (title.size() != 32) return false;
  bool letter = false, digit = false;
  for (char c : title) {
    if (c >= 'a' && c <= 'z')
      letter = true;
    else if (c >= '0' && c <= '9')
      digit = true;
    else
      return false;
  }
  return letter && digit;
}

Pdd::Pdd(params::Params& params) : params_(params) {
  auto names = params_.mynames.get();
  myname = names.empty() ? std::string() : names.front();
  get_window();
}

void Pdd::get_window() {
  window_element_ = lq::tools::find_pdd_window();
  window = window_element_ != nullptr;
}

void Pdd::check_client_update() {
  // The prompt's button has no known place: it is neither focused nor
  // clicked (a focus every pass would take the seller's keyboard away).
  try {
    // The insert comes last on purpose: a handle is recorded only once its window is visible and
    // titled like a prompt, so one first met hidden is still reported later.
    for (const auto& w : platform::desktop().windows())
      if (w.visible && is_pdd_update_prompt_title(w.title) && prompts_seen_.insert(w.handle).second)
        params_.logger->info("拼多多客户端弹出了更新提示，请手动处理");
  } catch (const std::exception&) {
  }
}

void Pdd::check_and_close_tip_up() {
  try {
    for (const auto& w : platform::find_windows(platform::desktop(), kPopup)) {
      params_.logger->info("正在尝试关闭拼多多弹窗...");
      // Stays false when the close request throws, so that case ends in the error line below and
      // the loop goes on to the next pop-up.
      bool closed = false;
      try {
        platform::desktop().close_window(w.handle);
        // The client may take a moment; it may also refuse.
        closed = platform::poll_until<bool>(params_.clock(), {1000ms, 200ms}, [&]() -> std::optional<bool> {
                   if (!platform::desktop().is_window(w.handle)) return true;
                   return std::nullopt;
                 }).has_value();
      } catch (const platform::PlatformError&) {
      }
      if (closed)
        params_.logger->info("关闭拼多多弹窗成功");
      else
        params_.logger->error("关闭拼多多弹窗失败，请确保已经使用管理员身份运行了栖蓝智能！");
    }
  } catch (const std::exception&) {
  }
}

bool Pdd::check_unread() {
  for (const auto& w : platform::find_windows(platform::desktop(), kReminder)) {
    if (!w.visible || !reminders_seen_.insert(w.handle).second) continue;
    params_.logger->info("拼多多收到新消息");
    // Reminders are logged per window, this advice once per Pdd object; restart does not reset the
    // flag.
    if (!gap_reported_) {
      gap_reported_ = true;
      params_.logger->error(
          "拼多多客户端的对话暂不能自动读取和回复，此消息不会被回复。请在拼多多接待设置中勾选“接待网页端拼多多”，"
          "改用拼多多网页版接待");
    }
  }
  return false;
}

void Pdd::restart() {
  params_.logger->info("重启服务中");
  get_window();
  update();
  params_.logger->info("重启服务成功");
}

}  // namespace lq::adapters
