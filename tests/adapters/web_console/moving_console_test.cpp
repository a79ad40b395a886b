// The three consoles' fixture pages moving under the program while it
// serves a buyer, in headless Chromium: the served conversation ends or
// stays listed while the console opens the next waiting one, or shows none,
// at the click that opened it, while the reply is typed or as a scenario's
// transfer dialog opens. A reply or a transfer reaches only the buyer it
// was meant for; a conversation that is no longer open is neither answered,
// handed over nor recorded, and a buyer still listed is served at a later
// pass.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "adapters/web_console/three_consoles.h"
#include "webdriver/client.h"

namespace {

using lq::test::ConsoleEnv;
using lq::test::FixtureServer;
using ojson = nlohmann::ordered_json;
using Names = std::vector<std::string>;
namespace pdd = lq::test::pdd;

const char* kShop = "测试店铺";

struct Buyer {
  std::string name, question;
};
// Listed from the top; the first is served first.
const std::vector<Buyer> kBuyers = {{"买家甲", "我要开发票"}, {"买家乙", "有优惠券吗"}};

std::string answer_to(const std::string& question) { return "关于“" + question + "”的回复"; }

// The agent every console lists in its transfer dialog, and a scenario rule
// that hands both buyers' questions over to it.
const char* kAgent = "售后B";
ojson handover_rule() {
  ojson rule = ojson::parse(R"({"no":1,"emo_content":"发票或优惠","key_words":"开发票，优惠券","trans_to":"",)"
                            R"("msg":"","number":"","notice":false,"night_time":[0,0,0,0],"night_reply":""})");
  rule["trans_to"] = std::string("人：") + kAgent;
  return rule;
}

// A console under test, and how its pages list a waiting buyer with one
// question, and one whose message the reader cannot read.
struct Subject {
  lq::test::ConsoleKind kind;
  std::function<ojson(const Buyer&)> row;
  std::function<ojson(const std::string&)> unreadable;
};

const Subject kSubjects[] = {
    {lq::test::three_consoles().at(0),
     [](const Buyer& b) {
       return ojson{{"cls", "unreply"}, {"name", b.name}, {"msgs", {pdd::buyer_text(b.question)}}};
     },
     [](const std::string& name) {
       return ojson{{"cls", "unreply"}, {"name", name}, {"msgs", {"<span>？</span>"}}};
     }},
    {lq::test::three_consoles().at(1),
     [](const Buyer& b) {
       return ojson{{"name", b.name}, {"wait", "1分钟"}, {"messages", {{{"kind", "text"}, {"text", b.question}}}}};
     },
     [](const std::string& name) {
       return ojson{{"name", name}, {"wait", "1分钟"}, {"messages", {{{"kind", "bare"}, {"html", "<span>？</span>"}}}}};
     }},
    {lq::test::three_consoles().at(2),
     // with a product panel: the console does not wait for one in vain
     [](const Buyer& b) {
       return ojson{{"name", b.name},
                    {"mark", "reply"},
                    {"panel", "商品C\n¥59.00"},
                    {"messages", {{{"kind", "text"}, {"text", b.question}}}}};
     },
     [](const std::string& name) {
       return ojson{{"name", name},
                    {"mark", "reply"},
                    {"messages", {{{"kind", "bare"}, {"html", "<div class=\"notice\">？</div>"}}}}};
     }},
};

void PrintTo(const Subject& s, std::ostream* os) { *os << s.kind.name; }

class MovingConsole : public ::testing::TestWithParam<Subject> {
 protected:
  void SetUp() override {
    env = std::make_unique<ConsoleEnv>();
    console = lq::test::start_console(*env, GetParam().kind, kShop, {{"name", kShop}});
    // Each buyer's own answer: the model sees only the conversation read.
    env->remote->answer = [](const lq::scripts::testing::FakeRemote::Ask& a) {
      const ojson doc = ojson::parse(a.msg, nullptr, false);
      const std::string reply = answer_to(doc.is_object() ? doc.value("gust_question", "") : "");
      return ojson{{"code", 1}, {"msg", "ok"}, {"result", {{"ai_reply", reply}, {"quote", ojson::array()}}}};
    };
  }
  void TearDown() override {
    console.reset();
    env.reset();
  }
  lq::webdriver::Edge& browser() { return *console->drivers.at(0); }
  std::string box_text() {
    const ojson value = browser().execute_script("return document.querySelector('textarea').value;", ojson::array());
    return value.get<std::string>();
  }

  std::unique_ptr<ConsoleEnv> env;
  std::unique_ptr<lq::adapters::WebConsoleBase> console;
};

// The first buyer's conversation moves in each of these ways during the
// first pass, which answers each buyer, or hands each over to an agent by a
// scenario rule; then passes run until nobody waits.
TEST_P(MovingConsole, AReplyOrTransferReachesOnlyItsBuyerAndAClosedConversationIsNotServed) {
  struct Case {
    const char* what;
    ojson move;
    bool transfers;        // a scenario rule hands every buyer over (nobody is answered)
    bool asked;            // the first pass asked the model (it read a conversation)
    bool typed;            // ... and typed the reply, or into the transfer dialog, before the console moved
    std::string seen;      // what the page showed open instead
    Names served;          // answered or handed over, in the order they are served
  };
  const auto move = [](const char* on, bool end, const char* to) {
    return ojson{{"on", on}, {"end", end}, {"to", to}};
  };
  const std::vector<Case> cases = {
      {"switched while typed, the first still listed", move("type", false, "next"), false, true, true, "买家乙",
       {"买家甲", "买家乙"}},
      {"ended while typed, the next opened", move("type", true, "next"), false, true, true, "买家乙", {"买家乙"}},
      // what it read was the next buyer's: refused before anything is typed
      {"switched as it opened", move("open", false, "next"), false, true, false, "买家乙", {"买家甲", "买家乙"}},
      {"closed while typed", move("type", true, "none"), false, true, true, "", {"买家乙"}},
      // an empty read of a closed conversation: no "你好" for it
      {"closed as it opened", move("open", true, "none"), false, false, false, "", {"买家乙"}},
      {"flickered as it opened", move("open", false, "none"), false, false, false, "", {"买家甲", "买家乙"}},
      // the dialog opened for the next buyer: refused before the agent is taken, the dialog closed
      {"switched as the transfer opened, the first still listed", move("transfer", false, "next"), true, true, true,
       "买家乙", {"买家甲", "买家乙"}},
      {"ended as the transfer opened, the next opened", move("transfer", true, "next"), true, true, true, "买家乙",
       {"买家乙"}},
      // what it read was the next buyer's: refused before the dialog opens
      {"switched as it opened, to be transferred", move("open", false, "next"), true, true, false, "买家乙",
       {"买家甲", "买家乙"}},
  };
  const Subject& s = GetParam();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    env->reset();
    env->params->open_emo = c.transfers;
    env->params->emo_settings.set(c.transfers ? ojson::array({handover_rule()}) : ojson::array());
    ojson rows = ojson::array();
    for (const Buyer& b : kBuyers) rows.push_back(s.row(b));
    env->server.set_state(kShop, {{"name", kShop}, {"rows", rows}, {"agents", {kAgent}}, {"move", c.move}});
    FixtureServer::render(browser());
    env->server.update_state(kShop, [](ojson& st) { st.erase("move"); });  // the page holds it: once

    lq::webdriver::CommandCounter counter(browser());
    console->check();
    const auto cmds = counter.commands();
    const bool typed = std::any_of(cmds.begin(), cmds.end(), [](const std::string& cmd) {
      return cmd.size() > 6 && cmd.compare(cmd.size() - 6, 6, "/value") == 0;
    });
    ASSERT_EQ(env->server.log("move").size(), 1u);
    EXPECT_EQ(!env->remote->asks.empty(), c.asked);
    EXPECT_EQ(typed, c.typed);
    EXPECT_TRUE(env->server.log("sent").empty()) << "nothing went to anybody";
    EXPECT_TRUE(env->server.log("transfer").empty()) << "nobody was handed over";
    EXPECT_TRUE(env->records.empty());
    EXPECT_EQ(box_text(), "");
    // A transfer dialog is closed as it was opened (each page logs one
    // click "transfer-..." for either), or never opened at all.
    const Names clicks = env->server.texts("click", "what");
    EXPECT_EQ(std::count_if(clicks.begin(), clicks.end(), [](const std::string& w) { return w.rfind("transfer-", 0) == 0; }),
              c.transfers && c.typed ? 2 : 0);
    const std::string detail = c.seen.empty() ? "（当前没有打开的会话）" : "（当前打开的是“" + c.seen + "”）";
    const std::string undone = c.transfers ? "，本次未转交其会话" : "，本次未向其发送回复";
    EXPECT_EQ(env->lines_with("客户“买家甲”的会话已不在页面上打开" + detail + undone).size(), 1u);
    EXPECT_EQ(env->lines_with("会话已不在页面上打开").size(), 1u);

    for (int pass = 0; pass < 3; ++pass) console->check();

    // Exactly one reply for each buyer answered, holding the answer to their
    // own question, and sent while their conversation was open; or exactly
    // one transfer of each buyer handed over, made while it was open.
    Names sent_to;
    for (const ojson& e : env->server.log("sent")) {
      sent_to.push_back(e.value("to", ""));
      for (const Buyer& b : kBuyers) {
        if (b.name == e.value("to", "")) { EXPECT_EQ(e.value("text", ""), answer_to(b.question)) << b.name; }
      }
    }
    EXPECT_EQ(sent_to, c.transfers ? Names{} : c.served);
    Names handed_over;
    for (const ojson& e : env->server.log("transfer")) {
      handed_over.push_back(e.value("buyer", ""));
      EXPECT_EQ(e.value("to", ""), kAgent);
    }
    EXPECT_EQ(handed_over, c.transfers ? c.served : Names{});
    Names recorded;
    for (const auto& r : env->records) {
      recorded.push_back(r.customer);
      for (const Buyer& b : kBuyers) {
        if (b.name != r.customer) continue;
        EXPECT_EQ(r.question, b.question);
        if (!c.transfers) { EXPECT_EQ(r.reply, answer_to(b.question)); }
      }
    }
    EXPECT_EQ(recorded, c.served);
  }
  env->params->open_emo = false;
}

// An open conversation that reads empty is told from a closed one: the
// buyer who wrote nothing readable is greeted.
TEST_P(MovingConsole, ABuyerWhoWroteNothingReadableIsStillAnswered) {
  env->reset();
  env->server.set_state(kShop, {{"name", kShop}, {"rows", ojson::array({GetParam().unreadable("买家丁")})}});
  FixtureServer::render(browser());
  console->check();
  ASSERT_EQ(env->server.log("sent").size(), 1u);
  EXPECT_EQ(env->server.log("sent")[0].value("to", ""), "买家丁");
  ASSERT_EQ(env->records.size(), 1u);
  EXPECT_EQ(env->records[0].customer, "买家丁");
  EXPECT_EQ(env->records[0].question, "你好");
  EXPECT_TRUE(env->lines_with("会话已不在页面上打开").empty());
}

INSTANTIATE_TEST_SUITE_P(Consoles, MovingConsole, ::testing::ValuesIn(kSubjects),
                         [](const ::testing::TestParamInfo<Subject>& info) {
                           std::string name = info.param.kind.name;
                           name.erase(std::remove(name.begin(), name.end(), ' '), name.end());
                           return name;
                         });

}  // namespace
