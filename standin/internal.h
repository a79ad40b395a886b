// Internals of the stand-in service shared by its translation units: text
// helpers, body encodings, the SQLite state and the endpoint logic. Not for
// use outside standin/.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

struct sqlite3;

namespace lq::standin::detail {

using ojson = nlohmann::ordered_json;

// ---- text helpers (text.cpp) ----------------------------------------------

std::string sha256_hex(const std::string& s);
std::string random_hex(size_t bytes);
std::string random_alnum(size_t n);
std::string random_digits(size_t n);
bool is_digest(const std::string& s);          // 64 lower-case hex digits
bool is_phone(const std::string& s);           // 11 digits, starts with 1
std::string url_decode(const std::string& s);  // '+' is a blank
std::string lower(std::string s);
std::string now_text();                        // "%Y-%m-%d %H:%M:%S", local time
int64_t now_seconds();

// Form pairs in arrival order; a name may repeat ("params").
struct Form {
  std::vector<std::pair<std::string, std::string>> pairs;
  std::string get(const std::string& name) const;  // first value, "" when absent
  bool has(const std::string& name) const;
  std::vector<std::string> all(const std::string& name) const;
};
Form parse_form(const std::string& body);

// One page of the entry list: the page number (from 1) and size as a client
// sent them, clamped to what the list serves (page >= 1, size 1..1000), and
// the offset of its first row. Any 64-bit values give a defined result; an
// offset past what SQLite can address reads as no rows.
struct EntryPage {
  int64_t page = 1;
  int64_t size = 25;
  int64_t offset = 0;
};
EntryPage entry_page(int64_t page, int64_t size);

std::vector<char32_t> utf8_decode(const std::string& s);
std::string utf8_encode(const std::u32string& s);
// Similarity of two texts by their character bigrams (Dice coefficient over
// the sets of bigrams of letters, digits and CJK characters; punctuation and
// blanks are dropped). 0 when either has no bigram.
double bigram_similarity(const std::string& a, const std::string& b);
// Number of bigrams the two texts share, common filler bigrams left out.
int shared_bigrams(const std::string& a, const std::string& b);

// ---- body encodings (encode.cpp) ------------------------------------------

std::string gzip_encode(const std::string& s);
std::string deflate_encode(const std::string& s);  // zlib stream (RFC 1950)
std::string zstd_encode(const std::string& s);
// UTF-8 JSON text to GBK; characters GBK lacks become \uXXXX escapes
// (they only occur inside JSON strings).
std::string json_to_gbk(const std::string& utf8_json);

// ---- settings ---------------------------------------------------------------

// The stand-in's own settings (standin/standin.json): demo account, demo
// knowledge base, server configuration, notices, classification and rewrite
// keys. The built-in copy is the same file, compiled in.
ojson builtin_settings();

// ---- state (store.cpp) ------------------------------------------------------

struct Account {
  int64_t id = 0;
  std::string username;
  std::string my_code;
  std::string from_code;
  std::string agent;
  std::string creat_time;
  std::string general_apikey;
  double earn_money = 0;
  double spent_money = 0;
};

struct Dataset {
  std::string dataset_id;
  std::string username;
  std::string dataset_name;
  std::string api_key;
  std::string app_id;
  std::string collection_id;
  std::string model;
  std::string system_prompt;
  std::string description;
};

struct Entry {
  std::string id;
  std::string collection_id;
  std::string q;
  std::string a;
};

// All state behind one SQLite connection; every method is serialised by the
// store's own mutex. Values are always bound as parameters.
class Store {
 public:
  explicit Store(const std::string& path);
  ~Store();
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  // accounts
  std::optional<Account> account(const std::string& username);
  std::optional<Account> account_by_code(const std::string& my_code);
  std::optional<Account> account_by_general_key(const std::string& key);
  Account create_account(const std::string& username, const std::string& password_digest,
                         const std::string& from_code, const std::string& agent);
  bool check_password(const std::string& username, const std::string& password_digest);
  void set_password(const std::string& username, const std::string& password_digest);
  std::vector<Account> invited_by(const std::string& my_code);

  // sign-in tokens (kept as digests)
  std::string issue_token(const std::string& username, const std::string& kind = "account");
  std::optional<std::string> token_user(const std::string& token, const std::string& kind = "account");
  void drop_tokens(const std::string& username);

  // SMS
  void record_sms(const std::string& target, const std::string& sms_type, const std::string& code,
                  const std::string& sender, const ojson& params);
  std::string last_code(const std::string& phone, const std::string& sms_type = "");
  // Consumes the newest unused code of that kind for the phone if it
  // matches and is younger than ttl_seconds.
  bool take_code(const std::string& phone, const std::string& sms_type, const std::string& code,
                 int64_t ttl_seconds);

  // user records
  ojson user_record(const std::string& username);
  void put_user_record(const std::string& username, const ojson& record);

  // knowledge bases and their entries
  Dataset create_dataset(const std::string& username, const std::string& name, const std::string& model,
                         const std::string& system_prompt, const std::string& description = "");
  std::optional<Dataset> dataset_by_id(const std::string& dataset_id);
  std::optional<Dataset> dataset_by_key(const std::string& api_key);
  std::optional<Dataset> dataset_by_app(const std::string& app_id);
  std::optional<Dataset> dataset_by_collection(const std::string& collection_id);
  std::vector<Dataset> datasets_of(const std::string& username);
  bool dataset_name_taken(const std::string& username, const std::string& name);
  void delete_dataset(const std::string& dataset_id);
  void update_app(const std::string& app_id, const std::string& model, const std::string& system_prompt);

  // Adds the entries (question, answer) in one transaction: all or none.
  // Their ids, in order.
  std::vector<std::string> add_entries(const std::string& collection_id,
                                       const std::vector<std::pair<std::string, std::string>>& entries);
  std::optional<Entry> entry(const std::string& id);
  bool update_entry(const std::string& id, const std::string& q, const std::string& a);
  bool delete_entry(const std::string& id);
  // Newest first; search matches question or answer as a substring.
  std::vector<Entry> entries(const std::string& collection_id, const std::string& search, int64_t offset,
                             int limit, int* total);
  std::vector<Entry> all_entries(const std::string& collection_id);

  // notices
  void put_notice(const ojson& notice);
  ojson notices();
  bool has_notices();

 private:
  void exec(const char* sql);
  sqlite3* db_ = nullptr;
  std::recursive_mutex mu_;
  bool quick_hash_ = false;
};

// ---- endpoints (service.cpp) ----------------------------------------------

struct Request {
  std::string method;
  std::string path;
  std::string query;  // after '?', raw
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::string header(const std::string& name) const;
};

struct Response {
  int status = 200;
  std::string content_type = "application/json; charset=utf-8";
  std::string body;
};

struct ActionWords {
  std::string sendsms, register_, login, resetpassword;
};

class Service {
 public:
  Service(const std::string& db_path, ojson settings, ActionWords words);

  Response handle(const Request& req);
  bool is_knowledge_path(const std::string& path) const;

  std::string demo_username() const;
  std::string demo_password() const;
  std::string demo_app_key() const;
  std::string last_sms_code(const std::string& phone);

  // Print SMS codes and notices to the standard output (the SMS channel of
  // a local run).
  void set_log_sms(bool on) { log_sms_ = on; }
  // The address the service is reached at: "{base}" in the links of the
  // configuration becomes it.
  void set_base_url(const std::string& url) {
    std::lock_guard lk(base_mu_);
    base_url_ = url;
  }
  // Further keys answered as the reply-rewrite application.
  void add_rewrite_key(const std::string& key) {
    if (!key.empty()) extra_rewrite_keys_.push_back(key);
  }

 private:
  void seed();
  void write_templates();
  ojson account_record(const Account& a) const;
  std::optional<std::string> signed_in(const std::string& username, const std::string& token);

  ojson get_config(const Form& f);
  ojson send_sms(const Form& f);
  ojson register_(const Form& f);
  ojson login(const Form& f);
  ojson reset_password(const Form& f);
  ojson get_notion_list(const Form& f);
  ojson get_user_data(const Form& f);
  ojson creat_dataset(const Form& f);
  ojson delete_dataset(const Form& f);
  ojson get_invited_detail(const Form& f);
  ojson set_app(const Form& f);
  ojson get_training_data_len(const Form& f);
  ojson recongnize(const ojson& j);
  ojson save_settings(const ojson& j);
  ojson save_links_info(const ojson& j);

  ojson chat_completions(const Request& req);
  ojson knowledge_answer(const Dataset& ds, const std::string& content, const std::string& chat_id);
  ojson data_list(const Request& req);
  ojson push_data(const Request& req);
  ojson update_data(const Request& req);
  ojson delete_data(const Request& req);
  ojson console_login(const Request& req);
  ojson app_detail(const Request& req);
  ojson app_publish(const Request& req);

  std::optional<std::string> key_owner(const std::string& bearer_key);

  Store store_;
  ojson settings_;
  ActionWords words_;
  std::string demo_password_;
  std::string demo_app_key_;
  bool log_sms_ = false;
  mutable std::mutex base_mu_;
  std::string base_url_;
  std::vector<std::string> extra_rewrite_keys_;
  // The spreadsheet templates by path, written once from the settings'
  // "templates".
  std::map<std::string, std::string> templates_;
};

// Classification and rewrite answers of the two helper applications.
std::string classify_scenario(const std::string& prompt);
std::string rewrite_reply(const std::string& text);
// The question text of a question document: `qa_word`, else `gust_question`,
// else the whole content. A content that is no JSON object gives itself.
ojson parse_question_document(const std::string& content);

}  // namespace lq::standin::detail
