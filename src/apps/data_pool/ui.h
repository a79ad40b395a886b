// Small widget helpers shared by the knowledge-base windows.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "apps/data_pool/hooks.h"
#include "tk/widget.h"
#include "widgets/form.h"

namespace lq::widgets {
class ScrollableTextFrame;
}

namespace lq::apps::data_pool {

// The text of entries and comboboxes, a combobox's choices and the buttons
// in a colour role.
using widgets::make_button;
using widgets::set_choices;
using widgets::set_text;
using widgets::text_of;

// A prompt template chosen in `prompt_select`: after the seller confirms
// ("确认覆盖"), the first template of `prompts` with that name replaces the
// text of `prompt_text`; otherwise the chooser shows "选择提示词模板" again.
void fill_prompt_from_template(const QuestionFn& question, const tk::Widget& parent,
                               const tk::Widget& prompt_select, const widgets::ScrollableTextFrame& prompt_text,
                               const nlohmann::ordered_json& prompts);

}  // namespace lq::apps::data_pool
