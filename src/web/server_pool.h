// The dashboard server's connections. One thread accepts connections and
// reads request headers as they arrive, for every connection at once (epoll,
// non-blocking sockets); a connection whose headers are not complete within
// kHeaderTime is closed. A request whose headers are complete goes to a
// worker, which answers it and hands a kept-alive connection back to wait
// for its next request. So a client that trickles its headers holds no
// worker, and nothing wakes while no client is there.
//
// cpp-httplib (as packaged) serves each connection on one worker from its
// accept to its close and resets its read time-out with every byte: a few
// clients that trickled their headers took every worker and stalled the
// dashboard for everyone.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

namespace lq::web {

// How long a client may take to send a request's headers, counted from its
// connection or from the answer to its previous request. Browsers send them
// in one piece.
inline constexpr std::chrono::milliseconds kHeaderTime{5000};
// Request headers larger than this are refused (431).
inline constexpr std::size_t kMaxHeaderBytes = 16 * 1024;
// How long a worker waits for the rest of a request (its body) and for the
// client to take each part of the answer.
inline constexpr std::chrono::milliseconds kBodyTime{5000};
// Workers answering requests: as many as the requests in hand need, up to
// this many. The queries are CPU work and the page asks its figures a few
// at a time; each running query holds a few megabytes.
inline constexpr std::size_t kMaxWorkers = 4;
// Connections waiting for their headers; past this many the one that has
// waited longest is closed to make room.
inline constexpr std::size_t kMaxWaitingConnections = 512;
// Requests answered on one connection before it is closed.
inline constexpr int kMaxRequestsPerConnection = 100;
// Connections waiting to be accepted.
inline constexpr int kListenBacklog = 128;
// The process's heaps once the dashboard serves (see ConnectionServer).
inline constexpr int kMallocArenas = 2;

// One client connection: its socket and what has been read from it and not
// yet used.
struct Connection {
  int fd = -1;
  std::string in;       // bytes read, not yet consumed by a request
  int answered = 0;     // requests answered on it so far
  std::chrono::steady_clock::time_point deadline;
};

class ConnectionServer {
 public:
  // Answers the request whose headers begin conn.in; `last` asks for the
  // connection to be closed after the answer. Returns whether the
  // connection may stay open for another request. Runs on a worker.
  using Answer = std::function<bool(Connection& conn, bool last)>;

  struct Options {
    std::chrono::milliseconds header_time = kHeaderTime;
    std::size_t max_workers = kMaxWorkers;
    std::size_t max_waiting = kMaxWaitingConnections;
  };

  explicit ConnectionServer(Answer answer);
  ConnectionServer(Answer answer, Options options);
  ~ConnectionServer();
  ConnectionServer(const ConnectionServer&) = delete;
  ConnectionServer& operator=(const ConnectionServer&) = delete;

  // Binds host:port exclusively (port 0: any free port) and listens.
  // Returns the port; throws std::runtime_error when it cannot.
  int bind(const std::string& host, int port);
  // Serves on the calling thread until stop(); the requests in hand are
  // answered before it returns.
  void serve();
  // Ends serve() from any thread (also before it has begun).
  void stop();

 private:
  void loop();
  void accept_all();
  void read_from(Connection& c);
  void close_waiting(int fd);
  void to_worker(Connection c);
  void work();
  void finish(Connection c, bool keep);

  Answer answer_;
  Options options_;
  int listen_fd_ = -1;
  int epoll_fd_ = -1;
  int wake_fd_ = -1;

  std::mutex mu_;
  std::condition_variable cv_;
  bool stopping_ = false;
  std::deque<Connection> jobs_;        // requests for the workers
  std::vector<Connection> returned_;   // kept-alive connections back from the workers
  std::vector<std::thread> workers_;
  std::size_t idle_workers_ = 0;
  std::size_t busy_ = 0;

  // Front thread only: the connections waiting for their headers, by socket.
  std::unordered_map<int, Connection> waiting_;
};

}  // namespace lq::web
