// Choosing the knowledge base of a conversation.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "scripts/kb_choice.h"

namespace lq::scripts {
namespace {

using ojson = nlohmann::ordered_json;
using V = std::vector<std::string>;

ojson rel(const std::string& full, const std::string& fmt, const std::string& kw, const std::string& key,
          const std::string& ds) {
  return ojson{{"full_title", full}, {"dataset_name", ds}, {"format_title", fmt}, {"key_words", kw}, {"api_key", key}};
}

struct Fixture {
  ojson goods = ojson::array({rel("默认商品", "", "我要换货", "k-default", "默认库"),
                              rel("退换商品", "退换", "退货，换货", "k-return", "售后库"),
                              rel("混合", "", "退货,换货，发票", "k-mixed", "发票库"),
                              rel("无钥", "无钥短", "保修，维修", "", "空库"),
                              rel("无钥", "无钥短", "", "k-same-title", "同名库"),
                              rel("商品A", "A", "", "k-a", "A库")});
  ojson defaults = ojson::array({ojson{{"nick_name", "未指定时使用"}, {"dataset_name", "默认库"}, {"api_key", "k-default"}},
                                 ojson{{"nick_name", "小蓝"}, {"dataset_name", "账号库"}, {"api_key", ""}},
                                 ojson{{"nick_name", "小蓝"}, {"dataset_name", "账号库"}, {"api_key", "k-account"}}});
  ojson datasets = ojson::array({ojson{{"dataset_name", "售后库"}, {"model", "m1"}, {"system_prompt", "p1"}, {"dataset_id", "d1"}},
                                 ojson{{"dataset_name", "默认库"}, {"model", "m0"}, {"system_prompt", "p0"}, {"dataset_id", "d0"}},
                                 ojson{{"dataset_name", "A库"}, {"model", "ma"}, {"system_prompt", "pa"}, {"dataset_id", "da"}},
                                 ojson{{"dataset_name", "A库"}, {"model", "ma2"}, {"system_prompt", "pa2"}, {"dataset_id", "da2"}}});
};

TEST(KnowledgeBaseChoice, SourcesInOrder) {
  Fixture f;
  const auto& tester = profile(Platform::Tester);
  struct Case {
    const char* name;
    std::string question;
    V links;
    std::string myname;
    std::optional<std::string> key;
    V links_after;
    std::string model;
  };
  std::vector<Case> cases = {
      {"relation keyword", "我要换货", {}, "", "k-return", {"退换"}, "m1"},
      {"default relation keywords never match", "我要换货呀", {"别的"}, "", "k-return", {"别的", "退换"}, "m1"},
      {"mixed commas split at the full-width one", "我要发票", {}, "", "k-mixed", {"混合"}, "deepseek-chat"},
      {"keyword hit without key appends twice, then the same title with a key", "保修和维修", {}, "",
       "k-same-title", {"无钥短", "无钥短"}, "deepseek-chat"},
      {"last viewed product by display title", "你好", {"A"}, "", "k-a", {"A"}, "ma2"},
      {"last viewed product by full title", "你好", {"商品A"}, "", "k-a", {"商品A"}, "ma2"},
      {"only the last viewed product counts", "你好", {"A", "B"}, "", "k-default", {"A", "B"}, "m0"},
      {"reception account default", "你好", {}, "小蓝", "k-account", {}, "deepseek-chat"},
      {"default relation", "你好", {}, "别人", "k-default", {}, "m0"},
  };
  for (const auto& c : cases) {
    DatasetState st;
    V links = c.links;
    auto key = get_key(c.question, links, c.myname, f.goods, f.defaults, f.datasets, tester, st);
    EXPECT_EQ(key, c.key) << c.name;
    EXPECT_EQ(links, c.links_after) << c.name;
    EXPECT_EQ(st.model, c.model) << c.name;
  }
}

TEST(KnowledgeBaseChoice, NoKeyAndNoDefault) {
  Fixture f;
  f.goods[0]["api_key"] = "";
  DatasetState st;
  V links;
  EXPECT_EQ(get_key("你好", links, "", f.goods, f.defaults, f.datasets, profile(Platform::Tester), st), std::nullopt);
  V none;
  EXPECT_THROW(get_key("你好", none, "", ojson::array(), f.defaults, f.datasets, profile(Platform::Tester), st),
               std::out_of_range);
  EXPECT_EQ(profile(Platform::Tester).no_key_stop_info, "未设置默认知识库，请前往“知识库管理”中设置默认知识库");
  EXPECT_EQ(profile(Platform::WeChat).no_key_stop_info, "未设置默认知识库，请前往'知识库和商品关系设置'中设置默认知识库");
}

TEST(KnowledgeBaseChoice, DatasetNameKeptOnlyWhereThePlatformShowsIt) {
  Fixture f;
  for (Platform p : all_platforms()) {
    DatasetState st;
    st.dataset_name = "旧";
    get_system_prompt_from_dataset_name("A库", f.datasets, profile(p), st);
    EXPECT_EQ(st.model, "ma2");
    EXPECT_EQ(st.system_prompt, "pa2");
    EXPECT_EQ(st.dataset_id, "da2");
    const bool keeps = p != Platform::Pdd && p != Platform::DouDian;
    EXPECT_EQ(st.dataset_name, keeps ? "A库" : "旧") << profile(p).class_name;
    get_system_prompt_from_dataset_name("没有", f.datasets, profile(p), st);
    EXPECT_EQ(st.model, "ma2");
  }
}

}  // namespace
}  // namespace lq::scripts
