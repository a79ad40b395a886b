// The loading indicator of start-up: a round gauge with the amount in the
// centre and a caption under it.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "tk/widget.h"

namespace lq::widgets {

class LoadFrame {
 public:
  explicit LoadFrame(const tk::Widget& master);

  void creat_weights();
  // Set the amount ("10", "35", ...) / the caption. Callable from any thread;
  // calls from other threads are carried out on the GUI thread in order.
  void change_text(const std::string& text);
  void change_subtext(const std::string& subtext);
  // Runs fn on the GUI thread after ms, behind every change made before.
  // Callable from any thread.
  void after(int ms, std::function<void()> fn);

  // Read back (GUI thread).
  int amount() const;
  std::string subtext() const;
  int filled_parts() const;  // wedges of the ring drawn in the success colour
  std::string amount_text() const;  // what the centre shows

  tk::Widget master;
  tk::Widget frame;  // the indicator itself; the caller places it
  tk::Widget meter;  // the gauge (a canvas)

  static constexpr int kParts = 100;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace lq::widgets
