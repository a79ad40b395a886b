/*
 * Decides which local files may go out with a reply and how a given path is to be sent, and builds
 * the text of a rewrite request. FileTagPolicy brings its configured paths to canonical form once,
 * on construction, and allows() does the same to each candidate before comparing. The two file
 * checks are independent of that policy: they look at the address, the file's presence and its
 * type, not at who supplied the path.
 */
#include "scripts/sending.h"

#include <algorithm>
#include <cctype>
#include <system_error>

#include <nlohmann/json.hpp>

#include "json/text.h"
#include "tools/text.h"

namespace lq::scripts {
namespace fs = std::filesystem;

namespace {

bool path_char(char ch) {
  unsigned char u = static_cast<unsigned char>(ch);
  return std::isalnum(u) || ch == '.' || ch == '_' || ch == '-' || ch == '/' || ch == '\\' || ch == '~';
}

// True when `text` holds `path` as a whole path (not as part of a longer one).
bool names_whole(const std::string& text, const std::string& path) {
  if (path.empty()) return false;
  // The search resumes one byte after a partial hit, so a later whole occurrence still counts: for
  // "/m/a.png" the text "/m/a.png.bak /m/a.png" fails at the first place, where "." follows, and
  // succeeds at the second.
  for (size_t k = text.find(path); k != std::string::npos; k = text.find(path, k + 1)) {
    bool left_ok = k == 0 || !path_char(text[k - 1]);
    size_t e = k + path.size();
    bool right_ok = e == text.size() || !path_char(text[e]);
    if (left_ok && right_ok) return true;
  }
  return false;
}

}  // namespace

fs::path canonical_path(const std::string& path) {
  std::error_code ec;
  fs::path p = fs::weakly_canonical(fs::absolute(fs::path(path), ec), ec);
  if (ec) return fs::path(path).lexically_normal();
  return p;
}

FileTagPolicy::FileTagPolicy(const nlohmann::ordered_json& keywords, std::string quoted_knowledge,
                             fs::path media_dir)
    : quoted_(std::move(quoted_knowledge)) {
  if (keywords.is_array()) {
    for (const auto& k : keywords) {
      if (!k.is_object()) continue;
      auto it = k.find("img_path");
      if (it == k.end() || !it->is_string() || it->get<std::string>().empty()) continue;
      rule_files_.push_back(canonical_path(it->get<std::string>()));
    }
  }
  // An unset folder stays empty, which switches off the folder test in allows().
  if (!media_dir.empty()) media_dir_ = canonical_path(media_dir.string());
}

bool FileTagPolicy::allows(const std::string& path) const {
  if (path.empty()) return false;
  const fs::path c = canonical_path(path);
  for (const auto& r : rule_files_)
    if (r == c) return true;
  // Quoted knowledge names the file as the seller wrote it; its canonical
  // form must be the same file as the tagged one.
  if (!quoted_.empty() && fs::path(path).is_absolute() && (names_whole(quoted_, path) || names_whole(quoted_, c.string())))
    return true;
  if (!media_dir_.empty()) {
    // Whole components are compared, not characters: with media folder /srv/media, the file
    // /srv/media2/a.png stops at "media2" and does not match. The folder itself does not match
    // either, as at least one component must remain in c.
    auto mit = media_dir_.begin();
    auto cit = c.begin();
    for (; mit != media_dir_.end() && cit != c.end(); ++mit, ++cit)
      if (*mit != *cit) break;
    if (mit == media_dir_.end() && cit != c.end()) return true;
  }
  return false;
}

std::string rewrite_request_text(const std::vector<std::string>& earlier_lines, const std::string& msg) {
  return "聊天记录：\n" + lq::text::join(earlier_lines, "\n") + "\n\n即将发送的重复消息：\n" + msg;
}

namespace {

std::string lower_ext(const std::string& path) {
  // The directory part is cut first, so a dot in a folder name is not taken for the extension.
  // "C:\Pics\A.PNG" gives "png"; a name without a dot comes back whole, in lower case.
  size_t slash = path.find_last_of("/\\");
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
  size_t dot = name.rfind('.');
  return dot == std::string::npos ? name : name.substr(dot + 1);
}

bool is_link(const std::string& path) {
  return lq::text::contains(path, "http://") || lq::text::contains(path, "https://");
}

}  // namespace

FileCheck check_picture_file(const std::string& path, Logger& logger) {
  if (is_link(path)) return FileCheck::link;
  logger.warning("正在发送图片或视频，请确保路径：" + path + "存在！");
  if (!lq::tools::is_file_exists(path)) {
    logger.info("图片或视频不存在，请检查路径是否正确");
    return FileCheck::missing;
  }
  // Tested before the extension list, otherwise a video would come back as refused and the caller
  // could not tell that the video sender takes it.
  if (lq::tools::check_file_type(path) == "video") return FileCheck::video;
  const std::string ext = lower_ext(path);
  if (ext == "png" || ext == "jpg" || ext == "jpeg" || ext == "gif") return FileCheck::upload;
  logger.warning("请检查路径：" + path + "是否为图片文件！");
  return FileCheck::refused;
}

FileCheck check_video_file(const std::string& path, Logger& logger) {
  if (is_link(path)) return FileCheck::link;
  logger.warning("正在发送视频，请确保视频路径：" + path + "存在！");
  if (!lq::tools::is_file_exists(path)) {
    logger.info("视频不存在，请检查路径是否正确");
    return FileCheck::missing;
  }
  const std::string ext = lower_ext(path);
  if (ext == "mp4" || ext == "avi") return FileCheck::upload;
  logger.warning("请检查路径：" + path + "是否为视频文件！");
  return FileCheck::refused;
}

}  // namespace lq::scripts
