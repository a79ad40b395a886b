#include "apps/data_pool/ui.h"

#include "tk/styles.h"

namespace lq::apps::data_pool {

tk::Widget make_button(const tk::Widget& parent, const std::string& text, const std::string& role,
                       const tk::Args& options) {
  tk::Args args{"-text", text, "-style", tk::style(role, "TButton")};
  args.insert(args.end(), options.begin(), options.end());
  return tk::make("ttk::button", parent, args);
}

}  // namespace lq::apps::data_pool
