// The program entry: the one Params object, the main window, the main loop.
// At the end every thread that reaches Params has been joined before Params
// goes away, and Tcl's own helper thread last of all: nothing is left running
// when main returns. When the X server goes away instead (a log-out, a crash
// of the display), reception stops and the process ends at once, without
// this ordered end (platform/display_loss.h).
#include <condition_variable>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>

#include "apps/main/logic.h"
#include "apps/main/main_window.h"
#include "apps/main/parts.h"
#include "base/instance_lock.h"
#include "base/paths.h"
#include "params/params.h"
#include "platform/display_loss.h"
#include "tk/app.h"
#include "utils/chatlog_tools.h"
#include "webdriver/driver_process.h"
#include "webdriver/leftovers.h"
#include "widgets/tip_top.h"

int main() {
  // One program per per-user folder: a second start signs in, reads and
  // writes nothing; it brings the first to the front and says so.
  auto instance = lq::base::InstanceLock::take(lq::base::user_data_dir());
  if (!instance) {
    auto app = std::make_unique<lq::tk::App>();
    lq::apps::say_already_running(lq::base::InstanceLock::noted(lq::base::user_data_dir()));
    app.reset();
    lq::tk::App::finalize();
    return 0;
  }

  // Before any X connection, the GUI's included.
  lq::platform::end_process_on_display_loss();
  auto signals = std::make_unique<lq::platform::EndOnSignals>();
  auto app = std::make_unique<lq::tk::App>();
  // Links of notices open only as http or https addresses; a page no
  // browser could open is shown to the seller with its address.
  lq::widgets::set_url_opener(lq::apps::default_ui().open_url);

  // Browsers of an earlier run that was killed: their drivers end and
  // their profile folders (with session cookies) go.
  lq::webdriver::clear_leftover_browsers();

  // Objects of main, not of the program's static storage: an exit() from
  // anywhere never destroys them after what they use.
  auto MY_PRAMAS = std::make_unique<lq::params::Params>();

  lq::apps::MainWindow::Options options;
  options.title = MY_PRAMAS->title.get();
  options.iconphoto = "data/logo.png";
  options.parts = lq::apps::program_parts();
  auto MW = std::make_unique<lq::apps::MainWindow>(*MY_PRAMAS, std::move(options));
  lq::platform::set_end_begins(
      [](const lq::platform::EndCause& cause) { lq::apps::MainWindow::end_begins(cause.ends_at); });
  lq::platform::set_last_words([&MW](const lq::platform::EndCause& cause) {
    if (cause.signal)
      MW->signalled(cause.signal, cause.ends_at);
    else
      MW->display_lost(cause.ends_at);
    lq::webdriver::kill_running_drivers();  // no exit handler runs
  });

  // What becomes of the chat log (records that cannot be written, a
  // damaged file set aside) goes to the log view and to a notice over the
  // main window.
  lq::utils::on_chat_log_news([&MY_PRAMAS](const lq::utils::ChatLogNews& news) {
    if (news.kind == lq::utils::ChatLogNews::recovered)
      MY_PRAMAS->logger->info(news.text);
    else
      MY_PRAMAS->logger->error(news.text);
    lq::tk::App::post([text = news.text] {
      lq::apps::NotionArgs notice;
      notice.master = lq::tk::root();
      notice.title = "聊天记录";
      notice.msg = text;
      notice.height = 6;
      lq::apps::default_ui().notion(notice);
    });
  });

  std::cout << MY_PRAMAS->agent.get() << std::endl;

  lq::tk::wm_on_close(lq::tk::root(), [&MW] { MW->stop(); });
  // The main window, for a second start to bring to the front (noted once
  // it has been mapped, again whenever it is).
  lq::tk::root().bind("<Map>", [&instance](const lq::tk::Event& e) {
    if (e.widget != ".") return;  // the main window's own, not its children's
    std::string frame;
    if (lq::tk::App::get().try_call({"wm", "frame", "."}, &frame)) instance->note(frame);
  });
  app->mainloop();

  // From here on the ordered end is under way. A signal now lets it finish
  // within the end's bound (the listeners' grace, the kept records' last
  // try, each waiting no longer than the end allows), then notes the end in
  // the error log and ends the process with the browsers of its drivers.
  struct OrderedEnd {
    std::mutex mu;
    std::condition_variable cv;
    bool done = false;
  } ordered;
  lq::platform::set_last_words([&ordered](const lq::platform::EndCause& cause) {
    {
      // Half of the time left for the end's notes goes to them.
      const auto until = cause.ends_at - std::chrono::milliseconds(lq::apps::MainWindow::kEndNoteTime) / 2;
      std::unique_lock lk(ordered.mu);
      ordered.cv.wait_until(lk, until, [&] { return ordered.done; });
    }
    lq::apps::note_end_in_error_log(cause.signal ? lq::apps::signal_end_text(cause.signal)
                                                 : std::string(lq::apps::kDisplayLostText));
    lq::webdriver::kill_running_drivers();
  });

  // Closing set the stop flag: the listeners, the hot-key, loading and
  // download threads end and are joined here, then the synchronisation
  // thread with Params.
  MY_PRAMAS->stop("已为您停止接待");
  MY_PRAMAS->main_window_closed = true;
  MW->shutdown();
  {
    std::lock_guard lk(ordered.mu);
    ordered.done = true;
  }
  ordered.cv.notify_all();
  lq::utils::on_chat_log_news(nullptr);
  MW.reset();
  MY_PRAMAS.reset();
  app.reset();
  lq::platform::set_last_words(nullptr);
  signals.reset();
  lq::tk::App::finalize();
  return 0;
}
