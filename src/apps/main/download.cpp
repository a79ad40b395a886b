/*
 * Downloads a file over https into a folder and reports progress through callbacks. The name is
 * first resolved to a path directly inside the folder, then libcurl feeds the body to on_data,
 * which writes it to a temporary file, while on_progress watches for cancellation. Both share one
 * Transfer, whose flags let download_installer tell a cancel, a bad status, a disk failure and a
 * broken connection apart afterwards. A complete body is renamed onto the target.
 */
#include "apps/main/download.h"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <mutex>
#include <optional>
#include <random>

#include <curl/curl.h>

namespace lq::apps {

namespace fs = std::filesystem;

// Gives a path only when the name stays a direct child of the folder after symbolic links are
// resolved. If "a.bin" in /d is a link to /x/b, the target's parent is /x and not /d, so nothing
// is returned.
std::optional<fs::path> resolve_in_folder(const fs::path& folder, const std::string& file_name) {
  if (file_name.empty() || file_name == "." || file_name == ".." ||
      file_name.find('/') != std::string::npos || file_name.find('\0') != std::string::npos)
    return std::nullopt;
  std::error_code ec;
  fs::path base = fs::weakly_canonical(folder, ec);
  if (ec) return std::nullopt;
  fs::path target = fs::weakly_canonical(base / file_name, ec);
  if (ec) return std::nullopt;
  if (target.parent_path() != base || target.filename() != fs::path(file_name)) return std::nullopt;
  return target;
}

namespace {

// Lives on the stack of download_installer; the callbacks may point at it because
// curl_easy_perform returns only when the transfer is over.
struct Transfer {
  int fd = -1;
  const DownloadProgress* progress = nullptr;
  const std::atomic<bool>* cancel = nullptr;
  bool started = false;
  bool aborted = false;      // the caller ended it
  bool write_failed = false;
  long long total = 0;
  long long downloaded = 0;
  std::chrono::steady_clock::time_point start;
  CURL* curl = nullptr;
};

// Runs at the first accepted block of the body, when the final reply's headers are known. An
// unknown length comes as -1 and is passed on as 0.
bool begin(Transfer& t) {
  if (t.started) return true;
  t.started = true;
  curl_off_t length = -1;
  curl_easy_getinfo(t.curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
  t.total = length > 0 ? length : 0;
  t.start = std::chrono::steady_clock::now();
  if (t.progress->on_start && !t.progress->on_start(t.total)) {
    t.aborted = true;
    return false;
  }
  return true;
}

// Returning anything other than n makes libcurl end the transfer with a write error, so the flags
// in Transfer record the actual cause. A refused status sets no flag and is recognised later from
// r.status.
size_t on_data(char* ptr, size_t size, size_t nmemb, void* userdata) {
  auto& t = *static_cast<Transfer*>(userdata);
  size_t n = size * nmemb;
  long status = 0;
  curl_easy_getinfo(t.curl, CURLINFO_RESPONSE_CODE, &status);
  if (status < 200 || status > 299) return 0;  // an error reply is never saved
  if (!begin(t)) return 0;
  for (size_t off = 0; off < n;) {
    // A write may take fewer bytes than asked: of 16384, if 10000 go first, the next turn writes
    // 6384 from offset 10000.
    ssize_t w = ::write(t.fd, ptr + off, n - off);
    if (w <= 0) {
      t.write_failed = true;
      return 0;
    }
    off += static_cast<size_t>(w);
  }
  t.downloaded += static_cast<long long>(n);
  double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - t.start).count();
  if (t.progress->on_chunk && !t.progress->on_chunk(t.downloaded, elapsed)) {
    t.aborted = true;
    return 0;
  }
  return n;
}

// libcurl calls this also while no data arrives, so a cancel takes effect during a stall and not
// just between blocks. A nonzero result ends the transfer.
int on_progress(void* clientp, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto& t = *static_cast<Transfer*>(clientp);
  if (t.cancel && t.cancel->load()) {
    t.aborted = true;
    return 1;
  }
  return 0;
}

std::string random_suffix() {
  static std::mutex mu;
  static std::mt19937_64 rng{std::random_device{}()};
  // The generator is shared between threads and drawing from it changes its state.
  std::lock_guard lk(mu);
  const char* hex = "0123456789abcdef";
  std::string s;
  for (int i = 0; i < 12; ++i) s += hex[rng() % 16];
  return s;
}

}  // namespace

DownloadResult download_installer(const std::string& url, const fs::path& folder, const std::string& file_name,
                                  const DownloadOptions& options, const DownloadProgress& progress) {
  DownloadResult r;
  r.path = folder / file_name;
  // The comparison is case-sensitive and comes before anything is created on disk.
  if (url.rfind("https://", 0) != 0) {
    r.error = "下载地址不是安全的 https 地址，已拒绝下载";
    return r;
  }
  std::error_code ec;
  // An error is not reported here; if the folder is missing after this, the open below fails and
  // gives the message.
  fs::create_directories(folder, ec);
  auto target = resolve_in_folder(folder, file_name);
  if (!target) {
    r.error = "安装包文件名无效，已拒绝下载";
    return r;
  }
  r.path = *target;
  // The body goes into a fresh file beside the target, which takes the
  // target's place only once the whole body has arrived.
  fs::path part = target->parent_path() / ("." + file_name + "." + random_suffix() + ".part");
  // O_EXCL refuses a name that already exists, so no other file is overwritten or shared with a
  // second download.
  int fd = ::open(part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) {
    r.error = "无法在下载文件夹中创建文件：" + folder.string();
    return r;
  }

  static std::once_flag once;
  // Global initialisation is not thread-safe in each libcurl build, so it is done once, before the
  // first handle.
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  CURL* curl = curl_easy_init();
  Transfer t;
  t.fd = fd;
  t.progress = &progress;
  t.cancel = options.cancel;
  t.curl = curl;
  char errbuf[CURL_ERROR_SIZE] = {0};
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https");
  // Redirects are followed, so they need their own limit to https; the check on url covers just
  // the first address.
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!options.ca_file.empty()) curl_easy_setopt(curl, CURLOPT_CAINFO, options.ca_file.c_str());
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, options.connect_timeout_s);
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
  // There is no limit on total time: a slow download may go on, and one staying below 1 byte per
  // second for this long is ended.
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, options.stall_timeout_s);
  // Keeps libcurl from using signals for timeouts, which do not mix with threads.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_data);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &t);
  // Progress calls are off by default; without this on_progress would not run and a cancel would
  // go unnoticed.
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &t);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errbuf);
  CURLcode rc = curl_easy_perform(curl);
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &r.status);
  curl_easy_cleanup(curl);
  // Delayed write errors can surface at close, so its result counts towards success.
  bool closed = ::close(fd) == 0;

  bool good_status = r.status >= 200 && r.status <= 299;
  if (rc == CURLE_OK && good_status && closed) {
    // A body of zero bytes still counts as the reply's content.
    if (!t.started && progress.on_start) progress.on_start(0);
    // Both names are in the same folder, so the rename replaces an older file in one step and no
    // half-written target is seen.
    fs::rename(part, *target, ec);
    if (!ec) {
      r.ok = true;
      return r;
    }
    r.error = "无法保存安装包：" + ec.message();
  } else if (t.aborted) {
    // Tested ahead of status and curl code, because a cancel also ends as a curl error, often with
    // a good status.
    r.error = "下载已取消";
  } else if (r.status != 0 && !good_status) {
    r.error = "服务器返回 " + std::to_string(r.status) + "，下载失败";
  } else if (t.write_failed || !closed) {
    r.error = "写入安装包失败，请检查下载文件夹的剩余空间";
  } else {
    r.error = std::string("下载中断：") + (errbuf[0] ? errbuf : curl_easy_strerror(rc));
  }
  // Reached by each failure after the file was opened, a failed rename included, so no partial
  // file is meant to stay behind.
  fs::remove(part, ec);
  return r;
}

}  // namespace lq::apps
