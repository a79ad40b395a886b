// The QianNiu adapter against the simulated client: discovery, the frame's
// pop-up closing, the conversation reader with its recognition limits, the
// picture capture, sending and the transfer.
#include <gtest/gtest.h>

#include "adapters/qianniu/fixture.h"
#include "base/paths.h"
#include "simclient/sim_client.h"
#include "tools/image.h"

namespace lq::test::qianniu {
namespace {

using namespace std::chrono_literals;
using lq::adapters::qianniu::cut_before_year;
using lq::adapters::qianniu::record_customer_name;
using lq::adapters::qianniu::split_target;
using lq::test::simclient::events_starting;
using Lines = std::vector<std::string>;

// These texts are compared whole with the reader's lines. The description inside them is the
// default answer of the Recognition double, so changing that answer means changing them too.
const char* kRecognised = "客户动作：发送了图片，图片中显示的内容为：一件红色连衣裙（请你不要描述图片内容，结合对话场景回复客户即可！）";
const char* kPictureUnreadable = "客户动作：发送了无法识别的图片";
const char* kEmoticonRecognised =
    "客户动作：发送了表情,表情内容为：一件红色连衣裙（请你不要描述表情内容，结合对话场景回复客户即可！）";
const char* kEmoticonUnreadable = "客户动作：发送了无法识别的表情";
// Logged when the user moves the mouse too far while a picture is being scrolled into view; the
// reception is paused along with it.
const char* kGuardLine = "识图时用户操作鼠标，暂停此处消息处理，您自行处理完后摁下暂停快捷键：CTRL+ALT+S，即可继续自动接待";

// ------------------------------------------------------------------ texts

TEST(QianNiuTexts, NamesTargetsAndStamps) {
  // The cut falls directly before the year, so the space in front of it stays in the result.
  EXPECT_EQ(cut_before_year("tb_buyer01 2024-05-07 09:03:07"), "tb_buyer01 ");
  // A year counts only as part of a date: the 2024 inside the name is passed over and the cut
  // comes at 1999/12/31.
  EXPECT_EQ(cut_before_year("buyer2024 1999/12/31 23:59"), "buyer2024 ");
  EXPECT_EQ(cut_before_year("没有时间"), "没有时间");
  // The name for the records ends at the first space or at the date, whichever comes first: a
  // stamp glued to the name is still cut off, and 王 小二 shrinks to 王.
  EXPECT_EQ(record_customer_name("tb_buyer01 2024-05-07 09:03:07"), "tb_buyer01");
  EXPECT_EQ(record_customer_name("tb_buyer012024-05-07"), "tb_buyer01");
  EXPECT_EQ(record_customer_name("王 小二"), "王");
  EXPECT_EQ(record_customer_name(""), "");

  // The kind stands before the first colon and the name runs up to the next one. A full-width
  // colon takes precedence, so 组：a:b：c keeps a:b as its name, while in 组:售后:多余 the plain colon
  // separates. Without a colon the kind falls back to 人.
  struct Case {
    std::string target, kind, name;
  } cases[] = {
      {"组：售后组", "组", "售后组"},     {"人：客服小张", "人", "客服小张"}, {"人:客服小张", "人", "客服小张"},
      {"组：a:b：c", "组", "a:b"},        {"客服小张", "人", "客服小张"},     {"组:售后:多余", "组", "售后"},
  };
  for (const auto& c : cases) {
    auto t = split_target(c.target);
    EXPECT_EQ(t.kind, c.kind) << c.target;
    EXPECT_EQ(t.name, c.name) << c.target;
  }
}

// ------------------------------------------------------------------ discovery

TEST_F(QianNiuFixture, DiscoveryAttachesTheLastVisibleMatchingWindow) {
  // Three windows compete with the client's: a hidden one with the same title ending, and two
  // visible ones, added after the client, whose titles begin with 千牛接待台. None of them may be
  // attached.
  auto hidden = sim->add_window("旧的店-接待中心", {0, 0, 100, 100});
  sim->set_visible(hidden->native_handle(), false);
  make_client();  // "小王的店-接待中心"
  sim->add_window("千牛接待台", {0, 0, 100, 100});
  sim->add_window("千牛接待台 帮助", {0, 0, 100, 100});
  auto& q = make_adapter();
  EXPECT_TRUE(q.window);
  EXPECT_EQ(q.window_title, "小王的店-接待中心");
  EXPECT_EQ(q.window_element(), client->window());
  EXPECT_EQ(q.myname, "小王");
  // A visible window was found, so the hot key that opens the client was not needed.
  EXPECT_EQ(sim->count_events("key Ctrl+Alt+X"), 0u);
  EXPECT_EQ(logs(), (Lines{"对接千牛窗口中，对接时请保持千牛接待窗口处于桌面最前端端...", "成功对接千牛窗口"}));
}

TEST_F(QianNiuFixture, DiscoveryOpensAHiddenWindowWithTheHotKey) {
  make_client({.hidden = true});
  auto& q = make_adapter();
  EXPECT_TRUE(q.window);
  EXPECT_EQ(sim->count_events("key Ctrl+Alt+X"), 1u);
  EXPECT_EQ(count_logged("请确认千牛接待窗口是否处于打开状态！正在使用快捷键：ctrl+alt+x 打开千牛接待窗口..."), 1u);
}

TEST_F(QianNiuFixture, NarratorOffIsWarnedAndTheWindowStillAttaches) {
  make_client({.narrator = false});
  auto& q = make_adapter();
  EXPECT_TRUE(q.window);
  auto m = logs();
  ASSERT_EQ(m.size(), 3u);
  // rfind with position 0 can match only at the start, so this is a prefix test; the rest of the
  // warning is left open.
  EXPECT_EQ(m[1].rfind("检测到异常，请确保千牛设置中的讲述人模式已打开！可以前往", 0), 0u);
  EXPECT_NE(m[1].find("查看接待千牛前的必要设置"), std::string::npos);
  EXPECT_EQ(m[2], "成功对接千牛窗口");
}

TEST_F(QianNiuFixture, StopWhileTheClientIsClosedEndsDiscoveryWithoutAWindow) {
  // Scheduled before the adapter is built, because discovery runs in the constructor and would
  // otherwise keep searching. Within 7 virtual seconds the hot key is pressed three times.
  sim->after(7s, [this] { params->stop_flag = true; });
  auto& q = make_adapter();
  EXPECT_FALSE(q.window);
  EXPECT_EQ(q.window_element(), nullptr);
  EXPECT_EQ(sim->count_events("key Ctrl+Alt+X"), 3u);
  // This line announces an attachment, so it must be absent when no window was found.
  EXPECT_FALSE(logged("对接千牛窗口中，对接时请保持千牛接待窗口处于桌面最前端端..."));
}

TEST_F(QianNiuFixture, PauseDuringAttachmentLeavesNoWindowAttached) {
  // A window of the right title that the automation layer does not offer
  // as a window: every look-up waits out its 10 s.
  auto w = sim->add_window("小王的店-接待中心", {0, 0, 100, 100});
  w->set_control_type("Pane");
  // With 10 s per look-up, 25 s falls into the third one (20 to 30 s), which is why the prompt
  // below is expected three times.
  sim->after(25s, [this] { params->pause_flag = true; });
  auto& q = make_adapter();
  EXPECT_FALSE(q.window);
  EXPECT_EQ(q.window_element(), nullptr);
  EXPECT_EQ(count_logged("请打开千牛接待窗口，并使其处于桌面最前端"), 3u);
  EXPECT_EQ(logs().back(), "无法对接到千牛接待窗口，请确保千牛接待窗口处于打开状态，并且置于桌面顶层");
}

TEST_F(QianNiuFixture, WithoutNicknamesNothingIsLookedFor) {
  params->mynames.set({});
  make_client();
  auto& q = make_adapter();
  EXPECT_EQ(q.myname, "");
  EXPECT_FALSE(q.window);
  // No event at all means that not even the hot key was pressed.
  EXPECT_TRUE(sim->events().empty());
}

TEST_F(QianNiuFixture, RestartLogsAroundDiscoveryEvenWithoutAWindow) {
  auto& q = attached();
  // Only the window goes away; the client object stays alive. The stop flag set after 4 s ends the
  // new search, which would find nothing.
  sim->close_window(client->window()->native_handle());
  sim->after(4s, [this] { params->stop_flag = true; });
  q.restart();
  auto m = logs();
  EXPECT_EQ(m[2], "重启服务中");
  EXPECT_EQ(m.back(), "重启服务成功");
  EXPECT_TRUE(q.window);  // the earlier attachment stays
}

// ------------------------------------------------------------------ frame

TEST_F(QianNiuFixture, PopUpsAreClosedByTheirButtonOrAltF4AndGivenUpAfterFiveTries) {
  // The rows cross a pop-up with or without a close button with one that obeys or resists. An
  // obedient one is gone after a single try; a stubborn one costs five tries, after which the
  // reader carries on regardless.
  struct Case {
    bool close_button, stubborn;
    size_t tries;
    bool gave_up;
  } cases[] = {{true, false, 1, false}, {false, false, 1, false}, {true, true, 5, true}, {false, true, 5, true}};
  for (const auto& c : cases) {
    auto& q = attached();
    client->cover("升级提示", c.close_button, c.stubborn);
    // Drops the lines logged by the attachment, so that the counts cover close_sub_window alone.
    reset_log();
    q.close_sub_window();
    EXPECT_EQ(count_logged("尝试关闭遮挡接待窗口的弹窗（标题：升级提示）..."), c.tries) << c.close_button << c.stubborn;
    EXPECT_EQ(logged("无法关闭遮挡接待窗口的弹窗（标题：升级提示），继续读取对话"), c.gave_up);
    // A pop-up sits in front of the regular children, so the first child is 千牛工作台 again only if
    // the pop-up was really closed.
    EXPECT_EQ(q.window_children.front()->name() == "千牛工作台", !c.gave_up);
    // Alt+F4 is the fallback for a pop-up without a close button; with a button it must not be
    // pressed, even when the pop-up resists.
    EXPECT_EQ(sim->count_events("key Alt+F4") > 0, !c.close_button);
    EXPECT_TRUE(client->stray_clicks.empty());
    // The adapter is released before the client it is attached to, and the events are cleared
    // because the next row checks for Alt+F4 in the same list.
    adapter.reset();
    client.reset();
    sim->clear_events();
  }
}

TEST_F(QianNiuFixture, FrameHelpers) {
  auto& q = attached();
  // A path is a list of child indexes followed from the given element: an empty path yields the
  // element itself, an index past the children yields null.
  EXPECT_EQ(QianNiu::find_child(client->window(), {}), client->window());
  EXPECT_EQ(QianNiu::find_child(client->window(), {7}), nullptr);
  EXPECT_EQ(QianNiu::find_child(client->window(), {0})->name(), "千牛工作台");

  // The nickname is set only while it is empty. The first text fills in 小王; the second contains 小李
  // and still counts as a match, but leaves 小王 in place.
  q.core().myname = "";
  params->mynames.set({"小李", "小王"});
  EXPECT_TRUE(q.is_myname_in_text_and_update("小王的店:小王"));
  EXPECT_EQ(q.core().myname, "小王");
  EXPECT_TRUE(q.is_myname_in_text_and_update("小李来了"));
  EXPECT_EQ(q.core().myname, "小王");
  // With no nicknames left nothing can match, although myname is still filled.
  params->mynames.set({});
  EXPECT_FALSE(q.is_myname_in_text_and_update("小王"));

  // The paths are the adapter's own copy: the reader's scan and a new
  // server configuration do not reach each other.
  const ojson table = params->paths.value();
  // Index 5 would lead the reader astray if it were picked up. The message is still read, and the
  // adapter's path is still 1, 0, 0, 0.
  params->paths.set(ojson::parse(R"({"qianniu":{"msg_document":[5],"msg_container_from_msg_document":[],"gust_name":[]}})"));
  client->buyer_text("在吗");
  q.find_message_document();
  EXPECT_EQ(talk(), Lines{"客户：在吗"});
  EXPECT_EQ(q.paths.msg_document, (std::vector<int>{1, 0, 0, 0}));
  params->paths.set(table);

  // The centre is computed in whole pixels and rounded down: (200 + 301) / 2 gives 250 and (10 +
  // 31) / 2 gives 20.
  auto probe = client->window()->add("", "Pane", {200, 10, 301, 31});
  q.click_element_center(probe);
  EXPECT_EQ(sim->events().back(), "click 250,20");
}

// ------------------------------------------------------------------ reader

TEST_F(QianNiuFixture, ReaderTurnsEachContainerKindIntoItsLine) {
  // Sixteen containers go in and fourteen lines come out: the empty container and the note 其他提示
  // leave no line. The lines keep the order of the conversation, oldest first.
  auto& q = attached();
  auto& c = *client;
  c.entry_note("夏季T恤");
  c.entry_note("夏季T恤", true);
  // This note carries the opening words of an entry note but no product, so its line has empty
  // brackets and no link is added to watching_links.
  c.note({"当前用户来自", "搜索"});
  c.order_card("夏季T恤", "1234567890123456789", "2024-05-07 09:00:00");
  // An order card without an order number and creation time can't be turned into an order line and
  // ends up as an unrecognisable picture or emoticon.
  c.order_card_texts({"我要咨询这笔订单", "¥", "59.00"});
  c.transfer_note();
  c.empty_container();
  c.note({"其他提示"});
  c.seller_text("您好");
  c.seller_text("请稍等", "小李的店:小李 2024-05-07 09:05:00");  // no nickname of ours: its read mark tells
  c.product_card("夏季T恤", true);
  c.picture(true);
  c.emoticon(true);
  // This title has no row in goods_settings, so it appears in full, whereas 夏季T恤 is replaced by
  // its short name.
  c.product_card("长款连衣裙");
  c.kind_message("特价月销999");
  c.buyer_text("有L码吗");
  q.find_message_document();
  EXPECT_EQ(talk(), (Lines{
                        "客户动作：从商品[T恤]的详情页发起咨询",
                        "客户动作：从关于商品[T恤]的订单详情页发起咨询",
                        "客户动作：从商品[]的详情页发起咨询",
                        "客户：我想咨询我的关于商品[T恤]的订单，订单号为：1234567890123456789，创建时间为：2024-05-07 09:00:00",
                        "客户：发送了无法识别的图片或者表情",
                        "客户：你好",
                        "你：您好",
                        "你：请稍等",
                        "你的动作：发送了商品[T恤]的链接",
                        "你的动作：发送了无法识别的图片",
                        "你的动作：发送了无法识别的表情",
                        "客户：我想咨询商品[长款连衣裙]",
                        "客户：我想咨询商品[特价月销999]",
                        "客户：有L码吗",
                    }));
  // The full titles are kept here, not the short names, and duplicates stay. 夏季T恤 occurs four
  // times: two entry notes, the order card and the link sent by the seller.
  EXPECT_EQ(q.core().watching_links,
            (Lines{"夏季T恤", "夏季T恤", "夏季T恤", "夏季T恤", "长款连衣裙", "特价月销999"}));
  // The trailing space is what remains when the name is cut directly before the year.
  EXPECT_EQ(q.core().gust_name, "tb_buyer01 ");
  EXPECT_EQ(q.core().myname, "小王");
  EXPECT_EQ(service->recognitions, 0);  // the seller's pictures are never described
  EXPECT_EQ(logs().back(), "处理接待昵称为：小王 的客户");
}

TEST_F(QianNiuFixture, FourElementContainersAndNamesWithAnyYear) {
  auto& q = attached();
  client->buyer_text4("第一句");
  client->seller_text4("好的");
  client->buyer_text4("第二句", "tb_buyer02 1999-12-31 23:59:59");
  q.find_message_document();
  EXPECT_EQ(talk(), (Lines{"客户：第一句", "你：好的", "客户：第二句"}));
  EXPECT_EQ(q.core().gust_name, "tb_buyer01 ");  // the oldest structure-judged buyer decides last

  // Without any seller message the nickname stays empty.
  client->clear_conversation();
  client->buyer_text("在吗");
  q.find_message_document();
  // The nickname is learned from the seller's messages, so a conversation with the buyer alone
  // can't supply it.
  EXPECT_EQ(q.core().myname, "");
  EXPECT_EQ(logs().back(), "处理接待昵称为： 的客户");
}

TEST_F(QianNiuFixture, AFailureInAContainerKnownByNameKeepsTheNewerLines) {
  auto& q = attached();
  client->buyer_text("很早的话");
  // The nickname text marks this container as the buyer's, but the pane has nothing to read in it,
  // so reading its content fails.
  auto broken = client->list()->add("", "ListItem");
  broken->add(kBuyer, "Text");
  broken->add("", "Pane");  // a content without its controls
  for (const char* t : {"一", "二", "三", "四"}) client->buyer_text(t);
  q.find_message_document();
  // Reading goes from the newest message back. The failure ends it without an exception reaching
  // the caller: the four newer lines survive, and the older 很早的话 is never reached.
  EXPECT_EQ(talk(), (Lines{"客户：一", "客户：二", "客户：三", "客户：四"}));
}

TEST_F(QianNiuFixture, TheListIsFoundAtTheDefaultPathTheAlternateOneOrByTheGlobalSearch) {
  const std::string global = "快速模式<get_msg_document>失败，采用全局检索，请及时发聩，以尽快解决";
  const std::string scan_error =
      "无法获取千牛聊天记录，请确保讲述人模式已开启！请前往设置->通用->勾选开启讲述人模式并且退出并重新登录千牛客户端！\n"
      "接待已停止，请设置完成后重新登录千牛再开始接待";
  // The scan names the narrator mode at every window child whose path
  // leads nowhere (a window without children has none to scan).
  struct Case {
    // The rows go from the fastest road to the slowest. Both known paths work silently; a list at
    // neither place triggers the scan and the global search, which still finds it. With the
    // narrator off there is no list to find and the reader throws.
    Options o;
    bool warned;
    size_t scan_errors;
    bool throws;
  } cases[] = {
      {{}, false, 0, false},
      {{.alternate_path = true}, false, 0, false},
      {{.global_only = true}, true, 1, false},
      {{.narrator = false}, true, 0, true},
  };
  for (auto& c : cases) {
    auto& q = attached(c.o);
    if (!c.throws) client->buyer_text("在吗");
    // The attachment can log a narrator warning of its own; dropping it leaves just the reader's
    // lines to count.
    reset_log();
    if (c.throws) {
      EXPECT_THROW(q.find_message_document(), lq::platform::PlatformError);
    } else {
      q.find_message_document();
      EXPECT_EQ(talk(), Lines{"客户：在吗"});
    }
    EXPECT_EQ(logged(global), c.warned);
    EXPECT_EQ(count_logged(scan_error), c.scan_errors);
    adapter.reset();
    client.reset();
  }
}

// ------------------------------------------------------------------ recognition limits

TEST_F(QianNiuFixture, PicturesAreDescribedOnlyAmongTheNineNewestAndUpToTheLimitPlusOne) {
  // With n as the limit, the smaller of n + 1 and 9 pictures are described: limit 3 gives 4, limit
  // 0 still gives 1, and limit 20 is capped at 9, so the oldest of the ten is left out.
  struct Case {
    int limit;
    int recognised;
  } cases[] = {{3, 4}, {0, 1}, {20, 9}};
  for (const auto& c : cases) {
    params->recongnize_img_count = c.limit;
    // The service belongs to the fixture and outlives the adapter of a row, so its counter has to
    // be set back by hand.
    service->recognitions = 0;
    auto& q = attached();
    for (int i = 0; i < 10; ++i) client->picture();
    q.find_message_document();
    Lines want;
    // p is the age of a picture, 0 being the newest, and the loop starts at the oldest. For limit
    // 3 that gives six unreadable lines followed by four described ones.
    for (int p = 9; p >= 0; --p) want.push_back(p < c.recognised ? kRecognised : kPictureUnreadable);
    EXPECT_EQ(talk(), want) << c.limit;
    EXPECT_EQ(service->recognitions, c.recognised);
    EXPECT_EQ(client->viewers_opened, c.recognised);
    adapter.reset();
    client.reset();
  }
}

TEST_F(QianNiuFixture, ThePictureSwitchLeavesEmoticonsInsideTheAreaToRecognition) {
  // The switch covers pictures alone. Emoticons are still described as long as they lie fully
  // inside the message area.
  params->open_img_recongnize = false;
  auto& q = attached({.container_height = 70});
  client->emoticon();  // position 8: partly above the message area
  for (int i = 0; i < 6; ++i) client->buyer_text("话" + std::to_string(i));
  client->picture();
  client->emoticon();
  q.find_message_document();
  const auto lines = talk();
  // Nine containers were added, so the first emoticon is still among the nine newest. What rules
  // it out is its place, cut by the top of the area.
  EXPECT_EQ(lines.front(), kEmoticonUnreadable);
  EXPECT_EQ(lines[7], kPictureUnreadable);
  EXPECT_EQ(lines[8], kEmoticonRecognised);
  EXPECT_EQ(service->recognitions, 1);
  // The newest emoticon was described without opening the picture viewer, unlike a picture, which
  // needs it.
  EXPECT_EQ(client->viewers_opened, 0);
}

TEST_F(QianNiuFixture, AFailedRecognitionStillCountsAndEmptyContainersKeepTheirPlace) {
  // Limit 1 allows two attempts. The newest picture and the emoticon use them up although both
  // fail, so the oldest picture is not tried at all.
  params->recongnize_img_count = 1;
  service->answer = [] { return ojson{{"code", 0}, {"msg", "失败"}, {"img_content", "识别失败"}}; };
  auto& q = attached();
  client->picture();   // over the limit
  client->emoticon();  // failed
  client->picture();   // failed
  q.find_message_document();
  EXPECT_EQ(talk(), (Lines{kPictureUnreadable, kEmoticonUnreadable, kPictureUnreadable}));
  EXPECT_EQ(service->recognitions, 2);
  // Counts attempts, not successes: both requests were answered with code 0.
  EXPECT_EQ(q.img_count, 2);

  // An empty container gives no line but takes its position: the picture
  // behind it and eight texts is the tenth newest.
  params->recongnize_img_count = 20;
  service->recognitions = 0;
  client->clear_conversation();
  client->picture();
  client->empty_container();
  // Counted from the newest, the texts take positions 0 to 7, the empty container 8 and the
  // picture 9, one past the last position that is described.
  for (int i = 0; i < 8; ++i) client->buyer_text("话");
  q.find_message_document();
  EXPECT_EQ(talk().front(), kPictureUnreadable);
  // Eight texts and the unreadable picture; the empty container adds no line.
  EXPECT_EQ(talk().size(), 9u);
  EXPECT_EQ(service->recognitions, 0);
}

// ------------------------------------------------------------------ picture capture

TEST_F(QianNiuFixture, PictureCaptureRoads) {
  // Rows that set container_height to 70 force scrolling before the picture can be opened. Of the
  // two mouse rows, 30 pixels is still tolerated and 31 pauses the reception, which pins the limit
  // from both sides. The default of -1 means that the user doesn't touch the mouse.
  struct Case {
    const char* name;
    Options o;
    int user_moves = -1;  // pixels the user moves the mouse at the first wheel turn
    bool recognised;
    Lines logs;           // lines the capture logs, in order
    bool paused = false;
  } cases[] = {
      {"visible at once", {}, -1, true, {"图像理解中...（首次识别耗时，再次遇到此图片时不耗时）"}},
      {"moved 30 px", {.container_height = 70}, 30, true, {"图像理解中...（首次识别耗时，再次遇到此图片时不耗时）"}},
      {"moved 31 px", {.container_height = 70}, 31, false, {"已暂停接待", kGuardLine}, true},
      {"traditional viewer",
       {.viewer = "圖片查看器"},
       -1,
       true,
       {"请前往千牛系统设置中将界面语言改为简体中文！否则运行缓慢而且极易出错！",
        "图像理解中...（首次识别耗时，再次遇到此图片时不耗时）"}},
      {"no viewer", {.viewer = ""}, -1, false, {}},
      {"file after 2 s",
       {.save_delay = 2s},
       -1,
       true,
       {"图像理解中...（首次识别耗时，再次遇到此图片时不耗时）", "图片可能还未下载完毕，等候两秒..."}},
      {"never saved",
       {.save_delay = -1ms},
       -1,
       false,
       {"图像理解中...（首次识别耗时，再次遇到此图片时不耗时）", "图片可能还未下载完毕，等候两秒...",
        "图片未能及时下载，已放弃识别"}},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The row with 31 pixels leaves the reception paused, which would carry over into the next
    // rows.
    params->pause_flag = false;
    service->recognitions = 0;
    auto& q = attached(c.o);
    auto pic = client->picture();
    params->open_img_recongnize = false;  // the capture below is the only one
    // With 70-pixel containers the picture at position 8 is cut by the top.
    if (c.o.container_height == 70)
      for (int i = 0; i < 8; ++i) client->buyer_text("话");
    const int moves = c.user_moves;
    // The user's move is injected between two steps of the scrolling. The distance is measured
    // from x 550, so 30 puts the pointer at 580 and 31 at 581. Wheel turns by other amounts are
    // ignored.
    client->on_wheel_turned = [this, moves](int delta) {
      if (moves >= 0 && delta == 40) sim->user_moves_mouse({550 + moves, 320});
    };
    // Reading runs with the picture switch off, so it neither opens the viewer nor uses up a
    // recognition before the direct call below.
    q.find_message_document();
    params->open_img_recongnize = true;
    // Events and log lines from the attachment and the reading are dropped, so the checks see the
    // capture alone.
    sim->clear_events();
    reset_log();
    const std::string r = q.save_msg_img(SimQianNiu::content_of(pic));
    // A successful capture returns the bare description; any other text counts as a failure and is
    // shown in the message.
    EXPECT_EQ(r == "一件红色连衣裙", c.recognised) << r;
    EXPECT_EQ(logs(), c.logs);
    EXPECT_EQ(params->pause_flag.load(), c.paused);
    // The wheel may turn only when the picture is cut by the top; a fully visible one is opened
    // where it is.
    EXPECT_EQ(sim->count_events("wheel 40") > 0, c.o.container_height == 70);
    // Rows in which no file was saved have nothing to check here.
    if (!client->saved_files.empty()) {
      const fs::path saved = client->saved_files.front();
      EXPECT_EQ(saved.parent_path(), lq::base::private_temp_dir());
      EXPECT_EQ(saved.extension(), ".jpg");
      EXPECT_FALSE(fs::exists(saved)) << "the saved picture is removed after recognition";
    }
    if (c.recognised) {
      // The rectangle is read after the capture, so it includes any scrolling. The picture is
      // opened by a double click 10 pixels inside its lower left corner.
      const auto rect = SimQianNiu::content_of(pic)->bounding_rectangle();
      EXPECT_EQ(events_starting(*sim, "double_click").front(),
                "double_click " + std::to_string(rect.left + 10) + "," + std::to_string(rect.bottom - 10));
    }
    EXPECT_TRUE(client->stray_clicks.empty());
    adapter.reset();
    client.reset();
  }
}

// ------------------------------------------------------------------ sending

TEST_F(QianNiuFixture, TaggedRepliesGoOutPieceByPieceInOrder) {
  auto& q = attached();
  // 4 by 4 pixels with 3 channels need 48 bytes, here all of value 90.
  lq::platform::Image img{4, 4, 3, std::vector<std::uint8_t>(48, 90)};
  auto png = lq::tools::encode_png(img);
  const std::string pic = media("pic.png", std::string(png.begin(), png.end()));
  // The upper-case ending is deliberate input: MP4 is accepted regardless of case, while the .mov
  // file below is refused.
  const std::string video = media("v.MP4");
  const std::string mov = media("v.mov");
  q.core().talk_recent = {"客户：在吗"};
  // Text and tagged files alternate and go out in the order written. The refused .mov is reported
  // and skipped, and the text after it is still sent.
  q.core().send_msg("先看图<文件>" + pic + "</文件>再看视频<文件>" + video + "</文件><文件>" + mov + "</文件>最后");
  EXPECT_EQ(client->sent, (std::vector<Sent>{{"text", "先看图"}, {"picture", ""}, {"text", "再看视频"},
                                             {"file", video}, {"text", "最后"}}));
  // After several pieces the last text is what is remembered as sent.
  EXPECT_EQ(q.core().msg_sent_pre, "最后");
  EXPECT_TRUE(logged("请检查路径：" + mov + "是否为视频文件！"));

  // One tag without its partner is plain text.
  client->sent.clear();
  q.core().send_msg("看<文件>这里");
  EXPECT_EQ(client->sent, (std::vector<Sent>{{"text", "看<文件>这里"}}));

  // Links go out as text; missing files are reported.
  client->sent.clear();
  // A link needs no local file and counts as sent, whereas a missing file makes the call return
  // false with nothing sent.
  EXPECT_TRUE(q.send_img("https://example.com/a.png"));
  EXPECT_FALSE(q.send_img((root / "media" / "gone.png").string()));
  EXPECT_FALSE(q.send_video((root / "media" / "gone.mp4").string()));
  EXPECT_EQ(client->sent, (std::vector<Sent>{{"text", "https://example.com/a.png"}}));
  EXPECT_TRUE(logged("图片不存在，请检查路径是否正确"));
  EXPECT_TRUE(logged("视频不存在，请检查路径是否正确"));
  EXPECT_TRUE(client->stray_clicks.empty());

  // A file that is neither picture nor video (a keyword rule's file) is
  // warned about and skipped: it does not fail the step.
  client->sent.clear();
  const std::string doc = media("价目表.pdf");
  bool sent = true;
  // The result is assigned inside the macro, so one call is checked both for not throwing and for
  // returning false.
  EXPECT_NO_THROW(sent = q.send_img(doc));
  EXPECT_FALSE(sent);
  EXPECT_TRUE(client->sent.empty());
  EXPECT_TRUE(logged("请检查路径：" + doc + "是否为图片文件！"));
}

TEST_F(QianNiuFixture, ARepeatedReplyIsRewrittenFirst) {
  params->rewrite_key.set("rk");
  // Code 1 sends the rewritten text. Any failure falls back to the original reply, and the
  // service's msg ends up in the log line.
  struct Case {
    int code;
    std::string sent, log;
  } cases[] = {{1, "换个说法", "重新生成消息成功"}, {0, "您好", "重新生成消息失败：x，将按原样发送"}};
  for (const auto& c : cases) {
    auto& q = attached();
    // The code is captured by value, so the stored function doesn't depend on the loop's
    // reference.
    remote->rewrite = [code = c.code](const std::string&) {
      return ojson{{"code", code}, {"msg", "x"}, {"result", "换个说法"}};
    };
    // The last line stands for the reply about to be sent. The same text two lines earlier is what
    // makes it a repetition.
    q.core().talk_recent = {"客户：在吗", "你：您好", "客户：在吗", "你：您好"};
    q.core().send_msg("您好");
    EXPECT_EQ(client->sent, (std::vector<Sent>{{"text", c.sent}}));
    EXPECT_TRUE(logged(c.log));
    adapter.reset();
    client.reset();
  }
  // Only the reply's own line repeats it: no rewrite.
  auto& q = attached();
  // The remote double is shared with the rows above and still holds their requests.
  remote->rewrites.clear();
  q.core().talk_recent = {"客户：在吗", "你：新的话"};
  q.core().send_msg("新的话");
  EXPECT_TRUE(remote->rewrites.empty());
}

TEST_F(QianNiuFixture, TheServiceAttitudeReminderIsDismissedAndTheTextEnteredAgain) {
  // The reminder goes away after one click, after two, or, with -1, not at all. In the last row
  // three tries with two clicks each make six clicks, and then the text is given up unsent.
  struct Case {
    int attitude;
    std::vector<Sent> sent;
    size_t tries;
    size_t clicks;
  } cases[] = {
      {0, {{"text", "你好"}}, 0, 0},
      {1, {{"text", "你好。"}}, 1, 1},
      {2, {{"text", "你好。"}}, 1, 2},
      {-1, {}, 3, 6},
  };
  for (const auto& c : cases) {
    auto& q = attached({.attitude = c.attitude});
    // Clicks made while attaching would otherwise be counted among those on the reminder.
    sim->clear_events();
    q.core().talk_recent = {"客户：在吗"};
    q.core().send_msg("你好");
    // After a reminder the text is entered again with a full stop added, so 你好 arrives as 你好。
    EXPECT_EQ(client->sent, c.sent) << c.attitude;
    EXPECT_EQ(count_logged("触发千牛服务态度提醒，正在处理中..."), c.tries);
    EXPECT_EQ(events_starting(*sim, "click").size(), c.clicks);
    // What is remembered is the reply as it was asked for, without the added full stop, even in
    // the row where nothing went out.
    EXPECT_EQ(q.core().msg_sent_pre, "你好");
    EXPECT_TRUE(client->stray_clicks.empty());
    if (c.clicks) { EXPECT_EQ(events_starting(*sim, "click").front(), "click 137,472"); }
    // The second attempt clicks in the same row, 31 pixels further right: 137 + 31 = 168.
    if (c.clicks > 1) { EXPECT_EQ(events_starting(*sim, "click")[1], "click 168,472"); }
    adapter.reset();
    client.reset();
    // The fixture's log runs on across rows, so the mark is moved to keep the count of tries per
    // row.
    reset_log();
  }
}

// ------------------------------------------------------------------ transfer

TEST_F(QianNiuFixture, TransferRoads) {
  // When the results start on the second row, the confirming click moves down by 18 pixels for an
  // agent (274 to 292) but by 23 for a group (274 to 297). An unknown target still succeeds: the
  // first online agent gets the conversation, though with an empty message.
  struct Case {
    const char* name;
    std::string target;
    Options o;
    bool done;
    std::vector<Transfer> transfers;
    std::string warning;
    std::string confirm_click;
  } cases[] = {
      {"agent on row 1", "人：客服小张", {}, true, {{"客服小张", "退货"}}, "", "click 1149,274"},
      {"group on row 1", "组：售后组", {}, true, {{"售后组", "退货"}}, "", "click 1149,274"},
      {"agent on row 2", "人：客服小张", {.results_from_second_row = true}, true, {{"客服小张", "退货"}}, "",
       "click 1149,292"},
      {"group on row 2", "组：售后组", {.results_from_second_row = true}, true, {{"售后组", "退货"}}, "",
       "click 1149,297"},
      {"nobody found", "人：不存在", {}, true, {{"客服小李", ""}},
       "未找到要转交的目标客服，尝试转交给第一个在线的客服", ""},
      {"no agent online", "组：不存在", {.agents = {}}, false, {},
       "找不到在线的客服，尝试关闭转交窗口", ""},
      {"confirm never closes", "人：客服小张", {.transfer_stuck = true}, false, {}, "", "click 1149,274"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto& q = attached(c.o);
    // Taken before the transfer, so that a transfer window left open shows up as an extra child
    // afterwards.
    const size_t children = client->window()->sim_children().size();
    sim->clear_events();
    EXPECT_EQ(q.trans_to(c.target, "退货"), c.done);
    EXPECT_EQ(client->transfers, c.transfers);
    if (!c.warning.empty()) { EXPECT_TRUE(logged(c.warning)); }
    if (!c.confirm_click.empty()) {
      // Kept in a local so that begin and end come from the same container.
      auto ev = sim->events();
      EXPECT_NE(std::find(ev.begin(), ev.end(), c.confirm_click), ev.end());
    }
    // Escape is the way out of a failed transfer; after a successful one it must not be pressed.
    EXPECT_EQ(sim->count_events("key Esc") > 0, !c.done);
    EXPECT_EQ(client->window()->sim_children().size(), children) << "the transfer window is closed";
    EXPECT_TRUE(client->stray_clicks.empty());
    adapter.reset();
    client.reset();
    reset_log();
  }
}

}  // namespace
}  // namespace lq::test::qianniu
