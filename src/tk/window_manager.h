// What the window manager adds to our toplevels and leaves of the screen,
// read from the X server: the frame (title bar and borders) around a
// window, whether a window manager runs at all, and the work area it
// leaves for windows (the screen less its panels).
#pragma once

#include <optional>

#include "tk/widget.h"

namespace lq::tk {

// Pixels a frame adds on each side of a window.
struct Edges {
  int left = 0, top = 0, right = 0, bottom = 0;
  bool operator==(const Edges&) const = default;
};

// A rectangle of the screen in pixels.
struct Box {
  int x = 0, y = 0, width = 0, height = 0;
  bool operator==(const Box&) const = default;
};

// Whether a window manager manages the screen of `w` (one holds the ICCCM
// selection WM_S<screen>).
bool window_manager_running(const Widget& w);

// The frame a window manager has put toplevel `top` in: the frame's
// outer rectangle less the window's own. Nothing while no window manager
// has reparented it (not mapped yet, or no window manager).
std::optional<Edges> wm_frame_edges(const Widget& top);

// The outer rectangle of toplevel `top` on the screen: its frame's where a
// window manager has put it in one, else its own. Nothing while it is not
// mapped.
std::optional<Box> wm_outer_box(const Widget& top);

// The part of the screen of `w` that windows are placed in: the work area
// the window manager publishes for the current desktop (_NET_WORKAREA),
// within the screen; the whole screen where none is published.
Box work_area(const Widget& w);

}  // namespace lq::tk
