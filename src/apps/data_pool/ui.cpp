/*
 * Replaces the prompt being written by a chosen template, but only on the confirming answer.
 * Closing the box answers "", which counts as a refusal and resets the chooser.
 */
#include "apps/data_pool/ui.h"

#include <nlohmann/json.hpp>

#include "apps/data_pool/logic.h"
#include "widgets/scrollable_text_frame.h"

namespace lq::apps::data_pool {

void fill_prompt_from_template(const QuestionFn& question, const tk::Widget& parent,
                               const tk::Widget& prompt_select, const widgets::ScrollableTextFrame& prompt_text,
                               const nlohmann::ordered_json& prompts) {
  std::string answer = question(parent, "提示", "是否确认将提示词模板填入编辑框中，正在编写且未保存的提示词会被覆盖。",
                                {"确认覆盖:primary", "取消:secondary"});
  if (answer != "确认覆盖") {
    prompt_select.call({"set", kChoosePrompt});
    return;
  }
  // When no template has this name, the prompt text stays as it is.
  std::string name = text_of(prompt_select);
  if (!prompts.is_array()) return;
  for (const auto& p : prompts)
    if (text_field(p, "name") == name) {
      prompt_text.replace_text(text_field(p, "system_prompt"));
      return;
    }
}

}  // namespace lq::apps::data_pool
