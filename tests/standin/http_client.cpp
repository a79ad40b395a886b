#include "http_client.h"

#include <cctype>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

namespace standin_test {

Reply http_call(int port, const std::string& method, const std::string& target, const std::string& body,
                std::vector<std::pair<std::string, std::string>> headers) {
  namespace beast = boost::beast;
  namespace http = beast::http;
  boost::asio::io_context ioc;
  beast::tcp_stream stream(ioc);
  Reply out;
  beast::error_code ec;
  stream.connect(boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"),
                                                static_cast<unsigned short>(port)),
                 ec);
  if (ec) return out;
  http::request<http::string_body> req(http::string_to_verb(method), target, 11);
  req.set(http::field::host, "127.0.0.1");
  for (auto& [k, v] : headers) req.insert(k, v);
  req.body() = body;
  req.keep_alive(false);
  // A GET with a body gets a Content-Length too; an empty POST or PUT announces length 0, and a
  // bare GET announces none.
  if (!body.empty() || method == "POST" || method == "PUT") req.prepare_payload();
  http::write(stream, req, ec);
  if (ec) return out;
  beast::flat_buffer buf;
  http::response_parser<http::string_body> parser;
  parser.body_limit(64 * 1024 * 1024);
  http::read(stream, buf, parser, ec);
  // An error after the message is complete does not matter; a reply cut short counts as no answer.
  if (ec && !parser.is_done()) return out;
  auto& res = parser.get();
  out.status = static_cast<int>(res.result_int());
  for (const auto& f : res) {
    std::string n(f.name_string());
    // Lower-casing lets tests look up "content-encoding" however the server spells it. Of repeated
    // headers the last value stays.
    for (auto& c : n) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    out.headers[n] = std::string(f.value());
  }
  out.body = res.body();
  stream.socket().shutdown(boost::asio::ip::tcp::socket::shutdown_both, ec);
  return out;
}

std::string form(const std::vector<std::pair<std::string, std::string>>& pairs) {
  auto enc = [](const std::string& s) {
    std::string o;
    static const char* hex = "0123456789ABCDEF";
    for (unsigned char c : s) {
      if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
        o.push_back(static_cast<char>(c));
      } else if (c == ' ') {
        o.push_back('+');
      } else {
        o.push_back('%');
        // The loop's unsigned char keeps both table indexes within 0 to 15: byte 0xE5 gives "%E5".
        o.push_back(hex[c >> 4]);
        o.push_back(hex[c & 15]);
      }
    }
    return o;
  };
  std::string out;
  for (const auto& [k, v] : pairs) {
    if (!out.empty()) out.push_back('&');
    out += enc(k) + "=" + enc(v);
  }
  return out;
}

}  // namespace standin_test
