// The plain rules of the platform reception settings windows.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "apps/platform_settings/logic.h"

namespace lq::apps::platform_settings {
namespace {

// Heights move in steps instead of growing with each row: up to two rows give 100, three and five
// give 200, six give 300. Forty rows still give 300, so a long table stops growing.
TEST(PlatformSettingsLogic, TableHeightByRows) {
  const std::pair<size_t, int> cases[] = {{0, 100}, {1, 100}, {2, 100}, {3, 200}, {5, 200}, {6, 300}, {40, 300}};
  for (auto [rows, px] : cases) EXPECT_EQ(table_height(rows), px) << rows;
}

// Each web switch matters for its own platform alone: the second argument belongs to 拼多多, the
// third to 抖店. 千牛 keeps its own notice even with both on.
TEST(PlatformSettingsLogic, NoticeByPlatformAndWebSwitches) {
  const std::string general = "不同的店铺使用不同的默认知识库";
  // A search with rfind from position 0 can match nowhere but at the start, so 0 means the notice
  // begins with this text. The rest of the wording is left open.
  EXPECT_EQ(platform_notice("千牛", true, true).rfind("接待千牛必须依次填入", 0), 0u);
  EXPECT_EQ(platform_notice("拼多多", false, true).rfind("推荐接待拼多多网页版，接待非网页版必须", 0), 0u);
  EXPECT_EQ(platform_notice("抖店", true, false).rfind("推荐接待抖店网页版，接待非网页版必须", 0), 0u);
  // With its own switch on, 拼多多 or 抖店 falls back to the general text, the same one that platforms
  // without a web switch get.
  for (auto [p, pdd, dd] : {std::tuple{"拼多多", true, false}, std::tuple{"抖店", false, true},
                            std::tuple{"京东", false, false}, std::tuple{"闲鱼", false, false}})
    EXPECT_EQ(platform_notice(p, pdd, dd).rfind(general, 0), 0u) << p;
}

TEST(PlatformSettingsLogic, CountsAreWholeNumbersAsTyped) {
  // An empty optional means "not a whole number", which keeps it apart from a typed 0. Signs are
  // accepted, so -1 is read as a number here and has to be refused by a range check elsewhere. In
  // the full-width case the escape takes four hex digits, so the 3 after it is the typed digit.
  const std::pair<const char*, std::optional<long long>> cases[] = {
      {"4", 4},           {" 4 ", 4},           {"\t+7\n", 7},       {"0", 0},
      {"-1", -1},         {"\u30003\u3000", 3}, {"", std::nullopt},  {" ", std::nullopt},
      {"3.5", std::nullopt}, {"abc", std::nullopt}, {"+", std::nullopt}, {"1 2", std::nullopt}};
  for (auto& [text, want] : cases) EXPECT_EQ(read_count(text), want) << text;
  // Far beyond any count, without overflowing.
  auto huge = read_count("99999999999999999999999");
  // Stops the test here when nothing was read, since the next line dereferences the optional.
  ASSERT_TRUE(huge);
  // The exact value for a number too long for long long is left open; it must merely stay above
  // the limit, so that a range check still refuses it.
  EXPECT_GT(*huge, kMaxWindows);
  EXPECT_EQ(bad_window_count_message("拼多多"), "请填写正确的拼多多多开数量！");
  EXPECT_EQ(bad_window_count_message("闲鱼"), "请填写正确的闲鱼多开数量！");
  EXPECT_EQ(bad_window_count_message("千牛"), "");
}

TEST(PlatformSettingsLogic, AccountRowsBecomeDefaultKnowledgeBases) {
  // K1 appears twice on purpose: the later entry's key, k1, must win over k1-old.
  const ojson datasets = ojson::parse(R"([
    {"dataset_name": "K1", "api_key": "k1-old"},
    {"dataset_name": "K2", "api_key": "k2"},
    {"dataset_name": "K1", "api_key": "k1"}])");
  // The default row, then: 客服A/K1, an empty nickname, an empty knowledge
  // base, 客服A/K2, a knowledge base nobody has, blanks as a nickname.
  const std::vector<AccountRow> rows = {
      {"未指定时使用", ""}, {"客服A", "K1"}, {"", "K1"}, {"客服B", ""}, {"客服A", "K2"}, {"客服C", "无此库"}, {" ", "K2"}};
  // Rows lacking a nickname or a knowledge base are dropped, except the default row, which stays
  // with both fields empty. The unknown 无此库 is kept with an empty key, and a nickname of one blank
  // counts as filled in.
  ojson list = build_default_datasets(rows, datasets);
  EXPECT_EQ(list, ojson::parse(R"([
    {"nick_name": "未指定时使用", "dataset_name": "", "api_key": ""},
    {"nick_name": "客服A", "dataset_name": "K1", "api_key": "k1"},
    {"nick_name": "客服A", "dataset_name": "K2", "api_key": "k2"},
    {"nick_name": "客服C", "dataset_name": "无此库", "api_key": ""},
    {"nick_name": " ", "dataset_name": "K2", "api_key": "k2"}])"));
  // The default row is left out of the joined names, while repeated nicknames and the blank one
  // stay, one for each remaining entry.
  EXPECT_EQ(pdd_name_of(list), "客服A，客服A，客服C， ");
  EXPECT_EQ(pdd_name_of(build_default_datasets({{"未指定时使用", "K1"}}, datasets)), "");
}

TEST(PlatformSettingsLogic, TitleLinksTrimTitlesKeepLinksAndRenumber) {
  // A row needs a title that is not blank after trimming and a link that is not empty. So T恤 with
  // no link goes, while 裤子 with a link of one space stays and becomes number 2.
  const std::vector<LinkRow> rows = {{"  连衣裙\u3000", " /item?id=9 "}, {"\u3000 ", "x"}, {"T恤", ""},
                                     {"", ""},                        {"裤子", " "}};
  EXPECT_EQ(build_title_links(rows), ojson::parse(R"([
    {"no": "1", "format_title": "连衣裙", "link": " /item?id=9 "},
    {"no": "2", "format_title": "裤子", "link": " "}])"));
  EXPECT_EQ(build_title_links({}), ojson::array());
}

TEST(PlatformSettingsLogic, WeChatFilterListsShownAndReadBack) {
  EXPECT_EQ(show_filter_list({"群1", "群2"}), "群1，群2");
  EXPECT_EQ(show_filter_list({}), "");
  const std::pair<const char*, Texts> cases[] = {
      {"群1，群2", {"群1", "群2"}},
      {"群1,群2", {"群1", "群2"}},
      {",,群1,,群2,", {"群1", "群2"}},
      {"，群1，， 群2，", {"群1", " 群2"}},  // blanks stay part of the item
      {"a,b，c", {"a,b", "c"}},             // a full-width comma decides the separator
      {"  ", {"  "}},
      {"群1，群1", {"群1", "群1"}},
      {"", {}}};
  // Empty pieces between separators vanish, but duplicates and blanks survive. An ASCII comma
  // splits the text when it holds no full-width one.
  for (auto& [text, want] : cases) EXPECT_EQ(read_filter_list(text), want) << text;
  EXPECT_EQ(read_filter_list(show_filter_list({"群 1", "群2"})), (Texts{"群 1", "群2"}));
}

TEST(PlatformSettingsLogic, FilterItemsTheSettingsStringCannotCarry) {
  // The first item holding an ASCII comma or @ is returned, so that the message can name it. Their
  // full-width forms are allowed.
  EXPECT_EQ(unstorable_filter_item({"群1", "a,b"}), "a,b");
  EXPECT_EQ(unstorable_filter_item({"@小蓝"}), "@小蓝");
  EXPECT_EQ(unstorable_filter_item({"群＠一", "群，二", "小蓝"}), std::nullopt);
  EXPECT_EQ(unstorable_filter_item({}), std::nullopt);
}

}  // namespace
}  // namespace lq::apps::platform_settings
