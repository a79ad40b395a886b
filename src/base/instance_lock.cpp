/*
 * Guards a folder with flock and uses the locked file to pass on the holder's process id and one
 * line of text. take locks first and then writes the id; note rewrites both lines, while holder
 * and noted read them without touching the lock. Descriptor -1 marks an object that holds nothing,
 * on which note does nothing.
 */
#include "base/instance_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>

namespace lq::base {

std::optional<InstanceLock> InstanceLock::take(const std::filesystem::path& folder) {
  const std::filesystem::path file = folder / kFileName;
  // O_TRUNC is left out on purpose: opening happens before the lock is won, and truncating would
  // wipe the current holder's note. O_NOFOLLOW makes a symbolic link at this name fail to open.
  int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    std::cerr << "instance lock not taken (" << file.string() << "): " << std::strerror(errno) << "\n";
    return InstanceLock(-1);
  }
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    // close may change errno, so the reason is kept first.
    const int why = errno;
    ::close(fd);
    if (why == EWOULDBLOCK) return std::nullopt;
    std::cerr << "instance lock not taken (" << file.string() << "): " << std::strerror(why) << "\n";
    return InstanceLock(-1);
  }
  // Which process holds it, for a second start to find its windows.
  InstanceLock lock(fd);
  // Overwrites the id an earlier process left, since the file stays behind when a lock ends.
  lock.note("");
  return lock;
}

void InstanceLock::note(const std::string& line) {
  if (fd_ < 0) return;
  const std::string text = std::to_string(::getpid()) + "\n" + line + "\n";
  if (::ftruncate(fd_, 0) != 0 || ::pwrite(fd_, text.data(), text.size(), 0) != static_cast<ssize_t>(text.size()))
    std::cerr << "instance lock: not noted: " << std::strerror(errno) << "\n";
}

long InstanceLock::holder(const std::filesystem::path& folder) {
  std::ifstream in(folder / kFileName);
  long pid = 0;
  if (!(in >> pid) || pid <= 0) return 0;
  return pid;
}

std::string InstanceLock::noted(const std::filesystem::path& folder) {
  std::ifstream in(folder / kFileName);
  std::string pid, line;
  if (!std::getline(in, pid) || !std::getline(in, line)) return "";
  return line;
}

InstanceLock::InstanceLock(InstanceLock&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }

InstanceLock& InstanceLock::operator=(InstanceLock&& other) noexcept {
  if (this != &other) {
    // A lock already held here is released first; setting the source to -1 then ensures the
    // descriptor is closed once.
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

InstanceLock::~InstanceLock() {
  if (fd_ >= 0) ::close(fd_);  // closing the last descriptor releases the lock
}

}  // namespace lq::base
