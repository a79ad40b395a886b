// Closing the main window while the parameters are still loading: the
// close button stops reception and destroys the window at once; the
// loading thread is waited for and builds nothing afterwards.
#include "gui_fixture.h"

namespace apps_main_test {
namespace {

const auto* kEnv = ::testing::AddGlobalTestEnvironment(new GuiEnv);

class CloseTest : public GuiTest {
 protected:
  void TearDown() override {
    mw.reset();
    params.reset();
    server().clear_faults();
    fs::remove_all(root);
  }
};

TEST_F(CloseTest, CloseButtonDuringLoadingStopsAndDestroysTheWindow) {
  lq::standin::FaultSpec slow;
  slow.fault = lq::standin::Fault::slow;
  slow.delay_ms = 1500;
  server().set_fault("/getconfig", slow);
  make_params();
  params->stop_flag = false;  // as if reception ran
  MainWindow::Options o;
  o.title = params->title.get();
  o.ui = rec.ui();
  o.hot_key = false;
  gui_test::fill_missing_parts(o.parts);
  mw = std::make_unique<MainWindow>(*params, std::move(o));
  lq::tk::wm_on_close(lq::tk::root(), [this] { mw->stop(); });
  ASSERT_TRUE(pump_until([&] { return mw->load_frame->amount() >= 10; }));

  // The window manager's close request, as the entry routes it.
  auto& app = lq::tk::App::get();
  std::string handler = app.call({"wm", "protocol", ".", "WM_DELETE_WINDOW"});
  app.call({handler});
  EXPECT_TRUE(params->stop_flag);
  EXPECT_EQ(params->stop_info.get(), "已为您停止接待");
  EXPECT_TRUE(params->main_window_closed);
  EXPECT_FALSE(lq::tk::root().exists());

  mw->shutdown();  // waits for the loading thread
  app.update();
  EXPECT_FALSE(mw->ready());
  EXPECT_EQ(params->main_window.load(), nullptr);
  EXPECT_TRUE(rec.boxes.empty());
}

}  // namespace
}  // namespace apps_main_test
