// A service reply of any bytes and character set: decoding gives a value or
// fails with an exception, and whatever it gives can be written out again.
#include <cstddef>
#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "json/limits.h"
#include "json/pyjson.h"
#include "quiet.h"
#include "requset_data/req.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  quiet_stdout();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const char* const kTypes[] = {"application/json", "application/json; charset=utf-8",
                                       "application/json; charset=gbk", "text/html; charset=GB18030", ""};
  if (size == 0) return 0;
  lq::requset_data::HttpResponse res;
  res.status = 200;
  res.content_type = kTypes[data[0] % 5];
  res.body.assign(reinterpret_cast<const char*>(data) + 1, size - 1);
  try {
    auto v = lq::LocalRequest::decode_json(res);
    (void)v.dump();
    (void)lq::json::py_dumps(v);
  } catch (const std::exception&) {
  }
  // Model output that carries JSON goes through the same gate.
  try {
    auto v = lq::json::parse_outside(res.body);
    (void)v.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  } catch (const nlohmann::ordered_json::exception&) {
  }
  return 0;
}
