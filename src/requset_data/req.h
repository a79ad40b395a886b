// LocalRequest: the client of the vendor's account service and of the
// knowledge-base / chat-completion service.
//
// Every call is one self-contained HTTP exchange (one libcurl easy handle,
// no cookies, TLS verified, proxy from the environment) and NEVER throws:
// a failed exchange gives the call's fallback result, a fresh value each
// time.
//
// Results are nlohmann::ordered_json. A call that has no result dictionary
// after a failure (get_user_data, get_invited_detail, save_settings,
// get_data_from_collection, get_app_data, get_fast_token) returns the JSON
// value `false` instead;
// test it with `r.is_boolean() && !r.get<bool>()` or simply
// `r == false`.
//
// Thread safety: account-service and knowledge-entry calls keep no state and
// may run on any number of threads at once. The three one-entry answer caches
// of ask_answer / get_emotion_level / rewrite_msg are guarded internally, but
// the reply pipeline is expected to use them one step at a time; an answer
// longer than the deployment's max_answer_chars is not kept in them.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace lq::config {
class Deploy;
}

namespace lq::requset_data {

using ojson = nlohmann::ordered_json;

// A response as the HTTP layer hands it over: content decoding (gzip,
// deflate, zstd) already undone.
struct HttpResponse {
  long status = 0;
  std::string content_type;  // the Content-Type header, "" when absent
  std::string body;          // raw body bytes
};

// How a call's exchange ended, for a caller that has to know whether a
// write may have been carried out although no answer came back.
enum class Delivery {
  none,      // no call was made
  answered,  // the service answered readably (a refusal included)
  not_sent,  // no connection: the request cannot have reached the service
  unknown,   // sent, but no readable answer came (a time-out, a broken
             // transfer, a body that is not JSON, a write answered with a
             // redirect): it may have been carried out
};

// While it lives, notes how the calls made on its thread end (the last one
// counts); the calls' results stay what they are. Scopes nest; the
// innermost one notes.
class DeliveryNote {
 public:
  DeliveryNote();
  ~DeliveryNote();
  DeliveryNote(const DeliveryNote&) = delete;
  DeliveryNote& operator=(const DeliveryNote&) = delete;

  // How the last call of the scope ended; `none` before the first.
  Delivery last() const { return last_; }
  // Whether the last call's answer held bytes that are not UTF-8, read
  // with U+FFFD in their place (only the user record is read so).
  bool repaired() const { return repaired_; }
  // The `msg` of the last call's answer when the service refused (a `code`
  // other than 1), "" otherwise: what a call that gives only `false` was
  // told.
  const std::string& refusal() const { return refusal_; }
  // Notes `d` in the calling thread's innermost scope, if any. LocalRequest
  // notes every call; a test's stand-in for the service may do the same.
  static void record(Delivery d);
  // Notes that the answer just recorded was repaired / was a refusal.
  static void record_repaired();
  static void record_refusal(const std::string& msg);

 private:
  Delivery last_ = Delivery::none;
  bool repaired_ = false;
  std::string refusal_;
  DeliveryNote* outer_;
};

class LocalRequest {
 public:
  // Addresses and the request_key action words from lq::config::current().
  LocalRequest();
  // The same from explicit settings (tests point them at a stand-in):
  // keys account_base_url, fastgpt_base_url, request_key.<call>.
  explicit LocalRequest(const lq::config::Deploy& deploy);
  ~LocalRequest();
  LocalRequest(const LocalRequest&) = delete;
  LocalRequest& operator=(const LocalRequest&) = delete;

  // Root address of the account service, without trailing slash.
  const std::string& base_url() const;
  // Root address of the knowledge-base / chat-completion service.
  const std::string& fastgpt_base_url() const;

  // SHA-256 of the UTF-8 bytes of `s`, 64 lower-case hex digits.
  static std::string hash_str(std::string_view s);
  // Request signature: hash_str(username + action word of `call` + third).
  // `call` is one of "sendsms", "register", "login", "resetpassword";
  // `third` is the sms_type (sendsms) or the password digest (others).
  std::string request_key(const std::string& username, const std::string& call,
                          const std::string& third) const;

  // ---- account service: sign-in and configuration ----
  ojson get_config(const std::string& version, const std::string& agent);
  ojson send_sms(const std::string& username, const std::string& sms_type,
                 const std::vector<std::string>& params, const std::string& target);
  // `register` is a keyword in C++; this is the sign-up call (/register).
  // An empty from_code is sent as "000001".
  ojson register_(const std::string& username, const std::string& password,
                  const std::string& from_code, const std::string& sent_code,
                  const std::string& agent);
  ojson login(const std::string& username, const std::string& password);
  ojson reset_password(const std::string& username, const std::string& password,
                       const std::string& sent_code);
  ojson get_notion_list(const std::string& username, const std::string& version,
                        const std::string& type, const std::string& agent);

  // ---- account service: user data, settings, knowledge bases ----
  // The reply's `user_data` (whatever its type), or false. Bytes of the
  // reply that are not UTF-8 are read as U+FFFD (DeliveryNote::repaired).
  ojson get_user_data(const std::string& username, const std::string& token);
  // The knowledge-base calls hand back the whole reply (code, msg and, for a
  // creation, the new record `user_dataset`) so that a window can show the
  // service's own message. A failed exchange, or a reply without `code` (or
  // a creation's code 1 without the record), gives code -1 with
  // "创建失败，请检查网络" / "删除失败，请检查网络".
  ojson creat_dataset(const std::string& username, const std::string& dataset_name,
                      const std::string& token, const std::string& model,
                      const std::string& prompt, const std::string& system_prompt,
                      const std::string& dataset_prompt);
  ojson delete_dataset(const std::string& username, const std::string& dataset_id,
                       const std::string& token, const std::string& app_id,
                       const std::string& collection_id);
  ojson get_invited_detail(const std::string& username, const std::string& token);  // or false
  // The reply as it came, or code -1 with "网络请求失败".
  ojson set_app(const std::string& username, const std::string& token,
                const std::string& app_id, const std::string& model,
                const std::string& dataset_prompt, const std::string& system_prompt);
  ojson recongnize(const std::string& username, const std::string& token,
                   const std::string& img_base64, const std::string& img_url);
  ojson save_settings(const std::string& username, const ojson& datasets,
                      const ojson& emo_settings, const std::string& token,
                      const ojson& goods_settings, const ojson& keywords,
                      const std::string& settings_string, const std::string& ps,
                      const ojson& default_datasets, const ojson& replace_keywords,
                      const ojson& xianyv_title_links, const ojson& web_cookies);  // or false
  // `index` is sent as given (an integer); `format_titles` a list of texts,
  // or "" for operat "delete".
  ojson save_links_info(const std::string& username, const std::string& token,
                        const ojson& index, const ojson& format_titles,
                        const std::string& info, const std::string& operat);
  ojson get_training_data_len(const std::string& username, const std::string& token,
                              const std::string& collection_id);

  // ---- chat completions ----
  ojson ask_answer(const std::string& key, const std::string& msg, const std::string& chat_id,
                   bool second = false);
  ojson get_emotion_level(const std::string& chat, const std::string& emo_key);
  ojson rewrite_msg(const std::string& chat, const std::string& rewrite_key);

  // The JSON value of a response body, trying the declared character set,
  // then UTF-8, then GBK, then UTF-8 dropping invalid bytes; null when
  // nothing decodes. Throws nlohmann's parse_error when the body is valid
  // UTF-8 but not JSON (the one case where no further decoding is tried).
  static ojson decode_json(const HttpResponse& res);

  // One-entry caches, as {"context": text, "answer": result} (copies).
  ojson cached_context() const;
  ojson emo_cached_context() const;
  ojson rewrite_cached_context() const;

  // ---- knowledge-base entries ----
  ojson get_data_from_collection(const std::string& general_apikey,
                                 const std::string& collectionId, int page_num,
                                 int page_size = 25,
                                 const std::string& search_text = "");  // or false
  ojson add_qa_datas(const std::string& general_apikey, const std::string& collection_id,
                     const ojson& qa_datas);
  ojson change_dataset_data(const std::string& general_apikey, const std::string& data_id,
                            const std::string& q, const std::string& a);
  ojson delete_dataset_data(const std::string& general_apikey, const std::string& data_id);
  // Every entry of a collection, 999 a page; stops at the first failed or
  // empty page and returns what it has.
  ojson get_all_data_from_collection(const std::string& general_apikey,
                                     const std::string& collectionId);
  // Knowledge-service console calls (no caller in the program).
  ojson get_fast_token(const std::string& username, const std::string& password);  // token, or false
  ojson get_app_data(const std::string& token, const std::string& app_id);         // or false
  ojson publish_app(const std::string& token, const std::string& app_id, const ojson& app_data);

  // Tests only: multiplies every time-out, the connect, read and whole-
  // exchange bounds alike (e.g. 0.05 to see a 30-second time-out fire in
  // 1.5 s). Set before the calls start.
  void set_timeout_scale(double scale);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace lq::requset_data

namespace lq {
using requset_data::LocalRequest;
}
