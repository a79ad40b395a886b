// Building blocks of the simulated chat clients that the desktop adapters'
// tests drive over the `sim` back end: a tree laid out at given child paths,
// timed happenings on the sim's clock, and checks over its input log.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "platform/sim.h"

namespace lq::test::simclient {

using lq::platform::Color;
using lq::platform::Point;
using lq::platform::Rect;
using lq::platform::SimBackend;
using lq::platform::SimElement;
using lq::platform::SimElementPtr;

// Lays out a client's element tree by child-index paths (each index >= 0,
// from the root). What a path passes through and does not exist yet is a
// filler: a nameless element (control type `filler_type`) that takes its
// parent's rectangle, so clicks still reach what lies below it; the
// siblings before a placed element are fillers without a rectangle. A filler
// at the end of a path becomes the element placed there.
class PathBuilder {
 public:
  explicit PathBuilder(SimElementPtr root, std::string filler_type = "Pane");

  // The element at `path`, named and typed as given; std::logic_error when a
  // placed (not filler) element is already there.
  SimElementPtr place(const std::vector<int>& path, const std::string& name, const std::string& control_type,
                      Rect rect = {});
  // The element at `path`, made of fillers where nothing stands yet.
  SimElementPtr node(const std::vector<int>& path);
  bool is_filler(const SimElementPtr& e) const;

  const SimElementPtr& root() const { return root_; }

 private:
  SimElementPtr child_at(const SimElementPtr& parent, int index, bool take_parent_rect);
  SimElementPtr root_;
  std::string filler_type_;
  std::set<const SimElement*> fillers_;
};

// A path with more indexes after it.
std::vector<int> operator+(std::vector<int> a, const std::vector<int>& b);

// ---------------------------------------------------------------- timed happenings

// A file with `content` appears at `path` once `delay` has passed on the sim's clock.
void file_appears(SimBackend& sim, const std::filesystem::path& path, std::chrono::milliseconds delay,
                  const std::string& content = "data");
// The pixel at `p` shows `lit` and `dark` in turn, changing every `period`,
// while `active` says so (always without one); otherwise it shows `dark`.
void blink(SimBackend& sim, Point p, Color lit, Color dark, std::chrono::milliseconds period,
           std::function<bool()> active = nullptr);

// ---------------------------------------------------------------- the input log

// The log entries beginning with `prefix`, in order.
std::vector<std::string> events_starting(const SimBackend& sim, const std::string& prefix);
// The expected entries occur in the log in this order (others may lie between).
::testing::AssertionResult events_in_order(const SimBackend& sim, const std::vector<std::string>& expected);
// Every click of the log (single, double, right) landed in one of the rectangles.
::testing::AssertionResult clicks_within(const SimBackend& sim, const std::vector<Rect>& allowed);

}  // namespace lq::test::simclient
