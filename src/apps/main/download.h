// The installer download of the update window, without any window: an
// https GET streamed straight into a file of the downloads folder.
#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace lq::apps {

struct DownloadOptions {
  // Certificates the server's certificate is verified against; empty: the
  // system's store.
  std::string ca_file;
  long connect_timeout_s = 15;
  // The transfer is given up when fewer than 1 byte a second arrives for
  // this long.
  long stall_timeout_s = 60;
  // Set from another thread to end the transfer at once.
  const std::atomic<bool>* cancel = nullptr;
};

struct DownloadProgress {
  // Called once the reply's headers have arrived: the Content-Length (0 when
  // absent). Returning false ends the transfer.
  std::function<bool(long long total)> on_start;
  // Called after each block written: bytes so far and seconds since on_start.
  std::function<bool(long long downloaded, double elapsed)> on_chunk;
};

struct DownloadResult {
  bool ok = false;
  std::filesystem::path path;  // where the file is (or would have been)
  long status = 0;             // HTTP status, 0 when none arrived
  std::string error;           // why it failed, for the window
};

// Downloads `url` (https only; redirects followed, to https only) into
// `folder`/`file_name`, replacing a file of that name. The file's resolved
// location must lie directly in `folder`. A reply outside 2xx, a transfer
// that breaks off, a cancel or a write error leaves no file behind.
DownloadResult download_installer(const std::string& url, const std::filesystem::path& folder,
                                  const std::string& file_name, const DownloadOptions& options,
                                  const DownloadProgress& progress);

// The resolved target inside `folder`, or nothing when the name would lead
// elsewhere (a separator, "..", an absolute path, a link out of the folder).
std::optional<std::filesystem::path> resolve_in_folder(const std::filesystem::path& folder,
                                                       const std::string& file_name);

}  // namespace lq::apps
