/*
 * Edits the off-hours reply and the off-hours window of one row, in lists that belong to the
 * caller. The fields are filled from position idx of both lists when the frame is built, and the
 * lists stay untouched until the confirm button is pressed. Confirming checks the four clock
 * entries first, then writes the reply and the window together and destroys the master window. A
 * refused window leaves everything open for correction.
 */
#include "apps/rules/night_set_frame.h"

#include "apps/rules/logic.h"
#include "apps/rules/ui.h"
#include "json/text.h"

namespace lq::apps {

// The two lists are held by reference and looked up by idx at each use. They have to outlive this
// frame, and the row has to keep its position while the frame is open.
NightSetFrame::NightSetFrame(const tk::Widget& master_, std::vector<std::string>& reply_,
                             std::vector<nlohmann::ordered_json>& time_, size_t idx_, int height_, int width_,
                             rules::RulesHooks hooks, const tk::Args& options)
    : master(master_),
      reply(reply_),
      time(time_),
      idx(idx_),
      height(height_),
      width(width_),
      hooks_(rules::with_defaults(std::move(hooks))) {
  frame = tk::make("ttk::frame", master, options);
  creat_weights();
}

void NightSetFrame::creat_weights() {
  reply_frame = tk::make("ttk::labelframe", frame,
                         {"-text", "请填写夜间不转交时段的回复（夜间触发而未转交的人员将保存到桌面）："});
  edit_text = tk::make("text", reply_frame, {"-height", height, "-width", width, "-wrap", "word"});
  edit_text.grid({"-row", 0, "-column", 0, "-padx", 5, "-pady", 5, "-sticky", "nsew"});
  reply_frame.grid_columnconfigure(0, {"-weight", 1});
  // An idx past the end of the list leaves the field empty.
  if (idx < reply.size()) edit_text.call({"insert", "1.0", reply[idx]});

  night_time_frame = tk::make("ttk::labelframe", frame,
                              {"-text", "请填写夜间不转交时段（请填写24小时格式,例如：22时0分-9时30分）："});
  // Both helpers read night_time_frame when they are called, so that frame has to be made before
  // the first entry or label.
  auto entry = [this] { return tk::make("ttk::entry", night_time_frame, {"-width", 5}); };
  auto label = [this](const char* text) { return tk::make("ttk::label", night_time_frame, {"-text", text}); };
  start_hour_entry = entry();
  start_hour_label = label("时");
  start_min_entry = entry();
  start_min_label = label("分");
  mid_label = label("——");
  stop_hour_entry = entry();
  stop_hour_label = label("时");
  stop_min_entry = entry();
  stop_min_label = label("分");
  int column = 0;
  for (const tk::Widget* w : {&start_hour_entry, &start_hour_label, &start_min_entry, &start_min_label, &mid_label,
                              &stop_hour_entry, &stop_hour_label, &stop_min_entry, &stop_min_label}) {
    // Unit labels have no padding on their left, so each stands right beside the entry it belongs
    // to.
    const bool unit = w == &start_hour_label || w == &start_min_label || w == &stop_hour_label || w == &stop_min_label;
    w->grid({"-row", 0, "-column", column++, "-padx", unit ? "0 5" : "5", "-pady", 5, "-sticky", "nsew"});
  }

  sure_button = tk::make("ttk::button", frame, {"-text", "确认"});
  sure_button.on_command([this] { sure(); });

  reply_frame.grid({"-row", 0, "-column", 0, "-padx", 5, "-pady", 5, "-sticky", "nsew"});
  night_time_frame.grid({"-row", 1, "-column", 0, "-padx", 5, "-pady", 5, "-sticky", "nsew"});
  sure_button.grid({"-row", 2, "-column", 0, "-padx", 5, "-pady", 5, "-sticky", "nsew"});
  frame.grid_columnconfigure(0, {"-weight", 1});

  // Without a stored window a null value is passed, which gives four empty entries. A stored [22,
  // 0, 9, 30] fills them with 22, 0, 9 and 30.
  const auto numbers = rules::night_time_texts(idx < time.size() ? time[idx] : nlohmann::ordered_json());
  // Start hour, start minute, end hour, end minute: the order of the stored window and the one
  // read_night_time expects.
  const tk::Widget* entries[] = {&start_hour_entry, &start_min_entry, &stop_hour_entry, &stop_min_entry};
  for (size_t i = 0; i < 4; ++i) rules::set_text(*entries[i], numbers[i]);
}

bool NightSetFrame::sure() {
  const auto window = rules::read_night_time({rules::text_of(start_hour_entry), rules::text_of(start_min_entry),
                                              rules::text_of(stop_hour_entry), rules::text_of(stop_min_entry)});
  if (!window) {
    hooks_.error(master, "提示", rules::kBadNightTime);
    return false;
  }
  // Both lists are checked before either is written, so a reply is never stored without its
  // window.
  if (idx >= reply.size() || idx >= time.size()) return false;
  // Tk's "end" includes the newline that a text widget keeps after its last line; stripping
  // removes it along with outer white space.
  reply[idx] = lq::text::py_strip(edit_text.call({"get", "1.0", "end"}));
  time[idx] = *window;
  // Just a notice: a window with equal hours has already been stored and is accepted.
  if (rules::no_off_hours(*window)) hooks_.info(master, "提示", rules::kNoOffHours);
  // Comes last because destroying master also destroys the frame and its fields, and the messages
  // above use master as their parent.
  master.destroy();
  return true;
}

}  // namespace lq::apps
