// A long day on the three web consoles at once, each on its fixture pages
// in headless Chromium, on virtual time: buyers keep coming (a buyer asks
// up to four questions, one after another, then leaves the list; a new
// buyer takes their place), and pass after pass the program answers them.
// At the end: every question answered once, the chat records as many as
// the texts delivered, and the program's anonymous memory (RssAnon of this
// process, where the fixture server's and the test's own logs are emptied
// as the run goes) over the second half of the run, per 1,000 buyer
// messages. Run by hand:
//
//   xvfb-run -a tests/adapters/web_console/web_soak_bench [messages]
//
// (default 2,100 messages, 700 on each console).
#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "adapters/web_console/three_consoles.h"
#include "webdriver/client.h"

namespace {

using lq::test::ConsoleEnv;
using ojson = nlohmann::ordered_json;

std::string answer_to(const std::string& question) { return "关于“" + question + "”的回复"; }

// The anonymous memory of this process, in kB.
long rss_anon_kb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("RssAnon:", 0) == 0) return std::strtol(line.c_str() + 8, nullptr, 10);
  return -1;
}

double thread_cpu_ms() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1000 + static_cast<double>(t.tv_nsec) / 1e6;
}

constexpr int kQuestionsPerBuyer = 4;
constexpr size_t kListed = 24;  // rows at the most: the oldest answered one leaves

struct Row {
  std::string name;
  int asked = 0;
  bool waiting = false;
  std::string question;  // the last one asked
};

// One console of the run: its adapter, its window and the buyers its list
// shows, in page order.
struct Console {
  const lq::test::ConsoleKind* kind;
  std::string shop;
  std::unique_ptr<lq::adapters::WebConsoleBase> adapter;
  std::vector<Row> rows;
  int next_buyer = 0;
  lq::webdriver::Edge& browser() { return *adapter->drivers.at(0); }
  void script(const std::string& js, const ojson& args) { browser().execute_script(js, args); }
};

}  // namespace

int main(int argc, char** argv) {
  const int messages = argc > 1 ? std::max(30, std::atoi(argv[1])) : 2100;
  ConsoleEnv env;
  env.remote->answer = [](const lq::scripts::testing::FakeRemote::Ask& a) {
    const ojson doc = ojson::parse(a.msg, nullptr, false);
    const std::string reply = answer_to(doc.is_object() ? doc.value("gust_question", "") : "");
    return ojson{{"code", 1}, {"msg", "ok"}, {"result", {{"ai_reply", reply}, {"quote", ojson::array()}}}};
  };
  // One shop per console, each window signed in.
  const auto& kinds = lq::test::three_consoles();
  std::vector<Console> consoles;
  std::vector<std::string> shops;
  for (const auto& kind : kinds) {
    consoles.push_back({&kind, kind.name + "店", nullptr, {}, 0});
    shops.push_back(consoles.back().shop);
  }
  env.params->mynames.set(shops);
  for (Console& c : consoles) {
    c.kind->serve(env.server);
    env.server.add_account(c.shop);
    env.server.set_state(c.shop, {{"name", c.shop}, {"rows", ojson::array()}});
    env.params->save_web_cookie(c.kind->cookies(c.shop), c.shop, c.kind->platform);
    c.kind->prepare(*env.params);
  }
  env.params->reset_showing_drivers();
  for (Console& c : consoles) {
    c.adapter.reset(c.kind->make(env));
    c.adapter->check();
  }

  // By question number: times its answer was delivered (made room for at
  // the start, so that the bench's own counts do not grow in the run).
  std::vector<int> answers(static_cast<size_t>(messages) + 16, 0);
  auto count_answer = [&](const std::string& text) {
    const std::string head = answer_to("第");
    if (text.rfind(head.substr(0, head.size() - std::string("”的回复").size()), 0) != 0) return;
    const size_t at = text.find("第") + std::string("第").size();
    const size_t n = std::strtoul(text.c_str() + at, nullptr, 10);
    if (n < answers.size()) ++answers[n];
  };
  size_t deliveries = 0, records = 0;
  long half_kb = 0, end_kb = 0;
  int half_at = 0;
  double early_cpu = 0, late_cpu = 0;
  int early_passes = 0, late_passes = 0;
  int written = 0, passes = 0;
  double window_cpu = 0;
  int window_passes = 0;
  const auto t0 = std::chrono::steady_clock::now();
  while (written < messages) {
    for (Console& c : consoles) {
      // The buyer side: one new message, from a buyer whose last one was
      // answered, or from a new buyer.
      auto next = std::find_if(c.rows.begin(), c.rows.end(),
                               [](const Row& r) { return !r.waiting && r.asked < kQuestionsPerBuyer; });
      const std::string question = "第" + std::to_string(written) + "个问题：这件有货吗";
      if (next == c.rows.end()) {
        if (c.rows.size() >= kListed) {
          // The oldest buyer who asked all their questions leaves.
          auto done = std::find_if(c.rows.begin(), c.rows.end(), [](const Row& r) { return !r.waiting; });
          if (done != c.rows.end()) {
            c.script("lqRowLeaves(arguments[0]);", ojson::array({done - c.rows.begin()}));
            c.rows.erase(done);
          }
        }
        Row r{"买家" + std::to_string(c.next_buyer++), 1, true, question};
        c.script("lqNewBuyer(arguments[0], arguments[1]);", ojson::array({r.name, question}));
        c.rows.push_back(r);
      } else {
        next->waiting = true;
        ++next->asked;
        next->question = question;
        c.script("lqBuyerWrites(arguments[0], arguments[1]);", ojson::array({next - c.rows.begin(), question}));
      }
      ++written;

      const double cpu0 = thread_cpu_ms();
      try {
        c.adapter->check();
      } catch (const std::exception& e) {
        std::printf("a pass failed: %s\n", e.what());
      }
      const double cpu = thread_cpu_ms() - cpu0;
      ++passes;
      window_cpu += cpu;
      ++window_passes;
      if (written <= messages / 10) {
        early_cpu += cpu;
        ++early_passes;
      } else if (written > messages - messages / 10) {
        late_cpu += cpu;
        ++late_passes;
      }
      // What went out: each text answers the question it names.
      for (const ojson& e : env.server.log("sent")) {
        ++deliveries;
        const std::string text = e.value("text", "");
        for (Row& r : c.rows)
          if (r.name == e.value("to", "") && text == answer_to(r.question)) r.waiting = false;
        count_answer(text);
      }
      records += env.records.size();
      env.records.clear();
      env.server.clear_log();
      env.remote->asks.clear();
    }
    if (written % 300 < 3) {
      // The test's own log of what the program said is not the program's.
      env.log = std::make_shared<lq::CapturingLogger>();
      env.params->logger->set_target(env.log);
      size_t listed = 0;
      for (const Console& k : consoles) listed += k.rows.size();
      std::printf("  %5d messages: %ld kB, %zu conversations listed, the program's CPU %.2f ms a pass\n", written,
                  rss_anon_kb(), listed, window_cpu / std::max(1, window_passes));
      window_cpu = 0;
      window_passes = 0;
      std::fflush(stdout);
    }
    if (!half_at && written >= messages / 2) {
      half_at = written;
      half_kb = rss_anon_kb();
    }
  }
  // The last questions answered.
  for (int i = 0; i < 3; ++i)
    for (Console& c : consoles) {
      c.adapter->check();
      for (const ojson& e : env.server.log("sent")) {
        ++deliveries;
        count_answer(e.value("text", ""));
      }
      records += env.records.size();
      env.records.clear();
      env.server.clear_log();
    }
  end_kb = rss_anon_kb();
  const double minutes = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() / 60;

  int once = 0, never = 0, more = 0;
  for (int q = 0; q < written; ++q) {
    const int n = answers[static_cast<size_t>(q)];
    (n == 1 ? once : n == 0 ? never : more) += 1;
  }
  std::printf("Web consoles, a long day: %d buyer messages on three consoles, %d passes, %.1f minutes\n", written,
              passes, minutes);
  std::printf("answered once %d, never %d, more than once %d; texts delivered %zu, chat records %zu\n", once, never,
              more, deliveries, records);
  std::printf("anonymous memory: %ld kB after %d messages, %ld kB at the end: %+.0f kB per 1,000 messages\n",
              half_kb, half_at, end_kb,
              static_cast<double>(end_kb - half_kb) * 1000.0 / std::max(1, written - half_at));
  std::printf("the program's CPU per pass: %.2f ms in the first tenth, %.2f ms in the last\n",
              early_cpu / std::max(1, early_passes), late_cpu / std::max(1, late_passes));
  const bool sound = never == 0 && more == 0 && deliveries == records;
  std::printf("%s\n", sound ? "every message answered once, records = deliveries" : "NOT SOUND");
  return sound ? 0 : 1;
}
