#include "params/protect.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sodium.h>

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

bool Protector::load_key(bool create) {
  if (have_key_) return true;
  ensure_sodium();
  int fd = ::open(key_file_.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    unsigned char k[crypto_secretbox_KEYBYTES];
    bool ok = read_all(fd, k, sizeof k);
    ::close(fd);
    if (!ok) return false;
    std::copy(k, k + sizeof k, key_);
    sodium_memzero(k, sizeof k);
    have_key_ = true;
    return true;
  }
  if (!create) return false;
  lq::base::make_private_dirs(key_file_.parent_path());
  fd = ::open(key_file_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) {
    // Another thread or process made it first: use theirs.
    if (errno == EEXIST) return load_key(false);
    return false;
  }
  unsigned char k[crypto_secretbox_KEYBYTES];
  crypto_secretbox_keygen(k);
  bool ok = ::write(fd, k, sizeof k) == static_cast<ssize_t>(sizeof k);
  ::fchmod(fd, 0600);
  ok = (::fsync(fd) == 0) && ok;
  ::close(fd);
  if (!ok) {
    ::unlink(key_file_.c_str());
    sodium_memzero(k, sizeof k);
    return false;
  }
  std::copy(k, k + sizeof k, key_);
  sodium_memzero(k, sizeof k);
  have_key_ = true;
  return true;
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
