// How a web console's pass reads the lists of a window: the rows of its
// conversation list (which one is taken, what they show) and the
// containers read whole in one command.
#include <algorithm>
#include <string>

#include "adapters/web_console/web_console.h"
#include "webdriver/webdriver_tools.h"

namespace lq::adapters {

namespace wdt = lq::WebDriverTools;

// ------------------------------------------------------------------ rows

bool WebConsoleBase::take_row(const std::string& buyer, bool waiting) {
  if (waiting) scan_.waiting.push_back(buyer);
  if (scan_.taken || surveying_) return false;
  if (seek_) {
    if (seek_->waiting_only && !waiting) return false;
    if (!seek_->buyer.empty() && buyer != seek_->buyer) return false;
    if (!scan_.one_row && scan_.matched++ != seek_->nth) return false;
  } else if (!waiting || debts_.parks(core_.myname, buyer)) {
    // A conversation of that name is left alone: its rows are read again
    // only when it is due.
    return false;
  }
  scan_.taken = true;
  return true;
}

void WebConsoleBase::begin_rows() {
  const bool one_row = scan_.one_row;
  scan_ = RowScan{};
  scan_.one_row = one_row;
  unreply_sessions.clear();
}

void WebConsoleBase::odd_row(const std::exception& e) {
  scan_.complete = false;
  if (!odd_row_said_) logger().info(std::string("会话列表中有无法读取的行，已跳过：") + e.what());
  odd_row_said_ = true;
}

// ------------------------------------------------------------------ containers

void WebConsoleBase::take_unreply(const Element& row) {
  unreply_sessions.push_back(row);
  tested_row_.reset();
  scan_.complete = false;  // read with element calls: the rows after it are not read
}

void WebConsoleBase::take_unreply(const SnapElement& row) {
  auto [element, usable] = row.element_tested();
  unreply_sessions.push_back(element);
  tested_row_.reset();
  if (usable) tested_row_ = element;
}

bool WebConsoleBase::open_unreply(const Element& row) {
  const bool tested = tested_row_ && *tested_row_ == row;
  tested_row_.reset();
  if (!tested && !lq::webdriver::all_usable(*current_driver, {row})) return false;
  row.click();
  pause(0.5);
  return true;
}

PageSnapshot::Outcome WebConsoleBase::capture_cached(const std::optional<Element>& slot,
                                                    std::optional<PageSnapshot>& snap) {
  snap.reset();
  if (!slot) return PageSnapshot::Outcome::refused;
  try {
    return PageSnapshot::capture(*current_driver, *slot, true, snap);
  } catch (const std::exception&) {
    // as check_element_exist: any failure means "look it up again"
    return PageSnapshot::Outcome::refused;
  }
}

bool WebConsoleBase::read_container(std::optional<Element>& slot, const std::function<void()>& look_up,
                                    std::optional<PageSnapshot>& snap) {
  using Outcome = PageSnapshot::Outcome;
  Outcome outcome = capture_cached(slot, snap);
  if (outcome == Outcome::refused) {
    look_up();
    if (!slot) return false;
    outcome = PageSnapshot::capture(*current_driver, *slot, false, snap);
  }
  if (outcome != Outcome::taken) snap.reset();
  return true;
}

bool WebConsoleBase::read_found(std::optional<Element>& slot, By by, const std::string& value,
                                std::optional<PageSnapshot>& snap) {
  using Outcome = PageSnapshot::Outcome;
  snap.reset();
  const Outcome outcome = PageSnapshot::capture_found(*current_driver, slot, by, value, snap);
  if (outcome == Outcome::taken) return true;
  snap.reset();
  if (outcome == Outcome::refused) return false;
  // What a script cannot read: the cached element tested, and the list
  // looked up, with element calls.
  if (!wdt::check_element_exist(slot)) slot = current_driver->check_element_exist(by, value);
  return slot.has_value();
}

bool WebConsoleBase::read_visible(std::optional<Element>& slot, const std::string& xpath, double max_time,
                                  std::optional<PageSnapshot>& snap, const std::vector<int>& path) {
  using Outcome = PageSnapshot::Outcome;
  Outcome outcome = capture_cached(slot, snap);
  if (outcome != Outcome::refused) {
    if (outcome != Outcome::taken) snap.reset();
    return true;
  }
  std::optional<Element> found;
  outcome =
      PageSnapshot::capture_visible(*current_driver, current_driver->clock(), xpath, max_time, snap, found, path);
  if (outcome == Outcome::taken) {
    slot = snap->element();
  } else {
    snap.reset();
    if (outcome == Outcome::misfit && !found) {
      // The page breaks the capture script: waited for with element calls.
      found = current_driver->wait_until_visible(xpath, max_time);
      if (found && !path.empty()) found = wdt::find_child_by_path(*found, path);
    }
    slot = found;
  }
  return slot.has_value();
}

}  // namespace lq::adapters
