// Small widget helpers shared by the knowledge-base windows.
#pragma once

#include <string>
#include <vector>

#include "tk/widget.h"

namespace lq::apps::data_pool {

// Sets the choices of a combobox; each name stays one choice whatever it
// holds.
void set_choices(const tk::Widget& combobox, const std::vector<std::string>& names);
// Replaces the text of an entry or a combobox (also a disabled one).
void set_text(const tk::Widget& entry, const std::string& text);
// The text of an entry or a combobox.
std::string text_of(const tk::Widget& entry);
// A ttk button in a colour role ("primary", "outline-danger", ...).
tk::Widget make_button(const tk::Widget& parent, const std::string& text, const std::string& role,
                       const tk::Args& options = {});

}  // namespace lq::apps::data_pool
