// The knowledge entries windows' GUI tests: a signed-in demo account with a
// knowledge base of the test's own on the stand-in, the knowledge-base panel
// opening the real entries window through its hook, and message boxes, file
// dialogs and links recorded.
#pragma once

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "apps/data_pool/data_pools.h"
#include "apps/dataset_detail/dataset_detail_frame.h"
#include "apps/dataset_detail/import_frame.h"
#include "apps/dataset_detail/logic.h"
#include "apps/links_info/links_info_frame.h"
#include "apps_main/gui_fixture.h"
#include "child_process.h"
#include "gui_helpers.h"
#include "requset_data/http.h"
#include "sheet_fill.h"
#include "sheet_writer.h"

namespace apps_dataset_detail_test {

namespace fs = std::filesystem;
using apps_main_test::pump_until;
using lq::apps::My_Data_Pools;
using lq::apps::dataset_detail::DatasetDetailFrame;
using lq::apps::dataset_detail::EntryHooks;
using lq::standin::Fault;
using lq::standin::FaultSpec;
using lq::tk::Widget;
using ojson = nlohmann::ordered_json;

struct Recorder : gui_test::BoxRecorder {
  std::deque<std::string> files;    // the file dialog's answers; "" (cancelled) when none left
  std::vector<std::string> urls;
  int row_pause_ms = 1;  // the pause after each product-information row saved

  EntryHooks hooks() {
    EntryHooks h;
    h.info = box("info");
    h.error = box("error");
    h.question = [this](const Widget&, const std::string&, const std::string& m, const std::vector<std::string>&) {
      return answer(m);
    };
    h.choose_file = [this](const Widget&) {
      if (files.empty()) return std::string();
      std::string f = files.front();
      files.pop_front();
      return f;
    };
    h.open_url = [this](const std::string& u) { urls.push_back(u); };
    h.reload_delay_ms = 1;
    h.row_pause_ms = row_pause_ms;
    return h;
  }
};

class EntriesTest : public apps_main_test::GuiTest {
 protected:
  void SetUp() override {
    GuiTest::SetUp();
    make_params();
    params->get_config_from_server();  // model options and prompt templates
    server().clear_faults();
    server().clear_requests();
    sign_in();
  }
  void TearDown() override {
    server().clear_faults();
    pools.reset();
    GuiTest::TearDown();
  }

  std::string unique(const std::string& stem) const {
    static int n = 0;
    return stem + std::to_string(::getpid()) + "-" + std::to_string(++n);
  }

  // A knowledge base of this test holding `entries` entries "条目NN" /
  // "答案NN" (added oldest first; the service lists the newest first).
  ojson new_dataset(int entries) {
    ojson r = params->creat_dataset(unique("条目库"), "", "", "原来的提示词", "");
    EXPECT_EQ(r.value("code", 0), 1) << r.dump();
    ojson d = r.value("user_dataset", ojson::object());
    ojson batch = ojson::array();
    for (int i = 1; i <= entries; ++i) {
      char n[16];
      std::snprintf(n, sizeof n, "%02d", i);
      batch.push_back({{"q", std::string("条目") + n}, {"a", std::string("答案") + n}});
    }
    if (entries > 0) { EXPECT_EQ(params->add_qa_datas(d["collection_id"], batch).value("code", 0), 1); }
    server().clear_requests();
    return d;
  }

  // The panel, as the main window has it, opening the real entries window
  // and the real product-information library.
  void make_panel() {
    lq::apps::data_pool::DataPoolHooks h;
    h.info = h.error = seen.box("panel");
    h.dataset_detail_frame = [this](const Widget& window, lq::params::Params& p, const ojson& d,
                                    const lq::apps::data_pool::PanelLinks& links) {
      auto f = DatasetDetailFrame::make(window, p, d, seen.hooks(), links);
      return lq::apps::data_pool::WindowContent{f->frame, f};
    };
    h.links_info_frame = [this](const Widget& window, lq::params::Params& p,
                                const lq::apps::data_pool::PanelLinks& links) {
      auto f = lq::apps::links_info::LinksInfoFrame::make(window, p, seen.hooks(), links);
      return lq::apps::data_pool::WindowContent{f->frame, f};
    };
    Widget column = lq::tk::make("ttk::frame", lq::tk::root());
    column.grid({"-row", 0, "-column", 0});
    pools = std::make_shared<My_Data_Pools>(column, *params, h);
    pools->widget.grid({"-row", 0, "-column", 0});
  }

  // Opens the entries window of `dataset` from its panel button.
  DatasetDetailFrame& open(const ojson& dataset) {
    if (!pools) make_panel();
    for (const auto& b : pools->pool_shows)
      if (gui_test::text_of(b) == dataset["dataset_name"]) gui_test::press(b);
    auto f = DatasetDetailFrame::of(pools->dataset_detail_frame);
    EXPECT_TRUE(f);
    return *f;
  }

  std::vector<std::string> card_questions(const DatasetDetailFrame& w) const {
    std::vector<std::string> out;
    for (const auto& c : w.info_cards) out.push_back(c->q);
    return out;
  }

  size_t requests_to(const std::string& path) {
    size_t n = 0;
    for (const auto& r : server().requests())
      if (r.path == path) ++n;
    return n;
  }

  // Every entry of a collection on the service, newest first.
  ojson service_entries(const std::string& collection_id, const std::string& search = "") {
    ojson all = ojson::array();
    for (int page = 1;; ++page) {
      ojson r = params->get_datas_from_collection(collection_id, page, 1000, search);
      if (!r.is_object() || !r["data"].is_array() || r["data"].empty()) return all;
      for (auto& e : r["data"]) all.push_back(e);
    }
  }

  fs::path sheet(const std::string& name, const sheet_test::Rows& rows) {
    fs::path p = root / name;
    sheet_test::write_sheet(p, rows);
    return p;
  }

  // Chooses `file` in an import window's file dialog and waits until it is
  // read and the preview shows it.
  void choose(lq::apps::dataset_detail::ImportFrame& imp, const fs::path& file) {
    seen.files = {file.string()};
    gui_test::press(imp.drag_hint);
    ASSERT_TRUE(pump_until([&] { return !imp.reading(); }));
  }
  // Presses "确认上传" and waits for the upload's end.
  void upload(lq::apps::dataset_detail::ImportFrame& imp) {
    gui_test::press(imp.push_button);
    ASSERT_TRUE(pump_until([&] { return !imp.uploading(); }, 60));
  }
  // Fetches `url` (an address of the stand-in) into the test's folder.
  fs::path download(const std::string& url, const std::string& name) {
    lq::requset_data::http::Request r;
    r.url = url;
    auto got = lq::requset_data::http::perform(r);
    EXPECT_TRUE(got.ok) << got.error;
    EXPECT_EQ(got.response.status, 200) << url;
    fs::path p = root / name;
    std::ofstream(p, std::ios::binary) << got.response.body;
    return p;
  }

  // Runs a program of the seller's reduced to one import of `workbook`
  // (tests/apps_dataset_detail/import_child: `kind` "qa" with the knowledge
  // base's `collection_id`, or "links") signed in to the stand-in, until the
  // stand-in has had `requests` requests to `path`; then kills it there, as
  // the program's end would cut its upload short. False when it never got
  // there.
  bool import_until_killed(const std::string& kind, const fs::path& workbook, const std::string& collection_id,
                           const std::string& path, size_t requests) {
    const char* bin = std::getenv("LQ_BINARY_DIR");
    if (!bin) {
      ADD_FAILURE() << "run under ctest";
      return false;
    }
    std::vector<std::string> argv = {std::string(bin) + "/tests/apps_dataset_detail/import_child", kind,
                                     server().base_url(), server().demo_username(), server().demo_password(),
                                     workbook.string()};
    if (kind == "qa") argv.push_back(collection_id);
    std::vector<std::string> env;  // this test's own, its per-user data folder included
    for (char** e = environ; *e; ++e) env.emplace_back(*e);
    lq::test::Child program;
    program.start(argv, env, root, root / "program.out", root / "program.err");
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (requests_to(path) < requests && !program.ended() && std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    const bool there = requests_to(path) >= requests && !program.ended();
    program.kill_now();
    return there;
  }

  Recorder seen;
  std::shared_ptr<My_Data_Pools> pools;
};

}  // namespace apps_dataset_detail_test
