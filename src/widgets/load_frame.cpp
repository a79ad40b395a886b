/*
 * Draws a ring-shaped progress meter on a canvas, with a number and a caption in its middle. The
 * changing values sit in a State shared with the callbacks, so a change posted from another thread
 * still has valid data if the LoadFrame is gone when it runs. Changes end in State::draw on the
 * GUI thread, which returns early once the canvas is destroyed.
 */
#include "widgets/load_frame.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "tk/styles.h"

namespace lq::widgets {

struct LoadFrame::State {
  std::string meter;
  int amount = 8;
  int drawn = 0;  // wedges drawn in the success colour
  std::string subtext = "加载中、请稍后...";

  // Only the wedges whose colour changes are drawn again.
  void draw() {
    tk::Widget c(meter);
    if (!c.exists()) return;
    // Limits only the wedges; the number in the middle shows amount as it stands.
    const int filled = std::clamp(amount, 0, kParts);
    const std::string on = tk::role_color("success");
    // Covers just the span between the old and new fill. If kParts is at least 12, going from 8 to
    // 12 colours wedges 8 to 11, and going back greys the same four. This relies on drawn matching
    // the canvas, so it is updated right after the loop.
    for (int i = std::min(drawn, filled); i < std::max(drawn, filled); ++i)
      c.call({"itemconfigure", "p" + std::to_string(i), "-outline", i < filled ? on : kOff});
    drawn = filled;
    c.call({"itemconfigure", "amount", "-text", std::to_string(amount)});
    c.call({"itemconfigure", "subtext", "-text", subtext});
  }

  static constexpr const char* kOff = "#e5e8eb";
};

LoadFrame::LoadFrame(const tk::Widget& master_) : master(master_), state_(std::make_shared<State>()) {
  frame = tk::make("ttk::frame", master);
  creat_weights();
}

void LoadFrame::creat_weights() {
  auto& app = tk::App::get();
  // 180 pixels at normal scaling (96 dpi: 1.333 pixels per point).
  double scaling = std::strtod(app.call({"tk", "scaling"}).c_str(), nullptr);
  // Tk's scaling is in pixels per point. A scaling of 2.0 gives 2.0 / 1.333 = 1.5 and so 270
  // pixels; a value that does not parse counts as 0 and leaves the size at 180.
  int size = static_cast<int>(std::lround(180 * (scaling > 0 ? scaling / (96.0 / 72.0) : 1.0)));
  meter = tk::make("canvas", frame,
                   {"-width", size, "-height", size, "-highlightthickness", 0, "-background",
                    "#ffffff"});
  meter.grid({"-row", 0, "-column", 0, "-padx", 5, "-pady", 5});
  state_->meter = meter.path();
  const double pad = 5, stripe = 10;
  // A stroke lies half on each side of its line, so the box is drawn in by half the stripe. At
  // size 180 it runs from 10 to 170, and the ring's outer edge stays 5 pixels from the border.
  double r0 = pad + stripe / 2, r1 = size - pad - stripe / 2;
  const double step = 360.0 / kParts, gap = 1.0;
  // Tk counts angles counter-clockwise from three o'clock, so 90 is the top and start is the far
  // end of each wedge. The extent is one degree short of step, which leaves the gap between
  // neighbours.
  for (int i = 0; i < kParts; ++i) {
    // Clockwise from the top.
    double start = 90.0 - i * step - (step - gap);
    // The tags p0, p1 and so on are how draw and filled_parts address a single wedge.
    meter.call({"create", "arc", r0, r0, r1, r1, "-start", start, "-extent", step - gap, "-style",
                "arc", "-width", stripe, "-outline", State::kOff, "-tags", "part p" + std::to_string(i)});
  }
  std::string success = tk::role_color("success");
  // In the windows' own family: a font of another family would be loaded
  // for these two texts alone.
  const std::string family = app.call({"font", "actual", "TkDefaultFont", "-family"});
  meter.call({"create", "text", size / 2, size / 2 - 8, "-tags", "amount", "-font",
              app.call({"list", "-family", family, "-size", 20, "-weight", "bold"}), "-fill", success, "-anchor",
              "center"});
  meter.call({"create", "text", size / 2, size / 2 + 22, "-tags", "subtext", "-font",
              app.call({"list", "-family", family, "-size", 10}), "-fill", "#6c757d", "-anchor", "center"});
  // The wedges were created grey and both texts empty, so this draw brings in the initial amount
  // and caption.
  state_->draw();
}

void LoadFrame::change_text(const std::string& text) {
  auto st = state_;
  auto apply = [st, text] {
    char* end = nullptr;
    long v = std::strtol(text.c_str(), &end, 10);
    // Without a leading number nothing changes, while "42%" is taken as 42.
    if (end == text.c_str()) return;
    st->amount = static_cast<int>(v);
    st->draw();
  };
  if (tk::App::on_gui_thread()) apply();
  else tk::App::post(apply);
}

void LoadFrame::change_subtext(const std::string& subtext) {
  auto st = state_;
  auto apply = [st, subtext] {
    st->subtext = subtext;
    st->draw();
  };
  if (tk::App::on_gui_thread()) apply();
  else tk::App::post(apply);
}

// From another thread the delay starts when the posted call runs, not at this call.
void LoadFrame::after(int ms, std::function<void()> fn) {
  auto schedule = [ms, fn = std::move(fn)] { tk::App::get().after(ms, fn); };
  if (tk::App::on_gui_thread()) schedule();
  else tk::App::post(schedule);
}

// Reads the state and not the canvas, so it still answers after the canvas is destroyed.
int LoadFrame::amount() const { return state_->amount; }
std::string LoadFrame::subtext() const { return meter.call({"itemcget", "subtext", "-text"}); }
std::string LoadFrame::amount_text() const { return meter.call({"itemcget", "amount", "-text"}); }

// Counts by the colours on the canvas instead of returning State::drawn, so it reports what is
// really shown.
int LoadFrame::filled_parts() const {
  std::string on = tk::role_color("success");
  int n = 0;
  for (int i = 0; i < kParts; ++i)
    if (meter.call({"itemcget", "p" + std::to_string(i), "-outline"}) == on) ++n;
  return n;
}

}  // namespace lq::widgets
