/*
 * Checks the text helpers against tables of inputs and expected results, from off-hours windows
 * and file tags to web addresses and the daily error log. File types depend on what is on disk, so
 * the Files fixture makes real files and the tag cases build their paths from them. Time comes
 * from a FakeClock set through local(), which lets a test step over a minute or over midnight. The
 * working folder and the url opener belong to the whole process, so the tests that change them put
 * them back before they end.
 */
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/clock.h"
#include "tools/text.h"

namespace fs = std::filesystem;
using namespace lq::tools;

namespace {

// A folder of real files for the file-tag cases.
struct Files : ::testing::Test {
  fs::path dir;
  void SetUp() override {
    dir = fs::path(testing::TempDir()) / ("tools_text_" + std::to_string(::getpid()));
    // A folder with a picture's extension: its name alone would make it an image, so it shows that
    // the type also needs a regular file.
    fs::create_directories(dir / "sub.png");
    for (const char* n : {"a.png", "b.MP4", "c.PNG", "d.txt", "j", "noext", "图片 1.jpg", "e.ogg"})
      std::ofstream(dir / n) << "x";
  }
  void TearDown() override { fs::remove_all(dir); }
  std::string p(const char* n) { return (dir / n).string(); }
};

// The local time point of a day at hour:minute.
std::chrono::system_clock::time_point local(int y, int mo, int d, int h, int mi, int s = 0) {
  std::tm tm{};
  // tm counts years from 1900 and months from 0, so March 2025 is stored as 125 and 2.
  tm.tm_year = y - 1900;
  tm.tm_mon = mo - 1;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_min = mi;
  tm.tm_sec = s;
  // -1 leaves it to mktime to find out whether daylight saving holds on that day; a fixed 0 could
  // shift the result by an hour.
  tm.tm_isdst = -1;
  return std::chrono::system_clock::from_time_t(std::mktime(&tm));
}

}  // namespace

TEST(OffHours, WindowsAcrossMidnightEqualHoursAndBounds) {
  struct Case {
    std::vector<int> window;
    int h, m;
    bool in;
  };
  // Both bounds belong to the window: 18:00 to 9:00 takes in 18:00 and 9:00 but not 9:01. A start
  // hour after the end hour runs over midnight. With equal hours nothing is inside, not even 12:30
  // in 12:00 to 12:45, and 23:30 to 23:10 does not wrap round.
  const Case cases[] = {
      {{0, 0, 0, 0}, 0, 0, false},      {{0, 0, 0, 0}, 12, 0, false},   {{12, 0, 12, 45}, 12, 30, false},
      {{23, 30, 23, 10}, 23, 50, false}, {{18, 0, 9, 0}, 18, 0, true},   {{18, 0, 9, 0}, 23, 59, true},
      {{18, 0, 9, 0}, 0, 0, true},      {{18, 0, 9, 0}, 9, 0, true},    {{18, 0, 9, 0}, 9, 1, false},
      {{18, 0, 9, 0}, 17, 59, false},   {{9, 30, 18, 0}, 9, 30, true},  {{9, 30, 18, 0}, 18, 0, true},
      {{9, 30, 18, 0}, 9, 29, false},   {{9, 30, 18, 0}, 18, 1, false}, {{22, 0, 6, 30}, 6, 30, true},
      {{22, 0, 6, 30}, 21, 59, false},
      // 24:00 as the end: to the end of the day, not into the next one.
      {{22, 0, 24, 0}, 23, 59, true},   {{22, 0, 24, 0}, 0, 0, false},  {{0, 0, 24, 0}, 12, 0, true},
  };
  for (auto& c : cases)
    EXPECT_EQ(is_time_in_range(c.window, c.h, c.m), c.in)
        << c.window[0] << ":" << c.window[1] << "-" << c.window[2] << ":" << c.window[3] << " at " << c.h << ":" << c.m;
  // A window is exactly four numbers; three or five are refused with an exception, not filled up
  // or cut.
  EXPECT_THROW(is_time_in_range({18, 0, 9}, 1, 0), std::invalid_argument);
  EXPECT_THROW(is_time_in_range({18, 0, 9, 0, 0}, 1, 0), std::invalid_argument);
}

TEST(OffHours, CurrentTimeComesFromTheClockAndIgnoresSeconds) {
  // 9:00:59 still counts as 9:00, the last minute of the window. One second more makes it 9:01,
  // which is outside.
  lq::FakeClock clock(local(2025, 3, 7, 9, 0, 59));
  EXPECT_TRUE(is_current_time_in_range({18, 0, 9, 0}, clock));
  clock.advance(std::chrono::seconds(1));
  EXPECT_FALSE(is_current_time_in_range({18, 0, 9, 0}, clock));
  EXPECT_THROW(is_current_time_in_range({1, 2, 3}, clock), std::invalid_argument);
}

TEST_F(Files, SplitStringByFileTag) {
  using P = std::vector<ReplyPiece>;
  const std::string img = p("a.png"), vid = p("b.MP4");
  struct Case {
    std::string in;
    P out;
  };
  const Case cases[] = {
      {"", {}},
      {"您好，亲😀\n稍等", {{"text", "您好，亲😀\n稍等"}}},
      {"看图<文件>" + img + "</文件>就是这款", {{"text", "看图"}, {"image", img}, {"text", "就是这款"}}},
      {"<文件>" + vid + "</文件>\n <文件>" + img + "</文件>", {{"video", vid}, {"text", "\n "}, {"image", img}}},
      {"<文件>" + p("missing.png") + "</文件>", {{"other", p("missing.png")}}},
      {"<文件>" + p("sub.png") + "</文件>", {{"other", p("sub.png")}}},
      {"<文件></文件>", {{"other", ""}}},
      // A stray "<" stays in its text and splits nothing.
      {"价格1<2，数量3>1", {{"text", "价格1<2，数量3>1"}}},
      {"末尾<文件>" + img, {{"text", "末尾<文件>" + img}}},
      // A path across a line feed is no tag.
      {"<文件>a\nb</文件>尾", {{"text", "<文件>a\nb</文件>尾"}}},
      {"<文件>a\n<文件>" + img + "</文件>", {{"text", "<文件>a\n"}, {"image", img}}},
      {"<<文件>" + img + "</文件><", {{"text", "<"}, {"image", img}, {"text", "<"}}},
      {"<文件> " + img + "</文件>", {{"other", " " + img}}},  // nothing trimmed
      // A tag cut by a line feed, then tags that close: each close is the
      // first after its own opening.
      {"<文件>a\n<文件>b</文件><文件>" + img + "</文件>", {{"text", "<文件>a\n"}, {"other", "b"}, {"image", img}}},
      {"<文件><文件>" + img + "</文件>", {{"other", "<文件>" + img}}},
  };
  // Two tags side by side give no empty text piece between them, while a closed tag with nothing
  // in it does give a piece, "other" with an empty value. An opening that never closes stays in
  // the text as it was written.
  for (auto& c : cases) EXPECT_EQ(split_string_by_file_tag(c.in), c.out) << c.in;

  auto j = pieces_to_json(split_string_by_file_tag("a<文件></文件>"));
  EXPECT_EQ(j.dump(), R"([{"type":"text","value":"a"},{"type":"other","value":""}])");
}

// Hostile replies of 100,000 tags (800 KB) are split in one pass over the
// text; each used to search the rest of the text again.
TEST(FileTags, ManyUnclosedTagsAreSplitInOnePass) {
  // Three shapes of reply: tags that never close, tags cut by a line feed before any close, and
  // tags that all close.
  std::string unclosed, cut, closed;
  for (int i = 0; i < 100'000; ++i) {
    unclosed += "<文件>";
    cut += "<文件>x\n";
    closed += "<文件>" + std::to_string(i) + "</文件>";
  }
  EXPECT_EQ(split_string_by_file_tag(unclosed), std::vector<ReplyPiece>({{"text", unclosed}}));
  // The one closing tag stands after the last line feed, so no opening reaches it on its own line
  // and the whole reply remains a single text.
  EXPECT_EQ(split_string_by_file_tag(cut + "</文件>"), std::vector<ReplyPiece>({{"text", cut + "</文件>"}}));
  auto pieces = split_string_by_file_tag(closed);
  // The tags touch each other, so there is one piece for each tag and no text in between.
  ASSERT_EQ(pieces.size(), 100'000u);
  // Each tag holds its own number, so the last value also shows that the order was kept. No such
  // file is expected in the working folder, hence "other".
  EXPECT_EQ(pieces.back(), (ReplyPiece{"other", "99999"}));
}

// Two things decide the type: the path must be an existing regular file, and its extension,
// compared without regard to case, must be a known one. A missing a picture name or a folder
// called sub.png is therefore "other".
TEST_F(Files, CheckFileTypeByLowerCasedExtension) {
  struct Case {
    std::string path;
    const char* type;
  };
  const Case cases[] = {
      {p("a.png"), "image"},   {p("c.PNG"), "image"},        {p("b.MP4"), "video"},    {p("e.ogg"), "video"},
      {p("d.txt"), "other"},   {p("图片 1.jpg"), "image"},    {p("missing.png"), "other"}, {p("sub.png"), "other"},
      {p("noext"), "other"},   {"", "other"},
  };
  for (auto& c : cases) EXPECT_EQ(check_file_type(c.path), c.type) << c.path;
  // A path without "." is typed by the whole path: a file named "j" in the
  // working folder is a picture.
  fs::path old = fs::current_path();
  // The relative names below are looked up in the working folder, so it has to be the one that
  // holds "j" and "noext".
  fs::current_path(dir);
  EXPECT_EQ(check_file_type("j"), "image");
  EXPECT_EQ(check_file_type("noext"), "other");
  // Put back before TearDown deletes the folder; otherwise the process would be left in a folder
  // that is gone.
  fs::current_path(old);
  EXPECT_TRUE(is_file_exists(p("a.png")));
  EXPECT_FALSE(is_file_exists(dir.string()));
  // The length of 3 keeps the zero byte and the "b" inside the string; built from the literal
  // alone it would end after "a".
  EXPECT_FALSE(is_file_exists(std::string("a\0b", 3)));
}

TEST(Texts, RemoveAtName) {
  // The one character that ends a mention, given as its UTF-8 bytes because it can hardly be told
  // from a blank on screen.
  const std::string sp = "\xE2\x80\x85";
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"@小王" + sp + "这个多少钱", "这个多少钱"},
      {"@小王" + sp, ""},
      {"你好@小王", "你好@小王"},
      {"你好" + sp + "在吗", "你好" + sp + "在吗"},
      {"@甲" + sp + "@乙" + sp + "发货了吗", "@甲" + sp + "发货了吗"},
      {"问一下@小王" + sp + "😀好的", "问一下😀好的"},
      {"＠小王" + sp + "全角", "＠小王" + sp + "全角"},
      // A later "@" (an address) does not hide the mention before it.
      {"@小王" + sp + "邮箱 a@b.com", "邮箱 a@b.com"},
  };
  // A mention runs from "@" to the separator, and without the separator nothing is removed. One
  // call takes out one mention: of two in a row the later goes, so "@甲" with its separator stays.
  for (auto& c : cases) EXPECT_EQ(remove_at_name(c.in), c.out) << c.in;
}

TEST(Texts, LinePatternsWithUnicodeDigits) {
  struct Case {
    std::string in;
    bool date_time;
  };
  const Case dt[] = {
      {"2024-05-01 12:30:45", true}, {"张三 09:05", true},  {"１２：３０", false},  // full-width colon is no ":"
      {"１２:３０", true},          {"12:3", false},       {"第一行\n12:30", false},
      {"٠١:٢٣ 阿拉伯数字", true},    {"", false},           {"1:30", false},
  };
  // Two digits are needed on either side of the colon, so "1:30" and "12:3" fail. Digits of other
  // scripts count, and other text may come first, but a time that stands only on the second line
  // is not seen.
  for (auto& c : dt) EXPECT_EQ(check_date_time_format(c.in), c.date_time) << c.in;

  struct Deal {
    std::string in;
    bool ok;
  };
  // The whole text must be the prefix followed by at least one digit. A single line feed at the
  // end is let through; a second one, a blank or a letter is not.
  const Deal deals[] = {
      {"订单号123456", true}, {"订单号１２３", true},  {"订单号123\n", true}, {"订单号123\n\n", false},
      {"订单号", false},      {"订单号\n", false},     {"订单号12a", false},   {" 订单号12", false},
      {"订单号12 ", false},   {"订单编号12", false},
  };
  for (auto& c : deals) EXPECT_EQ(check_doudian_deal_number(c.in), c.ok) << c.in;
}

TEST(Texts, TruthValues) {
  for (const char* t : {"True", "TRUE", "true", "tRuE"}) EXPECT_TRUE(check_bool_str(t)) << t;
  // Only the word itself counts, in any mix of case. Nothing is trimmed, so a blank before or
  // after it makes the value false, and "1" and "yes" are not taken as true.
  for (const char* f : {"False", "", " True", "true ", "1", "yes", "真"}) EXPECT_FALSE(check_bool_str(f)) << f;

  using nlohmann::json;
  for (const json& v : {json(nullptr), json(false), json(0), json(0.0), json(""), json::array(), json::object()})
    EXPECT_FALSE(check_not_empty(v)) << v.dump();
  // Emptiness goes by type: the number 0 is empty, but the string "0" and an array that holds a 0
  // are not.
  for (const json& v : {json(true), json(1), json(-0.5), json("0"), json::array({0}), json{{"a", 1}}})
    EXPECT_TRUE(check_not_empty(v)) << v.dump();
}

TEST(Texts, RandomStrings) {
  std::string s = generate_random_string(200);
  EXPECT_EQ(s.size(), 200u);
  // Checks only that no character falls outside letters and digits; how evenly they are drawn is
  // not tested.
  EXPECT_EQ(s.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789"), std::string::npos);
  EXPECT_EQ(generate_random_string(0), "");
}

TEST(OpenUrl, OnlyWebAddressesReachTheOpenerAsOneArgument) {
  struct Case {
    const char* url;
    bool ok;
  };
  const Case cases[] = {
      {"https://example.com/a?b=1&c=2", true}, {"HTTP://example.com", true}, {"http://", false},
      {"file:///etc/passwd", false},           {"javascript:alert(1)", false}, {"-h", false},
      {"https://a.com/ b", false},             {"https://a.com/\n", false},  {"", false},
      {"ftp://a.com", false},                  {"http:///x", false},
  };
  for (auto& c : cases) EXPECT_EQ(is_openable_url(c.url), c.ok) << c.url;

  // The opener gets the address as one argument, shell characters and all.
  fs::path dir = fs::path(testing::TempDir()) / ("tools_open_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  fs::path script = dir / "opener.sh", out = dir / "args";
  // The script writes the number of its arguments, then each argument followed by "|". It writes
  // to a .tmp file and renames it, so the wait below cannot find a half-written one. The stream is
  // a temporary and closes at the end of this statement, before the script is run.
  std::ofstream(script) << "#!/bin/sh\nprintf '%s|' \"$#\" \"$@\" > " << out.string() << ".tmp\nmv " << out.string()
                        << ".tmp " << out.string() << "\n";
  fs::permissions(script, fs::perms::owner_all);
  set_url_opener(script.string());
  // Sent ahead of the good address: were it passed on, the opener would run for it too and could
  // record it in place of the expected text.
  open_url("file:///etc/passwd");
  // A shell would run, split or unquote parts of this; all of it must arrive unchanged.
  const std::string url = "https://example.com/a?q=$(id);b&c|d'e\"f";
  open_url(url);
  // Waits about five seconds at the longest. If the file never comes, the text read is empty and
  // the comparison fails.
  for (int i = 0; i < 5000 && !fs::exists(out); ++i) usleep(1000);  // the opener runs on its own
  std::stringstream got;
  got << std::ifstream(out).rdbuf();
  EXPECT_EQ(got.str(), "1|" + url + "|");
  // The setting outlives this test, and the script it names is deleted on the next line.
  set_url_opener("xdg-open");
  fs::remove_all(dir);
}

namespace {

struct ErrorLog : ::testing::Test {
  // Static because SetUpTestSuite runs before any fixture object exists. Both tests share this
  // home and use different days, so their files do not meet.
  static fs::path home;
  static void SetUpTestSuite() {
    home = fs::path(testing::TempDir()) / ("tools_xdg_" + std::to_string(::getpid()));
    fs::remove_all(home);
    ::setenv("XDG_DATA_HOME", home.c_str(), 1);
  }
  static void TearDownTestSuite() { fs::remove_all(home); }
  // Reads in binary, so line feeds and UTF-8 are compared byte for byte. A file that is missing
  // reads as an empty string.
  static std::string read(const fs::path& p) {
    std::stringstream s;
    s << std::ifstream(p, std::ios::binary).rdbuf();
    return s.str();
  }
};
fs::path ErrorLog::home;

}  // namespace

TEST_F(ErrorLog, DailyFileOnlyEverAppends) {
  fs::path log = erro_path();
  EXPECT_EQ(log, home / "lanqi" / "lanqiAI" / "data" / "log");
  EXPECT_EQ(erro_file_name(local(2025, 3, 7, 10, 0)), "2025年03月07日.e");

  // While the folder is missing both attempts fail and the caller hears of it.
  fs::remove_all(log);
  // Two seconds before midnight, so the advance of three seconds further down lands on 8 March at
  // 00:00:01.
  lq::FakeClock clock(local(2025, 3, 7, 23, 59, 58));
  EXPECT_THROW(save_erro("x", clock), std::system_error);

  fs::create_directories(log);
  // Content from before the first call; it must still stand at the start of the file after both
  // appends.
  std::ofstream(log / "2025年03月07日.e") << "earlier\n";
  save_erro("KeyError: '客户'\nTraceback 😀\n", clock);
  save_erro("second", clock);
  // Each saved text gets a line feed after it. The first one already ends in its own, which is why
  // an empty line comes before "second".
  EXPECT_EQ(read(log / "2025年03月07日.e"), "earlier\nKeyError: '客户'\nTraceback 😀\n\nsecond\n");

  clock.advance(std::chrono::seconds(3));  // just after midnight
  save_erro("next day", clock);
  EXPECT_EQ(read(log / "2025年03月08日.e"), "next day\n");
  // The older file has kept its size, so nothing of the new day went into it.
  EXPECT_EQ(read(log / "2025年03月07日.e").size(), std::string("earlier\nKeyError: '客户'\nTraceback 😀\n\nsecond\n").size());
}

TEST_F(ErrorLog, ARefusedFileIsNeverTruncated) {
  // A folder in the file's place refuses every open, also for root.
  fs::path log = erro_path();
  fs::create_directories(log);
  lq::FakeClock clock(local(2025, 4, 1, 8, 0));
  // Named from the same clock that save_erro is given, so the folder stands exactly where the log
  // would be opened.
  fs::path f = log / erro_file_name(clock.now());
  fs::create_directories(f);  // cannot be opened for writing
  EXPECT_THROW(save_erro("lost?", clock), std::system_error);
  // The failed save must neither remove what is in the way nor put a file there.
  EXPECT_TRUE(fs::is_directory(f));
  fs::remove_all(f);
}
