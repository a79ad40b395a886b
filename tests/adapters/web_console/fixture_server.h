// The fixture server of the web-console tests: one HTTP server on 127.0.0.1
// answering for any number of virtual hosts under *.test (the browsers map
// *.test here). Console tests register their pages per host and path; the
// pages render from a JSON state the test sets (per signed-in account) and
// report what the adapter did (sent texts, uploads, transfers, clicks) to a
// log the test reads.
//
// Built-in routes, on every host:
//   /__fixture/lib.js    the page library (below)
//   /__fixture/state     the state of the account signed in by cookie
//   /__fixture/log       POST {kind, ...}: one log entry
//   /__fixture/hang      answers only when the server ends (a picture that
//                        keeps its page from ever finishing loading)
//   /__fixture/signin?account=A&next=URL
//                        signs A in: a cookie "lq_sid" for the parent domain
//                        (".dd.test" on fxg.dd.test) and a host-only cookie
//                        "lq_host", then redirects to next
//
// The page library (include <script src="/__fixture/lib.js"></script>):
//   lqState()             the state (synchronous request)
//   lqLog(kind, fields)   one log entry (synchronous, so it is in the log
//                         before the adapter's click returns)
//   lqOpenFileDialog(css) asks the test desktop for the file dialog; the
//                         chosen path goes to the file input `css`
//   lqMoveOn(move, when, rows, open, waiting, append)
//                         the console moving on by itself, once per `move`
//                         ({on: "open"|"type"|"transfer"|"transfer_type"|
//                         "send", end, to: "next"|"none"}) when `when` is its
//                         moment: row `open` of `rows` ends (leaves the list)
//                         when `end`, and the first other row that is
//                         `waiting(row)` opens, or none ("to");
//                         logs "move" {from, to} and returns the row open
//                         now, or undefined when nothing moved; a move
//                         {on, write: text} or {on, answer: text} instead
//                         adds a message of the buyer's, or one the seller
//                         answered by hand (another tab), to the open
//                         conversation through `append(row, seller, text,
//                         by_hand)` (with "keeps_waiting" in the state, a
//                         page whose row still waits after that answer)
//                         ({on, system: text}: a note of the console's
//                         own, through hooks.system(row, text); {on,
//                         close: true}: the console closes its transfer
//                         dialog, hooks.close())
//   lqAtSend(move, box, open)  a move {on: "send", empty: true}: the
//                         console empties the box at the send press and
//                         sends nothing (true)
//   lqPress(ev, open, deliver)  the send button's press as every page
//                         takes it ("trusted_only", "drop": a text for
//                         that buyer goes nowhere, "server_ms": the box keeps the text
//                         until the console's server answers)
//   lqTicking(ms)         a label inside the message list (class
//                         "lq-tick") that ticks every `ms` ("tick_list")
//   lqMessagesOf(i), lqShown(i), lqAppend(i, seller, text), lqAppendSystem(i, text), lqTyped(), lqSend(ev),
//   lqBuyerWrites(i, text), lqNewBuyer(name, text), lqRowLeaves(i)
//                         for pages that keep their conversations' messages
//                         as objects ({kind, text, me}) in S.messages
//                         (shown whatever is open) or in each row's, with
//                         globals S and open and functions served(),
//                         drawConv() and moveOn(): the messages of row i;
//                         those shown (under a time label with "rerender"
//                         in the state, moved on in lqRerendered; with
//                         "keep_last": n, only the n newest, as a console
//                         that drops its oldest from the page); a message
//                         coming into conversation i (one of the seller's
//                         answers it), or a note of the console's; the box
//                         typed into (with "rerender", once, the
//                         conversation drawn anew, then the move); the send
//                         button (lqPress); and, with listHtml(), drawOpen()
//                         and waitAgain(row), the buyers of a long run: row
//                         i's buyer writes again and waits, a new buyer
//                         comes, a row leaves the list
//   lqRender()            the page's own function, run on load and by
//                         FixtureServer::render()
#pragma once

#include <httplib.h>

#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "json/text.h"
#include "webdriver/local_server.h"

namespace lq::webdriver {
class WebDriver;
}

namespace lq::test {

using ojson = nlohmann::ordered_json;

class FixtureServer {
 public:
  using Page = std::function<std::string(const httplib::Request&, const std::string& account)>;

  FixtureServer();
  ~FixtureServer();

  // A page at `host` (no port) and `path`; `account` is the signed-in
  // account ("" when none, or when its sign-in has expired).
  void page(const std::string& host, const std::string& path, Page render);
  // A page that redirects elsewhere when nobody is signed in.
  void signed_page(const std::string& host, const std::string& path, const std::string& signin_path, Page render);

  int port() const { return server_.port(); }
  // "http://<host>:<port><path>"
  std::string url(const std::string& host, const std::string& path) const;

  // ---- accounts
  void add_account(const std::string& account);
  // Its sign-in cookies no longer count (the console shows the login page).
  void expire(const std::string& account);
  // The URL that signs `account` in on `host` and goes on to `next`.
  std::string signin_url(const std::string& host, const std::string& account, const std::string& next) const;

  // ---- page state, per account ("" for pages without sign-in)
  void set_state(const std::string& account, ojson state);
  ojson state(const std::string& account) const;
  void update_state(const std::string& account, const std::function<void(ojson&)>& f);
  // Makes the page shown in `browser` render its state again.
  static void render(lq::webdriver::WebDriver& browser);

  // ---- log
  std::vector<ojson> log() const;
  // The entries of one kind, in order.
  std::vector<ojson> log(const std::string& kind) const;
  // The field `field` of every entry of `kind`.
  std::vector<std::string> texts(const std::string& kind, const std::string& field = "text") const;
  void clear_log();

  // Number of requests a host got for a path (page loads).
  int hits(const std::string& host, const std::string& path) const;

 private:
  std::string account_of(const httplib::Request& req) const;
  void handle(const httplib::Request& req, httplib::Response& res);

  LocalServer server_;
  mutable std::mutex mu_;
  std::condition_variable ending_cv_;
  bool ending_ = false;
  std::map<std::pair<std::string, std::string>, Page> pages_;
  std::set<std::string> accounts_;
  std::set<std::string> expired_;
  std::map<std::string, ojson> states_;
  std::vector<ojson> log_;
  std::map<std::pair<std::string, std::string>, int> hits_;
};

// The host part of a Host header ("im.dd.test:4711" -> "im.dd.test").
std::string host_name(const std::string& host_header);
// A text as an HTML text node.
using lq::text::html_escape;

}  // namespace lq::test
