/*
 * Translates between the driver's textual error codes and ErrorKind, and builds the exception that
 * carries both. The two mappings are not inverses: several codes can share a kind, and kinds such
 * as driver_missing have no code in the table because they arise on this side of the connection.
 */
#include "webdriver/error.h"

#include <utility>

namespace lq::webdriver {

const char* kind_name(ErrorKind kind) {
  // Without a default label, compilers can warn when a new kind is not handled; the return after
  // the switch covers values outside the enumeration.
  switch (kind) {
    case ErrorKind::no_such_element: return "no such element";
    case ErrorKind::stale_element: return "stale element reference";
    case ErrorKind::no_such_window: return "no such window";
    case ErrorKind::invalid_session: return "invalid session id";
    case ErrorKind::timeout: return "timeout";
    case ErrorKind::connection_refused: return "connection refused";
    case ErrorKind::invalid_selector: return "invalid selector";
    case ErrorKind::invalid_argument: return "invalid argument";
    case ErrorKind::invalid_cookie_domain: return "invalid cookie domain";
    case ErrorKind::unable_to_set_cookie: return "unable to set cookie";
    case ErrorKind::element_not_interactable: return "element not interactable";
    case ErrorKind::javascript_error: return "javascript error";
    case ErrorKind::session_not_created: return "session not created";
    case ErrorKind::driver_missing: return "driver missing";
    case ErrorKind::browser_missing: return "browser missing";
    case ErrorKind::driver_failed: return "driver failed";
    case ErrorKind::input_refused: return "input refused";
    case ErrorKind::unknown: return "unknown error";
  }
  return "unknown error";
}

// The original code is stored beside the kind, so the detail survives when the mapping folds codes
// together or yields unknown.
WebDriverError::WebDriverError(ErrorKind kind, const std::string& message, std::string w3c_error)
    : std::runtime_error(message), kind_(kind), w3c_error_(std::move(w3c_error)) {}

ErrorKind kind_of_w3c_error(const std::string& code) {
  struct Entry {
    const char* code;
    ErrorKind kind;
  };
  // "script timeout" becomes timeout and "element click intercepted" becomes
  // element_not_interactable, so callers testing the kind cannot tell these from the plain forms.
  static const Entry table[] = {
      {"no such element", ErrorKind::no_such_element},
      {"stale element reference", ErrorKind::stale_element},
      {"no such window", ErrorKind::no_such_window},
      {"invalid session id", ErrorKind::invalid_session},
      {"timeout", ErrorKind::timeout},
      {"script timeout", ErrorKind::timeout},
      {"invalid selector", ErrorKind::invalid_selector},
      {"invalid argument", ErrorKind::invalid_argument},
      {"invalid cookie domain", ErrorKind::invalid_cookie_domain},
      {"unable to set cookie", ErrorKind::unable_to_set_cookie},
      {"element not interactable", ErrorKind::element_not_interactable},
      {"element click intercepted", ErrorKind::element_not_interactable},
      {"javascript error", ErrorKind::javascript_error},
      {"session not created", ErrorKind::session_not_created},
  };
  // The match is exact and case-sensitive; a code not listed, such as "no such alert", falls
  // through to unknown instead of failing.
  for (const auto& e : table)
    if (code == e.code) return e.kind;
  return ErrorKind::unknown;
}

}  // namespace lq::webdriver
