/*
 * Answers browser requests for many virtual hosts from one HTTP server, so tests can script the
 * pages and read back what was done to them. Every GET and POST ends in handle(), which resolves
 * the account from the sign-in cookie, tries the built-in routes, and then looks up a registered
 * page by host and path. Page state and log entries are tied to that account. The test and the
 * server's request threads share the maps, the log and the ending flag under one non-recursive
 * mutex, so a method holding it must not call another that locks.
 */
#include "adapters/web_console/fixture_server.h"

#include "webdriver/client.h"

namespace lq::test {
namespace {

// In lqMoveOn a move is marked done before it acts, so a hook that redraws or calls back cannot
// fire it twice. Callers must tell undefined (nothing switched) from -1 (no row open). Removing
// the ended row shifts those after it: with row 1 open and row 3 next, the splice leaves the next
// buyer at 2, and 2 is returned.
const char* kLib = R"JS(
function lqState() {
  var x = new XMLHttpRequest();
  x.open('GET', '/__fixture/state', false);
  x.send();
  return JSON.parse(x.responseText);
}
function lqLog(kind, fields) {
  var e = fields || {};
  e.kind = kind;
  var x = new XMLHttpRequest();
  x.open('POST', '/__fixture/log', false);
  x.setRequestHeader('Content-Type', 'application/json');
  x.send(JSON.stringify(e));
}
function lqOpenFileDialog(css) { window.__lqFileDialog = css; }
function lqMoveOn(move, when, rows, open, waiting, append, hooks) {
  if (!move || move.on !== when || move.done || open < 0 || !rows[open]) return undefined;
  move.done = true;
  if (move.system !== undefined) {
    // a note of the console's own in the open conversation
    lqLog('move', {from: rows[open].name, to: rows[open].name, system: move.system});
    hooks.system(open, move.system);
    return undefined;
  }
  if (move.close) {
    // the console closes its transfer dialog
    lqLog('move', {from: rows[open].name, to: rows[open].name, close: true});
    hooks.close();
    return undefined;
  }
  if (move.write !== undefined || move.answer !== undefined) {
    // a new message in the open conversation: the buyer's, or one the seller answered by hand
    var seller = move.answer !== undefined, text = seller ? move.answer : move.write;
    lqLog('move', {from: rows[open].name, to: rows[open].name, text: text, seller: seller});
    append(open, seller, text, true);
    return undefined;
  }
  var next = -1;
  if (move.to === 'next')
    for (var i = 0; i < rows.length; i++) if (i !== open && waiting(rows[i])) { next = i; break; }
  lqLog('move', {from: rows[open].name, to: next >= 0 ? rows[next].name : ''});
  if (move.end) {
    rows.splice(open, 1);
    if (next > open) next--;
  }
  return next;
}
// The send button's moment (state "move" {on: "send"}): with `empty` the
// console empties the box and sends nothing (true), else it switches as
// lqMoveOn does before the text goes.
function lqAtSend(move, box, openName) {
  if (!move || move.on !== 'send' || move.done || !move.empty) return false;
  move.done = true;
  lqLog('move', {from: openName, to: openName, empty: true});
  box.value = '';
  return true;
}
// The send button's press, as every page takes it: not at all from a
// script with "trusted_only"; with "drop" (a buyer's name) a text for that
// buyer goes nowhere (the box is emptied, nothing shows); with "server_ms" the box keeps the text until
// the console's server answers, that many ms later, and each press sends
// it once; `deliver(text)` sends it.
function lqPress(ev, openName, deliver) {
  if (S.trusted_only && ev && !ev.isTrusted) return;
  var t = document.querySelector('textarea'), text = t.value;
  if (lqAtSend(S.move, t, openName)) return;
  if (S.drop && S.drop === openName) {
    lqLog('dropped', {text: text, to: openName});
    t.value = '';
    return;
  }
  if (S.server_ms) {
    setTimeout(function () {
      t.value = '';
      deliver(text);
    }, S.server_ms);
    return;
  }
  t.value = '';
  deliver(text);
}
// A label inside the message list that ticks (state "tick_list": every
// that many ms): the pages draw it with class "lq-tick".
var lqTicker = null, lqTickMs = 0, lqTicks = 0;
function lqTicking(ms) {
  if ((ms || 0) === lqTickMs) return;
  clearInterval(lqTicker);
  lqTickMs = ms || 0;
  if (lqTickMs) lqTicker = setInterval(function () {
    lqTicks++;
    document.querySelectorAll('.lq-tick').forEach(function (e) { e.textContent = '12:' + (lqTicks % 60) + '刚刚'; });
  }, lqTickMs);
}
// Pages that keep their conversations' messages as objects ({kind, text,
// me}), in S.messages (shown whatever is open) or in each row's messages,
// with globals S and open and functions served(), drawConv() and moveOn().
var lqRerendered = false;
function lqMessagesOf(i) {
  if (S.messages) return S.messages;
  var r = (S.rows || [])[i];
  if (!r) return null;
  if (!r.messages) r.messages = [];
  return r.messages;
}
function lqShown(i) {
  var msgs = lqMessagesOf(i) || [];
  if (S.keep_last) msgs = msgs.slice(-S.keep_last);
  if (msgs.length && S.rerender) msgs = [{kind: 'time', text: '12:0' + (lqRerendered ? 1 : 0)}].concat(msgs);
  if (msgs.length && S.tick_list) msgs = [{kind: 'time', text: '12:00', tick: true}].concat(msgs);
  return msgs;
}
// The buyers of a long run, on those pages (with listHtml(), drawOpen()
// and waitAgain(row), which makes a row's buyer wait): row i's buyer
// writes again and waits, a new buyer comes, a row leaves the list.
function lqBuyerWrites(i, t) {
  waitAgain(S.rows[i]);
  lqMessagesOf(i).push({kind: 'text', text: t, me: false});
  document.getElementById('list').innerHTML = listHtml();
  if (i === open) drawConv();
}
function lqNewBuyer(name, t) {
  var r = {name: name, messages: [{kind: 'text', text: t, me: false}]};
  waitAgain(r);
  S.rows = (S.rows || []).concat([r]);
  document.getElementById('list').innerHTML = listHtml();
}
function lqRowLeaves(i) {
  S.rows.splice(i, 1);
  if (open === i) open = -1; else if (open > i) open--;
  document.getElementById('list').innerHTML = listHtml();
  drawOpen();
}
// A note of the console's own coming into conversation i.
function lqAppendSystem(i, t) {
  var msgs = lqMessagesOf(i);
  if (!msgs) return;
  msgs.push({kind: 'system', text: t});
  if (i === open || S.messages) drawConv();
}
function lqAppend(i, seller, t, byHand) {
  var msgs = lqMessagesOf(i);
  if (!msgs) return;
  msgs.push({kind: 'text', text: t, me: seller});
  if (seller && i === open && !(byHand && S.keeps_waiting)) served();
  if (i === open || S.messages) drawConv();
}
// The send button (lqPress): the text goes into the conversation open,
// which no longer waits (with none open, every row).
function lqSend(ev) {
  var was = (S.rows || [])[open];
  lqPress(ev, open >= 0 && was ? was.name : '', function (text) {
    moveOn('send');  // the console switches at the very press
    var r = open >= 0 ? (S.rows || [])[open] : null;
    lqLog('sent', {text: text, to: r ? r.name : '', to_id: r ? r.id : undefined});
    if (r || S.messages) lqAppend(open, true, text);
    if (!r) served();
  });
}
function lqTyped() {
  if (S.rerender && !lqRerendered) {
    lqRerendered = true;
    drawConv();
  }
  moveOn('type');
}
document.addEventListener('DOMContentLoaded', function () {
  if (typeof lqRender === 'function') lqRender();
});
)JS";

// Walks the Cookie header pair by pair: in "a=1; lq_sid=x" the first part is "a=1", the second "
// lq_sid=x", which loses its space and yields "x". A missing cookie and an empty one both give "".
std::string cookie_value(const std::string& cookies, const std::string& name) {
  size_t pos = 0;
  while (pos < cookies.size()) {
    size_t end = cookies.find(';', pos);
    // The last pair has no semicolon; ending it at the string's size puts pos past the end and
    // stops the loop.
    if (end == std::string::npos) end = cookies.size();
    std::string part = cookies.substr(pos, end - pos);
    while (!part.empty() && part.front() == ' ') part.erase(0, 1);
    // The "=" belongs to the prefix, so a cookie whose name merely starts with the wanted one does
    // not match.
    if (part.rfind(name + "=", 0) == 0) return part.substr(name.size() + 1);
    pos = end + 1;
  }
  return "";
}

// Keeps the last two labels: in "fxg.dd.test" the last dot is at 6 and the one before at 3, giving
// "dd.test". A host with fewer than two dots comes back whole.
std::string parent_domain(const std::string& host) {
  size_t last = host.rfind('.');
  // With the only dot at 0, last - 1 would wrap round and search the whole string again.
  if (last == std::string::npos || last == 0) return host;
  size_t before = host.rfind('.', last - 1);
  return before == std::string::npos ? host : host.substr(before + 1);
}

}  // namespace

std::string host_name(const std::string& host_header) {
  size_t colon = host_header.rfind(':');
  return colon == std::string::npos ? host_header : host_header.substr(0, colon);
}

FixtureServer::FixtureServer() {
  auto& s = server_.server();
  // One request per connection, so idle browser connections do not keep worker threads occupied.
  s.set_keep_alive_max_count(1);
  // The handler holds this object's address and may run as soon as the server starts, so both
  // routes are set before start().
  auto h = [this](const httplib::Request& req, httplib::Response& res) { handle(req, res); };
  s.Get(R"(/.*)", h);
  s.Post(R"(/.*)", h);
  server_.start();
}

FixtureServer::~FixtureServer() {
  {
    // Set under the mutex so a hanging request cannot test the flag, miss the notification and
    // then sleep on. The lock is released before stop(), because the woken request needs it to
    // return.
    std::lock_guard lk(mu_);
    ending_ = true;
  }
  ending_cv_.notify_all();
  server_.stop();
}

std::string FixtureServer::url(const std::string& host, const std::string& path) const {
  return "http://" + host + ":" + std::to_string(port()) + path;
}

void FixtureServer::page(const std::string& host, const std::string& path, Page render) {
  std::lock_guard lk(mu_);
  pages_[{host, path}] = std::move(render);
}

void FixtureServer::signed_page(const std::string& host, const std::string& path, const std::string& signin_path,
                                Page render) {
  // A page can only return text, so the redirect travels as a marker at the start of the body,
  // which handle() turns into a real one.
  page(host, path, [this, signin_path, render](const httplib::Request& req, const std::string& account) {
    if (account.empty()) return std::string("<!--redirect:") + signin_path + "-->";
    return render(req, account);
  });
}

void FixtureServer::add_account(const std::string& account) {
  std::lock_guard lk(mu_);
  accounts_.insert(account);
  // Signing in again revives an expired account; expire() leaves the name in accounts_, and the
  // expired set wins in account_of().
  expired_.erase(account);
}

void FixtureServer::expire(const std::string& account) {
  std::lock_guard lk(mu_);
  expired_.insert(account);
}

std::string FixtureServer::signin_url(const std::string& host, const std::string& account,
                                      const std::string& next) const {
  // Both values are encoded because next may be a URL with its own "?" and "&", which would
  // otherwise cut the parameter short.
  return url(host, "/__fixture/signin?account=" + httplib::detail::encode_query_param(account) +
                       "&next=" + httplib::detail::encode_query_param(next));
}

void FixtureServer::set_state(const std::string& account, ojson state) {
  std::lock_guard lk(mu_);
  states_[account] = std::move(state);
}

ojson FixtureServer::state(const std::string& account) const {
  std::lock_guard lk(mu_);
  auto it = states_.find(account);
  // An account without state reads as {}, so page scripts can test its fields without a null
  // check.
  return it == states_.end() ? ojson::object() : it->second;
}

void FixtureServer::update_state(const std::string& account, const std::function<void(ojson&)>& f) {
  std::lock_guard lk(mu_);
  ojson& s = states_[account];
  // A new entry starts as JSON null, on which value() would throw; callbacks can rely on an
  // object.
  if (!s.is_object()) s = ojson::object();
  // Runs under the lock, so a read and write in the callback is one step to other requests. The
  // callback must not call this server's locking methods, or it deadlocks.
  f(s);
}

void FixtureServer::render(lq::webdriver::WebDriver& browser) {
  // Does nothing on a page that defines no lqRender, such as the 404 page.
  browser.execute_script("if (typeof lqRender === 'function') lqRender();");
}

std::vector<ojson> FixtureServer::log() const {
  std::lock_guard lk(mu_);
  return log_;
}

std::vector<ojson> FixtureServer::log(const std::string& kind) const {
  std::vector<ojson> out;
  // Filters a copy, so the lock is not held here and entries arriving meanwhile are not seen.
  for (auto& e : log())
    if (e.value("kind", "") == kind) out.push_back(e);
  return out;
}

std::vector<std::string> FixtureServer::texts(const std::string& kind, const std::string& field) const {
  std::vector<std::string> out;
  // An entry lacking the field contributes "", keeping positions aligned with log(kind); a field
  // of another type makes value() throw.
  for (auto& e : log(kind)) out.push_back(e.value(field, ""));
  return out;
}

void FixtureServer::clear_log() {
  std::lock_guard lk(mu_);
  log_.clear();
}

int FixtureServer::hits(const std::string& host, const std::string& path) const {
  std::lock_guard lk(mu_);
  auto it = hits_.find({host, path});
  return it == hits_.end() ? 0 : it->second;
}

std::string FixtureServer::account_of(const httplib::Request& req) const {
  const std::string sid = cookie_value(req.get_header_value("Cookie"), "lq_sid");
  std::lock_guard lk(mu_);
  // The cookie's value is the account name itself, and it counts only once add_account() has
  // registered it, even if a browser already carries the cookie.
  if (sid.empty() || !accounts_.count(sid) || expired_.count(sid)) return "";
  return sid;
}

void FixtureServer::handle(const httplib::Request& req, httplib::Response& res) {
  const std::string host = host_name(req.get_header_value("Host"));
  const std::string account = account_of(req);
  if (req.path == "/__fixture/lib.js") {
    res.set_content(kLib, "application/javascript; charset=utf-8");
    return;
  }
  if (req.path == "/__fixture/state") {
    res.set_content(state(account).dump(), "application/json; charset=utf-8");
    return;
  }
  if (req.path == "/__fixture/log") {
    // Parsing without exceptions: a malformed body becomes a discarded value, then {}, and is
    // still logged.
    ojson e = ojson::parse(req.body, nullptr, false);
    if (!e.is_object()) e = ojson::object();
    // Set after parsing, so these replace fields of the same names sent by the page.
    e["account"] = account;
    e["host"] = host;
    std::lock_guard lk(mu_);
    log_.push_back(std::move(e));
    res.set_content("{}", "application/json");
    return;
  }
  if (req.path == "/__fixture/hang") {
    std::unique_lock lk(mu_);
    // Waiting releases the mutex, so other requests go on being served. The request ends when the
    // server does, or after two minutes.
    ending_cv_.wait_for(lk, std::chrono::minutes(2), [&] { return ending_; });
    res.status = 404;
    return;
  }
  if (req.path == "/__fixture/signin") {
    const std::string who = req.get_param_value("account");
    // Registered before the redirect is sent, so the next page already finds the account signed
    // in.
    add_account(who);
    res.set_header("Set-Cookie", "lq_sid=" + who + "; Domain=." + parent_domain(host) + "; Path=/");
    // The headers are a multimap, so this second cookie stands beside the first. Having no Domain,
    // it goes back only to this exact host.
    res.headers.emplace("Set-Cookie", "lq_host=" + who + "; Path=/");
    res.set_redirect(req.get_param_value("next"));
    return;
  }
  // Copied out so that it runs without the lock: a renderer may call update_state(), which locks,
  // and page() may replace the entry meanwhile.
  Page render;
  {
    std::lock_guard lk(mu_);
    // Counts requests for unregistered paths and redirected ones too; the built-in routes returned
    // earlier and are not counted.
    ++hits_[{host, req.path}];
    auto it = pages_.find({host, req.path});
    if (it != pages_.end()) render = it->second;
  }
  if (!render) {
    res.status = 404;
    res.set_content("<html><head><title>404</title></head><body>not found</body></html>", "text/html");
    return;
  }
  std::string body = render(req, account);
  const std::string redirect = "<!--redirect:";
  if (body.rfind(redirect, 0) == 0) {
    // Cuts off the 13-character marker and the closing "-->": "<!--redirect:/login-->" has 22
    // characters, so 22 - 13 - 3 = 6 are kept, "/login".
    res.set_redirect(body.substr(redirect.size(), body.size() - redirect.size() - 3));
    return;
  }
  res.set_content(body, "text/html; charset=utf-8");
}

}  // namespace lq::test
