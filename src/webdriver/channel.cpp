/*
 * Carries WebDriver commands to a driver over HTTP with libcurl and turns each answer into its
 * "value" or a WebDriverError. Session commands, requests without a session and the one-off
 * driver_request() all end in perform(), which sets the handle up afresh, runs the exchange and
 * sorts the outcome. A Channel keeps one handle and holds its mutex for the whole exchange, so
 * calls from several threads run one after another. The session id must be set before command()
 * will send anything.
 */
#include "webdriver/channel.h"

#include <curl/curl.h>

#include <utility>

#include "json/limits.h"
#include "webdriver/error.h"

namespace lq::webdriver::detail {
namespace {

std::once_flag g_curl_once;

// libcurl takes a return value other than size * n as a write error and aborts the transfer.
size_t collect(char* data, size_t size, size_t n, void* out) {
  static_cast<std::string*>(out)->append(data, size * n);
  return size * n;
}

// The error answer of a driver: {"value": {"error": ..., "message": ...}}.
[[noreturn]] void throw_error_answer(long status, const std::string& body) {
  // A body that is out of bounds or broken gives a non-object here and ends in the plain HTTP
  // status error below.
  auto doc = lq::json::within_bounds(body) ? nlohmann::json::parse(body, nullptr, false) : nlohmann::json();
  if (doc.is_object() && doc.contains("value") && doc["value"].is_object() && doc["value"].contains("error") &&
      doc["value"]["error"].is_string()) {
    std::string code = doc["value"]["error"].get<std::string>();
    std::string message;
    if (doc["value"].contains("message") && doc["value"]["message"].is_string())
      message = doc["value"]["message"].get<std::string>();
    // Puts the code in front unless the message already starts with it: "no such element" with
    // "not found" gives "no such element: not found". An empty message leaves the code alone.
    std::string text = message.rfind(code, 0) == 0 ? message : message.empty() ? code : code + ": " + message;
    throw WebDriverError(kind_of_w3c_error(code), text, code);
  }
  throw WebDriverError(ErrorKind::unknown, "driver answered HTTP " + std::to_string(status) + " without a WebDriver error");
}

nlohmann::json perform(CURL* h, bool keep_alive, const std::string& url, const char* method,
                       const nlohmann::json* body, long timeout_ms) {
  std::string out;
  std::string payload;
  // Drops the options of the previous exchange, such as its method and body, but keeps the open
  // connection for reuse.
  curl_easy_reset(h);
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_PROXY, "");  // the driver is on this machine: never through a proxy
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, 10000L);
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, timeout_ms);
  curl_easy_setopt(h, CURLOPT_FORBID_REUSE, keep_alive ? 0L : 1L);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &out);
  struct curl_slist* headers = nullptr;
  headers = curl_slist_append(headers, "Accept: application/json");
  std::string m = method;
  if (m == "POST") {
    // CURLOPT_POSTFIELDS stores the pointer without copying, so payload is declared at function
    // level to live until curl_easy_perform() returns. Invalid UTF-8 is replaced, where dump()
    // would otherwise throw.
    payload = body ? body->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) : "{}";
    headers = curl_slist_append(headers, "Content-Type: application/json;charset=utf-8");
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, payload.c_str());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE, static_cast<long>(payload.size()));
  } else if (m != "GET") {
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, method);
  }
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
  CURLcode rc = curl_easy_perform(h);
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  // The handle can outlive this call, so it must let go of the list before the list is freed.
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, nullptr);
  curl_slist_free_all(headers);

  if (rc == CURLE_COULDNT_CONNECT)
    throw WebDriverError(ErrorKind::connection_refused, "no WebDriver driver answers at " + url);
  if (rc == CURLE_OPERATION_TIMEDOUT)
    throw WebDriverError(ErrorKind::timeout, "the WebDriver driver did not answer in time (" + std::string(method) + " " + url + ")");
  if (rc != CURLE_OK)
    throw WebDriverError(ErrorKind::unknown, std::string("exchange with the WebDriver driver failed: ") + curl_easy_strerror(rc));
  // Redirects are not followed, so a 3xx status ends here as an error as well.
  if (status < 200 || status >= 300) throw_error_answer(status, out);
  // Script results carry what a page built; a page cannot make them deep
  // enough to exhaust the stack of whoever walks them.
  auto doc = lq::json::within_bounds(out) ? nlohmann::json::parse(out, nullptr, false)
                                         : nlohmann::json(nlohmann::json::value_t::discarded);
  if (doc.is_discarded() || !doc.is_object())
    throw WebDriverError(ErrorKind::unknown, "the WebDriver driver's answer is not a JSON object");
  return doc.contains("value") ? doc["value"] : nlohmann::json();
}

}  // namespace

// Paths begin with "/", so trailing slashes of the base go. A failed curl_easy_init() does not
// throw here; it leaves curl_ null, and the first command or request reports it.
Channel::Channel(std::string base_url, bool keep_alive) : base_(std::move(base_url)), keep_alive_(keep_alive) {
  while (!base_.empty() && base_.back() == '/') base_.pop_back();
  std::call_once(g_curl_once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  curl_ = curl_easy_init();
}

Channel::~Channel() {
  if (curl_) curl_easy_cleanup(static_cast<CURL*>(curl_));
}

// Waits for a running exchange to finish and applies from the next one on. Fractions of a
// millisecond are cut, and libcurl takes 0 as no limit.
void Channel::set_timeout(double seconds) {
  std::lock_guard lk(mu_);
  timeout_ms_ = static_cast<long>(seconds * 1000);
}

std::optional<std::string> Channel::session() const {
  std::lock_guard lk(mu_);
  return session_;
}

void Channel::set_session(std::optional<std::string> id) {
  std::lock_guard lk(mu_);
  session_ = std::move(id);
}

void Channel::set_hook(Hook h) {
  std::lock_guard lk(mu_);
  hook_ = std::move(h);
}

nlohmann::json Channel::command(const char* method, const std::string& path, const nlohmann::json* body) {
  std::lock_guard lk(mu_);
  // Runs with mu_ held, and mu_ is not recursive: a hook must not call back into this channel, or
  // it deadlocks.
  if (hook_) hook_(method, path);
  if (!session_) throw WebDriverError(ErrorKind::invalid_session, "the WebDriver session has ended", "invalid session id");
  if (!curl_) throw WebDriverError(ErrorKind::unknown, "no HTTP handle for the WebDriver driver");
  return perform(static_cast<CURL*>(curl_), keep_alive_, base_ + "/session/" + *session_ + path, method, body,
                 timeout_ms_);
}

// Needs no session id and skips the hook, so the opening of a session is not reported to it.
nlohmann::json Channel::request(const char* method, const std::string& path, const nlohmann::json* body) {
  std::lock_guard lk(mu_);
  if (!curl_) throw WebDriverError(ErrorKind::unknown, "no HTTP handle for the WebDriver driver");
  return perform(static_cast<CURL*>(curl_), keep_alive_, base_ + path, method, body, timeout_ms_);
}

nlohmann::json driver_request(const std::string& base_url, const char* method, const std::string& path,
                              const nlohmann::json* body, long timeout_ms) {
  std::call_once(g_curl_once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  CURL* h = curl_easy_init();
  if (!h) throw WebDriverError(ErrorKind::unknown, "no HTTP handle for the WebDriver driver");
  // perform() reports failures by throwing and nothing owns the raw handle, so both ways out have
  // to free it.
  try {
    auto v = perform(h, false, base_url + path, method, body, timeout_ms);
    curl_easy_cleanup(h);
    return v;
  } catch (...) {
    curl_easy_cleanup(h);
    throw;
  }
}

}  // namespace lq::webdriver::detail
