// The settings string as the service or the credentials file hands it
// back: the repair of its nickname field never fails, and repairing twice
// changes nothing more.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "params/params.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string in(reinterpret_cast<const char*>(data), size);
  std::string once = lq::Params::check_setting_string(in);
  if (lq::Params::check_setting_string(once) != once) std::abort();
  return 0;
}
