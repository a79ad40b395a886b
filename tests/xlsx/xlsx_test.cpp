// The .xlsx reader over small workbooks that the tests write with libzip.
#include <unistd.h>
#include <zip.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "xlsx/xlsx.h"

namespace {

namespace fs = std::filesystem;
using Parts = std::map<std::string, std::string>;

// ---------------------------------------------------------------- writing

const char* kRootRels =
    R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>
<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="xl/workbook.xml"/></Relationships>)";

std::string workbook(int active_tab, int sheets) {
  std::string s =
      R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>
<workbook xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships"><bookViews><workbookView activeTab=")" +
      std::to_string(active_tab) + R"("/></bookViews><sheets>)";
  for (int i = 1; i <= sheets; ++i)
    s += "<sheet name=\"表" + std::to_string(i) + "\" sheetId=\"" + std::to_string(i) +
         "\" r:id=\"rId" + std::to_string(i) + "\"/>";
  return s + "</sheets></workbook>";
}

std::string workbook_rels(int sheets) {
  std::string s =
      R"(<?xml version="1.0" encoding="UTF-8"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)";
  for (int i = 1; i <= sheets; ++i)
    s += "<Relationship Id=\"rId" + std::to_string(i) +
         "\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet\" "
         "Target=\"worksheets/sheet" +
         std::to_string(i) + ".xml\"/>";
  s += R"(<Relationship Id="rIdS" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/sharedStrings" Target="/xl/sharedStrings.xml"/>)";
  return s + "</Relationships>";
}

std::string sheet(const std::string& rows) {
  return R"(<?xml version="1.0" encoding="UTF-8"?><worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><sheetData>)" +
         rows + "</sheetData></worksheet>";
}

std::string shared(const std::vector<std::string>& items) {
  std::string s =
      R"(<?xml version="1.0" encoding="UTF-8"?><sst xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main">)";
  for (const auto& i : items) s += "<si>" + i + "</si>";
  return s + "</sst>";
}

// A workbook of the given sheets (XML of their rows), the active one
// chosen, with shared strings.
Parts book(const std::vector<std::string>& sheet_rows, int active = 0,
           const std::vector<std::string>& strings = {}) {
  Parts p;
  p["[Content_Types].xml"] = R"(<?xml version="1.0"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types"/>)";
  p["_rels/.rels"] = kRootRels;
  p["xl/workbook.xml"] = workbook(active, static_cast<int>(sheet_rows.size()));
  p["xl/_rels/workbook.xml.rels"] = workbook_rels(static_cast<int>(sheet_rows.size()));
  for (size_t i = 0; i < sheet_rows.size(); ++i)
    p["xl/worksheets/sheet" + std::to_string(i + 1) + ".xml"] = sheet(sheet_rows[i]);
  p["xl/sharedStrings.xml"] = shared(strings);
  return p;
}

class Xlsx : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = fs::path(::testing::TempDir()) /
          ("xlsx_" + std::to_string(::getpid()) + "_" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  void TearDown() override { fs::remove_all(dir); }

  fs::path write_zip(const std::string& name, const Parts& parts) {
    fs::path path = dir / name;
    int err = 0;
    zip_t* z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    EXPECT_NE(z, nullptr);
    for (const auto& [n, data] : parts) {
      zip_source_t* src = zip_source_buffer(z, data.data(), data.size(), 0);
      EXPECT_GE(zip_file_add(z, n.c_str(), src, ZIP_FL_ENC_UTF_8), 0);
    }
    EXPECT_EQ(zip_close(z), 0);
    return path;
  }
  fs::path write_file(const std::string& name, const std::string& bytes) {
    fs::path path = dir / name;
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
  std::vector<std::vector<std::string>> out;
  for (const auto& row : s.rows) {
    std::vector<std::string> r;
    for (const auto& c : row) {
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
    ASSERT_NO_THROW(s = lq::xlsx::read_active_sheet(file));
    EXPECT_EQ(s.name, c.sheet_name);
    EXPECT_EQ(cells(s), c.want);
  }
}

TEST_F(Xlsx, FilesItCannotReadGiveAClearReason) {
  Parts good = book({R"(<row r="1"><c r="A1" t="inlineStr"><is><t>标题</t></is></c></row>)"});
  const std::string whole = bytes_of(write_zip("good.xlsx", good));

  // The sheet part stored with a corrupted body: it no longer matches its
  // checksum.
  Parts big = good;
  big["xl/worksheets/sheet1.xml"] =
      sheet(std::string(R"(<row r="1"><c r="A1" t="inlineStr"><is><t>)") +
            std::string(4000, 'x') + "</t></is></c></row>");
  std::string corrupt = bytes_of(write_zip("big.xlsx", big));
  size_t body = corrupt.find("xl/worksheets/sheet1.xml");
  ASSERT_NE(body, std::string::npos);
  corrupt[body + 60] ^= 0x55;
  corrupt[body + 61] ^= 0x55;

  Parts no_workbook;
  no_workbook["readme.txt"] = "这不是工作簿";
  Parts missing_part = good;
  missing_part.erase("xl/worksheets/sheet1.xml");

  struct Case {
    const char* name;
    fs::path file;
    std::string reason;
  };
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
      {"a cell at the far corner",
       write_zip("huge.xlsx", book({R"(<row r="1048576"><c r="XFD1048576"><v>1</v></c></row>)"})),
       "工作表过大，无法读取"},
      {"a shared string that does not exist",
       write_zip("sst.xlsx", book({R"(<row r="1"><c r="A1" t="s"><v>7</v></c></row>)"})),
       "文件已损坏，无法读取工作簿"},
      {"no such file", dir / "gone.xlsx", "无法打开文件：gone.xlsx"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      lq::xlsx::read_active_sheet(c.file);
      ADD_FAILURE() << "read without an error";
    } catch (const lq::xlsx::Error& e) {
      EXPECT_EQ(std::string(e.what()), c.reason);
    }
  }
}

TEST(XlsxText, ValuesAsText) {
  using lq::xlsx::Value;
  const std::pair<Value, std::string> cases[] = {
      {Value(12.0), "12"},      {Value(12.5), "12.5"}, {Value(0.1), "0.1"},
      {Value(-3.0), "-3"},      {Value(1e20), "1e+20"}, {Value(true), "TRUE"},
      {Value(false), "FALSE"},  {Value(std::string("文字")), "文字"},
  };
  for (const auto& [v, want] : cases) EXPECT_EQ(lq::xlsx::to_text(v), want);
}

}  // namespace
