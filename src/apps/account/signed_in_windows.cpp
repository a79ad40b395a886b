#include "apps/account/signed_in_windows.h"

#include <algorithm>
#include <string>
#include <vector>

namespace lq::apps::account {

namespace {

// Path names are never given twice in one process, so a path that no
// longer exists never comes to name another window.
std::vector<std::string>& registered() {
  static std::vector<std::string> paths;
  return paths;
}

}  // namespace

void close_at_sign_out(const tk::Widget& window) {
  if (window.empty() || !window.exists()) return;
  auto& paths = registered();
  std::erase_if(paths, [](const std::string& p) { return !tk::Widget(p).exists(); });
  if (std::find(paths.begin(), paths.end(), window.path()) == paths.end()) paths.push_back(window.path());
}

void close_signed_in_windows() {
  // Destroying a window may run code that registers or closes others.
  std::vector<std::string> paths;
  paths.swap(registered());
  if (!tk::App::exists()) return;
  for (const std::string& p : paths) {
    tk::Widget w(p);
    if (w.exists()) w.destroy();
  }
}

}  // namespace lq::apps::account
