/*
 * Wraps a desktop client's factory so that an empty factory, or a desktop without element trees,
 * yields null.
 */
#include "adapters/adapter.h"

#include "platform/platform.h"

namespace lq::adapters {

DesktopMake where_element_trees(DesktopMake make) {
  return [make = std::move(make)](Params& p) -> std::unique_ptr<DesktopClientAdapter> {
    if (!make || !lq::platform::current()->has_element_trees()) return nullptr;
    return make(p);
  };
}

}  // namespace lq::adapters
