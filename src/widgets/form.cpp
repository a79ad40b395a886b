#include "widgets/form.h"

#include "tk/styles.h"

namespace lq::widgets {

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
  return tk::make("ttk::button", parent, {"-text", text, "-style", tk::style(role, "TButton")}, options);
}

namespace {
unsigned long next_var = 0;
}

BoolVar::BoolVar(bool value) : name_("::lq_bool_var" + std::to_string(++next_var)) { set(value); }

BoolVar::~BoolVar() {
  if (tk::App::exists()) tk::App::get().try_call({"unset", "-nocomplain", name_});
}

bool BoolVar::get() const {
  std::string v;
  if (!tk::App::get().try_call({"set", name_}, &v)) return false;
  return v == "1" || v == "true";
}

void BoolVar::set(bool value) const { tk::App::get().call({"set", name_, value ? "1" : "0"}); }

}  // namespace lq::widgets
