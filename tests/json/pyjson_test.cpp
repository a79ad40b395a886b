/*
 * Checks the writer by exact text, so spacing, escape case and number spelling all count, not just
 * the parsed value. Tables cover scalars, strings and floats one value at a time; the later tests
 * cover member order, a parse and second dump, plain nlohmann::json and quoting a bare string.
 */
#include "json/pyjson.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace {

using ojson = nlohmann::ordered_json;

// Expected texts are what Python's json.dumps(value) writes.
TEST(PyDumps, MatchesPythonDefaults) {
  struct Case {
    const char* name;
    ojson value;
    const char* expected;
  };
  // The largest 64-bit unsigned integer must not pass through a signed type or a double. For the
  // surrogate pair, U+1F600 less 0x10000 is 0xF600, whose upper and lower ten bits give d83d and
  // de00.
  const Case cases[] = {
      {"scalars", ojson::array({nullptr, true, false, 0, -12, 18446744073709551615ULL}),
       "[null, true, false, 0, -12, 18446744073709551615]"},
      {"empty containers", ojson::parse(R"({"d": {}, "e": []})"), R"({"d": {}, "e": []})"},
      {"chinese as lower-case escapes", "你好，世界", R"("\u4f60\u597d\uff0c\u4e16\u754c")"},
      {"beyond the BMP as a surrogate pair", "a😀b", R"("a\ud83d\ude00b")"},
      {"controls and quotes", "\"\\/\n\r\t\b\f\x01\x1f\x7f",
       R"("\"\\/\n\r\t\b\f\u0001\u001f\u007f")"},
      {"latin-1 range", "é\u00a0", R"("\u00e9\u00a0")"},
      {"keys are escaped too", ojson::parse(R"({"客户": "ok"})"), R"({"\u5ba2\u6237": "ok"})"},
      {"ill-formed bytes become U+FFFD", std::string("a\xff" "b"), R"("a\ufffdb")"},
  };
  for (const auto& c : cases) EXPECT_EQ(lq::json::py_dumps(c.value), c.expected) << c.name;
}

TEST(PyDumps, FloatsAsPythonRepr) {
  struct Case {
    double value;
    const char* expected;
  };
  // Values on both sides of each switch of notation: 1e15 and 0.0001 stay positional, 1e16 and
  // 1e-5 take an exponent of at least two digits.
  const Case cases[] = {
      {1.0, "1.0"},          {0.1, "0.1"},
      {1e16, "1e+16"},       {1e15, "1000000000000000.0"},
      {1e-5, "1e-05"},       {0.0001, "0.0001"},
      {-0.0, "-0.0"},        {1.5e300, "1.5e+300"},
      {123456789.123, "123456789.123"}, {2.5e-7, "2.5e-07"},
      {0.30000000000000004, "0.30000000000000004"}, {-3.25, "-3.25"},
  };
  // Comparing text rather than numbers tells -0.0 from 0.0 and 1.0 from 1.
  for (const auto& c : cases) EXPECT_EQ(lq::json::py_dumps(ojson(c.value)), c.expected);
}

TEST(PyDumps, KeepsMemberOrder) {
  // "a" goes in last, so a writer that sorted keys would move it to the front and fail.
  ojson doc = ojson::object();
  doc["talk_history"] = ojson::array({"客户：在吗", "你：在的"});
  doc["watching_links"] = ojson::array();
  doc["gust_question"] = "在吗";
  doc["ai_model"] = "m-1";
  doc["a"] = 1;
  EXPECT_EQ(lq::json::py_dumps(doc),
            R"({"talk_history": ["\u5ba2\u6237\uff1a\u5728\u5417", "\u4f60\uff1a\u5728\u7684"], )"
            R"("watching_links": [], "gust_question": "\u5728\u5417", "ai_model": "m-1", "a": 1})");
  // The same text comes back through a parse and a second dump.
  EXPECT_EQ(lq::json::py_dumps(ojson::parse(lq::json::py_dumps(doc))), lq::json::py_dumps(doc));
}

TEST(PyDumps, PlainJsonAndQuote) {
  nlohmann::json plain = {{"b", "中"}, {"a", 1.0}};  // std::map order: a, b
  EXPECT_EQ(lq::json::py_dumps(plain), R"({"a": 1.0, "b": "\u4e2d"})");
  // The result includes the surrounding double quotes, and the apostrophe stays unescaped.
  EXPECT_EQ(lq::json::py_quote("它's"), R"("\u5b83's")");
}

}  // namespace
