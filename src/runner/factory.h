// The adapters the program can build on this platform.
#pragma once

#include "runner/runner.h"

namespace lq::runner {

// The test platform over the test chat window the reception controls put
// into Params.test_frame. Platforms whose adapters are not available here
// are left empty: the runner then logs that the platform cannot be served.
AdapterFactory program_factory();

// A desktop client's factory entry: the adapter is built only where the
// desktop back end publishes element trees (the chat clients' controls);
// elsewhere the entry builds nothing, so no key is pressed and nothing is
// clicked on the seller's desktop, and the runner reports the platform as
// not available on this system.
using DesktopMake = std::function<std::unique_ptr<DesktopClientAdapter>(Params&)>;
DesktopMake where_element_trees(DesktopMake make);

}  // namespace lq::runner
