// The three consoles' fixture pages moving under the program while it
// serves a buyer, in headless Chromium: the served conversation ends or
// stays listed while the console opens the next waiting one, or shows none,
// at the click that opened it or while the reply is typed. A reply reaches
// only the buyer it was written for; a conversation that is no longer open
// is neither answered nor recorded, and a buyer still listed is served at a
// later pass.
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
     [](const Buyer& b) {
       return ojson{{"name", b.name}, {"mark", "reply"}, {"messages", {{{"kind", "text"}, {"text", b.question}}}}};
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
// first pass; then passes run until nobody waits.
TEST_P(MovingConsole, AReplyReachesOnlyItsBuyerAndAClosedConversationIsNotAnswered) {
  struct Case {
    const char* what;
    ojson move;
    bool asked;            // the first pass asked the model (it read a conversation)
    bool typed;            // ... and typed the reply before the console moved
    std::string seen;      // what the page showed open instead
    Names answered;        // in the order they are served
  };
  const auto move = [](const char* on, bool end, const char* to) {
    return ojson{{"on", on}, {"end", end}, {"to", to}};
  };
  const std::vector<Case> cases = {
      {"switched while typed, the first still listed", move("type", false, "next"), true, true, "买家乙",
       {"买家甲", "买家乙"}},
      {"ended while typed, the next opened", move("type", true, "next"), true, true, "买家乙", {"买家乙"}},
      // what it read was the next buyer's: refused before anything is typed
      {"switched as it opened", move("open", false, "next"), true, false, "买家乙", {"买家甲", "买家乙"}},
      {"closed while typed", move("type", true, "none"), true, true, "", {"买家乙"}},
      // an empty read of a closed conversation: no "你好" for it
      {"closed as it opened", move("open", true, "none"), false, false, "", {"买家乙"}},
      {"flickered as it opened", move("open", false, "none"), false, false, "", {"买家甲", "买家乙"}},
  };
  const Subject& s = GetParam();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    env->reset();
    ojson rows = ojson::array();
    for (const Buyer& b : kBuyers) rows.push_back(s.row(b));
    env->server.set_state(kShop, {{"name", kShop}, {"rows", rows}, {"move", c.move}});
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
    EXPECT_TRUE(env->records.empty());
    EXPECT_EQ(box_text(), "");
    const std::string detail = c.seen.empty() ? "（当前没有打开的会话）" : "（当前打开的是“" + c.seen + "”）";
    EXPECT_EQ(env->lines_with("客户“买家甲”的会话已不在页面上打开" + detail + "，本次未向其发送回复").size(), 1u);

    for (int pass = 0; pass < 3; ++pass) console->check();

    // Exactly one reply for each buyer answered, holding the answer to their
    // own question, and sent while their conversation was open.
    Names sent_to;
    for (const ojson& e : env->server.log("sent")) {
      sent_to.push_back(e.value("to", ""));
      for (const Buyer& b : kBuyers) {
        if (b.name == e.value("to", "")) { EXPECT_EQ(e.value("text", ""), answer_to(b.question)) << b.name; }
      }
    }
    EXPECT_EQ(sent_to, c.answered);
    Names recorded;
    for (const auto& r : env->records) {
      recorded.push_back(r.customer);
      for (const Buyer& b : kBuyers) {
        if (b.name != r.customer) continue;
        EXPECT_EQ(r.question, b.question);
        EXPECT_EQ(r.reply, answer_to(b.question));
      }
    }
    EXPECT_EQ(recorded, c.answered);
  }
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
