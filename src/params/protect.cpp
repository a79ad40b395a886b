#include "params/protect.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sodium.h>

#include <cerrno>

#include <stdexcept>
#include <vector>

#include "base/paths.h"

namespace lq::params {
namespace {

void ensure_sodium() {
  static const bool ok = sodium_init() >= 0;
  if (!ok) throw std::runtime_error("libsodium init failed");
}

bool read_all(int fd, unsigned char* buf, size_t n) {
  size_t got = 0;
  while (got < n) {
    ssize_t r = ::read(fd, buf + got, n - got);
    if (r <= 0) return false;
    got += static_cast<size_t>(r);
  }
  return true;
}

}  // namespace

Protector::Protector(std::filesystem::path key_file) : key_file_(std::move(key_file)) {}

// The key file holds exactly the key's bytes. A file of another length
// (a kill between creating and writing it in an older version, a damaged
// disk) is treated as missing: a new key replaces it, and whatever was
// sealed with the lost key reads as foreign data.
bool Protector::read_key_file(unsigned char (&k)[crypto_secretbox_KEYBYTES]) const {
  int fd = ::open(key_file_.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st{};
  bool ok = ::fstat(fd, &st) == 0 && st.st_size == static_cast<off_t>(sizeof k) && read_all(fd, k, sizeof k);
  ::close(fd);
  return ok;
}

bool Protector::load_key(bool create) {
  if (have_key_) return true;
  ensure_sodium();
  unsigned char k[crypto_secretbox_KEYBYTES];
  if (read_key_file(k)) {
    std::copy(k, k + sizeof k, key_);
    sodium_memzero(k, sizeof k);
    have_key_ = true;
    return true;
  }
  if (!create) return false;
  lq::base::make_private_dirs(key_file_.parent_path());
  // The new key is written whole to a file of its own and only then put in
  // place, so the key file is either absent or complete whenever the
  // program is killed.
  unsigned char nonce[8];
  randombytes_buf(nonce, sizeof nonce);
  char hex[2 * sizeof nonce + 1];
  sodium_bin2hex(hex, sizeof hex, nonce, sizeof nonce);
  std::filesystem::path tmp = key_file_;
  tmp += std::string(".") + hex + ".tmp";
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  crypto_secretbox_keygen(k);
  bool ok = ::write(fd, k, sizeof k) == static_cast<ssize_t>(sizeof k);
  ok = ::fchmod(fd, 0600) == 0 && ok;
  ok = (::fsync(fd) == 0) && ok;
  ::close(fd);
  if (ok) {
    if (::link(tmp.c_str(), key_file_.c_str()) == 0) {
      // in place, and no other key was there
    } else if (errno == EEXIST) {
      unsigned char theirs[crypto_secretbox_KEYBYTES];
      if (read_key_file(theirs)) {
        // Another process made a complete key first: use theirs.
        std::copy(theirs, theirs + sizeof theirs, k);
        sodium_memzero(theirs, sizeof theirs);
      } else {
        ok = ::rename(tmp.c_str(), key_file_.c_str()) == 0;  // replaces a short file
      }
    } else {
      ok = false;
    }
  }
  ::unlink(tmp.c_str());
  if (ok) {
    int dir = ::open(key_file_.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
      ::fsync(dir);
      ::close(dir);
    }
    std::copy(k, k + sizeof k, key_);
    have_key_ = true;
  }
  sodium_memzero(k, sizeof k);
  return ok;
}

std::string Protector::protect(std::string_view plain) {
  std::lock_guard lk(mu_);
  if (!load_key(true)) throw std::runtime_error("cannot create the local key file");
  std::vector<unsigned char> out(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES +
                                 plain.size());
  randombytes_buf(out.data(), crypto_secretbox_NONCEBYTES);
  crypto_secretbox_easy(out.data() + crypto_secretbox_NONCEBYTES,
                        reinterpret_cast<const unsigned char*>(plain.data()), plain.size(),
                        out.data(), key_);
  std::string hex(out.size() * 2 + 1, '\0');
  sodium_bin2hex(hex.data(), hex.size(), out.data(), out.size());
  hex.pop_back();
  return hex;
}

std::optional<std::string> Protector::unprotect(std::string_view hex) {
  std::lock_guard lk(mu_);
  if (!load_key(false)) return std::nullopt;
  if (hex.size() % 2 != 0) return std::nullopt;
  std::vector<unsigned char> bin(hex.size() / 2);
  size_t len = 0;
  if (sodium_hex2bin(bin.data(), bin.size(), hex.data(), hex.size(), nullptr, &len, nullptr) != 0 ||
      len != bin.size())
    return std::nullopt;
  if (len < crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES) return std::nullopt;
  std::string plain(len - crypto_secretbox_NONCEBYTES - crypto_secretbox_MACBYTES, '\0');
  if (crypto_secretbox_open_easy(reinterpret_cast<unsigned char*>(plain.data()),
                                 bin.data() + crypto_secretbox_NONCEBYTES,
                                 len - crypto_secretbox_NONCEBYTES, bin.data(), key_) != 0)
    return std::nullopt;
  return plain;
}

}  // namespace lq::params
