// Params: the one parameter object of the program, shared by the GUI thread,
// the start-up loading thread, the synchronisation thread and every
// reception thread.
//
// Sharing rules:
//  - flags and counters are std::atomic (restart_times is read and reset
//    with exchange());
//  - texts and lists of texts are Guarded<T>: get() hands out a copy,
//    set() replaces the whole value;
//  - records and rule lists are JsonValue (nlohmann::ordered_json held
//    copy-on-write): keys we do not know survive a save, member order is
//    kept, and get() returns a snapshot that stays whole;
//  - the saved web logins and the browser-window registry are changed only
//    through the operations below, each one indivisible step;
//  - stop(reason) sets the stop reason and the stop flag together.
//
// Members are declared in the order in which the object is built.
#pragma once

#include <atomic>
#include <cstdint>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/clock.h"
#include "base/logger.h"
#include "params/service.h"
#include "params/shared.h"

namespace lq::scripts {
class TestChatModel;
}

namespace lq::requset_data {
class LocalRequest;
}

namespace lq::params {

class Protector;

// The key that a write's result carries, true, when the request went out,
// no readable answer came back and what the service holds does not show
// the write (it may still arrive) or could not be read: it is not known
// whether the write was carried out. Such a result has code -1 and a
// message that says so.
inline constexpr const char* kUnconfirmed = "unconfirmed";

using Texts = std::vector<std::string>;

// What a knowledge base held before entries were added to it, so that a
// read-back after an addition without an answer counts only entries that
// were not there before (Params::entry_baseline, held_entries).
struct EntryBaseline {
  // The search text the entries were read with ("": every entry); a
  // read-back uses the same.
  std::string search;
  // The ids of the entries held when it was taken.
  std::set<std::string> ids;
  // Per question and answer (trimmed): how many entries additions since
  // then are known to have stored.
  std::map<std::pair<std::string, std::string>, long> stored;
  // Notes `qa_datas` as stored.
  void note_stored(const ojson& qa_datas);
};

// The staged values of an editor's save (params/settings_changes.h).
struct SettingsChanges;

namespace detail {
struct SavedBase;
struct UserRecord;
}  // namespace detail

// What a sign-in came to.
struct SignInResult {
  enum class Outcome {
    none,    // no saved account or digest: nothing was sent
    done,    // signed in, the user record read
    failed,  // refused by the service, no answer, or an answer not understood
    unread,  // the service took the account, but its user record could not be
             // read: not signed in, nothing of the record taken
  };
  Outcome outcome = Outcome::none;
  // Worth trying again soon: the account was taken, but its user record (or
  // the answer itself) could not be read.
  bool retry = false;
  std::string message;                // for the seller ("登录成功" when done)
  std::vector<std::string> warnings;  // entries of the record that were set aside
  bool done() const { return outcome == Outcome::done; }
};

class Params {
 public:
  // What the object is built with; everything has a default.
  struct Options {
    // The service client. When null, a new LocalRequest (deployment settings)
    // is created.
    std::shared_ptr<lq::requset_data::LocalRequest> request;
    // The calls Params makes itself; when null, they go to `request`.
    std::shared_ptr<Service> service;
    std::shared_ptr<Clock> clock;               // default: the system clock
    std::function<std::string()> device_id;     // default: the machine's device id
    // The local records and the dashboard; with default_records set, the
    // program's own (the hooks given here are then ignored).
    Records records;
    bool default_records = true;
    std::string agent_file_path = "data/info";  // relative to the working directory
    bool start_sync_thread = true;
  };

  Params();
  explicit Params(Options options);
  ~Params();
  Params(const Params&) = delete;
  Params& operator=(const Params&) = delete;

  // ---- links to other objects ----
  std::shared_ptr<lq::requset_data::LocalRequest> request;  // may be null only in tests
  // The GUI's own objects; Params never looks inside them.
  std::atomic<void*> main_window{nullptr};
  const std::shared_ptr<ForwardingLogger> logger;
  // The test chat window's model while that window is open; the test
  // platform's listener reads it.
  std::atomic<lq::scripts::TestChatModel*> test_frame{nullptr};

  // ---- program identity and server configuration ----
  const std::string version;
  Guarded<std::string> title;
  Guarded<std::string> document_url;
  Guarded<std::string> document_url_prefix;
  Guarded<std::string> video_url;
  Guarded<std::string> chatlog_url;
  Guarded<std::string> wechat_url;
  Guarded<std::string> wechat_lable;
  Guarded<std::string> notice;
  std::atomic<int> notice_height{6};
  Guarded<std::string> QA_template_url;
  Guarded<std::string> additional_prompt;
  Guarded<std::string> emo_key;
  JsonValue models;  // list of {name, model}
  Guarded<std::string> cooperation_notify;
  std::atomic<bool> start_failed{false};
  // Set by the server configuration; until then they hold its fallbacks.
  JsonValue prompts;        // list of {name, system_prompt}
  JsonValue platforms_url;  // three download links
  Guarded<std::string> links_info_template_url;
  std::atomic<int> jd_switch_interval{1800};
  JsonValue paths;  // child-index paths of the desktop clients
  Guarded<std::string> rewrite_key;
  Guarded<std::string> cooperation_url;
  Guarded<std::string> cooperation_name;

  // ---- per-user paths ----
  const std::filesystem::path user_data_dir;
  const std::filesystem::path folder_path;      // data
  const std::filesystem::path db_folder_path;   // data/db
  const std::filesystem::path log_folder_path;  // data/log
  const std::filesystem::path file_path;        // data/data.txt, the credentials file
  const std::filesystem::path temp_img_path;    // data/temp_img
  const std::string agent_file_path;

  // ---- account and sign-in ----
  Guarded<std::string> login_key;  // this machine's device id
  Guarded<std::string> saved_username;
  Guarded<std::string> saved_password;  // the password digest, never the password
  std::atomic<bool> logined{false};
  Guarded<std::string> local_account;
  Guarded<std::string> token;
  Guarded<std::string> fast_token;
  Guarded<std::string> general_apikey;
  Guarded<std::string> my_code;
  JsonValue earn_money;  // as the account record gives it
  JsonValue user_data;
  JsonValue invited_detail;
  Guarded<std::string> settings_string;
  Guarded<Texts> local_settings;  // lines of the credentials file once read

  // ---- rule lists and relations (user record) ----
  JsonValue goods_settings;
  JsonValue emo_settings;
  JsonValue keywords;
  JsonValue datasets;
  JsonValue replace_keywords;
  JsonValue xianyv_title_links;
  JsonValue default_datasets;
  JsonValue links_info;

  // ---- settings and switches ----
  Guarded<Texts> selected_platforms;
  Guarded<std::string> pdd_name;
  Guarded<Texts> mynames;
  std::atomic<bool> open_emo{false};
  Guarded<std::string> emos;
  Guarded<std::string> notice_number;
  std::atomic<int> card_wait{5};
  std::atomic<int> check_wait{1};
  std::atomic<bool> wait_check{false};
  Guarded<std::string> stop_key;
  std::atomic<bool> wechat_reply_all_group{false};
  Guarded<Texts> wechat_reply_groups;
  std::atomic<bool> wechat_reply_only_at{false};
  Guarded<Texts> wechat_my_name_in_group;
  std::atomic<bool> wechat_reply_single{false};
  Guarded<Texts> wechat_exclude;
  Guarded<std::string> accept_seller_msg;
  std::atomic<bool> qianniu_keep_check{false};
  std::atomic<bool> open_img_recongnize{true};
  std::atomic<int> recongnize_img_count{3};
  std::atomic<bool> add_hello_if_not_gust_question{true};
  std::atomic<bool> use_pdd_web{true};
  std::atomic<bool> use_doudian_web{true};
  std::atomic<bool> allow_change_address{false};
  std::atomic<bool> refuse_change_address{false};
  std::atomic<bool> auto_refresh{false};
  std::atomic<int> refresh_interval{3600};
  std::atomic<int> xianyv_count{1};
  std::atomic<int> pdd_count{1};
  std::atomic<int> jingdong_count{1};
  std::atomic<int> doudian_count{1};
  std::atomic<int> links_info_quote_limit{3000};

  // ---- reception flags ----
  std::atomic<bool> stop_flag{true};
  Guarded<std::string> stop_info;
  std::atomic<bool> pause_flag{false};
  std::atomic<int> restart_times{0};
  std::atomic<bool> main_window_closed{false};

  // ---- assisted-mode handshake ----
  std::atomic<bool> ask_check{false};
  std::atomic<bool> checking_msg{false};
  std::atomic<bool> sure_send{false};
  Guarded<std::string> msg_for_send;
  std::atomic<bool> current_msg_sent{false};
  std::atomic<bool> check_but_not_wait{false};
  Guarded<Texts> current_talk_his;
  JsonValue current_quotes;
  Guarded<std::string> current_gust_question;
  Guarded<std::string> gust_question;
  Guarded<std::optional<Rect>> target_window_rect;

  // ---- window-open requests from the monitor to the web adapters ----
  JsonValue drvers_for_add;

  // ---- notices ----
  NotionQueue notion_queue;
  Guarded<Texts> readed_notions;

  // ---- distribution code ----
  Guarded<std::string> agent;
  const std::string contact_link_agent;

  // ================= operations =================

  // Sets the stop reason and the stop flag in one step.
  void stop(const std::string& reason);
  // The stop flag and reason as one consistent pair.
  std::pair<bool, std::string> stop_state() const;

  // Distribution code from the agent file.
  void read_agent_info();

  // Server configuration, first launch, password digest.
  void get_config_from_server();
  void check_first_launch();
  static std::string hash_str(const std::string& s);

  // Settings string and credentials file.
  void generate_settings_string();
  static std::string check_setting_string(const std::string& settings_string);
  void read_from_local_db_and_cloud();
  void generate_mynames();
  void save_local_data();  // throws std::runtime_error when the file cannot be written

  // Sign-in, sign-up, user data, saving.
  // The sign-in with saved_username and saved_password. It is done only
  // once the user record has been read: until then Params takes nothing of
  // the account and stays signed out. A reply whose `code` is not a number
  // is an answer not understood, whatever its `msg` says.
  SignInResult sign_in_saved();
  // sign_in_saved()'s message ("登录成功" only when done); nothing when no
  // account or digest is saved.
  std::optional<std::string> login_and_read_user_data();
  // The start-up loading's own sign-in, as it ended (outcome none until it
  // has run).
  Guarded<SignInResult> start_sign_in;
  std::string sign_up(const std::string& username, const std::string& password,
                      const std::string& from_code, const std::string& sent_code);
  std::optional<std::string> get_user_data();
  ojson save_settings();  // the service's reply, or false
  // The staged save of an editor: sends every list and the settings string
  // with `changes` in place of the live values and commits `changes` to
  // Params only when the reply's code is 1; returns the reply (false when
  // the request failed). Saves run one at a time, from the snapshot of the
  // live values to the reply, so the older snapshot never reaches the
  // service last.
  // Nothing is sent before the user record has been read (code -1). Just
  // before writing, the record is read again and merged unit by unit (each
  // list, each field of the settings string, each saved web login): what
  // Params has not changed since it last agreed with the service goes as
  // the service holds it now (another device's change is kept), what it
  // changed goes as Params holds it. Where the service changed a unit that
  // Params changed too, nothing is written (code -1, the units named; the
  // service's lists are taken into Params, and a second save then sends
  // what the seller has). A save that would change nothing is not sent.
  // A record that cannot be read then means nothing is written (code -1).
  // A save that went out but got no readable answer is checked against the
  // user record the service holds: when it holds the staged lists, the
  // settings string and the web logins sent, the save counts as done (code
  // 1, committed);
  // when it does not (the save may still arrive), or the record cannot be
  // read, the result is an unconfirmed one (see kUnconfirmed).
  ojson save_settings_with(const SettingsChanges& changes);
  // The user record as the service holds it, without taking anything of it
  // into Params; false when it cannot be read (or nobody is signed in).
  ojson stored_user_record();
  // Sign-out of the account windows: not signed in, no account, and the
  // account's invitation code, commission and invited users forgotten.
  // The lists and settings of the account stay until the next sign-in
  // replaces them: a reception step under way finishes with the rules it
  // began with (reception stops by itself at its next check). The saved
  // phone number and password digest stay for the next automatic sign-in.
  void sign_out();

  // Start-up loading, synchronisation thread, dashboard.
  void init_data(const std::function<void(const std::string&)>& change_text);
  void start_request_data_in_thread();
  void run_async_in_thread();     // body of the synchronisation thread
  void request_data_in_thread();  // the synchronisation loop
  void start_chatlog_web();
  bool request_data_thread_running() const;

  // Product information and service wrappers.
  ojson get_quote_links_info(const Texts& watching_links);
  ojson recongnize(const std::string& img_base64 = "", const std::string& img_url = "");
  // A save that got no readable answer is checked against the library the
  // service holds: done when it shows the change (the entry with `index`
  // added or changed as sent, or gone after a deletion), else unconfirmed
  // (it may still arrive), as when the library cannot be read.
  ojson save_links_info(const ojson& index, const ojson& format_titles, const std::string& info,
                        const std::string& operat);
  // Knowledge bases. Each answers with the service's result (code, msg);
  // not signed in gives code -1 "请先登录" and sends nothing, a failed
  // request code -1 with the call's own text. A creation with code 1
  // carries the new record as `user_dataset` and has appended it to
  // `datasets`; deletion and set_app leave the lists to their callers.
  ojson creat_dataset(const std::string& dataset_name, const std::string& model,
                      const std::string& prompt, const std::string& system_prompt,
                      const std::string& dataset_prompt);
  ojson delete_dataset(const std::string& dataset_id, const std::string& app_id,
                       const std::string& collection_id);
  ojson set_app(const std::string& app_id, const std::string& model,
                const std::string& dataset_prompt, const std::string& system_prompt);
  std::string get_invited_detail();
  void get_fast_token();
  ojson get_datas_from_collection(const std::string& collection_id, int page_num,
                                  int page_size = 25, const std::string& search_text = "");
  ojson change_dataset_data(const std::string& data_id, const std::string& q,
                            const std::string& a);
  ojson delete_dataset_data(const std::string& data_id);
  // An addition that got no readable answer is checked against the
  // knowledge base's entries (held_entries) when the caller took a
  // `baseline` before sending: code 1 when new entries hold every entry
  // sent; else an unconfirmed result, with `held` (a truth value per
  // entry) when they hold some of them. Without a baseline, or when the
  // entries cannot be read, the result is unconfirmed. An addition answered
  // code 1 is noted in the baseline.
  ojson add_qa_datas(const std::string& collection_id, const ojson& qa_datas, EntryBaseline* baseline = nullptr);
  // The entries of a knowledge base's collection that `search` finds ("":
  // every entry) as they stand now, as the baseline of additions to come;
  // nullopt when a page cannot be read.
  std::optional<EntryBaseline> entry_baseline(const std::string& collection_id, const std::string& search = "");
  // Which of `qa_datas` (entries with `q` and `a`) the knowledge base holds
  // in entries that are new since `baseline` was taken: compared by question
  // and answer trimmed of white space, each new entry holding one of them,
  // and none held that an addition noted in the baseline stored. The
  // entries are read with the baseline's search, a page at a time. The
  // entries found held are noted in the baseline. nullopt when a page
  // cannot be read.
  std::optional<std::vector<bool>> held_entries(const std::string& collection_id, const ojson& qa_datas,
                                                EntryBaseline& baseline);
  ojson get_training_data_len(const std::string& collection_id);

  // Saved web logins and the browser-window registry.
  // Both give the reply of the save of the record that follows the change
  // (code 1 also where nothing was to be saved).
  ojson save_web_cookie(const ojson& cookies, const std::string& name, const std::string& platform);
  ojson get_web_cookies(const std::string& platform) const;
  ojson delete_web_cookies(const ojson& web_cookies);
  void reset_showing_drivers();
  void refresh_showing_drivers(const ojson& handle, const std::string& name,
                               const std::string& platform, const ojson& cookies,
                               bool logined = true);
  void clear_showing_drivers_msg_in();
  void update_showing_driver_name(const std::string& name, const std::string& platform,
                                  const std::string& new_name);
  // Copies of the two lists (the monitor window's one-second reading).
  ojson web_cookies() const;
  ojson showing_drivers() const;
  // The adapters mark the account of a window as serving a customer.
  void set_showing_driver_msg_in(const std::string& name, const std::string& platform, bool msg_in);
  // The monitor window's note for an account, on the registry entry and the
  // saved web login (the caller saves the settings afterwards).
  void set_show_name(const std::string& name, const std::string& platform,
                     const std::string& show_name);

  // The protector of local secrets (the credentials file; saved web logins
  // sealed by an earlier version are still read with it).
  Protector& protector() const;
  Clock& clock() const { return *clock_; }

  // ---- reception events ----
  // What reception's waits and the GUI follow instead of looking again and
  // again: every stop(), sign_out(), change of the browser-window registry,
  // pause or resume through the hot-key, new start of the runner, and every
  // change of the test chat's talk history. Each event wakes every wait and
  // runs every watcher on the thread that caused it (a watcher posts its
  // work to where it belongs and touches nothing else).
  void reception_event();
  std::uint64_t reception_events() const;  // events so far
  // Reports events from an object that may outlive this Params (the test
  // chat); it does nothing once Params is gone.
  std::function<void()> event_reporter() const;
  int watch_reception(std::function<void()> watcher);  // returns its id
  void unwatch_reception(int id);
  // Waits up to `seconds` of real time (without bound when negative) until
  // `done` holds; `done` is tested at the start and after every event.
  void wait_unless(double seconds, const std::function<bool()>& done);

 private:
  void reset_user_scope();
  void adopt_account(const ojson& reply, const ojson& record, const std::string* password_digest,
                     const detail::UserRecord& data);
  detail::UserRecord read_user_record(const std::string& account, const std::string& token);
  void take_user_record(const detail::UserRecord& data);
  void take_base(const detail::UserRecord& data);
  JsonValue* record_list(const std::string& key);
  void apply_settings_fields(const Texts& fields);
  std::string settings_string_with(const SettingsChanges& changes);
  void commit_settings(const SettingsChanges& changes, const std::string& settings);
  void sync_wait();

  std::shared_ptr<Service> service_;
  std::shared_ptr<Clock> clock_;
  Records records_;
  std::atomic<bool> recognitions_unsaved_{false};  // the customer database failed last (said once)
  std::unique_ptr<Protector> protector_;

  mutable std::mutex stop_mu_;
  std::mutex save_mu_;  // one settings save at a time, snapshot to reply
  std::unique_ptr<detail::SavedBase> base_;  // under save_mu_; none until the user record was read
  mutable std::mutex account_mu_;  // one sign-in/sign-up/load at a time
  std::string last_account_;       // the account whose data is loaded

  // Saved web logins and the registry, under one lock.
  mutable std::mutex registry_mu_;
  std::unique_ptr<ojson> web_cookies_;       // this machine's logins
  std::unique_ptr<ojson> foreign_cookies_;   // logins set aside (other machines', unreadable), sent back unchanged
  std::unique_ptr<ojson> showing_drivers_;

  struct Events;
  std::shared_ptr<Events> events_;

  // Threads.
  std::mutex thread_mu_;
  std::condition_variable thread_cv_;
  std::atomic<bool> closing_{false};
  std::atomic<bool> sync_running_{false};
  std::thread request_data_thread_;
  std::thread chatlog_web_thread_;
};

}  // namespace lq::params

namespace lq {
using params::Params;
}
