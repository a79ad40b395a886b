#include "requset_data/http.h"

#include <algorithm>
#include <chrono>
#include <functional>
#include <mutex>

#include <curl/curl.h>

namespace lq::requset_data::http {
namespace {

void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// The transfer's state as the wait loop sees it: the read time-out counts
// from the last moment anything moved (the connection standing, a byte sent
// or received), so it runs exactly while the request waits for reply data.
struct Transfer {
  CURL* curl = nullptr;
  std::string body;
  std::size_t body_limit = 0;
  bool too_large = false;
  double read_timeout_s = 0;
  std::chrono::steady_clock::time_point deadline{};  // of the whole exchange; none when zero
  bool connected = false;
  bool timed_out = false;
  bool past_deadline = false;
  bool aborted = false;
  curl_off_t last_ul = -1;
  std::chrono::steady_clock::time_point last_activity;

  void moved() { last_activity = std::chrono::steady_clock::now(); }
};

// A body grows by doubling up to this size; past it, room up to the bound
// is reserved at once. Its pages are taken only as bytes arrive, and no
// earlier copy of a large body is left behind by a reallocation (the
// allocator may keep freed blocks of a few megabytes for later).
constexpr std::size_t kDoublingUpTo = std::size_t{1} << 20;

// Takes the body as libcurl hands it over, decoded: a piece that would pass
// the bound ends the transfer instead.
size_t on_data(char* ptr, size_t size, size_t nmemb, void* userdata) {
  auto* t = static_cast<Transfer*>(userdata);
  const size_t n = size * nmemb;
  if (n > t->body_limit - t->body.size()) {
    t->too_large = true;
    return 0;  // not all taken: the transfer fails
  }
  if (t->body.capacity() - t->body.size() < n) {
    const size_t need = t->body.size() + n;
    t->body.reserve(
        std::min(t->body_limit, need <= kDoublingUpTo ? std::max(need, 2 * t->body.capacity()) : t->body_limit));
  }
  t->body.append(ptr, n);
  t->moved();
  return n;
}

size_t on_header(char*, size_t size, size_t nmemb, void* userdata) {
  static_cast<Transfer*>(userdata)->moved();
  return size * nmemb;
}

bool abort_requested() {
  AbortWhen* scope = AbortWhen::current();
  return scope && scope->requested();
}

// Called by libcurl during the transfer: notes uploaded bytes and ends the
// transfer as soon as the thread's abort condition holds.
int on_progress(void* clientp, curl_off_t, curl_off_t, curl_off_t, curl_off_t ulnow) {
  auto* t = static_cast<Transfer*>(clientp);
  if (ulnow != t->last_ul) {
    t->last_ul = ulnow;
    if (t->connected) t->moved();
  }
  if (abort_requested()) {
    t->aborted = true;
    return 1;
  }
  return 0;
}

// Longest single wait of the loop, so that an abort is seen promptly.
constexpr int kPollSliceMs = 100;

bool unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
         c == '-' || c == '.' || c == '_' || c == '~';
}

}  // namespace

std::string url_quote_plus(const std::string& s) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  out.reserve(s.size() * 3);
  for (unsigned char c : s) {
    if (unreserved(c)) {
      out.push_back(static_cast<char>(c));
    } else if (c == ' ') {
      out.push_back('+');
    } else {
      out.push_back('%');
      out.push_back(hex[c >> 4]);
      out.push_back(hex[c & 15]);
    }
  }
  return out;
}

std::string form_encode(const std::vector<FormField>& fields) {
  std::string out;
  for (const auto& [name, value] : fields) {
    if (!value) continue;
    if (!out.empty()) out.push_back('&');
    out += url_quote_plus(name);
    out.push_back('=');
    out += url_quote_plus(*value);
  }
  return out;
}

std::string charset_of(const std::string& content_type) {
  std::string lower;
  for (char c : content_type) lower.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  size_t pos = lower.find("charset=");
  if (pos == std::string::npos) return "";
  pos += 8;
  std::string value;
  while (pos < lower.size() && lower[pos] != ';' && lower[pos] != ' ' && lower[pos] != '\t') {
    if (lower[pos] != '"' && lower[pos] != '\'') value.push_back(lower[pos]);
    ++pos;
  }
  return value;
}

namespace {

// Drives one transfer to its end, waking when its sockets are ready and when
// the read time-out, the deadline of the whole exchange or the next abort
// check is due.
CURLcode run(CURL* curl, Transfer& t) {
  CURLM* multi = curl_multi_init();
  if (!multi) return CURLE_OUT_OF_MEMORY;
  curl_multi_add_handle(multi, curl);
  CURLcode rc = CURLE_OK;
  bool done = false;
  while (!done) {
    int running = 0;
    if (curl_multi_perform(multi, &running) != CURLM_OK) {
      rc = CURLE_FAILED_INIT;
      break;
    }
    int left = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi, &left)) {
      if (msg->msg == CURLMSG_DONE && msg->easy_handle == curl) {
        rc = msg->data.result;
        done = true;
      }
    }
    if (done) break;
    auto now = std::chrono::steady_clock::now();
    if (!t.connected) {
      curl_off_t connect_time = 0;
      curl_easy_getinfo(curl, CURLINFO_CONNECT_TIME_T, &connect_time);
      if (connect_time > 0) {
        t.connected = true;
        t.last_activity = now;
      }
    }
    if (abort_requested()) {
      t.aborted = true;
      rc = CURLE_ABORTED_BY_CALLBACK;
      break;
    }
    int wait_ms = kPollSliceMs;
    if (t.deadline != std::chrono::steady_clock::time_point{}) {
      if (now >= t.deadline) {
        t.timed_out = true;
        t.past_deadline = true;
        rc = CURLE_OPERATION_TIMEDOUT;
        break;
      }
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(t.deadline - now).count();
      wait_ms = std::min<long long>(wait_ms, left + 1);
    }
    if (t.connected && t.read_timeout_s > 0) {
      double idle = std::chrono::duration<double>(now - t.last_activity).count();
      if (idle > t.read_timeout_s) {
        t.timed_out = true;
        rc = CURLE_OPERATION_TIMEDOUT;
        break;
      }
      wait_ms = std::min(wait_ms, static_cast<int>((t.read_timeout_s - idle) * 1000) + 1);
    }
    curl_multi_poll(multi, nullptr, 0, std::max(wait_ms, 1), nullptr);
  }
  curl_multi_remove_handle(multi, curl);
  curl_multi_cleanup(multi);
  return rc;
}

// Whether a failed transfer may have delivered its request: only once the
// connection stood (the TLS handshake done, where there is one) can any of
// it have reached the server.
bool may_have_arrived(CURL* curl, CURLcode rc, const std::string& url) {
  switch (rc) {
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_URL_MALFORMAT:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
      return false;
    default:
      break;
  }
  curl_off_t connected = 0, handshake = 0;
  curl_easy_getinfo(curl, CURLINFO_CONNECT_TIME_T, &connected);
  if (connected <= 0) return false;
  if (url.rfind("https:", 0) == 0) {
    curl_easy_getinfo(curl, CURLINFO_APPCONNECT_TIME_T, &handshake);
    if (handshake <= 0) return false;
  }
  return true;
}

}  // namespace

namespace {
thread_local AbortWhen* t_scope = nullptr;
}  // namespace

AbortWhen::AbortWhen(std::function<bool()> stop) : stop_(std::move(stop)), outer_(t_scope) { t_scope = this; }

AbortWhen::~AbortWhen() { t_scope = outer_; }

AbortWhen* AbortWhen::current() { return t_scope; }

bool AbortWhen::requested() {
  if (stop_ && stop_()) fired_ = true;
  return fired_;
}

Result perform(const Request& request) {
  global_init();
  Result result;
  CURL* curl = curl_easy_init();
  if (!curl) {
    result.error = "cannot create an HTTP handle";
    return result;
  }
  char errbuf[CURL_ERROR_SIZE] = {0};
  Transfer transfer;
  transfer.curl = curl;
  transfer.read_timeout_s = request.read_timeout_s;
  transfer.body_limit = request.body_limit;
  if (request.total_timeout_s > 0)
    transfer.deadline = std::chrono::steady_clock::now() +
                        std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                            std::chrono::duration<double>(request.total_timeout_s));

  curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_data);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &transfer);
  curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, request.accept_encoding.c_str());
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  const bool follow = request.follow_redirects.value_or(request.method == "GET");
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, follow ? 1L : 0L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 30L);
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  if (request.connect_timeout_s > 0)
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS,
                     static_cast<long>(request.connect_timeout_s * 1000));
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &transfer);

  if (request.method == "POST" && request.body) {
    curl_easy_setopt(curl, CURLOPT_POST, 1L);
  } else if (request.method != "GET" || request.body) {
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }
  if (request.body) {
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE,
                     static_cast<curl_off_t>(request.body->size()));
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.body->data());
  }

  curl_slist* headers = nullptr;
  for (const auto& [name, value] : request.headers)
    headers = curl_slist_append(headers, (name + ": " + value).c_str());
  headers = curl_slist_append(headers, "Expect:");  // no 100-continue round trip
  if (!request.body && request.method != "GET")
    headers = curl_slist_append(headers, "Content-Type:");
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);

  CURLcode rc = run(curl, transfer);
  if (rc == CURLE_OK) {
    result.ok = true;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &result.response.status);
    char* ct = nullptr;
    curl_easy_getinfo(curl, CURLINFO_CONTENT_TYPE, &ct);
    if (ct) result.response.content_type = ct;
    result.response.body = std::move(transfer.body);
  } else if (transfer.too_large) {
    result.sent = true;  // the reply was arriving
    const std::size_t mb = std::size_t{1} << 20;
    result.error = std::string(kBodyTooLarge) + ": more than " +
                   (request.body_limit % mb == 0 ? std::to_string(request.body_limit / mb) + " MB"
                                                 : std::to_string(request.body_limit) + " bytes") +
                   " decoded";
  } else if (transfer.timed_out) {
    result.sent = may_have_arrived(curl, rc, request.url);
    result.error = transfer.past_deadline ? "Timed out: the exchange took longer than its deadline."
                                          : "Read timed out.";
  } else if (transfer.aborted) {
    result.sent = may_have_arrived(curl, rc, request.url);
    result.error = "Request aborted.";
  } else {
    result.sent = may_have_arrived(curl, rc, request.url);
    result.error = errbuf[0] ? std::string(errbuf) : std::string(curl_easy_strerror(rc));
  }
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  return result;
}

}  // namespace lq::requset_data::http
