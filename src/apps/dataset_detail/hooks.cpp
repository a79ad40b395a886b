#include "apps/dataset_detail/hooks.h"

#include "tk/dialogs.h"
#include "widgets/tip_top.h"

namespace lq::apps::dataset_detail {

EntryHooks with_defaults(EntryHooks h) {
  // The main window and the boxes as the knowledge-base panel has them.
  data_pool::DataPoolHooks pool;
  pool.main_window = h.main_window;
  pool.info = h.info;
  pool.error = h.error;
  pool.question = h.question;
  pool = data_pool::with_defaults(std::move(pool));
  h.main_window = pool.main_window;
  h.info = pool.info;
  h.error = pool.error;
  h.question = pool.question;
  if (!h.choose_file)
    h.choose_file = [](const tk::Widget& parent) {
      return tk::choose_open_file(parent, {{"Excel Files", {".xlsx", ".xls"}}});
    };
  // The program's opener: when no browser starts, the seller is told and
  // the address is put on the clipboard.
  if (!h.open_url) h.open_url = [](const std::string& url) { widgets::open_in_browser(url); };
  return h;
}

}  // namespace lq::apps::dataset_detail
