#include "apps/dataset_detail/hooks.h"

#include "tk/dialogs.h"
#include "tools/text.h"

namespace lq::apps::dataset_detail {

EntryHooks with_defaults(EntryHooks h) {
  if (!h.main_window) h.main_window = [] { return tk::root(); };
  if (!h.info)
    h.info = [](const tk::Widget& p, const std::string& t, const std::string& m) { tk::show_info(p, t, m); };
  if (!h.error)
    h.error = [](const tk::Widget& p, const std::string& t, const std::string& m) { tk::show_error(p, t, m); };
  if (!h.question)
    h.question = [](const tk::Widget& p, const std::string& t, const std::string& m,
                    const std::vector<std::string>& buttons) { return tk::ask_question(p, t, m, buttons); };
  if (!h.choose_file)
    h.choose_file = [](const tk::Widget& parent) {
      return tk::choose_open_file(parent, {{"Excel Files", {".xlsx", ".xls"}}});
    };
  if (!h.open_url) h.open_url = [](const std::string& url) { tools::open_url(url); };
  return h;
}

}  // namespace lq::apps::dataset_detail
