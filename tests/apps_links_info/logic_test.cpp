// The plain rules of the product-information windows.
#include <gtest/gtest.h>

#include <stdexcept>

#include "apps/links_info/logic.h"

namespace {

using namespace lq::apps::links_info;
using ojson = nlohmann::ordered_json;

// Calls the title, paging, search, numbering and sheet functions directly on JSON values and
// in-memory sheets, without a window or a service. Typed text goes through clean_titles to
// split_titles, which yields the kind of list kept under format_titles; titles_text joins such a
// list again with the full-width comma. The library functions work on arrays of such entries,
// while link_rows returns its cleaned titles as one text.
TEST(LinksInfoLogic, TitlesAsTypedAndAsStored) {
  struct Case {
    const char* typed;
    const char* cleaned;
    const char* list;
  };
  const Case cases[] = {
      {"a,b，c", "a，b，c", R"(["a", "b", "c"])"},
      {",a，", "a", R"(["a"])"},
      {"a， b", "a， b", R"(["a", " b"])"},
      {"a，，b", "a，，b", R"(["a", "", "b"])"},
      {" \n*\n ", "*", R"(["*"])"},
      {"\ta\t", "\ta\t", R"(["\ta\t"])"},  // only spaces, line feeds and commas are trimmed
  };
  for (const auto& c : cases) {
    EXPECT_EQ(clean_titles(c.typed), c.cleaned) << c.typed;
    // The split trims nothing itself: "a， b" keeps its space and gives " b", and "a，，b" keeps an
    // empty middle title.
    EXPECT_EQ(split_titles(clean_titles(c.typed)), ojson::parse(c.list)) << c.typed;
  }
  EXPECT_EQ(titles_text(ojson::parse(R"({"format_titles": ["x", "y"]})")), "x，y");
}

TEST(LinksInfoLogic, PagesSearchAndNumbers) {
  ojson list = ojson::array();
  // One element more than a page of 25, so page 2 holds only the value 25.
  for (int i = 0; i < 26; ++i) list.push_back(i);
  EXPECT_EQ(get_page_elements(list, 25, 1).size(), 25u);
  EXPECT_EQ(get_page_elements(list, 25, 2), ojson::array({25}));
  EXPECT_EQ(get_page_elements(list, 25, 9), ojson::array({25}));  // past the last: the last
  EXPECT_EQ(get_page_elements(ojson::array(), 25, 1), ojson::array());
  EXPECT_THROW(get_page_elements(ojson::object(), 25, 1), std::invalid_argument);
  EXPECT_THROW(get_page_elements(list, 0, 1), std::invalid_argument);
  EXPECT_THROW(get_page_elements(list, 25, 0), std::invalid_argument);

  const ojson library = ojson::parse(R"([
    {"format_titles": ["Apple", "pear"], "info": "fruit", "index": 0},
    {"format_titles": ["*"], "info": "shop", "index": 7},
    {"format_titles": ["car"], "info": "apple pie", "index": 3}])");
  auto indexes = [](const ojson& found) {
    std::vector<int> out;
    for (const auto& e : found) out.push_back(e["index"]);
    return out;
  };
  EXPECT_EQ(indexes(search_library(library, "apple")), (std::vector<int>{3}));  // case-sensitive
  EXPECT_EQ(indexes(search_library(library, "Apple")), (std::vector<int>{0}));
  // The joined text "Apple，pear" would contain this, so each title has to be matched separately.
  EXPECT_EQ(indexes(search_library(library, "e，p")), (std::vector<int>{}));     // not across titles
  EXPECT_EQ(indexes(search_library(library, "*")), (std::vector<int>{7}));
  EXPECT_EQ(indexes(search_library(library, "")), (std::vector<int>{3, 7, 0}));
  // The stored order 0, 7, 3 reversed; sorting by index would give 7, 3, 0 instead.
  EXPECT_EQ(indexes(newest_first(library)), (std::vector<int>{3, 7, 0}));
  // The next number is above every number in use, not only the last one's.
  EXPECT_EQ(next_index(library), 8);
  EXPECT_EQ(next_index(ojson::array()), 0);
  EXPECT_TRUE(is_duplicate(library, ojson::parse(R"(["Apple", "pear"])"), "fruit"));
  // The same titles in another order are a different entry.
  EXPECT_FALSE(is_duplicate(library, ojson::parse(R"(["pear", "Apple"])"), "fruit"));
}

TEST(LinksInfoLogic, SheetRows) {
  using lq::xlsx::Value;
  auto text = [](const std::string& s) { return std::optional<Value>(Value(s)); };
  lq::xlsx::Sheet sheet;
  sheet.rows = {{text("标题"), text("资料")},
                {text(",a,b，"), text("\u3000资料一\n")},
                {text("只有标题"), std::nullopt},
                {std::nullopt, text("只有资料")},
                {text("*"), text("店铺")}};
  SheetRows got = link_rows(sheet);
  EXPECT_FALSE(got.too_long);
  // The header and the two half-empty rows are dropped. ",a,b，" loses its outer commas and becomes
  // "a，b"; the ideographic space and the line feed around 资料一 go too.
  EXPECT_EQ(got.rows, (std::vector<LinkRow>{{"a，b", "资料一"}, {"*", "店铺"}}));

  // 500 and 3000 characters pass; one more stops the read.
  std::string t500, t3000;
  // The limits count characters: 标 takes three bytes in UTF-8, so these 500 make 1500 bytes.
  for (int i = 0; i < 500; ++i) t500 += "标";
  for (int i = 0; i < 3000; ++i) t3000 += "字";
  sheet.rows = {{text("h"), text("h")}, {text(t500), text(t3000)}};
  EXPECT_EQ(link_rows(sheet).rows.size(), 1u);
  sheet.rows.push_back({text("长的"), text(t3000 + "字")});
  got = link_rows(sheet);
  EXPECT_TRUE(got.too_long);
  // One over-long row discards the whole result, including the valid row read before it.
  EXPECT_TRUE(got.rows.empty());
  EXPECT_EQ(too_long_message(got.too_long_title),
            "长的的商品信息资料过长（商品信息超过了3000字，或者标题超过了500字），请适当修剪，或者分开成两条");

  // A number, or a sheet one column wide, cannot be read.
  sheet.rows = {{text("h"), text("h")}, {std::optional<Value>(Value(12.0)), text("x")}};
  EXPECT_THROW(link_rows(sheet), lq::xlsx::Error);
  sheet.rows = {{text("h")}, {text("a")}};
  EXPECT_THROW(link_rows(sheet), lq::xlsx::Error);
  // With no data row below it, a one-column header is an empty sheet and no error.
  sheet.rows = {{text("h")}};
  EXPECT_TRUE(link_rows(sheet).rows.empty());
}

}  // namespace
