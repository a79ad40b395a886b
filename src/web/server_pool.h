// The dashboard server's connections. One thread accepts connections and
// reads requests as they arrive, headers and body, for every connection at
// once (epoll, non-blocking sockets); a connection whose headers are not
// complete within kHeaderTime, or whose body is not complete within
// kBodyTime of its headers, is closed. Only a whole request goes to a
// worker, which answers it and hands a kept-alive connection back to wait
// for its next request. So a client that trickles its request, or
// announces a body it never sends, holds no worker, and nothing wakes while
// no client is there.
//
// The front frames each request itself (Content-Length or chunked) and the
// worker sees only that request's bytes: a request whose framing is
// ambiguous (Content-Length with Transfer-Encoding, Content-Length headers
// that differ) or that the parser behind could read otherwise (a line that
// does not end in CRLF, a field line that is no name, colon and value,
// which refuses obs-fold and a blank before the colon, chunk trailers) is
// answered 400 and its connection closed, so that no bytes of its body are
// ever served as a request of their own. A request the client sent whole
// is answered even when the client shut its sending side right after it.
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
// connection or from the answer to its previous request (so also how long a
// kept-alive connection may rest): 5 s. Browsers send them in one piece.
inline constexpr std::chrono::milliseconds kHeaderTime{5000};
// Request headers larger than this are refused (431).
inline constexpr std::size_t kMaxHeaderBytes = 16 * 1024;
// How long a client may take to send a request's body once its headers are
// in, and to take each part of the answer.
inline constexpr std::chrono::milliseconds kBodyTime{5000};
// No route takes a body: one larger than a form's, as sent (a chunked
// body's sizes and trailers included), is refused (413) before it is read.
inline constexpr std::size_t kMaxBodyBytes = 64 * 1024;
// After a refusal, what the client still sends is read and dropped for this
// long, so that closing does not reset the connection before the client
// has read the answer.
inline constexpr std::chrono::milliseconds kLingerTime{2000};
// When a connection cannot be accepted for want of memory, or of file
// descriptors while no connection is left to close, the listening socket
// is left alone this long (it stays readable: looking at it again at once
// would spin).
inline constexpr std::chrono::milliseconds kAcceptPause{100};
// Workers answering requests: as many as the requests in hand need, up to
// this many. The queries are CPU work and the page asks its figures a few
// at a time; each running query holds a few megabytes.
inline constexpr std::size_t kMaxWorkers = 4;
// Connections waiting for the rest of a request together with the whole
// requests waiting for a worker; past this many the connection that has
// waited longest for its client is closed to make room (when every one of
// them is a request in the queue, the oldest of those). The bound also
// follows the open-file limit: it leaves kReservedFiles descriptors to the
// rest of the program (its databases, logs, the browsers' pipes and
// sockets, the X connection), but is never below kMinWaitingConnections.
inline constexpr std::size_t kMaxWaitingConnections = 512;
inline constexpr std::size_t kReservedFiles = 128;
inline constexpr std::size_t kMinWaitingConnections = 32;
// Out of file descriptors all the same (the rest of the program holds more
// than kReservedFiles), the connections that have waited longest for their
// clients are closed until this many descriptors are free, and for
// kHeaderTime the bound stays that much below the connections then held:
// each new connection takes the place of an idle one, and the answers'
// database files find room.
inline constexpr std::size_t kSpareFiles = 16;
// Requests answered on one connection before it is closed.
inline constexpr int kMaxRequestsPerConnection = 100;
// Connections waiting to be accepted.
inline constexpr int kListenBacklog = 128;
// The process's heaps once the dashboard serves: no thread makes a malloc
// arena of its own any more (see ConnectionServer::serve).
inline constexpr int kMallocArenas = 1;

namespace detail {

// How far the front has framed the request at the start of a connection's
// bytes.
struct RequestFrame {
  std::size_t line = 0;      // headers: where the line being read starts
  std::size_t searched = 0;  // bytes looked through for the end of that line (or of a chunk's line)
  std::size_t head = 0;      // the headers' bytes with their blank line; 0 until they are whole
  bool chunked = false;
  std::size_t length = 0;    // the body's bytes (Content-Length), or for a
                             // chunked body those framed so far
  std::size_t pending = 0;   // chunked: the data of the chunk whose size line is framed, with its line end
  bool last_chunk = false;   // chunked: the last chunk is in, the blank line follows
};

// What the front made of the bytes `in` that begin a request: `status` 0
// and `size` 0 while the request is incomplete, `size` its bytes once it is
// whole; a `status` to refuse it with otherwise (400 framing that is
// ambiguous, broken or that the parser behind could read otherwise, 413 a
// body over kMaxBodyBytes, 431 headers over kMaxHeaderBytes, 501 a
// transfer coding other than chunked). `f` carries the work done between
// calls on growing bytes.
struct Framed {
  int status = 0;
  std::size_t size = 0;
};
Framed frame_request(const std::string& in, RequestFrame& f);

}  // namespace detail

// One client connection: its socket, the request in hand and what has
// been read after it.
struct Connection {
  int fd = -1;
  std::string request;  // the whole request being answered: headers and body
  std::string in;       // bytes read after it (a pipelined next request)
  int answered = 0;     // requests answered on it so far
  bool ended = false;   // the client has shut its sending side: what is
                        // in hand is answered, then the connection closed

  // The front's own: the framing of the request being read, since when the
  // connection has waited for its client, until when it may, and whether it
  // is only being drained after a refusal.
  detail::RequestFrame frame;
  std::chrono::steady_clock::time_point since, deadline;
  bool draining = false;
};

class ConnectionServer {
 public:
  // Answers conn.request; `last` asks for the connection to be closed after
  // the answer. Returns whether the connection may stay open for another
  // request. Runs on a worker.
  using Answer = std::function<bool(Connection& conn, bool last)>;

  struct Options {
    std::chrono::milliseconds header_time = kHeaderTime;
    std::chrono::milliseconds body_time = kBodyTime;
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
  bool out_of_files();
  std::size_t waiting_bound() const;
  void make_room(std::size_t bound);
  void take(Connection c);
  void read_from(Connection& c);
  void end_of_input(Connection& c);
  void advance(Connection& c);
  void refuse(Connection& c, int status);
  void close_waiting(int fd);
  void to_worker(Connection c);
  void work();
  void finish(Connection c, bool keep);

  Answer answer_;
  Options options_;
  int listen_fd_ = -1;
  int epoll_fd_ = -1;
  int wake_fd_ = -1;
  // Front thread only: accepting rests until then after running out of
  // file descriptors.
  bool accept_paused_ = false;
  std::chrono::steady_clock::time_point accept_resumes_;
  // Front thread only: the bound on waiting connections and queued
  // requests that the open-file limit allows, and the lower one held for a
  // while after running out of descriptors.
  std::size_t files_bound_ = kMaxWaitingConnections;
  std::size_t lowered_bound_ = kMaxWaitingConnections;
  std::chrono::steady_clock::time_point lowered_until_;

  std::mutex mu_;
  std::condition_variable cv_;
  bool stopping_ = false;
  std::deque<Connection> jobs_;        // whole requests for the workers
  std::vector<Connection> returned_;   // kept-alive connections back from the workers
  std::vector<std::thread> workers_;
  std::size_t idle_workers_ = 0;
  std::size_t busy_ = 0;

  // Front thread only: the connections waiting for their clients, by socket.
  std::unordered_map<int, Connection> waiting_;
};

}  // namespace lq::web
