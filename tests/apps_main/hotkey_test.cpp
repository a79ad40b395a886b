// The pause hot-key Ctrl+Alt+S as an X11 key grab, pressed through XTest
// under Xvfb.
#include "gui_fixture.h"
#include "platform/platform.h"
#include "widgets/logger_frame.h"

namespace apps_main_test {
namespace {

const auto* kEnv = ::testing::AddGlobalTestEnvironment(new GuiEnv);

std::string log_text(const lq::widgets::LoggerFrame& v) { return v.text.call({"get", "1.0", "end-1c"}); }

void press() { lq::platform::input().chord(lq::platform::kCtrl | lq::platform::kAlt, lq::platform::Key::s); }

TEST_F(GuiTest, CtrlAltSTogglesThePauseWhileReceptionRuns) {
  auto clock = std::make_shared<lq::FakeClock>();
  make_params(clock);
  make_window(true);
  ASSERT_TRUE(pump_until([&] { return mw->hotkey_listening(); }));
  auto presses = [&](size_t n) { return pump_until([&] { return mw->hotkey_presses() == n; }); };

  // Stopped: the press is read and dropped.
  press();
  ASSERT_TRUE(presses(1));
  EXPECT_FALSE(params->pause_flag);

  auto& sf = *mw->start_frame;
  params->selected_platforms.set({"测试"});
  sf.open_listen_window();
  params->stop_flag = false;
  auto view = std::dynamic_pointer_cast<lq::widgets::LoggerFrame>(sf.log_panel.logger);
  ASSERT_TRUE(view);
  lq::tk::Widget area = sf.listen_frame->frame().children().at(0);

  clock->advance(std::chrono::seconds(1));
  press();
  ASSERT_TRUE(presses(2));
  EXPECT_TRUE(params->pause_flag);
  ASSERT_TRUE(pump_until([&] { return log_text(*view).find("[INFO] : 已暂停接待") != std::string::npos; }));
  ASSERT_TRUE(pump_until([&] { return area.cget("-text") == "已暂停接待，鼠标点击灰色区域，可停止接待"; }));

  // Within half a second of the last toggle: ignored.
  clock->advance(std::chrono::milliseconds(300));
  press();
  ASSERT_TRUE(presses(3));
  EXPECT_TRUE(params->pause_flag);

  clock->advance(std::chrono::milliseconds(300));  // 0.6 s after the accepted press
  press();
  ASSERT_TRUE(presses(4));
  EXPECT_FALSE(params->pause_flag);
  ASSERT_TRUE(pump_until([&] { return log_text(*view).find("[INFO] : 开始接待") != std::string::npos; }));
  ASSERT_TRUE(pump_until([&] { return area.cget("-text") == "鼠标点击红色区域，可停止接待"; }));
  EXPECT_TRUE(rec.notions.empty());

  // Closing ends the thread; the grab is released with it.
  params->stop("已为您停止接待");
  mw->shutdown();
  EXPECT_TRUE(mw->hotkey_ended());
  auto again = lq::platform::current()->register_hotkey(lq::platform::kCtrl | lq::platform::kAlt,
                                                        lq::platform::Key::s);
  EXPECT_TRUE(again);
}

TEST_F(GuiTest, AKeyHeldByAnotherProgramIsReportedOnce) {
  auto other = lq::platform::current()->register_hotkey(lq::platform::kCtrl | lq::platform::kAlt,
                                                        lq::platform::Key::s);
  ASSERT_TRUE(other);
  make_window(true);
  ASSERT_TRUE(pump_until([&] { return mw->hotkey_ended(); }));
  ASSERT_TRUE(pump_until([&] { return !rec.notions.empty(); }));
  ASSERT_EQ(rec.notions.size(), 1u);
  EXPECT_EQ(rec.notions[0].msg, "暂停快捷键：CTRL+ALT+S已被占用！");
  EXPECT_EQ(rec.notions[0].title, "通知");
  // The pause still works when called directly.
  params->stop_flag = false;
  mw->pause();
  EXPECT_TRUE(params->pause_flag);
}

}  // namespace
}  // namespace apps_main_test
