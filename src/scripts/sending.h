// The files a reply may send, and the text of a rewrite request.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/logger.h"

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

// What a file sender may do with a path, after the checks every adapter
// makes (logged as they fail):
//   link    an http(s) address: it goes out as a text message;
//   missing no such file;
//   video   a video handed to a picture sender: the video sender takes it;
//   refused an extension the console does not upload;
//   upload  the file may be uploaded.
enum class FileCheck { link, missing, video, refused, upload };
// Pictures: the warning "正在发送图片或视频，请确保路径：<path>存在！", then
// png, jpg, jpeg and gif only (any case).
FileCheck check_picture_file(const std::string& path, Logger& logger);
// Videos: "正在发送视频，请确保视频路径：<path>存在！", then mp4 and avi only.
FileCheck check_video_file(const std::string& path, Logger& logger);

// "聊天记录：\n<lines>\n\n即将发送的重复消息：\n<msg>".
std::string rewrite_request_text(const std::vector<std::string>& earlier_lines, const std::string& msg);

}  // namespace lq::scripts
