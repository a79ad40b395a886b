// The log view of the reception monitor, and the logger behind it.
//
// Any thread logs through info/warning/error; the record is stamped in the
// calling thread and queued; the view's listener thread formats it and posts
// the insertion to the GUI thread. The caller never waits for the GUI.
//
// A view keeps a bounded amount of text, so that any record is shown within
// a frame: Tk lays out a long wrapped line in one piece (a buyer message of
// 5 MB held the GUI thread for minutes). A record shows at most
// kLogRecordChars characters and kLogRecordLines lines of its text, then a
// note of its whole length; the view keeps the newest kLogViewLines lines.
//
// All views share the process-wide logger "apps.LoggerFrame": a record logged
// through any view reaches every view still attached. A view detaches when
// its text area is destroyed (or the object goes); the object itself may live
// on (held as the program's Logger) and then drops what it is given.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

#include "base/logger.h"
#include "tk/widget.h"

namespace lq::widgets {

// 2,000 characters are more than any reply a seller reads in the log; a
// view of 5,000 lines holds hours of reception.
inline constexpr size_t kLogRecordChars = 2000;
inline constexpr size_t kLogRecordLines = 60;
inline constexpr size_t kLogViewLines = 5000;

struct LogRecord {
  std::chrono::system_clock::time_point created;
  LogLevel level = LogLevel::info;
  std::string message;
};

// "%(asctime)s [%(levelname)s] : %(message)s", date format
// "%m-%d %H:%M:%S", local time.
std::string format_log_line(const LogRecord& record);

// Writes formatted lines into a text area on the GUI thread.
class TkinterHandler {
 public:
  TkinterHandler(tk::Widget text_widget, std::shared_ptr<bool> user_scrolled);
  // Any thread: formats the record and posts `append` to the GUI thread.
  void emit(const LogRecord& record) const;
  // GUI thread: adds the line at the end (if the text area still exists),
  // drops the oldest lines beyond kLogViewLines, and follows the end unless
  // the user scrolled away.
  static void append(const tk::Widget& text_widget, const std::shared_ptr<bool>& user_scrolled,
                     const std::string& line);

  tk::Widget text_widget;
  std::shared_ptr<bool> user_scrolled;
};

class LoggerFrame : public Logger {
 public:
  // Builds the view in master at row 0, column 0 (sticky nsew); GUI thread.
  explicit LoggerFrame(const tk::Widget& master, const tk::Args& options = {});
  ~LoggerFrame() override;
  LoggerFrame(const LoggerFrame&) = delete;
  LoggerFrame& operator=(const LoggerFrame&) = delete;

  // Any thread; never blocks on the GUI, never throws.
  void log(LogLevel level, const std::string& message) override;

  // The three handlers of the follow rule (GUI thread).
  void on_user_scroll(const tk::Event& e = {});
  void on_scroll_end(const tk::Event& e = {});
  void on_mouse_wheel(const tk::Event& e = {});

  bool attached() const;  // still receiving records

  tk::Widget master;
  tk::Widget frame;
  tk::Widget text;
  tk::Widget scrollbar;
  std::shared_ptr<bool> user_scrolled;  // the flag cell shared with the handler
  TkinterHandler handler;

  struct Sink;

 private:
  std::shared_ptr<Sink> sink_;
};

}  // namespace lq::widgets
