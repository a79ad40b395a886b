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

Element WebConsoleBase::shown(const std::string& xpath, double max_time, const std::string& missing) {
  auto e = current_driver->wait_until_visible(xpath, max_time);
  if (!e) throw std::runtime_error(missing);
  return *e;
}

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
    const ojson saved = params_.save_web_cookie(cookies, name, spec_.platform);
    if (!(saved.is_object() && saved.value("code", ojson()) == ojson(1))) {
      const auto msg = saved.is_object() ? saved.find("msg") : saved.end();
      logger().warning(platform_name() + "账号“" + name + "”的登录信息未能保存至云端（" +
                       (msg != saved.end() && msg->is_string() ? msg->get<std::string>() : std::string("请求失败")) +
                       "），本次接待不受影响，下次启动后需重新登录该账号");
    }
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
  if (pass_failure_) throw lq::adapters::StepFailed(*pass_failure_);
}

void WebConsoleBase::serve_window() {
  const bool found = check_unreply();
  const RowScan listed = scan_;
  if (listed.complete) {
    // A conversation left alone whose name no waiting row shows any more
    // is let go: were its buyer to write again, it would be served anyway.
    std::vector<std::uint64_t> left;
    for (const Debts::Debt& d : debts_.entries())
      if (!Debts::owed_kind(d.kind) && d.account == core_.myname &&
          std::find(listed.waiting.begin(), listed.waiting.end(), d.buyer) == listed.waiting.end())
        left.push_back(d.id);
    for (const std::uint64_t id : left) debts_.erase(id);
  }
  if (found) {
    handle_unreply();
    return;
  }
  // Nobody waits: a conversation still owed an answer or a transfer, then
  // one left alone (given up, or answered by hand) that may have changed,
  // where a row of its name waits.
  int tries = kRowsTriedPerPass;
  if (seek(debts_.owed(core_.myname), tries)) return;
  std::vector<std::uint64_t> due;
  for (const std::uint64_t id : debts_.due(core_.myname, clock_->now_seconds())) {
    const std::string& buyer = debts_.get(id)->buyer;
    if (!listed.complete || std::count(listed.waiting.begin(), listed.waiting.end(), buyer) > 0) due.push_back(id);
  }
  seek(due, tries);
}

bool WebConsoleBase::seek(const std::vector<std::uint64_t>& ids, int& tries) {
  for (const std::uint64_t id : ids) {
    while (tries > 0) {
      const Debts::Debt* debt = debts_.get(id);
      if (!debt) break;  // settled, or ended, on the way
      seek_ = Seek{debt->buyer, !Debts::owed_kind(debt->kind), debt->next_row};
      bool found = false;
      try {
        found = check_unreply();
      } catch (...) {
        seek_.reset();
        throw;
      }
      seek_.reset();
      Debts::Debt& d = *debts_.get(id);
      if (!found) {
        // Every row that may be its conversation was tried: a round done.
        d.next_row = 0;
        if (Debts::owed_kind(d.kind) && Debts::missed(d)) end_debt(d, true);
        break;
      }
      --tries;
      const Served::Kind kind = take_up(Purpose{id});
      // Another conversation: the next row is tried; its own: from the
      // first row again the next time.
      if (Debts::Debt* e = debts_.get(id)) e->next_row = kind == Served::Kind::not_it ? e->next_row + 1 : 0;
      if (kind != Served::Kind::not_it) return true;
    }
  }
  return false;
}

WebConsoleBase::Served::Kind WebConsoleBase::take_up(const Purpose& purpose) {
  const double start = clock_->now_seconds();
  if (!purpose.debt) logger().info("处理接待账号为：" + core_.myname + "的客户");
  core_.begin_question();
  step_ = Step{};
  step_.clicked = core_.gust_name;
  step_.waiting_before = scan_.waiting;
  step_.rows_known = scan_.complete;
  notice_msg_in(true);
  Served served;
  try {
    served = serve_row(purpose);
  } catch (const ConversationMoved& moved) {
    served.kind = Served::Kind::moved;
    served.moved = moved;
  } catch (...) {
    leave_row();
    failed();
    throw;
  }
  leave_row();
  settle(purpose, served, start);
  return served.kind;
}

void WebConsoleBase::leave_row() {
  core_.question_lines = nullptr;
  serving_ = false;
  notice_msg_in(false);
}

WebConsoleBase::Served WebConsoleBase::serve_row(const Purpose& purpose) {
  if (!open_unreply(unreply_sessions.front())) return {Served::Kind::gone, std::nullopt};
  serving_ = true;
  auto read = [&] {
    before_reading();
    message_elements_ = std::string::npos;
    std::vector<std::string> talk = read_talk_history();
    // A list without a single message: no conversation is open (a buyer
    // who waits wrote at least one).
    if (talk.empty() && message_elements_ == 0) throw ConversationMoved(ConversationMoved::Why::closed);
    return talk;
  };
  // A conversation the ledger holds is read quietly first: one that is not
  // the one sought, or still the same, is passed over without a line.
  if (!purpose.debt) logger().info("开始获取对话背景");
  std::vector<std::string> talk = read();
  const std::vector<std::string> keys = message_keys(talk, spec_.changing_lines);
  Debts::Debt* debt = debts_.find(core_.myname, core_.gust_name, keys);
  const Debts::Debt* sought = purpose.debt ? debts_.get(*purpose.debt) : nullptr;
  if (sought && Debts::owed_kind(sought->kind) && debt != sought) return {Served::Kind::not_it, std::nullopt};
  std::vector<std::string> before;  // the conversation as the ledger knew it
  if (debt) {
    before = std::exchange(debt->reading, keys);
    if (debt->buyer.empty()) debt->buyer = core_.gust_name;  // now the list has named it
    if (Debts::owed_kind(debt->kind)) step_.matched = debt->id;
  }
  if (debt && debt->kind == Debts::Kind::transfer) {
    // Its scenario's message went out at an earlier pass: now it is handed
    // over.
    core_.talk_his = std::move(talk);
    const PendingTransfer owed{debt->target, debt->emo};
    logger().info("正在转交给：" + owed.target);
    if (trans_to(owed.target, owed.emo)) logger().info("已转交给：" + owed.target);
    debts_.erase(debt->id);  // done, or nobody could take it
    return {Served::Kind::handed_over, std::nullopt};
  }
  if (debt && debt->kind == Debts::Kind::answer) {
    const std::vector<std::string> owed = debt->owed;
    if (owed_question_lines(talk, owed, spec_.changing_lines).empty()) {
      // The conversation no longer shows what they wrote: nothing to answer.
      debts_.erase(debt->id);
      return {Served::Kind::passed_over, std::nullopt};
    }
    // Their question holds those messages, and what came since.
    core_.question_lines = [owed, changing = spec_.changing_lines](const std::vector<std::string>& lines) {
      std::vector<std::string> q = owed_question_lines(lines, owed, changing);
      return q.empty() ? lines : q;
    };
  } else if (debt && debt->kind == Debts::Kind::by_hand) {
    const Continuation how = continuation(before, keys);
    if (how != Continuation::buyer_wrote || asked(before, keys).empty()) {
      // Nothing new of the buyer's since the seller's answer.
      debt->due = clock_->now_seconds() + kGivenUpRecheckSeconds;
      return {Served::Kind::passed_over, std::nullopt};
    }
    debts_.erase(debt->id);
  } else if (debt && debt->kind == Debts::Kind::given_up) {
    if (core_.question_of(talk) == debt->question) {
      debt->due = clock_->now_seconds() + kGivenUpRecheckSeconds;
      return {Served::Kind::passed_over, std::nullopt};
    }
    debts_.erase(debt->id);  // the buyer asked something new
  }
  if (purpose.debt) {
    logger().info("处理接待账号为：" + core_.myname + "的客户");
    logger().info("开始获取对话背景");
  }
  core_.talk_his = std::move(talk);
  core_.convert_watching_links();
  if (!spec_.viewed_products_text.empty())
    logger().info(spec_.viewed_products_text + lq::text::join(core_.watching_links, "，"));
  core_.get_talk_recent();
  core_.get_gust_question();
  core_.key = core_.get_key();
  reply();
  return {Served::Kind::served, std::nullopt};
}

void WebConsoleBase::handle_unreply() { take_up(Purpose{}); }

void WebConsoleBase::reply() { core_.reply(); }

bool WebConsoleBase::owes_transfer() {
  const Debts::Debt* d = step_.matched ? debts_.get(*step_.matched) : nullptr;
  return d && d->kind == Debts::Kind::transfer;
}

void WebConsoleBase::failed() {
  // The listener counts the failure against this conversation.
  kept_.reset();
  if (auto c = core_.in_hand()) kept_ = Kept{*c, step_.read_keys.value_or(std::vector<std::string>())};
  const std::string buyer = buyer_of_step();
  if (step_.transfer && step_.transfer->announced && !owes_transfer()) {
    // The buyer was told of the transfer: it is made at a later pass.
    owe(Debts::Kind::transfer, buyer, {}, step_.transfer->target, step_.transfer->emo);
    logger().warning("客户“" + buyer + "”的会话转交未能完成，稍后将再次打开其会话并转交");
  }
  if (step_.matched) missed(*step_.matched);
  // What reached the buyer before the failure is recorded.
  if (core_.sent_anything) record(std::nullopt);
}

void WebConsoleBase::settle(const Purpose& purpose, const Served& served, double start) {
  using Kind = Served::Kind;
  using Why = ConversationMoved::Why;
  const bool delivered = core_.sent_anything;
  const std::string buyer = buyer_of_step();
  switch (served.kind) {
    case Kind::not_it: return;
    case Kind::gone:  // gone before it was read: the next pass looks again
    case Kind::passed_over:
    case Kind::handed_over:
      if (purpose.debt && served.kind == Kind::gone) missed(*purpose.debt);
      return;
    case Kind::served: break;
    case Kind::moved: {
      const ConversationMoved& moved = *served.moved;
      const bool sought_transfer = owes_transfer();
      const bool owe_transfer = moved.transfer && step_.transfer && step_.transfer->announced && !sought_transfer &&
                                moved.why != Why::seller_answered;
      if (step_.matched) missed(*step_.matched);
      const bool still_owed = owe_transfer || owes_transfer();
      const bool owes_other = moved.why == Why::elsewhere && owe_elsewhere();
      logger().warning(moved_warning(moved, still_owed) + (owes_other ? "，稍后将回复该会话中客户自己的问题" : ""));
      if (owe_transfer) owe(Debts::Kind::transfer, buyer, {}, step_.transfer->target, step_.transfer->emo);
      if (moved.why == Why::seller_answered && step_.hand_keys) {
        // Left alone until the buyer writes again, also where the console
        // still shows them waiting.
        Debts::Debt mark;
        mark.kind = Debts::Kind::by_hand;
        mark.account = core_.myname;
        mark.buyer = buyer;
        mark.reading = *step_.hand_keys;
        mark.due = clock_->now_seconds();
        add_debt(std::move(mark));
      }
      if (moved.why == Why::undelivered || moved.why == Why::unsettled) {
        // Counted like a failed answer: the third gives the conversation up.
        if (auto c = core_.in_hand()) kept_ = Kept{*c, step_.read_keys.value_or(std::vector<std::string>())};
        pass_failure_ = moved_warning(moved, still_owed);
      }
      if (!delivered) return;  // nothing reached the buyer: no record
      break;
    }
  }
  if (step_.owed_run) {
    // Owed an answer to what the buyer wrote while this reply went out.
    owe(Debts::Kind::answer, buyer, *step_.owed_run);
    logger().info("客户“" + buyer + "”在回复发出前又发来了新消息，稍后将继续回复");
  } else if (step_.matched && delivered) {
    debts_.erase(*step_.matched);
  } else if (step_.matched && served.kind == Kind::served) {
    missed(*step_.matched);  // nothing went out (no answer was made)
  }
  record(start);
}

void WebConsoleBase::record(std::optional<double> start) {
  core_.gust_name = buyer_of_step();
  if (!start || step_.delivered.size() > 1) {
    // A step cut short: every piece that reached the buyer.
    if (!step_.delivered.empty()) core_.msg_sent_pre = lq::text::join(step_.delivered, "\n");
  }
  if (start)
    core_.write_chat_record(*start);
  else
    core_.record_under_way();
}

void WebConsoleBase::owe(Debts::Kind kind, const std::string& buyer, std::vector<std::string> owed,
                         const std::string& target, const std::string& emo) {
  Debts::Debt d;
  d.kind = kind;
  d.account = core_.myname;
  d.buyer = buyer;
  d.reading = step_.read_keys.value_or(std::vector<std::string>());
  d.owed = std::move(owed);
  d.target = target;
  d.emo = emo;
  add_debt(std::move(d));
}

bool WebConsoleBase::owe_elsewhere() {
  // The conversation the text came into is owed its own answer: the
  // buyer's messages there before it.
  if (!step_.elsewhere_keys || step_.elsewhere_keys->empty()) return false;
  const std::vector<std::string>& keys = *step_.elsewhere_keys;
  size_t begin = keys.size() - 1;
  while (begin > 0 && !from_seller(keys[begin - 1])) --begin;
  std::vector<std::string> owed(keys.begin() + static_cast<long>(begin), keys.end() - 1);
  if (asked({}, owed).empty()) return false;
  Debts::Debt d;
  d.kind = Debts::Kind::answer;
  d.account = core_.myname;
  d.buyer = step_.elsewhere_named == step_.clicked ? std::string() : step_.elsewhere_named;
  d.reading = keys;
  d.owed = std::move(owed);
  add_debt(std::move(d));
  return true;
}

void WebConsoleBase::add_debt(Debts::Debt d) {
  std::optional<Debts::Debt> dropped;
  debts_.add(std::move(d), &dropped);
  if (dropped) end_debt(*dropped, false);
}

void WebConsoleBase::missed(std::uint64_t id) {
  Debts::Debt* d = debts_.get(id);
  if (d && Debts::owed_kind(d->kind) && Debts::missed(*d)) end_debt(*d, false);
}

void WebConsoleBase::end_debt(const Debts::Debt& debt, bool not_found) {
  const Debts::Debt d = debt;  // `debt` may be an entry of the ledger
  debts_.erase(d.id);
  const std::string who = d.buyer.empty() ? std::string("另一个会话中的客户") : "客户“" + d.buyer + "”";
  if (d.kind == Debts::Kind::transfer) {
    core_.save_trans_defeat(d.buyer, d.emo);
    logger().warning(who + (not_found ? "已不在会话列表中" : "连续" + std::to_string(kDebtTries) + "次未能转交") +
                     "，未能转交给：" + d.target + "，已记入桌面上当天的未转接客户记录，请人工处理");
  } else if (d.kind == Debts::Kind::answer) {
    logger().warning(not_found ? who + "已不在会话列表中，不再回复其回复期间发来的消息"
                               : who + "在回复期间发来的消息连续" + std::to_string(kDebtTries) +
                                     "次未能回复，已不再回复，请人工处理");
  }
}

std::string WebConsoleBase::buyer_of_step() const { return step_.named.empty() ? step_.clicked : step_.named; }

// ------------------------------------------------------------------ conversations given up

void WebConsoleBase::step_begins() {
  kept_.reset();
  pass_failure_.reset();
  core_.step_begins();
}

std::optional<lq::adapters::Conversation> WebConsoleBase::in_hand() const {
  if (kept_) return kept_->conversation;
  return core_.in_hand();
}

void WebConsoleBase::give_up(const lq::adapters::Conversation& c) {
  core_.give_up(c);
  Debts::Debt mark;
  mark.kind = Debts::Kind::given_up;
  mark.account = c.account;
  mark.buyer = c.buyer;
  mark.question = c.question;
  mark.due = clock_->now_seconds();
  if (kept_ && kept_->conversation.account == c.account && kept_->conversation.buyer == c.buyer)
    mark.reading = kept_->reading;
  add_debt(std::move(mark));
}


void WebConsoleBase::save_trans_defeat(const std::string& content) { core_.save_trans_defeat(core_.gust_name, content); }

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
