// Params options for a test's own Params: no starting records, no
// synchronisation thread, the device "device". The test adds its service
// or request, its clock and whatever else it needs.
#pragma once

#include <string>

#include "params/params.h"

namespace lq::test {

inline lq::params::Params::Options test_params_options() {
  lq::params::Params::Options o;
  o.default_records = false;
  o.start_sync_thread = false;
  o.device_id = [] { return std::string("device"); };
  return o;
}

}  // namespace lq::test
