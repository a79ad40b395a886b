// The Pinduoduo web listener of the runner serves two windows of two
// reception accounts in one pass: each buyer is answered from the stand-in
// knowledge base set as its account's default, and each exchange is
// recorded under "拼多多 " + the account.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "adapters/factory/factory.h"
#include "adapters/pdd_web/pdd_pages.h"
#include "adapters/pdd_web/pdd_web.h"
#include "adapters/web_console/browser_desktop.h"
#include "adapters/web_console/fixture_server.h"
#include "runner/runner.h"
#include "standin_session.h"

namespace {

namespace pdd = lq::test::pdd;
using namespace std::chrono_literals;
using ojson = nlohmann::ordered_json;

// Drives the path from sign-in to the chat log against fixture pages. Both buyers ask the same
// question while each shop's knowledge base holds a different answer, so the reply text reveals
// which base was used. Accounts, cookies and defaults are set up first, the runner then works in
// the background while the test polls for two replies, and the results are checked after it has
// been shut down.
TEST(PddWebEndToEnd, TwoAccountsAnswerFromTheirOwnDefaultKnowledgeBases) {
  // The run below installs its own builder, so the program's factory is checked separately here.
  EXPECT_TRUE(lq::adapters::program_factory().pdd_web) << "the program builds the Pinduoduo web console";

  lq::test::StandinSession session("AA:BB:CC:DD:EE:05");
  lq::test::FixtureServer pages;
  pdd::serve(pages);
  const std::string shop_a = "甲旗舰店", shop_b = "乙专营店";
  for (const auto& [shop, buyer] : {std::pair{shop_a, "买家甲"}, std::pair{shop_b, "买家乙"}}) {
    pages.add_account(shop);
    pages.set_state(shop, {{"name", shop},
                           {"rows", ojson::array({{{"cls", "unreply"},
                                                   {"name", buyer},
                                                   {"msgs", {pdd::buyer_text("你们多久发货？")}}}})}});
  }
  lq::test::BrowserDesktop desktop;
  auto& log = session.log;
  {
    lq::Params& params = *session.params;
    ASSERT_EQ(session.sign_in(), "登录成功");

    // one knowledge base per account, each the account's default
    ojson defaults = *params.default_datasets.get();
    ASSERT_TRUE(defaults.is_array() && !defaults.empty());
    // Keeps just the first existing default; the loop appends one per shop, giving three entries.
    // The assertion above guards the index.
    defaults = ojson::array({defaults[0]});
    for (const auto& [shop, answer] : {std::pair{shop_a, "甲店当天发货"}, std::pair{shop_b, "乙店三天内发货"}}) {
      ojson made = params.creat_dataset(shop + "知识库", "deepseek-chat", "", "你是客服", "");
      ASSERT_EQ(made.value("code", 0), 1) << made.dump();
      const ojson& rec = made["user_dataset"];
      // The stored question is shorter than the buyer's "你们多久发货？", so equal text is not enough to
      // find it.
      params.add_qa_datas(rec.value("collection_id", ""),
                          ojson::array({{{"q", "多久发货"}, {"a", answer}}}));
      // nick_name is the same string as the account in mynames, which ties this default to its
      // shop.
      defaults.push_back({{"nick_name", shop}, {"dataset_name", rec.value("dataset_name", "")},
                          {"api_key", rec.value("api_key", "")}});
    }
    // The loop edited a copy, so the whole list is written back.
    params.default_datasets.set(defaults);

    params.mynames.set({shop_a, shop_b});
    for (const auto& shop : {shop_a, shop_b}) params.save_web_cookie(pdd::saved_cookies(shop), shop, "pddweb");
    params.reset_showing_drivers();
    // One window for each of the two accounts.
    params.pdd_count = 2;
    params.use_pdd_web = true;
    params.selected_platforms.set({"拼多多"});
    params.stop_flag = false;
    params.pause_flag = false;

    lq::runner::Runner::Options ro;
    // Captures desktop by reference; that is valid because desktop is declared outside this block
    // and outlives the runner.
    ro.factory.pdd_web = [&](lq::Params& p) -> std::unique_ptr<lq::adapters::WebConsoleAdapter> {
      lq::adapters::WebConsoleBase::Options opts;
      opts.browsers = desktop.factory();
      return std::make_unique<lq::adapters::PddWeb>(p, std::move(opts));
    };
    lq::runner::Runner runner(params, std::move(ro));
    runner.start();

    // Waits in real time, up to 2400 × 100 ms, about 240 seconds, and leaves as soon as two
    // replies are logged. A timeout falls through to the size assertion, which prints the probe.
    for (int i = 0; i < 2400 && pages.log("sent").size() < 2; ++i) std::this_thread::sleep_for(100ms);
    // what the registry and the pages showed, for a failure message
    std::string probe = params.showing_drivers().dump();
    // Collected before the stop, while the browsers can still be queried.
    for (auto* b : desktop.browsers()) probe += "\n" + b->current_url() + " " + b->execute_script("return document.body.innerHTML.slice(0, 400);").dump();
    params.stop("已为您停止接待");
    runner.shutdown();

    // Read again after shutdown, so a surplus third reply sent in the meantime would fail the
    // count.
    const auto sent = pages.log("sent");
    ASSERT_EQ(sent.size(), 2u) << ::testing::PrintToString(log->messages()) << probe;
    // The order is part of the check: accounts are served as listed in mynames.
    EXPECT_EQ(sent[0].value("account", ""), shop_a);
    EXPECT_EQ(sent[0].value("text", ""), "甲店当天发货");
    EXPECT_EQ(sent[1].value("account", ""), shop_b);
    EXPECT_EQ(sent[1].value("text", ""), "乙店三天内发货");
    auto messages = log->messages();
    EXPECT_NE(std::find(messages.begin(), messages.end(), "已开启拼多多网页版监听！"), messages.end());

    lq::utils::Db db = lq::utils::open_chatlog_db();
    // rowid order follows insertion, so the rows line up with the sent replies; the last step()
    // must find no third row.
    auto st = db.prepare("SELECT 客户名字, 所在平台, ai回复 FROM chatlog ORDER BY rowid");
    ASSERT_TRUE(st.step());
    EXPECT_EQ(st.opt_text(0).value_or(""), "买家甲");
    EXPECT_EQ(st.opt_text(1).value_or(""), "拼多多 " + shop_a);
    EXPECT_EQ(st.opt_text(2).value_or(""), "甲店当天发货");
    ASSERT_TRUE(st.step());
    EXPECT_EQ(st.opt_text(0).value_or(""), "买家乙");
    EXPECT_EQ(st.opt_text(1).value_or(""), "拼多多 " + shop_b);
    EXPECT_FALSE(st.step());
  }
}

}  // namespace
