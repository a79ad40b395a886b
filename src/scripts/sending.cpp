#include "scripts/sending.h"

#include <algorithm>
#include <cctype>
#include <system_error>

#include <nlohmann/json.hpp>

#include "json/text.h"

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

}  // namespace lq::scripts
