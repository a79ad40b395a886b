// The question-and-answer spreadsheet import under Xvfb against the
// stand-in: reading a sheet into the preview (also a very long one),
// uploading it in batches on a worker while the window keeps answering and
// the knowledge base's editing windows wait, what a refused batch, a stop
// and a closed window leave behind, and the template from the stand-in
// filled in and imported.
#include "apps_dataset_detail/fixture.h"

#include <fcntl.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "apps/dataset_detail/drag_drop_frame.h"
#include "widgets/tip_top.h"

namespace apps_dataset_detail_test {
namespace {

const auto* const kEnv = ::testing::AddGlobalTestEnvironment(new apps_main_test::GuiEnv);

using gui_test::press;
using gui_test::text_of;
using gui_test::title_of;
using lq::apps::dataset_detail::DragDropFrame;
using lq::apps::dataset_detail::Outcome;
using lq::apps::dataset_detail::Pair;
using lq::params::Params;
using sheet_test::Cell;
using Seconds = std::chrono::duration<double>;

constexpr const char* kPush = "/api/core/dataset/data/pushData";
constexpr const char* kList = "/api/core/dataset/data/list";
// The service's limits scaled to 2 s (room for a busy machine); a late answer comes after 3 s.
constexpr double kQuickLimits = 0.4;
constexpr int kPastTheLimitMs = 3000;

sheet_test::Rows qa_sheet(int n) {
  sheet_test::Rows rows = {{Cell("问题"), Cell("回答")}};
  for (int i = 1; i <= n; ++i) rows.push_back({Cell("导入问题" + std::to_string(i)), Cell("导入回答" + std::to_string(i))});
  return rows;
}

// Runs the event loop while busy() holds and counts its turns: a window that
// does its work in slices (or on a worker) turns many times meanwhile, one
// that blocks turns once or twice.
int turns_while(const std::function<bool()>& busy, double limit_s = 120) {
  auto& app = lq::tk::App::get();
  int turns = 0;
  const auto end = std::chrono::steady_clock::now() + Seconds(limit_s);
  while (busy() && std::chrono::steady_clock::now() < end) {
    app.update();
    ++turns;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return turns;
}

class ImportTest : public EntriesTest {
 protected:
  DragDropFrame& open_import(DatasetDetailFrame& w) {
    press(w.push_file_data_button);
    return *w.file_data_frame;
  }
  // The import window of `w` with a sheet of `n` rows read.
  DragDropFrame& import_of(DatasetDetailFrame& w, int n) {
    DragDropFrame& imp = open_import(w);
    choose(imp, sheet("qa.xlsx", qa_sheet(n)));
    return imp;
  }
  std::vector<size_t> pushed_sizes() {
    std::vector<size_t> out;
    for (const auto& r : server().requests())
      if (r.path == kPush) out.push_back(ojson::parse(r.body)["data"].size());
    return out;
  }
  static std::string state_of(const Widget& w) { return w.cget("-state"); }
  // How many different questions the knowledge base holds.
  size_t distinct_questions(const std::string& collection_id) {
    std::set<std::string> questions;
    for (const auto& e : service_entries(collection_id)) questions.insert(e["q"].get<std::string>());
    return questions.size();
  }
  // The retry of an upload whose kept rows are all stored by now: nothing
  // is sent, the upload ends as done and the knowledge base holds each of
  // its `total` rows once.
  void retry_finds_every_row_stored(DragDropFrame& imp, const std::string& collection_id, size_t total) {
    server().clear_faults();
    server().clear_requests();
    upload(imp);
    EXPECT_TRUE(pushed_sizes().empty());
    EXPECT_EQ(seen.boxes.back().message, "上传成功，正在云端训练中，稍后重新打开知识库窗口即可看到");
    EXPECT_TRUE(imp.data.empty());
    EXPECT_FALSE(imp.check_before_sending);
    EXPECT_EQ(service_entries(collection_id).size(), total);
    EXPECT_EQ(distinct_questions(collection_id), total);
  }
  // The entries the knowledge base holds, read while its listing is faulted
  // for the windows.
  size_t service_entries_unfaulted(const std::string& collection_id) {
    server().set_fault(kList, FaultSpec{});
    size_t n = service_entries(collection_id).size();
    server().set_fault(kList, FaultSpec{Fault::down});
    return n;
  }
};

TEST_F(ImportTest, ASheetIsPreviewedAndReachesTheServiceInBatches) {
  ojson d = new_dataset(0);
  DatasetDetailFrame& w = open(d);
  DragDropFrame& imp = open_import(w);
  EXPECT_EQ(title_of(w.file_data_window), "批量向知识库“" + d["dataset_name"].get<std::string>() + "”添加数据");
  press(imp.template_button);
  EXPECT_EQ(seen.urls, (std::vector<std::string>{params->QA_template_url.get()}));

  // A cancelled dialog changes nothing; the path typed stays.
  imp.path_text.call({"insert", "1.0", "/已有的路径.xlsx"});
  press(imp.drag_hint);
  EXPECT_TRUE(imp.table_rows().empty());
  EXPECT_EQ(imp.path_text.call({"get", "1.0", "end-1c"}), "/已有的路径.xlsx");

  const fs::path path = sheet("qa.xlsx", qa_sheet(450));
  choose(imp, path);
  EXPECT_EQ(text_of(imp.drag_hint), "点击选择文件");
  EXPECT_EQ(imp.path_text.call({"get", "1.0", "end-1c"}), path.string());
  ASSERT_EQ(imp.data.size(), 450u);
  auto rows = imp.table_rows();
  ASSERT_EQ(rows.size(), 450u);
  EXPECT_EQ(rows[0], (Pair{"导入问题1", "导入回答1"}));
  EXPECT_EQ(rows[449], (Pair{"导入问题450", "导入回答450"}));

  upload(imp);
  ASSERT_TRUE(pump_until([&] { return w.total_data_num == 450; }));
  EXPECT_EQ(requests_to("/gettraningdatalen"), 1u);
  EXPECT_EQ(pushed_sizes(), (std::vector<size_t>{200, 200, 50}));
  EXPECT_EQ(seen.boxes.back().kind, "info");
  EXPECT_EQ(seen.boxes.back().message, "上传成功，正在云端训练中，稍后重新打开知识库窗口即可看到");
  EXPECT_TRUE(imp.data.empty());
  EXPECT_TRUE(imp.table_rows().empty());
  EXPECT_EQ(text_of(imp.push_button), "确认上传");
  EXPECT_FALSE(gui_test::placed(imp.progress_frame));
  EXPECT_EQ(service_entries(d["collection_id"]).size(), 450u);
  // The entries window lists them.
  EXPECT_EQ(w.total_data_num, 450);
}

// A batch the service refused, or one whose connection dropped before it
// was stored (the entries read back do not show it, so it is not known):
// its rows are kept, the batches after it are still sent, and the retry
// (after looking for the rows that are not known) sends only the kept rows.
TEST_F(ImportTest, ABatchNotStoredKeepsItsRowsAndTheRetrySendsOnlyThem) {
  const std::string report = "共450条，已上传250条；未上传的200条已保留在表格中，可再次点击“确认上传”重试";
  struct Row {
    const char* name;
    FaultSpec fault;
    Outcome outcome;
    std::vector<std::string> messages;
    bool check;
  } rows[] = {
      {"refused", FaultSpec{Fault::refuse, 0, 500, "知识库繁忙"}, Outcome::refused, {"知识库繁忙", report}, false},
      {"dropped unanswered", FaultSpec{Fault::down}, Outcome::unknown,
       {report + lq::apps::dataset_detail::unconfirmed_note(200)}, true},
  };
  for (Row row : rows) {
    SCOPED_TRACE(row.name);
    seen.boxes.clear();
    server().clear_requests();
    ojson d = new_dataset(0);
    pools.reset();  // a panel that shows the new knowledge base
    DatasetDetailFrame& w = open(d);
    DragDropFrame& imp = import_of(w, 450);
    row.fault.skip = 1;
    row.fault.times = 1;
    server().set_fault(kPush, row.fault);
    upload(imp);
    EXPECT_EQ(pushed_sizes(), (std::vector<size_t>{200, 200, 50}));
    ASSERT_EQ(imp.outcomes.size(), 3u);
    EXPECT_EQ(imp.outcomes[0].outcome, Outcome::stored);
    EXPECT_EQ(imp.outcomes[1].outcome, row.outcome);
    EXPECT_EQ(imp.outcomes[2].outcome, Outcome::stored);
    EXPECT_EQ(seen.messages(), row.messages);
    if (row.outcome == Outcome::refused) EXPECT_EQ(seen.boxes[0].title, "出错了，请重试或者扫码左下角联系工作人员");
    ASSERT_EQ(imp.data.size(), 200u);
    EXPECT_EQ(imp.data.front().q, "导入问题201");
    EXPECT_EQ(imp.check_before_sending, row.check);
    ASSERT_TRUE(pump_until([&] { return !imp.reading(); }));
    EXPECT_EQ(imp.table_rows().size(), 200u);
    EXPECT_EQ(service_entries(d["collection_id"]).size(), 250u);

    // The retry sends what was kept, once.
    server().clear_faults();
    server().clear_requests();
    upload(imp);
    EXPECT_EQ(pushed_sizes(), (std::vector<size_t>{200}));
    EXPECT_EQ(seen.boxes.back().message, "上传成功，正在云端训练中，稍后重新打开知识库窗口即可看到");
    EXPECT_EQ(distinct_questions(d["collection_id"]), 450u);
    EXPECT_EQ(service_entries(d["collection_id"]).size(), 450u);
    EXPECT_TRUE(imp.data.empty());
    EXPECT_FALSE(imp.check_before_sending);
    w.file_data_window.destroy();
    lq::tk::App::get().update();
  }
}

// A batch that the service stores only after the import has read the
// entries back: the seller is told it is not known, and the retry finds the
// rows in entries that came since and sends none of them again.
TEST_F(ImportTest, ABatchStoredAfterTheReadBackIsNotKnownThenFoundByTheRetry) {
  params->request->set_timeout_scale(kQuickLimits);
  ojson d = new_dataset(0);
  DatasetDetailFrame& w = open(d);
  DragDropFrame& imp = import_of(w, 450);
  FaultSpec held{Fault::held};
  held.release_after = kList;
  held.skip = 1;
  held.times = 1;
  server().set_fault(kPush, held);
  upload(imp);
  ASSERT_EQ(imp.outcomes.size(), 3u);
  EXPECT_EQ(imp.outcomes[1].outcome, Outcome::unknown);
  EXPECT_EQ(seen.messages(),
            (std::vector<std::string>{"共450条，已上传250条；未上传的200条已保留在表格中，可再次点击“确认上传”重试" +
                                      lq::apps::dataset_detail::unconfirmed_note(200)}));
  EXPECT_EQ(imp.data.size(), 200u);
  EXPECT_TRUE(imp.check_before_sending);
  EXPECT_EQ(service_entries(d["collection_id"]).size(), 450u);  // it arrived meanwhile
  retry_finds_every_row_stored(imp, d["collection_id"], 450);
}

// Rows that the knowledge base held before the import (two of them twice in
// the file): a batch dropped unanswered is not known, not stored, although
// equal entries are there; the retry looks, finds no new entry and sends
// them again, and a refusal then reports them not stored.
TEST_F(ImportTest, RowsTheKnowledgeBaseHeldBeforeAreNotTakenForStored) {
  ojson d = new_dataset(3);  // 条目01 / 答案01 ...
  DatasetDetailFrame& w = open(d);
  DragDropFrame& imp = open_import(w);
  sheet_test::Rows rows = {{Cell("问题"), Cell("回答")}};
  for (int i : {1, 2, 2, 3, 3}) rows.push_back({Cell("条目0" + std::to_string(i)), Cell(" 答案0" + std::to_string(i))});
  choose(imp, sheet("old.xlsx", rows));
  server().set_fault(kPush, FaultSpec{Fault::down});
  upload(imp);
  ASSERT_EQ(imp.outcomes.size(), 1u);
  EXPECT_EQ(imp.outcomes[0].outcome, Outcome::unknown);
  EXPECT_EQ(seen.messages().back(), lq::apps::dataset_detail::upload_report(0, 5) +
                                        lq::apps::dataset_detail::unconfirmed_note(5));
  EXPECT_EQ(imp.data.size(), 5u);

  server().set_fault(kPush, FaultSpec{Fault::refuse, 0, 500, "知识库繁忙"});
  server().clear_requests();
  upload(imp);
  EXPECT_EQ(pushed_sizes(), (std::vector<size_t>{5}));
  ASSERT_EQ(imp.outcomes.size(), 1u);
  EXPECT_EQ(imp.outcomes[0].outcome, Outcome::refused);
  EXPECT_EQ(seen.messages().back(), lq::apps::dataset_detail::upload_report(0, 5));
  EXPECT_EQ(imp.data.size(), 5u);
  EXPECT_FALSE(imp.check_before_sending);
  EXPECT_EQ(service_entries(d["collection_id"]).size(), 3u);
}

// The service stores every batch but answers each past the time-out: the
// entries read back show them stored, and the seller is told they are.
TEST_F(ImportTest, AnImportWhoseAnswersComeTooLateStoresEachRowOnceAndSaysSo) {
  params->request->set_timeout_scale(kQuickLimits);
  ojson d = new_dataset(0);
  DatasetDetailFrame& w = open(d);
  DragDropFrame& imp = import_of(w, 450);
  server().set_fault(kPush, FaultSpec{Fault::late, kPastTheLimitMs});
  upload(imp);
  EXPECT_EQ(pushed_sizes(), (std::vector<size_t>{200, 200, 50}));
  ASSERT_EQ(imp.outcomes.size(), 3u);
  for (const auto& o : imp.outcomes) EXPECT_EQ(o.outcome, Outcome::stored);
  ASSERT_EQ(seen.boxes.size(), 1u);
  EXPECT_EQ(seen.boxes[0].kind, "info");
  EXPECT_EQ(seen.boxes[0].message, "上传成功，正在云端训练中，稍后重新打开知识库窗口即可看到");
  EXPECT_TRUE(imp.data.empty());
  EXPECT_EQ(service_entries(d["collection_id"]).size(), 450u);
  EXPECT_EQ(distinct_questions(d["collection_id"]), 450u);
  ASSERT_TRUE(pump_until([&] { return w.total_data_num == 450; }));
}

// A batch answered too late while the entries cannot be read back: the
// seller is told it is not known, its rows stay, and the next upload first
// skips the rows the knowledge base holds (not before it can read them).
TEST_F(ImportTest, RowsNotKnownToBeStoredAreCheckedBeforeTheyAreSentAgain) {
  params->request->set_timeout_scale(kQuickLimits);
  ojson d = new_dataset(0);
  DatasetDetailFrame& w = open(d);
  DragDropFrame& imp = import_of(w, 450);
  FaultSpec late{Fault::late, kPastTheLimitMs};
  late.skip = 1;
  late.times = 1;
  server().set_fault(kPush, late);
  FaultSpec unreadable{Fault::down};
  unreadable.skip = 1;  // what the knowledge base holds before is read
  server().set_fault(kList, unreadable);
  upload(imp);
  ASSERT_EQ(imp.outcomes.size(), 3u);
  EXPECT_EQ(imp.outcomes[1].outcome, Outcome::unknown);
  ASSERT_EQ(seen.boxes.size(), 1u);  // no error box for a batch that may be stored
  EXPECT_EQ(seen.boxes[0].message,
            "共450条，已上传250条；未上传的200条已保留在表格中，可再次点击“确认上传”重试。其中200条服务器未及时回应，"
            "未能确认是否已保存；再次点击“确认上传”时会先核对知识库，已保存的不会重复上传");
  EXPECT_EQ(imp.data.size(), 200u);
  EXPECT_TRUE(imp.check_before_sending);
  EXPECT_EQ(service_entries_unfaulted(d["collection_id"]), 450u);

  // Still unreadable: nothing is sent.
  server().clear_requests();
  server().set_fault(kPush, FaultSpec{});
  upload(imp);
  EXPECT_TRUE(pushed_sizes().empty());
  EXPECT_EQ(seen.boxes.back().message,
            "上次上传有条目未能确认是否已保存，但现在无法读取知识库中已有的条目来核对，为避免重复上传，请稍后再试");
  EXPECT_EQ(imp.data.size(), 200u);

  // Readable again: the 200 are found stored and none is sent again. A row
  // added to the kept ones meanwhile would be sent; here there is none.
  retry_finds_every_row_stored(imp, d["collection_id"], 450);
}

// The program ends (killed) while the service holds the third of five
// batches of a 1,000-row workbook, which it stores after the end; the seller
// starts the program again and imports the same workbook into the same
// knowledge base. The note the upload left on disk makes the import look
// first: it sends only the 400 rows not there, and each row is stored once.
TEST_F(ImportTest, AnUploadCutShortByTheProgramsEndIsCheckedAtTheNextImport) {
  ojson d = new_dataset(0);
  const std::string collection = d["collection_id"];
  const fs::path file = sheet("qa.xlsx", qa_sheet(1000));
  FaultSpec held{Fault::held};
  held.release_after = kList;
  held.skip = 2;
  held.times = 1;
  server().set_fault(kPush, held);
  ASSERT_TRUE(import_until_killed("qa", file, collection, kPush, 3));
  const lq::apps::dataset_detail::UploadNote note(lq::apps::dataset_detail::qa_library(collection));
  EXPECT_TRUE(fs::exists(note.file()));
  EXPECT_EQ(fs::status(note.file()).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);

  // The program again: nothing of the killed one but what it left on disk.
  make_params();
  sign_in();
  pools.reset();
  DatasetDetailFrame& w = open(d);  // its entries read: the held batch is stored now
  EXPECT_EQ(service_entries(collection).size(), 600u);
  server().clear_requests();
  DragDropFrame& imp = open_import(w);
  choose(imp, file);
  upload(imp);
  EXPECT_EQ(pushed_sizes(), (std::vector<size_t>{200, 200}));
  EXPECT_EQ(seen.boxes.back().message, "上传成功，正在云端训练中，稍后重新打开知识库窗口即可看到");
  EXPECT_EQ(service_entries(collection).size(), 1000u);
  EXPECT_EQ(distinct_questions(collection), 1000u);
  // It ended knowing every row: the next import sends all it is given.
  EXPECT_FALSE(fs::exists(note.file()));
  EXPECT_FALSE(imp.check_before_sending);
}

// The stand-in as a process of its own on a database file, so that a test
// can kill it mid-request and start it again on what it left.
class StandinProcess {
 public:
  explicit StandinProcess(fs::path dir) : dir_(std::move(dir)) { start(0); }
  ~StandinProcess() { kill(); }

  // Starts it (on `port`, 0 for any) and waits until it listens.
  void start(int port) {
    const fs::path out = dir_ / ("standin-" + std::to_string(++starts_) + ".out");
    const char* bin_dir = std::getenv("LQ_BINARY_DIR");
    const char* src_dir = std::getenv("LQ_SOURCE_DIR");
    ASSERT_TRUE(bin_dir && src_dir) << "run under ctest";
    // Everything the child needs is made before it exists: it only execs.
    const std::string bin = std::string(bin_dir) + "/standin/lq_standin", src = src_dir;
    const std::string p = std::to_string(port), db = (dir_ / "standin.db").string(),
                      settings = src + "/standin/standin.json", deploy = src + "/data/deploy.json";
    pid_ = ::fork();
    if (pid_ == 0) {
      const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      ::dup2(fd, 1);
      ::execl(bin.c_str(), bin.c_str(), "--port", p.c_str(), "--db", db.c_str(), "--settings", settings.c_str(),
              "--deploy", deploy.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    base_url.clear();
    password.clear();
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < end) {
      std::ifstream in(out);
      std::string line;
      while (std::getline(in, line)) {
        const std::string mark = "standin listening on ";
        if (line.rfind(mark, 0) == 0) base_url = line.substr(mark.size());
        if (line.rfind("demo account: ", 0) == 0) {
          std::istringstream words(line.substr(14));
          std::string label;
          words >> username >> label >> password;
        }
      }
      if (!base_url.empty() && !password.empty()) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    FAIL() << "the stand-in did not start";
  }
  // Ends it at once, whatever it is doing.
  void kill() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = 0;
  }
  int port() const { return std::stoi(base_url.substr(base_url.rfind(':') + 1)); }
  // Waits until the stand-in's database holds at least `n` entries of
  // `collection` (read beside it, as another process may).
  bool wait_for_entries(const std::string& collection, int n) {
    sqlite3* db = nullptr;
    if (sqlite3_open_v2((dir_ / "standin.db").c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) return false;
    sqlite3_busy_timeout(db, 1000);
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, "SELECT count(*) FROM entries WHERE collection_id = ?", -1, &st, nullptr);
    bool reached = false;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!reached && std::chrono::steady_clock::now() < end) {
      sqlite3_bind_text(st, 1, collection.c_str(), -1, SQLITE_TRANSIENT);
      reached = sqlite3_step(st) == SQLITE_ROW && sqlite3_column_int(st, 0) >= n;
      sqlite3_reset(st);
    }
    sqlite3_finalize(st);
    sqlite3_close(db);
    return reached;
  }

  std::string base_url, username, password;

 private:
  fs::path dir_;
  pid_t pid_ = 0;
  int starts_ = 0;
};

// The stand-in is killed while an import of 1,000 rows runs, at a different
// moment each round: every batch is in the knowledge base whole or not at
// all, what the import reports as stored is stored, what it says it cannot
// tell is the one batch in flight, and once the service is back the retry
// leaves each row stored exactly once.
TEST_F(ImportTest, TheServiceKilledDuringAnImportLeavesWholeBatchesAndATrueReport) {
  StandinProcess standin(root);
  make_params(nullptr, standin.base_url);
  params->saved_username.set(standin.username);
  params->saved_password.set(Params::hash_str(standin.password));
  ASSERT_EQ(params->login_and_read_user_data(), "登录成功");
  const fs::path file = sheet("qa.xlsx", qa_sheet(1000));
  auto questions_in = [&](const std::string& collection) {
    std::multiset<std::string> out;
    for (const auto& e : service_entries(collection)) out.insert(e["q"].get<std::string>());
    return out;
  };

  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    seen.boxes.clear();
    ojson r = params->creat_dataset(unique("断电库"), "", "", "", "");
    ASSERT_EQ(r.value("code", 0), 1) << r.dump();
    const std::string collection = r["user_dataset"]["collection_id"];
    pools.reset();
    DatasetDetailFrame& w = open(r["user_dataset"]);
    DragDropFrame& imp = open_import(w);
    choose(imp, file);

    // The first batch stored, the kill comes a little later each round:
    // while the next batch arrives, is stored or is answered.
    press(imp.push_button);
    ASSERT_TRUE(standin.wait_for_entries(collection, 200));
    std::this_thread::sleep_for(std::chrono::microseconds(1500 * round));
    standin.kill();
    ASSERT_TRUE(pump_until([&] { return !imp.uploading(); }, 60));
    const int kept = static_cast<int>(imp.data.size()), uploaded = 1000 - kept;
    int unconfirmed = 0;
    for (const auto& o : imp.outcomes) unconfirmed += o.outcome == Outcome::unknown ? 200 : 0;
    std::string report = lq::apps::dataset_detail::upload_report(uploaded, 1000);
    if (unconfirmed) report += lq::apps::dataset_detail::unconfirmed_note(unconfirmed);
    ASSERT_FALSE(seen.boxes.empty());
    EXPECT_EQ(seen.boxes.back().message, report);
    EXPECT_EQ(imp.check_before_sending, unconfirmed > 0);

    standin.start(standin.port());
    const auto stored = questions_in(collection);
    std::set<std::string> kept_rows;
    for (const auto& row : imp.data) kept_rows.insert(row.q);
    // What the report calls stored is; of the rows kept, only a whole batch
    // that went unanswered may be stored as well.
    int stored_kept = 0;
    for (int i = 1; i <= 1000; ++i) {
      const std::string q = "导入问题" + std::to_string(i);
      EXPECT_LE(stored.count(q), 1u) << q;
      if (!kept_rows.count(q)) EXPECT_EQ(stored.count(q), 1u) << q;
      else stored_kept += static_cast<int>(stored.count(q));
    }
    EXPECT_TRUE(stored_kept == 0 || stored_kept == unconfirmed) << stored_kept << " of " << unconfirmed;
    EXPECT_EQ(stored.size() % 200, 0u);

    // The retry stores what is missing, each row once.
    ASSERT_GT(kept, 0) << "the import ended before the kill";
    upload(imp);
    EXPECT_EQ(seen.boxes.back().message, "上传成功，正在云端训练中，稍后重新打开知识库窗口即可看到");
    const auto after = questions_in(collection);
    EXPECT_EQ(after.size(), 1000u);
    EXPECT_EQ(std::set<std::string>(after.begin(), after.end()).size(), 1000u);
    w.file_data_window.destroy();
    lq::tk::App::get().update();
  }
}

TEST_F(ImportTest, FilesThatCannotBeReadAndUploadsThatCannotStart) {
  ojson d = new_dataset(0);
  DatasetDetailFrame& w = open(d);
  DragDropFrame& imp = open_import(w);
  // A sheet one column wide with rows: descriptive entries; a row without a
  // question is skipped.
  choose(imp, sheet("one.xlsx", {{Cell("标题")}, {Cell("描述一")}, {Cell()}, {Cell("描述二")}}));
  EXPECT_EQ(imp.table_rows(), (std::vector<Pair>{{"描述一", ""}, {"描述二", ""}}));

  // A text file named .xlsx, and a file that is not there: the error row;
  // the rows read before stay.
  fs::path bad = root / "bad.xlsx";
  std::ofstream(bad) << "not a workbook";
  for (const fs::path& file : {bad, root / "missing.xlsx"}) {
    choose(imp, file);
    auto rows = imp.table_rows();
    ASSERT_EQ(rows.size(), 1u) << file;
    EXPECT_EQ(rows[0].first, "错误");
    EXPECT_FALSE(rows[0].second.empty());
    EXPECT_EQ(imp.data.size(), 2u);
  }

  // The product-information template's sheet: stopped at once, with the
  // columns this import takes; nothing is taken from it.
  choose(imp, sheet("links.xlsx", {{Cell("商品链接的标题 "), Cell("商品链接的文字资料")}, {Cell("连衣裙"), Cell("纯棉")}}));
  EXPECT_EQ(seen.boxes.back().kind, "error");
  EXPECT_NE(seen.boxes.back().message.find("第一列为“常见问题Q(或者描述型知识)”，第二列为“推荐回答A”"),
            std::string::npos);
  EXPECT_EQ(imp.data.size(), 2u);
  // Any other heading row is the seller's own.
  choose(imp, sheet("own.xlsx", {{Cell("商品链接的标题"), Cell("我的回答")}, {Cell("问"), Cell("答")}}));
  EXPECT_EQ(imp.table_rows(), (std::vector<Pair>{{"问", "答"}}));

  // The pre-check refuses: its message, nothing sent, the button back.
  server().set_fault("/gettraningdatalen", FaultSpec{Fault::refuse, 0, 0, "知识库训练中，请稍后"});
  upload(imp);
  EXPECT_EQ(seen.boxes.back().message, "知识库训练中，请稍后");
  EXPECT_TRUE(pushed_sizes().empty());
  EXPECT_EQ(text_of(imp.push_button), "确认上传");
  server().clear_faults();

  // Over 1000 rows: refused, the rows stay; a heading row only: nothing.
  choose(imp, sheet("big.xlsx", qa_sheet(1001)));
  upload(imp);
  EXPECT_EQ(seen.boxes.back().message, "单批次最多仅能上传1000组数据，请您自行拆分，多次上传");
  EXPECT_EQ(imp.data.size(), 1001u);
  choose(imp, sheet("head.xlsx", qa_sheet(0)));
  upload(imp);
  EXPECT_EQ(seen.boxes.back().message, "未检测到任何内容");
  EXPECT_TRUE(pushed_sizes().empty());
  EXPECT_EQ(text_of(imp.push_button), "确认上传");
}

// The preview of a very long sheet: one widget made for long tables, filled
// while the window keeps answering.
TEST_F(ImportTest, AHundredThousandRowPreviewShowsWhileTheWindowKeepsAnswering) {
  ojson d = new_dataset(0);
  DatasetDetailFrame& w = open(d);
  DragDropFrame& imp = open_import(w);
  const fs::path file = sheet("long.xlsx", qa_sheet(100000));
  seen.files = {file.string()};
  press(imp.drag_hint);
  // The rows go in by slices, the event loop running between them (the
  // figures of time come from preview_bench).
  EXPECT_GE(turns_while([&] { return imp.reading(); }), 10);
  EXPECT_FALSE(imp.reading());
  EXPECT_EQ(imp.tree->size(), 100000u);
  ASSERT_EQ(imp.data.size(), 100000u);
  EXPECT_EQ(imp.data.back().q, "导入问题100000");
  EXPECT_EQ(imp.tree->cell_at(5, 5), std::nullopt);  // the heading row
}

// An upload of 1,000 entries on a slow service: the window answers
// throughout, nothing else can change the knowledge base meanwhile, and
// every entry arrives once.
TEST_F(ImportTest, AThousandEntryUploadKeepsTheWindowAnsweringAndStoresEachOnce) {
  ojson d = new_dataset(1);
  DatasetDetailFrame& w = open(d);
  ASSERT_EQ(w.info_cards.size(), 1u);
  w.info_cards[0]->open_data_info_detail_window();
  auto detail = w.info_cards[0]->data_info_detail_frame;
  DragDropFrame& other = open_import(w);
  DragDropFrame& imp = open_import(w);
  choose(imp, sheet("qa.xlsx", qa_sheet(1000)));
  const fs::path next = sheet("next.xlsx", qa_sheet(3));

  server().set_fault(kPush, FaultSpec{Fault::slow, 300});
  press(imp.push_button);
  ASSERT_TRUE(imp.uploading());
  // The buttons that change the knowledge base, the add button as the
  // entries window shows it now.
  auto held = [&] {
    return std::vector<Widget>{imp.drag_hint,    imp.push_button,           other.drag_hint,
                               other.push_button, w.add_button,             w.delete_dataset_button,
                               detail->detail_button, detail->delete_button};
  };
  for (const auto& b : held()) EXPECT_EQ(state_of(b), "disabled") << b.path();
  EXPECT_TRUE(gui_test::placed(imp.progress_frame));
  // Choosing a file during the upload is not possible.
  seen.files = {next.string()};
  press(imp.drag_hint);
  imp.on_click();
  EXPECT_EQ(seen.files.size(), 1u);

  // While the batches go out (the end of the upload then has the entries
  // window reload its page, as after any change).
  EXPECT_GE(turns_while([&] { return imp.outcomes.size() < 5; }), 10);
  ASSERT_TRUE(pump_until([&] { return !imp.uploading(); }));
  EXPECT_EQ(pushed_sizes(), (std::vector<size_t>{200, 200, 200, 200, 200}));
  ojson stored = service_entries(d["collection_id"]);
  std::set<std::string> questions;
  for (const auto& e : stored) questions.insert(e["q"].get<std::string>());
  EXPECT_EQ(stored.size(), 1001u);
  EXPECT_EQ(questions.size(), 1001u);
  ASSERT_TRUE(pump_until([&] { return w.total_data_num == 1001; }));
  for (const auto& b : held()) EXPECT_EQ(state_of(b), "normal") << b.path();
  EXPECT_FALSE(gui_test::placed(imp.progress_frame));
}

// "取消上传" stops before the next batch; closing the window during an
// upload stops it too, and the window goes once the batch in flight was
// answered.
TEST_F(ImportTest, AnUploadStopsAtTheSellersWord) {
  ojson d = new_dataset(0);
  DatasetDetailFrame& w = open(d);
  DragDropFrame& imp = open_import(w);
  choose(imp, sheet("qa.xlsx", qa_sheet(1000)));
  server().set_fault(kPush, FaultSpec{Fault::slow, 300});
  press(imp.push_button);
  ASSERT_TRUE(pump_until([&] { return !imp.outcomes.empty(); }));
  press(imp.cancel_button);
  EXPECT_EQ(state_of(imp.cancel_button), "disabled");
  ASSERT_TRUE(pump_until([&] { return !imp.uploading(); }));
  const size_t sent = imp.outcomes.size();
  ASSERT_LT(sent, 5u);
  EXPECT_EQ(service_entries(d["collection_id"]).size(), sent * 200);
  EXPECT_EQ(imp.data.size(), 1000 - sent * 200);
  EXPECT_EQ(imp.data.front().q, "导入问题" + std::to_string(sent * 200 + 1));
  EXPECT_EQ(seen.boxes.back().message, "已停止上传：共1000条，已上传" + std::to_string(sent * 200) + "条；未上传的" +
                                           std::to_string(1000 - sent * 200) +
                                           "条已保留在表格中，可再次点击“确认上传”继续");
  // Stopped knowing what became of every row: no note is left.
  EXPECT_FALSE(fs::exists(
      lq::apps::dataset_detail::UploadNote(lq::apps::dataset_detail::qa_library(d["collection_id"])).file()));

  // The window's close box during an upload.
  const size_t boxes = seen.boxes.size();
  server().clear_requests();
  Widget window = w.file_data_window;
  press(imp.push_button);
  ASSERT_TRUE(pump_until([&] { return !pushed_sizes().empty(); }));
  lq::tk::App::get().call({lq::tk::App::get().call({"wm", "protocol", window.path(), "WM_DELETE_WINDOW"})});
  ASSERT_TRUE(pump_until([&] { return !window.exists(); }));
  EXPECT_LE(pushed_sizes().size(), 2u);
  EXPECT_EQ(seen.boxes.size(), boxes);  // nothing more to say to a closed window
}

// The template the link points at, downloaded from the stand-in, filled in
// under its heading row and imported: every row arrives once, as typed.
TEST_F(ImportTest, TheTemplateFilledInArrivesAsTyped) {
  ojson d = new_dataset(0);
  DatasetDetailFrame& w = open(d);
  // The link goes to the program's opener, which says when no browser starts.
  std::vector<std::string> opened;
  lq::widgets::set_url_opener([&](const std::string& url) { opened.push_back(url); });
  EntryHooks hooks = seen.hooks();
  hooks.open_url = nullptr;
  Widget top = lq::tk::toplevel(lq::tk::root());
  auto imp = std::make_shared<DragDropFrame>(top, *params, d["collection_id"].get<std::string>(), hooks);
  press(imp->template_button);
  lq::widgets::set_url_opener(nullptr);
  ASSERT_EQ(opened, (std::vector<std::string>{params->QA_template_url.get()}));

  const fs::path file = download(opened[0], "template.xlsx");
  const sheet_test::Rows typed = {
      {Cell("发货地在哪里？"), Cell("浙江杭州，当天发货")},
      {Cell("支持 7 天无理由退货吗"), Cell("支持<不影响二次销售>即可 & 运费自理")},
      {Cell("店铺营业时间：9:00-22:00")},
  };
  sheet_test::fill_sheet(file, typed);
  choose(*imp, file);
  ASSERT_EQ(imp->data.size(), 3u);
  upload(*imp);
  EXPECT_EQ(seen.boxes.back().message, "上传成功，正在云端训练中，稍后重新打开知识库窗口即可看到");
  std::multiset<std::pair<std::string, std::string>> stored, expected;
  for (const auto& e : service_entries(d["collection_id"])) stored.emplace(e["q"], e["a"]);
  for (const auto& r : typed)
    expected.emplace(std::get<std::string>(*r[0]), r.size() > 1 ? std::get<std::string>(*r[1]) : "");
  EXPECT_EQ(stored, expected);
  (void)w;
}

}  // namespace
}  // namespace apps_dataset_detail_test
