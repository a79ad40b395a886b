// The windows that show or change the signed-in account's data: its
// knowledge bases and their entries, the product information, the
// relations, the rule editors and the reception settings. Their openers
// register them here, and sign-out closes every one still open, so that a
// signed-out desktop shows none of the account's data. While nobody is
// signed in, those openers answer kSignInToUse instead of opening.
// GUI thread only.
#pragma once

#include "tk/widget.h"

namespace lq::apps::account {

// What a button that would show or change the account's data answers while
// nobody is signed in.
inline constexpr const char* kSignInToUse = "请登录后操作";

// Registers `window`, a top-level window, to be closed at sign-out. A
// window closed earlier drops out by itself.
void close_at_sign_out(const tk::Widget& window);
// Destroys every registered window that is still open.
void close_signed_in_windows();

}  // namespace lq::apps::account
