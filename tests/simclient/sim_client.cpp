/*
 * Lays out simulated element trees by child index, schedules happenings on the simulated back
 * end's timers, and checks the input log it keeps. Placing an element first walks to its parent,
 * creating missing children on the way, then turns the filler at the last index into the wanted
 * element. The set of fillers is what tells a free position from a taken one. The timed functions
 * only register callbacks, so their effects come when the simulated time moves on, while the log
 * checks read what has been recorded so far.
 */
#include "simclient/sim_client.h"

#include <cstdio>
#include <fstream>
#include <memory>
#include <stdexcept>

namespace lq::test::simclient {

PathBuilder::PathBuilder(SimElementPtr root, std::string filler_type)
    : root_(std::move(root)), filler_type_(std::move(filler_type)) {}

// Elements are known by address. A null pointer is no filler, and neither is the root, which is
// never entered in the set.
bool PathBuilder::is_filler(const SimElementPtr& e) const { return e && fillers_.count(e.get()) > 0; }

SimElementPtr PathBuilder::child_at(const SimElementPtr& parent, int index, bool take_parent_rect) {
  if (index < 0) throw std::invalid_argument("a laid-out path counts children from the front");
  while (parent->sim_children().size() <= static_cast<size_t>(index)) {
    // Only the child at the wanted index may take the parent's rectangle. With one child present
    // and index 3, children 1, 2 and 3 are added, and `last` is true just for the third of these.
    const bool last = parent->sim_children().size() == static_cast<size_t>(index);
    auto f = parent->add("", filler_type_, last && take_parent_rect ? parent->bounding_rectangle() : Rect{});
    fillers_.insert(f.get());
  }
  return parent->child(static_cast<size_t>(index));
}

SimElementPtr PathBuilder::node(const std::vector<int>& path) {
  SimElementPtr cur = root_;
  for (int index : path) cur = child_at(cur, index, true);
  return cur;
}

SimElementPtr PathBuilder::place(const std::vector<int>& path, const std::string& name,
                                 const std::string& control_type, Rect rect) {
  if (path.empty()) throw std::invalid_argument("the root is not placed");
  SimElementPtr parent = node({path.begin(), path.end() - 1});
  // The rectangle is not inherited here because it is set below. An element that was already in
  // the tree without passing through child_at counts as placed too, and is refused.
  SimElementPtr e = child_at(parent, path.back(), false);
  if (!is_filler(e)) throw std::logic_error("an element is already placed at this path: " + e->name());
  // The filler is changed in place, so children already laid out below it stay. Dropping its mark
  // makes a second placement here throw.
  fillers_.erase(e.get());
  e->set_name(name);
  e->set_control_type(control_type);
  e->set_rect(rect);
  return e;
}

std::vector<int> operator+(std::vector<int> a, const std::vector<int>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

void file_appears(SimBackend& sim, const std::filesystem::path& path, std::chrono::milliseconds delay,
                  const std::string& content) {
  // Path and content are captured by value, since the callback runs after this function has
  // returned.
  sim.after(delay, [path, content] {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
  });
}

void blink(SimBackend& sim, Point p, Color lit, Color dark, std::chrono::milliseconds period,
           std::function<bool()> active) {
  // The state is shared, so copies of the callback flip the same flag. It starts dark, and the
  // first tick lights the pixel if active. The back end is captured by reference and must outlive
  // the timer.
  auto on = std::make_shared<bool>(false);
  sim.set_pixel(p.x, p.y, dark);
  sim.every(period, [&sim, p, lit, dark, on, active] {
    *on = (!active || active()) && !*on;
    sim.set_pixel(p.x, p.y, *on ? lit : dark);
  });
}

std::vector<std::string> events_starting(const SimBackend& sim, const std::string& prefix) {
  std::vector<std::string> out;
  for (const auto& e : sim.events())
    if (e.rfind(prefix, 0) == 0) out.push_back(e);
  return out;
}

::testing::AssertionResult events_in_order(const SimBackend& sim, const std::vector<std::string>& expected) {
  const auto log = sim.events();
  // Counts the entries matched and so also points at the next one wanted. Taking the earliest
  // match is enough to find any ordered occurrence. For A, B expected and B, A logged, it stops at
  // 1 and reports B.
  size_t next = 0;
  for (const auto& e : log)
    if (next < expected.size() && e == expected[next]) ++next;
  if (next == expected.size()) return ::testing::AssertionSuccess();
  auto r = ::testing::AssertionFailure();
  r << "missing in order: \"" << expected[next] << "\" (after " << next << " found); the log:";
  for (const auto& e : log) r << "\n  " << e;
  return r;
}

::testing::AssertionResult clicks_within(const SimBackend& sim, const std::vector<Rect>& allowed) {
  for (const auto& e : sim.events()) {
    size_t space = e.find(' ');
    // Entries of another shape or kind are passed over, so a log without clicks succeeds. With no
    // rectangles allowed, the first click read is stray.
    if (space == std::string::npos) continue;
    const std::string kind = e.substr(0, space);
    if (kind != "click" && kind != "double_click" && kind != "right_click") continue;
    Point p{};
    if (std::sscanf(e.c_str() + space + 1, "%d,%d", &p.x, &p.y) != 2) continue;
    bool inside = false;
    for (const auto& r : allowed) inside |= r.contains(p);
    if (!inside) return ::testing::AssertionFailure() << "stray " << e;
  }
  return ::testing::AssertionSuccess();
}

}  // namespace lq::test::simclient
