// A small https server on 127.0.0.1 for the installer download: a
// self-signed certificate made with the openssl tool in a temporary folder,
// and routes that serve a file, an error reply or a transfer that breaks off.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#define CPPHTTPLIB_OPENSSL_SUPPORT
#include <httplib.h>

namespace apps_main_test {

class TlsServer {
 public:
  // `body`: what /installer.exe serves; /broken.exe announces it whole but
  // stops after half of it; /missing.exe answers 404; /to-http redirects to
  // a plain http address.
  explicit TlsServer(std::string body) : body_(std::move(body)) {
    dir_ = std::filesystem::temp_directory_path() / ("apps_main_tls_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
    std::string cmd = "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1"
                      " -addext subjectAltName=IP:127.0.0.1 -keyout '" + key().string() + "' -out '" +
                      cert().string() + "' >/dev/null 2>&1";
    if (std::system(cmd.c_str()) != 0) throw std::runtime_error("openssl could not make a certificate");
    server_ = std::make_unique<httplib::SSLServer>(cert().c_str(), key().c_str());
    server_->Get("/installer.exe", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content(body_, "application/octet-stream");
    });
    server_->Get("/missing.exe", [](const httplib::Request&, httplib::Response& res) {
      res.status = 404;
      res.set_content("not found", "text/plain");
    });
    server_->Get("/broken.exe", [this](const httplib::Request&, httplib::Response& res) {
      size_t total = body_.size();
      res.set_content_provider(total, "application/octet-stream",
                               [this, total](size_t offset, size_t length, httplib::DataSink& sink) {
                                 if (offset >= total / 2) return false;  // the connection drops
                                 size_t n = std::min(length, total / 2 - offset);
                                 sink.write(body_.data() + offset, n);
                                 return true;
                               });
    });
    server_->Get("/to-http", [](const httplib::Request&, httplib::Response& res) {
      res.set_redirect("http://127.0.0.1:1/installer.exe");
    });
    port_ = server_->bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_->listen_after_bind(); });
  }
  ~TlsServer() {
    server_->stop();
    if (thread_.joinable()) thread_.join();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  std::string url(const std::string& path) const { return "https://127.0.0.1:" + std::to_string(port_) + path; }
  std::filesystem::path cert() const { return dir_ / "cert.pem"; }
  std::filesystem::path key() const { return dir_ / "key.pem"; }
  const std::string& body() const { return body_; }

 private:
  std::string body_;
  std::filesystem::path dir_;
  std::unique_ptr<httplib::SSLServer> server_;
  int port_ = 0;
  std::thread thread_;
};

// A body of `n` bytes that is not all one value.
inline std::string make_body(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + 7) % 251);
  return s;
}

}  // namespace apps_main_test
