// The adapters the program can build on this platform.
#pragma once

#include "adapters/adapter.h"

namespace lq::adapters {

// The test platform over the test chat window the reception controls put
// into Params.test_frame. Platforms whose adapters are not available here
// are left empty: the runner then logs that the platform cannot be served.
AdapterFactory program_factory();

}  // namespace lq::adapters
