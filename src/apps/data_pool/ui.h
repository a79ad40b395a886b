// Small widget helpers shared by the knowledge-base windows.
#pragma once

#include <string>
#include <vector>

#include "tk/widget.h"
#include "widgets/form.h"

namespace lq::apps::data_pool {

// The text of entries and comboboxes, and a combobox's choices.
using widgets::set_choices;
using widgets::set_text;
using widgets::text_of;
// A ttk button in a colour role ("primary", "outline-danger", ...).
tk::Widget make_button(const tk::Widget& parent, const std::string& text, const std::string& role,
                       const tk::Args& options = {});

}  // namespace lq::apps::data_pool
