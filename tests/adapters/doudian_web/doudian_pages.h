// Fixture pages of the Douyin shop console: the login page and the back
// office on fxg.dd.test, the customer-service workspace on im.dd.test, all
// under the parent domain dd.test, with the classes, attributes, child paths
// and texts the adapter relies on.
//
// Workspace state (per account, FixtureServer::set_state):
//   name        the account name shown ("" shows no service-limit mark)
//   popup       the "auxo-modal" pop-up is shown
//   rows        [{name, wait, wait_s, messages}] conversation rows; wait is
//               the waiting label, or wait_s the seconds waited, shown as
//               "5分47秒"; a click opens the row
//   marks       the open row's buyer's name shows over the conversation
//               (data-qa-id "qa-chat-title", a mark the workspace's contract
//               does not name; drawn only when set)
//   tick_ms     every tick_ms the rows with wait_s have waited a second more
//   messages    [{kind: "text"|"emoji"|"picture"|"card"|"notice"|"bare", me,
//                 text, alts, src, read, lines}] oldest first, shown whatever
//                 is open; without them the open row's own messages show
//   move        {on: "open"|"type"|"transfer"|"transfer_type"|"send", end,
//               to: "next"|"none"}: once, when a row is opened, the box
//               typed into, the transfer panel opened (before it shows),
//               its search typed into, or the send pressed (before the text
//               goes), the console moves on: the open conversation ends (its
//               row leaves the list) when `end`, and the next waiting row
//               opens, or none; {on, write: text} / {on, answer: text}: the
//               buyer writes, or the seller answers by hand, in the open
//               conversation; {on: "send", empty: true}: the box is emptied
//               at the press and nothing is sent
//   draft       the send box holds this text when the page is drawn
//   trusted_only   the send button takes no scripted click
//   keeps_waiting  a buyer answered by hand still waits
//   rerender    while the reply is typed the conversation's messages are
//               drawn anew (same texts, new elements), the seller's read
//               mark and a time label moved on
//   agents, groups   names the transfer panel lists (filtered by the search)
//   confirm     a transfer entry asks "仍要转接" first
//   video_confirm    a chosen video asks for confirmation
//   blocked     an overlay covers the send button until the window is maximised
// Page log (FixtureServer::log): "sent" {text, to: the buyer open},
// "upload" {type, name}, "transfer" {to, tab, buyer: the buyer open},
// "click" {what}, "open" {name}, "move" {from, to}. A sent text comes into
// the conversation shown; a buyer answered or handed over no longer waits.
#pragma once

#include <string>

#include "adapters/web_console/fixture_server.h"

namespace lq::test::doudian {

inline const char* kLoginHost = "fxg.dd.test";
inline const char* kWorkHost = "im.dd.test";
inline const char* kLoginPath = "/login/common";
inline const char* kWorkPath = "/pc_seller_v2/main/workspace";

// Registers the three pages and points the deployment's Douyin console at
// them (web_consoles.doudianweb.*).
void serve(FixtureServer& server);

// A saved login of `account`: its parent-domain cookie and a host-only one.
nlohmann::ordered_json saved_cookies(const std::string& account);

}  // namespace lq::test::doudian
