/*
 * Carries log records from the calling threads into Tk text areas. A record logged through one
 * view passes under the shared logger's lock into the queue of each attached sink, whose own
 * thread turns it into a line and posts the insertion to the GUI thread. Views own their sinks and
 * the logger knows them only weakly, so a sink is detached and its thread stopped before it goes.
 * One flag per view, driven by the mouse bindings, decides whether new lines pull the view to the
 * end.
 */
#include "widgets/logger_frame.h"

#include <condition_variable>
#include <cstdlib>
#include <ctime>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "json/text.h"

namespace lq::widgets {

std::string format_log_line(const LogRecord& record) {
  std::time_t t = std::chrono::system_clock::to_time_t(record.created);
  std::tm tm{};
  localtime_r(&t, &tm);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%m-%d %H:%M:%S", &tm);
  std::string line = stamp;
  line += " [";
  line += level_name(record.level);
  line += "] : ";
  line += record.message;
  return line;
}

TkinterHandler::TkinterHandler(tk::Widget text_widget_, std::shared_ptr<bool> user_scrolled_)
    : text_widget(std::move(text_widget_)), user_scrolled(std::move(user_scrolled_)) {}

void TkinterHandler::emit(const LogRecord& record) const {
  std::string line = format_log_line(record);
  // The closure holds its own widget handle, flag and line, so it stays valid if the handler is
  // gone when the GUI thread gets to it.
  tk::App::post([text = text_widget, flag = user_scrolled, line = std::move(line)] {
    append(text, flag, line);
  });
}

void TkinterHandler::append(const tk::Widget& text, const std::shared_ptr<bool>& flag,
                            const std::string& line) {
  if (!text.exists()) return;
  // A disabled text area ignores insertions: open it for the write.
  text.configure({"-state", "normal"});
  text.call({"insert", "end", line + "\n"});
  // The text ends in Tk's own line feed, on the line after the last line.
  const std::string last = text.call({"index", "end - 1 chars"});
  // The index reads line.column and strtoul stops at the dot. With 5003 lines it is 5004.0, giving
  // 5003; the deletion then runs from 1.0 up to 4.0, which removes the three oldest lines.
  const size_t lines = std::strtoul(last.c_str(), nullptr, 10) - 1;
  if (lines > kLogViewLines)
    text.call({"delete", "1.0", std::to_string(lines - kLogViewLines + 1) + ".0"});
  text.configure({"-state", "disabled"});
  if (!*flag) text.call({"see", "end"});
}

// One view's queue and listener thread, attached to the shared logger.
struct LoggerFrame::Sink {
  explicit Sink(TkinterHandler h) : handler(std::move(h)) {}

  void start() {
    listener = std::thread([this] { run(); });
  }
  void put(const LogRecord& r) {
    {
      std::lock_guard lk(mu);
      if (stopped) return;
      queue.push_back(r);
    }
    cv.notify_one();
  }
  // Drops whatever is still queued and waits for the listener, which uses this object through a
  // bare pointer. A second call returns at once, so the destroy binding and the destructor may
  // both come here.
  void stop() {
    {
      std::lock_guard lk(mu);
      if (stopped) return;
      stopped = true;
      queue.clear();
    }
    cv.notify_one();
    if (listener.joinable()) {
      if (listener.get_id() == std::this_thread::get_id()) listener.detach();
      else listener.join();
    }
  }
  bool running() {
    std::lock_guard lk(mu);
    return !stopped;
  }
  void run() {
    for (;;) {
      LogRecord r;
      {
        std::unique_lock lk(mu);
        // The condition is tested before sleeping as well as after, so a record queued or a stop
        // made while emit was running is not missed.
        cv.wait(lk, [&] { return stopped || !queue.empty(); });
        if (stopped) return;
        r = std::move(queue.front());
        queue.pop_front();
      }
      handler.emit(r);
    }
  }

  TkinterHandler handler;
  std::mutex mu;
  std::condition_variable cv;
  std::deque<LogRecord> queue;
  bool stopped = false;
  std::thread listener;
};

namespace {

// The process-wide logger "apps.LoggerFrame": hands each record to every
// attached view, in one order for all of them.
class SharedLogger {
 public:
  static SharedLogger& get() {
    static SharedLogger* l = new SharedLogger;  // lives for the whole run
    return *l;
  }
  void attach(const std::shared_ptr<LoggerFrame::Sink>& s) {
    std::lock_guard lk(mu_);
    sinks_.push_back(s);
  }
  void detach(const LoggerFrame::Sink* s) {
    std::lock_guard lk(mu_);
    std::erase_if(sinks_, [&](auto& w) {
      auto p = w.lock();
      return !p || p.get() == s;
    });
  }
  void handle(const LogRecord& r) {
    // Held across the whole round: two threads logging at once cannot reach two views in different
    // orders.
    std::lock_guard lk(mu_);
    for (auto& w : sinks_)
      if (auto s = w.lock()) s->put(r);
  }

 private:
  std::mutex mu_;
  std::vector<std::weak_ptr<LoggerFrame::Sink>> sinks_;
};

double view_bottom(const tk::Widget& text) {
  auto v = tk::split_list(text.call({"yview"}));
  // yview gives the top and bottom of the visible part as fractions; 1.0 means the end is in
  // sight, and is also assumed for an incomplete answer.
  return v.size() >= 2 ? std::strtod(v[1].c_str(), nullptr) : 1.0;
}

// Detaching comes first, so no further record is on its way when the listener is joined, and the
// shared lock is already free during the join.
void detach_sink(const std::shared_ptr<LoggerFrame::Sink>& sink) {
  SharedLogger::get().detach(sink.get());
  sink->stop();
}

}  // namespace

LoggerFrame::LoggerFrame(const tk::Widget& master_, const tk::Args& options)
    : master(master_),
      frame(tk::make("ttk::frame", master_, options)),
      user_scrolled(std::make_shared<bool>(false)),
      handler(tk::Widget(), user_scrolled) {
  frame.grid({"-row", 0, "-column", 0, "-sticky", "nsew"});
  frame.grid_rowconfigure(0, {"-weight", 1});
  frame.grid_columnconfigure(0, {"-weight", 1});
  text = tk::make("text", frame, {"-width", 30, "-height", 16, "-wrap", "word", "-state", "disabled"});
  text.grid({"-row", 0, "-column", 0, "-padx", 0, "-pady", 0, "-sticky", "nsew"});
  scrollbar = tk::make("ttk::scrollbar", frame, {"-orient", "vertical"});
  scrollbar.grid({"-row", 0, "-column", 1, "-padx", 0, "-pady", 0, "-sticky", "ns"});
  scrollbar.configure({"-command", text.path() + " yview"});
  text.configure({"-yscrollcommand", scrollbar.path() + " set"});
  // The text area did not exist in the initializer list; the sink copies the handler next, so the
  // real widget must be in it by now.
  handler = TkinterHandler(text, user_scrolled);

  sink_ = std::make_shared<Sink>(handler);
  sink_->start();
  SharedLogger::get().attach(sink_);

  // The view goes with its text area.
  std::weak_ptr<Sink> weak = sink_;
  text.bind("<Destroy>", [weak, path = text.path()](const tk::Event& e) {
    if (e.widget != path) return;
    if (auto s = weak.lock()) detach_sink(s);
  });
  // The follow rule. These run before the text area's own bindings and leave
  // them in place.
  auto flag = user_scrolled;
  tk::Widget t = text;
  auto press = [flag](const tk::Event&) { *flag = true; };
  auto release = [flag, t](const tk::Event&) {
    // Only clears: a click while the end is in sight sets the flag on press and drops it here,
    // whereas a drag away leaves it set.
    if (view_bottom(t) == 1.0) *flag = false;
  };
  text.bind("<Button-1>", press);
  scrollbar.bind("<Button-1>", press);
  text.bind("<ButtonRelease-1>", release);
  scrollbar.bind("<ButtonRelease-1>", release);
  tk::bind_mouse_wheel(text, [flag, t](const tk::Event&) { *flag = view_bottom(t) != 1.0; });
}

LoggerFrame::~LoggerFrame() { detach_sink(sink_); }

void LoggerFrame::log(LogLevel level, const std::string& message) {
  try {
    if (!sink_->running()) return;
    // Cut here, before the record is copied into each queue, so a huge message is not held once
    // per view.
    LogRecord r{std::chrono::system_clock::now(), level,
                text::shown_start(message, kLogRecordChars, kLogRecordLines)};
    SharedLogger::get().handle(r);
  } catch (...) {
  }
}

bool LoggerFrame::attached() const { return sink_->running(); }

void LoggerFrame::on_user_scroll(const tk::Event&) { *user_scrolled = true; }

void LoggerFrame::on_scroll_end(const tk::Event&) {
  if (view_bottom(text) == 1.0) *user_scrolled = false;
}

void LoggerFrame::on_mouse_wheel(const tk::Event&) {
  *user_scrolled = view_bottom(text) != 1.0;
}

}  // namespace lq::widgets
