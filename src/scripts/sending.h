// The files a reply may send, and the text of a rewrite request.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace lq::scripts {

// Which local files a reply may send to the buyer. A model answer can be
// steered by the buyer, so a tagged path is sent only when the seller put
// it there: it is the picture of one of the seller's keyword rules, it
// appears in the knowledge quoted for this answer, or it lies under the
// media folder of the deployment settings.
class FileTagPolicy {
 public:
  FileTagPolicy() = default;
  FileTagPolicy(const nlohmann::ordered_json& keywords, std::string quoted_knowledge,
                std::filesystem::path media_dir);
  bool allows(const std::string& path) const;

 private:
  std::vector<std::filesystem::path> rule_files_;
  std::string quoted_;
  std::filesystem::path media_dir_;
};

// The canonical form of a path for comparisons (symlinks and ".." resolved
// as far as the path exists).
std::filesystem::path canonical_path(const std::string& path);

// "聊天记录：\n<lines>\n\n即将发送的重复消息：\n<msg>".
std::string rewrite_request_text(const std::vector<std::string>& earlier_lines, const std::string& msg);

}  // namespace lq::scripts
