#include "requset_data/http.h"

#include <chrono>
#include <mutex>

#include <curl/curl.h>

namespace lq::requset_data::http {
namespace {

void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

size_t on_data(char* ptr, size_t size, size_t nmemb, void* userdata) {
  static_cast<std::string*>(userdata)->append(ptr, size * nmemb);
  return size * nmemb;
}

// Aborts the transfer when no byte has moved for longer than the read
// time-out once the connection stands.
struct Progress {
  CURL* curl = nullptr;
  double read_timeout_s = 0;
  bool connected = false;
  bool timed_out = false;
  curl_off_t last_dl = -1, last_ul = -1;
  std::chrono::steady_clock::time_point last_activity;
};

int on_progress(void* clientp, curl_off_t, curl_off_t dlnow, curl_off_t, curl_off_t ulnow) {
  auto* p = static_cast<Progress*>(clientp);
  auto now = std::chrono::steady_clock::now();
  if (!p->connected) {
    curl_off_t connect_time = 0;
    curl_easy_getinfo(p->curl, CURLINFO_CONNECT_TIME_T, &connect_time);
    if (connect_time <= 0) return 0;
    p->connected = true;
    p->last_activity = now;
  }
  if (dlnow != p->last_dl || ulnow != p->last_ul) {
    p->last_dl = dlnow;
    p->last_ul = ulnow;
    p->last_activity = now;
    return 0;
  }
  if (p->read_timeout_s > 0 &&
      std::chrono::duration<double>(now - p->last_activity).count() > p->read_timeout_s) {
    p->timed_out = true;
    return 1;
  }
  return 0;
}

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

Result perform(const Request& request) {
  global_init();
  Result result;
  CURL* curl = curl_easy_init();
  if (!curl) {
    result.error = "cannot create an HTTP handle";
    return result;
  }
  char errbuf[CURL_ERROR_SIZE] = {0};
  std::string body;
  Progress progress;
  progress.curl = curl;
  progress.read_timeout_s = request.read_timeout_s;

  curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_data);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
  curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, request.accept_encoding.c_str());
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 30L);
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  if (request.connect_timeout_s > 0)
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS,
                     static_cast<long>(request.connect_timeout_s * 1000));
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &progress);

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

  CURLcode rc = curl_easy_perform(curl);
  if (rc == CURLE_OK) {
    result.ok = true;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &result.response.status);
    char* ct = nullptr;
    curl_easy_getinfo(curl, CURLINFO_CONTENT_TYPE, &ct);
    if (ct) result.response.content_type = ct;
    result.response.body = std::move(body);
  } else if (progress.timed_out) {
    result.error = "Read timed out.";
  } else {
    result.error = errbuf[0] ? std::string(errbuf) : std::string(curl_easy_strerror(rc));
  }
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  return result;
}

}  // namespace lq::requset_data::http
