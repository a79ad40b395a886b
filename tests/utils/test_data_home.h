// A fresh per-user data folder for one test: XDG_DATA_HOME points at a new
// temporary folder, removed again afterwards.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <random>
#include <string>

#include "base/paths.h"

namespace lq::testing {

class TempDataHome {
 public:
  TempDataHome() {
    std::random_device rd;
    root_ = std::filesystem::temp_directory_path() /
            ("lq-records-" + std::to_string(::getpid()) + "-" + std::to_string(rd()));
    std::filesystem::create_directories(root_);
    ::setenv("XDG_DATA_HOME", root_.c_str(), 1);
  }
  ~TempDataHome() {
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }
  const std::filesystem::path& root() const { return root_; }
  // The data folder, and data/db inside it, as the first launch creates them.
  std::filesystem::path make_data_dirs() const {
    auto data = lq::base::user_data_dir() / "data";
    std::filesystem::create_directories(data / "db");
    return data;
  }

 private:
  std::filesystem::path root_;
};

}  // namespace lq::testing
