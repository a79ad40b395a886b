// A service that trickles, one byte every 2 s (an answer that would take
// minutes), with the program's own deadlines (run by hand under an X
// server, not a test):
//
//   xvfb-run -a build-dir/tests/apps_main/trickle_bench [--trickle-ms=N]
//
// For a sign-in, a whole-record save, a product-information entry added, a
// knowledge entry added, a knowledge base created and a chat answer, each
// through the tests' proxy in front of the stand-in: how long the exchange
// took (its deadline ends it) and the longest time the GUI's event loop went
// without a turn meanwhile (a timer every 10 ms measures it). The sign-in
// and the save run off the GUI thread as the windows run them (widgets'
// run_exchange over the main window); the additions and the creation are
// pressed in their own windows, which run them so; the chat answer runs
// where reception runs it, on a thread of its own.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "apps/data_pool/add_dataset_window.h"
#include "apps/dataset_detail/entry_windows.h"
#include "apps/dataset_detail/upload.h"
#include "apps/links_info/link_windows.h"
#include "config/deploy.h"
#include "fault_proxy.h"
#include "gui_helpers.h"
#include "params/params.h"
#include "params/settings_changes.h"
#include "requset_data/req.h"
#include "standin/standin.h"
#include "tk/app.h"
#include "widgets/exchange.h"

namespace {

using Clock = std::chrono::steady_clock;
using lq::test::Break;
using lq::test::BreakSpec;

struct Figures {
  double took_s = 0;
  double longest_gap_ms = 0;
};

// Runs `exchange` off the GUI thread over the main window and measures.
Figures measure(const std::function<void()>& exchange) {
  bool done = false;
  const auto t0 = Clock::now();
  lq::widgets::run_exchange(lq::tk::root(), {}, exchange, [&] { done = true; });
  Figures f;
  f.longest_gap_ms = gui_test::longest_gap_while([&] { return !done; }, 600) * 1000;
  f.took_s = std::chrono::duration<double>(Clock::now() - t0).count();
  return f;
}

// Presses `button` of the window `top` while `spec` trickles, measures
// until its exchange is over and prints the figures under `what`, with what
// the window said and whether it closed (as it does once what it sent is
// stored); then closes the window.
void press_in(lq::test::FaultProxy& proxy, const BreakSpec& spec, const char* what, const lq::tk::Widget& top,
              const lq::tk::Widget& button, const std::vector<std::string>& said) {
  proxy.breaks(spec);
  const size_t before = said.size();
  const gui_test::Waited w = gui_test::wait_out(
      [&] {
        button.call({"invoke"});
        return top;
      },
      600);
  std::printf("%s: %.1f s, the GUI's longest wait %.0f ms\n", what, w.took_s, w.longest_gap_s * 1000);
  for (size_t i = before; i < said.size(); ++i) std::printf("  the window said: %s\n", said[i].c_str());
  std::printf("  the window %s\n", top.exists() ? "stayed open" : "closed: what it sent is stored");
  if (top.exists()) top.destroy();
}

}  // namespace

int main(int argc, char** argv) {
  int trickle_ms = 2000;
  for (int i = 1; i < argc; ++i)
    if (std::strncmp(argv[i], "--trickle-ms=", 13) == 0) trickle_ms = std::atoi(argv[i] + 13);

  namespace fs = std::filesystem;
  const fs::path home = fs::temp_directory_path() / ("trickle_bench_" + std::to_string(::getpid()));
  fs::create_directories(home);
  ::setenv("XDG_DATA_HOME", (home / "xdg").c_str(), 1);
  ::setenv("HOME", home.c_str(), 1);

  const char* src = std::getenv("LQ_SOURCE_DIR");
  lq::config::Deploy deploy = lq::config::Deploy::load(std::string(src ? src : ".") + "/data/deploy.json");
  lq::config::set_current(deploy);
  lq::standin::Server server(lq::standin::Server::Options{});
  server.start();
  lq::test::FaultProxy proxy(server.port());
  deploy.set("account_base_url", proxy.base_url());
  deploy.set("fastgpt_base_url", proxy.base_url());
  lq::config::set_current(deploy);
  lq::tk::App app;

  lq::Params::Options o;
  o.request = std::make_shared<lq::requset_data::LocalRequest>(deploy);
  o.default_records = false;
  o.start_sync_thread = false;
  o.agent_file_path = (home / "info").string();
  lq::Params params(std::move(o));
  params.saved_username.set(server.demo_username());
  params.saved_password.set(lq::Params::hash_str(server.demo_password()));

  std::printf("a byte every %d ms\n", trickle_ms);
  BreakSpec spec{Break::trickle, "/login"};
  spec.trickle_ms = trickle_ms;
  proxy.breaks(spec);
  Figures f = measure([&] { params.sign_in_saved(); });
  std::printf("sign-in (deadline 5 s for its first call): %.1f s, the GUI's longest wait %.0f ms\n", f.took_s,
              f.longest_gap_ms);

  proxy.clear();
  if (!params.sign_in_saved().done()) {
    std::fprintf(stderr, "the sign-in failed\n");
    return 1;
  }
  spec.path = "/savesettings";
  proxy.breaks(spec);
  lq::params::SettingsChanges edit;
  edit.keywords = nlohmann::ordered_json::parse(R"([{"no":"1","key_words":"慢","msg":"慢"}])");
  f = measure([&] { params.save_settings_with(edit); });
  std::printf("save (deadline 5 s for the write, then a read-back): %.1f s, the GUI's longest wait %.0f ms\n",
              f.took_s, f.longest_gap_ms);

  // The windows' boxes, recorded.
  std::vector<std::string> said;
  auto say = [&](const lq::tk::Widget&, const std::string&, const std::string& m) { said.push_back(m); };
  lq::apps::dataset_detail::EntryHooks entry_hooks;
  entry_hooks.info = entry_hooks.error = say;
  entry_hooks = lq::apps::dataset_detail::with_defaults(entry_hooks);

  auto context = [&](const std::string& library) {
    return std::make_shared<lq::apps::dataset_detail::EntryContext>(
        lq::apps::dataset_detail::EntryContext{params, entry_hooks, {}, library});
  };
  {
    spec.path = "/savelinksinfo";
    lq::tk::Widget top = lq::tk::toplevel(lq::tk::root());
    auto form = lq::tk::keep_with(
        top, std::make_shared<lq::apps::links_info::AddLinkFrame>(top, context(lq::apps::dataset_detail::kLinksLibrary)));
    form->title_text->replace_text("慢商品");
    form->info_text->replace_text("慢资料");
    press_in(proxy, spec, "product entry added (deadline 5 s for the write, then a read-back)", top,
             form->detail_button, said);
  }
  {
    spec.path = "/api/core/dataset/data/pushData";
    const std::string collection = (*params.datasets.get())[0].value("collection_id", "");
    lq::tk::Widget top = lq::tk::toplevel(lq::tk::root());
    auto form = lq::tk::keep_with(top, std::make_shared<lq::apps::dataset_detail::AddDataFrame>(
                                           top, context(lq::apps::dataset_detail::qa_library(collection)), collection));
    form->q_text->replace_text("慢慢添加的问题");
    press_in(proxy, spec, "knowledge entry added (the entries read, deadline 5 s for the write, then a read-back)", top,
             form->detail_button, said);
  }
  {
    spec.path = "/creatdataset";
    lq::apps::data_pool::DataPoolHooks pool_hooks;
    pool_hooks.info = pool_hooks.error = say;
    lq::apps::data_pool::PanelLinks links;
    links.rebuild_data_pool = [] {};
    links.open_dataset_detail_window = [](const nlohmann::ordered_json&, const lq::tk::Widget&) {};
    lq::tk::Widget top = lq::tk::toplevel(lq::tk::root());
    auto form = lq::tk::keep_with(top, std::make_shared<lq::apps::AddDatasetWindow>(top, params, pool_hooks, links));
    gui_test::type_into(form->dataset_name_entry, "慢慢创建的知识库" + std::to_string(::getpid()));
    press_in(proxy, spec, "knowledge base created (deadline 5 s)", top, form->creat_btn, said);
  }

  spec.path = "/api/v1/chat/completions";
  spec.times = -1;  // the backup model's request trickles too
  proxy.breaks(spec);
  bool answered = false;
  const auto t0 = Clock::now();
  std::thread reception([&] {
    params.request->ask_answer(server.demo_app_key(), R"({"question": "怎么退货？", "ai_model": "m"})", "bench");
    lq::tk::App::post([&] { answered = true; });
  });
  const double gap = gui_test::longest_gap_while([&] { return !answered; }, 600) * 1000;
  reception.join();
  std::printf("chat answer and its backup (deadline 30 s each): %.1f s, the GUI's longest wait %.0f ms\n",
              std::chrono::duration<double>(Clock::now() - t0).count(), gap);
  lq::widgets::end_exchanges();
  proxy.clear();
  server.stop();
  fs::remove_all(home);
  return 0;
}
