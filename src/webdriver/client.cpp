/*
 * Turns calls on a browser, its windows and its page elements into WebDriver commands, and the
 * JSON answers into plain values. start_session() opens a Channel, which the driver then shares
 * with the elements it finds. Commands pass through need(), which rejects a missing channel, and
 * the helpers at the top check or convert the answers. quit() clears the session id but keeps the
 * channel, so later commands from the driver or its elements throw invalid_session.
 */
#include "webdriver/client.h"

#include <utility>

#include <nlohmann/json.hpp>

#include "webdriver/channel.h"

namespace lq::webdriver {

using nlohmann::json;
using detail::Channel;

namespace {

// Encodes byte by byte, so that a name cannot break up the path: "a/b" becomes "a%2Fb". The
// unsigned char matters, because c >> 4 must stay in 0..15 to index hex.
std::string url_segment(const std::string& s) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
        c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

// For a driver, a null channel means that start_session() has not succeeded. A session that has
// ended still has its channel and is turned down in Channel::command().
Channel& need(const std::shared_ptr<Channel>& ch) {
  if (!ch) throw WebDriverError(ErrorKind::invalid_session, "no WebDriver session", "invalid session id");
  return *ch;
}

std::string element_id_of(const json& v) {
  if (v.is_object() && v.contains(kElementKey) && v[kElementKey].is_string()) return v[kElementKey].get<std::string>();
  throw WebDriverError(ErrorKind::unknown, "the driver's answer holds no element reference");
}

// Null and an empty string look the same afterwards, so callers that must tell them apart test for
// null first, as attribute() does.
std::string string_of(const json& v) {
  if (v.is_string()) return v.get<std::string>();
  if (v.is_null()) return "";
  return v.dump();
}

json locator_body(By by, const std::string& value) {
  Locator l = to_w3c(by, value);
  return json{{"using", l.strategy}, {"value", l.value}};
}

// One entry without an element reference fails the whole list. An empty array gives an empty list,
// so a search that finds nothing is no error here.
std::vector<Element> elements_of(const std::shared_ptr<Channel>& ch, const json& v) {
  std::vector<Element> out;
  if (!v.is_array()) throw WebDriverError(ErrorKind::unknown, "the driver's answer is not a list of elements");
  for (const auto& e : v) out.emplace_back(ch, element_id_of(e));
  return out;
}

WindowRect rect_of(const json& v) {
  WindowRect r;
  if (!v.is_object()) return r;
  // Missing or non-numeric members read as 0, and fractions are cut: 10.7 becomes 10.
  auto num = [&](const char* k) { return v.contains(k) && v[k].is_number() ? v[k].get<int>() : 0; };
  r.x = num("x");
  r.y = num("y");
  r.width = num("width");
  r.height = num("height");
  return r;
}

}  // namespace

// ---- Element ----

Element::Element(std::shared_ptr<Channel> channel, std::string id) : ch_(std::move(channel)), id_(std::move(id)) {}

Element Element::find_element(By by, const std::string& value) const {
  json body = locator_body(by, value);
  return Element(ch_, element_id_of(need(ch_).command("POST", "/element/" + id_ + "/element", &body)));
}

std::vector<Element> Element::find_elements(By by, const std::string& value) const {
  json body = locator_body(by, value);
  return elements_of(ch_, need(ch_).command("POST", "/element/" + id_ + "/elements", &body));
}

std::optional<std::string> Element::attribute(const std::string& name) const {
  json v = need(ch_).command("GET", "/element/" + id_ + "/attribute/" + url_segment(name));
  if (v.is_null()) return std::nullopt;
  return string_of(v);
}

std::optional<std::string> Element::get_attribute(const std::string& name) const {
  // The order of the tests decides the result. For src and href, hasAttribute() comes first
  // because the property of a missing one is "", not null. class and style go straight to the
  // attribute, as style is an object when read as a property. A boolean gives "true" or null, so
  // an unchecked box yields nullopt for "checked". Other plain properties become text, and
  // whatever is left, such as data-*, is read as an attribute.
  static const char* script =
      "var e = arguments[0], n = arguments[1];"
      "if ((e.tagName === 'IMG' && n === 'src') || (e.tagName === 'A' && n === 'href'))"
      "  return e.hasAttribute(n) ? String(e[n]) : null;"
      "if (n === 'class' || n === 'style') return e.getAttribute(n);"
      "var p = e[n];"
      "if (typeof p === 'boolean') return p ? 'true' : null;"
      "if (p !== undefined && p !== null && typeof p !== 'object' && typeof p !== 'function') return String(p);"
      "return e.getAttribute(n);";
  json body{{"script", script}, {"args", json::array({reference(), name})}};
  json v = need(ch_).command("POST", "/execute/sync", &body);
  if (v.is_null()) return std::nullopt;
  return string_of(v);
}

json Element::property(const std::string& name) const {
  return need(ch_).command("GET", "/element/" + id_ + "/property/" + url_segment(name));
}

std::string Element::property_text(const std::string& name) const { return string_of(property(name)); }

std::string Element::text() const { return string_of(need(ch_).command("GET", "/element/" + id_ + "/text")); }

std::string Element::tag_name() const { return string_of(need(ch_).command("GET", "/element/" + id_ + "/name")); }

bool Element::is_displayed() const {
  json v = need(ch_).command("GET", "/element/" + id_ + "/displayed");
  return v.is_boolean() && v.get<bool>();
}

bool Element::is_enabled() const {
  json v = need(ch_).command("GET", "/element/" + id_ + "/enabled");
  return v.is_boolean() && v.get<bool>();
}

void Element::click() const {
  json body = json::object();
  need(ch_).command("POST", "/element/" + id_ + "/click", &body);
}

void Element::clear() const {
  json body = json::object();
  need(ch_).command("POST", "/element/" + id_ + "/clear", &body);
}

void Element::send_keys(const std::string& text) const {
  json body{{"text", text}};
  need(ch_).command("POST", "/element/" + id_ + "/value", &body);
}

json Element::reference() const { return json{{kElementKey, id_}}; }

// ---- WebDriver ----

WebDriver::WebDriver() = default;

WebDriver::WebDriver(const std::string& server_url, const json& always_match, bool keep_alive) {
  start_session(server_url, always_match, keep_alive);
}

// The derived part is already gone here, so an override of quit() cannot run. A class whose
// override must run on destruction has to call it from its own destructor.
WebDriver::~WebDriver() { WebDriver::quit(); }

void WebDriver::start_session(const std::string& server_url, const json& always_match, bool keep_alive) {
  auto ch = std::make_shared<Channel>(server_url, keep_alive);
  // The single empty firstMatch entry adds no demands, so always_match alone states what the
  // session must satisfy.
  json body{{"capabilities", {{"alwaysMatch", always_match}, {"firstMatch", json::array({json::object()})}}}};
  json v = ch->request("POST", "/session", &body);
  if (!v.is_object() || !v.contains("sessionId") || !v["sessionId"].is_string())
    throw WebDriverError(ErrorKind::session_not_created, "the driver's answer to a new session holds no session id",
                         "session not created");
  ch->set_session(v["sessionId"].get<std::string>());
  // Stored last: if a step above throws, ch_ keeps its earlier value and no channel without a
  // session id is left behind.
  ch_ = std::move(ch);
}

std::optional<std::string> WebDriver::session_id() const {
  if (!ch_) return std::nullopt;
  return ch_->session();
}

const std::string& WebDriver::server_url() const {
  static const std::string none;
  return ch_ ? ch_->base_url() : none;
}

void WebDriver::set_command_timeout(double seconds) { need(ch_).set_timeout(seconds); }

void WebDriver::set_command_hook(CommandHook hook) { need(ch_).set_hook(std::move(hook)); }

// Recording runs under the channel's lock and then the state's. count(), commands() and reset()
// take the state's lock alone, so they need not wait for a command that is still being answered.
CommandCounter::CommandCounter(WebDriver& driver) : state_(std::make_shared<State>()) {
  // The hook shares the state, so it stays sound should the counter go first.
  driver.set_command_hook([state = state_](const std::string& method, const std::string& path) {
    std::lock_guard lk(state->mu);
    state->commands.push_back(method + " " + path);
  });
}

size_t CommandCounter::count() const {
  std::lock_guard lk(state_->mu);
  return state_->commands.size();
}

std::vector<std::string> CommandCounter::commands() const {
  std::lock_guard lk(state_->mu);
  return state_->commands;
}

void CommandCounter::reset() {
  std::lock_guard lk(state_->mu);
  state_->commands.clear();
}

void WebDriver::quit() {
  // A second call, or one before a session was opened, stops here, which lets the destructor
  // follow an explicit quit().
  if (!ch_ || !ch_->session()) return;
  try {
    // Replaces whatever limit was set before, so a driver that hangs cannot hold up the DELETE for
    // longer than 30 seconds.
    ch_->set_timeout(30);
    ch_->command("DELETE", "");
  } catch (...) {
    // The browser may be gone already; the session ends here either way.
  }
  // Reached after a failed DELETE too, so the session counts as ended on this side whatever the
  // driver did.
  ch_->set_session(std::nullopt);
}

void WebDriver::get(const std::string& url) {
  json body{{"url", url}};
  need(ch_).command("POST", "/url", &body);
}

void WebDriver::refresh() {
  json body = json::object();
  need(ch_).command("POST", "/refresh", &body);
}

std::string WebDriver::title() { return string_of(need(ch_).command("GET", "/title")); }
std::string WebDriver::current_url() { return string_of(need(ch_).command("GET", "/url")); }
std::string WebDriver::page_source() { return string_of(need(ch_).command("GET", "/source")); }

std::string WebDriver::current_window_handle() { return string_of(need(ch_).command("GET", "/window")); }

std::vector<std::string> WebDriver::window_handles() {
  json v = need(ch_).command("GET", "/window/handles");
  std::vector<std::string> out;
  if (v.is_array())
    for (const auto& h : v) out.push_back(string_of(h));
  return out;
}

void WebDriver::switch_to_window(const std::string& handle) {
  json body{{"handle", handle}};
  need(ch_).command("POST", "/window", &body);
}

// By the protocol the new window does not become the current one; pass the returned handle to
// switch_to_window() for that. An answer without a handle gives "".
std::string WebDriver::new_window(const std::string& type) {
  json body{{"type", type}};
  json v = need(ch_).command("POST", "/window/new", &body);
  return v.is_object() && v.contains("handle") ? string_of(v["handle"]) : "";
}

// The closed window stays selected, so call switch_to_window() with one of the returned handles
// before the next page command.
std::vector<std::string> WebDriver::close_window() {
  json v = need(ch_).command("DELETE", "/window");
  std::vector<std::string> out;
  if (v.is_array())
    for (const auto& h : v) out.push_back(string_of(h));
  return out;
}

WindowRect WebDriver::window_rect() { return rect_of(need(ch_).command("GET", "/window/rect")); }

// Values left out are not sent at all, rather than sent as 0: set_window_size(800, 600) sends
// width and height, with no x or y that could move the window.
WindowRect WebDriver::set_window_rect(std::optional<int> x, std::optional<int> y, std::optional<int> width,
                                      std::optional<int> height) {
  json body = json::object();
  if (x) body["x"] = *x;
  if (y) body["y"] = *y;
  if (width) body["width"] = *width;
  if (height) body["height"] = *height;
  return rect_of(need(ch_).command("POST", "/window/rect", &body));
}

WindowRect WebDriver::set_window_size(int width, int height) {
  return set_window_rect(std::nullopt, std::nullopt, width, height);
}

// The trip through text changes the type from json to ordered_json. json sorts object keys, so the
// members come in that order and not in the driver's.
nlohmann::ordered_json WebDriver::get_cookies() {
  json v = need(ch_).command("GET", "/cookie");
  return v.is_array() ? nlohmann::ordered_json::parse(v.dump()) : nlohmann::ordered_json::array();
}

void WebDriver::add_cookie(const nlohmann::ordered_json& cookie) {
  json body{{"cookie", json::parse(cookie.dump())}};
  need(ch_).command("POST", "/cookie", &body);
}

void WebDriver::delete_all_cookies() { need(ch_).command("DELETE", "/cookie"); }

Element WebDriver::find_element(By by, const std::string& value) {
  json body = locator_body(by, value);
  return Element(ch_, element_id_of(need(ch_).command("POST", "/element", &body)));
}

std::vector<Element> WebDriver::find_elements(By by, const std::string& value) {
  json body = locator_body(by, value);
  return elements_of(ch_, need(ch_).command("POST", "/elements", &body));
}

Element WebDriver::active_element() {
  return Element(ch_, element_id_of(need(ch_).command("GET", "/element/active")));
}

json WebDriver::execute_script(const std::string& script) { return execute_script(script, json::array()); }

// The protocol wants an array of arguments, so another value is wrapped as the only one: 5 becomes
// [5]. An array is taken as the argument list itself; to pass [1,2] as one argument, give [[1,2]].
json WebDriver::execute_script(const std::string& script, const json& args) {
  json body{{"script", script}, {"args", args.is_array() ? args : json::array({args})}};
  return need(ch_).command("POST", "/execute/sync", &body);
}

// Two limits apply: the driver's script time-out and the channel's command timeout. Keep the
// second one longer, or the exchange is cut off before the driver can report the first.
json WebDriver::execute_async_script(const std::string& script, const json& args) {
  json body{{"script", script}, {"args", args.is_array() ? args : json::array({args})}};
  return need(ch_).command("POST", "/execute/async", &body);
}

// A script may return anything, so a value that is no element reference gives nullopt here, where
// element_id_of() would throw.
std::optional<Element> WebDriver::as_element(const json& value) const {
  if (value.is_object() && value.contains(kElementKey) && value[kElementKey].is_string())
    return Element(ch_, value[kElementKey].get<std::string>());
  return std::nullopt;
}

}  // namespace lq::webdriver
