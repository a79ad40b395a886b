/*
 * Both public calls send one chat request through post(), which yields the first choice's content
 * as JSON, or nullopt when the exchange or the reading of its reply fails. as_text then turns that
 * content into a string. The calls differ in how failure reaches the caller: an empty optional
 * from one, a fixed text from the other.
 */
#include "requset_data/ask_answer.h"

#include <cstdio>

#include <nlohmann/json.hpp>

#include "config/deploy.h"
#include "json/limits.h"
#include "json/pyjson.h"
#include "requset_data/http.h"

namespace lq::requset_data::ask_answer {
namespace {

using ojson = nlohmann::ordered_json;

std::optional<ojson> post(const std::string& key, const std::string& msg,
                          const std::string& chat_id) {
  http::Request rq;
  rq.method = "POST";
  rq.url = lq::config::current().get("ask_answer_url");
  // Bounded as the chat completions of LocalRequest are: 30 s for the whole
  // exchange.
  rq.connect_timeout_s = 30;
  rq.read_timeout_s = 30;
  rq.total_timeout_s = 30;
  rq.headers.emplace_back("Authorization", "Bearer " + key);
  rq.headers.emplace_back("Content-Type", "application/json");
  ojson body = ojson::object();
  body["chatId"] = chat_id;
  // Keeps the reply one JSON document, which the single parse below needs.
  body["stream"] = false;
  body["detail"] = true;
  ojson message = ojson::object();
  message["content"] = msg;
  message["role"] = "user";
  body["messages"] = ojson::array({message});
  rq.body = lq::json::py_dumps(body);
  http::Result r = http::perform(rq);
  // ok means the exchange completed, whatever the HTTP status; an error reply yields nullopt only
  // if its body fails the lookup below.
  if (!r.ok) return std::nullopt;
  try {
    ojson v = lq::json::parse_outside(r.response.body);
    // at() throws on a missing key or an empty choices array, so both end as nullopt.
    return v.at("choices").at(0).at("message").at("content");
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// A string comes back without quotes; other JSON is serialised, so null gives "null".
std::string as_text(const ojson& v) { return v.is_string() ? v.get<std::string>() : v.dump(); }

}  // namespace

std::optional<std::string> ask_answer(const std::string& key, const std::string& msg,
                                      const std::string& chat_id) {
  if (auto v = post(key, msg, chat_id)) return as_text(*v);
  std::puts("qinqiu chucuoi");
  std::fflush(stdout);
  return std::nullopt;
}

std::string get_emotion_level(const std::string& chat) {
  if (auto v = post(lq::config::current().get("ask_answer_emo_key"), chat, "emolevel"))
    return as_text(*v);
  std::puts("qinqiu chucuoi");
  std::fflush(stdout);
  // Callers can recognise failure only by comparing with this text.
  return "请求失败";
}

}  // namespace lq::requset_data::ask_answer
