// The UI-tree dumps of the error-report collector: one JSON document per
// chat-client window, written to data/log for the people who handle a
// report.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/clock.h"
#include "platform/platform.h"

namespace lq::apps::monitor {

// The dump node of an element and its whole subtree: path, depth, name,
// rect ("top:", bottom, left, right), type, children; an element that
// cannot be read becomes {"erro": true}.
nlohmann::ordered_json print_tree_to_dict(const platform::ElementPtr& element, int position,
                                          const std::vector<int>& parent_path);

// A node as the dump file holds it: four spaces per level, non-ASCII
// characters as themselves, CRLF line ends, none after the last brace.
std::string dump_text(const nlohmann::ordered_json& node);

// "2024年05月07日09时03分07秒" in local time.
std::string collection_time_text(Clock::time_point t);

// The first Window among the desktop's top-level elements whose name equals
// `title`, looked for every 0.5 s for at most 10 s; null when none came.
platform::ElementPtr find_root_window(platform::Desktop& desktop, const std::string& title, Clock& clock);

struct CollectOptions {
  std::filesystem::path log_dir = "data/log";   // created when missing
  std::vector<std::string> title_fragments;      // only windows whose title holds one are dumped
  Clock* clock = nullptr;                        // default: the system clock
  // Progress: "收集错误信息中..." then with the percentage.
  std::function<void(const std::string& text)> progress;
};

// One collection over the visible top-level windows; returns the files
// written. Failures outside the tree walk (the folder, a file) throw.
std::vector<std::filesystem::path> collect_window_dumps(platform::Desktop& desktop, const CollectOptions& options);

}  // namespace lq::apps::monitor
