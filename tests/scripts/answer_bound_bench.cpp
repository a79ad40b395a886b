// The memory of a 5,000,000-character answer: the test platform's reply
// core over the real service client, against an answer service of its own
// (a child process) that answers the one buyer with 5,000,000 Chinese
// characters, the others with a line. Prints the resident memory before the
// long answer, at its peak and after it, and after three ordinary answers
// more; fails (status 1) when the memory after it is more than 10 MB above
// the memory before. `--unbounded` sets the longest reply past the answer,
// to show what the bound saves. Run by hand:
//   build/tests/scripts/answer_bound_bench [--unbounded]
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "base/logger.h"
#include "config/deploy.h"
#include "params/params.h"
#include "proc_status.h"
#include "requset_data/req.h"
#include "scripts/tester.h"
#include "test_params.h"
#include "utils/chatlog_tools.h"

namespace {

namespace fs = std::filesystem;
using ojson = nlohmann::ordered_json;

constexpr int kLongChars = 5000000;

// The answer service: the buyer line "长回答" gets the long answer.
[[noreturn]] void serve(int ready_fd) {
  httplib::Server svr;
  svr.Post("/api/v1/chat/completions", [](const httplib::Request& req, httplib::Response& res) {
    std::string reply = "亲，在的";
    if (req.body.find("957f") != std::string::npos) {  // 长 of 长回答, as the document escapes it
      reply.clear();
      reply.reserve(kLongChars * 3);
      for (int i = 0; i < kLongChars; ++i) reply += "好";
    }
    const ojson answer{{"ai_reply", reply}, {"quote", ojson::array()}};
    const ojson body{{"choices", ojson::array({ojson{{"message", {{"role", "assistant"}, {"content", answer.dump()}}}}})}};
    res.set_content(body.dump(), "application/json");
  });
  const int port = svr.bind_to_any_port("127.0.0.1");
  (void)!::write(ready_fd, &port, sizeof port);
  svr.listen_after_bind();
  ::_exit(0);
}

long rss_kib() { return bench::status_kib("VmRSS:"); }

}  // namespace

int main(int argc, char** argv) {
  const bool unbounded = argc > 1 && std::strcmp(argv[1], "--unbounded") == 0;
  int ready[2];
  if (::pipe(ready) != 0) return 2;
  const pid_t server = ::fork();
  if (server == 0) serve(ready[1]);
  int port = 0;
  if (::read(ready[0], &port, sizeof port) != sizeof port) return 2;

  char tmpl[] = "/tmp/answer_bound_bench_XXXXXX";
  const fs::path root = ::mkdtemp(tmpl);
  ::setenv("XDG_DATA_HOME", (root / "share").c_str(), 1);
  ::setenv("HOME", root.c_str(), 1);

  lq::config::Deploy deploy;
  const std::string base = "http://127.0.0.1:" + std::to_string(port);
  deploy.set("account_base_url", base);
  deploy.set("fastgpt_base_url", base);
  if (unbounded) deploy.set_int("max_answer_chars", 100000000);
  lq::config::set_current(deploy);
  auto request = std::make_shared<lq::requset_data::LocalRequest>(deploy);
  auto o = lq::test::test_params_options();
  o.request = request;
  auto params = std::make_unique<lq::params::Params>(o);
  auto log = std::make_shared<lq::CapturingLogger>();
  params->logger->set_target(log);
  params->stop_flag = false;
  params->goods_settings.set(ojson::array(
      {ojson{{"full_title", "默认"}, {"dataset_name", "库"}, {"format_title", ""}, {"key_words", ""}, {"api_key", "k"}}}));
  params->datasets.set(
      ojson::array({ojson{{"dataset_name", "库"}, {"model", "m"}, {"system_prompt", "提示"}, {"dataset_id", ""}}}));
  fs::create_directories(params->db_folder_path);
  lq::utils::create_chatlog_table();
  auto chat = std::make_shared<lq::scripts::TestChatModel>();
  lq::scripts::Tester tester(*params, chat);

  // The client's and the store's lines on standard output go nowhere.
  std::fflush(stdout);
  const int out = ::dup(1);
  const int null = ::open("/dev/null", O_WRONLY);
  ::dup2(null, 1);
  auto answer = [&](const std::string& line) {
    chat->buyer_says(line);
    tester.check();
  };
  for (int i = 0; i < 3; ++i) answer("在吗" + std::to_string(i));
  const long before = rss_kib();
  bench::PeakMemory peak;
  answer("长回答");
  const long after = rss_kib();
  const long peak_mib = peak.grown_mib();
  for (int i = 0; i < 3; ++i) answer("还在吗" + std::to_string(i));
  const long later = rss_kib();
  const std::string sent = chat->talk_history()[7];
  std::fflush(stdout);
  ::dup2(out, 1);

  std::printf("longest reply: %s\n", unbounded ? "unbounded" : "max_answer_chars (2000)");
  std::printf("reply sent: %zu bytes\n", sent.size());
  std::printf("resident before the long answer: %.1f MB\n", before / 1024.0);
  std::printf("growth at its peak:              %ld MB\n", peak_mib);
  std::printf("resident after it:               %.1f MB (%+.1f MB)\n", after / 1024.0, (after - before) / 1024.0);
  std::printf("after three more answers:        %.1f MB (%+.1f MB)\n", later / 1024.0, (later - before) / 1024.0);

  ::kill(server, SIGTERM);
  ::waitpid(server, nullptr, 0);
  fs::remove_all(root);
  return (after - before) > 10 * 1024 ? 1 : 0;
}
