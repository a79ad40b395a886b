// The three consoles' fixture pages, drawing only what the consoles'
// contracts name, moving under the program while it serves a buyer, in
// headless Chromium: the console ends the served conversation or opens
// another one, or none, as a row is clicked, while the reply is typed or a
// scenario's transfer goes on; the seller works beside the program
// (answers by hand, leaves a draft in the box, opens another
// conversation); the buyer writes again; the console adds a note of its
// own, ticks a label in the message list, keeps only the newest messages
// in the page, sends only when its server answers, drops a text, closes
// its transfer dialog, draws its tabs anew, empties the box at the press
// or switches at it; two buyers share a name.
// Every question gets its own answer once and none nobody asked, a reply
// or transfer reaches only the buyer it was meant for, every transfer
// announced is made (or its buyer is in the day's file), every record is a
// text its buyer received, and an undelivered reply is tried three times.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <map>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "adapters/web_console/three_consoles.h"
#include "webdriver/client.h"

namespace {

using lq::test::ConsoleEnv;
using lq::test::FixtureServer;
using lq::test::Said;
using ojson = nlohmann::ordered_json;
using Names = std::vector<std::string>;

const char* kShop = "测试店铺";

std::string answer_to(const std::string& question) { return "关于“" + question + "”的回复"; }

// The agent and the group every console lists in its transfer dialog, and
// a scenario rule that hands over who says one of `keywords` to `agent`,
// with its message first when it has one.
const char* kAgent = "售后B";
const char* kGroup = "售后组";
const char* kHandoverText = "亲，已为您转接售后专员，请稍等～";
ojson handover_rule(const std::string& keywords, const std::string& message, const std::string& agent = kAgent) {
  ojson rule = ojson::parse(R"({"no":1,"emo_content":"售后","key_words":"","trans_to":"",)"
                            R"("msg":"","number":"","notice":false,"night_time":[0,0,0,0],"night_reply":""})");
  rule["key_words"] = keywords;
  rule["trans_to"] = "人：" + agent;
  rule["msg"] = message;
  return rule;
}

// A buyer of the list: waiting with a question, or answered already (the
// seller's `answer` after it); `earlier`: the conversation before the
// question.
struct Buyer {
  std::string name, question;
  std::string answer = {};
  std::vector<Said> earlier = {};
};

// One text a buyer got, or a chat record, as the tests compare them.
struct Got {
  std::string buyer, text;
  bool operator==(const Got& o) const { return buyer == o.buyer && text == o.text; }
};
void PrintTo(const Got& g, std::ostream* os) { *os << g.buyer << " <- " << g.text; }
using Gots = std::vector<Got>;
Got answered(const Buyer& b) { return {b.name, answer_to(b.question)}; }

class MovingConsole : public ::testing::TestWithParam<lq::test::ConsoleKind> {
 protected:
  void SetUp() override {
    env = std::make_unique<ConsoleEnv>();
    console = lq::test::start_console(*env, GetParam(), kShop, {{"name", kShop}});
    answer_while_composed({});
  }
  // Each buyer's own answer: the model sees only the conversation read;
  // with `text`, the open conversation's buyer writes it while the first
  // answer is composed.
  void answer_while_composed(const std::string& text) {
    env->remote->answer = [this, text, written = false](const lq::scripts::testing::FakeRemote::Ask& a) mutable {
      if (!text.empty() && !std::exchange(written, true))
        browser().execute_script("(typeof append === 'function' ? append : lqAppend)(open, false, arguments[0]);",
                                 ojson::array({text}));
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
  // Shows `buyers` (listed from the top, rows "r0", "r1", ...) with
  // `extra` in the page state; `move` is the page's, once.
  void show(const std::vector<Buyer>& buyers, ojson extra = ojson::object()) {
    env->reset();
    failures_.clear();
    ojson rows = ojson::array();
    for (const Buyer& b : buyers) {
      std::vector<Said> said = b.earlier;
      said.push_back({false, b.question});
      if (!b.answer.empty()) said.push_back({true, b.answer});
      rows.push_back(GetParam().row(b.name, said, b.answer.empty()));
      rows.back()["id"] = "r" + std::to_string(rows.size() - 1);
    }
    ojson state = {{"name", kShop}, {"rows", rows}, {"agents", {kAgent}}, {"groups", {kGroup}}};
    for (auto& [k, v] : extra.items()) state[k] = v;
    env->server.set_state(kShop, state);
    FixtureServer::render(browser());
    env->server.update_state(kShop, [](ojson& st) { st.erase("move"); });  // the page holds it: once
  }
  // Passes, as the listener makes them: a failed one is counted against
  // its conversation, which the third failure of one question gives up
  // (and it is passed over: a restart would draw the page afresh from the
  // fixture's state, where what the console did to it is lost).
  void passes(int n) {
    lq::adapters::ConversationKeeper& keeper = *console->conversations();
    for (int i = 0; i < n; ++i) {
      keeper.step_begins();
      try {
        console->check();
      } catch (const std::exception&) {
        const auto c = keeper.in_hand();
        if (c && !c->question.empty() &&
            ++failures_[c->account + '\x1f' + c->buyer + '\x1f' + c->question] == lq::adapters::kGiveUpAfter)
          keeper.give_up(*c);
      }
    }
  }
  Gots sent() const {
    Gots out;
    for (const ojson& e : env->server.log("sent")) out.push_back({e.value("to", ""), e.value("text", "")});
    return out;
  }
  // The rows that got the texts sent, and those handed over.
  Names sent_rows() const { return env->server.texts("sent", "to_id"); }
  Names handed_over_rows() const { return env->server.texts("transfer", "buyer_id"); }
  Gots records() const {
    Gots out;
    for (const auto& r : env->records) out.push_back({r.customer, r.reply});
    return out;
  }
  Names handed_over() const { return env->server.texts("transfer", "buyer"); }
  // Scenario checks on with the rule, or off.
  void set_rule(const std::optional<ojson>& rule) {
    env->params->open_emo = rule.has_value();
    env->params->emo_settings.set(rule ? ojson::array({*rule}) : ojson::array());
  }

  std::unique_ptr<ConsoleEnv> env;
  std::unique_ptr<lq::adapters::WebConsoleBase> console;
  std::map<std::string, int> failures_;
};

ojson move(const char* on, bool end, const char* to) { return {{"on", on}, {"end", end}, {"to", to}}; }

const Buyer kFirst{"买家甲", "发什么快递？"};
const Buyer kSecond{"买家乙", "有优惠券吗？"};
const Buyer kThird{"买家丙", "什么时候发货？"};

// The console moves the conversation away while the first buyer is served:
// nothing goes to anybody in that pass, the buyer is told of once, and
// later passes answer (or hand over, by a rule without a message) each
// buyer still listed, once.
TEST_P(MovingConsole, AConversationThatMovedAwayIsNotServedAndItsBuyerIsServedLater) {
  const Buyer first{"买家甲", "我要开发票"};
  const Buyer second{"买家乙", "有优惠券吗"};
  struct Case {
    const char* what;
    ojson move;
    bool transfers;      // a scenario rule without a message hands every buyer over
    // what the warning says the page shows; "" as the row opens: the
    // console shows no message list (a failed pass), or an empty one
    std::string detail;
    Names served;        // answered or handed over, in the order they are served
  };
  const std::vector<Case> cases = {
      {"switched while typed, the first still listed", move("type", false, "next"), false, "当前打开的是另一个会话",
       {"买家甲", "买家乙"}},
      {"ended while typed, the next opened", move("type", true, "next"), false, "当前打开的是另一个会话", {"买家乙"}},
      {"closed while typed", move("type", true, "none"), false, "当前没有打开的会话", {"买家乙"}},
      {"closed as it opened", move("open", true, "none"), false, "", {"买家乙"}},
      {"flickered as it opened", move("open", false, "none"), false, "", {"买家甲", "买家乙"}},
      // the dialog opened for the next buyer: refused before the agent is taken, the dialog closed
      {"switched as the transfer opened, the first still listed", move("transfer", false, "next"), true,
       "当前打开的是另一个会话", {"买家甲", "买家乙"}},
      {"ended as the transfer opened, the next opened", move("transfer", true, "next"), true, "当前打开的是另一个会话",
       {"买家乙"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    set_rule(c.transfers ? std::optional<ojson>(handover_rule("开发票，优惠券", "")) : std::nullopt);
    show({first, second}, {{"move", c.move}});
    passes(1);
    ASSERT_EQ(env->server.log("move").size(), 1u);
    EXPECT_TRUE(sent().empty()) << "nothing went to anybody";
    EXPECT_TRUE(handed_over().empty()) << "nobody was handed over";
    EXPECT_TRUE(env->records.empty());
    EXPECT_EQ(box_text(), "");
    // A transfer dialog is closed as it was opened (each page logs one
    // click "transfer-..." for either).
    const Names clicks = env->server.texts("click", "what");
    EXPECT_EQ(std::count_if(clicks.begin(), clicks.end(), [](const std::string& w) { return w.rfind("transfer-", 0) == 0; }),
              c.transfers ? 2 : 0);
    const std::string undone = c.transfers ? "，本次未转交其会话" : "，本次未向其发送回复";
    if (!c.detail.empty())
      EXPECT_EQ(env->lines_with("客户“买家甲”的会话已不在页面上打开（" + c.detail + "）" + undone).size(), 1u);
    EXPECT_LE(env->lines_with("会话已不在页面上打开").size(), 1u);

    passes(3);

    Gots want;
    Names recorded;
    for (const std::string& name : c.served) {
      const Buyer& b = name == first.name ? first : second;
      if (!c.transfers) want.push_back(answered(b));
      recorded.push_back(name);
    }
    EXPECT_EQ(sent(), want);
    EXPECT_EQ(handed_over(), c.transfers ? c.served : Names{});
    Names got;
    for (const auto& r : env->records) got.push_back(r.customer);
    EXPECT_EQ(got, recorded);
  }
  env->params->open_emo = false;
}

// The table of a seller working beside the program, a buyer who writes
// again, two buyers of one name and a console that does its own thing.
TEST_P(MovingConsole, BesideTheSellerEveryQuestionGetsItsAnswerOnceAndEveryRecordWasReceived) {
  const Buyer returning{"买家甲", "我要退货"};
  const Buyer same_name{"买家甲", "有优惠券吗？"};
  const Buyer answered_namesake{"买家甲", "有优惠券吗？", "有的，领券中心可以领"};
  enum class Rule { none, handover, handover_unlisted };
  struct Case {
    const char* what;
    std::vector<Buyer> buyers;
    ojson extra;          // page state
    Rule rule;            // the scenario rule (with its message)
    Gots sent;            // what the buyers got, in order
    Gots records;         // the chat records
    Names handed_over;
    std::vector<std::string> warnings;  // each logged once
    bool not_handed_over = false;        // the buyer is in the day's file of buyers no agent took over
    Names rows = {};      // where a text went, or a transfer, where it matters: the rows, in order
    std::pair<std::string, size_t> repeated = {};  // a warning logged that many times
    bool real_time = false;  // the program's waits take time (the console's own do)
    std::string composed = {};  // the buyer writes it while the answer is composed
  };
  const std::string again = "还有别的颜色吗";
  // A conversation as long as the page keeps of it before the question.
  constexpr int kKept = 20;
  std::vector<Said> earlier;
  for (int i = 1; i <= kKept / 2; ++i) {
    earlier.push_back({false, "第" + std::to_string(i) + "个问题"});
    earlier.push_back({true, "第" + std::to_string(i) + "个回答"});
  }
  const Buyer long_talk{"买家甲", "发什么快递？", "", earlier};
  const std::vector<Case> cases = {
      {"another conversation opened while the reply is typed", {kFirst, kSecond}, {{"move", move("type", false, "next")}},
       Rule::none, {answered(kFirst), answered(kSecond)}, {answered(kFirst), answered(kSecond)}, {},
       {"客户“买家甲”的会话已不在页面上打开（当前打开的是另一个会话），本次未向其发送回复"}},
      // the first's conversation ends and the console opens the other buyer of that name
      {"two buyers of one name", {kFirst, same_name}, {{"move", move("type", true, "next")}}, Rule::none,
       {answered(same_name)}, {answered(same_name)}, {},
       {"客户“买家甲”的会话已不在页面上打开（当前打开的是另一个会话），本次未向其发送回复"}},
      // the reply goes; the newer question is answered at a later pass
      {"a second question while the reply is typed", {kFirst},
       {{"move", {{"on", "type"}, {"write", again}}}}, Rule::none,
       {answered(kFirst), {kFirst.name, answer_to(again)}}, {answered(kFirst), {kFirst.name, answer_to(again)}}, {},
       {"客户“买家甲”在回复发出前又发来了新消息，稍后将继续回复"}},
      // ... where an answered buyer of that name is listed above: their conversation is not it
      {"a second question while the reply is typed, a namesake above", {answered_namesake, kFirst},
       {{"move", {{"on", "type"}, {"write", again}}}}, Rule::none,
       {answered(kFirst), {kFirst.name, answer_to(again)}}, {answered(kFirst), {kFirst.name, answer_to(again)}}, {},
       {"客户“买家甲”在回复发出前又发来了新消息，稍后将继续回复"}, false, {"r1", "r1"}},
      // ... where the page keeps only the newest messages and the conversation fills it: each
      // new message, the buyer's or the reply, pushes the oldest out
      {"a second question while the reply is typed, the page keeping the newest messages", {long_talk},
       {{"keep_last", kKept}, {"move", {{"on", "type"}, {"write", again}}}}, Rule::none,
       {answered(long_talk), {kFirst.name, answer_to(again)}},
       {answered(long_talk), {kFirst.name, answer_to(again)}}, {},
       {"客户“买家甲”在回复发出前又发来了新消息，稍后将继续回复"}},
      // ... the second question while the answer is composed: the talk read again holds as many
      // lines as the one answered
      {"a second question while the answer is composed, the page keeping the newest messages", {long_talk},
       {{"keep_last", kKept}}, Rule::none, {answered(long_talk), {kFirst.name, answer_to(again)}},
       {answered(long_talk), {kFirst.name, answer_to(again)}}, {},
       {"客户“买家甲”在回复发出前又发来了新消息，稍后将继续回复"}, false, {}, {}, false, again},
      // a note of the console's own is no question: nothing is owed, no "你好" for it
      {"a system line while the reply is typed", {kFirst},
       {{"move", {{"on", "type"}, {"system", "商家已开启会话提醒"}}}}, Rule::none, {answered(kFirst)},
       {answered(kFirst)}, {}, {}},
      {"the seller answers by hand while the reply is typed", {kFirst},
       {{"move", {{"on", "type"}, {"answer", "稍等，我查一下"}}}}, Rule::none, {}, {}, {},
       {"客户“买家甲”的会话在回复期间已有人工回复，本次未向其发送回复，客户再次发来消息后将继续接待"}},
      {"a draft of the seller's in the box", {kFirst}, {{"draft", "稍等，我查一下"}}, Rule::none, {answered(kFirst)},
       {answered(kFirst)}, {}, {"已清除会话输入框中未发送的文字：稍等，我查一下"}},
      // nothing came: no record, the buyer still waits and is answered at the next pass
      {"the box emptied at the press", {kFirst}, {{"move", {{"on", "send"}, {"empty", true}}}}, Rule::none,
       {answered(kFirst)}, {answered(kFirst)}, {},
       {"发给客户“买家甲”的消息未出现在其会话中（可能未能发出），本次不记录该消息"}},
      // never shown: tried three times, then given up (its record empty) and the next buyer served
      {"a console that drops the text", {kThird, kSecond}, {{"drop", kThird.name}}, Rule::none, {answered(kSecond)},
       {{kThird.name, ""}, answered(kSecond)}, {},
       {"客户“买家丙”的消息已连续3次回复失败，已放弃回复该消息，请人工处理；客户发来新消息后将再次回复"}, false, {},
       {"发给客户“买家丙”的消息未出现在其会话中（可能未能发出），本次不记录该消息", 3}},
      // the console opens the other conversation as the send is pressed: that one got the
      // text (which nobody can take back), no record names the first, who is answered later;
      // the other is found again by what it shows and gets its own answer
      {"the console switches at the press", {kFirst, kSecond}, {{"move", move("send", false, "next")}}, Rule::none,
       {{kSecond.name, answer_to(kFirst.question)}, answered(kFirst), answered(kSecond)},
       {answered(kFirst), answered(kSecond)}, {},
       {"发给客户“买家甲”的消息出现在了另一个会话中（发送时页面切换了会话），本次不记录该消息，稍后将回复该会话中客户自己的问题"}},
      // the row clicked opens the other buyer's conversation: that buyer is answered and named
      // in the record, the one clicked waits for the next pass
      {"a row click that opens another conversation", {kFirst, kSecond}, {{"move", move("open", false, "next")}},
       Rule::none, {answered(kSecond), answered(kFirst)}, {answered(kSecond), answered(kFirst)}, {},
       {"点击客户“买家甲”的会话后，页面打开的是客户“买家乙”的会话，回复已发给客户“买家乙”，客户“买家甲”稍后再接待"}},
      // the rule's message went out before the console moved on: the transfer is owed and
      // made at a later pass, and the record is the message the buyer got
      {"another conversation opened while the transfer target is typed", {returning, kSecond},
       {{"move", move("transfer_type", false, "next")}}, Rule::handover,
       {{returning.name, kHandoverText}, answered(kSecond)}, {{returning.name, kHandoverText}, answered(kSecond)},
       {returning.name},
       {"客户“买家甲”的会话已不在页面上打开（当前打开的是另一个会话），本次未转交其会话，稍后将再次打开其会话并转交"}},
      // the buyer left before the transfer could be made
      {"the conversation ended while the transfer target is typed", {returning, kSecond},
       {{"move", move("transfer_type", true, "next")}}, Rule::handover,
       {{returning.name, kHandoverText}, answered(kSecond)}, {{returning.name, kHandoverText}, answered(kSecond)}, {},
       {"客户“买家甲”已不在会话列表中，未能转交给：人：售后B，已记入桌面上当天的未转接客户记录，请人工处理"}, true},
      // the second of two buyers of one name is told of the transfer, then no conversation
      // is open: the later transfer goes to that buyer's conversation, not the first's
      {"two buyers of one name, the second's transfer cut short", {same_name, returning},
       {{"move", move("transfer_type", false, "none")}}, Rule::handover,
       {answered(same_name), {returning.name, kHandoverText}}, {answered(same_name), {returning.name, kHandoverText}},
       {returning.name},
       {"客户“买家甲”的会话已不在页面上打开（当前没有打开的会话），本次未转交其会话，稍后将再次打开其会话并转交"}, false,
       {"r1"}},
      // the page closes the dialog under the program: the step fails, the transfer stays owed
      {"a transfer dialog the page closes", {returning, kSecond},
       {{"move", {{"on", "transfer_type"}, {"close", true}}}}, Rule::handover,
       {{returning.name, kHandoverText}, answered(kSecond)}, {{returning.name, kHandoverText}, answered(kSecond)},
       {returning.name}, {"客户“买家甲”的会话转交未能完成，稍后将再次打开其会话并转交"}},
      // the agent is not listed: the fallback's clicks find the tabs and the dialog drawn anew
      {"tabs and dialog drawn anew", {returning, kSecond}, {{"redraw_tabs", true}, {"redraw_dialog", true}},
       Rule::handover_unlisted, {{returning.name, kHandoverText}, answered(kSecond)},
       {{returning.name, kHandoverText}, answered(kSecond)}, {returning.name}, {}},
      // the same messages in new elements, a read mark and a time label moving on
      {"the conversation redrawn while the reply is typed", {kFirst}, {{"rerender", true}}, Rule::none,
       {answered(kFirst)}, {answered(kFirst)}, {}, {}},
      // a label inside the message list that ticks faster than the commands come
      {"a label that ticks inside the message list", {kFirst, kSecond}, {{"tick_list", 5}}, Rule::none,
       {answered(kFirst), answered(kSecond)}, {answered(kFirst), answered(kSecond)}, {}, {}},
      // the box keeps the text until the console's server answers, later than the delivery
      // time: pressed once, by the script (the window takes scripted clicks) ...
      {"a console whose server answers after the delivery time, pressed by the script", {kFirst, kSecond},
       {{"server_ms", 1000}}, Rule::none, {answered(kFirst), answered(kSecond)},
       {answered(kFirst), answered(kSecond)}, {}, {}, false, {}, {}, true},
      // pressed once, then with the driver's click, after the same check
      {"a send button that takes no scripted click", {kFirst, kSecond}, {{"trusted_only", true}}, Rule::none,
       {answered(kFirst), answered(kSecond)}, {answered(kFirst), answered(kSecond)}, {}, {}},
      // the box keeps the text until the console's server answers, the window now pressed by
      // the driver's click (it has shown that it takes no scripted one): pressed once, also
      // where the server answers later than the delivery time
      {"a console that sends when its server answers", {kFirst}, {{"server_ms", 300}}, Rule::none,
       {answered(kFirst)}, {answered(kFirst)}, {}, {}, false, {}, {}, true},
      {"a console whose server answers after the delivery time, pressed by the driver", {kFirst, kSecond},
       {{"server_ms", 1000}}, Rule::none, {answered(kFirst), answered(kSecond)},
       {answered(kFirst), answered(kSecond)}, {}, {}, false, {}, {}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    switch (c.rule) {
      case Rule::none: set_rule(std::nullopt); break;
      case Rule::handover: set_rule(handover_rule("退货", kHandoverText)); break;
      case Rule::handover_unlisted: set_rule(handover_rule("退货", kHandoverText, "售后C")); break;
    }
    env->params->add_hello_if_not_gust_question = true;  // an answer nobody asked for would show
    if (c.real_time) env->clock->on_sleep = [] { std::this_thread::sleep_for(std::chrono::milliseconds(100)); };
    show(c.buyers, c.extra);
    answer_while_composed(c.composed);
    const std::string defeats_before = env->trans_defeat_text();
    passes(5);
    env->clock->on_sleep = nullptr;
    answer_while_composed({});
    EXPECT_EQ(sent(), c.sent);
    EXPECT_EQ(records(), c.records);
    EXPECT_EQ(handed_over(), c.handed_over);
    if (!c.rows.empty()) EXPECT_EQ(c.handed_over.empty() ? sent_rows() : handed_over_rows(), c.rows);
    for (const std::string& w : c.warnings) EXPECT_EQ(env->lines_with(w).size(), 1u) << w;
    if (!c.repeated.first.empty()) EXPECT_EQ(env->lines_with(c.repeated.first).size(), c.repeated.second);
    // the only warnings are those the case names
    size_t warnings = 0;
    for (const std::string& m : env->log->messages())
      if (m.find("会话") != std::string::npos && m.find("本次") != std::string::npos) ++warnings;
    EXPECT_LE(warnings, c.warnings.size() + c.repeated.second);
    EXPECT_TRUE(env->lines_with("消息在发送时一直在变化").empty());
    EXPECT_EQ(box_text(), "");
    const std::string defeats = env->trans_defeat_text().substr(defeats_before.size());
    EXPECT_EQ(defeats.find(returning.name) != std::string::npos, c.not_handed_over) << defeats;
  }
  env->params->open_emo = false;
}

// On a machine without a desktop folder a buyer no agent took over is still
// written down: the folder is made for the day's file; where the desktop
// cannot take it at all, the program's data folder does, said once.
TEST_P(MovingConsole, WithoutADesktopFolderEveryBuyerNoAgentTookOverIsWrittenDown) {
  namespace fs = std::filesystem;
  const Buyer returning{"买家甲", "我要退货"};
  const Buyer another{"买家丁", "我要退货"};
  set_rule(handover_rule("退货", kHandoverText));
  const fs::path desktop = env->root / "Desktop";
  fs::remove_all(desktop);
  // the buyer left before the transfer could be made
  show({returning, kSecond}, {{"move", move("transfer_type", true, "next")}});
  passes(5);
  EXPECT_NE(env->trans_defeat_text().find(returning.name), std::string::npos);
  EXPECT_EQ(env->lines_with("已记入桌面上当天的未转接客户记录").size(), 1u);

  // nobody online to take them, and the desktop a file
  fs::remove_all(desktop);
  std::ofstream(desktop) << "";
  const fs::path kept = env->root / "share" / "lanqi" / "lanqiAI" / "data" /
                        lq::scripts::trans_defeat_file_name(env->clock->now());
  const ojson nobody = {{"agents", ojson::array()}, {"groups", ojson::array()}};
  show({returning}, nobody);
  passes(1);
  EXPECT_EQ(env->lines_with("无法在桌面写入当天的未转接客户记录").size(), 1u);
  show({another}, nobody);
  passes(1);
  EXPECT_TRUE(env->lines_with("无法在桌面写入当天的未转接客户记录").empty()) << "said once";
  std::ifstream in(kept);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_NE(text.str().find(returning.name + " "), std::string::npos) << text.str();
  EXPECT_NE(text.str().find(another.name + " "), std::string::npos) << text.str();
  EXPECT_EQ(handed_over(), Names{});
  fs::remove(desktop);
  env->params->open_emo = false;
}

// A conversation the seller answered by hand is left alone until the buyer
// writes again, also on a console that still shows the buyer waiting; then
// the buyer's new message is answered, once.
TEST_P(MovingConsole, AConversationAnsweredByHandIsLeftAloneUntilTheBuyerWritesAgain) {
  show({kFirst, kSecond}, {{"keeps_waiting", true}, {"move", {{"on", "type"}, {"answer", "稍等，我查一下"}}}});
  for (int i = 0; i < 4; ++i) {
    passes(1);
    env->clock->advance(std::chrono::seconds(11));  // past each read again of a buyer left alone
  }
  EXPECT_EQ(sent(), (Gots{answered(kSecond)}));
  EXPECT_EQ(records(), (Gots{answered(kSecond)}));
  EXPECT_EQ(env->lines_with("客户“买家甲”的会话在回复期间已有人工回复").size(), 1u);

  browser().execute_script("(typeof append === 'function' ? append : lqAppend)(0, false, '还在吗');");
  passes(3);
  EXPECT_EQ(sent(), (Gots{answered(kSecond), {kFirst.name, answer_to("还在吗")}}));
  EXPECT_EQ(records(), (Gots{answered(kSecond), {kFirst.name, answer_to("还在吗")}}));
}

// Where the page draws a mark of the open conversation, the log names the
// buyer who got a text the console sent elsewhere.
TEST_P(MovingConsole, AMarkOfThePageNamesTheConversationATextWentTo) {
  show({kFirst, kSecond}, {{"marks", true}, {"move", move("send", false, "next")}});
  console->check();
  EXPECT_EQ(sent(), (Gots{{kSecond.name, answer_to(kFirst.question)}}));
  EXPECT_TRUE(env->records.empty());
  EXPECT_EQ(env->lines_with("发给客户“买家甲”的消息出现在了客户“买家乙”的会话中（发送时页面切换了会话），本次不记录该消息")
                .size(),
            1u);
}

// Where the page draws a mark of the open conversation, a row click that
// opened another buyer's conversation is told by it: the record and the log
// name that buyer, and the one clicked is served at the next pass.
TEST_P(MovingConsole, AMarkOfThePageNamesTheBuyerWhoseConversationARowOpened) {
  show({kFirst, kSecond}, {{"marks", true}, {"move", move("open", false, "next")}});
  passes(2);
  EXPECT_EQ(sent(), (Gots{answered(kSecond), answered(kFirst)}));
  EXPECT_EQ(records(), (Gots{answered(kSecond), answered(kFirst)}));
  EXPECT_EQ(env->lines_with("页面打开的是客户“买家乙”的会话，回复已发给客户“买家乙”").size(), 1u);
}

// An open conversation that reads empty is told from a closed one: the
// buyer who wrote nothing readable is greeted.
TEST_P(MovingConsole, ABuyerWhoWroteNothingReadableIsStillAnswered) {
  env->reset();
  env->server.set_state(kShop, {{"name", kShop}, {"rows", ojson::array({GetParam().unreadable_row("买家丁")})}});
  FixtureServer::render(browser());
  console->check();
  ASSERT_EQ(env->server.log("sent").size(), 1u);
  EXPECT_EQ(env->server.log("sent")[0].value("to", ""), "买家丁");
  ASSERT_EQ(env->records.size(), 1u);
  EXPECT_EQ(env->records[0].customer, "买家丁");
  EXPECT_EQ(env->records[0].question, "你好");
  EXPECT_TRUE(env->lines_with("会话已不在页面上打开").empty());
}

INSTANTIATE_TEST_SUITE_P(Consoles, MovingConsole, ::testing::ValuesIn(lq::test::three_consoles()),
                         [](const ::testing::TestParamInfo<lq::test::ConsoleKind>& info) {
                           std::string name = info.param.name;
                           name.erase(std::remove(name.begin(), name.end(), ' '), name.end());
                           return name;
                         });

}  // namespace
