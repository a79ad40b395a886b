/*
 * Finds the program's folders from environment variables with fallbacks, and creates folders and
 * files only their owner can use. Nothing is cached, so each call reads the environment again. The
 * data and temporary folders are created on request, while desktop and downloads are only looked
 * up and may not exist.
 */
#include "base/paths.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <string>

namespace lq::base {
namespace fs = std::filesystem;

namespace {

fs::path home() {
  const char* h = std::getenv("HOME");
  return h && *h ? fs::path(h) : fs::temp_directory_path();
}

fs::path env_dir(const char* name, const fs::path& fallback) {
  const char* v = std::getenv(name);
  return v && *v ? fs::path(v) : fallback;
}

// Reads XDG_<NAME>_DIR from ~/.config/user-dirs.dirs ("$HOME/..." form).
fs::path xdg_user_dir(const std::string& name, const fs::path& fallback) {
  fs::path cfg = env_dir("XDG_CONFIG_HOME", home() / ".config") / "user-dirs.dirs";
  std::ifstream in(cfg);
  std::string line, key = "XDG_" + name + "_DIR=";
  while (std::getline(in, line)) {
    // The key must open the line, so commented or indented entries are skipped.
    if (line.rfind(key, 0) != 0) continue;
    std::string v = line.substr(key.size());
    if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
    // "$HOME/Bureau" leaves "/Bureau", which relative_path turns into "Bureau". Without that step,
    // joining an absolute path would discard home().
    if (v.rfind("$HOME", 0) == 0) return home() / fs::path(v.substr(5)).relative_path();
    if (!v.empty() && v.front() == '/') return fs::path(v);
  }
  return fallback;
}

}  // namespace

void make_private_dirs(const fs::path& p) {
  fs::path acc;
  // Goes down level by level: "/a/b" tries "/", "/a", then "/a/b". Levels that already exist keep
  // their mode.
  for (const auto& part : p) {
    acc /= part;
    if (acc.empty() || fs::exists(acc)) continue;
    ::mkdir(acc.c_str(), 0700);
  }
}

bool write_private_file(const fs::path& file, std::string_view bytes) {
  make_private_dirs(file.parent_path());
  fs::path tmp = file;
  // The same folder means the same file system, which rename needs to replace the file in one
  // step.
  tmp += ".tmp";
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  // The mode given to open counts only for a new file; a leftover .tmp would keep its old one.
  bool ok = ::fchmod(fd, 0600) == 0;
  // write may take fewer bytes than asked, so the loop continues from what is done.
  for (size_t done = 0; ok && done < bytes.size();) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    ok = n > 0;
    if (ok) done += static_cast<size_t>(n);
  }
  // fsync and close stand before "&& ok" so that both run even after a failed write, and the
  // descriptor is not leaked.
  ok = ::fsync(fd) == 0 && ok;
  ok = ::close(fd) == 0 && ok;
  if (!ok || ::rename(tmp.c_str(), file.c_str()) != 0) {
    ::unlink(tmp.c_str());
    return false;
  }
  return true;
}

fs::path user_data_dir() {
  fs::path dir = env_dir("XDG_DATA_HOME", home() / ".local" / "share") / "lanqi" / "lanqiAI";
  make_private_dirs(dir);
  ::chmod(dir.c_str(), 0700);
  return dir;
}

namespace {

// A folder of ours: a real folder (not a link), owned by this user, that
// nobody else can enter.
bool is_own_private_dir(const fs::path& dir) {
  struct stat st{};
  // lstat examines the name itself, so a link to a folder is refused by S_ISDIR.
  if (::lstat(dir.c_str(), &st) != 0) return false;
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::getuid()) return false;
  if ((st.st_mode & 077) != 0) ::chmod(dir.c_str(), 0700);
  return true;
}

}  // namespace

fs::path private_temp_dir() {
  fs::path base = env_dir("XDG_RUNTIME_DIR", fs::temp_directory_path());
  // The result is ignored because the folder usually exists already; the check below decides.
  fs::path dir = base / ("lanqiAI-" + std::to_string(::getuid()));
  ::mkdir(dir.c_str(), 0700);
  if (is_own_private_dir(dir)) return dir;
  // Someone else holds that name in a shared folder: take a fresh folder of
  // our own for this run instead.
  std::string tmpl = (base / ("lanqiAI-" + std::to_string(::getuid()) + "-XXXXXX")).string();
  if (char* made = ::mkdtemp(tmpl.data())) return fs::path(made);
  throw std::runtime_error("no private temporary folder");
}

fs::path desktop_dir() { return xdg_user_dir("DESKTOP", home() / "Desktop"); }
fs::path downloads_dir() { return xdg_user_dir("DOWNLOAD", home() / "Downloads"); }

}  // namespace lq::base
