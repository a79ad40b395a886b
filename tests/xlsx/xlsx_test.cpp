// The .xlsx reader over small workbooks that the tests write with libzip.
#include <unistd.h>
#include <zip.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "book_parts.h"
#include "hostile_book.h"
#include "xlsx/xlsx.h"

namespace {

namespace fs = std::filesystem;
using book_parts::book;
using book_parts::Parts;
using book_parts::shared;
using book_parts::sheet;

// Writes workbooks, sound and broken, into a directory of the running test, reads them with
// read_active_sheet and compares the result or the error's text. Ordinary parts come from book()
// and go through write_zip; raw bytes go through write_file; parts that expand hugely go through
// hostile_book::write. cells() turns a sheet into short tagged texts so that whole tables compare
// at once. The tests are mostly tables of cases run in a loop, with the case's name traced into a
// failure. The last test needs no files and checks to_text alone.
class Xlsx : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test's name keep tests that run at the same time out of each other's
    // files.
    dir = fs::path(::testing::TempDir()) /
          ("xlsx_" + std::to_string(::getpid()) + "_" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // A directory left by an earlier run that had the same process id is emptied first.
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  void TearDown() override { fs::remove_all(dir); }

  // Zips the parts in the map's order and returns the path. A file of the same name is replaced,
  // so a loop may reuse one name as long as the earlier file has been read.
  fs::path write_zip(const std::string& name, const Parts& parts) {
    fs::path path = dir / name;
    int err = 0;
    zip_t* z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    EXPECT_NE(z, nullptr);
    for (const auto& [n, data] : parts) {
      // The final 0 leaves the buffer with the caller: libzip keeps a pointer and reads it in
      // zip_close, so `parts` must stay alive and unchanged until then.
      zip_source_t* src = zip_source_buffer(z, data.data(), data.size(), 0);
      EXPECT_GE(zip_file_add(z, n.c_str(), src, ZIP_FL_ENC_UTF_8), 0);
    }
    // The archive reaches the disk here; before this call there is nothing complete to read at the
    // path.
    EXPECT_EQ(zip_close(z), 0);
    return path;
  }
  fs::path write_file(const std::string& name, const std::string& bytes) {
    fs::path path = dir / name;
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before the path is returned.
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }
  static std::string bytes_of(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  fs::path dir;
};

// A sheet's cells as short texts: "t:…" text, "n:…" number, "b:1" truth
// value, "-" no value.
std::vector<std::vector<std::string>> cells(const lq::xlsx::Sheet& s) {
  // Rows keep the width the reader gave them, so a comparison with the result also checks how
  // short rows are filled up.
  std::vector<std::vector<std::string>> out;
  for (const auto& row : s.rows) {
    std::vector<std::string> r;
    for (const auto& c : row) {
      // The test for no value has to come first, since the branches after it dereference the cell.
      // What is neither text nor truth value falls to the last branch and is compared as to_text
      // shows it: -0.25 gives "n:-0.25".
      if (!c) r.push_back("-");
      else if (auto t = std::get_if<std::string>(&*c)) r.push_back("t:" + *t);
      else if (auto b = std::get_if<bool>(&*c)) r.push_back(*b ? "b:1" : "b:0");
      else r.push_back("n:" + lq::xlsx::to_text(*c));
    }
    out.push_back(r);
  }
  return out;
}

// ---------------------------------------------------------------- reading

TEST_F(Xlsx, ReadsTheActiveSheetTyped) {
  struct Case {
    const char* name;
    Parts parts;
    std::string sheet_name;
    std::vector<std::vector<std::string>> want;
  };
  // The widest row sets the width of all: with a cell in C1, row 2 ends in "-" and the absent row
  // 3 becomes three of them. Cells without a reference take the next column in turn. A formula is
  // read as its text, "=SUM(B1:B2)", and not as its cached 3, while the text runs of one rich
  // string are joined.
  const Case cases[] = {
      {"shared and inline strings, numbers, truth values",
       book({R"(<row r="1"><c r="A1" t="s"><v>0</v></c><c r="B1" t="s"><v>1</v></c></row>
                <row r="2"><c r="A2" t="s"><v>2</v></c><c r="B2"><v>12.5</v></c></row>
                <row r="3"><c r="A3" t="inlineStr"><is><t>行内文字</t></is></c><c r="B3" t="b"><v>1</v></c></row>
                <row r="4"><c r="A4"><v>42</v></c><c r="B4" t="n"><v>-0.25</v></c></row>)"},
            0, {"<t>商品链接的标题</t>", "<t>文字资料</t>", "<t>连衣裙，红色</t>"}),
       "表1",
       {{"t:商品链接的标题", "t:文字资料"},
        {"t:连衣裙，红色", "n:12.5"},
        {"t:行内文字", "b:1"},
        {"n:42", "n:-0.25"}}},
      {"empty cells in the middle and at the end, a missing row",
       book({R"(<row r="1"><c r="A1" t="inlineStr"><is><t>a</t></is></c><c r="C1" t="inlineStr"><is><t>c</t></is></c></row>
                <row r="2"><c r="A2" t="inlineStr"><is><t>x</t></is></c><c r="B2" s="3"/></row>
                <row r="4"><c r="B4"><v>1</v></c></row>)"}),
       "表1",
       {{"t:a", "-", "t:c"}, {"t:x", "-", "-"}, {"-", "-", "-"}, {"-", "n:1", "-"}}},
      {"one column wide",
       book({R"(<row r="1"><c r="A1" t="inlineStr"><is><t>问题</t></is></c></row>
                <row r="2"><c r="A2" t="inlineStr"><is><t>退货吗</t></is></c></row>)"}),
       "表1",
       {{"t:问题"}, {"t:退货吗"}}},
      {"the second sheet active",
       book({R"(<row r="1"><c r="A1" t="inlineStr"><is><t>第一张</t></is></c></row>)",
             R"(<row r="1"><c r="A1" t="inlineStr"><is><t>第二张</t></is></c></row>)"},
            1),
       "表2",
       {{"t:第二张"}}},
      {"Chinese rich text, kept blanks, escapes, phonetic guides left out",
       book({R"(<row r="1"><c r="A1" t="s"><v>0</v></c><c r="B1" t="s"><v>1</v></c><c r="C1" t="s"><v>2</v></c></row>)"},
            0,
            {R"(<r><rPr><b/></rPr><t xml:space="preserve">你好 </t></r><r><t>世界</t></r><rPh sb="0" eb="1"><t>ニ</t></rPh>)",
             R"(<t xml:space="preserve">  </t>)", "<t>第一行_x000D__x000A_第二行</t>"}),
       "表1",
       {{"t:你好 世界", "t:  ", "t:第一行\r\n第二行"}}},
      {"rows outside the sheet data are no rows",
       book({R"(<row r="1"><c r="A1"><v>1</v></c></row></sheetData><extLst><row><c><v>2</v></c></row></extLst><sheetData>)"}),
       "表1",
       {{"n:1"}}},
      {"formulas, cached texts and cells without references",
       book({R"(<row><c><f>SUM(B1:B2)</f><v>3</v></c><c t="str"><v>缓存文字</v></c><c t="e"><v>#DIV/0!</v></c></row>
                <row><c t="s"><v>0</v></c></row>)"},
            0, {"<t>甲</t>"}),
       "表1",
       {{"t:=SUM(B1:B2)", "t:缓存文字", "t:#DIV/0!"}, {"t:甲", "-", "-"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::path file = write_zip("book.xlsx", c.parts);
    lq::xlsx::Sheet s;
    // The sheet is declared outside because the macro runs its statement in a block of its own. A
    // throw here ends the whole test, so later cases do not run.
    ASSERT_NO_THROW(s = lq::xlsx::read_active_sheet(file));
    EXPECT_EQ(s.name, c.sheet_name);
    EXPECT_EQ(cells(s), c.want);
  }
}

TEST_F(Xlsx, FilesItCannotReadGiveAClearReason) {
  Parts good = book({R"(<row r="1"><c r="A1" t="inlineStr"><is><t>标题</t></is></c></row>)"});
  // Half of these bytes make the cut-off archive: it still begins like a zip file but has lost the
  // directory at its end, so the reason expected is damage and not a wrong kind of file.
  const std::string whole = bytes_of(write_zip("good.xlsx", good));

  // The sheet part stored with a corrupted body: it no longer matches its
  // checksum.
  Parts big = good;
  big["xl/worksheets/sheet1.xml"] =
      sheet(std::string(R"(<row r="1"><c r="A1" t="inlineStr"><is><t>)") +
            std::string(4000, 'x') + "</t></is></c></row>");
  std::string corrupt = bytes_of(write_zip("big.xlsx", big));
  // The first match is the name in the entry's own header, because the archive's directory, which
  // repeats the names, comes at the end.
  size_t body = corrupt.find("xl/worksheets/sheet1.xml");
  // Without this stop a failed search would wrap around: npos + 60 is 59, and the bytes changed
  // would be near the start of the archive.
  ASSERT_NE(body, std::string::npos);
  // The name is 24 bytes long, so offsets 60 and 61 from its start lie beyond it, in the entry's
  // data, and the archive's structure stays readable.
  corrupt[body + 60] ^= 0x55;
  corrupt[body + 61] ^= 0x55;

  Parts no_workbook;
  no_workbook["readme.txt"] = "这不是工作簿";
  Parts missing_part = good;
  // The workbook and its relationships still name the sheet, so the reader gets as far as looking
  // for the part.
  missing_part.erase("xl/worksheets/sheet1.xml");

  struct Case {
    const char* name;
    fs::path file;
    std::string reason;
  };
  // The files are all written while this table is built, before the first is read, so each needs
  // its own name. The limits are missed by one: row 1048577 follows the last row, 1048576, and XFE
  // is column 24*676 + 6*26 + 5 = 16385, after XFD, 16384. Tab 2 of two sheets counts from zero
  // and so means a third.
  const Case cases[] = {
      {"a text file named .xlsx", write_file("text.xlsx", "商品标题,商品资料\n连衣裙,红色\n"),
       "文件不是Excel工作簿（.xlsx）"},
      {"a cut-off archive", write_file("cut.xlsx", whole.substr(0, whole.size() / 2)),
       "文件已损坏，无法读取工作簿"},
      {"a corrupted part", write_file("corrupt.xlsx", corrupt), "文件已损坏，无法读取工作簿"},
      {"an old .xls workbook",
       write_file("old.xls", std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) + std::string(504, '\0')),
       "不支持.xls格式或加密的工作簿，请另存为.xlsx后重试"},
      {"a zip archive without a workbook", write_zip("other.xlsx", no_workbook),
       "文件不是Excel工作簿（.xlsx）"},
      {"the active sheet past the last", write_zip("tab.xlsx", book({"", ""}, 2)),
       "工作簿中找不到活动工作表"},
      {"the sheet's part missing", write_zip("part.xlsx", missing_part), "工作簿中找不到活动工作表"},
      {"a cell past the last row", write_zip("row.xlsx", book({R"(<row r="1048577"><c><v>1</v></c></row>)"})),
       "文件已损坏，无法读取工作簿"},
      {"a cell past the last column", write_zip("col.xlsx", book({R"(<row r="1"><c r="XFE1"><v>1</v></c></row>)"})),
       "文件已损坏，无法读取工作簿"},
      {"a document type with entities",
       write_zip("dtd.xlsx", [&] {
         Parts p = good;
         // Fully expanded, &b; is only 10 times 10 characters, so the refusal expected here does
         // not depend on the size of the text.
         p["xl/worksheets/sheet1.xml"] =
             R"(<?xml version="1.0"?><!DOCTYPE w [<!ENTITY a "aaaaaaaaaa"><!ENTITY b "&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;">]>)"
             R"(<worksheet><sheetData><row><c t="inlineStr"><is><t>&b;</t></is></c></row></sheetData></worksheet>)";
         return p;
       }()),
       "文件已损坏，无法读取工作簿"},
      {"a part named for two uses", write_zip("twice.xlsx", [&] {
         Parts p = good;
         // Both relationships lead to the sheet's part, once as a worksheet and once as shared
         // strings.
         p["xl/_rels/workbook.xml.rels"] =
             R"(<Relationships><Relationship Id="rId1" Type="x/worksheet" Target="worksheets/sheet1.xml"/>)"
             R"(<Relationship Id="rIdS" Type="x/sharedStrings" Target="worksheets/sheet1.xml"/></Relationships>)";
         return p;
       }()),
       "文件已损坏，无法读取工作簿"},
      {"a shared string that does not exist",
       write_zip("sst.xlsx", book({R"(<row r="1"><c r="A1" t="s"><v>7</v></c></row>)"})),
       "文件已损坏，无法读取工作簿"},
      {"no such file", dir / "gone.xlsx", "无法打开文件：gone.xlsx"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      lq::xlsx::read_active_sheet(c.file);
      // Reached only when the call above returns, so a file that is read without complaint fails
      // its case.
      ADD_FAILURE() << "read without an error";
    } catch (const lq::xlsx::Error& e) {
      // The whole message is compared. For the file that does not exist it holds the bare file
      // name, without the directory.
      EXPECT_EQ(std::string(e.what()), c.reason);
    }
  }
}

// ---------------------------------------------------------------- hostile files

// Small files whose parts expand to gigabytes, read whole, or to millions of
// items: each gives its rows or the clear error within bounded memory (the
// process's peak, measured without the sanitizers, whose quarantine keeps
// freed memory) and time (measured by xlsx_bench).
TEST_F(Xlsx, HostileWorkbooksStopWithinBoundedMemory) {
  using hostile_book::Part;
  const std::string sheet_head =
      R"(<?xml version="1.0" encoding="UTF-8"?><worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><sheetData>)";
  const std::string sheet_tail = "</sheetData></worksheet>";
  const std::string header = R"(<row r="1"><c r="A1" t="inlineStr"><is><t>标题</t></is></c></row>)";
  const std::string sst_head =
      R"(<?xml version="1.0" encoding="UTF-8"?><sst xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main">)";
  // Turns plain texts into parts that are all head, with nothing repeated, so that one of them can
  // then be swapped for an expanding part.
  auto parts = [](const Parts& plain) {
    hostile_book::Parts out;
    for (const auto& [name, text] : plain) out[name] = Part(text);
    return out;
  };
  auto base = [&] { return parts(book({header})); };
  // Takes the map by value and returns it changed, so calls can be nested to replace several
  // parts, the innermost first, and no case alters another's parts.
  auto with = [&](const std::string& name, Part part, hostile_book::Parts p) {
    p[name] = std::move(part);
    return p;
  };
  const std::string sheet1 = "xl/worksheets/sheet1.xml", sst = "xl/sharedStrings.xml";

  // The relationship types are shortened to x/worksheet and x/sharedStrings, and the case using
  // them expects its rows, so the reader must not insist on the full type names.
  std::string many_rels = R"(<Relationships><Relationship Id="rId1" Type="x/worksheet" Target="worksheets/sheet1.xml"/>)";
  // The 200 entries lead to one part of some 20 MB. Expanded once for each entry it would come to
  // about 4 GB, far past the 256MB bound, so the case succeeds only if the repeats add no further
  // expansion.
  for (int i = 0; i < 200; ++i)
    many_rels += "<Relationship Id=\"rIdS" + std::to_string(i) + "\" Type=\"x/sharedStrings\" Target=\"sharedStrings.xml\"/>";
  many_rels += "</Relationships>";
  std::string empty_row = "<row>";
  // One such row is about 65 KB, and 4,000 of them stay just below 256MB, so the bound on cells
  // has to stop the reading: 4,000,000 cells are passed in row 245.
  for (int c = 0; c < 16'384; ++c) empty_row += "<c/>";
  empty_row += "</row>";
  std::string shown_3000 = header;
  // Rows 2 to 3001 make 3,000 cells, all showing shared string 1, the long one. It is 3 MiB in
  // UTF-8, so a few dozen copies already pass the 64MB bound on cell text.
  for (int r = 2; r <= 3001; ++r)
    shown_3000 += "<row r=\"" + std::to_string(r) + "\"><c r=\"A" + std::to_string(r) + "\" t=\"s\"><v>1</v></c></row>";

  struct Case {
    const char* name;
    hostile_book::Parts parts;
    std::string error;  // "" when the rows are read
    // Compared only when `error` is empty; the cases that expect an error put 0 here.
    size_t rows;
  };
  // Each case is sized to meet one bound before the others. The 15,625,000 cells outside a row are
  // fewer than 16,000,000, so their attributes must count as well. XFD200 is a single value, but
  // filling the grid up to it takes 200 * 16384 = 3,276,800 cells, over 2,000,000. The styles case
  // starts from a book with a token styles text, because without one book() writes no relationship
  // to that part.
  const Case cases[] = {
      {"250 MB of blanks", with(sheet1, Part(sheet_head + header, std::string(32, ' '), 250'000'000 / 32, sheet_tail), base()),
       "", 1},
      {"past the bound of expanded bytes",
       with(sheet1, Part(sheet_head + header, std::string(32, ' '), 300'000'000 / 32, sheet_tail), base()),
       "解压后的内容超过256MB", 0},
      {"4,000 rows of 16,384 empty cells (256 MB)",
       with(sheet1, Part(sheet_head + header, empty_row, 4'000, sheet_tail), base()),
       "工作表超过4000000个单元格，含空单元格", 0},
      {"250 MB of empty cells outside any row",
       with(sheet1, Part(sheet_head + header, R"(<c r="B2" s="1"/>)", 250'000'000 / 16, sheet_tail), base()),
       "XML元素与属性超过16000000个", 0},
      {"20 million empty rows", with(sheet1, Part(sheet_head + header, R"(<row r="5"/>)", 20'000'000, sheet_tail), base()),
       "XML元素与属性超过16000000个", 0},
      {"millions of empty shared strings", with(sst, Part(sst_head, "<si/>", 40'000'000, "</sst>"), base()),
       "共享文字超过1000000条", 0},
      {"the shared strings listed 200 times",
       with("xl/_rels/workbook.xml.rels", Part(many_rels),
            with(sst, Part(sst_head, "<si><t>一条相当长的共享文字，用来把这个部件撑到十几兆字节那么大。</t></si>", 200'000, "</sst>"),
                 with(sheet1, Part(sheet_head + header + R"(<row r="2"><c r="A2" t="s"><v>7</v></c></row>)" + sheet_tail),
                      base()))),
       "", 2},
      {"one 1 MB string shown by 3,000 cells",
       with(sst, Part(sst_head + "<si><t>首</t></si><si><t>", "长", 1 << 20, "</t></si></sst>"),
            with(sheet1, Part(sheet_head + shown_3000 + sheet_tail), base())),
       "单元格文字合计超过64MB", 0},
      {"a value on row 600,000",
       with(sheet1, Part(sheet_head + header + R"(<row r="600000"><c r="A600000"><v>1</v></c></row>)" + sheet_tail),
            base()),
       "工作表超过500000行", 0},
      {"a value in the last column of row 200",
       with(sheet1, Part(sheet_head + header + R"(<row r="200"><c r="XFD200"><v>1</v></c></row>)" + sheet_tail),
            base()),
       "工作表超过2000000个单元格", 0},
      {"a start tag of 50 MB",
       with(sheet1, Part(sheet_head + R"(<row r="1"><c r="A1" x=")", "a", 50u << 20, "\"/></row>" + sheet_tail), base()),
       "XML结构过大", 0},
      {"200,000 cell styles",
       with("xl/styles.xml", Part("<styleSheet><cellXfs>", R"(<xf numFmtId="14"/>)", 200'000, "</cellXfs></styleSheet>"),
            parts(book({header}, 0, {}, "<cellXfs/>"))),
       "单元格样式超过100000个", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path file = dir / "hostile.xlsx";
    hostile_book::write(file, c.parts);
    // Shows that the case is what it claims to be: a file under 1 MiB, however much its parts
    // expand to.
    EXPECT_LT(fs::file_size(file), 1u << 20);
    // Memory and clock are started after the file is written, so the writing does not count
    // towards the reading.
    hostile_book::PeakMemory peak;
    const auto t0 = std::chrono::steady_clock::now();
    std::string error;
    size_t rows = 0;
    try {
      rows = lq::xlsx::read_active_sheet(file).rows.size();
    } catch (const lq::xlsx::Error& e) {
      error = e.what();
    }
    const auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const long peak_mib = peak.grown_mib();
    // An unexpected error shows up as text in the first comparison, which says more than the wrong
    // row count alone.
    if (c.error.empty()) {
      EXPECT_EQ(error, "");
      EXPECT_EQ(rows, c.rows);
    } else {
      // The text is matched as a beginning only, up to the closing bracket after the bound, so the
      // message may go on with advice.
      EXPECT_TRUE(error.starts_with("工作簿过大，无法读取（" + c.error + "）")) << error;
    }
#ifndef __SANITIZE_ADDRESS__
    // Time is left unchecked along with memory when the address sanitizer is on, as it slows the
    // reading too; the figures are still printed below.
    EXPECT_LT(seconds, 30.0);
    EXPECT_LT(peak_mib, 256) << "peak grew by " << peak_mib << " MiB";
#endif
    std::printf("  %-40s %6.2f s, peak +%ld MiB\n", c.name, seconds, peak_mib);
  }
}

// Numbers whose cell style is a date or time format read as the seller
// sees them; other numbers stay numbers.
TEST_F(Xlsx, DatesAndTimesByTheirCellStyle) {
  // Styles: 0 general, 1 built-in date, 2 built-in time with seconds, 3 a
  // custom date and time, 4 a custom Chinese date, 5 money in red with a
  // quoted "d", 6 elapsed minutes and seconds, 7 a time with AM/PM.
  // The style list of named styles comes first and does not count.
  const std::string styles =
      R"(<numFmts count="4"><numFmt numFmtId="164" formatCode="yyyy/m/d\ h:mm"/>)"
      R"(<numFmt numFmtId="165" formatCode="yyyy&quot;年&quot;m&quot;月&quot;d&quot;日&quot;"/>)"
      R"(<numFmt numFmtId="166" formatCode="[Red]#,##0.00&quot;d&quot;;[Blue]\-0.00"/>)"
      R"(<numFmt numFmtId="167" formatCode="[mm]:ss"/></numFmts>)"
      R"(<cellStyleXfs count="1"><xf numFmtId="14"/></cellStyleXfs>)"
      R"(<cellXfs count="8"><xf numFmtId="0"/><xf numFmtId="14" applyNumberFormat="1"/><xf numFmtId="21"/>)"
      R"(<xf numFmtId="164"><alignment horizontal="left"/></xf><xf numFmtId="165"/><xf numFmtId="166"/>)"
      R"(<xf numFmtId="167"/><xf numFmtId="18"/></cellXfs>)";
  auto row = [](int r, const std::string& cells) { return "<row r=\"" + std::to_string(r) + "\">" + cells + "</row>"; };
  // The style is a position in the cellXfs list, counted from 0, not a number format id: style 1
  // leads to format 14.
  auto num = [](const char* col, int r, int style, const char* v) {
    return std::string("<c r=\"") + col + std::to_string(r) + "\" s=\"" + std::to_string(style) + "\"><v>" + v + "</v></c>";
  };
  // Day 45418 is 2024-05-06, and .75 of a day is 18:00; 0.604340277777778 * 86400 is 52215
  // seconds, 14:30:15. Day 60 is kept as 1900-02-29, a day that the spreadsheet calendar has and
  // the real one lacks. 0.021 of a day is 1814.4 seconds, shown as 00:30:14. 45418.9999999 is
  // under a hundredth of a second short of midnight and rounds into the next day. Style 9 is past
  // the last one, -1 lies before the calendar and 3000000 after the year 9999, so these three stay
  // numbers.
  const std::string rows =
      row(1, num("A", 1, 1, "45418") + num("B", 1, 0, "45418") + num("C", 1, 4, "45418")) +
      row(2, num("A", 2, 3, "45418.75") + num("B", 2, 2, "0.604340277777778") + num("C", 2, 7, "0.5")) +
      row(3, num("A", 3, 1, "59") + num("B", 3, 1, "60") + num("C", 3, 1, "61")) +
      row(4, num("A", 4, 5, "1234.5") + num("B", 4, 6, "0.021") + num("C", 4, 1, "-1")) +
      row(5, num("A", 5, 1, "45418.9999999") + num("B", 5, 9, "45418") + num("C", 5, 1, "3000000"));
  fs::path file = write_zip("dates.xlsx", book({rows}, 0, {}, styles));
  EXPECT_EQ(cells(lq::xlsx::read_active_sheet(file)),
            (std::vector<std::vector<std::string>>{
                {"t:2024-05-06", "n:45418", "t:2024-05-06"},
                {"t:2024-05-06 18:00", "t:14:30:15", "t:12:00"},
                {"t:1900-02-28", "t:1900-02-29", "t:1900-03-01"},
                {"n:1234.5", "t:00:30:14", "n:-1"},
                {"t:2024-05-07", "n:45418", "n:3000000"},
            }));

  // The 1904 date system counts from 1 January 1904.
  Parts p = book({row(1, num("A", 1, 1, "0") + num("B", 1, 1, "43956"))}, 0, {}, styles);
  // Replacing zero characters inserts the setting in front of bookViews. The tag must be found,
  // since replace throws at npos; workbook() writes it into each book.
  p["xl/workbook.xml"].replace(p["xl/workbook.xml"].find("<bookViews>"), 0, R"(<workbookPr date1904="1"/>)");
  // Day 43956 here is the same date as 45418 above: the two systems lie 1462 days apart.
  EXPECT_EQ(cells(lq::xlsx::read_active_sheet(write_zip("1904.xlsx", p))),
            (std::vector<std::vector<std::string>>{{"t:1904-01-01", "t:2024-05-06"}}));
}

// The form a spreadsheet shows: 15 significant digits, no trailing zeros,
// whole numbers without decimals.
TEST(XlsxText, ValuesAsText) {
  using lq::xlsx::Value;
  // Rounding to 15 digits hides binary noise, so 0.1 + 0.2 gives 0.3. A whole number of 16 digits
  // is rounded at the fifteenth and filled with a zero, 1234567890123460, not put in exponent
  // form, while 1e20 is. Negative zero loses its sign.
  const std::pair<Value, std::string> cases[] = {
      {Value(12.0), "12"},           {Value(12.5), "12.5"},        {Value(0.1), "0.1"},
      {Value(-3.0), "-3"},           {Value(1e20), "1e+20"},       {Value(true), "TRUE"},
      {Value(false), "FALSE"},       {Value(std::string("文字")), "文字"},
      {Value(0.1 + 0.2), "0.3"},     {Value(1.0 / 3), "0.333333333333333"},
      {Value(100000000.0), "100000000"}, {Value(0.0001), "0.0001"}, {Value(1.5e-7), "1.5e-07"},
      {Value(123456789012345.0), "123456789012345"}, {Value(1234567890123456.0), "1234567890123460"},
      {Value(-0.0), "0"},            {Value(2.675), "2.675"},
  };
  for (const auto& [v, want] : cases) EXPECT_EQ(lq::xlsx::to_text(v), want);
}

}  // namespace
