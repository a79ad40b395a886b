#include "adapters/web_console/web_console.h"

#include <algorithm>
#include <chrono>
#include <set>
#include <stdexcept>
#include <type_traits>
#include <utility>

#include "base/paths.h"
#include "config/deploy.h"
#include "scripts/flow_tools.h"
#include "json/text.h"
#include "params/params.h"
#include "scripts/context.h"
#include "tools/windows.h"
#include "webdriver/edge_driver.h"
#include "webdriver/error.h"
#include "webdriver/webdriver_tools.h"

namespace lq::adapters {

namespace wdt = lq::WebDriverTools;
using lq::text::contains;
using lq::webdriver::ErrorKind;
using lq::webdriver::WebDriverError;

namespace {

const char* kUserAgent =
    "--user-agent=Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/91.0.4472.124 Safari/537.36";

std::shared_ptr<Clock> params_clock(Params& p) {
  return std::shared_ptr<Clock>(&p.clock(), [](Clock*) {});
}

lq::scripts::CoreOptions core_options(lq::scripts::CoreOptions o, Clock* clock) {
  if (!o.clock) o.clock = clock;
  return o;
}

}  // namespace

bool bounded_repeat(Clock& clock, Logger& logger, const std::function<bool()>& attempt, const std::string& give_up,
                    double pause) {
  const double start = clock.now_seconds();
  for (int i = 0; i < kRepeatTries; ++i) {
    if (attempt()) return true;
    if (i + 1 == kRepeatTries || clock.now_seconds() - start + pause > kRepeatSeconds) break;
    clock.sleep_seconds(pause);
  }
  if (!give_up.empty()) logger.warning(give_up);
  return false;
}

TransTarget parse_trans_target(const std::string& target) {
  const std::string sep = contains(target, "：") ? "：" : contains(target, ":") ? ":" : "";
  if (sep.empty()) return {"人", target};
  const auto parts = lq::text::split(target, sep);
  return {parts[0], parts[1]};
}

namespace {

template <class Node>
Node child_along(const Node& from, const std::vector<int>& path, const char* what) {
  using lq::webdriver::find_child_by_path;
  using wdt::find_child_by_path;
  auto e = find_child_by_path(from, path);
  if (!e) throw std::runtime_error(std::string("页面结构不符：") + what);
  return *e;
}

}  // namespace

Element child_at(const Element& from, const std::vector<int>& path, const char* what) {
  return child_along(from, path, what);
}

SnapElement child_at(const SnapElement& from, const std::vector<int>& path, const char* what) {
  return child_along(from, path, what);
}

WindowState window_state(lq::webdriver::WebDriver& driver, lq::webdriver::DriverProcess* process) {
  if (!driver.session_id()) return WindowState::gone;
  if (process && !process->running()) return WindowState::gone;
  try {
    driver.title();
    return WindowState::open;
  } catch (const WebDriverError& e) {
    if (e.kind() == ErrorKind::no_such_window || e.kind() == ErrorKind::invalid_session ||
        e.kind() == ErrorKind::connection_refused)
      return WindowState::gone;
  } catch (const std::exception&) {
  }
  // No answer: a busy page, unless the browser itself has ended under a
  // driver that still runs.
  if (process && !process->browser_running()) return WindowState::gone;
  return WindowState::busy;
}

WebConsoleBase::WebConsoleBase(Params& params, ConsoleSpec spec, Options options)
    : params_(params),
      spec_(std::move(spec)),
      options_(std::move(options)),
      clock_(options_.clock ? options_.clock : params_clock(params)),
      core_(params, lq::scripts::profile(spec_.profile), *this, core_options(options_.core, clock_.get())) {
  refresh_time = clock_->now_seconds();
  if (!options_.browsers) options_.browsers = lq::webdriver::default_browser_factory();
  const auto names = params_.mynames.get();
  if (names.empty()) throw std::runtime_error("未设置接待账号昵称");
  core_.myname = names.front();
  lanqi_username = params_.local_account.get();
  core_.chat_id = lanqi_username + spec_.chat_id_ending;
  const int count = spec_.window_count ? (params_.*spec_.window_count).load() : 0;
  for (int i = 0; i < count; ++i) add_slot();
}

WebConsoleBase::~WebConsoleBase() = default;

// ------------------------------------------------------------------ helpers

bool WebConsoleBase::repeat(const std::function<bool()>& attempt, const std::string& give_up, double pause) {
  return bounded_repeat(*clock_, logger(), attempt, give_up, pause);
}

void WebConsoleBase::pause(double seconds) { clock_->sleep_seconds(seconds); }

void WebConsoleBase::bring_to_front() { lq::tools::bring_window_to_front_by_handle(windows_handle.at(current_idx)); }

void WebConsoleBase::maximize() { lq::tools::maximize_window_by_handle(windows_handle.at(current_idx)); }

void WebConsoleBase::type_into(const Element& box, const std::string& text) {
  if (text.empty()) return;
  wdt::type_text(*current_driver, box, text);
}

std::string WebConsoleBase::numbered(const std::string& text, size_t n) const {
  return lq::text::replace_all(text, "{n}", std::to_string(n));
}

std::string WebConsoleBase::handle_text(size_t idx) const { return std::to_string(windows_handle.at(idx)); }

void WebConsoleBase::add_slot() {
  my_names.emplace_back();
  session_containers.emplace_back();
  msg_containers.emplace_back();
  send_boxs.emplace_back();
  send_buttons.emplace_back();
}

lq::webdriver::EdgeOptions WebConsoleBase::browser_options() const {
  lq::webdriver::EdgeOptions o;
  o.add_experimental_option("excludeSwitches", spec_.exclude_switches);
  o.add_argument("--disable-blink-features=AutomationControlled");
  o.add_argument(kUserAgent);
  o.add_argument("--profile-directory=Default");
  return o;
}

// ------------------------------------------------------------------ windows

WebConsoleBase::Adoption WebConsoleBase::adopt_window(Edge& browser, bool at_start, size_t slot, Adopted& into,
                                                     std::string& why) {
  const std::string browser_name = lq::config::browser_title_name();
  // The browser's own window, where the desktop names its profile folder.
  const std::string own = browser.profile_dir().empty() ? "" : "(" + browser.profile_dir().string() + ")";
  const bool log_candidates = at_start && !spec_.adopt_candidate_text.empty();
  std::set<lq::platform::WindowHandle> logged;
  std::optional<size_t> kept_out;  // a live browser whose handle kept a window out
  bool failed = false;
  const bool adopted = repeat([&] {
    auto& desktop = lq::platform::desktop();
    for (const auto& w : desktop.windows()) {
      if (!contains(w.title, spec_.title_fragment) || !contains(w.title, browser_name)) continue;
      // A window that names a profile folder belongs to that folder's
      // browser, whatever its handle: the desktop may give a closed
      // window's handle to the next one.
      const bool names_profile = !own.empty() && !w.class_instance.empty();
      if (names_profile && !contains(w.class_instance, own)) continue;
      if (log_candidates && logged.insert(w.handle).second)
        logger().info(spec_.adopt_candidate_text + w.title + "中");
      if (!names_profile) {
        if (auto holder = live_holder(w.handle, slot)) {
          kept_out = holder;
          continue;
        }
      }
      try {
        into.element = desktop.element(w.handle);
        into.handle = w.handle;
        return true;
      } catch (const std::exception& e) {
        if (!log_candidates) throw;
        why = e.what();
        core_.report(LogLevel::info, spec_.adopt_candidate_text + w.title +
                                         "失败，可能是因为窗口加载时间过长，请检查网络。原因：" + why);
        failed = true;
        return true;
      }
    }
    return false;
  });
  if (failed) return Adoption::failed;
  if (adopted) return Adoption::adopted;
  why = "桌面上未出现该浏览器的窗口（标题含有“" + spec_.title_fragment + "”和“" + browser_name + "”" +
        (own.empty() ? "" : "，且属于其配置文件夹") + "）";
  if (kept_out) why += "；标题相符的窗口属于仍在运行的第" + std::to_string(*kept_out + 1) + "号浏览器";
  return Adoption::not_found;
}

std::optional<size_t> WebConsoleBase::live_holder(lq::platform::WindowHandle handle, size_t slot) {
  for (size_t j = 0; j < windows_handle.size() && j < drivers.size(); ++j) {
    if (j == slot || windows_handle[j] != handle) continue;
    // A handle whose browser has gone holds nothing: its window went with it.
    if (window_state(*drivers[j], drivers[j]->driver_process()) != WindowState::gone) return j;
  }
  return std::nullopt;
}

bool WebConsoleBase::navigate(size_t idx, const std::function<void()>& go) {
  try {
    go();
    return true;
  } catch (const WebDriverError& e) {
    if (e.kind() != ErrorKind::timeout) throw;
  }
  // The driver stopped the page where it was: the window waits for its
  // next reload.
  notes_.at(idx).unloaded = true;
  logger().warning(platform_name() + "第" + std::to_string(idx + 1) + "号浏览器的页面在" +
                   std::to_string(lq::webdriver::page_load_timeout_seconds()) +
                   "秒内未能加载完成，暂时跳过该窗口，下次刷新浏览器时再试");
  return false;
}

bool WebConsoleBase::open_window(bool at_start) {
  std::unique_ptr<Edge> browser = options_.browsers(browser_options());
  browser->set_clock(clock_);
  drivers.push_back(std::move(browser));
  notes_.emplace_back();
  const size_t idx = drivers.size() - 1;
  Edge& b = *drivers.back();
  if (navigate(idx, [&] { b.get(spec_.home_url); })) b.wait_for_page_loaded();
  Adopted adopted;
  std::string why;
  const Adoption adoption = adopt_window(b, at_start, idx, adopted, why);
  if (adoption != Adoption::adopted) {
    if (adoption == Adoption::not_found)
      core_.report(LogLevel::info, "第" + std::to_string(drivers.size()) +
                                       "个浏览器窗口对接失败，已关闭，不影响其他浏览器的运行。原因：" + why);
    b.quit();
    drivers.pop_back();
    notes_.pop_back();
    return false;
  }
  windows.push_back(adopted.element);
  windows_handle.push_back(adopted.handle);
  return true;
}

bool WebConsoleBase::restore_login(size_t idx, const ojson& cookies) {
  Edge& browser = *drivers.at(idx);
  browser.add_cookies(cookies.is_array() ? cookies : ojson::array(), spec_.cookie_exclude_domain,
                      spec_.cookie_only_domain);
  notes_.at(idx).pending_login.reset();
  if (!navigate(idx, [&] { browser.get(spec_.work_url.empty() ? spec_.home_url : spec_.work_url); })) return false;
  browser.wait_for_page_loaded();
  return true;
}

void WebConsoleBase::sign_in_saved(size_t idx, const std::string& name, const ojson& cookies, size_t n) {
  WindowNote& note = notes_.at(idx);
  if (name.empty()) {
    logger().info(numbered(spec_.manual_login_text, n));
    return;
  }
  note.login = name;
  logger().info("正在自动登录账号：" + name + spec_.auto_login_suffix);
  bool loaded = false;
  if (note.unloaded) {
    note.pending_login = cookies;  // the page is not there to take them
  } else {
    loaded = restore_login(idx, cookies);
  }
  current_driver = drivers.at(idx).get();
  current_idx = static_cast<int>(idx);
  if (loaded && get_myname(true))
    params_.refresh_showing_drivers(handle_text(idx), name, spec_.platform, cookies);
  else
    params_.refresh_showing_drivers(handle_text(idx), name, spec_.platform, ojson::array(), false);
}

void WebConsoleBase::open_drivers() {
  const ojson saved = params_.get_web_cookies(spec_.platform);
  const int count = spec_.window_count ? (params_.*spec_.window_count).load() : 0;
  for (int n = 1; n <= count; ++n) {
    logger().info(numbered(spec_.open_text, n));
    if (!open_window(true)) continue;
    if (saved.is_array() && static_cast<size_t>(n) <= saved.size()) {
      const ojson& login = saved[n - 1];
      sign_in_saved(drivers.size() - 1, login.value("name", ""), login.value("cookies", ojson::array()), n);
    } else {
      logger().info(numbered(spec_.manual_login_text, n));
    }
  }
}

void WebConsoleBase::check_drvers_for_add() {
  std::optional<ojson> request;
  // Finding the first request of this platform and taking it out is one
  // step: the monitor appends to the same list from the GUI thread.
  params_.drvers_for_add.update([&](ojson& list) {
    if (!list.is_array()) return;
    for (auto it = list.begin(); it != list.end(); ++it) {
      if (it->is_object() && it->value("platform", "") == spec_.platform) {
        request = *it;
        list.erase(it);
        return;
      }
    }
  });
  if (!request) return;
  add_slot();
  if (!open_window(false)) return;
  const std::string name = request->value("name", "");
  if (name == "new") return;
  const ojson cookies = request->value("cookies", ojson::array());
  if (!spec_.expired_request_text.empty() && (!cookies.is_array() || cookies.empty())) {
    logger().info(name + spec_.expired_request_text);
    return;
  }
  const size_t idx = drivers.size() - 1;
  notes_.at(idx).login = name;
  logger().info("正在自动登录账号：" + name + spec_.auto_login_suffix);
  if (notes_.at(idx).unloaded)
    notes_.at(idx).pending_login = cookies;
  else
    restore_login(idx, cookies);
  params_.refresh_showing_drivers(handle_text(idx), name, spec_.platform, cookies);
}

bool WebConsoleBase::get_myname(bool login_check) {
  std::string& slot = my_names.at(current_idx);
  if (!login_check && !slot.empty()) {
    core_.myname = slot;
    return true;
  }
  std::optional<Element> name_element = find_name_element();
  if (!name_element) return false;
  close_tipup(2);
  try {
    const std::string name = lq::text::py_strip(read_name(*name_element));
    if (name.empty()) return false;  // nothing to save a login under
    core_.myname = name;
    if (login_check) return true;  // a check only: nothing cached or saved
    slot = name;
    if (static_cast<size_t>(current_idx) < notes_.size()) notes_[current_idx].login = name;
    const ojson cookies = drivers.at(current_idx)->get_cookies();
    params_.save_web_cookie(cookies, name, spec_.platform);
    params_.refresh_showing_drivers(handle_text(current_idx), name, spec_.platform, cookies);
  } catch (const std::exception&) {
    return false;
  }
  after_login_saved();
  return true;
}

void WebConsoleBase::notice_msg_in(bool msg_in) {
  params_.set_showing_driver_msg_in(core_.myname, spec_.platform, msg_in);
}

void WebConsoleBase::restore_elements() {
  msg_containers.at(current_idx).reset();
  session_containers.at(current_idx).reset();
  send_boxs.at(current_idx).reset();
  send_buttons.at(current_idx).reset();
  my_names.at(current_idx).clear();
  params_.clear_showing_drivers_msg_in();
}

// ------------------------------------------------------------------ the pass

void WebConsoleBase::check() {
  check_drvers_for_add();
  before_windows();
  std::optional<size_t> gone;
  for (size_t i = 0; i < drivers.size(); ++i) {
    WindowNote& note = notes_[i];
    const WindowState state = window_state(*drivers[i], drivers[i]->driver_process());
    if (state == WindowState::busy) continue;  // tried again at the next pass
    if (state == WindowState::gone) {
      // Opening it afresh failed: tried again once its pause is over (its
      // failure's line said when), after the last try at the next reload.
      if (note.reopen_tries > 0 && (note.reopen_tries >= kReopenTries || clock_->now_seconds() < note.reopen_at))
        continue;
      if (!note.gone_noticed)
        logger().warning(platform_name() + "第" + std::to_string(i + 1) +
                         "号浏览器已关闭（浏览器或其驱动程序已退出），正在重新打开该窗口");
      note.gone_noticed = true;
      if (!gone) gone = i;
      continue;
    }
    if (note.unloaded) continue;  // until its next reload
    current_driver = drivers[i].get();
    current_idx = static_cast<int>(i);
    if (!get_myname()) continue;
    serve_window();
  }
  if (gone) {
    // The other windows were served; the restart opens this one afresh.
    current_idx = static_cast<int>(*gone);
    current_driver = drivers[*gone].get();
    throw std::runtime_error(platform_name() + "第" + std::to_string(*gone + 1) + "号浏览器已关闭");
  }
}

bool WebConsoleBase::take_row(const std::string& buyer, bool waiting) const {
  if (seeking_) return buyer == *seeking_;
  if (!waiting) return false;
  // Given up, or answered by hand: read again only now and then.
  const bool parked = core_.given_up(buyer) || answered_by_hand_.count(buyer_key(buyer)) > 0;
  return rechecking_ ? parked && recheck_due(buyer) : !parked;
}

std::string WebConsoleBase::buyer_key(const std::string& buyer) const { return core_.myname + '\x1f' + buyer; }

bool WebConsoleBase::parked_any() const {
  if (core_.given_up_any()) return true;
  const std::string prefix = buyer_key("");
  auto it = answered_by_hand_.lower_bound(prefix);
  return it != answered_by_hand_.end() && it->first.compare(0, prefix.size(), prefix) == 0;
}

bool WebConsoleBase::recheck_due(const std::string& buyer) const {
  auto it = rechecks_.find(buyer_key(buyer));
  return it == rechecks_.end() || clock_->now_seconds() >= it->second;
}

void WebConsoleBase::serve_window() {
  rechecking_ = false;
  debt_ = Debt::none;
  bool found = check_unreply();
  // Nobody waits: a buyer still owed an answer or a transfer is served.
  if (!found) found = seek_debt();
  if (!found && parked_any()) {
    // Nobody else waits here: a buyer given up, or answered by hand, may
    // have written again.
    rechecking_ = true;
    found = check_unreply();
    if (!found) rechecking_ = false;
  }
  if (!found) return;
  const double start = clock_->now_seconds();
  if (!rechecking_) logger().info("处理接待账号为：" + core_.myname + "的客户");
  core_.begin_question();
  passed_over_ = false;
  unserved_ = false;
  no_record_ = false;
  read_keys_.reset();
  pressed_.reset();
  delivered_text_.reset();
  entered_.clear();
  owed_run_.reset();
  pending_transfer_.reset();
  hand_keys_.reset();
  const std::string key = buyer_key(core_.gust_name);
  // A buyer who wrote while the last reply went out: their question holds
  // those messages too.
  const auto owed = owed_answers_.find(key);
  const bool owed_answer = owed != owed_answers_.end();
  if (owed_answer) {
    const std::vector<std::string> owed_keys = owed->second.keys;
    core_.question_lines = [owed_keys, changing = spec_.changing_lines](const std::vector<std::string>& talk) {
      std::vector<std::string> lines = owed_question_lines(talk, owed_keys, changing);
      return lines.empty() ? talk : lines;
    };
  }
  auto settle = [&] {
    core_.question_lines = nullptr;
    serving_.reset();
    notice_msg_in(false);
  };
  notice_msg_in(true);
  std::optional<ConversationMoved> moved;
  try {
    handle_unreply();
  } catch (const ConversationMoved& m) {
    moved = m;
  } catch (...) {
    // A failed answer restarts nothing that would clear the mark.
    settle();
    if (debt_ != Debt::none) debt_failed();
    throw;
  }
  settle();
  // Something reached the buyer: a record of it, also when the step could
  // not go on.
  const bool delivered = core_.sent_anything;
  if (moved) {
    const bool owe_transfer = moved->transfer && pending_transfer_ && delivered && debt_ == Debt::none &&
                              moved->why != ConversationMoved::Why::seller_answered;
    logger().warning(moved_warning(*moved, owe_transfer));
    if (owe_transfer) {
      if (owed_transfers_.size() >= 512) owed_transfers_.erase(owed_transfers_.begin());
      owed_transfers_[key] = *pending_transfer_;
    }
    if (debt_ != Debt::none) debt_failed();
    unserved_ = true;
    if (delivered) core_.msg_sent_pre = delivered_text_.value_or("");
    if (moved->why == ConversationMoved::Why::seller_answered && hand_keys_) {
      // Left alone until the buyer writes again, also where the console
      // still shows them waiting.
      if (answered_by_hand_.size() >= 512) answered_by_hand_.erase(answered_by_hand_.begin());
      answered_by_hand_[key] = *hand_keys_;
    }
  }
  if (owed_run_) {
    // Owed an answer to what the buyer wrote while this reply went out.
    if (owed_answers_.size() >= 512) owed_answers_.erase(owed_answers_.begin());
    owed_answers_[key] = OwedAnswer{*owed_run_, 0};
    logger().info("客户“" + core_.gust_name + "”在回复发出前又发来了新消息，稍后将继续回复");
  } else if (owed_answer && delivered) {
    owed_answers_.erase(key);
  } else if (debt_ != Debt::none && !moved && !passed_over_ && !no_record_) {
    debt_failed();  // nothing went out (the row could not be opened, or no answer was made)
  }
  const bool rechecked = std::exchange(rechecking_, false);
  if ((passed_over_ || unserved_ || no_record_) && !(moved && delivered)) {
    // Passed over, or not served at all (nothing read or sent): no record.
    if (rechecked) {
      if (rechecks_.size() >= 512) rechecks_.erase(rechecks_.begin());
      rechecks_[key] = clock_->now_seconds() + kGivenUpRecheckSeconds;
    }
    return;
  }
  if (rechecked) rechecks_.erase(key);
  core_.write_chat_record(start);
}

bool WebConsoleBase::seek_debt() {
  const std::string prefix = buyer_key("");
  auto seek = [&](auto& owed, Debt kind) {
    for (auto it = owed.lower_bound(prefix); it != owed.end() && it->first.compare(0, prefix.size(), prefix) == 0;) {
      const std::string buyer = it->first.substr(prefix.size());
      seeking_ = buyer;
      bool found = false;
      try {
        found = check_unreply();
      } catch (...) {
        seeking_.reset();
        throw;
      }
      seeking_.reset();
      if (found) {
        debt_ = kind;
        return true;
      }
      // The buyer has left the list: what they were owed can no longer be done here.
      if constexpr (std::is_same_v<typename std::decay_t<decltype(owed)>::mapped_type, OwedTransfer>)
        give_up_transfer(buyer, it->second, "已不在会话列表中");
      else
        logger().info("客户“" + buyer + "”已不在会话列表中，不再回复其回复期间发来的消息");
      it = owed.erase(it);
    }
    return false;
  };
  return seek(owed_transfers_, Debt::transfer) || seek(owed_answers_, Debt::answer);
}

void WebConsoleBase::debt_failed() {
  const std::string key = buyer_key(core_.gust_name);
  if (debt_ == Debt::transfer) {
    auto it = owed_transfers_.find(key);
    if (it == owed_transfers_.end() || ++it->second.tries < kDebtTries) return;
    give_up_transfer(core_.gust_name, it->second, "连续" + std::to_string(kDebtTries) + "次未能转交");
    owed_transfers_.erase(it);
  } else {
    auto it = owed_answers_.find(key);
    if (it == owed_answers_.end() || ++it->second.tries < kDebtTries) return;
    logger().warning("客户“" + core_.gust_name + "”在回复期间发来的消息连续" + std::to_string(kDebtTries) +
                     "次未能回复，已不再回复，请人工处理");
    owed_answers_.erase(it);
  }
}

void WebConsoleBase::give_up_transfer(const std::string& buyer, const OwedTransfer& owed, const std::string& why) {
  const std::filesystem::path dir =
      options_.core.desktop_dir.empty() ? lq::base::desktop_dir() : options_.core.desktop_dir;
  lq::scripts::save_trans_defeat(buyer, owed.emo, dir, clock_->now());
  logger().warning("客户“" + buyer + "”" + why + "，未能转交给：" + owed.target +
                   "，已记入桌面上当天的未转接客户记录，请人工处理");
}

void WebConsoleBase::take_unreply(const Element& row) {
  unreply_sessions.push_back(row);
  tested_row_.reset();
}

void WebConsoleBase::take_unreply(const SnapElement& row) {
  auto [element, usable] = row.element_tested();
  unreply_sessions.push_back(element);
  tested_row_.reset();
  if (usable) tested_row_ = element;
}

bool WebConsoleBase::open_unreply(const Element& row) {
  const bool tested = tested_row_ && *tested_row_ == row;
  tested_row_.reset();
  if (!tested && !lq::webdriver::all_usable(*current_driver, {row})) return false;
  row.click();
  pause(0.5);
  return true;
}

PageSnapshot::Outcome WebConsoleBase::capture_cached(const std::optional<Element>& slot,
                                                    std::optional<PageSnapshot>& snap) {
  snap.reset();
  if (!slot) return PageSnapshot::Outcome::refused;
  try {
    return PageSnapshot::capture(*current_driver, *slot, true, snap);
  } catch (const std::exception&) {
    // as check_element_exist: any failure means "look it up again"
    return PageSnapshot::Outcome::refused;
  }
}

bool WebConsoleBase::read_container(std::optional<Element>& slot, const std::function<void()>& look_up,
                                    std::optional<PageSnapshot>& snap) {
  using Outcome = PageSnapshot::Outcome;
  Outcome outcome = capture_cached(slot, snap);
  if (outcome == Outcome::refused) {
    look_up();
    if (!slot) return false;
    outcome = PageSnapshot::capture(*current_driver, *slot, false, snap);
  }
  if (outcome != Outcome::taken) snap.reset();
  return true;
}

bool WebConsoleBase::read_found(std::optional<Element>& slot, By by, const std::string& value,
                                std::optional<PageSnapshot>& snap) {
  using Outcome = PageSnapshot::Outcome;
  snap.reset();
  const Outcome outcome = PageSnapshot::capture_found(*current_driver, slot, by, value, snap);
  if (outcome == Outcome::taken) return true;
  snap.reset();
  if (outcome == Outcome::refused) return false;
  // What a script cannot read: the cached element tested, and the list
  // looked up, with element calls.
  if (!wdt::check_element_exist(slot)) slot = current_driver->check_element_exist(by, value);
  return slot.has_value();
}

bool WebConsoleBase::read_visible(std::optional<Element>& slot, const std::string& xpath, double max_time,
                                  std::optional<PageSnapshot>& snap, const std::vector<int>& path) {
  using Outcome = PageSnapshot::Outcome;
  Outcome outcome = capture_cached(slot, snap);
  if (outcome != Outcome::refused) {
    if (outcome != Outcome::taken) snap.reset();
    return true;
  }
  std::optional<Element> found;
  outcome =
      PageSnapshot::capture_visible(*current_driver, current_driver->clock(), xpath, max_time, snap, found, path);
  if (outcome == Outcome::taken) {
    slot = snap->element();
  } else {
    snap.reset();
    if (outcome == Outcome::misfit && !found) {
      // The page breaks the capture script: waited for with element calls.
      found = current_driver->wait_until_visible(xpath, max_time);
      if (found && !path.empty()) found = wdt::find_child_by_path(*found, path);
    }
    slot = found;
  }
  return slot.has_value();
}

void WebConsoleBase::handle_unreply() {
  const std::vector<Element> rows = unreply_sessions;
  for (const Element& row : rows) {
    if (!open_unreply(row)) {
      unserved_ = true;  // gone before it was read (or its test failed)
      continue;
    }
    serving_ = core_.gust_name;
    auto read = [&] {
      before_reading();
      message_elements_ = std::string::npos;
      std::vector<std::string> talk = read_talk_history();
      // A list without a single message: no conversation is open (a buyer
      // who waits wrote at least one).
      if (talk.empty() && message_elements_ == 0) throw ConversationMoved(ConversationMoved::Why::closed);
      return talk;
    };
    if (rechecking_ || debt_ != Debt::none) {
      // Read quietly first: a conversation that is still the same is
      // passed over without a line.
      std::vector<std::string> talk = read();
      const std::string key = buyer_key(core_.gust_name);
      if (debt_ == Debt::transfer) {
        // Its scenario's message went out at an earlier pass: now it is
        // handed over.
        core_.talk_his = std::move(talk);
        const OwedTransfer owed = owed_transfers_.at(key);
        logger().info("正在转交给：" + owed.target);
        if (trans_to(owed.target, owed.emo)) logger().info("已转交给：" + owed.target);
        owed_transfers_.erase(key);  // done, or nobody could take it
        no_record_ = true;
        continue;
      }
      if (debt_ == Debt::answer && owed_question_lines(talk, owed_answers_.at(key).keys, spec_.changing_lines).empty()) {
        // The conversation no longer shows what they wrote: nothing to answer.
        owed_answers_.erase(key);
        passed_over_ = true;
        continue;
      }
      const auto by_hand = answered_by_hand_.find(key);
      if (rechecking_ && by_hand != answered_by_hand_.end()) {
        if (continuation(by_hand->second, message_keys(talk, spec_.changing_lines)) == Continuation::same) {
          passed_over_ = true;  // nothing new since the seller's answer
          continue;
        }
        answered_by_hand_.erase(by_hand);
      }
      core_.gust_question = core_.question_of(talk);
      if (rechecking_ && core_.pass_over_given_up()) {
        passed_over_ = true;
        continue;
      }
      if (rechecking_) logger().info("处理接待账号为：" + core_.myname + "的客户");
      logger().info("开始获取对话背景");
      core_.talk_his = std::move(talk);
    } else {
      logger().info("开始获取对话背景");
      core_.talk_his = read();
    }
    core_.convert_watching_links();
    if (!spec_.viewed_products_text.empty())
      logger().info(spec_.viewed_products_text + lq::text::join(core_.watching_links, "，"));
    core_.get_talk_recent();
    core_.get_gust_question();
    core_.key = core_.get_key();
    reply();
  }
}

void WebConsoleBase::reply() { core_.reply(); }

// ------------------------------------------------------------------ the conversation check

std::vector<std::string> WebConsoleBase::read_talk_history() {
  std::vector<std::string> talk = read_conversation();
  if (!quiet_ && serving_ && spec_.confirms_by_messages) note_reading(message_keys(talk, spec_.changing_lines));
  return talk;
}

bool WebConsoleBase::confirming() const {
  return serving_ && read_keys_ && spec_.confirms_by_messages && !spec_.msg_list_xpath.empty();
}

lq::webdriver::ListPlace WebConsoleBase::list_place() const {
  return {spec_.msg_list_xpath, spec_.msg_list_path, spec_.open_marks};
}

void WebConsoleBase::note_reading(std::vector<std::string> keys) {
  if (!read_keys_) {
    read_keys_ = std::move(keys);
    return;
  }
  switch (continuation(*read_keys_, keys)) {
    case Continuation::same:
    case Continuation::buyer_wrote: read_keys_ = std::move(keys); return;
    case Continuation::seller_wrote:
      hand_keys_ = std::move(keys);
      throw ConversationMoved{ConversationMoved::Why::seller_answered};
    case Continuation::other: throw ConversationMoved{ConversationMoved::Why::moved};
  }
}

std::optional<std::vector<std::string>> WebConsoleBase::quiet_keys(const lq::webdriver::ListLook& look) {
  if (look.outcome == PageSnapshot::Outcome::refused) return std::nullopt;
  std::optional<Element> list = look.element;
  if (!list) {
    // A page that breaks the look's script: the list found with element calls.
    list = current_driver->wait_until_visible(spec_.msg_list_xpath, 0);
    if (list && !spec_.msg_list_path.empty()) list = wdt::find_child_by_path(*list, spec_.msg_list_path);
    if (!list) return std::nullopt;
  }
  given_list_ = GivenList{look.snap, *list};
  quiet_ = true;
  // The conversation's products stay as its last reading left them.
  const std::vector<std::string> viewed = core_.watching_links;
  std::optional<std::vector<std::string>> keys;
  try {
    keys = message_keys(read_conversation(), spec_.changing_lines);
  } catch (const std::exception&) {
    // unreadable now
  }
  core_.watching_links = viewed;
  quiet_ = false;
  given_list_.reset();
  return keys;
}

std::vector<std::string> WebConsoleBase::check_look(const lq::webdriver::ListLook& look,
                                                    const std::optional<Element>& box, Continuation* how) {
  using Why = ConversationMoved::Why;
  auto leave = [&](Why why) {
    if (box) {
      try {
        box->clear();
      } catch (const std::exception&) {
        // a box the page replaced holds nothing of ours
      }
    }
    throw ConversationMoved{why, look.named};
  };
  if (look.outcome == PageSnapshot::Outcome::refused) leave(Why::closed);
  message_elements_ = std::string::npos;
  std::optional<std::vector<std::string>> keys = quiet_keys(look);
  if (!keys) leave(Why::unreadable);
  if (keys->empty() && message_elements_ == 0) leave(Why::closed);  // a list without a message
  const Continuation c = continuation(*read_keys_, *keys);
  if (how) *how = c;
  if (c == Continuation::seller_wrote) {
    hand_keys_ = *keys;
    leave(Why::seller_answered);
  }
  if (c == Continuation::other) leave(Why::moved);
  return std::move(*keys);
}

void WebConsoleBase::confirm_open(const std::optional<Element>& box) {
  if (!confirming()) return;
  check_look(lq::webdriver::watch_list(*current_driver, list_place()), box);
}

void WebConsoleBase::type_reply(const Element& box, const std::string& text, const std::optional<std::string>& before,
                                std::optional<lq::webdriver::ListLook>* look) {
  if (!confirming()) {
    if (!text.empty()) wdt::type_text(*current_driver, box, text, before);
    return;
  }
  lq::webdriver::ListLook seen;
  if (text.empty()) {
    seen = lq::webdriver::watch_list(*current_driver, list_place());
  } else {
    lq::WebDriverTools::AlongQuestion along = lq::webdriver::watch_list_along(list_place());
    try {
      wdt::type_text(*current_driver, box, text, before, &along);
    } catch (const lq::webdriver::WebDriverError&) {
      // A box that would not take the text: the page may have moved on
      // under the keys, which is said as such.
      confirm_open(box);
      throw;
    }
    seen = lq::webdriver::watched_answer(*current_driver, along);
  }
  check_look(seen, box);
  if (look) *look = std::move(seen);
}

std::optional<lq::webdriver::ListLook> WebConsoleBase::enter_text(const Element& box, const std::string& text,
                                                                  std::optional<std::string> before, bool may_paste) {
  if (!before) before = wdt::read_box_text(*current_driver, box);
  if (!before->empty()) {
    // Nothing of the seller's goes out glued to the reply, and nothing of
    // it is lost: it is written to the log whole.
    box.clear();
    if (!lq::text::py_strip(*before).empty() && wdt::squeeze_bmp(*before) != wdt::squeeze_bmp(entered_))
      logger().warning("已清除会话输入框中未发送的文字：" + *before);
    before = std::string();
  }
  entered_ = text;
  std::optional<lq::webdriver::ListLook> look;
  if (may_paste && contains(text, "\n")) {
    // Several lines: typed line breaks would send early, so the text is
    // pasted, with the window in front for the keys.
    lq::platform::clipboard().set_text(text);
    bring_to_front();
    pause(1);
    box.click();
    lq::platform::input().chord(lq::platform::kCtrl, lq::platform::Key::v);
    if (confirming()) {
      look = lq::webdriver::watch_list(*current_driver, list_place());
      check_look(*look, box);
    }
  } else {
    type_reply(box, text, before, &look);
  }
  return look;
}

void WebConsoleBase::press_send(const Element& box, const Element& button, const std::string& text,
                                std::optional<lq::webdriver::ListLook> look) {
  using lq::webdriver::PressOutcome;
  pressed_.reset();
  if (!confirming()) {
    click_send(button);
    return;
  }
  bool maximised = false;
  for (int attempt = 0;; ++attempt) {
    if (!look) look = lq::webdriver::watch_list(*current_driver, list_place());
    Continuation how = Continuation::same;
    std::vector<std::string> keys = check_look(*look, box, &how);
    look.reset();
    // A page that keeps changing under the presses is pressed right after
    // its look.
    lq::webdriver::Press press =
        lq::webdriver::press_unless_changed(*current_driver, button, box, list_place(), attempt < kGuardedPresses);
    switch (press.outcome) {
      case PressOutcome::changed: continue;  // looked at again
      case PressOutcome::gone: throw ConversationMoved{ConversationMoved::Why::page_changed};
      case PressOutcome::unclickable:
        if (!maximised) {
          logger().warning(
              "可能由于窗口大小过小，导致发送按钮无法点击，正在调整窗口大小...\n"
              "窗口显示到前端后您仍然可以将窗口最小化或置于后台，进行静默式接待。");
          maximize();
          pause(0.5);
          maximised = true;
          continue;
        }
        button.click();  // its failure reaches the caller
        press.after = lq::webdriver::watch_list(*current_driver, list_place());
        break;
      case PressOutcome::pressed: break;
    }
    std::vector<std::string> wrote;  // the buyer's messages that came since the reading
    if (how == Continuation::buyer_wrote)
      wrote.assign(keys.begin() + static_cast<long>(read_keys_->size()), keys.end());
    pressed_ = Pressed{text, std::move(keys), std::move(wrote), box, button, std::move(press.after), press.box};
    return;
  }
}

void WebConsoleBase::confirm_delivered() {
  if (!pressed_) return;
  Pressed p = std::move(*pressed_);
  pressed_.reset();
  if (lq::text::py_strip(p.text).empty()) return;  // nothing was in the box to come
  std::optional<lq::webdriver::ListLook> look = std::move(p.after);
  double start = clock_->now_seconds();
  bool clicked_again = false;
  for (;;) {
    if (look) {
      if (auto keys = quiet_keys(*look)) {
        switch (delivery(p.keys, *keys, p.text)) {
          case Delivery::here:
            read_keys_ = std::move(*keys);
            delivered_text_ = p.text;
            // The reply answers what was read: what came since is owed.
            if (!p.wrote.empty() && !owed_run_) owed_run_ = std::move(p.wrote);
            return;
          case Delivery::elsewhere: throw ConversationMoved{ConversationMoved::Why::elsewhere, look->named};
          case Delivery::not_yet: break;
        }
      }
    }
    if (clock_->now_seconds() - start >= kDeliverySeconds) throw ConversationMoved{ConversationMoved::Why::undelivered};
    pause(0.5);
    if (!clicked_again && p.box_after && wdt::squeeze_bmp(*p.box_after) == wdt::squeeze_bmp(p.text)) {
      // The box still held the text after the scripted press: a console
      // that does not take scripted clicks gets the driver's, after the
      // same check, unless the text has gone out meanwhile.
      clicked_again = true;
      lq::WebDriverTools::AlongQuestion along = lq::webdriver::watch_list_along(list_place());
      const std::string now_in_box = wdt::read_box_text(*current_driver, p.box, &along);
      look = lq::webdriver::watched_answer(*current_driver, along);
      auto keys = quiet_keys(*look);
      if (wdt::squeeze_bmp(now_in_box) == wdt::squeeze_bmp(p.text) &&
          !(keys && delivery(p.keys, *keys, p.text) == Delivery::here)) {
        check_look(*look, p.box);
        p.button.click();
        start = clock_->now_seconds();
        look = lq::webdriver::watch_list(*current_driver, list_place());
      }
      continue;
    }
    look = lq::webdriver::watch_list(*current_driver, list_place());
  }
}

std::string WebConsoleBase::moved_warning(const ConversationMoved& moved, bool transfer_owed) const {
  using Why = ConversationMoved::Why;
  const std::string who = "客户“" + core_.gust_name + "”";
  const std::string undone = moved.transfer ? "本次未转交其会话" : "本次未向其发送回复";
  const std::string later = transfer_owed ? "，稍后将再次打开其会话并转交" : "";
  switch (moved.why) {
    case Why::moved:
      return who + "的会话已不在页面上打开（当前打开的是" +
             (moved.seen.empty() || moved.seen == core_.gust_name ? std::string("另一个会话") : "“" + moved.seen + "”") +
             "），" + undone + later;
    case Why::closed: return who + "的会话已不在页面上打开（当前没有打开的会话），" + undone + later;
    case Why::unreadable: return who + "的会话的消息列表无法读取，" + undone + later;
    case Why::page_changed: return who + "的会话输入框已被页面替换，" + undone + later;
    case Why::seller_answered:
      return who + "的会话在回复期间已有人工回复，" + undone + "，客户再次发来消息后将继续接待";
    case Why::undelivered: return "发给" + who + "的消息未出现在其会话中（可能未能发出），本次不记录该消息" + later;
    case Why::elsewhere:
      return "发给" + who + "的消息出现在了" +
             (moved.seen.empty() || moved.seen == core_.gust_name ? std::string("另一个会话")
                                                                  : "客户“" + moved.seen + "”的会话") +
             "中（发送时页面切换了会话），本次不记录该消息" + later;
  }
  return who + "的会话已不在页面上打开，" + undone;
}

bool WebConsoleBase::trans_to(const std::string& target, const std::string& emo) {
  transfer_button_.reset();
  pending_transfer_ = OwedTransfer{target, emo, 0};
  try {
    return transfer(target, emo);
  } catch (ConversationMoved& moved) {
    // Nothing is handed over for another buyer: the dialog goes again.
    if (transfer_button_) {
      try {
        close_transfer();
      } catch (const std::exception&) {
        // a dialog left open goes with the next reload
      }
    }
    moved.transfer = true;
    throw;
  }
}

Element WebConsoleBase::open_transfer(const std::string& xpath, double max_time, const std::string& missing) {
  using lq::webdriver::ShownOutcome;
  const bool confirm = confirming();
  const lq::webdriver::ListPlace place = list_place();
  std::optional<Element> button;
  lq::webdriver::ListLook look;
  switch (lq::webdriver::shown_with_list(*current_driver, *clock_, xpath, max_time, confirm ? &place : nullptr, button,
                                         &look)) {
    case ShownOutcome::unanswered:
      // What the script cannot read: asked and looked for with element calls.
      confirm_open();
      button = current_driver->wait_until_visible(xpath, max_time);
      break;
    case ShownOutcome::shown:
    case ShownOutcome::not_shown:
      if (confirm) check_look(look, std::nullopt);
      break;
  }
  if (!button) throw std::runtime_error(missing);
  button->click();
  transfer_button_ = button;
  return *button;
}

void WebConsoleBase::close_transfer() {
  if (!transfer_button_) return;
  try {
    transfer_button_->click();
  } catch (const std::exception&) {
  }
}

bool WebConsoleBase::driver_error(const std::exception& e) {
  const auto* w = dynamic_cast<const WebDriverError*>(&e);
  return w && w->kind() != ErrorKind::no_such_element;
}

void WebConsoleBase::save_trans_defeat(const std::string& content) {
  const std::filesystem::path dir =
      options_.core.desktop_dir.empty() ? lq::base::desktop_dir() : options_.core.desktop_dir;
  lq::scripts::save_trans_defeat(core_.gust_name, content, dir, clock_->now());
}

bool WebConsoleBase::close_page_dialogs(double max_time) {
  // Each dialog is looked for once; its button is clicked when it has one.
  auto close_one = [&](const char* dialog, const char* button, double after) {
    auto found = current_driver->wait_until_visible(dialog, max_time);
    if (!found) return false;
    try {
      const auto buttons = found->find_elements(By::class_name, button);
      if (buttons.empty()) return false;
      buttons.front().click();
    } catch (const std::exception&) {
      return false;
    }
    if (after > 0) pause(after);
    return true;
  };
  const bool full = close_one("//*[@class='fullscreen-dialog-manager']", "close-icon", 1);
  const bool modal = close_one("//*[@class='modal']", "cancel", 0);
  return full || modal;
}

// ------------------------------------------------------------------ reload and restart

void WebConsoleBase::refresh_all_drvers() {
  for (size_t i = 0; i < drivers.size(); ++i) {
    if (window_state(*drivers[i], drivers[i]->driver_process()) == WindowState::gone) {
      try {
        reopen_window(i);
      } catch (const ReopenFailed&) {
        // its line is written
      } catch (const std::exception& e) {
        core_.report(LogLevel::warning,
                     platform_name() + "第" + std::to_string(i + 1) + "号浏览器重新打开后登录失败：" + e.what());
      }
      continue;
    }
    logger().info("正在刷新浏览器...");
    current_driver = drivers[i].get();
    if (lq::tools::deiconify_window_by_handle(windows_handle.at(i)))
      logger().info("可以将窗口放在后台，但是请勿点击最小化按钮，否则可能会出错");
    WindowNote& note = notes_[i];
    note.unloaded = false;
    if (note.pending_login) {
      // Its first page did not load: the saved login goes in now.
      const ojson cookies = *note.pending_login;
      current_idx = static_cast<int>(i);
      if (!restore_login(i, cookies)) continue;
      if (get_myname(true)) params_.refresh_showing_drivers(handle_text(i), note.login, spec_.platform, cookies);
    } else {
      if (!navigate(i, [&] { current_driver->refresh(); })) continue;
      if (spec_.reload_waits_for_page)
        current_driver->wait_for_page_loaded();
      else
        pause(1);
    }
    after_reload();
    logger().info("浏览器刷新成功");
  }
}

void WebConsoleBase::restart() {
  logger().info(spec_.restart_text);
  if (!current_driver) current_driver = drivers.at(current_idx).get();
  size_t idx = static_cast<size_t>(current_idx);
  for (size_t i = 0; i < drivers.size(); ++i)
    if (drivers[i].get() == current_driver) idx = i;
  if (window_state(*current_driver, current_driver->driver_process()) == WindowState::gone) {
    reopen_window(idx);
    logger().info("重启服务成功");
    return;
  }
  if (before_restart_reload()) {
    params_.clear_showing_drivers_msg_in();
    return;
  }
  if (!navigate(idx, [&] { current_driver->refresh(); })) return;
  current_driver->wait_for_page_loaded();
  after_restart_reload();
  restore_elements();
  logger().info("重启服务成功");
}

void WebConsoleBase::reopen_window(size_t idx) {
  const size_t n = idx + 1;
  logger().info("正在重新打开第" + std::to_string(n) + "号浏览器...");
  const std::string login = notes_.at(idx).login.empty() ? my_names.at(idx) : notes_.at(idx).login;
  const int tries = notes_.at(idx).reopen_tries;
  try {
    // What is left of the old browser ends with its driver, and its window
    // with it: the handle it held holds nothing now.
    drivers.at(idx)->quit();
    windows_handle.at(idx) = 0;
    std::unique_ptr<Edge> browser = options_.browsers(browser_options());
    browser->set_clock(clock_);
    drivers[idx] = std::move(browser);
    notes_[idx] = WindowNote{};
    notes_[idx].login = login;
    notes_[idx].reopen_tries = tries;
    Edge& b = *drivers[idx];
    current_driver = &b;
    current_idx = static_cast<int>(idx);
    if (navigate(idx, [&] { b.get(spec_.home_url); })) b.wait_for_page_loaded();
    Adopted adopted;
    std::string why;
    if (adopt_window(b, false, idx, adopted, why) != Adoption::adopted) {
      b.quit();
      throw std::runtime_error("窗口对接失败：" + why);
    }
    windows.at(idx) = adopted.element;
    windows_handle.at(idx) = adopted.handle;
  } catch (const std::exception& e) {
    reopen_failed(idx, e.what());
  }
  notes_[idx].reopen_tries = 0;
  restore_elements();
  // The account's login as it was saved last.
  ojson cookies = ojson::array();
  for (const ojson& saved : params_.get_web_cookies(spec_.platform))
    if (saved.value("name", "") == login) cookies = saved.value("cookies", ojson::array());
  if (cookies.is_array() && !cookies.empty())
    sign_in_saved(idx, login, cookies, n);
  else
    logger().info(numbered(spec_.manual_login_text, n));
}

void WebConsoleBase::reopen_failed(size_t idx, const std::string& why) {
  WindowNote& note = notes_.at(idx);
  const int tries = ++note.reopen_tries;
  std::string next;
  if (tries >= kReopenTries) {
    next = "已连续" + std::to_string(tries) + "次失败，将在下次刷新浏览器时再试";
  } else {
    const double wait = std::min(kReopenFirstPause * (1 << (tries - 1)), kReopenLongestPause);
    note.reopen_at = clock_->now_seconds() + wait;
    next = std::to_string(static_cast<int>(wait)) + "秒后再试";
  }
  const std::string failure = platform_name() + "第" + std::to_string(idx + 1) + "号浏览器重新打开失败：" + why;
  core_.report(LogLevel::warning, failure + "；" + next);
  throw ReopenFailed(failure);
}

std::string WebConsoleBase::record_customer_name(const std::string& gust_name) {
  return spec_.record_name_first_word ? gust_name.substr(0, gust_name.find(' ')) : gust_name;
}

// ------------------------------------------------------------------ sending

std::optional<std::string> WebConsoleBase::find_sendbox() {
  auto& box = send_boxs.at(current_idx);
  auto& button = send_buttons.at(current_idx);
  // The conversation's messages are looked at in the same command, and what
  // the box holds read there for the typing.
  const bool confirm = confirming();
  const lq::webdriver::ListPlace place = list_place();
  if (!spec_.send_button_path.empty()) {
    // Tested, or looked up along the same steps, in one script.
    std::optional<lq::webdriver::Locator> then;
    if (!spec_.send_button_value.empty()) then = lq::webdriver::to_w3c(spec_.send_button_by, spec_.send_button_value);
    std::vector<Element> found;
    lq::webdriver::ListLook look;
    std::optional<std::string> text;
    switch (lq::webdriver::recheck_or_locate(*current_driver, {box, button},
                                             lq::webdriver::to_w3c(spec_.sendbox_by, spec_.sendbox_value),
                                             spec_.send_button_path, then, found, confirm ? &place : nullptr, &look,
                                             &text)) {
      case lq::webdriver::LocateOutcome::usable:
        if (confirm) check_look(look, std::nullopt);
        return text;
      case lq::webdriver::LocateOutcome::found:
        box = found.at(0);
        button = found.at(1);
        if (confirm) check_look(look, std::nullopt);
        return text;
      case lq::webdriver::LocateOutcome::unanswered: break;  // looked up below, with its errors
    }
  } else if (lq::webdriver::all_usable(*current_driver, {box, button})) {
    confirm_open();
    return std::nullopt;
  }
  box = current_driver->find_element(spec_.sendbox_by, spec_.sendbox_value);
  if (spec_.send_button_path.empty())
    button = current_driver->find_element(spec_.send_button_by, spec_.send_button_value);
  else
    button = wdt::find_child_by_path(*box, spec_.send_button_path);
  if (button && !spec_.send_button_path.empty() && !spec_.send_button_value.empty())
    button = button->find_element(spec_.send_button_by, spec_.send_button_value);
  if (!button) throw std::runtime_error("未找到发送按钮");
  confirm_open();
  return std::nullopt;
}

void WebConsoleBase::send_text(const std::string& msg) {
  const std::optional<std::string> before = find_sendbox();
  const Element box = *send_boxs.at(current_idx);
  const Element button = *send_buttons.at(current_idx);
  std::optional<lq::webdriver::ListLook> look = enter_text(box, msg, before);
  press_send(box, button, msg, std::move(look));
  after_send(msg);
  confirm_delivered();
}

void WebConsoleBase::click_send(const Element& button) {
  try {
    button.click();
  } catch (const std::exception& e) {
    core_.report(LogLevel::warning,
                 "可能由于窗口大小过小，导致发送按钮无法点击，正在调整窗口大小...\n"
                 "窗口显示到前端后您仍然可以将窗口最小化或置于后台，进行静默式接待。\n原因：" +
                     std::string(e.what()));
    maximize();
    pause(0.5);
    button.click();
  }
}

}  // namespace lq::adapters
