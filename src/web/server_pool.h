// The dashboard server's workers: a pool that grows with the open
// connections up to a bound, a time limit on each request's headers, and
// freed memory handed back once the server is idle.
//
// cpp-httplib (as packaged) serves each connection on one worker and resets
// its read time-out with every byte, so a few clients that trickle their
// headers took every worker of its fixed pool of eight; and the heaps the
// workers grew while answering large queries stayed in the process.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <httplib.h>

namespace lq::web {

// How long a client may take to send a request's headers, counted from the
// moment its connection is served or its previous answer was sent. Browsers
// send them in one piece; a client that needs longer is cut off.
inline constexpr std::chrono::milliseconds kHeaderTime{5000};
// Workers: as many as the open connections need, up to this many.
inline constexpr std::size_t kMaxWorkers = 64;
// Connections waiting to be accepted (cpp-httplib listens with 5).
inline constexpr int kListenBacklog = 128;
// The process's heaps once the dashboard serves (see ConnectionPool).
inline constexpr int kMallocArenas = 2;

// The connection table shared by the server's pool and its request hooks.
class ConnectionWatch {
 public:
  explicit ConnectionWatch(std::chrono::milliseconds header_time = kHeaderTime) : header_time_(header_time) {}
  ~ConnectionWatch();

  void set_port(int port) { port_ = port; }
  // The socket of the connection accepted last (called right after the
  // accept, on the listening thread); -1 when it cannot be told.
  int take_new_connection();
  // A request's headers have arrived on the connection from `remote_port`;
  // its answer has been sent and the next request's headers are awaited.
  void headers_read(int remote_port);
  void answer_sent(int remote_port);
  // Work started and ended (for handing memory back when idle).
  void busy();
  void idle();

  void start();
  void stop();

 private:
  struct Conn {
    unsigned long inode = 0;
    int remote_port = -1;
    bool awaiting_headers = true;
    std::chrono::steady_clock::time_point since;
  };
  void run();
  void mark(int remote_port, bool awaiting);

  std::chrono::milliseconds header_time_;
  int port_ = 0;
  std::mutex mu_;
  std::condition_variable cv_;
  std::map<int, Conn> conns_;  // by socket
  std::map<unsigned long, bool> known_inodes_;
  int busy_ = 0;
  bool trim_due_ = false;
  std::chrono::steady_clock::time_point idle_since_;
  bool stopping_ = false;
  std::thread thread_;
};

// The task queue given to httplib::Server::new_task_queue.
class ConnectionPool : public httplib::TaskQueue {
 public:
  ConnectionPool(std::shared_ptr<ConnectionWatch> watch, std::size_t max_workers = kMaxWorkers);
  ~ConnectionPool() override;
  void enqueue(std::function<void()> fn) override;
  void shutdown() override;

 private:
  void work();
  std::shared_ptr<ConnectionWatch> watch_;
  std::size_t max_workers_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> jobs_;
  std::vector<std::thread> workers_;
  std::size_t idle_workers_ = 0;
  bool shutdown_ = false;
};

}  // namespace lq::web
