// The fixture page of the Pinduoduo merchant chat console on mms.pdd.test,
// with the classes, attributes, child paths and texts the adapter relies on;
// without a sign-in the console leads to the login page (same title).
//
// State (per account, FixtureServer::set_state):
//   name          the account name in the header ("" shows no header)
//   fullscreen, modal   the two pop-ups
//   hidden_list   a first "chat-list" with this style and a waiting row of
//                 "隐藏买家" stands before the real list
//   rows          [{cls, name, msgs, no_item}] conversation rows; msgs are the
//                 inner HTML of the message elements, oldest first
//   open          the row whose messages show at once (else: a click opens it)
//   marks         the open row's entry is "chat-item active" (a mark the
//                 console's contract does not name; drawn only when set)
//   move          {on: "open"|"type"|"transfer"|"transfer_type"|"send", end,
//                 to: "next"|"none"}: once, when a row is opened, the box
//                 typed into, the transfer dialog opened (before it shows),
//                 its search typed into, or the send pressed (before the
//                 text goes), the console moves on: the open conversation
//                 ends (its row leaves the list) when `end`, and the next
//                 waiting row opens, or none; {on, write: text} / {on,
//                 answer: text}: the buyer writes, or the seller answers by
//                 hand, in the open conversation; {on: "send", empty: true}:
//                 the box is emptied at the press and nothing is sent
//   draft         the send box holds this text when the page is drawn
//   trusted_only  the send button takes no scripted click
//   keeps_waiting a buyer answered by hand still waits
//   rerender      while the reply is typed the open conversation's messages
//                 are drawn anew (same texts, new elements), the seller's
//                 read and a time label moved on
//   intercept     how many sends the duplicate interceptor refuses
//   only_continue the interceptor offers only "继续发送"
//   no_quick      the quick picture input is missing
//   no_dialog     the picture icon opens no file dialog
//   videos        names in the shop's media space
//   agents        agent names of the transfer dialog
// Page log: "sent" {text, to: the buyer open}, "refused" {text}, "move"
// {from, to}, "upload" {name, road}, "video" {name}, "transfer" {to,
// remark, via, buyer: the buyer open}, "click" {what}. A sent text comes
// into the open conversation (a seller item not yet read); a buyer answered
// or handed over no longer waits.
#pragma once

#include <string>

#include "adapters/web_console/fixture_server.h"

namespace lq::test::pdd {

inline const char* kHost = "mms.pdd.test";
inline const char* kPath = "/chat-merchant/";
inline const char* kLoginPath = "/login/";

// Registers the page and points the deployment's console at it
// (web_consoles.pddweb.url).
void serve(FixtureServer& server);

// A saved login of `account`.
nlohmann::ordered_json saved_cookies(const std::string& account);

// Message elements (inner HTML).
std::string buyer(const std::string& content_html);   // buyer item around a content
std::string seller(const std::string& content_html);  // seller item (read)
std::string text(const std::string& cls, const std::string& t);  // content of a class
std::string buyer_text(const std::string& t);
std::string seller_text(const std::string& t);
std::string picture(const std::string& src);   // "msg-content image-msg"
std::string emoticon(const std::string& src);  // "msg-content" without text
std::string product_card(const std::string& name);
std::string order_card(const std::string& name, const std::string& status, const std::string& aftersale,
                       const std::string& id);
std::string notice(const std::string& t);
std::string system_msg(const std::string& t);
// An address-change card with these buttons, for a product `name`.
std::string address_card(const std::string& name, const std::vector<std::string>& buttons);

}  // namespace lq::test::pdd
