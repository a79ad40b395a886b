// The HTTP exchange under LocalRequest: one libcurl easy handle per call.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "json/limits.h"
#include "requset_data/req.h"

namespace lq::requset_data::http {

struct Request {
  std::string method = "GET";
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;  // sent in this order
  std::optional<std::string> body;  // sent as given (also with GET) when set
  double connect_timeout_s = 5;     // 0 = libcurl's default
  double read_timeout_s = 5;        // longest wait for data; 0 = none
  // The bound of the whole exchange, from the start of the call to the
  // last byte of the reply, however the bytes trickle in; 0 = none.
  double total_timeout_s = 0;
  // Whether a redirect is followed. A request that writes (any method but
  // GET) never is: the 3xx is handed over as the reply, so that the caller
  // can tell from what the service holds whether it was carried out.
  std::optional<bool> follow_redirects;  // default: only GET
  // Sent as Accept-Encoding; "" offers every encoding libcurl decodes
  // (gzip, deflate, br, zstd). The body is handed over decoded.
  std::string accept_encoding;
  // The most body bytes taken, counted decoded as they arrive: a longer
  // body ends the exchange as a failed one (kBodyTooLarge) once it passes
  // the bound, with no more of it held than the bound.
  std::size_t body_limit = lq::json::kMaxBytes;
};

// The error of an exchange whose reply body passed its bound (the text of
// Result::error begins with it).
inline constexpr const char* kBodyTooLarge = "Reply body too large";

// Whether an HTTP status is a redirect (3xx).
inline bool is_redirect(long status) { return status >= 300 && status < 400; }

struct Result {
  bool ok = false;
  std::string error;  // why the exchange failed (never holds a header or body)
  // For a failed exchange: whether the request may have reached the server,
  // i.e. the connection stood (TLS included) when it failed. False means it
  // cannot have arrived: no name, no connection, no handshake.
  bool sent = false;
  HttpResponse response;
};

Result perform(const Request& request);

// While an AbortWhen lives, every exchange on its thread ends as a failed
// exchange (promptly, also in the middle of a transfer) once `stop` returns
// true. Scopes nest; the innermost one holds.
class AbortWhen {
 public:
  explicit AbortWhen(std::function<bool()> stop);
  ~AbortWhen();
  AbortWhen(const AbortWhen&) = delete;
  AbortWhen& operator=(const AbortWhen&) = delete;

  // Whether the stop holds now; once it has held, the scope has fired.
  bool requested();
  // Whether an exchange of this scope has been ended by the stop.
  bool fired() const { return fired_; }
  // The innermost scope of the calling thread, or nullptr.
  static AbortWhen* current();

 private:
  std::function<bool()> stop_;
  AbortWhen* outer_;
  bool fired_ = false;
};

// application/x-www-form-urlencoded text of the pairs, in order: UTF-8,
// unreserved characters as they are, a space as "+", everything else
// %XX; a pair whose value is absent is left out.
using FormField = std::pair<std::string, std::optional<std::string>>;
std::string form_encode(const std::vector<FormField>& fields);
std::string url_quote_plus(const std::string& s);

// The charset parameter of a Content-Type value, lower-cased; "" when none.
std::string charset_of(const std::string& content_type);

}  // namespace lq::requset_data::http
