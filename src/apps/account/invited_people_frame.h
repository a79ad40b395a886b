// InvitedPeopleFrame: the read-only table of the users registered with the
// signed-in user's invitation code, fetched from the account service when
// the frame is built.
#pragma once

#include <vector>

#include "tk/widget.h"

namespace lq::params {
class Params;
}

namespace lq::apps {

using lq::params::Params;

class InvitedPeopleFrame {
 public:
  InvitedPeopleFrame(const tk::Widget& master, Params& params, const tk::Args& options = {});

  // Builds the header, refreshes Params.invited_detail off the GUI thread
  // while the window waits, then builds one row per invited user
  // (fill_rows).
  void creat_weights();
  void fill_rows();

  tk::Widget master;
  tk::Widget widget;
  Params& params;
  tk::Widget order_title, emo_title, trans_to_title, notion_title;
  std::vector<tk::Widget> orders, names, times, moneys;
};

}  // namespace lq::apps
