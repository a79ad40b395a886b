// Our W3C WebDriver client: a session on a running driver (WebDriver) and
// the elements of its pages (Element).
//
// Every command is one HTTP exchange with the driver and either returns its
// value or throws WebDriverError (error.h). Nothing here writes a log line:
// cookie values are session secrets and never leave the client.
//
// Thread use: one WebDriver and its elements belong to one thread at a time;
// the connection itself is guarded, so a stray call from another thread is
// safe but waits its turn.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "webdriver/error.h"
#include "webdriver/locator.h"

namespace lq::webdriver {

namespace detail {
class Channel;
}

// The key under which the protocol carries an element reference.
inline constexpr const char* kElementKey = "element-6066-11e4-a52e-4f735466cecf";

struct WindowRect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};

class Element {
 public:
  Element(std::shared_ptr<detail::Channel> channel, std::string id);

  const std::string& id() const { return id_; }
  bool operator==(const Element& o) const { return id_ == o.id_; }

  // Searches below this element ("xpath" values are taken relative to it,
  // so ".." is the parent and "./*" the element children).
  Element find_element(By by, const std::string& value) const;
  std::vector<Element> find_elements(By by, const std::string& value) const;

  // The DOM attribute as written in the page; nullopt when it is absent.
  std::optional<std::string> attribute(const std::string& name) const;
  // What a page script would call the element's attribute: the property
  // when the element has one of plain type (so "value" is the current text,
  // and "src" of an img / "href" of a link the absolute address), "true" or
  // nullopt for true/false properties, otherwise the attribute ("class",
  // "data-*"); nullopt when neither exists.
  std::optional<std::string> get_attribute(const std::string& name) const;
  // The DOM property (value, checked, resolved src/href, ...); JSON null
  // when undefined.
  nlohmann::json property(const std::string& name) const;
  // The property as text: strings as they are, other values as JSON text,
  // null/undefined as "".
  std::string property_text(const std::string& name) const;
  std::string text() const;  // rendered text
  std::string tag_name() const;
  bool is_displayed() const;
  bool is_enabled() const;

  void click() const;
  void clear() const;
  // Types text into the element. For <input type="file"> the text is the
  // absolute path of the file to choose (several joined by "\n").
  void send_keys(const std::string& text) const;

  // The element as a script argument ({kElementKey: id}).
  nlohmann::json reference() const;

 private:
  friend class WebDriver;
  std::shared_ptr<detail::Channel> ch_;
  std::string id_;
};

class WebDriver {
 public:
  // Opens a session on the driver listening at `server_url`
  // ("http://127.0.0.1:9515"); `always_match` is the capabilities object the
  // session must satisfy. With `keep_alive` one connection to the driver is
  // reused for all commands.
  WebDriver(const std::string& server_url, const nlohmann::json& always_match, bool keep_alive = true);
  virtual ~WebDriver();
  WebDriver(const WebDriver&) = delete;
  WebDriver& operator=(const WebDriver&) = delete;

  // nullopt before the session started and after quit().
  std::optional<std::string> session_id() const;
  const std::string& server_url() const;
  // Longest wait for one command's answer (default 120 s).
  void set_command_timeout(double seconds);
  // Told of every command of the session and its elements before it is
  // sent ("GET", "/element/<id>/text"); replaces the previous hook.
  using CommandHook = std::function<void(const std::string& method, const std::string& path)>;
  void set_command_hook(CommandHook hook);

  // Ends the session, which closes the browser. Idempotent; never throws.
  virtual void quit();

  // Navigation.
  void get(const std::string& url);
  void refresh();
  std::string title();
  std::string current_url();
  std::string page_source();

  // Windows. Handles are the protocol's window handles (texts).
  std::string current_window_handle();
  std::vector<std::string> window_handles();
  void switch_to_window(const std::string& handle);
  std::string new_window(const std::string& type = "tab");  // opens one; returns its handle
  std::vector<std::string> close_window();  // closes the current one; returns the handles left
  WindowRect window_rect();
  WindowRect set_window_rect(std::optional<int> x, std::optional<int> y, std::optional<int> width,
                             std::optional<int> height);
  WindowRect set_window_size(int width, int height);

  // Cookies: objects with name, value, path, domain, secure, httpOnly,
  // expiry, sameSite as the browser reports them.
  nlohmann::ordered_json get_cookies();
  void add_cookie(const nlohmann::ordered_json& cookie);
  void delete_all_cookies();

  // Elements of the current page.
  Element find_element(By by, const std::string& value);
  std::vector<Element> find_elements(By by, const std::string& value);
  Element active_element();

  // Runs a script in the page ("return ...;" gives the result). Element
  // references in `args` (Element::reference()) and in the result are
  // resolved by the browser; as_element() turns a result back into one.
  nlohmann::json execute_script(const std::string& script);
  nlohmann::json execute_script(const std::string& script, const nlohmann::json& args);
  // The same for a script that answers later: it calls its last argument
  // with the result (within the session's script time-out, 30 s unless set).
  nlohmann::json execute_async_script(const std::string& script, const nlohmann::json& args);
  std::optional<Element> as_element(const nlohmann::json& value) const;

 protected:
  // For drivers that start the driver process first and open the session
  // from their own constructor.
  WebDriver();
  void start_session(const std::string& server_url, const nlohmann::json& always_match, bool keep_alive);

 private:
  std::shared_ptr<detail::Channel> ch_;
};

// Counts the commands a session sends from its construction on (the cost
// of an idle pass, say). It takes the session's command hook.
class CommandCounter {
 public:
  explicit CommandCounter(WebDriver& driver);
  size_t count() const;
  // "GET /element/<id>/text", in order.
  std::vector<std::string> commands() const;
  void reset();

 private:
  struct State {
    mutable std::mutex mu;
    std::vector<std::string> commands;
  };
  std::shared_ptr<State> state_;
};

}  // namespace lq::webdriver
