// The end of a process whose X server goes away, in a child process with a
// connection on each of its threads, all of which find out: the last words
// run once, and the process ends with the clean status however they end.
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

// After gtest: Xlib's macros (None, Bool) clash with its names.
#include <X11/Xlib.h>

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

// The child: `threads` threads with a connection each, last words that
// note themselves in `file`, then "ready" on `ready_fd`.
[[noreturn]] void child(const std::string& display, int threads, Words words, const fs::path& file, int ready_fd) {
  lq::platform::end_process_on_display_loss();
  std::vector<Display*> d(static_cast<size_t>(threads));
  for (auto*& one : d)
    if (!(one = XOpenDisplay(display.c_str()))) ::_exit(90);
  // A second connection of the thread whose connection finds out first.
  Display* spare = threads == 1 ? XOpenDisplay(display.c_str()) : nullptr;
  lq::platform::set_display_loss_words([words, file, spare] {
    std::ofstream(file, std::ios::app) << "words\n" << std::flush;
    if (words == Words::hang)
      for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
    if (words == Words::touch_the_display && spare) XSync(spare, False);
  });
  for (size_t i = 1; i < d.size(); ++i) std::thread([dpy = d[i]] { listen(dpy); }).detach();
  (void)!::write(ready_fd, "r", 1);
  listen(d[0]);
}

std::string read_file(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(DisplayLoss, EndsTheProcessOnceWithTheCleanStatus) {
  struct Case {
    const char* name;
    int threads;
    Words words;
  };
  const Case cases[] = {
      {"last words that end", 4, Words::note},
      {"last words that never end: the time bound ends them", 4, Words::hang},
      {"last words that find the display lost on a connection of their own", 1, Words::touch_the_display},
  };
  const fs::path dir = fs::path(::testing::TempDir()) / ("display_loss_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path file = dir / "words.txt";
    fs::remove(file);
    test_x::XvfbServer x;
    ASSERT_TRUE(x.start("640x480x24")) << "no X server could be started";
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::close(ready[0]);
      child(x.display(), c.threads, c.words, file, ready[1]);
    }
    ::close(ready[1]);
    pollfd p{ready[0], POLLIN, 0};
    char r = 0;
    const bool up = ::poll(&p, 1, 20000) == 1 && ::read(ready[0], &r, 1) == 1;
    ::close(ready[0]);
    if (!up) ::kill(pid, SIGKILL);
    ASSERT_TRUE(up) << "the child did not connect";

    x.stop(SIGKILL);
    int status = 0;
    bool ended = false;
    for (int i = 0; i < 3000 && !ended; ++i) {
      ended = ::waitpid(pid, &status, WNOHANG) == pid;
      if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (!ended) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
    }
    ASSERT_TRUE(ended) << "still running 30 s after the X server went away";
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), lq::platform::kDisplayLossStatus);
    EXPECT_EQ(read_file(file), "words\n");
  }
  fs::remove_all(dir);
}

}  // namespace
