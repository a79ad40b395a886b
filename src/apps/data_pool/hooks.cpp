/*
 * Fills the hooks a caller left empty with the toolkit's own boxes and the root window, and keeps
 * those given. dataset_detail_frame and links_info_frame get no default here, so they can still be
 * empty afterwards.
 */
#include "apps/data_pool/hooks.h"

#include <nlohmann/json.hpp>

#include "tk/dialogs.h"

namespace lq::apps::data_pool {

DataPoolHooks with_defaults(DataPoolHooks h) {
  if (!h.main_window) h.main_window = [] { return tk::root(); };
  if (!h.info)
    h.info = [](const tk::Widget& p, const std::string& t, const std::string& m) { tk::show_info(p, t, m); };
  if (!h.error)
    h.error = [](const tk::Widget& p, const std::string& t, const std::string& m) { tk::show_error(p, t, m); };
  if (!h.question)
    h.question = [](const tk::Widget& p, const std::string& t, const std::string& m,
                    const std::vector<std::string>& buttons) { return tk::ask_question(p, t, m, buttons); };
  return h;
}

}  // namespace lq::apps::data_pool
