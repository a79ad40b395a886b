/*
 * Writes the element trees of matching chat windows as JSON files. collect_window_dumps lists the
 * visible windows, looks each matching title up again as an automation element, walks that
 * element's subtree and writes the result. Unreadable elements become error nodes inside the tree,
 * whereas folder and file failures leave as exceptions.
 */
#include "apps/monitor/tree_dump.h"

#include <ctime>
#include <fstream>
#include <stdexcept>
#include <system_error>

#include <nlohmann/json.hpp>

#include "apps/monitor/logic.h"

namespace lq::apps::monitor {

using ojson = nlohmann::ordered_json;

ojson print_tree_to_dict(const platform::ElementPtr& element, int position, const std::vector<int>& parent_path) {
  try {
    // find_root_window returns null when its tries run out; throwing here gives that case the same
    // error node as a failed read.
    if (!element) throw platform::ElementNotAvailable();
    std::vector<int> path = parent_path;
    path.push_back(position);
    platform::Rect r = element->bounding_rectangle();
    std::string name = element->name();
    std::string type = platform::control_type_name(*element);
    auto children = element->children();
    std::string path_text;
    // Position 2 under the parent path {0, 1} gives the path "0,1,2" and the depth 3; a root at
    // position 0 has the path "0" and the depth 1.
    for (size_t i = 0; i < path.size(); ++i) path_text += (i ? "," : "") + std::to_string(path[i]);
    ojson node;
    node["path"] = path_text;
    node["depth"] = path.size();
    node["name"] = name;
    node["rect"] = ojson{{"top:", r.top}, {"bottom", r.bottom}, {"left", r.left}, {"right", r.right}};
    node["type"] = type;
    ojson kids = ojson::array();
    // Each child catches its own failures, so one unreadable child costs only its own subtree, and
    // its siblings are still dumped.
    for (size_t k = 0; k < children.size(); ++k) kids.push_back(print_tree_to_dict(children[k], static_cast<int>(k), path));
    node["children"] = std::move(kids);
    return node;
  } catch (const std::exception&) {
    return ojson{{"erro", true}};
  }
}

std::string dump_text(const ojson& node) {
  // The replace handler puts U+FFFD in place of invalid UTF-8, where the default handler would
  // throw and lose the dump.
  std::string s = node.dump(4, ' ', false, ojson::error_handler_t::replace);
  std::string out;
  out.reserve(s.size() + s.size() / 16);
  // JSON escapes line breaks within strings, so each raw '\n' met here is layout and can become
  // CRLF without changing a name.
  for (char c : s) {
    if (c == '\n') out += "\r\n";
    else out += c;
  }
  return out;
}

std::string collection_time_text(Clock::time_point t) {
  std::time_t tt = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  localtime_r(&tt, &tm);
  char buf[64];
  std::strftime(buf, sizeof buf, "%Y年%m月%d日%H时%M分%S秒", &tm);
  return buf;
}

platform::ElementPtr find_root_window(platform::Desktop& desktop, const std::string& title, Clock& clock) {
  // 21 tries with 20 pauses of 500 ms between them make the 10 seconds; there is no pause after
  // the last try.
  for (int attempt = 0; attempt <= 20; ++attempt) {
    try {
      auto root = platform::desktop_root(desktop);
      for (const auto& child : root->children()) {
        try {
          // The inner try skips a child that fails while being read, so the others are still
          // compared.
          if (child->control_type() == "Window" && child->name() == title) return child;
        } catch (const platform::PlatformError&) {
        }
      }
    } catch (const platform::PlatformError&) {
    }
    if (attempt < 20) clock.sleep_for(std::chrono::milliseconds(500));
  }
  return nullptr;
}

std::vector<std::filesystem::path> collect_window_dumps(platform::Desktop& desktop, const CollectOptions& o) {
  Clock& clock = o.clock ? *o.clock : *system_clock();
  std::vector<platform::WindowInfo> windows;
  for (const auto& w : desktop.windows())
    if (w.visible) windows.push_back(w);
  // Taken once, so that all files of one collection share the same time in their names.
  const std::string stamp = collection_time_text(clock.now());
  if (o.progress) o.progress("收集错误信息中...");
  std::error_code ec;
  std::filesystem::create_directories(o.log_dir, ec);
  if (ec) throw std::system_error(ec, "data/log");
  std::vector<std::filesystem::path> written;
  const size_t n = windows.size();
  for (size_t i = 0; i < n; ++i) {
    const std::string& title = windows[i].title;
    if (title.empty() || !title_matches(title, o.title_fragments)) continue;
    auto root = find_root_window(desktop, title, clock);
    ojson node = print_tree_to_dict(root, 0, {});
    // The index counts all visible windows, skipped ones included; it keeps the names apart when
    // two windows share a title.
    std::filesystem::path file = o.log_dir / (stamp + "_" + std::to_string(i) + ".w");
    std::ofstream out(file, std::ios::binary | std::ios::app);
    if (!out) throw std::runtime_error("cannot open " + file.string());
    out << dump_text(node);
    out.close();
    // Closing flushes the buffer, so a write failure such as a full disk may show only now.
    if (!out) throw std::runtime_error("cannot write " + file.string());
    written.push_back(file);
    // With 3 visible windows, finishing the second gives 2 / 3 * 100, cut to 66%. Skipped windows
    // report nothing, so the figure can jump.
    if (o.progress)
      o.progress("收集错误信息中..." + std::to_string(static_cast<int>(static_cast<double>(i + 1) / n * 100)) + "%");
  }
  return written;
}

}  // namespace lq::apps::monitor
