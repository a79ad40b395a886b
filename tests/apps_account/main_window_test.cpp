// The account windows in the real main window: its user panel and contact
// code are ours, and a sign-in rebuilds the user panel and the
// knowledge-base panel in place.
#include "apps/account/login_frame.h"
#include "apps/account/qr_frame.h"
#include "apps/account/user_frame.h"
#include "apps/main/main_window.h"
#include "apps_account/gui_fixture.h"
#include "plain_parts.h"

namespace apps_account_test {
namespace {

// Runs while static objects are initialised, so the environment is registered before the tests
// start and its SetUp has made the interpreter by the first of them. GoogleTest takes ownership of
// the pointer, so it must not be deleted here.
const auto* const kEnv = ::testing::AddGlobalTestEnvironment(new GuiEnv);

using lq::apps::MainWindow;
using lq::apps::Panel;
using lq::apps::QrFrame;
using lq::apps::UserFrame;

// A knowledge-base panel that shows one label per knowledge base.
struct DataPools {
  // Both members are set by the part that builds the panel, before the first creat_weights.
  // `params` is borrowed from the fixture and has to outlive the panel.
  Widget frame;
  Params* params;
  int builds = 0;
  // Only adds labels, counting rows from 0. Whoever rebuilds the panel must destroy the old labels
  // first, or shown() would report old and new together.
  void creat_weights() {
    ++builds;
    int row = 0;
    for (const auto& d : *params->datasets.get())
      lq::tk::make("ttk::label", frame, {"-text", d.value("dataset_name", "")}).grid({"-row", row++, "-column", 0});
  }
  std::vector<std::string> shown() const {
    std::vector<std::string> out;
    for (auto& c : frame.children()) out.push_back(text_of(c));
    return out;
  }
};

class MainWindowTest : public AccountGuiTest {
 protected:
  // The window works on the fixture's Params, so it is shut down and destroyed before the base
  // class resets them. The null check covers a test that ended before the window was made.
  void TearDown() override {
    if (mw) mw->shutdown();
    mw.reset();
    AccountGuiTest::TearDown();
  }
  std::unique_ptr<MainWindow> mw;
};

// Signs in and out through the real window and counts the knowledge-base builds along the way: one
// when the part is made, one at sign-in, one at sign-out.
TEST_F(MainWindowTest, SignInRebuildsTheUserPanelAndTheKnowledgeBasePanel) {
  lq::apps::account::AccountHooks hooks = rec.hooks();
  hooks.focus_main_window = nullptr;  // the real forced focus
  // `mw` is still null at this point. The hook captures the fixture and reads `mw` when it is
  // called, by which time the window exists.
  hooks.main_window = [this] { return mw->window; };
  hooks.rebuild_data_pool = [this] {
    // These casts check nothing at run time: `main_window` must hold a MainWindow, and the panel's
    // object must be the DataPools that the part below stored.
    auto* m = static_cast<MainWindow*>(params->main_window.load());
    auto pools = std::static_pointer_cast<DataPools>(m->mydata_pool.object);
    for (auto& w : m->mydata_pool.frame.children()) w.destroy();
    pools->creat_weights();
  };

  MainWindow::Options o;
  o.title = params->title.get();
  o.hot_key = false;
  o.notion_interval_ms = 3600 * 1000;
  o.download_folder = root / "Downloads";
  auto quiet = [](const Widget&, const std::string&, const std::string&) {};
  o.ui.info = quiet;
  o.ui.warning = quiet;
  o.ui.error = quiet;
  // The hooks are captured by value, so the part does not depend on this function's local. The
  // returned Panel shares ownership of the UserFrame, which keeps the object alive beside its
  // widget.
  o.parts.user_frame = [hooks](const Widget& parent, Params& p) {
    auto f = std::make_shared<UserFrame>(parent, p, hooks);
    return Panel{f->widget, f};
  };
  o.parts.qr_frame = [](const Widget& parent, const std::string& link, const std::string& text, double size,
                        bool center) {
    auto f = std::make_shared<QrFrame>(parent, link, text, size, center);
    return Panel{f->widget, f};
  };
  o.parts.my_data_pools = [](const Widget& parent, Params& p) {
    auto pools = std::make_shared<DataPools>();
    pools->frame = lq::tk::make("ttk::labelframe", parent, {"-text", "知识库管理"});
    pools->params = &p;
    // The first build, made while signed out; it finds no knowledge bases, so the panel starts
    // without labels.
    pools->creat_weights();
    return Panel{pools->frame, pools};
  };
  gui_test::fill_missing_parts(o.parts);
  mw = std::make_unique<MainWindow>(*params, std::move(o));
  // The window gets ready through the event loop, which runs here for up to 20 seconds. The panels
  // are looked at only after that.
  ASSERT_TRUE(pump_until([&] { return mw->ready(); }));

  auto user = std::static_pointer_cast<UserFrame>(mw->userframe.object);
  auto pools = std::static_pointer_cast<DataPools>(mw->mydata_pool.object);
  auto qr = std::static_pointer_cast<QrFrame>(mw->qrframe.object);
  ASSERT_TRUE(user && pools && qr);
  EXPECT_EQ(text_of(user->username_lable), "请注册或者登录");
  EXPECT_TRUE(pools->shown().empty());
  // The contact code at three-pixel modules, the help buttons beside it.
  ASSERT_TRUE(qr->img);
  EXPECT_EQ(qr->img->module_size, 3);
  EXPECT_EQ(qr->link, params->wechat_url.get());
  EXPECT_EQ(grid_option(mw->document_button, "-column"), "1");

  press(user->login_button);
  ASSERT_TRUE(user->login_window.exists());
  EXPECT_EQ(user->login_window.winfo("parent"), ".");
  EXPECT_EQ(grab_holder(), user->login_window.path());
  type_into(user->login_frame->username_entry, server->demo_username());
  type_into(user->login_frame->psw_entry, server->demo_password());
  std::vector<std::string> pools_at_box;
  // Called while the sign-in is still inside press(), so the copy holds what the panel showed when
  // the message appeared. Looking only afterwards could not tell whether the rebuild came before
  // the box.
  rec.on_box = [&](const Recorder::Box&) { pools_at_box = pools->shown(); };
  press(user->login_frame->login_buttom);

  EXPECT_EQ(rec.messages(), std::vector<std::string>{"登录成功"});
  EXPECT_EQ(pools_at_box, std::vector<std::string>{"演示店铺知识库"});
  EXPECT_EQ(text_of(user->username_lable), "账号：" + server->demo_username());
  EXPECT_EQ(pools->builds, 2);
  EXPECT_FALSE(user->login_window.exists());
  // Rebuilt in place: the panels keep their frames and places.
  EXPECT_EQ(mw->userframe.frame, user->widget);
  EXPECT_TRUE(placed(user->widget));
  // Still two children: the rebuild did not stack a second set on the first.
  EXPECT_EQ(user->widget.children().size(), 2u);

  // Sign-out rebuilds the user panel, then the knowledge-base panel.
  press(user->exit_botton);
  EXPECT_EQ(text_of(user->username_lable), "请注册或者登录");
  EXPECT_EQ(pools->builds, 3);
}

}  // namespace
}  // namespace apps_account_test
