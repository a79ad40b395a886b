/*
 * Shows a header row, loads the invited users through an exchange and then adds one table row per
 * record. The loader writes into Params and fill_rows() reads the result from there, so rows can
 * only be built once the exchange has finished. Each row's widgets are kept in four parallel lists
 * with a common index.
 */
#include "apps/account/invited_people_frame.h"

#include <nlohmann/json.hpp>

#include "apps/account/logic.h"
#include "params/params.h"
#include "tk/styles.h"
#include "widgets/exchange.h"

namespace lq::apps {

InvitedPeopleFrame::InvitedPeopleFrame(const tk::Widget& master_, Params& params_, const tk::Args& options)
    : master(master_), params(params_) {
  widget = tk::make("ttk::frame", master, options);
  creat_weights();
}

void InvitedPeopleFrame::creat_weights() {
  const std::string header_style = tk::style("inverse-primary", "TLabel");
  auto header = [&](const char* text, int column) {
    tk::Widget l = tk::make("ttk::label", widget, {"-text", text, "-style", header_style});
    l.grid({"-row", 0, "-column", column, "-padx", 1, "-sticky", "ew"});
    return l;
  };
  order_title = header("序号", 0);
  emo_title = header("用户名", 1);
  trans_to_title = header("注册时间", 2);
  notion_title = header("累计消费金额", 3);

  // Emptied here because fill_rows() only appends; leftovers would shift the common index.
  orders.clear();
  names.clear();
  times.clear();
  moneys.clear();
  // The list is read off the GUI thread while the window waits.
  widgets::run_exchange(
      widget, {"正在读取，请稍候...", 5}, [&p = params] { p.get_invited_detail(); }, [this] { fill_rows(); });
}

void InvitedPeopleFrame::fill_rows() {
  auto entry = [&](const std::string& text, int row, int column) {
    tk::Widget e = tk::make("ttk::entry", widget);
    e.call({"insert", 0, text});
    // Disabling has to follow the insert, since a disabled ttk entry ignores inserted text.
    e.configure({"-state", "disabled"});
    e.grid({"-row", row, "-column", column, "-sticky", "ew"});
    return e;
  };
  auto list = params.invited_detail.get();
  // Anything other than an array, such as null, leaves the table with its header alone.
  if (!list->is_array()) return;
  int i = 0;
  for (const auto& record : *list) {
    account::InvitedRow r = account::invited_row(record);
    // The header occupies grid row 0, so record 0 goes to row 1 and is also numbered 1.
    int row = i + 1;
    tk::Widget number = tk::make("ttk::label", widget, {"-text", row});
    number.grid({"-row", row, "-column", 0, "-padx", 1});
    orders.push_back(number);
    names.push_back(entry(r.name, row, 1));
    times.push_back(entry(r.time, row, 2));
    moneys.push_back(entry(r.money, row, 3));
    ++i;
  }
}

}  // namespace lq::apps
