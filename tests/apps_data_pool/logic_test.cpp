// The knowledge-base windows' rules without a display: keyword texts, the
// relation list a table saves, the default knowledge base written into two
// lists, new names, the panel's list size and result messages.
#include "apps/data_pool/logic.h"

#include <gtest/gtest.h>

namespace {

using namespace lq::apps::data_pool;

TEST(KeyWords, TrimmedOfSpacesLineFeedsAndFullWidthCommasThenCommasTurned) {
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"退款,退货", "退款，退货"},
      {"，退款,退货,", "退款，退货，"},          // the trailing "," stays, as "，"
      {" \n，退款，退货 ， \n", "退款，退货"},  // every kind at both ends
      {"退款, 退货", "退款， 退货"},              // a space after a comma stays
      {"   ", ""},
      {"，，", ""},
      {"\t退款\r", "\t退款\r"},  // only spaces, line feeds and "，" are trimmed
  };
  for (const auto& c : cases) EXPECT_EQ(normalize_key_words(c.in), c.out) << c.in;
}

TEST(Relations, TheSavedListKeepsCompleteRowsInOrderWithTheirKeys) {
  const ojson datasets = ojson::parse(R"([
    {"dataset_name": "售后", "api_key": "k-first"},
    {"dataset_name": "女装", "api_key": "k-dress"},
    {"dataset_name": "售后", "api_key": "k-later"}])");
  std::vector<RelationRow> rows = {
      {"默认", "女装", "", ""},                        // title only
      {"", "售后", "", "，退款,退货,"},                // keywords only; the later key
      {"标题", "", "", "退款"},                        // no knowledge base: left out
      {"", "女装", "格式", ""},                        // neither title nor keywords: left out
      {"", "", "", ""},                                // emptied row: left out
      {" 带空格的标题 ", "不存在的库", "\u3000格式 \n", ""},  // unknown base: empty key
      {"", "女装", "", "   "},                         // keywords of spaces only count as typed
      {"默认", "女装", "", ""},                        // duplicates stay
  };
  ojson saved = relations_from_rows(rows, datasets);
  ASSERT_EQ(saved.size(), 5u) << saved.dump();
  EXPECT_EQ(saved[0], ojson::parse(R"({"full_title": "默认", "dataset_name": "女装", "format_title": "",
                                        "key_words": "", "api_key": "k-dress"})"));
  EXPECT_EQ(saved[1]["key_words"], "退款，退货，");
  EXPECT_EQ(saved[1]["api_key"], "k-later");
  EXPECT_EQ(saved[2]["full_title"], " 带空格的标题 ");  // titles are not trimmed
  EXPECT_EQ(saved[2]["format_title"], "格式");          // format titles are, of any white space
  EXPECT_EQ(saved[2]["api_key"], "");
  EXPECT_EQ(saved[3]["key_words"], "");
  EXPECT_EQ(saved[4], saved[0]);
  // The keys in the order the table writes them.
  std::vector<std::string> keys;
  for (auto it = saved[0].begin(); it != saved[0].end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"full_title", "dataset_name", "format_title", "key_words", "api_key"}));
}

TEST(Relations, TheDefaultRowNeedsOnlyItsKnowledgeBase) {
  const ojson datasets = ojson::parse(R"([{"dataset_name": "默认库", "api_key": "k"}])");
  std::vector<RelationRow> rows = {{"", "默认库", "", ""}, {"", "默认库", "", "退款"}};
  ojson kept = relations_from_rows(rows, datasets, true);
  ASSERT_EQ(kept.size(), 2u);
  EXPECT_EQ(kept[0]["api_key"], "k");
  // Any other row, and a default row without a knowledge base, need more.
  EXPECT_EQ(relations_from_rows(rows, datasets, false).size(), 1u);
  rows[0].dataset_name.clear();
  rows[0].full_title = "标题";
  ojson without = relations_from_rows(rows, datasets, true);
  ASSERT_EQ(without.size(), 1u);
  EXPECT_EQ(without[0]["key_words"], "退款");
}

TEST(Relations, RowsReadFromRecordsWhateverTheirKeyOrder) {
  RelationRow r = row_of(ojson::parse(
      R"({"api_key": "k", "key_words": "退款", "format_title": "裙", "dataset_name": "售后", "full_title": "标题"})"));
  EXPECT_EQ(r.full_title, "标题");
  EXPECT_EQ(r.dataset_name, "售后");
  EXPECT_EQ(r.format_title, "裙");
  EXPECT_EQ(r.key_words, "退款");
  RelationRow odd = row_of(ojson::parse(R"({"dataset_name": 3})"));
  EXPECT_EQ(odd.dataset_name, "");
}

TEST(DefaultDataset, FirstChoiceCreatesBothItemsLaterChoicesChangeOnlyNameAndKey) {
  const ojson dress = ojson::parse(R"({"dataset_name": "女装", "api_key": "k-dress", "app_id": "a"})");
  const ojson after = ojson::parse(R"({"dataset_name": "售后", "api_key": "k-after"})");

  DefaultLists first = with_default_dataset(ojson::array(), nullptr, dress);
  EXPECT_EQ(first.goods_settings, ojson::parse(R"([{"full_title": "默认知识库（未指定的情况下对接该知识库）",
      "format_title": "默认知识库", "dataset_name": "女装", "key_words": "", "api_key": "k-dress"}])"));
  EXPECT_EQ(first.default_datasets,
            ojson::parse(R"([{"nick_name": "未指定时使用", "dataset_name": "女装", "api_key": "k-dress"}])"));

  // Item 0 keeps its title and keywords, the other items stay as they are.
  ojson goods = ojson::parse(R"([{"full_title": "我的默认", "dataset_name": "女装", "format_title": "F",
      "key_words": "退款", "api_key": "k-dress", "extra": 1}, {"full_title": "t", "dataset_name": "女装"}])");
  ojson defaults = ojson::parse(R"([{"nick_name": "未指定时使用", "dataset_name": "女装", "api_key": "k-dress"},
      {"nick_name": "店铺A", "dataset_name": "女装", "api_key": "k-dress"}])");
  DefaultLists second = with_default_dataset(goods, defaults, after);
  ojson want_goods = goods;
  want_goods[0]["dataset_name"] = "售后";
  want_goods[0]["api_key"] = "k-after";
  ojson want_defaults = defaults;
  want_defaults[0]["dataset_name"] = "售后";
  want_defaults[0]["api_key"] = "k-after";
  EXPECT_EQ(second.goods_settings, want_goods);
  EXPECT_EQ(second.default_datasets, want_defaults);
  EXPECT_EQ(goods[0]["dataset_name"], "女装");  // the inputs are not touched
}

TEST(DefaultDataset, ChooserTextAndLookUp) {
  EXPECT_EQ(default_choice_text(ojson::array()), "请选择默认知识库");
  EXPECT_EQ(default_choice_text(nullptr), "请选择默认知识库");
  EXPECT_EQ(default_choice_text(ojson::parse(R"([{"dataset_name": ""}])")), "请选择默认知识库");
  EXPECT_EQ(default_choice_text(ojson::parse(R"([{"dataset_name": "已删除的库"}])")), "已删除的库");
  const ojson datasets = ojson::parse(R"([{"dataset_name": "A", "api_key": "1"}, {"dataset_name": "A", "api_key": "2"}])");
  EXPECT_EQ(find_dataset(datasets, "A")->at("api_key"), "1");  // the first of that name
  EXPECT_FALSE(find_dataset(datasets, "a"));
  EXPECT_EQ(dataset_names(datasets), (std::vector<std::string>{"A", "A"}));
}

TEST(Creation, NamesMustBeNewAndNotEmptyModelsFallBackToTheFirst) {
  const ojson datasets = ojson::parse(R"([{"dataset_name": "售后库"}])");
  EXPECT_FALSE(dataset_name_ok("", datasets));
  EXPECT_FALSE(dataset_name_ok("售后库", datasets));
  EXPECT_TRUE(dataset_name_ok("售后库 ", datasets));  // compared exactly, sent as typed
  EXPECT_TRUE(dataset_name_ok("   ", datasets));
  EXPECT_TRUE(dataset_name_ok("任意", nullptr));

  const ojson models = ojson::parse(R"([{"name": "标准", "model": "m-std"}, {"name": "高级", "model": "m-pro"}])");
  EXPECT_EQ(model_id_for(models, "高级"), "m-pro");
  EXPECT_EQ(model_id_for(models, "没有这个"), "m-std");
  EXPECT_EQ(model_id_for(ojson::array(), "标准"), "");
}

TEST(Display, ListSizeByScaleClass) {
  struct Case {
    int scale, width, height;
  };
  const Case cases[] = {{100, 360, 118}, {96, 360, 118}, {104, 360, 118}, {95, 360, 100}, {105, 360, 100},
                        {125, 450, 125}, {150, 550, 140}, {176, 600, 158}, {200, 700, 170}, {300, 360, 100}};
  for (const auto& c : cases) {
    PoolSize s = pool_size(c.scale);
    EXPECT_EQ(s.width, c.width) << c.scale;
    EXPECT_EQ(s.height, c.height) << c.scale;
  }
}

TEST(Display, TooltipsAndWheel) {
  EXPECT_EQ(pool_tooltip(ojson::parse(R"({"dataset_name": "A", "description": "说明"})")), "说明");
  EXPECT_EQ(pool_tooltip(ojson::parse(R"({"dataset_name": "A", "description": ""})")), "");
  EXPECT_EQ(pool_tooltip(ojson::parse(R"({"dataset_name": "A"})")), "A");
  EXPECT_EQ(pool_wheel_units(120), -10);
  EXPECT_EQ(pool_wheel_units(-240), 20);
  EXPECT_EQ(pool_wheel_units(60), -5);
  EXPECT_EQ(pool_wheel_units(-13), 1);  // -(−13/120)·10 = 1.08, cut toward zero
  EXPECT_EQ(pool_wheel_units(11), 0);
}

TEST(Results, FailuresShowTheServicesMessageOrTheFallback) {
  EXPECT_EQ(failure_message(ojson::parse(R"({"code": 0, "msg": "登录已过期"})"), kSaveFailed), "登录已过期");
  EXPECT_EQ(failure_message(false, kSaveFailed), "保存失败，请检查网络后重试");
  EXPECT_EQ(failure_message(ojson::parse(R"({"code": 0})"), kSaveFailed), kSaveFailed);
  EXPECT_EQ(failure_message(ojson::parse(R"({"code": -1, "msg": ""})"), kCreateFailed), "创建失败，请检查网络");
}

}  // namespace
