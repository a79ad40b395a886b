// The spreadsheet reader's time and peak memory: lists of 1,000 to 100,000
// rows as a spreadsheet program writes them (shared strings), and small
// hostile files that expand to far more.
//
//   xlsx_bench [--benchmark_* options]
// The peak is the largest growth of the process's resident memory during a
// reading (counter peak_MiB).
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "book_parts.h"
#include "hostile_book.h"
#include "xlsx/xlsx.h"

namespace {

namespace fs = std::filesystem;
using hostile_book::Part;

const std::string kSheetHead =
    R"(<?xml version="1.0" encoding="UTF-8"?><worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><sheetData>)";
const std::string kSheetTail = "</sheetData></worksheet>";
const std::string kSstHead =
    R"(<?xml version="1.0" encoding="UTF-8"?><sst xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main">)";
const std::string kHeader = R"(<row r="1"><c r="A1" t="inlineStr"><is><t>标题</t></is></c></row>)";

fs::path scratch(const std::string& name) {
  fs::path dir = fs::temp_directory_path() / ("xlsx_bench_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  return dir / name;
}

hostile_book::Parts plain(const book_parts::Parts& parts) {
  hostile_book::Parts out;
  for (const auto& [name, text] : parts) out[name] = Part(text);
  return out;
}

void read(benchmark::State& state, const fs::path& file) {
  long peak = 0;
  size_t rows = 0;
  std::string error;
  for (auto _ : state) {
    ::malloc_trim(0);  // what the last reading freed goes back first
    hostile_book::PeakMemory memory;
    try {
      rows = lq::xlsx::read_active_sheet(file).rows.size();
    } catch (const lq::xlsx::Error& e) {
      error = e.what();
    }
    peak = std::max(peak, memory.grown_mib());
  }
  state.counters["peak_MiB"] = static_cast<double>(peak);
  state.counters["rows"] = static_cast<double>(rows);
  state.counters["file_KB"] = static_cast<double>(fs::file_size(file)) / 1e3;
  if (!error.empty()) state.SetLabel(error.substr(0, error.find("。")));
}

// A question-and-answer list: a heading, then rows of a question and an
// answer of some 100 characters, all in the shared strings.
void BM_ReadList(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  std::string rows = R"(<row r="1"><c r="A1" t="s"><v>0</v></c><c r="B1" t="s"><v>1</v></c></row>)";
  std::vector<std::string> strings = {"<t>常见问题</t>", "<t>推荐回答</t>"};
  for (int i = 0; i < n; ++i) {
    const std::string r = std::to_string(i + 2);
    rows += "<row r=\"" + r + "\"><c r=\"A" + r + "\" t=\"s\"><v>" + std::to_string(strings.size()) +
            "</v></c><c r=\"B" + r + "\" t=\"s\"><v>" + std::to_string(strings.size() + 1) + "</v></c></row>";
    strings.push_back("<t>这件商品第" + std::to_string(i) + "号什么时候发货？</t>");
    std::string answer = "<t>亲，第" + std::to_string(i) + "号商品";
    for (int k = 0; k < 8; ++k) answer += "下单后四十八小时内从仓库发出，";
    strings.push_back(answer + "请耐心等待。</t>");
  }
  const fs::path file = scratch("list" + std::to_string(n) + ".xlsx");
  hostile_book::write(file, plain(book_parts::book({rows}, 0, strings)));
  read(state, file);
}
BENCHMARK(BM_ReadList)->Arg(1000)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_Hostile(benchmark::State& state, int which) {
  hostile_book::Parts p = plain(book_parts::book({kHeader}));
  const std::string sheet1 = "xl/worksheets/sheet1.xml", sst = "xl/sharedStrings.xml";
  switch (which) {
    case 0:  // a sheet of 250 MB of empty cells
      p[sheet1] = Part(kSheetHead + kHeader, R"(<c r="B2" s="1"/>)", 250'000'000 / 16, kSheetTail);
      break;
    case 4: {  // 4,000 rows of 16,384 empty cells (256 MB)
      std::string row = "<row>";
      for (int c = 0; c < 16'384; ++c) row += "<c/>";
      p[sheet1] = Part(kSheetHead + kHeader, row + "</row>", 4'000, kSheetTail);
      break;
    }
    case 5:  // 20 million empty rows, all numbered 5 (250 MB)
      p[sheet1] = Part(kSheetHead + kHeader, R"(<row r="5"/>)", 250'000'000 / 12, kSheetTail);
      break;
    case 6: {  // elements of six attributes each in rows (256 MB)
      std::string row = "<row>";
      for (int c = 0; c < 4'000; ++c) row += R"(<x a="1" b="2" c="3" d="4" e="5" f="6"/>)";
      p[sheet1] = Part(kSheetHead + kHeader, row + "</row>", 1'700, kSheetTail);
      break;
    }
    case 1:  // 40 million empty shared strings
      p[sst] = Part(kSstHead, "<si/>", 40'000'000, "</sst>");
      break;
    case 2: {  // the shared strings (15 MB) listed 200 times
      std::string rels = R"(<Relationships><Relationship Id="rId1" Type="x/worksheet" Target="worksheets/sheet1.xml"/>)";
      for (int i = 0; i < 200; ++i)
        rels += "<Relationship Id=\"rIdS" + std::to_string(i) + "\" Type=\"x/sharedStrings\" Target=\"sharedStrings.xml\"/>";
      p["xl/_rels/workbook.xml.rels"] = Part(rels + "</Relationships>");
      p[sst] = Part(kSstHead, "<si><t>一条相当长的共享文字，用来把这个部件撑到十几兆字节那么大。</t></si>", 200'000, "</sst>");
      p[sheet1] = Part(kSheetHead + kHeader + R"(<row r="2"><c r="A2" t="s"><v>7</v></c></row>)" + kSheetTail);
      break;
    }
    default: {  // one 1 MB shared string shown by 3,000 cells
      std::string rows = kHeader;
      for (int r = 2; r <= 3001; ++r)
        rows += "<row r=\"" + std::to_string(r) + "\"><c r=\"A" + std::to_string(r) + "\" t=\"s\"><v>0</v></c></row>";
      p[sst] = Part(kSstHead + "<si><t>", "长", 1 << 20, "</t></si></sst>");
      p[sheet1] = Part(kSheetHead + rows + kSheetTail);
      break;
    }
  }
  const fs::path file = scratch("hostile" + std::to_string(which) + ".xlsx");
  hostile_book::write(file, p);
  read(state, file);
}
BENCHMARK_CAPTURE(BM_Hostile, sheet_of_250MB_empty_cells, 0)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(BM_Hostile, rows_of_16384_empty_cells, 4)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(BM_Hostile, empty_rows, 5)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(BM_Hostile, elements_of_six_attributes, 6)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(BM_Hostile, empty_shared_strings, 1)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(BM_Hostile, shared_strings_listed_200_times, 2)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(BM_Hostile, one_1MB_string_in_3000_cells, 3)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (!std::getenv("XLSX_BENCH_KEEP")) fs::remove_all(scratch("").parent_path());
}
