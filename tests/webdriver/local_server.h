// An HTTP server on 127.0.0.1 at an ephemeral port, run on its own thread
// for the length of a test.
#pragma once

#include <httplib.h>

#include <string>
#include <thread>

namespace lq::test {

class LocalServer {
 public:
  // One request per connection, so stop() need not wait out idle keep-alives.
  LocalServer() { server_.set_keep_alive_max_count(1); }
  ~LocalServer() { stop(); }
  httplib::Server& server() { return server_; }

  void start() {
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    // The socket listens from bind on; requests wait for the loop.
  }
  void stop() {
    if (thread_.joinable()) {
      server_.stop();
      thread_.join();
    }
  }
  int port() const { return port_; }
  std::string url(const std::string& path = "") const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }

 private:
  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
};

}  // namespace lq::test
