// The end of a process whose X server goes away, or that a signal asks to
// end, in a child process with a connection on each of its threads, all of
// which find out when the server goes: the last words run once, after the
// work a thread leaves done when its own connection finds out, and the
// process ends with the clean status however they end.
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

// After gtest: Xlib's macros (None, Bool) clash with its names.
#include <X11/Xlib.h>

#include "child_process.h"
#include "platform/display_loss.h"
#include "xvfb_server.h"

namespace fs = std::filesystem;

namespace {

enum class Words { note, hang, touch_the_display };

// Waits for events on its own connection until the server goes away.
[[noreturn]] void listen(Display* d) {
  for (;;) {
    XEvent e;
    XNextEvent(d, &e);
  }
}

struct Child {
  int threads = 1;         // each with a connection of its own
  Words words = Words::note;
  bool own_work = false;   // the first thread leaves work done if its connection finds out
  bool signals = false;    // SIGTERM, SIGHUP and SIGINT end the process
};

// The child: its threads with a connection each, last words that note
// themselves and their cause in `file`, then "ready" on `ready_fd`.
[[noreturn]] void child(const std::string& display, const Child& c, const fs::path& file, int ready_fd) {
  lq::platform::end_process_on_display_loss();
  std::vector<Display*> d(static_cast<size_t>(c.threads));
  for (auto*& one : d)
    if (!(one = XOpenDisplay(display.c_str()))) ::_exit(90);
  // A second connection of the thread whose connection finds out first.
  Display* spare = c.threads == 1 ? XOpenDisplay(display.c_str()) : nullptr;
  const Words words = c.words;
  lq::platform::set_last_words([words, file, spare](const lq::platform::EndCause& cause) {
    std::ofstream(file, std::ios::app) << "words " << cause.signal << "\n" << std::flush;
    if (words == Words::hang)
      for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
    if (words == Words::touch_the_display && spare) XSync(spare, False);
  });
  auto* signals = c.signals ? new lq::platform::EndOnSignals : nullptr;
  (void)signals;  // lives until the end
  for (size_t i = 1; i < d.size(); ++i) std::thread([dpy = d[i]] { listen(dpy); }).detach();
  std::optional<lq::platform::OnOwnDisplayLoss> own;
  if (c.own_work) own.emplace([file] { std::ofstream(file, std::ios::app) << "own\n" << std::flush; });
  (void)!::write(ready_fd, "r", 1);
  listen(d[0]);
}
using lq::test::read_file;

TEST(DisplayLoss, EndsTheProcessOnceWithTheCleanStatus) {
  struct Case {
    const char* name;
    Child child;
    std::vector<int> signals;  // sent to the child; none: the X server is killed
    const char* noted;  // what the child noted, in order
  };
  const Case cases[] = {
      {"last words that end", {.threads = 4}, {}, "words 0\n"},
      {"last words that never end: the time bound ends them", {.threads = 4, .words = Words::hang}, {}, "words 0\n"},
      {"last words that find the display lost on a connection of their own",
       {.threads = 1, .words = Words::touch_the_display}, {}, "words 0\n"},
      {"the work of the thread that finds out, then the last words", {.threads = 1, .own_work = true}, {}, "own\nwords 0\n"},
      {"SIGTERM", {.threads = 4, .signals = true}, {SIGTERM}, "words 15\n"},
      {"SIGHUP, no work of a thread that found nothing", {.threads = 4, .own_work = true, .signals = true}, {SIGHUP},
       "words 1\n"},
      {"SIGINT, then SIGTERM while the last words run", {.threads = 2, .words = Words::hang, .signals = true},
       {SIGINT, SIGTERM}, "words 2\n"},
  };
  const fs::path dir = fs::path(::testing::TempDir()) / ("display_loss_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path file = dir / "words.txt";
    fs::remove(file);
    test_x::XvfbServer x;
    ASSERT_TRUE(x.start("640x480x24")) << "no X server could be started";
    int ready = -1;
    const pid_t pid = lq::test::fork_with_ready([&](int fd) { child(x.display(), c.child, file, fd); }, ready);
    ASSERT_GT(pid, 0);
    const bool up = lq::test::wait_ready(ready, 20000);
    if (!up) ::kill(pid, SIGKILL);
    ASSERT_TRUE(up) << "the child did not connect";

    if (c.signals.empty()) x.stop(SIGKILL);
    for (int s : c.signals) {
      ::kill(pid, s);
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    int status = 0;
    ASSERT_TRUE(lq::test::wait_end(pid, status)) << "still running 30 s after it was told to end";
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), lq::platform::kEndStatus);
    EXPECT_EQ(read_file(file), c.noted);
  }
  fs::remove_all(dir);
}

}  // namespace
