// The folder-selection dialog, answered and cancelled by the test the way a
// user would: typing a folder and pressing OK, or pressing Cancel or the
// window's close button.
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <memory>

#include <gtest/gtest.h>

#include "tk/app.h"
#include "tk/widget.h"
#include "tools/text.h"

namespace fs = std::filesystem;
using lq::tk::App;
using lq::tk::Widget;

namespace {

class TkEnv : public ::testing::Environment {
 public:
  void SetUp() override { app_ = std::make_unique<App>(); }
  void TearDown() override { app_.reset(); }

 private:
  std::unique_ptr<App> app_;
};
const auto* kEnv = ::testing::AddGlobalTestEnvironment(new TkEnv);

const char* kDialog = ".__tk_choosedir";

// Runs `answer` on the dialog once it is on screen, from inside its wait.
void when_dialog_shows(std::function<void(const Widget&)> answer) {
  App::get().after(10, [answer] {
    Widget w(kDialog);
    if (w.exists() && w.winfo("viewable") == "1")
      answer(w);
    else
      when_dialog_shows(answer);
  });
}

// Types `folder` into the dialog's entry and presses OK twice: the first
// opens the folder, the second chooses it.
void choose(const Widget& w, const std::string& folder) {
  Widget entry(w.path() + ".contents.f2.ent");
  entry.call({"delete", 0, "end"});
  entry.call({"insert", 0, folder});
  Widget ok(w.path() + ".contents.f2.ok");
  ok.call({"invoke"});
  ok.call({"invoke"});
}

struct FolderDialog : ::testing::Test {
  fs::path dir;
  void SetUp() override {
    dir = fs::path(testing::TempDir()) / ("tools_folder_" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir / "导出 文件夹");
    fs::create_directories(dir / "plain");
  }
  void TearDown() override { fs::remove_all(dir); }
};

TEST_F(FolderDialog, ReturnsTheChosenFolder) {
  for (const char* name : {"plain", "导出 文件夹"}) {
    std::string folder = (dir / name).string();
    when_dialog_shows([folder](const Widget& w) { choose(w, folder); });
    EXPECT_EQ(lq::tools::choose_folder(), folder) << name;
  }
}

TEST_F(FolderDialog, CancelledGivesTheEmptyText) {
  const std::vector<std::pair<const char*, std::function<void(const Widget&)>>> ways = {
      {"cancel button", [](const Widget& w) { Widget(w.path() + ".contents.f2.cancel").call({"invoke"}); }},
      {"close button",
       [](const Widget& w) {
         // The toolkit's own close handler, a script of its library.
         App::get().eval_internal(App::get().call({"wm", "protocol", w.path(), "WM_DELETE_WINDOW"}));
       }},
      {"typed, then cancelled",
       [this](const Widget& w) {
         Widget entry(w.path() + ".contents.f2.ent");
         entry.call({"delete", 0, "end"});
         entry.call({"insert", 0, (dir / "plain").string()});
         Widget(w.path() + ".contents.f2.cancel").call({"invoke"});
       }},
  };
  for (const auto& [name, answer] : ways) {
    when_dialog_shows(answer);
    EXPECT_EQ(lq::tools::choose_folder(), "") << name;
  }
}

}  // namespace
