#include "apps/data_pool/hooks.h"

#include <nlohmann/json.hpp>

#include "apps/data_pool/logic.h"
#include "tk/dialogs.h"
#include "tk/styles.h"

namespace lq::apps::data_pool {

namespace {

WindowContent not_open_yet(const tk::Widget& window, const std::string& caption) {
  tk::Widget f = tk::make("ttk::labelframe", window, {"-text", caption});
  tk::make("ttk::label", f, {"-text", "暂未开放", "-foreground", tk::role_color("secondary")})
      .grid({"-row", 0, "-column", 0, "-padx", 40, "-pady", 20});
  return {f, nullptr};
}

}  // namespace

DataPoolHooks with_defaults(DataPoolHooks h) {
  if (!h.main_window) h.main_window = [] { return tk::root(); };
  if (!h.info)
    h.info = [](const tk::Widget& p, const std::string& t, const std::string& m) { tk::show_info(p, t, m); };
  if (!h.error)
    h.error = [](const tk::Widget& p, const std::string& t, const std::string& m) { tk::show_error(p, t, m); };
  if (!h.question)
    h.question = [](const tk::Widget& p, const std::string& t, const std::string& m,
                    const std::vector<std::string>& buttons) { return tk::ask_question(p, t, m, buttons); };
  if (!h.dataset_detail_frame)
    h.dataset_detail_frame = [](const tk::Widget& window, Params&, const ojson& dataset_info, const PanelLinks&) {
      return not_open_yet(window, name_of(dataset_info));
    };
  if (!h.links_info_frame)
    h.links_info_frame = [](const tk::Widget& window, Params&, const PanelLinks&) {
      return not_open_yet(window, "商品信息库管理");
    };
  return h;
}

}  // namespace lq::apps::data_pool
