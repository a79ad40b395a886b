/*
 * Holds the helpers for off-hours windows, replies with file tags, small text checks, opening web
 * addresses and the daily error log. Most are plain functions of their arguments; the time and log
 * functions also come in a form that takes a Clock, and the short forms pass system_clock().
 * Replies go from split_string_by_file_tag, which looks at the disk to type each tagged path, to
 * pieces_to_json. The opener's name is state shared between threads and is guarded by a mutex.
 * open_url hands the started process to a detached thread, which reports failures and reaps it.
 */
#include "tools/text.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cerrno>
#include <ctime>
#include <iostream>
#include <mutex>
#include <random>
#include <stdexcept>
#include <system_error>
#include <thread>

#include <nlohmann/json.hpp>

#include "base/paths.h"
#include "json/text.h"

extern char** environ;

namespace lq::tools {

namespace fs = std::filesystem;

// ---------------------------------------------------------------- time

namespace {

std::tm local_tm(Clock::time_point t) {
  std::time_t tt = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  localtime_r(&tt, &tm);
  return tm;
}

}  // namespace

bool is_time_in_range(const std::vector<int>& r, int hour, int minute) {
  if (r.size() != 4) throw std::invalid_argument("an off-hours window has four values");
  // Everything is compared as minutes since midnight. The window {22, 0, 6, 30} gives 1320 and
  // 390: 23:15 is 1395 and lies inside by the wrapped test, while 07:00 is 420 and satisfies
  // neither half.
  int current = hour * 60 + minute;
  int start = r[0] * 60 + r[1];
  int end = r[2] * 60 + r[3];
  std::cout << "[" << r[0] << ", " << r[1] << ", " << r[2] << ", " << r[3] << "] " << current << " " << start << " "
            << end << std::endl;
  // The hours alone choose the case, so {9, 0, 9, 30} is no window at all, even at 09:10.
  if (r[0] == r[2]) return false;
  if (r[0] < r[2]) return start <= current && current <= end;
  return current >= start || current <= end;
}

bool is_current_time_in_range(const std::vector<int>& time_range, Clock& clock) {
  std::tm tm = local_tm(clock.now());
  return is_time_in_range(time_range, tm.tm_hour, tm.tm_min);
}

bool is_current_time_in_range(const std::vector<int>& time_range) {
  return is_current_time_in_range(time_range, *system_clock());
}

// ---------------------------------------------------------------- replies

namespace {

const std::array<const char*, 27> kImageAfter = {
    "jpg",  "png", "jpeg", "gif", "bmp", "webp", "tiff", "tif", "svg", "ico", "jfif", "pjpeg", "pjp", "avif",
    "apng", "jxl", "jls",  "jpc", "jp2", "jpx",  "j2k",  "j2c", "jpf", "jpm", "jph",  "jphc",  "j"};
const std::array<const char*, 25> kVideoAfer = {"mp4",  "avi", "wmv", "flv", "mkv", "mov", "mpg", "mpeg", "rmvb",
                                                "rm",   "3gp", "m4v", "webm", "ogv", "ogg", "ts",  "mts",  "m2ts",
                                                "m2t",  "m4s", "m4p", "m4b", "m4r", "m4a", "m"};

const std::string kOpen = "<文件>";
const std::string kClose = "</文件>";

}  // namespace

bool is_file_exists(const std::string& file_path) {
  std::error_code ec;
  // A folder does not count as a file, and a failed lookup gives false instead of an exception.
  return !file_path.empty() && fs::is_regular_file(fs::path(file_path), ec);
}

std::string check_file_type(const std::string& file_path) {
  if (!is_file_exists(file_path)) return "other";
  auto dot = file_path.rfind('.');
  // The last dot is sought in the whole path, not just the file name: "/a.b/file" yields "b/file",
  // which matches no list and ends as "other".
  std::string ext = dot == std::string::npos ? file_path : file_path.substr(dot + 1);
  // The lambda takes unsigned char because std::tolower is undefined for negative values, which
  // the bytes of UTF-8 names can be where char is signed.
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
  for (auto* e : kImageAfter)
    if (ext == e) return "image";
  for (auto* e : kVideoAfer)
    if (ext == e) return "video";
  return "other";
}

std::vector<ReplyPiece> split_string_by_file_tag(const std::string& s) {
  std::vector<ReplyPiece> out;
  std::string text;
  // The next closing tag and line feed at or after the current place: each
  // is searched again only once the scan has passed it, so the whole split
  // reads the text a bounded number of times (many unclosed tags included).
  size_t close = 0, newline = 0;
  auto next = [&s](size_t& found, std::string_view what, size_t from) {
    // npos is kept for good: `from` only grows, so a mark not found once cannot turn up later. The
    // starting value 0 is always below `from`, which forces the first search.
    if (found != std::string::npos && found < from) found = s.find(what, from);
  };
  size_t i = 0;
  while (i < s.size()) {
    if (s.compare(i, kOpen.size(), kOpen) == 0) {
      size_t from = i + kOpen.size();
      next(close, kClose, from);
      next(newline, "\n", from);
      // The closing tag must come before the next line feed. Otherwise the opening tag is not a
      // tag, and its bytes are copied below as ordinary text.
      if (close != std::string::npos && (newline == std::string::npos || newline > close)) {
        if (!text.empty()) out.push_back({"text", std::move(text)});
        // A moved-from string has an unspecified value, so it is cleared before text after the tag
        // is collected.
        text.clear();
        std::string path = s.substr(from, close - from);
        // An empty tag still makes a piece, of type "other" with an empty value, because
        // check_file_type finds no file for it.
        out.push_back({check_file_type(path), path});
        i = close + kClose.size();
        continue;
      }
    }
    text += s[i++];
  }
  if (!text.empty()) out.push_back({"text", std::move(text)});
  return out;
}

// Starting from array() makes an empty list come out as [] and not null; ordered_json keeps "type"
// ahead of "value".
nlohmann::ordered_json pieces_to_json(const std::vector<ReplyPiece>& pieces) {
  auto a = nlohmann::ordered_json::array();
  for (auto& p : pieces) a.push_back({{"type", p.type}, {"value", p.value}});
  return a;
}

// ---------------------------------------------------------------- texts

std::string remove_at_name(const std::string& msg) {
  static const std::string kEnd = "\xE2\x80\x85";  // U+2005 closes a mention
  size_t end = msg.rfind(kEnd);
  if (end == std::string::npos) return msg;
  // Searching backwards from the closing mark picks the nearest "@", so only one mention goes:
  // with two mentions in a row the first stays, and the text around the removed one is joined.
  size_t at = msg.rfind('@', end);
  if (at == std::string::npos) return msg;
  return msg.substr(0, at) + msg.substr(end + kEnd.size());
}

namespace {

bool is_digit(char32_t c) { return text::is_decimal_digit(c); }

}  // namespace

bool check_date_time_format(const std::string& input_str) {
  // Without a line feed find gives npos, and substr then takes the whole text.
  auto cps = text::utf8_to_u32(std::string_view(input_str).substr(0, input_str.find('\n')));
  // The five characters may stand anywhere in the line and their values are not checked: "at
  // 12:30" passes, and so does "99:99". Writing i + 5 on the left avoids the unsigned underflow of
  // size() - 5 on short input.
  for (size_t i = 0; i + 5 <= cps.size(); ++i)
    if (is_digit(cps[i]) && is_digit(cps[i + 1]) && cps[i + 2] == ':' && is_digit(cps[i + 3]) && is_digit(cps[i + 4]))
      return true;
  return false;
}

bool check_doudian_deal_number(const std::string& input_str) {
  static const std::string kHead = "订单号";
  if (input_str.rfind(kHead, 0) != 0) return false;
  std::string rest = input_str.substr(kHead.size());
  if (!rest.empty() && rest.back() == '\n') rest.pop_back();
  auto cps = text::utf8_to_u32(rest);
  // all_of is true for an empty range, so the heading without digits has to be ruled out
  // separately.
  return !cps.empty() && std::all_of(cps.begin(), cps.end(), is_digit);
}

bool check_bool_str(const std::string& var) {
  std::string v = var;
  std::transform(v.begin(), v.end(), v.begin(), [](unsigned char c) { return std::tolower(c); });
  return v == "true";
}

bool check_not_empty(const nlohmann::json& var) {
  if (var.is_null()) return false;
  if (var.is_boolean()) return var.get<bool>();
  if (var.is_number()) return var.get<double>() != 0;
  // Strings need their own test before the last line, because the library's empty() is false for
  // every string, even "". What remains after it is arrays and objects.
  if (var.is_string()) return !var.get_ref<const std::string&>().empty();
  return !var.empty();
}

std::string generate_random_string(int len) {
  static const char kChars[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  static thread_local std::mt19937 rng{std::random_device{}()};
  // Both bounds are inclusive: 0 to 61 covers the 62 characters and leaves out the terminating
  // null at index 62.
  std::uniform_int_distribution<int> pick(0, 61);
  std::string s;
  for (int i = 0; i < len; ++i) s += kChars[pick(rng)];
  return s;
}

void switch_to_english() {}

// ---------------------------------------------------------------- browser

namespace {

std::mutex g_opener_mu;
std::string g_opener = "xdg-open";

}  // namespace

bool is_openable_url(const std::string& url) {
  std::string lower = url.substr(0, 8);
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  size_t head = lower.rfind("https://", 0) == 0 ? 8 : lower.rfind("http://", 0) == 0 ? 7 : 0;
  if (!head || url.size() <= head) return false;
  for (unsigned char c : url)
    if (c <= 0x20 || c == 0x7f) return false;
  return url[head] != '/';
}

void open_url(const std::string& url, std::function<void()> on_failure) {
  if (!is_openable_url(url)) {
    if (on_failure) on_failure();
    return;
  }
  std::string program;
  {
    // The name is copied under the lock and used after it, so set_url_opener never waits for a
    // process to start.
    std::lock_guard l(g_opener_mu);
    program = g_opener;
  }
  // The address is one argument of its own, so characters special to a shell mean nothing here. It
  // starts with http after the check above, so the opener cannot take it for an option.
  std::vector<char*> argv = {program.data(), const_cast<char*>(url.c_str()), nullptr};
  pid_t pid;
  if (posix_spawnp(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ) != 0) {
    if (on_failure) on_failure();
    return;
  }
  // Watched without waiting here. An opener that ends at once with a failure
  // (no browser, or one that refuses to run, as a browser started by root
  // does) did not open the page; one still running after a few seconds is
  // taken as the running browser.
  std::thread([pid, on_failure = std::move(on_failure)] {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(kOpenerGraceSeconds);
    int status = 0;
    bool ended = false;
    while (std::chrono::steady_clock::now() < until) {
      // WNOHANG returns 0 while the process runs and its pid once it has ended and been reaped. An
      // error stops the polling but is not reported as a failed opener.
      pid_t r = waitpid(pid, &status, WNOHANG);
      if (r == pid || r < 0) {
        ended = r == pid;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (ended) {
      // Death by a signal counts as a failure just like a non-zero exit code.
      if (on_failure && !(WIFEXITED(status) && WEXITSTATUS(status) == 0)) on_failure();
      return;
    }
    // Still running after the grace period: this wait lasts as long as the process does and reaps
    // it, so no zombie stays behind. It blocks only this detached thread.
    waitpid(pid, &status, 0);
  }).detach();
}

void set_url_opener(const std::string& program) {
  std::lock_guard l(g_opener_mu);
  g_opener = program;
}

// ---------------------------------------------------------------- error log

fs::path erro_path() {
  static const fs::path p = base::user_data_dir() / "data" / "log";
  return p;
}

std::string erro_file_name(Clock::time_point t) {
  std::tm tm = local_tm(t);
  char buf[64];
  // Month and day are zero-padded, as in "2024年03月05日.e", so names sort by date. The local date
  // decides, so a new file begins at local midnight.
  std::strftime(buf, sizeof buf, "%Y年%m月%d日", &tm);
  return std::string(buf) + ".e";
}

namespace {

// Appends bytes from `done` on; returns how far it got and the error.
int append_from(const fs::path& file, const std::string& record, size_t& done) {
  // O_APPEND puts each write at the current end of the file, so `done` is an offset into the
  // record and never into the file.
  int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return errno;
  int err = 0;
  while (done < record.size()) {
    ssize_t n = ::write(fd, record.data() + done, record.size() - done);
    if (n < 0) {
      // An interrupted write has taken nothing and is simply repeated. A short write is no error
      // either: the loop goes on with the rest.
      if (errno == EINTR) continue;
      err = errno;
      break;
    }
    done += static_cast<size_t>(n);
  }
  if (::close(fd) != 0 && !err) err = errno;
  return err;
}

}  // namespace

void save_erro(const std::string& erro_str, Clock& clock) {
  // The name is fixed once, so a retry across midnight still completes the record in the same
  // file.
  fs::path file = erro_path() / erro_file_name(clock.now());
  std::string record = erro_str + "\n";
  // `done` carries over between the two attempts: if the first fails after 60 of 100 bytes, the
  // second appends only the other 40 and the start is not doubled.
  size_t done = 0;
  if (append_from(file, record, done) == 0) return;
  // Once more, appending what is still missing; the day's earlier records stay.
  int err = append_from(file, record, done);
  if (err) throw std::system_error(err, std::generic_category(), "cannot write the error log " + file.string());
}

void save_erro(const std::string& erro_str) { save_erro(erro_str, *system_clock()); }

}  // namespace lq::tools
