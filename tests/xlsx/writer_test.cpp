// The one-sheet workbook writer, read back by the project's reader and
// opened as a package the way a spreadsheet program opens it.
#include <unistd.h>
#include <zip.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "xlsx/writer.h"
#include "xlsx/xlsx.h"

namespace {

namespace fs = std::filesystem;
using lq::xlsx::Row;
using lq::xlsx::SheetSpec;
using lq::xlsx::Value;

fs::path temp_file(const std::string& name) {
  fs::path dir = fs::path(::testing::TempDir()) / ("xlsx_writer_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  return dir / name;
}

// The text of one part of the archive at `file`; "" when it is missing.
std::string part(const fs::path& file, const std::string& name) {
  int err = 0;
  zip_t* z = zip_open(file.c_str(), ZIP_RDONLY, &err);
  if (!z) return "";
  std::string out;
  if (zip_file_t* f = zip_fopen(z, name.c_str(), 0)) {
    char buf[4096];
    for (zip_int64_t n; (n = zip_fread(f, buf, sizeof buf)) > 0;) out.append(buf, static_cast<size_t>(n));
    zip_fclose(f);
  }
  zip_discard(z);
  return out;
}

TEST(XlsxWriter, WhatIsWrittenReadsBackCellForCell) {
  SheetSpec s;
  s.name = "问答 & <模板>";
  s.heading_row = true;
  s.column_widths = {40, 0, 12.5};
  s.rows = {
      {Value("常见问题"), Value("推荐回答"), Value("备注")},
      {Value("发什么快递？"), Value("<b>云雀</b> & \"白鹭\""), std::nullopt},
      {Value("  前后有空格  "), Value("第一行\n第二行"), Value(3.0)},
      {std::nullopt, Value(2.5), Value(true)},
      {Value("同一句"), Value("同一句"), Value(-1e-7)},
      {Value("控\x01制\x1f字符")},
  };
  const fs::path file = temp_file("round.xlsx");
  lq::xlsx::write_workbook(file, s);

  lq::xlsx::Sheet read = lq::xlsx::read_active_sheet(file);
  EXPECT_EQ(read.name, s.name);
  ASSERT_EQ(read.rows.size(), s.rows.size());
  for (size_t r = 0; r + 1 < s.rows.size(); ++r)
    for (size_t c = 0; c < s.rows[r].size(); ++c) {
      ASSERT_LT(c, read.rows[r].size()) << "row " << r;
      EXPECT_EQ(read.rows[r][c], s.rows[r][c]) << "row " << r << " column " << c;
    }
  // XML cannot carry control characters: they are left out, the rest stays.
  EXPECT_EQ(read.rows.back()[0], Value("控制字符"));
}

TEST(XlsxWriter, ThePackageNamesEveryPartAndKeepsTheHeadingInView) {
  SheetSpec s;
  s.heading_row = true;
  s.column_widths = {40, 60};
  s.rows = {{Value("商品链接的标题"), Value("商品链接的文字资料")}, {Value("a"), Value("b")}};
  const fs::path file = temp_file("package.xlsx");
  lq::xlsx::write_workbook(file, s);

  const std::string types = part(file, "[Content_Types].xml");
  for (const char* p : {"/xl/workbook.xml", "/xl/worksheets/sheet1.xml", "/xl/styles.xml", "/xl/sharedStrings.xml"})
    EXPECT_NE(types.find(std::string("PartName=\"") + p + "\""), std::string::npos) << p;
  for (const char* p : {"_rels/.rels", "xl/_rels/workbook.xml.rels", "xl/styles.xml"})
    EXPECT_FALSE(part(file, p).empty()) << p;
  const std::string sheet = part(file, "xl/worksheets/sheet1.xml");
  EXPECT_NE(sheet.find("state=\"frozen\""), std::string::npos);
  EXPECT_NE(sheet.find("<col min=\"2\" max=\"2\" width=\"60\""), std::string::npos);
  // The heading cells take the bold style, the others the plain one.
  EXPECT_NE(sheet.find("<c r=\"A1\" s=\"1\""), std::string::npos);
  EXPECT_NE(sheet.find("<c r=\"A2\" t=\"s\""), std::string::npos);
  // The same bytes in memory as on disk.
  std::ifstream in(file, std::ios::binary);
  std::string disk((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(disk, lq::xlsx::workbook_bytes(s));
  // ... whenever it is written: no part carries the time of writing.
  int err = 0;
  zip_t* z = zip_open(file.c_str(), ZIP_RDONLY, &err);
  ASSERT_NE(z, nullptr);
  for (zip_int64_t i = 0; i < zip_get_num_entries(z, 0); ++i) {
    zip_stat_t st;
    ASSERT_EQ(zip_stat_index(z, static_cast<zip_uint64_t>(i), 0, &st), 0);
    std::tm t{};
    localtime_r(&st.mtime, &t);
    EXPECT_EQ(std::make_tuple(t.tm_year, t.tm_mon, t.tm_mday, t.tm_hour), std::make_tuple(80, 0, 1, 0)) << st.name;
  }
  zip_discard(z);
}

TEST(XlsxWriter, AFileThatCannotBeWrittenIsAnError) {
  SheetSpec s;
  s.rows = {{Value("x")}};
  EXPECT_THROW(lq::xlsx::write_workbook(temp_file("no-such-folder") / "t.xlsx", s), lq::xlsx::Error);
}

}  // namespace
