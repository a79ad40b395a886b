// Errors of the WebDriver client. Every failure of a command — an error
// answer of the driver, a driver that cannot be reached, a wait that ran out
// of time, a driver or browser that is not installed — is a WebDriverError
// whose kind tells callers what happened without reading texts.
#pragma once

#include <stdexcept>
#include <string>

namespace lq::webdriver {

enum class ErrorKind {
  no_such_element,        // "no such element"
  stale_element,          // "stale element reference": the page replaced the element
  no_such_window,         // "no such window": the current window was closed
  invalid_session,        // "invalid session id", or the session was ended here
  timeout,                // "timeout"/"script timeout", a wait that ran out, a driver that did not answer
  connection_refused,     // nothing listens at the driver's address any more
  invalid_selector,       // "invalid selector" (also an XPath that yields no element, e.g. "..")
  invalid_argument,       // "invalid argument"
  invalid_cookie_domain,  // "invalid cookie domain"
  unable_to_set_cookie,   // "unable to set cookie"
  element_not_interactable,  // "element not interactable", "element click intercepted"
  javascript_error,       // "javascript error"
  session_not_created,    // "session not created"
  driver_missing,         // the WebDriver executable is not installed
  browser_missing,        // the browser executable is not installed
  driver_failed,          // the driver process could not be started or ended early
  input_refused,          // typed text did not arrive in the box, not even by script
  unknown,                // any other error answer or transport failure
};

const char* kind_name(ErrorKind kind);

class WebDriverError : public std::runtime_error {
 public:
  // `w3c_error` is the protocol's error code when the driver sent one.
  WebDriverError(ErrorKind kind, const std::string& message, std::string w3c_error = "");
  ErrorKind kind() const noexcept { return kind_; }
  const std::string& w3c_error() const noexcept { return w3c_error_; }

 private:
  ErrorKind kind_;
  std::string w3c_error_;
};

// The kind of a protocol error code ("no such element" -> no_such_element).
ErrorKind kind_of_w3c_error(const std::string& code);

}  // namespace lq::webdriver
