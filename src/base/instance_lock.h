// One program per per-user data folder: an advisory lock (flock) on a file
// in the folder, held for as long as the process lives. The system releases
// it when the process ends, however it ends (kill -9 included); processes
// the program starts do not inherit it.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace lq::base {

class InstanceLock {
 public:
  // The file in the per-user folder that carries the lock.
  static constexpr const char* kFileName = "instance.lock";

  // The lock of `folder`, taken; nullopt while another process holds it.
  // Where the file cannot be made at all, the lock holds nothing (said on
  // the standard error) and the program goes on as it did without one.
  static std::optional<InstanceLock> take(const std::filesystem::path& folder);
  // The process id the holder of `folder`'s lock noted in the file; 0 when
  // none can be read.
  static long holder(const std::filesystem::path& folder);
  // What the holder noted besides (its main window, for a second start to
  // bring it to the front); "" when nothing.
  static std::string noted(const std::filesystem::path& folder);
  // Notes one line of text (no line break) beside the process id.
  void note(const std::string& line);

  InstanceLock(InstanceLock&& other) noexcept;
  InstanceLock& operator=(InstanceLock&& other) noexcept;
  InstanceLock(const InstanceLock&) = delete;
  InstanceLock& operator=(const InstanceLock&) = delete;
  ~InstanceLock();  // releases it

  bool held() const { return fd_ >= 0; }

 private:
  explicit InstanceLock(int fd) : fd_(fd) {}
  int fd_ = -1;
};

}  // namespace lq::base
