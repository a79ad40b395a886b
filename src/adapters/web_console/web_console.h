// The life the web consoles share: browser windows of the reception
// accounts (opening, adopting the desktop window, restoring saved logins,
// window-open requests of the monitor), reading the signed-in account and
// saving its login, the pass over the windows, the periodic reload, the
// restart after a failed step and the sending of a text. A console supplies
// only its data (ConsoleSpec) and its page hooks (the virtual members
// below); the reply core is the one every adapter shares.
//
// A console's constructor builds its ConsoleSpec, passes it here and calls
// open_drivers() as its last step: the hooks are virtual, so the windows
// cannot be opened from this constructor.
#pragma once

#include <algorithm>
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "adapters/adapter.h"
#include "adapters/web_console/conversation_check.h"
#include "adapters/web_console/debts.h"
#include "base/clock.h"
#include "base/logger.h"
#include "platform/platform.h"
#include "scripts/hooks.h"
#include "scripts/reply_core.h"
#include "webdriver/browser_factory.h"
#include "webdriver/driver_process.h"
#include "webdriver/edge.h"
#include "webdriver/snapshot.h"

namespace lq::params {
class Params;
}

namespace lq::adapters {

using lq::params::Params;
using lq::webdriver::By;
using lq::webdriver::Edge;
using lq::webdriver::Element;
using lq::webdriver::PageSnapshot;
using lq::webdriver::SnapElement;
using lq::webdriver::SnapshotMiss;
using ojson = nlohmann::ordered_json;

// The conversation a step took up can no longer be served as it stands,
// so nothing more goes into the page for it: another conversation is open
// (`moved`), none is (`closed`), its message list cannot be read
// (`unreadable`), the page replaced the message box (`page_changed`), a
// message of the seller's side came that the program did not send
// (`seller_answered`), its messages kept changing under the press, which
// was not made (`unsettled`), or a sent text did not come into it
// (`undelivered`) or came into another conversation (`elsewhere`). `seen`:
// the buyer the page's marks name open ("" when it draws none);
// `transfer`: it was found so by a transfer (not a reply). Not a
// std::exception, so that the pages' own error handling (a picture's quick
// road, a click that may fail) lets it through to the step.
struct ConversationMoved {
  enum class Why { moved, closed, unreadable, page_changed, seller_answered, unsettled, undelivered, elsewhere };
  explicit ConversationMoved(Why w = Why::moved, std::string named = {}) : why(w), seen(std::move(named)) {}
  Why why;
  std::string seen;
  bool transfer = false;
};

// Bounded repeat: the loops the consoles would otherwise run without end
// (click until a dialog opens, retry a refused text, ...) run `attempt`
// until it answers true, at most kRepeatTries times and no longer than
// kRepeatSeconds on `clock`, pausing `pause` seconds between tries. False
// when it never answered true; `give_up`, when not empty, is then logged as
// a warning (the file or text in hand is given up).
inline constexpr int kRepeatTries = 5;
inline constexpr double kRepeatSeconds = 10;
bool bounded_repeat(Clock& clock, Logger& logger, const std::function<bool()>& attempt,
                    const std::string& give_up = "", double pause = 0.5);

// What a pass finds of a browser window: open (its title answered); busy
// (its title could not be read this time, a slow or busy page: passed over
// for this pass only); gone (its driver process has exited, or the driver
// says the window or the session no longer exists, or nothing listens at
// the driver's address any more, or the title went unanswered and nothing
// of the browser runs under the driver: the browser was closed, crashed or
// was killed).
enum class WindowState { open, busy, gone };
WindowState window_state(lq::webdriver::WebDriver& driver, lq::webdriver::DriverProcess* process = nullptr);

// Opening a window afresh after its browser has gone failed (the log view
// and the error log were told why). A window whose reopening failed is
// tried again at a later pass, after a pause that doubles from
// kReopenFirstPause to kReopenLongestPause; after kReopenTries failures in
// a row, at the next reload.
struct ReopenFailed : std::runtime_error {
  using std::runtime_error::runtime_error;
};
inline constexpr int kReopenTries = 8;
inline constexpr double kReopenFirstPause = 5;
inline constexpr double kReopenLongestPause = 60;

// A given-up conversation waiting in a window that serves no one else is
// read again at most this often, to see whether the buyer wrote something
// new.
inline constexpr double kGivenUpRecheckSeconds = 10;

// A transfer target of a scenario rule: kind and name around the first
// separator (the full-width "：", else ":"); the name ends at the next one.
// A target without a separator is a person ("人") of that name.
struct TransTarget {
  std::string kind;
  std::string name;
};
TransTarget parse_trans_target(const std::string& target);

// The descendant of `from` along `path` (find_child_by_path); a page that
// lacks it throws "页面结构不符：<what>", which fails the step. The same walk
// over a snapshot.
Element child_at(const Element& from, const std::vector<int>& path, const char* what);
SnapElement child_at(const SnapElement& from, const std::vector<int>& path, const char* what);

// How a read goes on with element calls when its snapshot does not answer:
// over every child, or, for a list of rows, over the one row it needed
// when the page moved on at that row.
enum class Fallback { all_children, needed_row };

// Runs `read` over the element children of a container: over the snapshot
// when there is one, so that reading them costs no command, else with
// element calls. When the live page no longer shows what the snapshot saw
// where `read` takes an element (a label that ticks), the container is
// captured once more and read again; when that does not do either, or the
// snapshot cannot answer a read, `read` runs again with element calls (with
// `Fallback::needed_row` and a page that moved on, over that row alone).
// `read` takes a std::vector<Element> or a std::vector<SnapElement> and
// reads both alike; it may run more than once. `before_one_row` runs before
// the read of that one row.
template <class Read>
auto read_children(const std::optional<PageSnapshot>& snap, const Element& container, Read&& read,
                   Fallback fallback = Fallback::all_children, const std::function<void()>& before_one_row = nullptr) {
  std::optional<size_t> row;
  if (snap) {
    std::optional<PageSnapshot> current = snap;
    for (bool first = true;; first = false) {
      try {
        return read(current->root().children());
      } catch (const SnapshotMiss& miss) {
        if (miss.page_changed && first && current->recapture(current) == PageSnapshot::Outcome::taken) continue;
        if (miss.page_changed && fallback == Fallback::needed_row && !miss.path.empty())
          row = static_cast<size_t>(miss.path.front());
        break;
      }
    }
  }
  std::vector<Element> children = container.find_elements(By::xpath, "./*");
  if (row) {
    std::vector<Element> one;
    if (*row < children.size()) one.push_back(children[*row]);
    if (before_one_row) before_one_row();
    return read(one);
  }
  return read(children);
}

// What a console is, as data.
struct ConsoleSpec {
  std::string platform;            // "doudianweb": saved logins, registry, window requests
  lq::scripts::Platform profile;   // the reply core's profile (its platform_name: "抖店")
  std::string chat_id_ending;      // "-doudianweb"
  std::atomic<int> Params::*window_count = nullptr;  // windows opened at start

  std::string home_url;   // first page of every new window
  std::string work_url;   // opened after a saved login is put back ("" = home_url)
  // The desktop window of a new browser: its title holds this and the
  // browser name of the deployment settings.
  std::string title_fragment;
  std::vector<std::string> exclude_switches = {"enable-automation"};
  // Saved cookies put back: not those of exactly `cookie_exclude_domain`;
  // when `cookie_only_domain` is set, only those of exactly that domain.
  std::string cookie_exclude_domain;
  std::string cookie_only_domain;

  // Texts; "{n}" stands for the window's number (from 1).
  std::string open_text;          // "正在打开第{n}号浏览器，..."
  std::string auto_login_suffix;  // after "正在自动登录账号：" + name
  std::string manual_login_text;  // "第{n}号浏览器未设置账号，请手动登录。..."
  // When set, start windows log each adoption candidate as this + title +
  // "中", and a failure to adopt one is caught and logged (this + title +
  // "失败，可能是因为窗口加载时间过长，请检查网络。").
  std::string adopt_candidate_text;
  // When set, a window request of a saved account without cookies logs its
  // name + this text, and the window is left for a login by hand, unregistered.
  std::string expired_request_text;
  std::string restart_text = "重启服务中...";

  // The reload waits for the page (else it pauses 1 s). Every opening and
  // reload is bounded by the deployment's page-load time-out.
  bool reload_waits_for_page = true;
  // The chat record names the customer by the part before the first blank.
  bool record_name_first_word = false;
  // Logged with the viewed products once a conversation is read ("" = no line).
  std::string viewed_products_text = "客户商品浏览历史为：";

  // The message list of the open conversation: the first match of this
  // XPath once it shows (within `msg_list_wait` seconds; else "聊天记录列表在
  // <n>秒内未显示"), or the element `msg_list_path` leads to from it. A
  // reading cut short by an element of another shape keeps the newer part,
  // logged as a warning when `msg_list_warn_cut` is set.
  std::string msg_list_xpath;
  int msg_list_wait = 5;
  std::vector<int> msg_list_path;
  bool msg_list_warn_cut = true;

  // The message box and its send button: the first match of the locator,
  // and the send button at this child path from it (then, when the
  // button's own locator is set, its first match under that element), or,
  // when the path is empty, the first match of the button's own locator in
  // the page.
  By sendbox_by = By::tag_name;
  std::string sendbox_value = "textarea";
  std::vector<int> send_button_path;
  By send_button_by = By::css_selector;
  std::string send_button_value;

  // Where the page may show which conversation is open (a header with the
  // buyer's name, a selected row): it only names that conversation in the
  // log. Which conversation is open is told by its message list alone.
  std::vector<lq::webdriver::OpenMark> open_marks;
  // Whether sending is confirmed by the message list (the conversation
  // served still there right before the press, the text in it after).
  bool confirms_by_messages = true;
  // Talk lines the reader writes only while a message asks for something
  // that the reading itself may answer: left out when readings are
  // compared.
  std::vector<std::string> changing_lines;
};

class WebConsoleBase : public lq::adapters::WebConsoleAdapter,
                       public lq::scripts::PlatformHooks,
                       public lq::adapters::ConversationKeeper {
 public:
  struct Options {
    // Where browsers come from; default: a new Edge per window.
    lq::webdriver::BrowserFactory browsers;
    // Every wait of the adapter and its browsers; default: the Params clock.
    std::shared_ptr<Clock> clock;
    lq::scripts::CoreOptions core;
  };

  // Needs at least one reception account name in Params.mynames.
  WebConsoleBase(Params& params, ConsoleSpec spec, Options options);
  ~WebConsoleBase() override;

  // ---- the runner's side
  // A window whose browser is found gone is named in the log view, and the
  // pass then fails on it, so that the listener's restart opens it afresh.
  // A reply that did not come into its conversation (or could not be
  // pressed) fails the pass too, once every window was visited
  // (StepFailed): it counts toward the give-up of that conversation like a
  // failed answer.
  void check() override;
  // Reloads every window; a gone one is opened afresh.
  void refresh_all_drvers() override;
  // Reloads the current window, or opens it afresh when its browser is gone
  // (throws ReopenFailed when that fails: a later pass tries again).
  void restart() override;
  size_t open_windows() const override { return drivers.size(); }
  lq::adapters::ConversationKeeper* conversations() override { return this; }

  // ---- ConversationKeeper: the reply core's, and the conversation a pass
  // failed on (undelivered); a conversation given up is left alone, as the
  // conversation of its last reading, until the buyer asks something new.
  void step_begins() override;
  std::optional<lq::adapters::Conversation> in_hand() const override;
  void give_up(const lq::adapters::Conversation& conversation) override;
  void record_under_way() override { core_.record_under_way(); }

  // ---- windows
  void open_drivers();
  void check_drvers_for_add();
  bool get_myname(bool login_check = false);
  void notice_msg_in(bool msg_in = true);
  void restore_elements();
  virtual void handle_unreply();
  // The message box and send button of the current window, looked up again
  // when missing or no longer displayed and enabled; the conversation in
  // hand confirmed open in the same command.
  void get_sendbox() { find_sendbox(); }

  // ---- per window, by window number
  std::vector<std::unique_ptr<Edge>> drivers;
  std::vector<lq::platform::ElementPtr> windows;
  std::vector<lq::platform::WindowHandle> windows_handle;
  std::vector<std::string> my_names;
  std::vector<std::optional<Element>> session_containers;
  std::vector<std::optional<Element>> msg_containers;
  std::vector<std::optional<Element>> send_boxs;
  std::vector<std::optional<Element>> send_buttons;
  Edge* current_driver = nullptr;
  int current_idx = 0;

  // ---- the conversation in hand
  std::vector<Element> unreply_sessions;
  std::string lanqi_username;

  const ConsoleSpec& spec() const { return spec_; }
  lq::scripts::ReplyCore& core() { return core_; }
  Params& params() { return params_; }
  Clock& clock() { return *clock_; }
  Logger& logger() { return core_.logger(); }

  // ---- helpers for the consoles
  // Runs bounded_repeat on the adapter's clock and log.
  bool repeat(const std::function<bool()>& attempt, const std::string& give_up = "", double pause = 0.5);
  // Brings the current window's desktop window to the front.
  void bring_to_front();
  void maximize();
  void pause(double seconds);
  // The element of `xpath` in the current page once it shows (within
  // `max_time` seconds); a page where it does not throws `missing`.
  Element shown(const std::string& xpath, double max_time, const std::string& missing);
  // Types one line into the current message box (outside text only ever
  // goes through WebDriverTools::type_text).
  void type_into(const Element& box, const std::string& text);
  // The compose-and-send step of the conversation in hand: the guards of
  // the reply core, then its composition.
  void reply();
  // Writes the buyer in hand to the day's desktop file of buyers no agent
  // took over (`content`: why they were to be transferred).
  void save_trans_defeat(const std::string& content);
  // Opens window `idx` afresh after its browser has gone: a new browser,
  // its desktop window adopted, the account's saved login put back. Throws
  // ReopenFailed when no window came (or the browser did not start).
  void reopen_window(size_t idx);
  const std::string& platform_name() const { return core_.profile().platform_name; }
  // Closes the full-screen dialog (its "close-icon") and the modal (its
  // "cancel") of the current window, each waited for up to `max_time`
  // seconds; true when one was closed. A dialog that goes away under the
  // click is passed over.
  bool close_page_dialogs(double max_time);

  // ---- PlatformHooks: reading
  // The console's reading of the open conversation (read_conversation).
  // While a conversation is served, every reading after the first must go
  // on from the one before it (the same messages, or new ones of the
  // buyer's side): a message of the seller's side the program did not send,
  // or other messages, end the step (ConversationMoved). New messages of the
  // buyer's in a talk of as many lines as the one before (a page that
  // dropped its oldest for them), which the core's check for new messages
  // takes for nothing new, are owed an answer of their own.
  std::vector<std::string> read_talk_history() final;

  // ---- PlatformHooks: the send outline every console shares
  // The send box is found (get_sendbox) by each text right before it is
  // typed, after any rewrite of a repeated text: not once more before.
  // What the box held (a draft of the seller's) is taken out and written to
  // the log first. One line is typed into the box in the background;
  // several lines are pasted with the window in front. Then the send is
  // pressed (press_send), the console's after_send() runs, and the text must
  // come into the conversation served (confirm_delivered).
  void send_text(const std::string& msg) override;
  // Clicks the send button; a refused click logs the window-size warning,
  // maximises the window and clicks once more (that failure reaches the
  // caller). Used where no conversation is in hand.
  void click_send(const Element& button);
  // The record names the buyer by the first word when the console says so.
  std::string record_customer_name(const std::string& gust_name) override;
  // ---- PlatformHooks: the transfer outline every console shares
  // The console's transfer() of the conversation in hand, confirmed open
  // before its dialog opens (open_transfer) and again right before the
  // target is taken (the console types into the dialog with type_reply, or
  // asks confirm_open). When it is no longer open, nothing is handed over:
  // an opened dialog is closed again (close_transfer) and the step leaves
  // the buyer waiting (ConversationMoved). Once the scenario's message has
  // reached the buyer, a transfer that does not come about, whatever
  // stopped it, is owed: a later pass opens the conversation again and
  // hands it over.
  bool trans_to(const std::string& target, const std::string& emo) final;

  // A buyer handed over only at a later pass is given up after this many
  // tries (to the desktop file of buyers no agent took over), as is a buyer
  // owed an answer after this many passes that could not answer.
  static constexpr int kDebtTries = Debts::kTries;
  // How long a sent text may take to show in the conversation.
  static constexpr double kDeliverySeconds = 3;
  // How long a press that leaves the text in the box, with nothing new in
  // the list, may still be under way (a console may keep the text in its
  // box until its server takes it): a second press meanwhile would send it
  // twice. After that a scripted press was not taken (the driver's click
  // follows), a press by the driver came to nothing.
  static constexpr double kClickTakenSeconds = 10;
  // Presses refused because the conversation's messages changed since they
  // were looked at: after this many the reply is not pressed this pass.
  static constexpr int kGuardedPresses = 3;
  // Rows opened in one pass to find a conversation owed something, or one
  // left alone that is due to be read again.
  static constexpr int kRowsTriedPerPass = 3;

 protected:
  // ---- page hooks of a console
  // The element holding the signed-in account's name, or nothing when the
  // window shows no signed-in console (the console may move the page on).
  // Failures reach the caller.
  virtual std::optional<Element> find_name_element() = 0;
  virtual std::string read_name(const Element& name_element) { return name_element.text(); }
  // Closes the console's pop-up(s); true when one was closed.
  virtual bool close_tipup(double /*max_time*/) { return false; }
  // Finds the waiting conversation of the current window: fills
  // unreply_sessions (at most one row) and the core's gust_name; a row whose
  // buyer take_row() refuses is passed over. While the pass seeks a
  // conversation it still owes something (seeking()), rows that do not
  // wait count too. The rows are read with read_rows().
  virtual bool check_unreply() = 0;
  // Whether check_unreply() takes the row of this buyer (`waiting`: the row
  // shows a buyer waiting), in page order: the first waiting one whose name
  // marks no conversation left alone; while seeking, the row of the
  // conversation sought, by its name and its turn among the rows of that
  // name. Every waiting row is noted (what the list shows).
  bool take_row(const std::string& buyer, bool waiting = true);
  bool seeking() const { return seek_.has_value(); }
  // The rows of a conversation list (check_unreply) read with `scan(rows)`,
  // which calls take_row() for each row and take_unreply() for the one
  // taken, as read_children reads them (a snapshot's rows, else element
  // calls; the one row needed when the page moved on at it). On a snapshot
  // every row is read, so that the list's waiting rows are all known;
  // `scan` stops at the row taken where it reads with element calls
  // (live()). A row of another shape after the one taken is not read.
  // True when a row was taken.
  template <class Scan>
  bool read_rows(const std::optional<PageSnapshot>& snap, const Element& list, Scan&& scan) {
    if (surveying_ && !snap) {
      scan_ = RowScan{};
      scan_.complete = false;  // the rows are not read one by one for this
      return false;
    }
    return read_children(
        snap, list,
        [&](const auto& rows) {
          begin_rows();
          try {
            scan(rows);
          } catch (const std::exception& e) {
            if (!scan_.taken) throw;
            odd_row(e);
          }
          scan_.one_row = false;
          return scan_.taken;
        },
        Fallback::needed_row, [&] { scan_.one_row = true; });
  }
  // A reading of the rows begins (read_rows does it; a console reading its
  // rows otherwise calls it first).
  void begin_rows();
  // A row after the one taken could not be read: the rows are not all
  // known (said once in the log view).
  void odd_row(const std::exception& e);
  static bool live(const Element&) { return true; }
  static bool live(const SnapElement&) { return false; }
  // The console's reading of the conversation open in the current window
  // (oldest first; fills the core's watching_links); read_talk_history()
  // checks it against the readings before. While reading_quietly(), the
  // reader only tells the messages apart: it has nothing described, clicks
  // nothing and logs nothing.
  virtual std::vector<std::string> read_conversation() = 0;
  bool reading_quietly() const { return quiet_; }
  // Opens a waiting row; false when it is no longer there (displayed and
  // enabled, tested in one command).
  virtual bool open_unreply(const Element& row);
  // The container cached in `slot` for the current window, read whole in
  // one command (PageSnapshot): the cached element is tested in the same
  // command (displayed and enabled, as check_element_exist tests it); when
  // that fails, `look_up` finds the container again with element calls and
  // fills `slot`, and what it found is read. False when `slot` stays empty;
  // otherwise `snap` holds the read, or nothing when the page holds what a
  // snapshot cannot answer (then read `slot` with element calls).
  bool read_container(std::optional<Element>& slot, const std::function<void()>& look_up,
                      std::optional<PageSnapshot>& snap);
  // The same for a container looked up as the first match of a locator
  // (check_element_exist): the test and the look-up are one script.
  bool read_found(std::optional<Element>& slot, By by, const std::string& value, std::optional<PageSnapshot>& snap);
  // The same for a container looked up as the first match of `xpath` once
  // it is displayed (wait_until_visible, up to `max_time` seconds): the
  // look-up captures it in the same command. False when it did not show.
  // With `path`, the container is the element it leads to from that match.
  bool read_visible(std::optional<Element>& slot, const std::string& xpath, double max_time,
                    std::optional<PageSnapshot>& snap, const std::vector<int>& path = {});
  // The message list of the open conversation (ConsoleSpec) read in one
  // command: `handle(elements, talk, links)` reads its element children
  // (elements or a snapshot's elements) from the newest, appending lines
  // and product titles; where the snapshot does not fit it runs again on
  // element calls, from empty lists. Returns both oldest first.
  // A look the check has taken (quiet_keys) is read instead, without a
  // command.
  template <class Handle>
  std::pair<std::vector<std::string>, std::vector<std::string>> read_messages(Handle&& handle) {
    auto& list = msg_containers.at(current_idx);
    std::optional<PageSnapshot> snap;
    std::optional<Element> looked;
    if (given_list_) {
      snap = given_list_->snap;
      looked = given_list_->element;
    } else if (!read_visible(list, spec_.msg_list_xpath, spec_.msg_list_wait, snap, spec_.msg_list_path)) {
      throw std::runtime_error("聊天记录列表在" + std::to_string(spec_.msg_list_wait) + "秒内未显示");
    }
    std::vector<std::string> talk;
    std::vector<std::string> links;
    std::string failed;  // the driver's error that cut the reading short
    read_children(snap, looked ? *looked : *list, [&](const auto& elements) {
      message_elements_ = elements.size();
      talk.clear();
      links.clear();
      failed.clear();
      try {
        handle(elements, talk, links);
      } catch (const std::exception& e) {
        if (spec_.msg_list_warn_cut)
          logger().warning(std::string("识别聊天记录时中途被错误截断，错误信息：") + e.what());
        if (driver_error(e)) failed = e.what();
      }
    });
    if (talk.empty() && !failed.empty()) {
      // Nothing was read: the buyer's words are not known, so nothing is
      // answered.
      throw lq::adapters::StepFailed("读取聊天记录失败：" + failed);
    }
    std::reverse(talk.begin(), talk.end());
    std::reverse(links.begin(), links.end());
    return {std::move(talk), std::move(links)};
  }
  // check_unreply's waiting row: a snapshot's row is fetched live and
  // tested (displayed and enabled) in one command, so that open_unreply
  // does not test it again.
  void take_unreply(const Element& row);
  void take_unreply(const SnapElement& row);
  // Throws ConversationMoved when the conversation the step took up is no
  // longer the one open: its message list (one command) no longer holds
  // the messages read, or holds after them one of the seller's side that
  // the program did not send; `box` is cleared first (what was typed there
  // goes to nobody). Nothing is asked while no conversation is in hand or
  // the console does not confirm by its messages. Called before anything is
  // typed or uploaded.
  void confirm_open(const std::optional<Element>& box = std::nullopt);
  // Types one line of a reply into the message box (or a transfer dialog's
  // field) and confirms the conversation open as confirm_open(box) does, in
  // the command that reads the box once the text is in; that look is left
  // in `look` for the press. `before`: the box's text as the send box's test
  // has just read it. A box that does not take the text is told as a
  // conversation that moved when it did.
  void type_reply(const Element& box, const std::string& text,
                  const std::optional<std::string>& before = std::nullopt,
                  std::optional<lq::webdriver::ListLook>* look = nullptr);
  // Puts `text` into an emptied message box: what the box holds (`before`,
  // read when not known) is taken out first, and written to the log unless
  // it is the text the program entered last. Several lines are pasted with
  // the window in front when `may_paste`, else typed. Returns the look at
  // the message list made as the text went in (none when nothing is
  // confirmed).
  std::optional<lq::webdriver::ListLook> enter_text(const Element& box, const std::string& text,
                                                    std::optional<std::string> before, bool may_paste = true);
  // Presses the send button for the text in the box: right before the
  // press, in the command that makes it, the message list must still show
  // the messages of the last look, markup aside (press_unless_changed);
  // when it does not, what it shows is read: the conversation read, or it
  // followed by new messages of the buyer's side (the buyer is then owed an
  // answer to those that ask something), is pressed after the same test
  // again, at most kGuardedPresses times, and never without it (the list
  // that kept changing: not pressed, ConversationMoved unsettled). Another
  // conversation: nothing is sent, the box is cleared and the step leaves
  // the buyer (ConversationMoved). `look`: the look made as the text went
  // in. A button that cannot take the click logs the window-size warning,
  // maximises the window and is tested and pressed once more; then the
  // driver's click, right after the same test (whose failure reaches the
  // caller), as in a window that has shown that it takes no scripted click.
  void press_send(const Element& box, const Element& button, const std::string& text,
                  std::optional<lq::webdriver::ListLook> look = std::nullopt);
  // An error of the driver (not a page of another shape).
  static bool driver_error(const std::exception& e);
  // After the conversation was opened, before its talk history is read.
  virtual void before_reading() {}
  // The console's transfer of the open conversation (trans_to).
  virtual bool transfer(const std::string& target, const std::string& emo) = 0;
  // The console's transfer button, the first match of `xpath` once shown
  // (waited for up to `max_time` seconds; looked at once when 0), found
  // with the conversation in hand confirmed open in the same command, and
  // clicked: the transfer dialog opens. Throws ConversationMoved before
  // anything is clicked, and `missing` (std::runtime_error) when the button
  // did not show.
  Element open_transfer(const std::string& xpath, double max_time, const std::string& missing);
  // Closes the transfer dialog that open_transfer opened: by default its
  // button is clicked once more (a failure of that click is passed over).
  virtual void close_transfer();
  // After a window's reload in refresh_all_drvers.
  virtual void after_reload() { close_tipup(2); }
  // Before a restart reloads the current window; true ends the restart
  // there (a pop-up was closed, which was the trouble).
  virtual bool before_restart_reload() { return false; }
  virtual void after_restart_reload() {}
  // After a window's login was saved and registered (first name reading).
  virtual void after_login_saved() {}
  // In every pass, after the window requests and before the windows.
  virtual void before_windows() {}
  // After the send button was clicked for `text` (a console that refuses
  // repeated texts answers its pop-up here).
  virtual void after_send(const std::string& /*text*/) {}

 private:
  // What the base knows of each browser window (parallel to drivers).
  struct WindowNote {
    std::string login;         // the account whose saved login it holds ("" = none known)
    bool unloaded = false;     // its page did not load in time: passed over until the next reload
    std::optional<ojson> pending_login;  // cookies to put back at the next reload
    bool gone_noticed = false;  // its browser was found gone (said once)
    int reopen_tries = 0;       // failed reopenings in a row
    double reopen_at = 0;       // ... and when the next one is due
    bool driver_clicks = false;  // its page took no scripted click: its send is pressed by the driver
  };
  struct Adopted {
    lq::platform::ElementPtr element;
    lq::platform::WindowHandle handle = 0;
  };

  bool open_window(bool at_start);
  enum class Adoption { adopted, not_found, failed };
  // The desktop window of `browser`, for window `slot`; `why` says why
  // none was adopted.
  Adoption adopt_window(Edge& browser, bool at_start, size_t slot, Adopted& into, std::string& why);
  // The window other than `slot` whose live browser holds `handle`.
  std::optional<size_t> live_holder(lq::platform::WindowHandle handle, size_t slot);
  // Notes a failed reopening of window `idx`, tells why and when it is
  // tried again, and throws ReopenFailed.
  [[noreturn]] void reopen_failed(size_t idx, const std::string& why);
  lq::webdriver::EdgeOptions browser_options() const;
  // Puts a saved login back into window `idx` and opens the work page;
  // false when that page did not load in time.
  bool restore_login(size_t idx, const ojson& cookies);
  // A navigation of window `idx`; false (said in the log view, the window
  // passed over until its next reload) when its page did not load within
  // the page-load time-out.
  bool navigate(size_t idx, const std::function<void()>& go);
  // Signs window `idx` in with the saved login of `name` when there is
  // one, checking the sign-in and registering the window; otherwise leaves
  // it for a sign-in by hand (`n`: the window's number in the texts).
  void sign_in_saved(size_t idx, const std::string& name, const ojson& cookies, size_t n);
  // get_sendbox; the box's text when the same command read it.
  std::optional<std::string> find_sendbox();

  // ---- the pass
  // Why a conversation was taken up: a buyer waiting, or a conversation
  // the ledger holds (`debt`): owed something, or left alone and due to be
  // read again.
  struct Purpose {
    std::optional<std::uint64_t> debt;
  };
  // What serving one row came to.
  struct Served {
    enum class Kind {
      not_it,       // the row opened shows another conversation than the one sought
      gone,         // the row went away before it was read
      passed_over,  // read, and nothing to do (still the same, nothing new asked)
      served,       // read and answered (or nothing to answer): recorded
      handed_over,  // a transfer owed from an earlier pass was made (recorded then)
      moved,        // the step could not go on (`moved`); what reached the buyer is recorded
    };
    Kind kind = Kind::served;
    std::optional<ConversationMoved> moved;
  };
  // One window's turn in a pass: its waiting buyer served, else what is
  // owed, else a conversation left alone that is due to be read again.
  void serve_window();
  // The conversations of the ledger of `ids`, each by the rows that may be
  // its own in turn (at most `tries` rows opened, counted down); true when
  // one was taken up.
  bool seek(const std::vector<std::uint64_t>& ids, int& tries);
  // The row check_unreply() took, opened, read and served as `purpose`
  // says (serve_row), and what that leaves (settle, or failed when it
  // throws).
  Served::Kind take_up(const Purpose& purpose);
  Served serve_row(const Purpose& purpose);
  void leave_row();
  void settle(const Purpose& purpose, const Served& served, double start);
  void failed();
  // Whether the step's conversation is owed a transfer from an earlier pass.
  bool owes_transfer();
  // The chat record of the step (`start`: when it was taken up; none: a
  // step cut short, recorded with every piece that reached the buyer),
  // under the buyer whose conversation it was.
  void record(std::optional<double> start);
  // A debt of the step's conversation, with its reading.
  void owe(Debts::Kind kind, const std::string& buyer, std::vector<std::string> owed, const std::string& target = {},
           const std::string& emo = {});
  // The conversation a text came into at the press owes its buyer an
  // answer to what they asked there (true when they asked something).
  bool owe_elsewhere();
  void add_debt(Debts::Debt d);
  // A pass that could not settle the debt `id`; ended at its last try.
  void missed(std::uint64_t id);
  // A debt that could not be settled: a transfer goes to the day's file,
  // an answer is given up with a warning naming the buyer (`not_found`:
  // its conversation was not found among the rows).
  void end_debt(const Debts::Debt& debt, bool not_found);
  // After the step's first text showed in the conversation: whose
  // conversation it was, where the page's marks name another buyer
  // (`marked`) or, where they name none, where the rows tell (the clicked
  // buyer's row still waiting as often, one other buyer's less often).
  void name_the_conversation(const std::string& marked);
  std::string buyer_of_step() const;
  // The buyer's messages of `now` that came after `before` (continues_at;
  // all of `now` when it does not go on from it) that the platform's
  // question reader takes as a question (no system notes).
  std::vector<std::string> asked(const std::vector<std::string>& before, const std::vector<std::string>& now) const;

  // ---- the conversation check
  // Whether the conversation in hand is confirmed by its messages (a first
  // reading of it was made).
  bool confirming() const;
  lq::webdriver::ListPlace list_place() const;
  // A reading of the conversation in hand, noted as the one the next checks
  // go on from (read_talk_history); `lines`: how many talk lines it gave.
  void note_reading(std::vector<std::string> keys, std::size_t lines);
  // The messages a look shows, read quietly by the console's reader; none
  // when nothing shows or it cannot be read.
  std::optional<std::vector<std::string>> quiet_keys(const lq::webdriver::ListLook& look);
  // Empties a message box that goes to nobody now (a box the page replaced
  // holds nothing of ours).
  static void clear_box(const Element& box);
  // The look checked against the reading noted (ConversationMoved as
  // confirm_open); the messages it shows.
  std::vector<std::string> check_look(const lq::webdriver::ListLook& look, const std::optional<Element>& box,
                                      Continuation* how = nullptr);
  // After the press (and the console's after_send): the text pressed last
  // must show in the conversation within kDeliverySeconds; then it is
  // delivered. Throws ConversationMoved when it does not (undelivered), or
  // shows in another conversation (elsewhere). A press the page did not
  // take (the text in the box for kClickTakenSeconds, nothing new in the
  // list) is made once with the driver's click, after the same test, and
  // the window is pressed so from then on; a text the box gives up after
  // the delivery time has the delivery time from then to show.
  void confirm_delivered();
  // Whether a press may still be under way, or was not taken: the text
  // still in the box, and the list's messages as at the press (one
  // command).
  struct Pressed;
  bool still_in_box(const Pressed& p);
  // The pressed text showed in the conversation, whose messages are now
  // `keys` (`named`: whom the page's marks name).
  void delivered(Pressed p, std::vector<std::string> keys, const std::string& named);
  // Where two looks at the conversation's list that show the same messages
  // differ in markup alone: left out of the next press's test.
  void learn_markup(const lq::webdriver::ListLook& before, const lq::webdriver::ListLook& after);
  std::string moved_warning(const ConversationMoved& moved, bool transfer_owed) const;

  // ---- what the rows show (check_unreply's reading of a list)
  struct RowScan {
    bool taken = false;
    bool one_row = false;      // the row needed, read alone
    bool complete = true;      // every row was read
    size_t matched = 0;        // rows of the name sought met so far
    std::vector<std::string> waiting;  // the names of the waiting rows, in page order
  };
  // The conversation sought: the rows of `buyer` ("" any row), waiting or
  // not (`waiting_only`), and its turn among them.
  struct Seek {
    std::string buyer;
    bool waiting_only = false;
    size_t nth = 0;
  };
  // The cached container tested (displayed and enabled) and captured in one
  // command; refused when it fails the test or the command fails.
  PageSnapshot::Outcome capture_cached(const std::optional<Element>& slot, std::optional<PageSnapshot>& snap);
  void add_slot();
  std::string numbered(const std::string& text, size_t n) const;
  std::string handle_text(size_t idx) const;

  Params& params_;
  ConsoleSpec spec_;
  Options options_;
  std::shared_ptr<Clock> clock_;
  lq::scripts::ReplyCore core_;
  std::vector<WindowNote> notes_;

  // ---- the row in hand
  std::optional<Seek> seek_;
  RowScan scan_;
  bool surveying_ = false;  // check_unreply() only notes what the rows show
  std::optional<Element> tested_row_;  // taken from a snapshot and found usable

  // ---- the conversation in hand: what its step read, pressed and sent
  struct GivenList {
    std::optional<PageSnapshot> snap;
    Element element;
  };
  struct Pressed {
    std::string text;
    std::vector<std::string> keys;   // the list at the press
    std::vector<std::string> wrote;  // the buyer's messages in it that came after the reading
    Element box, button;
    lq::webdriver::ListLook after;
    std::optional<std::string> box_after;  // the box right after a scripted press (none after the driver's)
  };
  struct PendingTransfer {
    std::string target, emo;
    bool announced = false;  // something (the scenario's message) reached the buyer before it
  };
  struct Step {
    std::string clicked;       // the name of the row opened
    std::string named;         // whose conversation it was, where the page or the list told another
    std::vector<std::string> waiting_before;  // the waiting rows of the list the row was taken from
    bool rows_known = false;   // ... all of them
    std::optional<std::vector<std::string>> read_keys;  // the reading the checks go on from
    std::optional<std::uint64_t> matched;  // the debt of the ledger this conversation is owed
    std::optional<Pressed> pressed;
    std::vector<std::string> delivered;  // the texts that showed in the conversation, in order
    std::string entered;  // the text the program put into the box last
    // New messages of the buyer's side that came at a press (owed an answer).
    std::optional<std::vector<std::string>> owed_run;
    std::optional<PendingTransfer> transfer;  // the transfer in hand
    // The reading that showed a message of the seller's side the program
    // did not send.
    std::optional<std::vector<std::string>> hand_keys;
    // The reading of the conversation a text came into at the press.
    std::optional<std::vector<std::string>> elsewhere_keys;
    std::string elsewhere_named;
    std::optional<Element> transfer_button;  // clicked by open_transfer in the transfer in hand
    bool named_checked = false;  // whose conversation it was has been asked (after the first text showed)
    // Where this conversation's list changed in markup alone, as the press
    // test leaves it out (press_unless_changed).
    nlohmann::json markup = nlohmann::json::array();
  };
  Step step_;
  bool serving_ = false;   // a row of the step was opened
  bool quiet_ = false;
  // How many message elements the last reading through read_messages met.
  size_t message_elements_ = 0;
  std::optional<GivenList> given_list_;

  // ---- for the run
  Debts debts_;
  // The conversation the step failed on (an answer or a pass that failed,
  // a reply undelivered), with its reading, until the listener's next step:
  // what it counts and gives up.
  struct Kept {
    lq::adapters::Conversation conversation;
    std::vector<std::string> reading;
  };
  std::optional<Kept> kept_;
  // Why the pass fails once every window was visited (StepFailed).
  std::optional<std::string> pass_failure_;
  bool odd_row_said_ = false;
};

}  // namespace lq::adapters
