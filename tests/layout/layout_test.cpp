// The source folders stand in the layers that docs/ARCHITECTURE.md lists:
// no folder includes a header of a higher layer, and no two folders include
// each other, directly or through others.
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;

fs::path source_dir() {
  const char* s = std::getenv("LQ_SOURCE_DIR");
  return s ? fs::path(s) : fs::path(".");
}

// The folder a file under src/ belongs to: its first folder, or for the
// window groups and the adapters their own folder ("apps/main",
// "adapters/qianniu"); a file directly in src/ stands for itself.
std::string unit_of(const std::string& rel) {
  std::vector<std::string> parts;
  std::stringstream ss(rel);
  for (std::string p; std::getline(ss, p, '/');) parts.push_back(p);
  if (parts.size() == 1) return parts[0];
  if ((parts[0] == "apps" || parts[0] == "adapters") && parts.size() > 2) return parts[0] + "/" + parts[1];
  return parts[0];
}

// Folder → layer number, from the table under "## Layers".
std::map<std::string, int> read_layers() {
  std::ifstream in(source_dir() / "docs" / "ARCHITECTURE.md");
  std::map<std::string, int> layers;
  bool in_section = false;
  const std::regex row(R"(^\|\s*(\d+)\s*\|(.*)\|\s*$)");
  const std::regex name("`([^`]+)`");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("## ", 0) == 0) in_section = line == "## Layers";
    std::smatch m;
    if (!in_section || !std::regex_match(line, m, row)) continue;
    const int layer = std::stoi(m[1]);
    const std::string names = m[2];
    for (std::sregex_iterator it(names.begin(), names.end(), name), end; it != end; ++it)
      layers[(*it)[1]] = layer;
  }
  return layers;
}

// Folder → the folders whose headers it includes.
std::map<std::string, std::set<std::string>> read_includes() {
  const fs::path src = source_dir() / "src";
  const std::regex include(R"(^\s*#\s*include\s+"([^"]+)\")");
  std::map<std::string, std::set<std::string>> edges;
  for (const auto& e : fs::recursive_directory_iterator(src)) {
    const auto ext = e.path().extension();
    if (!e.is_regular_file() || (ext != ".h" && ext != ".cpp")) continue;
    const std::string from = unit_of(fs::relative(e.path(), src).generic_string());
    edges[from];
    std::ifstream in(e.path());
    for (std::string line; std::getline(in, line);) {
      std::smatch m;
      if (!std::regex_search(line, m, include) || !fs::exists(src / m[1].str())) continue;
      const std::string to = unit_of(m[1].str());
      if (to != from) edges[from].insert(to);
    }
  }
  return edges;
}

TEST(Layout, EveryFolderHasALayerAndIncludesOnlyItsOwnLayerOrLower) {
  const auto layers = read_layers();
  ASSERT_FALSE(layers.empty()) << "docs/ARCHITECTURE.md has no layer table";
  for (const auto& [from, tos] : read_includes()) {
    auto f = layers.find(from);
    ASSERT_NE(f, layers.end()) << from << " is in no layer of docs/ARCHITECTURE.md";
    for (const auto& to : tos) {
      auto t = layers.find(to);
      ASSERT_NE(t, layers.end()) << to << " is in no layer of docs/ARCHITECTURE.md";
      EXPECT_LE(t->second, f->second) << from << " (layer " << f->second << ") includes " << to << " (layer "
                                      << t->second << ")";
    }
  }
}

TEST(Layout, NoFoldersIncludeEachOther) {
  const auto edges = read_includes();
  std::map<std::string, int> state;  // 1: on the path, 2: done
  std::vector<std::string> path;
  std::function<void(const std::string&)> visit = [&](const std::string& u) {
    state[u] = 1;
    path.push_back(u);
    auto it = edges.find(u);
    if (it != edges.end())
      for (const auto& v : it->second) {
        if (state[v] == 1) {
          std::string cycle;
          for (auto p = std::find(path.begin(), path.end(), v); p != path.end(); ++p) cycle += *p + " → ";
          ADD_FAILURE() << "include cycle: " << cycle << v;
        } else if (state[v] == 0) {
          visit(v);
        }
      }
    path.pop_back();
    state[u] = 2;
  };
  for (const auto& [u, _] : edges)
    if (state[u] == 0) visit(u);
}

}  // namespace
