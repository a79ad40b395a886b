// Shared set-up of the stand-in tests: a server on an ephemeral port with
// the project's deployment file, and the account calls as a client makes them.
#pragma once

#include <gtest/gtest.h>
#include <sodium.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "http_client.h"
#include "standin/standin.h"

namespace standin_test {

using ojson = nlohmann::ordered_json;

// Returns 64 lowercase hex digits. `sodium_init` may be called repeatedly: it returns 1 when the
// library is already set up and a negative value only on failure.
inline std::string sha256(const std::string& s) {
  if (sodium_init() < 0) std::abort();
  unsigned char out[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(out, reinterpret_cast<const unsigned char*>(s.data()), s.size());
  std::string hex;
  for (unsigned char b : out) {
    static const char* d = "0123456789abcdef";
    // High half first, so the byte 0xA5 becomes "a5".
    hex.push_back(d[b >> 4]);
    hex.push_back(d[b & 15]);
  }
  return hex;
}

// Without the variable the path is relative, which works only when the test runs from the project
// root.
inline std::string source_dir() {
  const char* d = std::getenv("LQ_SOURCE_DIR");
  return d ? d : ".";
}

// The action words of data/deploy.json.
inline const char* kSms = "lanqisms";
inline const char* kRegister = "lanqisignup";
inline const char* kLogin = "lanqilogin";
inline const char* kReset = "lanqireset";

// Each test gets its own server, started in `SetUp` and stopped in `TearDown`. A derived fixture
// that overrides either must call this one, or `server` and `port` stay unset or the server is not
// stopped here.
class StandinTest : public ::testing::Test {
 protected:
  void SetUp() override {
    lq::standin::Server::Options o;
    // The server reads the file that holds the action words above; the constants must equal its
    // entries for the request keys computed here to match.
    o.deploy_path = source_dir() + "/data/deploy.json";
    server = std::make_unique<lq::standin::Server>(o);
    port = server->start();
  }
  void TearDown() override { server->stop(); }

  // Sends the fields form-encoded and parses the reply as JSON.
  ojson call(const std::string& method, const std::string& path,
             const std::vector<std::pair<std::string, std::string>>& fields) {
    return http_call(port, method, path, form(fields), {{"Content-Type", "application/x-www-form-urlencoded"}}).json();
  }
  // An empty `key` sends no Authorization header at all, which lets a test make the call
  // unauthenticated.
  ojson post_json(const std::string& path, const ojson& body, const std::string& key = "",
                  const std::string& method = "POST") {
    std::vector<std::pair<std::string, std::string>> h{{"Content-Type", "application/json"}};
    if (!key.empty()) h.emplace_back("Authorization", "Bearer " + key);
    return http_call(port, method, path, body.dump(), h).json();
  }

  // The request key hashes phone, action word and type joined in that order without separators.
  // The type and the phone are each sent twice, under two field names.
  ojson send_code(const std::string& phone, const std::string& type) {
    return call("POST", "/sendsms",
                {{"username", phone}, {"sms_type", type}, {"request_key", sha256(phone + kSms + type)},
                 {"params", type}, {"target", phone}});
  }
  // The code must be requested first, because `last_sms_code` is read from the server while the
  // registration fields are built. The reply to that request is ignored, so for a number already
  // registered the caller sees the answer of `/register`.
  ojson sign_up(const std::string& phone, const std::string& password, const std::string& from_code = "000001") {
    send_code(phone, "signup");  // refused for numbers already registered
    std::string pw = sha256(password);
    return call("POST", "/register",
                {{"username", phone}, {"password", pw}, {"from_code", from_code},
                 {"request_key", sha256(phone + kRegister + pw)}, {"sent_code", server->last_sms_code(phone)},
                 {"agent", "00000000001"}});
  }
  // The password digest goes both into its own field and into the request key, so the two must
  // come from the same value.
  ojson login(const std::string& user, const std::string& password) {
    std::string pw = sha256(password);
    return call("POST", "/login", {{"username", user}, {"password", pw}, {"request_key", sha256(user + kLogin + pw)}});
  }
  ojson user_data(const std::string& user, const std::string& token) {
    return call("POST", "/getuserdata", {{"username", user}, {"token", token}});
  }
  // The demo account's token and user record.
  std::pair<std::string, ojson> demo() {
    // A refused login leaves the token empty, and that empty token is then used to ask for the
    // record.
    ojson r = login(server->demo_username(), server->demo_password());
    std::string token = r.value("token", "");
    return {token, user_data(server->demo_username(), token)["user_data"]};
  }

  std::unique_ptr<lq::standin::Server> server;
  int port = 0;
};

}  // namespace standin_test
