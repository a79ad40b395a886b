/*
 * Sends requests to two HTTP services and turns each outcome into JSON for the caller: an account
 * service taking forms or JSON, and a knowledge and chat service reached with a bearer key or a
 * token cookie. A public method builds its fields and hands them to one of the exchange helpers of
 * Impl, which post them, read the body and note on the calling thread's DeliveryNote how the
 * exchange ended. A failed exchange comes back as an object with code and msg, or as plain false,
 * not as an exception. Chat, emotion and rewrite answers each have a one-entry cache, all three
 * under one mutex that is not held during an exchange.
 */
#include "requset_data/req.h"

#include <cstdio>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <variant>

#include <nlohmann/json.hpp>
#include <sodium.h>

#include "config/deploy.h"
#include "json/limits.h"
#include "json/pyjson.h"
#include "json/text.h"
#include "requset_data/http.h"

namespace lq::requset_data {
namespace {

using http::FormField;
using Form = std::vector<FormField>;

const char* const kNetFail = "网络请求失败";
const char* const kChatFail = "请求失败，请检查网络，可关闭加速器等代理上网工具后重试";
const char* const kEntryFail = "请求失败，请重试或者扫码软件左下角联系";
const char* const kCreateFail = "创建失败，请检查网络";
const char* const kDeleteFail = "删除失败，请检查网络";
const char* const kOldDataset = "知识库版本过低，不支持该功能，请重新创建知识库";
// Written into the request's ai_model field when ask_answer asks a second time.
const char* const kBackupModel = "lanqi_emergency_model";
// Appended directly to the name of the model that failed, which is why it begins in mid-sentence.
const char* const kBackupNote = "模型请求失败或者超时，已使用备用模型重新请求";
const char* const kChatPath = "/api/v1/chat/completions";

// One diagnostic line on standard output, written whole.
void diag(const std::string& line) {
  // The newline is joined on first so that text and line end go out in one fwrite; two calls would
  // let another thread's output fall between them.
  std::string s = line + "\n";
  std::fwrite(s.data(), 1, s.size(), stdout);
  std::fflush(stdout);
}

// Request paths begin with '/', so the base address must not end with one. Several trailing
// slashes all go, and a string of nothing but slashes ends up empty.
std::string strip_slash(std::string url) {
  while (!url.empty() && url.back() == '/') url.pop_back();
  return url;
}

ojson result(int code, const std::string& msg) {
  ojson r = ojson::object();
  r["code"] = code;
  r["msg"] = msg;
  return r;
}

// The empty result member lets a caller read "result" after a failure just as after a success.
ojson chat_failure() {
  ojson r = result(0, kChatFail);
  r["result"] = "";
  return r;
}

// "scheme://host[:port]" -> "host[:port]"
std::string netloc_of(const std::string& url) {
  size_t start = url.find("://");
  start = start == std::string::npos ? 0 : start + 3;
  size_t end = url.find('/', start);
  return url.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

// The body as the HTTP client reads JSON: in the character set the reply
// names, UTF-8 when it names none. Throws on any failure.
ojson client_json(const HttpResponse& res) {
  std::string charset = http::charset_of(res.content_type);
  if (charset.empty() || charset == "utf-8" || charset == "utf8") {
    std::string_view text = res.body;
    // A byte order mark is not part of the JSON text, so it is taken off before parsing. On a body
    // shorter than three bytes substr returns what there is, so no length test is needed.
    if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
    return lq::json::parse_outside(text);
  }
  std::string text;
  if (!lq::text::to_utf8(res.body, charset, text)) {
    // Thrown as the JSON library's own parse error, so that decode_json, which catches
    // ojson::exception, goes on to its other readings as it does for malformed JSON.
    throw ojson::parse_error::create(101, 0, "body does not decode as " + charset, nullptr);
  }
  return lq::json::parse_outside(text);
}

// The body read as client_json does; where its bytes are not all UTF-8 (and
// it names no other character set) each bad byte is read as U+FFFD and
// `repaired` set. Throws on any other failure.
ojson repaired_json(const HttpResponse& res, bool& repaired) {
  repaired = false;
  std::string charset = http::charset_of(res.content_type);
  bool utf8 = charset.empty() || charset == "utf-8" || charset == "utf8";
  // Valid UTF-8 and bodies in another named character set take the strict path, so `repaired`
  // stays false for them.
  if (!utf8 || lq::text::utf8_valid(res.body)) return client_json(res);
  repaired = true;
  // The copy keeps the content type, so client_json chooses the same UTF-8 branch for the mended
  // body.
  HttpResponse fixed = res;
  fixed.body = lq::text::utf8_repair(res.body);
  return client_json(fixed);
}

// Value at a path of object keys and array indexes; throws when absent.
const ojson& at_path(const ojson& v, std::initializer_list<std::variant<const char*, size_t>> path) {
  // The result is a reference into `v`, so the caller must keep `v` alive for as long as it uses
  // it.
  const ojson* node = &v;
  for (const auto& step : path) {
    if (std::holds_alternative<const char*>(step)) {
      const char* key = std::get<const char*>(step);
      // The test has to come first: on a const value, operator[] with an absent key is undefined
      // behaviour in the JSON library, not an exception.
      if (!node->is_object() || !node->contains(key))
        throw std::runtime_error(std::string("reply has no '") + key + "'");
      node = &(*node)[key];
    } else {
      size_t i = std::get<size_t>(step);
      if (!node->is_array() || node->size() <= i)
        throw std::runtime_error("reply has no item " + std::to_string(i));
      node = &(*node)[i];
    }
  }
  return *node;
}

// One remembered exchange: the request text and the complete reply object made for it. `has` tells
// an empty cache from one that holds an empty request text.
struct Cache {
  std::string context;
  ojson answer = "";
  bool has = false;
};

// The innermost living note of this thread. While it is null nobody is listening, and everything
// recorded is dropped.
thread_local DeliveryNote* t_note = nullptr;

// Notes how an exchange ended: answered when its body was read, else by
// whether the request may have reached the service.
void note(const http::Result& r, bool readable) {
  // A request that went out and then timed out has sent set and counts as unknown; one that never
  // left counts as not_sent. A reply that came but could not be read is unknown too, since the
  // service may have acted on it.
  DeliveryNote::record(readable ? Delivery::answered : (r.ok || r.sent) ? Delivery::unknown : Delivery::not_sent);
}

}  // namespace

// Notes nest like a stack: a new one hides the outer one until it is destroyed, and the outer one
// does not see what was recorded meanwhile. They must therefore be destroyed in reverse order, on
// the thread that made them.
DeliveryNote::DeliveryNote() : outer_(t_note) { t_note = this; }
DeliveryNote::~DeliveryNote() { t_note = outer_; }

// Clears the repair mark and the refusal text, so that they describe the latest exchange only. For
// this reason record_repaired and record_refusal have to be called after record, never before it.
void DeliveryNote::record(Delivery d) {
  if (t_note) {
    t_note->last_ = d;
    t_note->repaired_ = false;
    t_note->refusal_.clear();
  }
}

void DeliveryNote::record_repaired() {
  if (t_note) t_note->repaired_ = true;
}

void DeliveryNote::record_refusal(const std::string& msg) {
  if (t_note) t_note->refusal_ = msg;
}

struct LocalRequest::Impl {
  std::string base_url;
  std::string fastgpt_base_url;
  std::string word_sendsms, word_register, word_login, word_resetpassword;
  // Factor on every time-out: 0.1 turns 5 seconds into 0.5.
  double scale = 1.0;

  // Guards the three caches and nothing else. It is not recursive, so keep must not be called
  // while it is held.
  mutable std::mutex cache_mu;
  // Separate entries, so that an emotion or rewrite request does not push out the last chat
  // answer.
  Cache cached, emo_cached, rewrite_cached;
  size_t max_answer_chars = 0;

  // Keeps the answer to `context` for the same request to come, unless its
  // text is longer than any reply a buyer is sent (the reply core cuts
  // it): the cache would hold it for the rest of the run.
  void keep(Cache& cache, const std::string& context, ojson answer, const ojson& text) {
    // `text` is the part whose length counts, `answer` the whole object to store. A value that is
    // not a string is kept without a length test.
    if (text.is_string()) {
      const std::string& t = text.get_ref<const std::string&>();
      // Characters never outnumber bytes, so the cheap size test settles short texts without
      // counting. With a limit of 500, a text of 400 Chinese characters has 1200 bytes, goes on to
      // be counted as 400 and is kept.
      if (t.size() > max_answer_chars && lq::text::utf8_length(t) > max_answer_chars) return;
    }
    // Taken only after the counting, so the lock covers just the replacement of the entry.
    std::lock_guard lk(cache_mu);
    cache = Cache{context, std::move(answer), true};
  }

  ojson cached_chat(Cache& cache, const std::string& key, const std::string& sent,
                    ojson (*decode)(const HttpResponse&));

  // ---- exchange helpers ----
  http::Request make(const std::string& method, const std::string& url, double timeout_s) const {
    http::Request rq;
    rq.method = method;
    rq.url = url;
    // The scale is read for each request, so a change applies from the next request on.
    rq.connect_timeout_s = timeout_s * scale;
    rq.read_timeout_s = timeout_s * scale;
    // The time-out bounds the whole exchange too, however slowly the reply
    // trickles in.
    rq.total_timeout_s = timeout_s * scale;
    return rq;
  }

  // A write redirected elsewhere has not been answered: whether the service
  // carried it out is not known (the caller may read back to tell).
  static bool redirected_write(const http::Request& rq, const http::Result& r) {
    return r.ok && rq.method != "GET" && http::is_redirect(r.response.status);
  }

  // Account-service exchange: the reply object, or nullopt (with `error`).
  // With `repair_text`, a body whose bytes are not all UTF-8 is read with
  // U+FFFD in place of each bad byte, and the thread's DeliveryNote says so.
  std::optional<ojson> account(const std::string& method, const std::string& path,
                               std::optional<Form> form, std::optional<ojson> json,
                               double timeout_s, std::string* error = nullptr,
                               bool repair_text = false) const {
    // A form wins over JSON if both are given. The form travels in the body even for a GET;
    // nothing is added to the query string.
    http::Request rq = make(method, base_url + path, timeout_s);
    if (form) {
      rq.headers.emplace_back("Content-Type", "application/x-www-form-urlencoded");
      rq.body = http::form_encode(*form);
    } else if (json) {
      rq.headers.emplace_back("Content-Type", "application/json");
      rq.body = lq::json::py_dumps(*json);
    }
    http::Result r = http::perform(rq);
    std::string err;
    // Must be tested before r.ok, because a redirect is also a completed exchange and its body
    // would otherwise be read as the answer.
    if (redirected_write(rq, r)) {
      err = "redirected (HTTP " + std::to_string(r.response.status) + ")";
    } else if (r.ok) {
      // The HTTP status plays no part here: an error status with a JSON object as its body still
      // counts as answered, and its code and msg reach the caller.
      try {
        bool repaired = false;
        ojson v = repair_text ? repaired_json(r.response, repaired) : client_json(r.response);
        if (v.is_object()) {
          // Comes before the two calls below, since recording the outcome wipes the repair mark
          // and the refusal text.
          note(r, true);
          if (repaired) DeliveryNote::record_repaired();
          auto code = v.find("code"), msg = v.find("msg");
          // Any code other than the number 1 is a refusal, the text "1" included. Without a code,
          // or with a msg that is not text, nothing is recorded.
          if (code != v.end() && !(code->is_number() && *code == 1) && msg != v.end() && msg->is_string())
            DeliveryNote::record_refusal(msg->get<std::string>());
          return v;
        }
        err = "reply is not a JSON object";
      } catch (const std::exception& e) {
        err = e.what();
      }
    } else {
      err = r.error;
    }
    // Redirects, failed transfers, unreadable bodies and replies that are no object all end here,
    // with the reason in `err`.
    note(r, false);
    if (error) *error = err;
    return std::nullopt;
  }

  // Knowledge-service exchange with a bearer key and a JSON body; the reply
  // read as JSON, or nullopt.
  std::optional<ojson> knowledge(const std::string& method, const std::string& path_and_query,
                                 const std::string& key, const std::optional<ojson>& json,
                                 std::vector<std::pair<std::string, std::string>> extra = {},
                                 const std::string& accept_encoding = "") const {
    http::Request rq = make(method, fastgpt_base_url + path_and_query, 5);
    rq.accept_encoding = accept_encoding;
    // Calls that identify themselves by a token cookie pass an empty key and get no Authorization
    // header.
    if (!key.empty()) rq.headers.emplace_back("Authorization", "Bearer " + key);
    for (auto& h : extra) rq.headers.push_back(std::move(h));
    if (json) {
      bool has_ct = false;
      // The browser headers already bring a Content-Type; without this search the request would
      // carry it twice.
      for (const auto& h : rq.headers) has_ct = has_ct || h.first == "Content-Type";
      if (!has_ct) rq.headers.emplace_back("Content-Type", "application/json");
      rq.body = lq::json::py_dumps(*json);
    }
    http::Result r = http::perform(rq);
    if (r.ok && !redirected_write(rq, r)) {
      try {
        ojson v = client_json(r.response);
        note(r, true);
        // Any JSON value is returned, not only an object as in account, so callers test is_object
        // before looking up members. The HTTP status is not examined either; callers go by the
        // code in the body.
        return v;
      } catch (const std::exception&) {
      }
    }
    // Reached by a failed exchange, a redirected write, and a body that did not parse, which falls
    // out of the empty catch above.
    note(r, false);
    return std::nullopt;
  }

  // One chat-completion post; throws on a failed exchange.
  HttpResponse chat(const std::string& key, const std::string& chat_id,
                    const std::string& content) const {
    http::Request rq = make("POST", fastgpt_base_url + kChatPath, 30);
    rq.headers.emplace_back("Authorization", "Bearer " + key);
    rq.headers.emplace_back("Content-Type", "application/json");
    ojson body = ojson::object();
    body["chatId"] = chat_id;
    body["stream"] = false;
    body["detail"] = false;
    ojson message = ojson::object();
    message["content"] = content;
    message["role"] = "user";
    body["messages"] = ojson::array({message});
    rq.body = lq::json::py_dumps(body);
    http::Result r = http::perform(rq);
    // Counts as answered as soon as a reply has arrived, before anyone parses it. A body that
    // later fails to decode does not change the note.
    note(r, r.ok);
    if (!r.ok) throw std::runtime_error(r.error);
    return r.response;
  }

  // The short set serves the reading of app details; `full` adds the headers used for signing in
  // and publishing. Host is the base address without its scheme and path.
  std::vector<std::pair<std::string, std::string>> browser_headers(bool full) const {
    std::vector<std::pair<std::string, std::string>> h = {
        {"User-Agent",
         "Mozilla/5.0 (Windows NT 10.0; Win64; x64; rv:129.0) Gecko/20100101 Firefox/129.0"},
        {"Content-Type", "application/json"},
        {"Connection", "keep-alive"},
        {"Host", netloc_of(fastgpt_base_url)},
    };
    if (full) {
      h.insert(h.end(), {
                            {"Accept", "application/json, text/plain, */*"},
                            {"Accept-Language", "zh-CN,en-US;q=0.7,en;q=0.3"},
                            {"Origin", fastgpt_base_url},
                            {"Referer", fastgpt_base_url + "/login"},
                            {"Sec-Fetch-Dest", "empty"},
                            {"Sec-Fetch-Mode", "cors"},
                            {"Sec-Fetch-Site", "same-origin"},
                            {"Priority", "u=0"},
                        });
    }
    return h;
  }
};

// ---------------------------------------------------------------- frame

LocalRequest::LocalRequest() : LocalRequest(lq::config::current()) {}

// Everything is copied out of `deploy` once, so later changes to the configuration do not reach an
// object that already exists.
LocalRequest::LocalRequest(const lq::config::Deploy& deploy) : impl_(std::make_unique<Impl>()) {
  impl_->base_url = strip_slash(deploy.get("account_base_url"));
  impl_->fastgpt_base_url = strip_slash(deploy.get("fastgpt_base_url"));
  impl_->max_answer_chars = static_cast<size_t>(lq::config::max_answer_chars(deploy));
  impl_->word_sendsms = deploy.get("request_key.sendsms");
  impl_->word_register = deploy.get("request_key.register");
  impl_->word_login = deploy.get("request_key.login");
  impl_->word_resetpassword = deploy.get("request_key.resetpassword");
}

// Defined here and not in the header because unique_ptr can only destroy Impl where its full
// definition is visible.
LocalRequest::~LocalRequest() = default;

const std::string& LocalRequest::base_url() const { return impl_->base_url; }
const std::string& LocalRequest::fastgpt_base_url() const { return impl_->fastgpt_base_url; }
void LocalRequest::set_timeout_scale(double scale) { impl_->scale = scale; }

// The digest has 32 bytes, which gives 64 lower-case hex digits; the buffer has one more place for
// the terminating zero that sodium_bin2hex writes.
std::string LocalRequest::hash_str(std::string_view s) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(s.data()), s.size());
  char hex[crypto_hash_sha256_BYTES * 2 + 1];
  sodium_bin2hex(hex, sizeof hex, digest, sizeof digest);
  return std::string(hex);
}

// Hashes the three parts joined in this order with no separator. `third` is the SMS type for
// sendsms and the password for the other calls. An unknown `call` leaves the word empty and still
// yields a hash.
std::string LocalRequest::request_key(const std::string& username, const std::string& call,
                                      const std::string& third) const {
  std::string word;
  if (call == "sendsms") word = impl_->word_sendsms;
  else if (call == "register") word = impl_->word_register;
  else if (call == "login") word = impl_->word_login;
  else if (call == "resetpassword") word = impl_->word_resetpassword;
  return hash_str(username + word + third);
}

// ---------------------------------------------------------------- sign-in and configuration

ojson LocalRequest::get_config(const std::string& version, const std::string& agent) {
  Form f = {{"version", version}, {"agent", agent}};
  if (auto r = impl_->account("GET", "/getconfig", f, std::nullopt, 5)) return *r;
  // Code 2 marks an exchange without a usable reply, here and in the sign-in calls; many later
  // methods use -1 for the same case.
  return result(2, kNetFail);
}

ojson LocalRequest::send_sms(const std::string& username, const std::string& sms_type,
                             const std::vector<std::string>& params, const std::string& target) {
  Form f = {{"username", username},
            {"sms_type", sms_type},
            {"request_key", request_key(username, "sendsms", sms_type)}};
  // Adds one field per entry under the same name: the entries "a" and "b" send params twice, in
  // that order. An empty list sends none.
  for (const auto& p : params) f.emplace_back("params", p);
  f.emplace_back("target", target);
  auto r = impl_->account("POST", "/sendsms", f, std::nullopt, 5);
  ojson out = r ? *r : result(2, kNetFail);
  // Only the outcome goes to the diagnostic line, never what else the
  // service put into its reply.
  ojson shown = ojson::object();
  // A reply without a code or msg is shown with null in its place, since neither is certain to be
  // there.
  shown["code"] = out.contains("code") ? out["code"] : ojson();
  shown["msg"] = out.contains("msg") ? out["msg"] : ojson();
  diag(shown.dump());
  return out;
}

namespace {
// Carries blank insert_user and token members, so that code handling a sign-in can read them
// without first testing for failure.
ojson signin_failure() {
  ojson r = result(2, kNetFail);
  r["insert_user"] = "";
  r["token"] = "";
  return r;
}
}  // namespace

ojson LocalRequest::register_(const std::string& username, const std::string& password,
                              const std::string& from_code, const std::string& sent_code,
                              const std::string& agent) {
  Form f = {{"username", username},
            {"password", password},
            {"from_code", from_code.empty() ? std::string("000001") : from_code},
            {"request_key", request_key(username, "register", password)},
            {"sent_code", sent_code},
            {"agent", agent}};
  if (auto r = impl_->account("POST", "/register", f, std::nullopt, 5)) return *r;
  return signin_failure();
}

ojson LocalRequest::login(const std::string& username, const std::string& password) {
  Form f = {{"username", username},
            {"password", password},
            {"request_key", request_key(username, "login", password)}};
  if (auto r = impl_->account("POST", "/login", f, std::nullopt, 5)) return *r;
  return signin_failure();
}

ojson LocalRequest::reset_password(const std::string& username, const std::string& password,
                                   const std::string& sent_code) {
  Form f = {{"username", username},
            {"password", password},
            {"request_key", request_key(username, "resetpassword", password)},
            {"sent_code", sent_code}};
  if (auto r = impl_->account("POST", "/resetpassword", f, std::nullopt, 5)) return *r;
  return result(2, kNetFail);
}

ojson LocalRequest::get_notion_list(const std::string& username, const std::string& version,
                                    const std::string& type, const std::string& agent) {
  Form f = {{"username", username}, {"type", type}, {"version", version}, {"agent", agent}};
  if (auto r = impl_->account("GET", "/getnotionlist", f, std::nullopt, 2)) return *r;
  ojson out = result(-1, kNetFail);
  // The empty array lets a caller loop over notion_list after a failure too.
  out["notion_list"] = ojson::array();
  return out;
}

// ---------------------------------------------------------------- user data, settings, knowledge bases

namespace {
// False covers both a failed exchange and a reply without the member, such as {"code": 0, "msg":
// "x"}. To tell them apart a caller needs a DeliveryNote, which holds the outcome and the refusal
// text. A member that is present is passed on as it is, even null.
ojson member_or_false(const std::optional<ojson>& r, const char* key) {
  if (r && r->contains(key)) return (*r)[key];
  return ojson(false);
}
}  // namespace

ojson LocalRequest::get_user_data(const std::string& username, const std::string& token) {
  Form f = {{"username", username}, {"token", token}};
  // The one call that asks for text repair: a single bad byte in the stored data then costs one
  // character and not the whole record. The DeliveryNote tells the caller that the text was
  // altered.
  return member_or_false(impl_->account("POST", "/getuserdata", f, std::nullopt, 5, nullptr, true), "user_data");
}

ojson LocalRequest::creat_dataset(const std::string& username, const std::string& dataset_name,
                                  const std::string& token, const std::string& model,
                                  const std::string& prompt, const std::string& system_prompt,
                                  const std::string& dataset_prompt) {
  Form f = {{"username", username},  {"dataset_name", dataset_name},
            {"token", token},        {"model", model},
            {"prompt", prompt},      {"system_prompt", system_prompt},
            {"dataset_prompt", dataset_prompt}};
  auto r = impl_->account("POST", "/creatdataset", f, std::nullopt, 5);
  // A refusal goes back with the service's code and msg; a success only
  // counts with the new record in it.
  if (r && r->contains("code")) {
    auto d = r->find("user_dataset");
    // Only the number 1 counts as created. With code 1 but no user_dataset object the caller gets
    // the creation failure below; with code 0 the service's reply goes back untouched.
    bool created = (*r)["code"] == 1;
    if (!created || (d != r->end() && d->is_object())) return *r;
  }
  return result(-1, kCreateFail);
}

ojson LocalRequest::delete_dataset(const std::string& username, const std::string& dataset_id,
                                   const std::string& token, const std::string& app_id,
                                   const std::string& collection_id) {
  Form f = {{"username", username},
            {"dataset_id", dataset_id},
            {"token", token},
            {"app_id", app_id},
            {"collection_id", collection_id}};
  auto r = impl_->account("POST", "/deletedataset", f, std::nullopt, 5);
  // A reply object without a code tells nothing about the outcome and is treated like a failed
  // exchange.
  if (r && r->contains("code")) return *r;
  return result(-1, kDeleteFail);
}

ojson LocalRequest::get_invited_detail(const std::string& username, const std::string& token) {
  Form f = {{"username", username}, {"token", token}};
  return member_or_false(impl_->account("GET", "/getinviteddetail", f, std::nullopt, 5),
                         "invited_detail");
}

ojson LocalRequest::set_app(const std::string& username, const std::string& token,
                            const std::string& app_id, const std::string& model,
                            const std::string& dataset_prompt, const std::string& system_prompt) {
  Form f = {{"username", username},           {"token", token},
            {"app_id", app_id},               {"model", model},
            {"system_prompt", system_prompt}, {"dataset_prompt", dataset_prompt}};
  if (auto r = impl_->account("GET", "/setapp", f, std::nullopt, 5)) return *r;
  return result(-1, kNetFail);
}

ojson LocalRequest::recongnize(const std::string& username, const std::string& token,
                               const std::string& img_base64, const std::string& img_url) {
  ojson j = ojson::object();
  j["username"] = username;
  j["token"] = token;
  j["img_base64"] = img_base64;
  j["img_url"] = img_url;
  // Sent as JSON, and with 50 seconds the longest time-out among these requests.
  if (auto r = impl_->account("POST", "/recongnize", std::nullopt, j, 50)) return *r;
  ojson out = result(-1, "服务器请求错误，请重试");
  out["img_content"] = "识别失败";
  return out;
}

ojson LocalRequest::save_settings(const std::string& username, const ojson& datasets,
                                  const ojson& emo_settings, const std::string& token,
                                  const ojson& goods_settings, const ojson& keywords,
                                  const std::string& settings_string, const std::string& ps,
                                  const ojson& default_datasets, const ojson& replace_keywords,
                                  const ojson& xianyv_title_links, const ojson& web_cookies) {
  ojson j = ojson::object();
  j["username"] = username;
  j["token"] = token;
  j["datasets"] = datasets;
  j["goods_settings"] = goods_settings;
  j["emo_settings"] = emo_settings;
  j["keywords"] = keywords;
  j["settings_string"] = settings_string;
  j["ps"] = ps;
  j["default_datasets"] = default_datasets;
  j["replace_keywords"] = replace_keywords;
  j["xianyv_title_links"] = xianyv_title_links;
  j["web_cookies"] = web_cookies;
  std::string err;
  // `err` is filled only when no reply object came back. The caller receives plain false, so the
  // reason appears on the diagnostic line alone.
  if (auto r = impl_->account("POST", "/savesettings", std::nullopt, j, 5, &err)) return *r;
  diag("请求出错：" + err);
  return ojson(false);
}

ojson LocalRequest::save_links_info(const std::string& username, const std::string& token,
                                    const ojson& index, const ojson& format_titles,
                                    const std::string& info, const std::string& operat) {
  ojson j = ojson::object();
  j["username"] = username;
  j["token"] = token;
  j["index"] = index;
  j["format_titles"] = format_titles;
  j["info"] = info;
  j["operat"] = operat;
  if (auto r = impl_->account("POST", "/savelinksinfo", std::nullopt, j, 5)) return *r;
  return result(-1, "保存失败，可能是网络原因，请重试。或扫码左下角联系我们");
}

ojson LocalRequest::get_training_data_len(const std::string& username, const std::string& token,
                                          const std::string& collection_id) {
  Form f = {{"username", username}, {"collection_id", collection_id}, {"token", token}};
  if (auto r = impl_->account("GET", "/gettraningdatalen", f, std::nullopt, 5)) return *r;
  ojson out = result(-1, "服务器请求失败");
  // A failure gives 999 and not 0, so it cannot be mistaken for an empty training queue by its
  // number.
  out["training_len"] = 999;
  return out;
}

// ---------------------------------------------------------------- chat completions

ojson LocalRequest::decode_json(const HttpResponse& res) {
  // A body past the bounds of JSON from outside is no reply in any
  // character set: it fails as a text that is not JSON does, without a
  // second reading.
  if (std::string_view why = lq::json::refusal(res.body); !why.empty()) {
    diag(std::string("JSON 解析失败: ") + std::string(why));
    throw ojson::parse_error::create(101, 0, std::string(why), nullptr);
  }
  // First reading, in the character set the reply names. If it fails, the bytes are tried as
  // UTF-8, then as GBK, then as UTF-8 without the invalid bytes.
  try {
    ojson v = client_json(res);
    diag("解析成功:" + v.dump());
    return v;
  } catch (const ojson::exception& e) {
    diag(std::string("JSON 解析失败: ") + e.what());
  }
  // Helps when the reply names the wrong character set but its bytes are valid UTF-8. If this text
  // does not parse, the JSON itself is bad and another character set would not mend it, so the
  // error goes out.
  if (lq::text::utf8_valid(res.body)) {
    ojson v = lq::json::parse_outside(res.body);  // a parse error goes to the caller
    diag("手动解析成功 (UTF-8):" + v.dump());
    return v;
  }
  diag("UTF-8 解码失败: invalid UTF-8 bytes");
  try {
    std::string text;
    // The GBK bytes C4 E3, for example, are the character 你 but not valid UTF-8, because E3 cannot
    // follow C4 there.
    if (!lq::text::to_utf8(res.body, "GBK", text))
      throw std::runtime_error("'gbk' codec can't decode the body");
    ojson v = lq::json::parse_outside(text);
    diag("手动解析成功 (GBK):" + v.dump());
    return v;
  } catch (const std::exception& e) {
    diag(std::string("GBK 解码失败: ") + e.what());
  }
  try {
    // The last resort loses characters, so it comes after every reading that keeps the text whole.
    ojson v = lq::json::parse_outside(lq::text::utf8_drop_invalid(res.body));
    diag("手动解析成功 (UTF-8 忽略非法字符):" + v.dump());
    return v;
  } catch (const std::exception& e) {
    diag(std::string("最终解析失败: ") + e.what());
  }
  // Null is no exception, but the callers' at_path lookup of "choices" throws on it, which leads
  // to the same failure handling.
  return ojson();
}

ojson LocalRequest::ask_answer(const std::string& key, const std::string& msg,
                               const std::string& chat_id, bool second) {
  {
    // The block releases the lock before the exchange, which can take many seconds. The match is
    // on msg alone; key and chat_id play no part in it.
    std::lock_guard lk(impl_->cache_mu);
    if (impl_->cached.has && msg == impl_->cached.context) return impl_->cached.answer;
  }
  std::string error;
  try {
    // A failed post, an unreadable body, a missing member and an unusable answer all throw, so one
    // catch below leads each of them to the backup model.
    ojson body = decode_json(impl_->chat(key, chat_id, msg));
    const ojson& content = at_path(body, {"choices", size_t{0}, "message", "content"});
    if (!content.is_string()) throw std::runtime_error("answer is not a text");
    const std::string& text = content.get_ref<const std::string&>();
    // Decided by a plain text search, before any parsing. An answer taken this way is returned
    // with a notice in quote and is not cached here.
    if (!lq::text::contains(text, "ai_reply")) {
      // A knowledge base made before structured answers: the text is the reply.
      ojson answer = ojson::object();
      answer["ai_reply"] = text;
      answer["quote"] = ojson::array({kOldDataset});
      ojson out = result(1, "ok");
      out["result"] = std::move(answer);
      return out;
    }
    // The content is a string that itself holds JSON, hence a second parse after that of the reply
    // body.
    ojson answer = lq::json::parse_outside(text);
    const ojson& reply_v = at_path(answer, {"ai_reply"});
    if (!reply_v.is_string()) throw std::runtime_error("ai_reply is not a text");
    std::string reply = reply_v.get<std::string>();
    // Turns Markdown links into plain text: "[店铺](abc)" becomes "店铺：abc " and loses the trailing
    // space below. Once one "](" is found, every ")" and "[" in the reply is replaced, also
    // outside links.
    if (lq::text::contains(reply, "](")) {
      reply = lq::text::replace_all(reply, "](", "：");
      reply = lq::text::replace_all(reply, ")", " ");
      reply = lq::text::replace_all(reply, "[", "");
    }
    // Has to precede the line below, because back() on an empty string is undefined.
    if (reply.empty()) throw std::runtime_error("ai_reply is empty");
    if (reply.back() == '/') reply.pop_back();
    answer["ai_reply"] = lq::text::py_strip(reply);

    // Differs from the direct reply only in msg, which lets a caller recognise an answer from the
    // cache.
    ojson cached = result(1, "hit cache");
    cached["result"] = answer;
    impl_->keep(impl_->cached, msg, std::move(cached), answer["ai_reply"]);
    ojson out = result(1, "ok");
    out["result"] = std::move(answer);
    return out;
  } catch (const std::exception& e) {
    error = e.what();
  }
  diag("ask answer error:\n" + error);
  // Ends the recursion: a call posts at most twice, once with the given model and once with the
  // backup.
  if (second) return chat_failure();

  // Ask again with the backup model.
  ojson doc;
  try {
    // The model can only be exchanged if msg is a JSON object with an ai_model member; for any
    // other text the failure is final.
    doc = lq::json::parse_outside(msg);
  } catch (const std::exception&) {
    return chat_failure();
  }
  if (!doc.is_object() || !doc.contains("ai_model")) return chat_failure();
  const ojson& model_v = doc["ai_model"];
  // Copied out before the next line overwrites the member that model_v refers to. A name that is
  // not text is shown as its JSON form.
  std::string failed_model = model_v.is_string() ? model_v.get<std::string>() : lq::json::py_dumps(model_v);
  doc["ai_model"] = kBackupModel;
  // Each apostrophe becomes a backslash and a double quote, which inside a JSON string reads as an
  // escaped quote: "it's" becomes "it\"s" and the text still parses.
  std::string backup_msg = lq::text::replace_all(lq::json::py_dumps(doc), "'", "\\\"");
  ojson res = ask_answer(key, backup_msg, chat_id, true);
  if (res.contains("code") && res["code"] == 1) {
    // Stored before code and msg are changed, so the entry keeps code 1. Its key is the backup
    // text, so a repeat of the original msg does not match it and tries the first model again.
    impl_->keep(impl_->cached, backup_msg, res, res["result"]["ai_reply"]);
    // Code 2 means answered, but by the backup model. If the backup failed as well, its code 0
    // goes back unchanged.
    res["code"] = 2;
    res["msg"] = failed_model + kBackupNote;
  }
  return res;
}

// A classification or rewrite request ("emolevel" conversation) with its
// one-entry cache: the same text is answered from the cache. `decode` reads
// the reply body.
ojson LocalRequest::Impl::cached_chat(Cache& cache, const std::string& key, const std::string& sent,
                                      ojson (*decode)(const HttpResponse&)) {
  {
    // Released before the exchange, so two threads with the same new text may both ask; the later
    // answer then stays in the cache.
    std::lock_guard lk(cache_mu);
    if (cache.has && sent == cache.context) return cache.answer;
  }
  try {
    ojson body = decode(chat(key, "emolevel", sent));
    // Copied, since it goes into both the cache entry and the reply. Its type is not checked: a
    // value that is not text is passed on as it is.
    ojson text = at_path(body, {"choices", size_t{0}, "message", "content"});
    ojson cached = result(1, "hit cache");
    cached["result"] = text;
    keep(cache, sent, std::move(cached), text);
    ojson out = result(1, "ok");
    out["result"] = std::move(text);
    return out;
  } catch (const std::exception&) {
    // There is no second try with a backup model here, unlike in ask_answer.
    return chat_failure();
  }
}

ojson LocalRequest::get_emotion_level(const std::string& chat, const std::string& emo_key) {
  // Uses the tolerant decoder, so a body in a wrongly named character set can still be read.
  return impl_->cached_chat(impl_->emo_cached, emo_key, chat, &LocalRequest::decode_json);
}

ojson LocalRequest::rewrite_msg(const std::string& chat, const std::string& rewrite_key) {
  // The replaced text is both what is sent and what the cache compares, so rewrite_cached_context
  // shows it and not the caller's text. The strict decoder is used: a body that fails in its named
  // character set is a failure.
  return impl_->cached_chat(impl_->rewrite_cached, rewrite_key,
                            lq::text::replace_all(chat, "你：", "客服机器人："), &client_json);
}

namespace {
// Reads the entry without locking, so the caller must hold cache_mu. Before the first answer both
// members are empty strings.
ojson cache_record(const Cache& c) {
  ojson r = ojson::object();
  r["context"] = c.context;
  r["answer"] = c.answer;
  return r;
}
}  // namespace

ojson LocalRequest::cached_context() const {
  std::lock_guard lk(impl_->cache_mu);
  return cache_record(impl_->cached);
}
ojson LocalRequest::emo_cached_context() const {
  std::lock_guard lk(impl_->cache_mu);
  return cache_record(impl_->emo_cached);
}
ojson LocalRequest::rewrite_cached_context() const {
  std::lock_guard lk(impl_->cache_mu);
  return cache_record(impl_->rewrite_cached);
}

// ---------------------------------------------------------------- knowledge-base entries

ojson LocalRequest::get_data_from_collection(const std::string& general_apikey,
                                             const std::string& collectionId, int page_num,
                                             int page_size, const std::string& search_text) {
  ojson j = ojson::object();
  j["pageNum"] = page_num;
  j["pageSize"] = page_size;
  j["collectionId"] = collectionId;
  j["searchText"] = search_text;
  auto r = impl_->knowledge("POST", "/api/core/dataset/data/list", general_apikey, j);
  // Hands back only the data member; a missing or null one gives false, the same as a failed
  // exchange.
  if (r && r->is_object() && r->contains("data") && !(*r)["data"].is_null()) return (*r)["data"];
  return ojson(false);
}

namespace {
bool code_is_200(const ojson& r) {
  return r.contains("code") && r["code"].is_number() && r["code"] == 200;
}
}  // namespace

ojson LocalRequest::add_qa_datas(const std::string& general_apikey,
                                 const std::string& collection_id, const ojson& qa_datas) {
  ojson j = ojson::object();
  j["collectionId"] = collection_id;
  j["trainingMode"] = "chunk";
  j["data"] = qa_datas;
  auto r = impl_->knowledge("POST", "/api/core/dataset/data/pushData", general_apikey, j);
  try {
    if (r && r->is_object()) {
      // Read before the code is looked at: a reply without data.insertLen, even one with code 200,
      // throws and ends in the -1 result below.
      ojson insert_len = at_path(*r, {"data", "insertLen"});
      ojson out = code_is_200(*r) ? result(1, "成功") : ojson::object();
      if (!code_is_200(*r)) {
        // Code 0 means the service answered and declined; -1 means no usable answer.
        out["code"] = 0;
        out["msg"] = at_path(*r, {"statusText"});
      }
      out["insert_len"] = std::move(insert_len);
      return out;
    }
  } catch (const std::exception&) {
  }
  ojson out = result(-1, kEntryFail);
  out["insert_len"] = 0;
  return out;
}

namespace {
ojson entry_result(const std::optional<ojson>& r) {
  try {
    if (r && r->is_object()) {
      if (code_is_200(*r)) return result(1, "成功");
      // The value is not used; the call throws when the code is absent, which leads to the -1
      // result. With {"code": 500, "message": "x"} the caller gets code 0 and msg "x".
      at_path(*r, {"code"});
      ojson out = ojson::object();
      out["code"] = 0;
      out["msg"] = at_path(*r, {"message"});
      return out;
    }
  } catch (const std::exception&) {
  }
  return result(-1, kEntryFail);
}
}  // namespace

ojson LocalRequest::change_dataset_data(const std::string& general_apikey,
                                        const std::string& data_id, const std::string& q,
                                        const std::string& a) {
  ojson j = ojson::object();
  j["id"] = data_id;
  j["q"] = q;
  j["a"] = a;
  return entry_result(impl_->knowledge("PUT", "/api/core/dataset/data/update", general_apikey, j));
}

ojson LocalRequest::delete_dataset_data(const std::string& general_apikey,
                                        const std::string& data_id) {
  // The id is encoded because it is part of the query. There is no body, so no Content-Type is set
  // either.
  return entry_result(impl_->knowledge(
      "DELETE", "/api/core/dataset/data/delete?id=" + http::url_quote_plus(data_id),
      general_apikey, std::nullopt));
}

ojson LocalRequest::get_all_data_from_collection(const std::string& general_apikey,
                                                 const std::string& collectionId) {
  ojson all = ojson::array();
  for (int page = 1;; ++page) {
    // Pages count from 1 with up to 999 entries each. For a total of 1500, page 1 brings 999 and
    // page 2 the other 501, and the loop ends without asking for a third.
    ojson got = get_data_from_collection(general_apikey, collectionId, page, 999);
    // Also catches the false of a failed page; the entries gathered so far are returned then.
    if (!got.is_object() || !got.contains("data") || !got["data"].is_array() ||
        got["data"].empty())
      return all;
    for (const auto& item : got["data"]) all.push_back(item);
    // Without a numeric total there is nothing to compare with, so the loop stops after the
    // current page.
    if (!got.contains("total") || !got["total"].is_number() ||
        static_cast<double>(all.size()) >= got["total"].get<double>())
      return all;
  }
}

ojson LocalRequest::get_fast_token(const std::string& username, const std::string& password) {
  ojson j = ojson::object();
  j["username"] = username;
  j["password"] = password;
  auto r = impl_->knowledge("POST", "/api/support/user/account/loginByPassword", "", j,
                            impl_->browser_headers(true), "gzip, deflate, br, zstd");
  try {
    // A reply without data.token, such as a refused sign-in, throws and becomes false, just like a
    // failed exchange.
    if (r) return at_path(*r, {"data", "token"});
  } catch (const std::exception&) {
  }
  return ojson(false);
}

ojson LocalRequest::get_app_data(const std::string& token, const std::string& app_id) {
  auto headers = impl_->browser_headers(false);
  // The token from get_fast_token goes along as a cookie; the empty key below keeps the
  // Authorization header out.
  headers.emplace_back("Cookie", "token=" + token);
  auto r = impl_->knowledge("GET", "/api/core/app/detail?appId=" + http::url_quote_plus(app_id),
                            "", std::nullopt, headers);
  if (r && r->is_object() && r->contains("data")) return (*r)["data"];
  return ojson(false);
}

ojson LocalRequest::publish_app(const std::string& token, const std::string& app_id,
                                const ojson& app_data) {
  try {
    ojson j = ojson::object();
    // A part missing from app_data throws here, before anything is sent. The caller then gets the
    // network message at the end, and no delivery outcome is recorded.
    j["chatConfig"] = at_path(app_data, {"chatConfig"});
    j["edges"] = at_path(app_data, {"edges"});
    // The app's "modules" are sent under the name "nodes".
    j["nodes"] = at_path(app_data, {"modules"});
    j["type"] = at_path(app_data, {"type"});
    j["version"] = at_path(app_data, {"version"});
    auto headers = impl_->browser_headers(true);
    headers.emplace_back("Cookie", "token=" + token);
    auto r = impl_->knowledge("POST",
                              "/api/core/app/version/publish?appId=" + http::url_quote_plus(app_id),
                              "", j, headers, "gzip, deflate, br, zstd");
    if (r && r->is_object()) {
      if (code_is_200(*r)) return result(1, "ok");
      ojson out = ojson::object();
      // Passes the service's own code on, where entry_result would turn it into 0.
      out["code"] = at_path(*r, {"code"});
      out["msg"] = at_path(*r, {"message"});
      return out;
    }
  } catch (const std::exception&) {
  }
  return result(0, "网络错误请重试");
}

}  // namespace lq::requset_data
