// How the platform reception settings windows reach the seller: the message
// boxes. Functions left empty get their defaults from with_defaults(); tests
// replace the boxes so that no modal box waits for a click.
#pragma once

#include <functional>
#include <string>

#include "tk/widget.h"

namespace lq::apps::platform_settings {

// A message box over `parent`; an empty parent means a box without parent.
using MessageFn =
    std::function<void(const tk::Widget& parent, const std::string& title, const std::string& message)>;

struct PlatformSettingsHooks {
  // The toolkit's information and error boxes (modal until dismissed).
  MessageFn info;
  MessageFn error;
};

// The hooks with every empty function replaced by its default.
PlatformSettingsHooks with_defaults(PlatformSettingsHooks hooks);

}  // namespace lq::apps::platform_settings
