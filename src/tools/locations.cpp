// The browser executable's usual locations and the folder dialog.
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "config/deploy.h"
#include "tk/dialogs.h"
#include "tools/text.h"

namespace lq::tools {

std::vector<std::string> edge_candidates() {
  std::vector<std::string> out;
  std::string configured = config::current().get("webdriver.browser_path");
  // find_edge_directory returns the first hit, so a configured path wins when it exists, and a
  // missing one falls through to the usual locations.
  if (!configured.empty()) out.push_back(configured);
#ifdef _WIN32
  out.push_back(R"(C:\Program Files (x86)\Microsoft\Edge\Application\msedge.exe)");
  out.push_back(R"(C:\Program Files\Microsoft\Edge\Application\msedge.exe)");
  const char* user = std::getenv("USERNAME");
  // USERNAME may be unset, and a std::string must not be built from a null pointer; the path then
  // has an empty user part.
  out.push_back(std::string("C:\\Users\\") + (user ? user : "") +
                R"(\AppData\Local\Microsoft\Edge\Application\msedge.exe)");
#else
  for (const char* p : {"/opt/microsoft/msedge/msedge", "/usr/bin/microsoft-edge-stable", "/usr/bin/microsoft-edge",
                        "/usr/bin/chromium", "/usr/bin/chromium-browser", "/snap/bin/chromium"})
    out.emplace_back(p);
#endif
  return out;
}

std::optional<std::string> find_edge_directory(const std::vector<std::string>& candidates) {
  for (const auto& c : candidates) {
    std::error_code ec;
    // The error_code overload reports a place that cannot be examined as missing instead of
    // throwing, so the loop goes on. What comes back is the candidate path itself, not the folder
    // that holds it.
    if (!c.empty() && std::filesystem::exists(c, ec)) return c;
  }
  return std::nullopt;
}

std::optional<std::string> find_edge_directory() { return find_edge_directory(edge_candidates()); }

std::string choose_folder() { return tk::choose_directory(tk::Widget()); }

}  // namespace lq::tools
