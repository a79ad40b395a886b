#include "adapters/web_console/web_console.h"

#include <algorithm>
#include <chrono>
#include <set>
#include <stdexcept>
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

WebConsoleBase::Adoption WebConsoleBase::adopt_window(Edge& browser, bool at_start, Adopted& into) {
  const std::string browser_name = lq::config::browser_title_name();
  // The browser's own window, where the desktop names its profile folder.
  const std::string own = browser.profile_dir().empty() ? "" : "(" + browser.profile_dir().string() + ")";
  const bool log_candidates = at_start && !spec_.adopt_candidate_text.empty();
  std::set<lq::platform::WindowHandle> logged;
  bool failed = false;
  const bool adopted = repeat([&] {
    auto& desktop = lq::platform::desktop();
    for (const auto& w : desktop.windows()) {
      if (!contains(w.title, spec_.title_fragment) || !contains(w.title, browser_name)) continue;
      if (!own.empty() && !w.class_instance.empty() && !contains(w.class_instance, own)) continue;
      if (log_candidates && logged.insert(w.handle).second)
        logger().info(spec_.adopt_candidate_text + w.title + "中");
      if (std::find(windows_handle.begin(), windows_handle.end(), w.handle) != windows_handle.end()) continue;
      try {
        into.element = desktop.element(w.handle);
        into.handle = w.handle;
        return true;
      } catch (const std::exception&) {
        if (!log_candidates) throw;
        logger().info(spec_.adopt_candidate_text + w.title + "失败，可能是因为窗口加载时间过长，请检查网络。");
        failed = true;
        return true;
      }
    }
    return false;
  });
  if (failed) return Adoption::failed;
  return adopted ? Adoption::adopted : Adoption::not_found;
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
  const Adoption adoption = adopt_window(b, at_start, adopted);
  if (adoption != Adoption::adopted) {
    if (adoption == Adoption::not_found)
      logger().info("第" + std::to_string(drivers.size()) + "个浏览器窗口对接失败，已关闭，不影响其他浏览器的运行。");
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
      if (note.reopen_failed) continue;  // tried again at the next reload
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

bool WebConsoleBase::take_row(const std::string& buyer) const {
  const bool given_up = core_.given_up(buyer);
  return rechecking_ ? given_up && recheck_due(buyer) : !given_up;
}

bool WebConsoleBase::recheck_due(const std::string& buyer) const {
  auto it = rechecks_.find(core_.myname + '\x1f' + buyer);
  return it == rechecks_.end() || clock_->now_seconds() >= it->second;
}

void WebConsoleBase::serve_window() {
  rechecking_ = false;
  bool found = check_unreply();
  if (!found && core_.given_up_any()) {
    // Nobody else waits here: a given-up buyer may have written again.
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
  notice_msg_in(true);
  try {
    handle_unreply();
  } catch (const ConversationMoved& moved) {
    // The buyer stays waiting where still listed: a later pass serves them.
    logger().warning("客户“" + core_.gust_name + "”的会话已不在页面上打开（" +
                     (moved.seen.empty() ? std::string("当前没有打开的会话") : "当前打开的是“" + moved.seen + "”") +
                     (moved.transfer ? "），本次未转交其会话" : "），本次未向其发送回复"));
    unserved_ = true;
  } catch (...) {
    // A failed answer restarts nothing that would clear the mark.
    serving_.reset();
    notice_msg_in(false);
    throw;
  }
  serving_.reset();
  notice_msg_in(false);
  const bool rechecked = std::exchange(rechecking_, false);
  const std::string key = core_.myname + '\x1f' + core_.gust_name;
  if (passed_over_ || unserved_) {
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
      std::vector<std::string> talk = read_talk_history();
      // Nothing to answer: a conversation that closed under the click is
      // told apart from a buyer who wrote nothing readable.
      if (lq::scripts::read_gust_question(core_.profile(), talk, false, core_.group_chat).gust_question.empty())
        confirm_open();
      return talk;
    };
    if (rechecking_) {
      // Read quietly first: a conversation that is still the same is
      // passed over without a line.
      std::vector<std::string> talk = read();
      core_.gust_question = core_.question_of(talk);
      if (core_.pass_over_given_up()) {
        passed_over_ = true;
        continue;
      }
      logger().info("处理接待账号为：" + core_.myname + "的客户");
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

std::optional<lq::webdriver::OpenQuestion> WebConsoleBase::open_question() const {
  if (!serving_ || spec_.open_marks.empty()) return std::nullopt;
  return lq::webdriver::OpenQuestion{spec_.open_marks, *serving_};
}

lq::webdriver::Moved WebConsoleBase::moved_now() {
  const auto question = open_question();
  if (!question) return std::nullopt;
  return lq::webdriver::moved_from(*current_driver, *question);
}

void WebConsoleBase::leave_if_moved(const lq::webdriver::Moved& moved, const std::optional<Element>& box) {
  if (!moved) return;
  if (box) box->clear();
  throw ConversationMoved{*moved};
}

void WebConsoleBase::confirm_open(const std::optional<Element>& box) { leave_if_moved(moved_now(), box); }

void WebConsoleBase::type_reply(const Element& box, const std::string& text, const std::optional<std::string>& before) {
  const auto question = open_question();
  if (!question || text.empty()) {
    if (!text.empty()) wdt::type_text(*current_driver, box, text, before);
    confirm_open(box);
    return;
  }
  lq::WebDriverTools::AlongQuestion along = lq::webdriver::moved_along(*question);
  wdt::type_text(*current_driver, box, text, before, &along);
  leave_if_moved(lq::webdriver::moved_answer(along), box);
}

bool WebConsoleBase::trans_to(const std::string& target, const std::string& emo) {
  transfer_button_.reset();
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
  const auto question = open_question();
  std::optional<Element> button;
  lq::webdriver::Moved moved;
  switch (lq::webdriver::shown_unless_moved(*current_driver, *clock_, xpath, max_time,
                                            question ? &*question : nullptr, button, moved)) {
    case ShownOutcome::moved: leave_if_moved(moved); break;
    case ShownOutcome::unanswered:
      // What the script cannot read: asked and looked for with element calls.
      confirm_open();
      button = current_driver->wait_until_visible(xpath, max_time);
      break;
    case ShownOutcome::shown:
    case ShownOutcome::not_shown: break;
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
      } catch (const std::exception& e) {
        logger().warning(platform_name() + "第" + std::to_string(i + 1) + "号浏览器重新打开失败：" + e.what());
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
    try {
      reopen_window(idx);
    } catch (...) {
      notes_.at(idx).reopen_failed = true;
      throw;
    }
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
  // What is left of the old browser ends with its driver.
  drivers.at(idx)->quit();
  const std::string login = notes_.at(idx).login.empty() ? my_names.at(idx) : notes_.at(idx).login;
  std::unique_ptr<Edge> browser = options_.browsers(browser_options());
  browser->set_clock(clock_);
  drivers[idx] = std::move(browser);
  notes_[idx] = WindowNote{};
  notes_[idx].login = login;
  Edge& b = *drivers[idx];
  current_driver = &b;
  current_idx = static_cast<int>(idx);
  if (navigate(idx, [&] { b.get(spec_.home_url); })) b.wait_for_page_loaded();
  Adopted adopted;
  if (adopt_window(b, false, adopted) != Adoption::adopted) {
    b.quit();
    notes_[idx].reopen_failed = true;
    throw std::runtime_error("第" + std::to_string(n) + "号浏览器窗口对接失败");
  }
  windows.at(idx) = adopted.element;
  windows_handle.at(idx) = adopted.handle;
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

std::string WebConsoleBase::record_customer_name(const std::string& gust_name) {
  return spec_.record_name_first_word ? gust_name.substr(0, gust_name.find(' ')) : gust_name;
}

// ------------------------------------------------------------------ sending

std::optional<std::string> WebConsoleBase::find_sendbox() {
  auto& box = send_boxs.at(current_idx);
  auto& button = send_buttons.at(current_idx);
  // Whether the conversation is still open is asked in the same command,
  // and what the box holds read there for the typing.
  const std::optional<lq::webdriver::OpenQuestion> question = open_question();
  if (!spec_.send_button_path.empty()) {
    // Tested, or looked up along the same steps, in one script.
    std::optional<lq::webdriver::Locator> then;
    if (!spec_.send_button_value.empty()) then = lq::webdriver::to_w3c(spec_.send_button_by, spec_.send_button_value);
    std::vector<Element> found;
    lq::webdriver::Moved moved;
    std::optional<std::string> text;
    switch (lq::webdriver::recheck_or_locate(*current_driver, {box, button},
                                             lq::webdriver::to_w3c(spec_.sendbox_by, spec_.sendbox_value),
                                             spec_.send_button_path, then, found, question ? &*question : nullptr,
                                             &moved, &text)) {
      case lq::webdriver::LocateOutcome::usable:
        leave_if_moved(moved);
        return text;
      case lq::webdriver::LocateOutcome::found:
        box = found.at(0);
        button = found.at(1);
        leave_if_moved(moved);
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
  // The console may move on while the text goes in: confirmed again once
  // it is in, right before the send.
  if (contains(msg, "\n")) {
    // Several lines: typed line breaks would send early, so the text is
    // pasted, with the window in front for the keys.
    lq::platform::clipboard().set_text(msg);
    bring_to_front();
    pause(1);
    box.click();
    lq::platform::input().chord(lq::platform::kCtrl, lq::platform::Key::v);
    confirm_open(box);
  } else {
    type_reply(box, msg, before);
  }
  click_send(button);
  after_send(msg);
}

void WebConsoleBase::click_send(const Element& button) {
  try {
    button.click();
  } catch (const std::exception&) {
    logger().warning(
        "可能由于窗口大小过小，导致发送按钮无法点击，正在调整窗口大小...\n"
        "窗口显示到前端后您仍然可以将窗口最小化或置于后台，进行静默式接待。");
    maximize();
    pause(0.5);
    button.click();
  }
}

}  // namespace lq::adapters
