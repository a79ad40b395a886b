// What the client does without a server: digests, form bodies, the
// decoding chain of response bodies.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "config/deploy.h"
#include "requset_data/http.h"
#include "requset_data/req.h"
#include "helpers.h"

namespace {

using lq::LocalRequest;
using lq::requset_data::HttpResponse;
using ojson = nlohmann::ordered_json;

// Pins the client's pure functions to fixed inputs and outputs, with no server running. The digest
// comes first because request keys are built from it; form encoding and charset detection follow,
// and the tests of JSON decoding come last. Those build replies by hand through a small helper and
// show which bodies are rescued and which raise a parse error.
TEST(HashStr, Sha256HexOfUtf8Bytes) {
  EXPECT_EQ(LocalRequest::hash_str("abc"),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(LocalRequest::hash_str("密码123"),
            "5a75e520515bf7695cd356454c4edb05ce925e230acf6c881701b7b8444dcbed");
  EXPECT_EQ(LocalRequest::hash_str(""),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

// The three parts are joined without a separator and hashed. The configured word, not the action's
// own name, goes in the middle: the action sendsms contributes "wsms".
TEST(RequestKey, DigestOfNameActionWordAndThirdPart) {
  lq::config::Deploy d;
  d.set("request_key.login", "wlogin");
  d.set("request_key.sendsms", "wsms");
  LocalRequest client(d);
  // For a sign-in the third part is itself a digest, so the key is a hash over text that contains
  // a hash.
  std::string digest = LocalRequest::hash_str("密码123");
  EXPECT_EQ(client.request_key("13800000000", "login", digest),
            "64bcd2118496f90dee7813a612b85ddaad650ee63ab1f776d4899a41b568a1d3");
  EXPECT_EQ(client.request_key("13800000000", "sendsms", "signup"),
            LocalRequest::hash_str("13800000000wsmssignup"));
}

TEST(FormEncode, PairsInOrderSpacesAsPlus) {
  using lq::requset_data::http::form_encode;
  EXPECT_EQ(form_encode({{"a", "x y"}, {"b", "中"}, {"c", "&=+%/?"}, {"d", "-._~"}}),
            "a=x+y&b=%E4%B8%AD&c=%26%3D%2B%25%2F%3F&d=-._~");
  EXPECT_EQ(form_encode({{"params", ""}}), "params=");
  // A missing value drops its pair, while an empty string above keeps "params=". Repeated names
  // stay separate and in order.
  EXPECT_EQ(form_encode({{"a", std::nullopt}, {"b", "1"}, {"p", "x"}, {"p", "y"}}), "b=1&p=x&p=y");
  EXPECT_EQ(form_encode({}), "");
}

TEST(Charset, ReadFromContentType) {
  using lq::requset_data::http::charset_of;
  // The result is lower-cased and freed of quotes, so callers can compare it directly; no charset
  // gives an empty string.
  EXPECT_EQ(charset_of("application/json; charset=GBK"), "gbk");
  EXPECT_EQ(charset_of("text/plain;charset=\"utf-8\""), "utf-8");
  EXPECT_EQ(charset_of("application/json"), "");
}

HttpResponse response(std::string body, std::string content_type = "application/json") {
  HttpResponse r;
  r.status = 200;
  r.content_type = std::move(content_type);
  r.body = std::move(body);
  return r;
}

TEST(DecodeJson, FallsBackThroughUtf8GbkAndLossyUtf8) {
  const std::string text = R"({"msg": "退款请联系客服"})";
  const std::string gbk = lq::testing::to_gbk(text);
  struct Case {
    const char* name;
    HttpResponse res;
    ojson expected;
  };
  // The byte 0xFF fits neither UTF-8 nor GBK. Dropped from inside a string it leaves usable JSON;
  // when every byte goes, the result is null instead of an exception.
  const Case cases[] = {
      {"utf-8", response(text), ojson::parse(text)},
      {"utf-8 with a byte-order mark", response("\xEF\xBB\xBF" + text), ojson::parse(text)},
      {"gbk named by the reply", response(gbk, "application/json; charset=gbk"), ojson::parse(text)},
      {"gbk not named", response(gbk), ojson::parse(text)},
      {"gbk with text/html", response(gbk, "text/html"), ojson::parse(text)},
      {"neither utf-8 nor gbk: invalid bytes dropped",
       response(std::string("{\"msg\": \"ok\xff\"}")), ojson::parse(R"({"msg": "ok"})")},
      {"nothing decodes", response(std::string("\xff\xfe\x80")), ojson()},
  };
  for (const auto& c : cases) {
    ojson got;
    ASSERT_NO_THROW(got = LocalRequest::decode_json(c.res)) << c.name;
    EXPECT_EQ(got, c.expected) << c.name;
  }
}

// The character-set fallbacks are for bytes that are not UTF-8. A body that decodes cleanly but is
// no JSON raises at once, and so does an empty one.
TEST(DecodeJson, ValidUtf8ThatIsNotJsonRaises) {
  EXPECT_THROW(LocalRequest::decode_json(response("<html>网关错误</html>", "text/html")),
               ojson::parse_error);
  EXPECT_THROW(LocalRequest::decode_json(response("")), ojson::parse_error);
  // A body past the bounds of JSON from outside, in whatever character set
  // it names, fails at once.
  const std::string blanks = "{" + std::string(50u << 20, ' ') + "}";
  // The body is an empty object padded with 52,428,800 blanks. It is valid JSON, so only its size
  // can be the reason for the error.
  EXPECT_THROW(LocalRequest::decode_json(response(blanks)), ojson::parse_error);
  EXPECT_THROW(LocalRequest::decode_json(response(blanks, "application/json; charset=gbk")), ojson::parse_error);
}

}  // namespace
