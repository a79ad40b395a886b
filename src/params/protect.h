// Protection of secrets kept on this machine (the password digest in the
// credentials file, the cookies of saved web logins): libsodium secretbox
// under a random per-user key kept in a key file readable by the user alone.
#pragma once

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace lq::params {

class Protector {
 public:
  explicit Protector(std::filesystem::path key_file);

  // The protected form of `plain` as lower-case hexadecimal digits (nonce,
  // then the sealed box). Creates the key file (mode 0600) on first use;
  // throws std::runtime_error when it cannot.
  std::string protect(std::string_view plain);
  // The plain text, or nullopt when `hex` is not data protected with this
  // user's key (wrong key, no key file, damaged or foreign data).
  std::optional<std::string> unprotect(std::string_view hex);

  const std::filesystem::path& key_file() const { return key_file_; }

 private:
  bool load_key(bool create);
  bool read_key_file(unsigned char (&k)[32]) const;

  std::filesystem::path key_file_;
  std::mutex mu_;
  bool have_key_ = false;
  unsigned char key_[32] = {};
};

}  // namespace lq::params
