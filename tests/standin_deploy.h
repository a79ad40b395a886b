// Points deployment settings at a stand-in service: the account service,
// the knowledge-base service and the answer service all at its address.
#pragma once

#include <filesystem>
#include <fstream>
#include <string>

#include "config/deploy.h"
#include "free_port.h"
#include "standin/standin.h"

namespace lq::test {

inline void point_at_standin(lq::config::Deploy& deploy, const std::string& base_url) {
  deploy.set("account_base_url", base_url);
  deploy.set("fastgpt_base_url", base_url);
  deploy.set("ask_answer_url", base_url + "/api/v1/chat/completions");
}

// The program's files for a run from outside: the project's data/ copied
// into `work`, its deployment made current and `server` started on it, then
// the copy pointed at that server and a free dashboard port and written
// back. The deployment as written.
inline lq::config::Deploy program_files_at_standin(const std::filesystem::path& src,
                                                   const std::filesystem::path& work,
                                                   lq::standin::Server& server) {
  namespace fs = std::filesystem;
  fs::copy(src / "data", work / "data", fs::copy_options::recursive);
  auto deploy = lq::config::Deploy::load((work / "data" / "deploy.json").string());
  lq::config::set_current(deploy);
  server.start();
  point_at_standin(deploy, server.base_url());
  deploy.set_int("dashboard_port", free_port());
  std::ofstream(work / "data" / "deploy.json") << deploy.values().dump(2);
  return deploy;
}

}  // namespace lq::test
