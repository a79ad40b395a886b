// The simulated-client building blocks as a desktop adapter meets them: the
// tree walked by the UI-tree helpers, timed happenings seen by waits on the
// sim's clock, and the input-log checks.
#include "simclient/sim_client.h"

#include <unistd.h>

#include <filesystem>
#include <optional>

#include "platform/query.h"
#include "tools/ui_tree.h"

namespace lq::test::simclient {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct SimClient : ::testing::Test {
  std::shared_ptr<SimBackend> sim = std::make_shared<SimBackend>(1000, 800);
  void SetUp() override { lq::platform::install(sim); }
  void TearDown() override { lq::platform::install(nullptr); }
};

TEST_F(SimClient, PathBuilderLaysOutWhatTheTreeHelpersWalk) {
  auto w = sim->add_window("小王的店-接待中心", {0, 0, 800, 600});
  PathBuilder b(w);
  const std::vector<int> doc_path = {1, 0, 0, 0};
  auto doc = b.place(doc_path, "千牛消息聊天", "Document", {0, 100, 600, 500});
  auto list = b.place(doc_path + std::vector<int>{0, 0, 0, 0, 0}, "", "List", {0, 100, 600, 500});
  auto send = b.place({2, 3}, "发送", "Button", {700, 550, 780, 590});
  b.place({0}, "千牛工作台", "Pane");  // the filler at 0 becomes this pane
  EXPECT_THROW(b.place({0}, "再一个", "Pane"), std::logic_error);
  EXPECT_THROW(b.place({-1}, "从后数", "Pane"), std::invalid_argument);

  EXPECT_EQ(lq::tools::find_child_by_paths(w, doc_path), doc);
  EXPECT_EQ(lq::tools::find_child_by_paths(w, {1, 0, 0, 0, 0, 0, 0, 0, 0}), list);
  EXPECT_EQ(lq::tools::find_child_by_paths(w, {2, -1}), send);
  std::vector<lq::platform::ElementPtr> hits;
  lq::tools::auto_depth_first_find_one(w, "千牛消息聊天", hits);
  ASSERT_FALSE(hits.empty());
  EXPECT_EQ(hits[0], doc);
  // fillers before a placed element, and on the way to it
  EXPECT_EQ(w->child(2)->sim_children().size(), 4u);
  EXPECT_TRUE(b.is_filler(w->child(2)->child(0)));
  EXPECT_TRUE(b.is_filler(w->child(1)));
  EXPECT_FALSE(b.is_filler(doc));

  // a click through filler ancestors reaches the placed button
  bool pressed = false;
  send->on_click = [&](SimElement&, int) { pressed = true; };
  send->click();
  EXPECT_TRUE(pressed);
  EXPECT_TRUE(clicks_within(*sim, {{700, 550, 780, 590}}));
  lq::platform::input().click({5, 5});
  EXPECT_FALSE(clicks_within(*sim, {{700, 550, 780, 590}}));
}

TEST_F(SimClient, TimedHappeningsAndTheInputLog) {
  fs::path dir = fs::path(::testing::TempDir()) / ("simclient_" + std::to_string(::getpid()));
  fs::remove_all(dir);
  auto clock = sim->clock();

  // a saved picture shows up 2 s after the save was asked for
  file_appears(*sim, dir / "saved.jpg", 2s);
  auto start = clock->now();
  auto seen = lq::platform::poll_until<bool>(*clock, {10s, 500ms}, [&]() -> std::optional<bool> {
    if (fs::exists(dir / "saved.jpg")) return true;
    return std::nullopt;
  });
  ASSERT_TRUE(seen);
  EXPECT_EQ(clock->now() - start, 2s);

  // an icon blinks while a chat is unread, then stays dark
  bool unread = true;
  const Color lit{250, 200, 0}, dark{30, 30, 30};
  blink(*sim, {900, 780}, lit, dark, 200ms, [&] { return unread; });
  std::vector<Color> samples;
  for (int i = 0; i < 4; ++i) {
    clock->sleep_for(200ms);
    samples.push_back(lq::platform::screen().pixel(900, 780));
  }
  EXPECT_EQ(samples, (std::vector<Color>{lit, dark, lit, dark}));
  unread = false;
  clock->sleep_for(200ms);
  clock->sleep_for(200ms);
  EXPECT_EQ(lq::platform::screen().pixel(900, 780), dark);

  lq::platform::input().chord(lq::platform::kCtrl, lq::platform::Key::v);
  lq::platform::input().key(lq::platform::Key::enter);
  EXPECT_TRUE(events_in_order(*sim, {"key Ctrl+V", "key Enter"}));
  EXPECT_FALSE(events_in_order(*sim, {"key Enter", "key Ctrl+V"}));
  EXPECT_EQ(events_starting(*sim, "key "), (std::vector<std::string>{"key Ctrl+V", "key Enter"}));
  fs::remove_all(dir);
}

}  // namespace
}  // namespace lq::test::simclient
