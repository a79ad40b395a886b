// The review window of assisted mode: taking a reply into review, the
// countdown, sending, phrases, marking as handled, closing, quotes and the
// knowledge-base addition; and the whole road with the runner, the test
// platform, the test chat window and the stand-in.
#include <gtest/gtest.h>

#include "apps/monitor/chat_test_frame.h"
#include "apps/monitor/check_msg_frame.h"
#include "gui_helpers.h"
#include "monitor_env.h"
#include "runner/runner.h"
#include "scripts/test_chat.h"
#include "scripts/tester.h"
#include "widgets/edit_frame.h"

namespace monitor_test {
namespace {

using lq::apps::monitor::ChatTestFrame;
using lq::apps::monitor::CheckMsaFrame;
using lq::scripts::TestChatModel;

// The initialiser is there for its side effect: it registers the environment before main runs the
// tests, and googletest then owns and deletes it. The one interpreter it creates serves the whole
// binary, so each fixture has to destroy its own windows before the next test starts.
const auto* kEnv = ::testing::AddGlobalTestEnvironment(new TkEnv);

// The review window alone; the test plays the reception thread.
class ReviewWindow : public WithStandin {
 protected:
  // The phrases must be set before the window opens, since its rows are built from the rules
  // present at that moment. Ticking is off, so a test calls update() itself and knows exactly how
  // many steps have passed.
  void SetUp() override {
    WithStandin::SetUp();
    params->stop_flag = false;
    params->keywords.set(ojson::parse(R"([
      {"no":1,"key_words":"运费","match_way":"包含","img_path":"","msg":"亲，全场包邮哦","goods":"","dont_repeat":false},
      {"no":2,"key_words":"发票","match_way":"包含","img_path":"","msg":"","goods":"","dont_repeat":false}])"));
    open(/*auto_tick=*/false);
  }
  // The order matters: the run is stopped first, then the window goes while its frame still
  // exists, and pending Tk events are worked off. The frame holds a reference to Params, so it is
  // released before the base class destroys them.
  void TearDown() override {
    params->stop("测试结束");
    if (top.exists()) top.destroy();
    app().update();
    frame.reset();
    WithStandin::TearDown();
  }
  // With the default of 500 ms one update() takes 0.5 s off the countdown, which is the step the
  // tests below reckon with.
  void open(bool auto_tick, int tick_ms = 500) {
    top = lq::tk::toplevel(lq::tk::root());
    lq::tk::wm_title(top, "栖蓝智能-训练窗口");
    CheckMsaFrame::Options o;
    o.ui = boxes.ui();
    o.auto_tick = auto_tick;
    o.tick_ms = tick_ms;
    frame = std::make_shared<CheckMsaFrame>(top, *params, o);
    frame->frame.grid({"-row", 0, "-column", 0});
    app().update();
  }
  // What a reception thread does when its reply waits for review.
  void publish(const std::string& reply, std::vector<std::string> history = {"客户：发什么快递？"},
               ojson quotes = ojson::array()) {
    params->current_msg_sent = false;
    params->checking_msg = false;
    params->sure_send = false;
    params->msg_for_send.set(reply);
    params->current_talk_his.set(history);
    params->current_quotes.set(quotes);
    params->current_gust_question.set("发什么快递？");
    // Raised last, once the reply, conversation, quotes and question are in place: this is the
    // flag that makes the window take a reply, and it must not find half of the data.
    params->ask_check = true;
  }
  // The old text has to be deleted first, as an insert alone would put the new digits in front of
  // it.
  void set_countdown(const std::string& text) {
    frame->send_time_entry.call({"delete", 0, "end"});
    frame->send_time_entry.call({"insert", 0, text});
  }
  // Tk keeps a newline at the end of a text widget; "end-1c" leaves it out. The window itself
  // reads the box with it, which is why sent texts below end in "\n".
  std::string box_text() { return frame->msg_text.call({"get", "1.0", "end-1c"}); }
  std::string caption() { return frame->send_button.cget("-text"); }

  Boxes boxes;
  lq::tk::Widget top;
  std::shared_ptr<CheckMsaFrame> frame;
};

TEST_F(ReviewWindow, TakesTheWaitingReplyWithItsConversationAndQuotes) {
  EXPECT_EQ(caption(), "当前无正在处理的消息");
  EXPECT_EQ(frame->send_button.cget("-state"), "disabled");
  EXPECT_EQ(frame->send_and_add_data_button.cget("-text"), "将问答消息添加到知识库");
  // The first quote has its tags on separate lines and a score; the second has one-line tags and
  // an empty score list, to show the unstripped text and the unknown relevance.
  ojson quotes = ojson::parse(R"([
    {"q":"<DataItem>\n发什么快递？\n</DataItem>","a":"云雀","score":[{"value":0.8732}],"sourceName":"演示店铺知识库"},
    {"q":"<DataItem>不换行</DataItem>","a":"","score":[],"sourceName":"商品信息库"}])");
  publish("亲，默认发云雀快递", {"客户：在吗", "你：在的", "客户动作：看了商品，你：这是中间", "客户：发什么快递？"}, quotes);
  // The seller works in another window that lies over the review window.
  lq::tk::Widget chat = lq::tk::toplevel(lq::tk::root());
  lq::tk::wm_title(chat, "AI客服效果测试");
  app().update();
  // Tk lists the stacking order from the bottom up, so the last path is the window in front.
  auto stacked_last = [] { return lq::tk::split_list(app().call({"wm", "stackorder", "."})).back(); };
  ASSERT_EQ(stacked_last(), chat.path());
  frame->update();
  EXPECT_TRUE(params->checking_msg.load());
  EXPECT_TRUE(logged("回复已生成，请前往训练窗口处理消息"));
  EXPECT_EQ(boxes.bells, 1);
  // Brought back and to the front for the seller.
  EXPECT_EQ(app().wm_requests(top.path()).deiconify_count, 1);
  // The raise must be worked off by the event loop before the stacking order is read.
  app().update();
  EXPECT_EQ(stacked_last(), top.path());
  chat.destroy();
  EXPECT_EQ(box_text(), "亲，默认发云雀快递");
  ASSERT_EQ(frame->talk_rows.size(), 4u);
  // The third line starts with a buyer's action but has 你： in its middle, and it is coloured like
  // the seller's own lines.
  const char* colours[] = {"lightblue", "lightgreen", "lightgreen", "lightblue"};
  for (size_t i = 0; i < 4; ++i) EXPECT_EQ(frame->talk_rows[i].cget("-background"), colours[i]) << i;
  ASSERT_EQ(frame->quote_controlers.size(), 2u);
  EXPECT_EQ(frame->quote_controlers[0].entry.call({"get"}), "发什么快递？");
  EXPECT_EQ(frame->quote_controlers[1].entry.call({"get"}), "<DataItem>不换行</DataItem>");
  EXPECT_EQ(frame->quote_controlers[0].first_button.cget("-text"), "相关度：0.87");
  EXPECT_EQ(frame->quote_controlers[1].first_button.cget("-text"), "相关度：未知");
  // The choice follows the source of the first quote, so that an addition goes to the knowledge
  // base the answer came from.
  EXPECT_EQ(frame->dataset_select.call({"get"}), "演示店铺知识库");

  // A second reply replaces the rows; a first quote from the product
  // library leaves the choice at the default relation's knowledge base.
  params->ask_check = false;
  // An update with ask_check down brings the window back to idle; without it the next reply would
  // not count as a new one.
  frame->update();
  publish("第二条", {"客户：还有吗"}, ojson::parse(R"([{"q":"x","a":"y","score":[{"value":1}],"sourceName":"商品信息库"}])"));
  // A choice left over from before, to show that taking a reply sets it anew.
  frame->dataset_select.call({"set", "别的库"});
  frame->update();
  EXPECT_EQ(frame->talk_rows.size(), 1u);
  EXPECT_EQ(frame->quote_controlers.size(), 1u);
  EXPECT_EQ(frame->quote_controlers[0].first_button.cget("-text"), "相关度：1.0");
  EXPECT_EQ(frame->dataset_select.call({"get"}), (*params->goods_settings.get())[0]["dataset_name"].get<std::string>());
}

TEST_F(ReviewWindow, CountdownSendsTheBoxTextWhenItRunsOut) {
  // Spaces and a plus sign are accepted, so this counts as 1 second. Taking the reply sets 1.0,
  // the next two updates give 0.5 and 0.0, and the one after that sends.
  set_countdown(" +1 ");
  publish("原回复");
  frame->update();  // taken
  EXPECT_EQ(frame->send_time, 1.0);
  // Edited after the reply was taken: the text that goes out is read from the box at the moment of
  // sending, not from the reply as it was published.
  frame->msg_text.call({"insert", "end", "（已改）"});
  frame->update();
  EXPECT_EQ(caption(), "确认发送（0.5s后自动发送）");
  EXPECT_EQ(frame->send_and_add_data_button.cget("-text"), "发送并添加到知识库");
  frame->update();
  EXPECT_EQ(caption(), "确认发送（0.0s后自动发送）");
  // Reaching 0.0 does not send yet, so the seller sees that caption for one more tick.
  EXPECT_FALSE(params->sure_send.load());
  frame->update();
  EXPECT_TRUE(params->sure_send.load());
  // The newline is the one Tk keeps at the end of the box.
  EXPECT_EQ(params->msg_for_send.get(), "原回复（已改）\n");
  EXPECT_FALSE(params->ask_check.load());
  EXPECT_FALSE(params->checking_msg.load());
}

TEST_F(ReviewWindow, CountdownEntryDecidesWaitingAndLength) {
  struct Case {
    std::string entry;
    bool not_wait;
    double send_time;
  };
  // Keep -3 as the last case: its reply stays under review after the loop, and the final check
  // counts on it.
  for (const Case& c : {Case{"0", true, 0}, Case{"abc", false, 60}, Case{"1.5", false, 60}, Case{"", false, 60},
                        Case{" 12 ", false, 12}, Case{"-3", false, -3}}) {
    // Both flags go down so that the previous case's reply is dropped and the next one is taken
    // afresh.
    params->ask_check = false;
    params->checking_msg = false;
    set_countdown(c.entry);
    // This update runs while idle: the entry is read even without a reply, so a 0 tells the
    // reception thread not to wait before one is published.
    frame->update();
    EXPECT_EQ(params->check_but_not_wait.load(), c.not_wait) << c.entry;
    publish("回复");
    frame->update();
    EXPECT_EQ(frame->send_time, c.send_time) << c.entry;
  }
  // With the countdown at 0 the window is not brought forward.
  EXPECT_EQ(app().wm_requests(top.path()).deiconify_count, 5);
  // A negative length confirms on the first countdown step.
  frame->update();
  EXPECT_TRUE(params->sure_send.load());
}

TEST_F(ReviewWindow, PausedCountdownHoldsUntilTheSellerSends) {
  publish("回复");
  frame->update();
  // The first update took the reply and this one counts a step, so the pause catches a countdown
  // already running.
  frame->update();
  frame->stop_timing_button.call({"invoke"});
  double left = frame->send_time;
  // Five running steps would take off 2.5 s.
  for (int i = 0; i < 5; ++i) frame->update();
  EXPECT_EQ(frame->send_time, left);
  EXPECT_EQ(caption(), "确认发送");
  EXPECT_EQ(frame->send_button.cget("-state"), "normal");
  frame->send_button.call({"invoke"});
  EXPECT_TRUE(params->sure_send.load());
  // Sending lifts the pause as well; otherwise the next reply would start with its countdown held.
  EXPECT_FALSE(frame->stop_timing_flag);
  frame->update();
  EXPECT_EQ(caption(), "当前无正在处理的消息");
}

TEST_F(ReviewWindow, PhrasesAreSentOnlyDuringAReviewAndCopied) {
  frame->speechcraft_controlers[0].second_button.call({"invoke"});
  // With no reply under review there is no buyer to send to, so the button only explains this and
  // leaves copying as the way out.
  EXPECT_EQ(boxes.infos, std::vector<std::string>{"未有正在处理的消息,如仍需发送请复制后自行发送！"});
  EXPECT_FALSE(params->sure_send.load());
  ASSERT_EQ(frame->speechcraft_controlers.size(), 2u);  // an empty message gets a row too
  frame->speechcraft_controlers[0].first_button.call({"invoke"});
  EXPECT_EQ(boxes.clipboard, "亲，全场包邮哦");

  publish("模型回复");
  frame->update();
  frame->speechcraft_controlers[0].second_button.call({"invoke"});
  EXPECT_TRUE(params->sure_send.load());
  // A phrase goes out exactly as its rule holds it, without the newline of the box, and the
  // composed reply in the box is left alone.
  EXPECT_EQ(params->msg_for_send.get(), "亲，全场包邮哦");
  EXPECT_EQ(box_text(), "模型回复");
  // Rules shortened meanwhile: the old row does nothing.
  publish("再来");
  frame->update();
  // The rows on screen still number two while the list is now empty, so a button of row 1 points
  // past its end. Both buttons must check the index at the press: nothing is sent, and the
  // clipboard keeps the earlier phrase.
  params->keywords.set(ojson::array());
  frame->speechcraft_controlers[1].second_button.call({"invoke"});
  frame->speechcraft_controlers[1].first_button.call({"invoke"});
  EXPECT_FALSE(params->sure_send.load());
  EXPECT_EQ(boxes.clipboard, "亲，全场包邮哦");
}

TEST_F(ReviewWindow, HandledMarksOnlyTheReplyOnScreenAndGoesIdle) {
  // A reply published but not yet taken cannot be marked unseen.
  publish("未显示的回复");
  // publish() left checking_msg down and no update has run, so the window has not shown this reply
  // and the press is ignored.
  frame->sent_button.call({"invoke"});
  EXPECT_FALSE(params->current_msg_sent.load());
  EXPECT_TRUE(params->ask_check.load());

  frame->update();
  frame->sent_button.call({"invoke"});
  EXPECT_TRUE(params->current_msg_sent.load());
  EXPECT_FALSE(params->checking_msg.load());
  // ask_check has to fall together with the mark. If it stayed up, the next update would take the
  // same reply again and ring a second time.
  EXPECT_FALSE(params->ask_check.load());
  frame->update();
  EXPECT_EQ(caption(), "当前无正在处理的消息");
  EXPECT_EQ(boxes.bells, 1);  // not taken into review a second time
}

TEST_F(ReviewWindow, ClosingLeavesAssistedModeForTheRun) {
  params->wait_check = true;
  publish("回复");
  frame->update();
  // Asked without a script, wm protocol returns the one registered for closing. Running it goes
  // the same way as the close button of the window manager.
  std::string close_cmd = app().call({"wm", "protocol", top.path(), "WM_DELETE_WINDOW"});
  ASSERT_FALSE(close_cmd.empty());
  app().eval_internal(close_cmd);
  app().update();
  EXPECT_FALSE(top.exists());
  EXPECT_FALSE(params->wait_check.load());
  // The same flag a countdown of 0 raises: with the window gone nobody could confirm, so the run
  // must not wait for it.
  EXPECT_TRUE(params->check_but_not_wait.load());
  EXPECT_FALSE(params->checking_msg.load());
  EXPECT_TRUE(logged("已退出辅助接待模式"));
}

TEST_F(ReviewWindow, StopEndsTheTicksWithoutChangingTheWindow) {
  // The window from SetUp does not tick by itself, so it is replaced by one that does, every 5 ms.
  top.destroy();
  app().update();
  frame.reset();
  open(/*auto_tick=*/true, /*tick_ms=*/5);
  publish("回复");
  ASSERT_TRUE(pump_until([&] { return frame->reviewing(); }));
  params->stop("已主动停止接待");
  // Lets a tick that is already due run before the caption is noted, so that the comparison starts
  // from a settled window.
  app().update();
  std::string before = caption();
  // Twenty rounds of at least 2 ms make 40 ms or more, time for several ticks of 5 ms; one still
  // alive would have moved the countdown in the caption.
  for (int i = 0; i < 20; ++i) {
    app().do_one_event(false);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  EXPECT_EQ(caption(), before);
  EXPECT_FALSE(params->sure_send.load());
}

TEST_F(ReviewWindow, QuoteDetailShowsTheFullRelevanceAndCleanTexts) {
  publish("回复", {"客户：发什么快递？"}, ojson::parse(R"([
    {"q":"<DataItem>\n发什么快递？\n</DataItem>","a":"<DataItem>\n云雀\n</DataItem>","score":[{"value":0.8732}],"sourceName":"演示店铺知识库"}])"));
  frame->update();
  frame->quote_controlers[0].second_button.call({"invoke"});
  app().update();
  ASSERT_TRUE(frame->edit_window.exists());
  EXPECT_EQ(app().call({"wm", "title", frame->edit_window.path()}), "引用的知识内容");
  // The detail shows the score in full, where the button in the list cuts it to 0.87.
  EXPECT_EQ(frame->edit_frame->notice_lable.cget("-text"), "相关度：0.8732\n来自知识库：演示店铺知识库");
  EXPECT_EQ(frame->edit_frame->edit_text1.call({"get", "1.0", "end-1c"}), "发什么快递？");
  EXPECT_EQ(frame->edit_frame->edit_text2.call({"get", "1.0", "end-1c"}), "云雀");
  auto shown = frame->edit_window;
  // The quotes vanish while their row is still on screen, so index 0 no longer exists when the
  // detail is asked for.
  params->current_quotes.set(ojson::array());
  frame->show_quote_detail(0);
  EXPECT_EQ(frame->edit_window, shown);  // no new window for a gone quote
}

TEST_F(ReviewWindow, OnTopSwitchAlternates) {
  frame->top_button.call({"invoke"});
  EXPECT_EQ(app().wm_requests(top.path()).topmost, 1);
  // The button names what the next press will do, not the present state.
  EXPECT_EQ(frame->top_button.cget("-text"), "取消置顶训练窗口");
  frame->top_button.call({"invoke"});
  EXPECT_EQ(app().wm_requests(top.path()).topmost, 0);
  EXPECT_EQ(frame->top_button.cget("-text"), "点击置顶训练窗口");
}

TEST_F(ReviewWindow, UnknownKnowledgeBaseIsRefusedAndTheReplyStillSent) {
  publish("回复");
  frame->update();
  // Set from code, so the name is in no list of knowledge bases. It is refused before a request
  // goes out, yet the reply is still confirmed: a failed addition must not keep the buyer waiting.
  frame->dataset_select.call({"set", "不存在的库"});
  frame->send_and_add_data_button.call({"invoke"});
  EXPECT_EQ(boxes.errors, std::vector<std::string>{"请选择有效的知识库！"});
  EXPECT_TRUE(requests_to("/api/core/dataset/data/pushData").empty());
  EXPECT_TRUE(params->sure_send.load());
}

TEST_F(ReviewWindow, ConfirmationAfterAnAdditionBelongsToItsOwnReply) {
  publish("第一条回复");
  frame->update();
  frame->update();
  const double left = frame->send_time;
  // While the error box of the addition is open the window keeps ticking:
  // the countdown holds; then the reception thread gives up and a new reply
  // is taken into review.
  boxes.during_error = [&] {
    for (int i = 0; i < 3; ++i) frame->update();
    EXPECT_EQ(frame->send_time, left);
    EXPECT_TRUE(frame->adding());
    params->ask_check = false;  // the thread gave up (pause)
    frame->update();
    publish("第二条回复");
    frame->update();
  };
  server->set_fault("/api/core/dataset/data/pushData", {lq::standin::Fault::refuse, 0, 500, "服务繁忙"});
  frame->send_and_add_data();
  gui_test::settle();
  EXPECT_EQ(boxes.errors, std::vector<std::string>{"服务繁忙"});  // the service's refusal, as it said it
  // The decisive check: when the addition returns, the reply it was started for is gone.
  // Confirming now would send the second reply, which the seller has not approved.
  EXPECT_FALSE(params->sure_send.load());
  EXPECT_TRUE(frame->reviewing());
  EXPECT_EQ(box_text(), "第二条回复");
  EXPECT_FALSE(frame->adding());
}

// The knowledge base takes the pair late: the window answers meanwhile and
// shows that it waits, its countdown holding; then the reply it was pressed
// for is sent as the box holds it.
TEST_F(ReviewWindow, TheWindowAnswersWhileAnAdditionIsSlowThenSendsItsReply) {
  publish("慢慢添加的回复");
  frame->update();
  frame->update();
  const double left = frame->send_time;
  frame->dataset_select.call({"set", "演示店铺知识库"});
  // Longer than the 0.5 s allowed as the longest gap below, so an addition that blocked the GUI
  // thread could not pass unnoticed.
  constexpr int kLateMs = 700;
  server->set_fault("/api/core/dataset/data/pushData", {lq::standin::Fault::slow, kLateMs});
  const gui_test::Waited waited = gui_test::wait_out([&] {
    frame->send_and_add_data_button.call({"invoke"});
    // True straight after the press, while the service is still holding back its answer; the
    // update that follows must therefore leave the countdown where it is.
    EXPECT_TRUE(frame->adding());
    frame->update();
    EXPECT_EQ(frame->send_time, left);
    EXPECT_FALSE(params->sure_send.load());
    return top;
  });
  EXPECT_TRUE(waited.held);
  // On the GUI thread the addition would hold the window for all of it.
  EXPECT_LT(waited.longest_gap_s, 0.5) << "the window did not answer for " << waited.longest_gap_s << " s";
  // Shows that the delay really took effect; an answer that came at once would make the check on
  // the gap worthless.
  EXPECT_GE(waited.took_s, kLateMs / 1000.0);
  EXPECT_EQ(waited.caption, "正在添加到知识库，请稍候...");
  EXPECT_TRUE(boxes.errors.empty());
  ASSERT_EQ(requests_to("/api/core/dataset/data/pushData").size(), 1u);
  EXPECT_FALSE(frame->adding());
  EXPECT_TRUE(params->sure_send.load());
  EXPECT_EQ(params->msg_for_send.get(), "慢慢添加的回复\n");
  EXPECT_FALSE(frame->reviewing());
}

// The whole road: the runner's test platform composes from the demo
// knowledge base and waits for the review window.
class AssistedMode : public WithStandin {
 protected:
  // Flags, platform and keywords are set before the runner starts, as its thread reads them from
  // then on. The review window comes after that, so it joins a run already under way, and it ticks
  // by itself every 20 ms.
  void SetUp() override {
    WithStandin::SetUp();
    chat_top = lq::tk::toplevel(lq::tk::root());
    lq::tk::wm_title(chat_top, "AI客服效果测试");
    lq::tk::wm_set_geometry(chat_top, "+0+0");
    ChatTestFrame::Options co;
    co.ui = boxes.ui();
    chat = std::make_shared<ChatTestFrame>(chat_top, *params, co);
    params->selected_platforms.set({"测试"});
    params->pause_flag = false;
    params->stop_flag = false;
    params->wait_check = true;
    params->keywords.set(ojson::parse(R"([
      {"no":1,"key_words":"退款","match_way":"包含","img_path":"","msg":"亲，退款会在1-3个工作日原路退回哦","goods":"","dont_repeat":false},
      {"no":2,"key_words":"包邮","match_way":"包含","img_path":"","msg":"亲，全场满99元包邮哦","goods":"","dont_repeat":false}])"));
    clock = std::make_shared<YieldingClock>();
    lq::runner::Runner::Options ro;
    ro.clock = clock;
    ro.save_erro = [](const std::string&) {};
    // The tester's options hold just a raw pointer to the clock; the shared pointer captured by
    // the factory keeps it alive for as long as the runner holds the factory.
    auto c = clock;
    ro.factory.tester = [c](lq::Params& p) -> std::unique_ptr<lq::adapters::PollingAdapter> {
      lq::scripts::CoreOptions o;
      o.clock = c.get();
      return std::make_unique<TesterAdapter>(p, o);
    };
    runner = std::make_unique<lq::runner::Runner>(*params, std::move(ro));
    runner->start();
    review_top = lq::tk::toplevel(lq::tk::root());
    lq::tk::wm_title(review_top, "栖蓝智能-训练窗口");
    lq::tk::wm_set_geometry(review_top, "+0+0");
    CheckMsaFrame::Options o;
    o.ui = boxes.ui();
    o.tick_ms = 20;
    review = std::make_shared<CheckMsaFrame>(review_top, *params, o);
    review->frame.grid({"-row", 0, "-column", 0});
    app().update();
  }
  // The runner is stopped and destroyed before the windows and frames, because its thread works
  // with the same Params and chat. The frames in turn go before the base class releases the Params
  // they refer to.
  void TearDown() override {
    params->stop("测试结束");
    runner->shutdown();
    runner.reset();
    for (auto* w : {&chat_top, &review_top})
      if (w->exists()) w->destroy();
    app().update();
    review.reset();
    chat.reset();
    WithStandin::TearDown();
  }
  void set_countdown(const std::string& text) {
    review->send_time_entry.call({"delete", 0, "end"});
    review->send_time_entry.call({"insert", 0, text});
  }
  // Goes through the widgets of the test chat as a buyer's typing would, so the message takes the
  // real way to the reception thread.
  void buyer(const std::string& text) {
    chat->input_text.call({"insert", "end", text});
    chat->send_button.call({"invoke"});
  }
  std::vector<std::string> replies() {
    std::vector<std::string> out;
    // rfind with position 0 looks at the start only, so a buyer's line that has 你： further in is
    // not counted as a reply.
    for (const auto& l : chat->talk_history())
      if (l.rfind("你：", 0) == 0) out.push_back(l);
    return out;
  }

  Boxes boxes;
  lq::tk::Widget chat_top, review_top;
  std::shared_ptr<ChatTestFrame> chat;
  std::shared_ptr<CheckMsaFrame> review;
  std::shared_ptr<YieldingClock> clock;
  std::unique_ptr<lq::runner::Runner> runner;
};

TEST_F(AssistedMode, ReplyWaitsForReviewAndIsSentAsEdited) {
  // 600 seconds keep the countdown from ending during the test, so whatever is sent comes from the
  // press.
  set_countdown("600");
  buyer("发什么快递？");
  ASSERT_TRUE(pump_until([&] { return review->reviewing(); }));
  EXPECT_NE(review->msg_text.call({"get", "1.0", "end"}).find("云雀快递"), std::string::npos);
  ASSERT_TRUE(pump_until([&] { return review->send_button.cget("-state") == "normal"; }));
  EXPECT_TRUE(replies().empty());  // nothing goes out before the seller acts
  std::string shot = save_screenshot(review_top, "review_window.png");
  EXPECT_FALSE(shot.empty());
  std::cout << "screenshot: " << shot << "\n";

  review->msg_text.call({"delete", "1.0", "end"});
  review->msg_text.call({"insert", "end", "亲，今天下午就给您发云雀～"});
  review->send_button.call({"invoke"});
  ASSERT_TRUE(pump_until([&] { return !replies().empty(); }));
  EXPECT_EQ(replies(), std::vector<std::string>{"你：亲，今天下午就给您发云雀～"});
  // The thread takes the confirmation on its own time, so the return to idle is waited for instead
  // of checked at once.
  ASSERT_TRUE(pump_until([&] { return review->send_button.cget("-text") == "当前无正在处理的消息"; }));
}

TEST_F(AssistedMode, ReplyIsSentByItselfWhenTheCountdownRunsOut) {
  // One second and no press: the reply can reach the chat only through the countdown running out.
  set_countdown("1");
  buyer("多久能到货？");
  ASSERT_TRUE(pump_until([&] { return !replies().empty(); }));
  EXPECT_NE(replies()[0].find("到货"), std::string::npos);
  EXPECT_TRUE(logged("回复已生成，请前往训练窗口处理消息"));
}

TEST_F(AssistedMode, HandledMessageIsDropped) {
  set_countdown("600");
  buyer("可以开发票吗？");
  ASSERT_TRUE(pump_until([&] { return review->reviewing(); }));
  review->sent_button.call({"invoke"});
  // The reception thread takes the mark at its next poll and sends nothing.
  ASSERT_TRUE(pump_until([&] { return !params->current_msg_sent.load(); }));
  params->stop("测试结束");
  // The runner is ended before the chat is looked at, so a reply sent late by its thread could not
  // slip past the check.
  runner->shutdown();
  app().update();
  EXPECT_TRUE(replies().empty());
}

TEST_F(AssistedMode, SendAndAddPutsTheAnswerIntoTheKnowledgeBase) {
  set_countdown("600");
  buyer("能发白鹭吗？");
  ASSERT_TRUE(pump_until([&] { return review->reviewing(); }));
  EXPECT_EQ(review->dataset_select.call({"get"}), "演示店铺知识库");
  review->msg_text.call({"delete", "1.0", "end"});
  review->msg_text.call({"insert", "end", "亲，可以发白鹭，需要补差价哦"});
  gui_test::press(review->send_and_add_data_button);
  EXPECT_TRUE(boxes.errors.empty());
  auto pushes = requests_to("/api/core/dataset/data/pushData");
  ASSERT_EQ(pushes.size(), 1u);
  // The pair is the buyer's question and the edited text, not the composed answer. The pushed
  // answer carries the newline of the box, while the line in the chat below is without it.
  ojson body = ojson::parse(pushes[0].body);
  EXPECT_EQ(body["data"][0]["q"], "能发白鹭吗？");
  EXPECT_EQ(body["data"][0]["a"], "亲，可以发白鹭，需要补差价哦\n");
  ASSERT_TRUE(pump_until([&] { return !replies().empty(); }));
  EXPECT_EQ(replies(), std::vector<std::string>{"你：亲，可以发白鹭，需要补差价哦"});
  // The entry is in the stand-in's knowledge base.
  std::string collection = (*params->datasets.get())[0]["collection_id"].get<std::string>();
  // Read back through a search for 白鹭 in the first knowledge base, which shows that the entry was
  // stored and not merely posted.
  ojson page = params->get_datas_from_collection(collection, 1, 100, "白鹭");
  EXPECT_NE(page.dump().find("亲，可以发白鹭，需要补差价哦"), std::string::npos) << page.dump();
}

}  // namespace
}  // namespace monitor_test
