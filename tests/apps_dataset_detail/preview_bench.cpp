// The spreadsheet imports' preview of long sheets: for 1,000, 10,000 and
// 100,000 rows, the time from choosing the file to the last row shown, and
// the process's peak memory (each size in a process of its own, so that the
// peaks do not add up). Reading and showing are timed apart as well.
// Needs an X display:  xvfb-run -a build/tests/apps_dataset_detail/preview_bench
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "apps/dataset_detail/drag_drop_frame.h"
#include "apps/links_info/links_info_update_file_frame.h"
#include "proc_status.h"
#include "sheet_writer.h"
#include "test_params.h"
#include "tk/app.h"
#include "tk/widget.h"
#include "xlsx/xlsx.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

using bench::status_kib;

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// Rows as a shop writes them: a question or titles, and a longer text.
void write_sheet(const fs::path& file, int rows, bool links) {
  sheet_test::Rows r = {{sheet_test::Cell(links ? "商品链接的标题" : "问题"), sheet_test::Cell(links ? "商品链接的文字资料" : "回答")}};
  for (int i = 1; i <= rows; ++i)
    r.push_back({sheet_test::Cell((links ? "夏季新款连衣裙，碎花长裙" : "这款衣服有现货吗，什么时候发货？") + std::to_string(i)),
                 sheet_test::Cell("亲，现货充足，下午四点前付款当天发货，江浙沪一般一到两天到货，其他地区三到五天。第" +
                                  std::to_string(i) + "条")});
  sheet_test::write_sheet(file, r);
}

int run_one(const std::string& kind, const fs::path& file) {
  const long base_kib = status_kib("VmRSS:");
  lq::tk::App app;
  auto o = lq::test::test_params_options();
  lq::params::Params params(std::move(o));
  lq::tk::Widget top = lq::tk::toplevel(lq::tk::root());
  lq::apps::dataset_detail::EntryHooks hooks;
  hooks.choose_file = [&](const lq::tk::Widget&) { return file.string(); };
  hooks.error = hooks.info = [](const lq::tk::Widget&, const std::string&, const std::string& m) {
    std::fprintf(stderr, "box: %s\n", m.c_str());
  };
  std::shared_ptr<lq::apps::dataset_detail::ImportFrame> imp;
  if (kind == "qa")
    imp = std::make_shared<lq::apps::dataset_detail::DragDropFrame>(top, params, "bench", hooks);
  else
    imp = std::make_shared<lq::apps::links_info::LinksInfoUpdateFileFrame>(top, params, 0, hooks);
  app.update();
  const long ready_kib = status_kib("VmRSS:");

  auto t = Clock::now();
  lq::tk::App::get().call({imp->drag_hint.path(), "invoke"});
  double longest_turn = 0, first_s = 0;
  while (imp->reading()) {
    const auto turn = Clock::now();
    app.do_one_event(false);
    longest_turn = std::max(longest_turn, seconds_since(turn));
    if (first_s == 0 && imp->tree->filling()) first_s = seconds_since(t);
  }
  app.update();
  const double shown_s = seconds_since(t);
  const long peak_kib = status_kib("VmHWM:");
  const size_t shown = imp->tree->size();

  // The reader alone, for comparison (after the peak was taken).
  t = Clock::now();
  const size_t sheet_rows = lq::xlsx::read_active_sheet(file).rows.size();
  const double read_s = seconds_since(t);
  std::printf("%-6s %7zu rows: shown in %.3f s (read and first rows on their way %.3f s; the reader alone %.3f s; "
              "longest event %.0f ms), peak %.1f MiB (%.1f MiB over the window's %.1f MiB)\n",
              kind.c_str(), shown, shown_s, first_s, read_s, longest_turn * 1000, peak_kib / 1024.0,
              (peak_kib - ready_kib) / 1024.0, ready_kib / 1024.0);
  (void)base_kib;
  return shown + 1 == sheet_rows ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "--one") return run_one(argv[2], argv[3]);
  const fs::path dir = fs::temp_directory_path() / ("preview_bench_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  int failed = 0;
  for (const char* kind : {"qa", "links"})
    for (int rows : {1000, 10000, 100000}) {
      const fs::path file = dir / (std::string(kind) + std::to_string(rows) + ".xlsx");
      write_sheet(file, rows, std::string(kind) == "links");
      std::fflush(stdout);
      pid_t pid = ::fork();
      if (pid == 0) {
        ::execl("/proc/self/exe", argv[0], "--one", kind, file.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
      }
      int status = 0;
      ::waitpid(pid, &status, 0);
      failed += !(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
  fs::remove_all(dir);
  return failed;
}
