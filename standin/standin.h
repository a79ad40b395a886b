// The stand-in vendor service: the account service and the knowledge-base /
// chat-completion service on one local HTTP server, for local runs and tests.
// Account paths ("/login", "/getuserdata", ...) and knowledge-service paths
// ("/api/v1/chat/completions", "/api/core/dataset/data/list", ...) share one
// root address.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace lq::standin {

// One request as it arrived, raw.
struct RecordedRequest {
  std::string method;                                       // "GET", "POST", ...
  std::string target;                                       // path and query as sent
  std::string path;                                         // path only
  std::vector<std::pair<std::string, std::string>> headers; // in arrival order, names as sent
  std::string body;                                         // raw bytes
  std::string header(const std::string& name) const;        // case-insensitive, "" when absent
};

// Scripted misbehaviour of one path, for tests.
enum class Fault {
  none,
  down,          // close the connection without answering
  slow,          // wait delay_ms before answering normally
  late,          // carry the request out at once, answer only after delay_ms
                 // (past the client's time-out the write looks unanswered
                 // although it was stored)
  held,          // hold the request, neither carried out nor answered, until
                 // the server has answered a request to `release_after` (any
                 // path when empty) that came after it: it is carried out
                 // once that answer is made, before it goes out, and then
                 // answered (past the client's time-out: a write stored only
                 // after the client's read-back)
  non_json,      // 200 with a body that is not JSON
  http500_json,  // status 500 with the normal JSON body
  http500_text,  // status 500 with a plain-text body
  refuse,        // 200 with {"code": code, "msg": msg} (knowledge-service paths
                 // also carry msg as "statusText" and "message", a batch of
                 // entries "data" with "insertLen" 0)
  missing_keys,  // 200 with {"code": 1, "msg": "ok"} and nothing else
  gzip,          // normal answer, body gzip-encoded
  deflate,       // normal answer, body deflate-encoded
  zstd,          // normal answer, body zstd-encoded
  gbk,           // normal answer, body re-encoded to GBK, charset=gbk
};

struct FaultSpec {
  Fault fault = Fault::none;
  int delay_ms = 0;
  int code = 0;
  std::string msg{};
  // Chat completions only: when set, the fault applies only to requests
  // whose question document names this `ai_model`.
  std::string model{};
  // Counting: the first `skip` requests that the fault would hit pass
  // normally, then `times` requests get the fault (-1: every one after),
  // then the path is served normally again. {skip n-1, times 1} fails the
  // n-th request; {skip 0, times k} the next k.
  int skip = 0;
  int times = -1;
  // Fault::held only: the path whose answer releases the request.
  std::string release_after{};
};

class Server {
 public:
  struct Options {
    std::string db_path = ":memory:";   // SQLite state; ":memory:" for tests
    std::string host = "127.0.0.1";
    int port = 0;                       // 0 = ephemeral
    std::string settings_path;          // stand-in settings (demo account...); "" = built-in
    std::string deploy_path;            // data/deploy.json (action words); "" = config::current()
    bool log_sms = false;               // print SMS codes and notices to stdout (local runs)
    size_t body_budget = kBodyBudget;   // bytes of request bodies held at once, all connections together
  };

  explicit Server(Options options);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  int start();                          // binds, serves on its own threads, returns the port
  void stop();
  int port() const;
  std::string base_url() const;         // "http://127.0.0.1:<port>", both path families

  // The requests recorder keeps the newest requests only: at most
  // kRecordedRequests of them and kRecordedBytes of their bodies and headers
  // (a body larger than that alone is kept cut to half of it),
  // so a long run or a flood of large bodies cannot grow the stand-in's
  // memory without bound. Tests look at a few recent requests; both bounds
  // are far above what one test sends.
  static constexpr size_t kRecordedRequests = 2000;

  // A request whose header is not whole within kHeaderTime (counted from
  // its first byte) is cut off; a body over kBodyLimit is answered with
  // status 413 and the connection closed.
  static constexpr std::chrono::milliseconds kHeaderTime{2000};
  static constexpr size_t kBodyLimit = 32 * 1024 * 1024;
  // The bodies held at once, all connections together, stay within the
  // budget: a body that would pass it is answered with status 503 and the
  // connection closed, before it is read when its length is announced, at
  // the chunk that would pass it when it comes in chunks. A connection
  // that cannot be accepted for want of file descriptors is tried again
  // after kAcceptPause.
  static constexpr size_t kBodyBudget = 256 * 1024 * 1024;
  static constexpr std::chrono::milliseconds kAcceptPause{100};

  static constexpr size_t kRecordedBytes = 16 * 1024 * 1024;
  std::vector<RecordedRequest> requests() const;
  void clear_requests();

  void set_fault(const std::string& path, FaultSpec fault);
  void clear_faults();

  // The seeded demo account.
  std::string demo_username() const;
  std::string demo_password() const;    // plain password (clients send its digest)
  std::string demo_app_key() const;     // application key of the demo knowledge base
  // The verification code last sent by SMS to a number ("" when none).
  std::string last_sms_code(const std::string& phone) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace lq::standin
