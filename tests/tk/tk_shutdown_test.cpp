// Posts that come after the GUI has shut down are dropped without harm, and
// a thread waiting on the GUI is released when it shuts down.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "tk/app.h"

using namespace lq::tk;

TEST(TkShutdown, LatePostsAreDroppedAndWaitersReleased) {
  auto app = std::make_unique<App>();
  std::atomic<int> ran{0};
  // Queued but never run: the App goes before the loop turns.
  for (int i = 0; i < 10; ++i) EXPECT_TRUE(App::post([&] { ++ran; }));

  std::atomic<bool> waiter_started{false};
  std::atomic<int> waiter_result{-1};
  std::thread waiter([&] {
    waiter_started = true;
    waiter_result = App::post_and_wait([&] { ++ran; }) ? 1 : 0;
  });
  while (!waiter_started) std::this_thread::yield();
  // Let the waiter queue its call (it may or may not have before the end).
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  app.reset();
  waiter.join();
  EXPECT_EQ(waiter_result.load(), 0);
  EXPECT_EQ(ran.load(), 0);

  // After the end: dropped at once, from any thread.
  EXPECT_FALSE(App::post([&] { ++ran; }));
  std::thread late([&] {
    EXPECT_FALSE(App::post([&] { ++ran; }));
    EXPECT_FALSE(App::post_and_wait([&] { ++ran; }));
  });
  late.join();
  EXPECT_EQ(ran.load(), 0);
  EXPECT_FALSE(App::exists());
}
