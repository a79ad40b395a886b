#include "apps/data_pool/ui.h"

#include "tk/styles.h"

namespace lq::apps::data_pool {

void set_choices(const tk::Widget& combobox, const std::vector<std::string>& names) {
  // `list` quotes every name as one element.
  tk::Args words{"list"};
  for (const auto& n : names) words.emplace_back(n);
  combobox.configure({"-values", tk::App::get().call(words)});
}

void set_text(const tk::Widget& entry, const std::string& text) {
  std::string state = entry.cget("-state");
  if (state == "disabled") entry.configure({"-state", "normal"});
  if (entry.winfo("class") == "TCombobox") {
    entry.call({"set", text});
  } else {
    entry.call({"delete", 0, "end"});
    entry.call({"insert", 0, text});
  }
  if (state == "disabled") entry.configure({"-state", state});
}

std::string text_of(const tk::Widget& entry) { return entry.call({"get"}); }

tk::Widget make_button(const tk::Widget& parent, const std::string& text, const std::string& role,
                       const tk::Args& options) {
  tk::Args args{"-text", text, "-style", tk::style(role, "TButton")};
  args.insert(args.end(), options.begin(), options.end());
  return tk::make("ttk::button", parent, args);
}

}  // namespace lq::apps::data_pool
