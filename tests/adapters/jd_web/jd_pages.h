// Fixture pages of the JD customer-service console: the console at the root
// of dd.jd.test (a browser without a sign-in is sent to the login page on
// passport.jd.test), both under the parent domain jd.test, with the
// classes, ids, child paths and texts the adapter relies on.
//
// Console state (per account, FixtureServer::set_state):
//   name        the account name ("" shows no "search-wrap")
//   no_status   the status button is missing
//   rows        [{name, cls, mark: "reply"|"highlight"|"", messages, panel}]
//               conversation rows; cls defaults to "c_stream-item-w"; a
//               click opens the row
//   marks       the open row is selected ("row-in selected") and its
//               buyer's name shows over the conversation ("c_chat-title"):
//               marks the console's contract does not name, drawn only when
//               set
//   panel       the text of the chat's product panel (absent: no panel),
//               unless the open row has its own
//   messages    [{kind: "text"|"picture"|"card"|"emoticon"|"empty"|"bare",
//                 me, text, src, title, html}] oldest first; "bare" puts
//                 `html` in place of the message detail; shown whatever is
//                 open; without them the open row's own messages show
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
//   no_dialog   the file tools open no dialog
//   agents, groups   names the transfer panel lists (filtered by the search)
//   no_confirm  a chosen transfer target shows no confirmation window
//   fullscreen, modal   the full-screen and the modal dialog are shown
// Page log (FixtureServer::log): "status" {what: button|entry|tab},
// "sent" {text, to: the buyer open}, "upload" {type, name}, "transfer"
// {to, tab, buyer: the buyer open}, "click" {what}, "open" {name}, "move"
// {from, to}. A sent text comes into the conversation shown; a buyer
// answered or handed over no longer waits.
#pragma once

#include <string>

#include "adapters/web_console/fixture_server.h"

namespace lq::test::jd {

inline const char* kConsoleHost = "dd.jd.test";
inline const char* kLoginHost = "passport.jd.test";
inline const char* kLoginPath = "/new/login.aspx";

// Registers the pages and points the deployment's JD console at them
// (web_consoles.jingdongweb.*).
void serve(FixtureServer& server);

// A saved login of `account`: its parent-domain cookie and a host-only one
// of the console host.
nlohmann::ordered_json saved_cookies(const std::string& account);

}  // namespace lq::test::jd
