// Points deployment settings at a stand-in service: the account service,
// the knowledge-base service and the answer service all at its address.
#pragma once

#include <string>

#include "config/deploy.h"

namespace lq::test {

inline void point_at_standin(lq::config::Deploy& deploy, const std::string& base_url) {
  deploy.set("account_base_url", base_url);
  deploy.set("fastgpt_base_url", base_url);
  deploy.set("ask_answer_url", base_url + "/api/v1/chat/completions");
}

}  // namespace lq::test
