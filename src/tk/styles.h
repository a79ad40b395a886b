// Named ttk styles over the `clam` theme for the colour roles of the windows,
// and the fonts the windows ask for by their Windows names.
#pragma once

#include <string>
#include <string_view>

#include "tk/app.h"

namespace lq::tk {

// Colours of the roles (hex "#rrggbb"): primary, secondary, success, info,
// warning, danger, light, dark; empty for an unknown role.
std::string role_color(std::string_view role);

// The ttk style for a role text as the windows write it ("primary",
// "danger", "outline-success", "success-outline", "danger-link",
// "inverse-primary", "round-toggle", "primary-round", ...) on a widget of the
// given ttk class ("TButton", "TLabel", "TCheckbutton", "Vertical.TScrollbar",
// ...). An empty role gives the class itself.
std::string style(std::string_view role, std::string_view widget_class);

// The CJK family that stands in for the Windows UI fonts.
inline constexpr const char* kCjkFamily = "Noto Sans CJK SC";

// Makes "微软雅黑" (and its English name, and a few other Windows Chinese
// fonts) resolve to the CJK family; call before Tk creates fonts.
void install_font_aliases();

// Theme, styles and default fonts; the App calls it once at start. Table
// rows (ttk::treeview) take the height of a line of their font and
// kTableRowPadding pixels more, at the scaling in use, and again after any
// change of a font (which is how a new scaling takes effect).
void setup_styles(App& app);
inline constexpr int kTableRowPadding = 4;

// The toolkit's default font family at `size` points, bold where asked:
// "the default font at size N" of a layout (in a font description the name
// "TkDefaultFont" would be taken as a family name of its own, and another
// family would be drawn).
Arg default_font(int size, bool bold = false);

}  // namespace lq::tk
