// A raw HTTP/1.1 client for the stand-in's tests: any method with any body
// (GET with a form body included), the reply's body left undecoded.
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace standin_test {

struct Reply {
  int status = 0;  // 0: the connection ended without an answer
  std::map<std::string, std::string> headers;  // lower-case names
  std::string body;
  nlohmann::ordered_json json() const { return nlohmann::ordered_json::parse(body, nullptr, false); }
};

Reply http_call(int port, const std::string& method, const std::string& target, const std::string& body = "",
                std::vector<std::pair<std::string, std::string>> headers = {});

// application/x-www-form-urlencoded, pairs in order, a blank as "+".
std::string form(const std::vector<std::pair<std::string, std::string>>& pairs);

}  // namespace standin_test
