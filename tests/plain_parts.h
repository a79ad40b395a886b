// Simple stand-ins for the main window's parts that a GUI test leaves out:
// a user panel with a plain sign-in, a contact code as its address, a
// reception monitor with only its stop area, a caption for the review
// window, a plain test chat over the reply core's TestChatModel and
// captioned settings windows. The knowledge-base and rule panels, the log
// view and the test platform's adapter are the program's own.
#pragma once

#include "apps/main/parts.h"

namespace gui_test {

void fill_missing_parts(lq::apps::WindowParts& parts);

}  // namespace gui_test
