// The dashboard's front frames each request itself and hands cpp-httplib's
// parser that request's bytes and nothing more. The two must see the same
// requests: for every request the front frames whole, the parser ends the
// head where the front did, and reads the body to the front's end of it or
// not at all (a GET's), never asking for more than a length announced, so
// that no part of one request can be taken for another. Requests are framed
// as they arrive (the input cut in pieces) and at once, alike; the next one
// is framed only when the server would keep the connection.
//
// Input: one byte choosing where the bytes are cut, then what a client sent.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <httplib.h>

#include "web/server_pool.h"

namespace {

using lq::web::detail::Framed;
using lq::web::detail::RequestFrame;

// The parser with the dashboard's body bound and a handler for every method.
class Parser : public httplib::Server {
 public:
  Parser() {
    set_payload_max_length(lq::web::kMaxBodyBytes);
    auto ok = [](const httplib::Request&, httplib::Response& res) { res.status = 200; };
    Get(".*", ok);
    Post(".*", ok);
    Put(".*", ok);
    Patch(".*", ok);
    Delete(".*", ok);
    Options(".*", ok);
  }
  using httplib::Server::process_request;
};

// A request's bytes, as the dashboard's workers hand them to the parser.
class Bytes : public httplib::Stream {
 public:
  explicit Bytes(const std::string& in) : in_(in) {}
  bool is_readable() const override { return pos < in_.size(); }
  bool is_writable() const override { return true; }
  ssize_t read(char* ptr, size_t size) override {
    if (pos == in_.size()) asked_past_end = true;
    const size_t n = std::min(size, in_.size() - pos);
    std::memcpy(ptr, in_.data() + pos, n);
    pos += n;
    return static_cast<ssize_t>(n);
  }
  ssize_t write(const char*, size_t size) override { return static_cast<ssize_t>(size); }
  void get_remote_ip_and_port(std::string& ip, int& port) const override {
    ip = "127.0.0.1";
    port = 40000;
  }
  void get_local_ip_and_port(std::string& ip, int& port) const override {
    ip = "127.0.0.1";
    port = 6698;
  }
  socket_t socket() const override { return -1; }

  size_t pos = 0;
  bool asked_past_end = false;

 private:
  const std::string& in_;
};

[[noreturn]] void disagree(const char* what, const std::string& request, size_t front, size_t parser) {
  std::fprintf(stderr, "front and parser disagree (%s): front %zu, parser %zu, request of %zu bytes\n", what, front,
               parser, request.size());
  std::abort();
}

// The front's framing of `in`, fed in growing pieces ending at the cuts.
Framed frame_in_pieces(const std::string& in, unsigned cuts, RequestFrame& f) {
  for (unsigned i = 1; i <= cuts; ++i) {
    const Framed part = lq::web::detail::frame_request(in.substr(0, in.size() * i / (cuts + 1)), f);
    if (part.status != 0 || part.size != 0) return part;
  }
  return lq::web::detail::frame_request(in, f);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Parser parser;
  if (size < 1) return 0;
  const unsigned cuts = data[0] % 8;
  std::string rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  for (int n = 0; n < 8 && !rest.empty(); ++n) {
    RequestFrame whole_frame, piece_frame;
    const Framed framed = lq::web::detail::frame_request(rest, whole_frame);
    const Framed pieces = frame_in_pieces(rest, cuts, piece_frame);
    if (pieces.status != framed.status || pieces.size != framed.size) {
      std::fprintf(stderr, "framed in pieces: %d/%zu, at once: %d/%zu\n", pieces.status, pieces.size, framed.status,
                   framed.size);
      std::abort();
    }
    if (framed.status != 0 || framed.size == 0) return 0;  // refused, or not whole yet
    const RequestFrame& f = whole_frame;
    const std::string request = rest.substr(0, framed.size);

    Bytes s(request);
    bool closed = false, parsed = false, content_coded = false;
    parser.process_request(s, false, closed, [&](httplib::Request& req) {
      parsed = true;
      if (s.pos != f.head) disagree("end of the head", request, f.head, s.pos);
      // The parser decodes these bodies' content and may stop inside one it
      // cannot decode: no question of framing.
      content_coded = req.has_header("Content-Encoding") || req.is_multipart_form_data();
    });
    if (!parsed) return 0;  // the parser refused the head: the server ends the connection
    if (s.pos != f.head && s.pos != request.size() && !content_coded)
      disagree("end of the body", request, request.size(), s.pos);
    if (s.asked_past_end && (f.chunked || f.length > 0))
      disagree("a body longer than announced", request, request.size(), s.pos);
    // The server keeps the connection only for a request read as framed.
    if (closed || s.pos != request.size() || s.asked_past_end) return 0;
    rest.erase(0, framed.size);
  }
  return 0;
}
