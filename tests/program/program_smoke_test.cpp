// Start-up smoke test of the built program: it runs as its own process on an
// X server of its own, in a working folder holding a copy of data/, with a
// fresh per-user folder and the stand-in service this test starts. It must
// reach its main window (loaded: the title from the service's
// configuration), write the distribution code, and end through the window's
// close request with exit status 0 and no thread left; when its X server
// goes away instead, it ends by itself as cleanly.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "apps/main/logic.h"
#include "base/instance_lock.h"
#include "child_process.h"
#include "config/deploy.h"
#include "free_port.h"
#include "requset_data/req.h"
#include "standin/standin.h"
#include "standin_deploy.h"
#include "utils/write_lock_holder.h"
#include "x_screen.h"
#include "xvfb_server.h"

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

using lq::test::read_file;

// `envp` with the environment of the program's sanitizer runtimes (for the
// sanitizer builds): the test's own options (make asan passes them) with
// leak reports off, since Tcl, fontconfig and libcurl keep process-long
// allocations, and no check of the runtime's place in the link order (the
// exit probe is preloaded before it).
std::vector<std::string> with_sanitizer_env(std::vector<std::string> envp) {
  std::string asan = env("ASAN_OPTIONS");
  if (!asan.empty()) asan += ":";
  envp.push_back("ASAN_OPTIONS=" + asan + "detect_leaks=0:verify_asan_link_order=0");
  envp.push_back("UBSAN_OPTIONS=" + env("UBSAN_OPTIONS"));
  return envp;
}

// The environment of a run of the program on `display` whose home, data
// and runtime folders lie in `dir`.
std::vector<std::string> program_env(const std::string& display, const fs::path& dir) {
  return with_sanitizer_env({"DISPLAY=" + display, "HOME=" + (dir / "home").string(),
                             "XDG_DATA_HOME=" + (dir / "xdg").string(), "XDG_RUNTIME_DIR=" + (dir / "run").string(),
                             "PATH=/usr/bin:/bin", "LANG=C.UTF-8"});
}

// How much longer the program takes under a sanitizer than in the ordinary
// build, for the limits that concern its own speed.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr double kSlowdown = 3;
#else
constexpr double kSlowdown = 1;
#endif

// Polls `cond` every 20 ms until it holds or `seconds` have passed.
bool wait_for(const std::function<bool()>& cond, double seconds) {
  auto end = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  while (!cond()) {
    if (Clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

using lq::test::free_port;

using lq::test::Child;

class ProgramSmoke : public ::testing::Test {
 protected:
  fs::path root;

  void SetUp() override {
    root = fs::path(::testing::TempDir()) / ("program_smoke_" + std::to_string(::getpid()));
    fs::remove_all(root);
    for (const char* d : {"work", "xdg", "home", "run"}) fs::create_directories(root / d);
    fs::permissions(root / "run", fs::perms::owner_all, fs::perm_options::replace);
  }
  void TearDown() override { fs::remove_all(root); }
};

TEST_F(ProgramSmoke, StartsReachesTheMainWindowAndEndsOnTheCloseRequest) {
  const std::string program = env("LQ_PROGRAM"), probe_lib = env("LQ_EXIT_PROBE_LIB");
  ASSERT_TRUE(fs::exists(program)) << program;
  ASSERT_TRUE(fs::exists(probe_lib)) << probe_lib;

  // The program's files beside it, pointed at the stand-in service.
  const fs::path src = env("LQ_SOURCE_DIR");
  const fs::path work = root / "work";
  lq::standin::Server server(lq::standin::Server::Options{});
  auto deploy = lq::test::program_files_at_standin(src, work, server);

  test_x::XvfbServer x;
  ASSERT_TRUE(x.start("1600x1000x24")) << "no X server could be started";
  XScreen screen(x.display());
  ASSERT_TRUE(screen.open());

  const fs::path out = root / "stdout.txt", probe = root / "exit_probe.txt";
  Child app;
  app.start({program},
            with_sanitizer_env({"DISPLAY=" + x.display(), "HOME=" + (root / "home").string(),
                                "XDG_DATA_HOME=" + (root / "xdg").string(),
                                "XDG_RUNTIME_DIR=" + (root / "run").string(), "PATH=/usr/bin:/bin", "LANG=C.UTF-8",
                                "LD_PRELOAD=" + probe_lib, "LQ_EXIT_PROBE=" + probe.string()}),
            work, out);

  // The main window, loaded: its title now begins with the one of the
  // service's configuration ("栖蓝智能-", followed by the version).
  unsigned long main_window = 0;
  ASSERT_TRUE(wait_for([&] { return app.ended() || (main_window = screen.find("栖蓝智能-")) != 0; }, 60))
      << "windows on the screen:\n" << screen.describe();
  ASSERT_FALSE(app.ended()) << "the program ended before its main window was shown";
  ASSERT_NE(main_window, 0ul);
  // The per-user folder was set up and the service asked for its configuration.
  EXPECT_TRUE(fs::is_directory(root / "xdg" / "lanqi" / "lanqiAI" / "data" / "log"));
  bool asked = false;
  for (const auto& r : server.requests()) asked = asked || r.path == "/getconfig";
  EXPECT_TRUE(asked);

  screen.request_close(main_window);
  bool ended = wait_for([&] { return app.ended(); }, 30);
  if (!ended) app.kill_now();
  ASSERT_TRUE(ended) << "the program did not end after the close request";
  ASSERT_TRUE(WIFEXITED(*app.status)) << "ended by signal " << WTERMSIG(*app.status);
  EXPECT_EQ(WEXITSTATUS(*app.status), 0);

  // Nothing but the main thread was left when the process ended.
  std::string threads = read_file(probe);
  EXPECT_EQ(threads, "1\n") << "threads at exit (count, then names): " << threads;

  // The distribution code, the first line on the standard output.
  std::string agent = read_file(work / "data" / "info");
  while (!agent.empty() && (agent.back() == '\n' || agent.back() == '\r')) agent.pop_back();
  std::string printed = read_file(out);
  EXPECT_EQ(printed.substr(0, printed.find('\n')), agent);
  server.stop();
}


// The stand-in's demo account from its settings file.
std::pair<std::string, std::string> demo_account(const fs::path& src) {
  auto j = nlohmann::json::parse(read_file(src / "standin" / "standin.json"));
  return {j["demo"]["username"].get<std::string>(), j["demo"]["password"].get<std::string>()};
}

// A credentials file as an earlier start leaves it (the digest in plain
// form is accepted): the program signs in by itself.
fs::path write_credentials(const fs::path& xdg, const std::string& user, const std::string& password) {
  fs::path file = xdg / "lanqi" / "lanqiAI" / "data" / "data.txt";
  fs::create_directories(file.parent_path());
  std::ofstream(file) << user << "," << lq::requset_data::LocalRequest::hash_str(password);
  return file;
}

bool port_open(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(fd);
  return ok;
}

std::string zbar_decode(const fs::path& picture) {
  fs::path out = picture;
  out += ".txt";
  std::string cmd = "zbarimg -q --raw '" + picture.string() + "' > '" + out.string() + "' 2>/dev/null";
  if (std::system(cmd.c_str()) != 0) return "";
  std::string text = read_file(out);
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

// `make run STANDIN_PORT=N DASHBOARD_PORT=M` runs build-aux/run.sh with the
// ports: the program signs in at the stand-in on port N, its contact code
// leads to port N and its dashboard listens on port M.
TEST_F(ProgramSmoke, RunScriptPortsReachTheProgramItsLinksAndTheDashboard) {
  const fs::path program = env("LQ_PROGRAM"), src = env("LQ_SOURCE_DIR");
  ASSERT_TRUE(fs::exists(program)) << program;
  const fs::path build = program.parent_path().parent_path();
  ASSERT_TRUE(fs::exists(build / "standin" / "lq_standin"));
  const int port = free_port(), dashboard = free_port();
  auto [user, password] = demo_account(src);
  fs::path credentials = write_credentials(root / "xdg", user, password);
  fs::create_directories(root / "state");

  test_x::XvfbServer x;
  ASSERT_TRUE(x.start("1600x1000x24")) << "no X server could be started";
  XScreen screen(x.display());
  ASSERT_TRUE(screen.open());
  Child run;
  run.start({"/bin/bash", (src / "build-aux" / "run.sh").string(), build.string(), std::to_string(port),
             std::to_string(dashboard)},
            with_sanitizer_env({"DISPLAY=" + x.display(), "HOME=" + (root / "home").string(),
                                "XDG_DATA_HOME=" + (root / "xdg").string(),
                                "XDG_STATE_HOME=" + (root / "state").string(),
                                "XDG_RUNTIME_DIR=" + (root / "run").string(), "PATH=/usr/bin:/bin", "LANG=C.UTF-8"}),
            {}, root / "run-stdout.txt");

  unsigned long main_window = 0;
  ASSERT_TRUE(wait_for([&] { return run.ended() || (main_window = screen.find("栖蓝智能-")) != 0; }, 60))
      << "windows on the screen:\n" << screen.describe();
  ASSERT_FALSE(run.ended()) << read_file(root / "run-stdout.txt");
  // Signed in: the credentials file now holds the digest in protected form.
  const std::string digest = lq::requset_data::LocalRequest::hash_str(password);
  EXPECT_TRUE(wait_for([&] { return read_file(credentials).find(digest) == std::string::npos; }, 30))
      << read_file(credentials);
  EXPECT_TRUE(wait_for([&] { return port_open(dashboard); }, 20)) << "no dashboard on " << dashboard;

  // The contact code, once no notice lies over it.
  const std::string expected = "http://127.0.0.1:" + std::to_string(port) + "/contact";
  std::string decoded;
  wait_for(
      [&] {
        if (unsigned long notice = screen.find("欢迎使用")) screen.request_close(notice);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        fs::path shot = root / "screen.ppm";
        decoded = screen.save_ppm(shot.string()) ? zbar_decode(shot) : "";
        return decoded == expected;
      },
      30);
  EXPECT_EQ(decoded, expected) << "windows on the screen:\n" << screen.describe();

  screen.request_close(main_window);
  bool ended = wait_for([&] { return run.ended(); }, 30);
  ASSERT_TRUE(ended) << "the program did not end after the close request";
  EXPECT_TRUE(WIFEXITED(*run.status) && WEXITSTATUS(*run.status) == 0);
  EXPECT_TRUE(wait_for([&] { return !port_open(port); }, 10)) << "the stand-in outlived the run";
}

// Closing the program while one of its threads waits for a slow reply (the
// stand-in holds the user's data for 20 s during the automatic sign-in)
// ends the process within two seconds.
TEST_F(ProgramSmoke, CloseDuringAHangingRequestEndsWithinTwoSeconds) {
  const std::string program = env("LQ_PROGRAM");
  const fs::path src = env("LQ_SOURCE_DIR"), work = root / "work";
  fs::copy(src / "data", work / "data", fs::copy_options::recursive);
  auto deploy = lq::config::Deploy::load((work / "data" / "deploy.json").string());
  lq::config::set_current(deploy);
  lq::standin::Server::Options so;
  so.settings_path = (src / "standin" / "standin.json").string();
  lq::standin::Server server(so);
  server.start();
  deploy.set("account_base_url", server.base_url());
  deploy.set("fastgpt_base_url", server.base_url());
  deploy.set_int("dashboard_port", free_port());
  std::ofstream(work / "data" / "deploy.json") << deploy.values().dump(2);
  lq::standin::FaultSpec slow;
  slow.fault = lq::standin::Fault::slow;
  slow.delay_ms = 20000;
  server.set_fault("/getuserdata", slow);
  auto [user, password] = demo_account(src);
  write_credentials(root / "xdg", user, password);

  test_x::XvfbServer x;
  ASSERT_TRUE(x.start("1600x1000x24"));
  XScreen screen(x.display());
  ASSERT_TRUE(screen.open());
  Child app;
  app.start({program}, program_env(x.display(), root), work);
  auto asked = [&] {
    for (const auto& r : server.requests())
      if (r.path == "/getuserdata") return true;
    return false;
  };
  unsigned long main_window = 0;
  ASSERT_TRUE(wait_for([&] { return app.ended() || ((main_window = screen.find("栖蓝智能")) != 0 && asked()); }, 60))
      << screen.describe();
  ASSERT_FALSE(app.ended());
  std::this_thread::sleep_for(std::chrono::milliseconds(300));

  auto t0 = Clock::now();
  screen.request_close(main_window);
  bool ended = wait_for([&] { return app.ended(); }, 30);
  double took = std::chrono::duration<double>(Clock::now() - t0).count();
  ASSERT_TRUE(ended);
  EXPECT_LT(took, 2.0 * kSlowdown);
  EXPECT_TRUE(WIFEXITED(*app.status) && WEXITSTATUS(*app.status) == 0);
  server.stop();
}

// A chat log that is no database when the program starts: the seller is
// told in a notice over the main window, the file is kept whole beside a
// new chat log, and the dashboard answers from the new one.
TEST_F(ProgramSmoke, ADamagedChatLogIsToldAtStartAndSetAside) {
  const std::string program = env("LQ_PROGRAM");
  const fs::path src = env("LQ_SOURCE_DIR"), work = root / "work";
  lq::standin::Server server(lq::standin::Server::Options{});
  auto deploy = lq::test::program_files_at_standin(src, work, server);
  const fs::path db_folder = root / "xdg" / "lanqi" / "lanqiAI" / "data" / "db";
  fs::create_directories(db_folder);
  const std::string garbage(4096, '\x5a');
  std::ofstream(db_folder / "chatlog.db", std::ios::binary) << garbage;

  test_x::XvfbServer x;
  ASSERT_TRUE(x.start("1600x1000x24"));
  XScreen screen(x.display());
  ASSERT_TRUE(screen.open());
  Child app;
  app.start({program}, program_env(x.display(), root), work);
  ASSERT_TRUE(wait_for([&] { return app.ended() || screen.find("聊天记录") != 0; }, 60))
      << "no notice; windows on the screen:\n" << screen.describe();
  ASSERT_FALSE(app.ended());
  std::vector<fs::path> aside;
  for (const auto& e : fs::directory_iterator(db_folder))
    if (e.path().filename().string().rfind("chatlog-damaged-", 0) == 0 && e.path().extension() == ".db")
      aside.push_back(e.path());
  ASSERT_EQ(aside.size(), 1u);
  EXPECT_EQ(read_file(aside[0]), garbage);
  const int port = deploy.get_int("dashboard_port", 0);
  std::string platforms;
  EXPECT_TRUE(wait_for(
      [&] {
        const fs::path out = root / "platforms.txt";
        const std::string cmd = "curl -s -H 'Host: 127.0.0.1:" + std::to_string(port) + "' http://127.0.0.1:" +
                                std::to_string(port) + "/api/platforms > '" + out.string() + "' 2>/dev/null";
        platforms = std::system(cmd.c_str()) == 0 ? read_file(out) : "";
        return platforms == "[]";
      },
      20))
      << platforms;

  unsigned long main_window = screen.find("栖蓝智能");
  ASSERT_NE(main_window, 0ul);
  screen.request_close(main_window);
  ASSERT_TRUE(wait_for([&] { return app.ended(); }, 30));
  EXPECT_TRUE(WIFEXITED(*app.status) && WEXITSTATUS(*app.status) == 0);
  server.stop();
}

// The Tk interpreter of the program on `display`, asked through Tk's `send`
// by a `wish` of the test, runs `script` (without waiting for its end).
void send_to_program(const std::string& display, const std::string& script, const fs::path& dir) {
  std::string wish = "/usr/bin/wish";
  if (!fs::exists(wish)) wish = "/usr/bin/wish8.6";
  const fs::path file = dir / "send.tcl";
  std::ofstream(file) << "wm withdraw .\nset script {" << script << "}\n"
                      << "foreach i [winfo interps] { if {$i ne [tk appname]} { send -async $i $script } }\n"
                      << "update\nexit\n";
  Child sender;
  sender.start({wish, file.string()}, {"DISPLAY=" + display, "HOME=" + dir.string(), "LANG=C.UTF-8"});
  wait_for([&] { return sender.ended(); }, 20);
}

// The processes started from the run in `dir` (their command line or
// environment names it: the drivers, their browsers with profiles there)
// that are still alive.
std::vector<pid_t> processes_of_run(const fs::path& dir) {
  std::vector<pid_t> out;
  std::error_code none;
  for (const auto& e : fs::directory_iterator("/proc", none)) {
    const std::string name = e.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string stat = read_file(e.path() / "stat");
    const size_t close = stat.rfind(')');
    if (close == std::string::npos || stat.size() < close + 3 || stat[close + 2] == 'Z') continue;
    if ((read_file(e.path() / "cmdline") + read_file(e.path() / "environ")).find(dir.string()) != std::string::npos)
      out.push_back(static_cast<pid_t>(std::stol(name)));
  }
  return out;
}

// The program's records: question and reply of each, oldest first.
std::vector<std::pair<std::string, std::string>> chat_records(const fs::path& xdg) {
  std::vector<std::pair<std::string, std::string>> rows;
  const fs::path db = xdg / "lanqi" / "lanqiAI" / "data" / "db" / "chatlog.db";
  const fs::path out = db.parent_path() / "rows.txt";
  const std::string cmd = "sqlite3 -separator '|' '" + db.string() +
                          "' 'SELECT 客户问题, ai回复 FROM chatlog ORDER BY id' > '" + out.string() + "' 2>&1";
  if (std::system(cmd.c_str()) != 0) return rows;
  std::istringstream in(read_file(out));
  for (std::string line; std::getline(in, line);) {
    const size_t bar = line.find('|');
    rows.emplace_back(line.substr(0, bar), bar == std::string::npos ? "" : line.substr(bar + 1));
  }
  return rows;
}

// A Tcl script that invokes the button labelled `text` (the first found).
std::string invoke_button(const std::string& text) {
  return "apply {{} { set todo [list .]; while {[llength $todo]} { set todo [lassign $todo w];"
         " if {[winfo class $w] eq \"TButton\" && [$w cget -text] eq \"" + text + "\"} {"
         " $w invoke; return }; lappend todo {*}[winfo children $w] } }}";
}

// The same for the checkbutton labelled `text`.
std::string invoke_checkbutton(const std::string& text) {
  return "apply {{} { set todo [list .]; while {[llength $todo]} { set todo [lassign $todo w];"
         " if {[winfo class $w] eq \"TCheckbutton\" && [$w cget -text] eq \"" + text + "\"} {"
         " $w invoke; return }; lappend todo {*}[winfo children $w] } }}";
}

// The same for the test chat's send button, after `line` is typed in the
// input box beside it.
std::string buyer_says(const std::string& line) {
  return "apply {{} { set todo [list .]; while {[llength $todo]} { set todo [lassign $todo w];"
         " if {[winfo class $w] eq \"TButton\" && [$w cget -text] eq \"发送（Enter）\"} {"
         " foreach c [winfo children [winfo parent [winfo parent $w]]] {"
         " if {[winfo class $c] eq \"Text\"} { $c insert end \"" + line + "\" } };"
         " $w invoke; return }; lappend todo {*}[winfo children $w] } }}";
}

// Two starts on one per-user folder: the second signs in to nothing, reads
// and writes nothing of the account, tells the seller the program runs
// already and ends once the seller has read it; the first goes on, and its
// own save afterwards keeps the rule the account holds.
TEST_F(ProgramSmoke, ASecondStartOnTheSameFoldersLeavesTheFirstAndTheAccountAlone) {
  const std::string program = env("LQ_PROGRAM");
  const fs::path src = env("LQ_SOURCE_DIR");
  ASSERT_TRUE(fs::exists(program)) << program;
  const fs::path work = root / "work";
  lq::standin::Server::Options so;
  so.settings_path = (src / "standin" / "standin.json").string();
  lq::standin::Server server(so);
  auto deploy = lq::test::program_files_at_standin(src, work, server);
  auto [user, password] = demo_account(src);
  write_credentials(root / "xdg", user, password);

  // A rule the account holds, as the first program's editor saved it.
  lq::requset_data::LocalRequest client(deploy);
  const std::string digest = lq::requset_data::LocalRequest::hash_str(password);
  nlohmann::ordered_json signed_in = client.login(user, digest);
  ASSERT_EQ(signed_in["code"], 1) << signed_in.dump();
  const std::string token = signed_in["token"];
  nlohmann::ordered_json record = client.get_user_data(user, token);
  ASSERT_TRUE(record.is_object());
  const nlohmann::ordered_json rule = nlohmann::ordered_json::parse(R"([{"no":"1","key_words":"发货","msg":"48小时内"}])");
  ASSERT_EQ(client.save_settings(user, record["datasets"], record["emosettings"], token, record["goodssettings"], rule,
                                 record["settings_string"], digest, record["default_datasets"],
                                 record["replace_keywords"], record["xianyv_title_links"], record["web_cookies"])["code"],
            1);

  test_x::XvfbServer x;
  ASSERT_TRUE(x.start("1600x1000x24"));
  XScreen screen(x.display());
  ASSERT_TRUE(screen.open());
  const std::vector<std::string> envp =
      with_sanitizer_env({"DISPLAY=" + x.display(), "HOME=" + (root / "home").string(),
                          "XDG_DATA_HOME=" + (root / "xdg").string(), "XDG_RUNTIME_DIR=" + (root / "run").string(),
                          "PATH=/usr/bin:/bin", "LANG=C.UTF-8"});
  auto count = [&](const std::string& path) {
    size_t n = 0;
    for (const auto& r : server.requests()) n += r.path == path;
    return n;
  };
  Child first;
  first.start({program}, envp, work, root / "first.txt", root / "first-err.txt");
  unsigned long main_window = 0;
  ASSERT_TRUE(wait_for([&] { return first.ended() || ((main_window = screen.find("栖蓝智能-")) != 0 && count("/getuserdata") >= 2); }, 60))
      << screen.describe();
  ASSERT_FALSE(first.ended()) << read_file(root / "first-err.txt");
  ASSERT_EQ(screen.find("提示"), 0ul) << screen.describe();

  server.clear_requests();
  Child second;
  second.start({program}, envp, work, root / "second.txt", root / "second-err.txt");
  unsigned long box = 0;
  ASSERT_TRUE(wait_for([&] { return second.ended() || (box = screen.find("提示")) != 0; }, 60)) << screen.describe();
  ASSERT_FALSE(second.ended()) << "the second start ended without telling the seller: "
                               << read_file(root / "second-err.txt");
  // It took nothing from the service and sent nothing to it.
  for (const char* path : {"/getconfig", "/login", "/getuserdata", "/savesettings"})
    EXPECT_EQ(count(path), 0u) << path;
  screen.request_close(box);
  ASSERT_TRUE(wait_for([&] { return second.ended(); }, 20)) << screen.describe();
  EXPECT_TRUE(WIFEXITED(*second.status) && WEXITSTATUS(*second.status) == 0);
  EXPECT_EQ(count("/login"), 0u);

  // The first goes on: its test run saves the settings, and the rule stays.
  ASSERT_FALSE(first.ended());
  send_to_program(x.display(), invoke_button("测试AI客服回复效果"), root);
  EXPECT_TRUE(wait_for([&] { return count("/getuserdata") >= 1; }, 30)) << "the first made no save";
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_EQ(client.get_user_data(user, token)["keywords"], rule);

  screen.request_close(main_window);
  ASSERT_TRUE(wait_for([&] { return first.ended(); }, 30));
  EXPECT_TRUE(WIFEXITED(*first.status) && WEXITSTATUS(*first.status) == 0);
  // The lock went with the first: a start now is a first start again.
  EXPECT_TRUE(lq::base::InstanceLock::take(root / "xdg" / "lanqi" / "lanqiAI").has_value());
  server.stop();
}

// The program's last words, however it is ended without its close button:
// its X server goes away (a log-out, a crash of the display) or SIGTERM or
// SIGHUP ask it to end (a shutdown, a session manager), at rest, while
// the test platform is received and while JD's web console runs in
// Chromium, and SIGTERM 0.3 s after the close button (a desktop's
// shutdown closes the windows first). The process ends by itself within
// seconds, with status 0 and no sanitizer report, its error log says why,
// nothing it started is left, and a reply under way has its record: its
// write waits for another program's lock on the chat log when the end
// comes, and gets it in the grace the end gives it (a signal during the
// ordered end lets that end finish). Xlib's own handler would end the
// program with exit() on every thread whose connection found out (the
// GUI's, the hot-key's); a signal's default would end it with none of this.
TEST_F(ProgramSmoke, EndsCleanlyWhenTheXServerGoesAwayOrASignalAsks) {
  const std::string program = env("LQ_PROGRAM");
  const fs::path src = env("LQ_SOURCE_DIR");
  ASSERT_TRUE(fs::exists(program)) << program;
  auto [user, password] = demo_account(src);
  enum class End { x_server, signal, close_then_signal };
  struct Case {
    const char* name;
    bool receiving;        // signed in, the test platform received
    End end;
    int signal;            // to the X server or to the program
    bool reply_under_way;  // a buyer's reply goes out, its record waits for the lock
    bool web_console = false;  // signed in, JD's web console received in Chromium
  };
  const Case cases[] = {
      {"at rest, not signed in; the X server ends", false, End::x_server, SIGTERM, false},
      {"testing reception, signed in; the X server is killed", true, End::x_server, SIGKILL, false},
      {"at rest, not signed in; SIGTERM", false, End::signal, SIGTERM, false},
      {"at rest, not signed in; SIGHUP", false, End::signal, SIGHUP, false},
      {"testing reception, a reply under way; SIGTERM", true, End::signal, SIGTERM, true},
      {"testing reception, a reply under way; SIGHUP", true, End::signal, SIGHUP, true},
      {"testing reception, a reply under way; closed, then SIGTERM", true, End::close_then_signal, SIGTERM, true},
      {"JD's web console in Chromium; SIGTERM", true, End::signal, SIGTERM, false, true},
      {"JD's web console in Chromium; SIGHUP", true, End::signal, SIGHUP, false, true},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path dir = root / ("case" + std::to_string(++n));
    for (const char* d : {"work", "xdg", "home", "run"}) fs::create_directories(dir / d);
    fs::permissions(dir / "run", fs::perms::owner_all, fs::perm_options::replace);
    lq::standin::Server::Options so;
    so.settings_path = (src / "standin" / "standin.json").string();
    lq::standin::Server server(so);
    lq::test::program_files_at_standin(src, dir / "work", server);
    if (c.web_console) {
      // The console's pages on this machine: the stand-in's help page.
      const fs::path file = dir / "work" / "data" / "deploy.json";
      auto deploy = nlohmann::json::parse(read_file(file));
      for (const char* key : {"url", "login_url"})
        deploy["web_consoles"]["jingdongweb"][key] = server.base_url() + "/docs/";
      std::ofstream(file) << deploy.dump(2);
    }
    const fs::path credentials = c.receiving ? write_credentials(dir / "xdg", user, password) : fs::path();

    test_x::XvfbServer x;
    ASSERT_TRUE(x.start("1600x1000x24")) << "no X server could be started";
    auto screen = std::make_unique<XScreen>(x.display());
    ASSERT_TRUE(screen->open());
    const fs::path err = dir / "stderr.txt";
    Child app;
    app.start({program}, program_env(x.display(), dir), dir / "work", dir / "stdout.txt", err);
    unsigned long main_window = 0;
    ASSERT_TRUE(wait_for([&] { return app.ended() || (main_window = screen->find("栖蓝智能-")) != 0; }, 60))
        << "windows on the screen:\n" << screen->describe();
    ASSERT_FALSE(app.ended()) << read_file(err);
    std::optional<lq::testing::WriteLockHolder> other;
    const std::string question = "你们一般什么时候发货？";
    if (c.receiving) {
      // Signed in (the credentials file holds the digest in protected form),
      // then the test button pressed: the test chat window opens and the
      // test platform's listener runs.
      const std::string digest = lq::requset_data::LocalRequest::hash_str(password);
      ASSERT_TRUE(wait_for([&] { return read_file(credentials).find(digest) == std::string::npos; }, 30));
      if (c.web_console) {
        // JD ticked, a reception nickname added in its settings window and
        // saved, reception started: the console's browser window opens.
        send_to_program(x.display(), invoke_checkbutton("京东"), dir);
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        send_to_program(x.display(),
                        "apply {{} { set todo [list .]; set add {}; while {[llength $todo]} {"
                        " set todo [lassign $todo w]; if {[winfo class $w] eq \"TButton\" && [$w cget -text] eq"
                        " \"添加\"} { set add $w; break }; lappend todo {*}[winfo children $w] };"
                        " $add invoke; set todo [list [winfo parent $add]]; set last {};"
                        " while {[llength $todo]} { set todo [lassign $todo w];"
                        " if {[winfo class $w] eq \"TEntry\"} { set last $w }; lappend todo {*}[winfo children $w] };"
                        " $last insert end 京东店铺 }}",
                        dir);
        std::this_thread::sleep_for(std::chrono::milliseconds(1000));
        send_to_program(x.display(), invoke_button("保存"), dir);
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        send_to_program(x.display(), invoke_button("▶ 开始接待"), dir);
        auto browser = [&] {
          for (pid_t p : processes_of_run(dir))
            if (read_file(fs::path("/proc") / std::to_string(p) / "cmdline").find("--user-data-dir") != std::string::npos)
              return true;
          return false;
        };
        ASSERT_TRUE(wait_for([&] { return app.ended() || browser(); }, 60))
            << "no browser; windows on the screen:\n" << screen->describe() << read_file(err);
        std::this_thread::sleep_for(std::chrono::milliseconds(1000));
      } else {
        send_to_program(x.display(), invoke_button("测试AI客服回复效果"), dir);
        ASSERT_TRUE(wait_for([&] { return app.ended() || screen->find("AI客服效果测试") != 0; }, 30))
            << "windows on the screen:\n" << screen->describe();
      }
    }
    if (c.reply_under_way) {
      // Another program holds the chat log's write lock; the buyer asks,
      // the answer comes and goes out, and its record waits for the lock
      // (five seconds before it is kept in memory instead).
      other.emplace(dir / "xdg" / "lanqi" / "lanqiAI" / "data" / "db" / "chatlog.db");
      ASSERT_TRUE(other->holding());
      send_to_program(x.display(), buyer_says(question), dir);
      auto answered = [&] {
        for (const auto& r : server.requests())
          if (r.path == "/api/v1/chat/completions") return true;
        return false;
      };
      ASSERT_TRUE(wait_for([&] { return app.ended() || answered(); }, 30)) << "the buyer was not answered";
      std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    }
    // Nothing outside shows the hot-key thread at its wait, which follows
    // the panels by a few milliseconds.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));

    const auto t0 = Clock::now();
    if (c.end == End::x_server) {
      screen.reset();  // the test's own connection first
      x.stop(c.signal);
    } else {
      if (c.end == End::close_then_signal) {
        screen->request_close(main_window);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
      }
      ::kill(app.pid, c.signal);
      if (other) {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        other->release();  // well within the reply's grace
      }
    }
    const bool ended = wait_for([&] { return app.ended(); }, 30);
    const double took = std::chrono::duration<double>(Clock::now() - t0).count();
    if (!ended) app.kill_now();
    ASSERT_TRUE(ended) << "still running 30 s after it was told to end";
    std::printf("  %s: ended %.2f s after it was told\n", c.name, took);
    EXPECT_LT(took, 20.0);
    const std::string errors = read_file(err);
    ASSERT_TRUE(WIFEXITED(*app.status)) << "ended by signal " << WTERMSIG(*app.status) << "\n" << errors;
    EXPECT_EQ(WEXITSTATUS(*app.status), 0) << errors;
    for (const char* report : {"Sanitizer", "runtime error:", "XIO:", "double free", "free():"})
      EXPECT_EQ(errors.find(report), std::string::npos) << errors;
    const std::string said = c.end == End::x_server ? "X display lost" : (c.signal == SIGTERM ? "SIGTERM" : "SIGHUP");
    EXPECT_NE(errors.find(said), std::string::npos) << errors;
    std::string log;
    std::error_code none;
    for (const auto& f : fs::directory_iterator(dir / "xdg" / "lanqi" / "lanqiAI" / "data" / "log", none))
      if (f.path().extension() == ".e") log += read_file(f.path());
    const std::string line =
        c.end == End::x_server ? std::string(lq::apps::kDisplayLostText) : lq::apps::signal_end_text(c.signal);
    EXPECT_NE(log.find(line), std::string::npos) << log;
    std::vector<pid_t> left;
    wait_for([&] { return (left = processes_of_run(dir)).empty(); }, 5);
    for (pid_t p : left) ::kill(p, SIGKILL);
    EXPECT_TRUE(left.empty()) << left.size() << " processes of the run outlived it";
    if (c.reply_under_way) {
      const auto rows = chat_records(dir / "xdg");
      ASSERT_EQ(rows.size(), 1u) << "the reply under way was not recorded once";
      EXPECT_EQ(rows[0].first, question);
      EXPECT_FALSE(rows[0].second.empty());
    }
    server.stop();
  }
}

}  // namespace
