/*
 * Turns role texts such as "danger-outline" into ttk style names and defines those styles when
 * they are first asked for. style() splits the text into words, style_name picks the name for the
 * widget class, and ensure_style evaluates the matching lines from role_scripts or has make_toggle
 * draw the switch images. The names defined so far belong to one interpreter, so setup_styles
 * empties that set before it selects the theme and the common defaults. Beside this,
 * install_font_aliases teaches fontconfig the Windows font names, and setup_styles keeps the table
 * rows in step with the fonts.
 */
#include "tk/styles.h"

#include <fontconfig/fontconfig.h>

#include <algorithm>
#include <array>
#include <map>
#include <set>
#include <cstdio>
#include <sstream>
#include <vector>

#include "tk/app.h"

namespace lq::tk {

namespace {

// The texts are pasted unquoted into Tcl scripts, so each must be a single plain word. A name must
// not hold a hyphen either, because style() splits role texts there.
struct Role {
  const char* name;
  const char* color;
  const char* active;  // darker shade for hover and press
};

// The array size has to match the rows: a spare entry would hold null pointers, which find_role
// would then compare with.
constexpr std::array<Role, 8> kRoles{{
    {"primary", "#2f6fd6", "#255ab0"},
    {"secondary", "#6c757d", "#565e64"},
    {"success", "#23a15f", "#1b824c"},
    {"info", "#1c9ccf", "#167ea8"},
    {"warning", "#f0a30a", "#c88708"},
    {"danger", "#d64541", "#b23532"},
    {"light", "#eef1f4", "#d3d9df"},
    {"dark", "#343a40", "#1d2124"},
}};

constexpr const char* kBg = "#ffffff";
constexpr const char* kFg = "#212529";
constexpr const char* kBorder = "#ced4da";
constexpr const char* kDisabledFg = "#9aa1a8";

// The pointer leads into the constant table and stays valid. nullptr means the word is no colour
// role, which is how style() tells colours from modifiers.
const Role* find_role(std::string_view name) {
  for (auto& r : kRoles)
    if (name == r.name) return &r;
  return nullptr;
}

std::string on_color(const Role& r) {
  return std::string_view(r.name) == "light" ? kFg : "#ffffff";
}

// Pixel rows of a toggle switch image (a pill with a round knob).
std::string toggle_image_data(int w, int h, const std::string& track, const std::string& knob,
                              bool on, std::vector<std::pair<int, int>>* clear) {
  std::ostringstream os;
  double r = h / 2.0;
  // With w 34 and h 18 the end radius r is 9 and the knob radius 6, which leaves a rim of 3 pixels
  // of track around the knob. Its centre sits at x 25 when on and at x 9 when off.
  double kr = r - 3;
  double kx = on ? w - r : r;
  for (int y = 0; y < h; ++y) {
    // A Tk photo image takes its pixels as one braced list of colours per row.
    os << "{";
    for (int x = 0; x < w; ++x) {
      double cx = x + 0.5, cy = y + 0.5;
      // nx is the point nearest to the pixel on the line between the two end centres, so one
      // distance test covers both round ends and the straight middle. Pixel 0,0 has its centre at
      // 0.5,0.5 and gets nx 9: 8.5 squared twice is 144.5, more than 81, so it lies outside.
      double nx = cx < r ? r : (cx > w - r ? w - r : cx);
      double d2 = (cx - nx) * (cx - nx) + (cy - r) * (cy - r);
      bool inside = d2 <= r * r;
      double k2 = (cx - kx) * (cx - kx) + (cy - r) * (cy - r);
      const std::string& c = !inside ? std::string(kBg) : (k2 <= kr * kr ? knob : track);
      if (!inside) clear->emplace_back(x, y);
      os << (x ? " " : "") << c;
    }
    os << "} ";
  }
  return os.str();
}

void make_toggle(App& app, const Role& role, std::ostringstream& script) {
  const int w = 34, h = 18;
  auto image = [&](const std::string& name, const std::string& track, const std::string& knob,
                   bool on) {
    std::vector<std::pair<int, int>> clear;
    std::string data = toggle_image_data(w, h, track, knob, on, &clear);
    app.call({"image", "create", "photo", name, "-width", w, "-height", h});
    // The colours go in before the transparency is set, since putting colours makes the pixels
    // opaque again.
    app.call({name, "put", data});
    for (auto [x, y] : clear) app.call({name, "transparency", "set", x, y, 1});
  };
  std::string c = role.name;
  image("::lq::toggle_on_" + c, role.color, "#ffffff", true);
  image("::lq::toggle_off_" + c, "#ffffff", "#adb5bd", false);
  // The off image needs a visible border: draw the track in a light grey.
  app.call({"::lq::toggle_off_" + c, "put", "#dee2e6", "-to", 0, 0, 0, 0});
  std::string el = c + ".Roundtoggle.indicator";
  // The first image is the default, and the one after "selected" replaces it in that state. The
  // width of 34 + 4 = 38 with the image kept to the left leaves a gap before the label. ttk
  // refuses to create an element twice, so this must run just once per interpreter, which
  // ensure_style sees to.
  script << "ttk::style element create " << el << " image [list ::lq::toggle_off_" << c
         << " selected ::lq::toggle_on_" << c << "] -width " << (w + 4) << " -sticky w\n";
  script << "ttk::style layout " << c << ".Roundtoggle.TCheckbutton {"
         << " Checkbutton.padding -sticky nswe -children {"
         << " " << el << " -side left -sticky {}"
         << " Checkbutton.focus -side left -sticky w -children { Checkbutton.label -sticky nswe }"
         << " } }\n";
  script << "ttk::style configure " << c << ".Roundtoggle.TCheckbutton -background " << kBg
         << "\n";
}

// The definitions of one colour role's styles, by style name. A style is
// defined when a window first asks for it: building every role's every
// variant (with the toggle images) took a good part of the start-up.
std::map<std::string, std::string> role_scripts(const Role& r) {
  // ttk looks for a missing option by dropping the leading part of the name:
  // "primary.Outline.TButton" falls back to "Outline.TButton", then to "TButton". So the lines
  // give only what differs from the base style. Each definition must stay on one line, because the
  // text is split by lines at the end.
  std::ostringstream s;
  std::string c = r.name, col = r.color, act = r.active, on = on_color(r);
  // Solid buttons.
  s << "ttk::style configure " << c << ".TButton -background " << col << " -foreground " << on
    << " -bordercolor " << col << " -lightcolor " << col << " -darkcolor " << col << "\n";
  // ttk takes the first state that matches, so disabled stands ahead of pressed and active. clam
  // draws a bevel from the light and dark colours; they follow the background to keep the button
  // flat.
  s << "ttk::style map " << c << ".TButton -background [list disabled #c7ccd1 pressed " << act
    << " active " << act << "] -bordercolor [list pressed " << act << " active " << act
    << "] -lightcolor [list pressed " << act << " active " << act << "] -darkcolor [list pressed "
    << act << " active " << act << "] -foreground [list disabled #f8f9fa]\n";
  // Outline buttons: coloured text and border, filled on hover.
  s << "ttk::style configure " << c << ".Outline.TButton -background " << kBg << " -foreground "
    << col << " -bordercolor " << col << " -lightcolor " << kBg << " -darkcolor " << kBg << "\n";
  s << "ttk::style map " << c << ".Outline.TButton -background [list pressed " << act
    << " active " << col << "] -foreground [list disabled " << kDisabledFg << " pressed " << on
    << " active " << on << "] -lightcolor [list active " << col << "] -darkcolor [list active "
    << col << "]\n";
  // Link buttons: text only.
  s << "ttk::style configure " << c << ".Link.TButton -background " << kBg << " -foreground "
    << col << " -bordercolor " << kBg << " -lightcolor " << kBg << " -darkcolor " << kBg
    << " -relief flat -padding {2 2}\n";
  // The background is mapped to the window colour in these states because the hover colours of the
  // base TButton style would show otherwise.
  s << "ttk::style map " << c << ".Link.TButton -foreground [list active " << act
    << "] -background [list active " << kBg << " pressed " << kBg << "] -bordercolor [list active "
    << kBg << "]\n";
  // Labels: coloured text, or inverse (coloured band, contrasting text).
  s << "ttk::style configure " << c << ".TLabel -foreground " << col << "\n";
  s << "ttk::style configure " << c << ".Inverse.TLabel -background " << col << " -foreground "
    << on << "\n";
  s << "ttk::style configure " << c << ".TFrame -background " << col << "\n";
  s << "ttk::style configure " << c << ".TLabelframe -bordercolor " << col << "\n";
  s << "ttk::style configure " << c << ".TLabelframe.Label -foreground " << col << "\n";
  s << "ttk::style configure " << c << ".TCheckbutton -indicatorforeground " << col << "\n";
  s << "ttk::style map " << c << ".TCheckbutton -indicatorbackground [list selected " << col
    << "] -indicatorforeground [list selected #ffffff]\n";
  s << "ttk::style configure " << c << ".TRadiobutton -indicatorforeground " << col << "\n";
  s << "ttk::style map " << c << ".TRadiobutton -indicatorbackground [list selected " << col
    << "] -indicatorforeground [list selected #ffffff]\n";
  s << "ttk::style configure " << c << ".Toolbutton -background " << col << " -foreground " << on
    << " -padding {10 4} -anchor center\n";
  s << "ttk::style map " << c << ".Toolbutton -background [list selected " << act << " active "
    << act << "]\n";
  s << "ttk::style configure " << c << ".Outline.Toolbutton -background " << kBg
    << " -foreground " << col << " -bordercolor " << col << " -padding {10 4} -anchor center\n";
  s << "ttk::style map " << c << ".Outline.Toolbutton -background [list selected " << col
    << " active " << col << "] -foreground [list selected " << on << " active " << on << "]\n";
  s << "ttk::style configure " << c << ".TMenubutton -background " << col << " -foreground "
    << on << " -arrowcolor " << on << "\n";
  s << "ttk::style configure " << c << ".Outline.TMenubutton -background " << kBg
    << " -foreground " << col << " -bordercolor " << col << " -arrowcolor " << col << "\n";
  s << "ttk::style configure " << c << ".TEntry -bordercolor " << col << "\n";
  s << "ttk::style configure " << c << ".TCombobox -bordercolor " << col << "\n";
  s << "ttk::style configure " << c << ".TSpinbox -bordercolor " << col << "\n";
  s << "ttk::style configure " << c << ".Horizontal.TProgressbar -background " << col
    << " -bordercolor " << col << " -lightcolor " << col << " -darkcolor " << col << "\n";
  s << "ttk::style configure " << c << ".Treeview.Heading -background " << col
    << " -foreground " << on << "\n";
  for (const char* o : {"Vertical", "Horizontal"}) {
    s << "ttk::style configure " << c << "." << o << ".TScrollbar -background " << col
      << " -arrowcolor " << on << " -bordercolor " << col << " -lightcolor " << col
      << " -darkcolor " << col << "\n";
    // The round bar: thin, no arrows, a thumb in the role's colour.
    s << "ttk::style layout " << c << ".Round." << o << ".TScrollbar {" << o
      << ".Scrollbar.trough -sticky nswe -children {" << o
      << ".Scrollbar.thumb -expand true -sticky nswe } }\n";
    s << "ttk::style configure " << c << ".Round." << o << ".TScrollbar -background " << col
      << " -bordercolor #f1f3f5 -troughcolor #f1f3f5 -lightcolor " << col << " -darkcolor " << col
      << " -gripcount 0 -arrowsize 10\n";
    s << "ttk::style map " << c << ".Round." << o << ".TScrollbar -background [list active "
      << act << "]\n";
  }
  // The third word is the key: "ttk::style map primary.TButton ..." is filed under
  // "primary.TButton", after that style's configure line.
  std::map<std::string, std::string> by_style;
  std::istringstream lines(s.str());
  for (std::string line; std::getline(lines, line);) {
    std::istringstream words(line);
    std::string a, b, name;
    words >> a >> b >> name;  // ttk::style configure|map|layout <name> ...
    by_style[name] += line + "\n";
  }
  return by_style;
}

// The styles defined in the current interpreter.
std::set<std::string>& defined_styles() {
  static std::set<std::string> names;
  return names;
}

// Defines `name` (a style of `role`, and its sub-styles such as a label
// frame's label) unless it is defined already.
void ensure_style(const Role& role, const std::string& name) {
  // App::exists() is tested first so that a name asked for without an interpreter is not recorded
  // and can still be defined later. insert() reports false for a name already in the set, which
  // keeps repeated calls cheap.
  if (!App::exists() || !defined_styles().insert(name).second) return;
  App& app = App::get();
  if (name == std::string(role.name) + ".Roundtoggle.TCheckbutton") {
    std::ostringstream s;
    make_toggle(app, role, s);
    app.eval_internal(s.str());
    return;
  }
  // The scripts depend on the constant role table alone, so this cache stays good for a new
  // interpreter.
  static std::map<std::string, std::map<std::string, std::string>> scripts;
  auto it = scripts.find(role.name);
  if (it == scripts.end()) it = scripts.emplace(role.name, role_scripts(role)).first;
  std::string script;
  // The rfind from position 0 is a starts-with test: "primary.TLabelframe" also brings in
  // "primary.TLabelframe.Label". The added dot keeps "primary.TLabel" from pulling in the label
  // frame styles. A name without any lines evaluates nothing and leaves the look to the ttk
  // fallback.
  for (const auto& [style_name, text] : it->second)
    if (style_name == name || style_name.rfind(name + ".", 0) == 0) script += text;
  if (!script.empty()) app.eval_internal(script);
}

}  // namespace

std::string role_color(std::string_view role) {
  const Role* r = find_role(role);
  return r ? r->color : "";
}

namespace {
std::string style_name(const std::string& color, std::string_view cls, bool outline, bool link, bool inverse,
                       bool round, bool toggle, bool toolbutton);
}  // namespace

// The words may come in any order: "outline-success" and "success-outline" on "TButton" both give
// "success.Outline.TButton". Unknown words are skipped, and of two colours the last one wins.
std::string style(std::string_view role, std::string_view cls) {
  std::string color;
  bool outline = false, link = false, inverse = false, round = false, toggle = false,
       toolbutton = false;
  size_t start = 0;
  // With <= an empty text still makes one pass, with an empty word that matches nothing. For
  // "success-outline", 15 characters long, start goes 0, 8, 16 and the loop ends.
  while (start <= role.size()) {
    size_t end = role.find('-', start);
    if (end == std::string_view::npos) end = role.size();
    std::string_view tok = role.substr(start, end - start);
    if (find_role(tok)) color = tok;
    else if (tok == "outline") outline = true;
    else if (tok == "link") link = true;
    else if (tok == "inverse") inverse = true;
    else if (tok == "round" || tok == "square") round = true;
    else if (tok == "toggle") toggle = true;
    else if (tok == "toolbutton") toolbutton = true;
    start = end + 1;
  }
  bool any = !color.empty() || outline || link || inverse || round || toggle || toolbutton;
  if (!any) return std::string(cls);
  // Modifiers alone count as primary, so "round-toggle" on "TCheckbutton" gives
  // "primary.Roundtoggle.TCheckbutton". It also means that find_role below has a known name to
  // find.
  if (color.empty()) color = "primary";
  const std::string name = style_name(color, cls, outline, link, inverse, round, toggle, toolbutton);
  ensure_style(*find_role(color), name);
  return name;
}

namespace {

// The names must match those written by role_scripts and make_toggle, or the widget quietly gets
// the fallback look. Modifiers that a class has no variant for are dropped; on a button link wins
// over outline, and "toggle" counts for check buttons only.
std::string style_name(const std::string& color, std::string_view cls, bool outline, bool link, bool inverse,
                       bool round, bool toggle, bool toolbutton) {
  std::string c = color + ".";
  if (cls == "TButton") {
    if (link) return c + "Link.TButton";
    if (outline) return c + "Outline.TButton";
    return c + "TButton";
  }
  if (cls == "TCheckbutton" || cls == "TRadiobutton") {
    if (toggle && cls == "TCheckbutton") return c + "Roundtoggle.TCheckbutton";
    if (toolbutton) return c + (outline ? "Outline.Toolbutton" : "Toolbutton");
    return c + std::string(cls);
  }
  if (cls == "TLabel") return c + (inverse ? "Inverse.TLabel" : "TLabel");
  if (cls == "Vertical.TScrollbar" || cls == "Horizontal.TScrollbar" || cls == "TScrollbar") {
    std::string base = cls == "TScrollbar" ? "Vertical.TScrollbar" : std::string(cls);
    return c + (round ? "Round." : "") + base;
  }
  if (cls == "TMenubutton") return c + (outline ? "Outline.TMenubutton" : "TMenubutton");
  if (cls == "TProgressbar") return c + "Horizontal.TProgressbar";
  return c + std::string(cls);
}

}  // namespace

void install_font_aliases() {
  // The flag is set before the work, so a failure is reported once and not tried again. The
  // aliases go into fontconfig's settings for the whole process, not into an interpreter.
  static bool done = false;
  if (done) return;
  done = true;
  static const char* kXml =
      "<?xml version=\"1.0\"?>\n<!DOCTYPE fontconfig SYSTEM \"fonts.dtd\">\n<fontconfig>\n"
      "<alias binding=\"same\"><family>微软雅黑</family><prefer><family>Noto Sans CJK SC</family></prefer></alias>\n"
      "<alias binding=\"same\"><family>Microsoft YaHei</family><prefer><family>Noto Sans CJK SC</family></prefer></alias>\n"
      "<alias binding=\"same\"><family>Microsoft YaHei UI</family><prefer><family>Noto Sans CJK SC</family></prefer></alias>\n"
      "<alias binding=\"same\"><family>黑体</family><prefer><family>Noto Sans CJK SC</family></prefer></alias>\n"
      "<alias binding=\"same\"><family>SimHei</family><prefer><family>Noto Sans CJK SC</family></prefer></alias>\n"
      "<alias binding=\"same\"><family>宋体</family><prefer><family>Noto Serif CJK SC</family></prefer></alias>\n"
      "<alias binding=\"same\"><family>SimSun</family><prefer><family>Noto Serif CJK SC</family></prefer></alias>\n"
      // Emoji come from the colour emoji font, right after the CJK family:
      // ahead of the fonts that draw some of them in black and white, and
      // behind a family that has the digits the emoji font has too.
      "<alias binding=\"same\"><family>Noto Sans CJK SC</family><accept><family>Noto Color Emoji</family></accept></alias>\n"
      "<alias binding=\"same\"><family>Noto Serif CJK SC</family><accept><family>Noto Color Emoji</family></accept></alias>\n"
      "</fontconfig>\n";
  FcConfig* cfg = FcConfigGetCurrent();
  if (!cfg || !FcConfigParseAndLoadFromMemory(cfg, reinterpret_cast<const FcChar8*>(kXml), FcTrue))
    std::fprintf(stderr, "lq::tk: the CJK font aliases could not be installed\n");
}

namespace {

bool family_installed(const char* family) {
  FcPattern* pattern = FcPatternCreate();
  FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(family));
  FcObjectSet* fields = FcObjectSetBuild(FC_FAMILY, nullptr);
  // Listing returns only fonts that carry this very family, while a match request would offer a
  // substitute for a missing one. The null config stands for the current one.
  FcFontSet* found = FcFontList(nullptr, pattern, fields);
  const bool any = found && found->nfont > 0;
  if (found) FcFontSetDestroy(found);
  FcObjectSetDestroy(fields);
  FcPatternDestroy(pattern);
  return any;
}

}  // namespace

void setup_styles(App& app) {
  defined_styles().clear();  // a new interpreter has none yet
  std::ostringstream s;
  // The theme comes first because ttk keeps style settings per theme: anything configured earlier
  // would land in the previous one.
  s << "ttk::style theme use clam\n";
  s << "ttk::style configure . -background " << kBg << " -foreground " << kFg
    << " -bordercolor " << kBorder << " -lightcolor " << kBg << " -darkcolor " << kBorder
    << " -troughcolor #e9ecef -selectbackground #2f6fd6 -selectforeground #ffffff"
    << " -fieldbackground #ffffff -insertcolor " << kFg << "\n";
  s << "ttk::style map . -foreground [list disabled " << kDisabledFg << "]\n";
  s << "ttk::style configure TButton -padding {10 4} -anchor center\n";
  s << "ttk::style configure TEntry -padding 3\n";
  s << "ttk::style map TEntry -fieldbackground [list readonly #e9ecef disabled #e9ecef]\n";
  // Text, Canvas and Toplevel are classic Tk widgets, which ttk styles do not reach. Option
  // defaults act only on widgets created later, so the main window, which exists already, is
  // configured directly.
  s << "option add *Text.background #ffffff\noption add *Text.foreground " << kFg << "\n";
  s << "option add *Canvas.background " << kBg << "\n";
  s << "option add *Toplevel.background " << kBg << "\n";
  s << ". configure -background " << kBg << "\n";
  // Default fonts: a family with Chinese glyphs, when it is installed (asked
  // of fontconfig for that family alone: Tk's list of every family costs
  // more than the rest of the set-up).
  if (family_installed(kCjkFamily)) {
    // These are Tk's named fonts, so widgets that use them follow the change. The inner braces
    // keep a family name with spaces one word.
    s << "foreach f {TkDefaultFont TkTextFont TkHeadingFont TkMenuFont TkTooltipFont "
         "TkCaptionFont TkSmallCaptionFont TkIconFont} {\n"
      << "  font configure $f -family {" << kCjkFamily << "}\n}\n";
  }
  // Text boxes write in the windows' own font, not a second (fixed-width)
  // family that would be loaded for them alone.
  s << "option add *Text.font TkTextFont widgetDefault\n";
  // Table rows as high as a line of their font, at the scaling the fonts
  // were last measured at: again whenever a font is configured (a new
  // scaling takes effect that way), once the changes are done.
  s << "namespace eval ::lq::rows {\n"
       "  proc fit {} {\n"
       "    set font [ttk::style lookup Treeview -font]\n"
       "    if {$font eq {}} { set font TkDefaultFont }\n"
       "    ttk::style configure Treeview -rowheight [expr {[font metrics $font -linespace] + "
    << kTableRowPadding
    << "}]\n"
       "  }\n"
       "  proc changed {command code result op} {\n"
       "    if {[lindex $command 1] eq {configure} && [llength $command] > 3} {\n"
       "      after cancel ::lq::rows::fit\n"
       "      after idle ::lq::rows::fit\n"
       "    }\n"
       "  }\n"
       "}\n"
       "::lq::rows::fit\n"
       "trace add execution font leave ::lq::rows::changed\n";
  // The trace comes last in the script, so the font changes above do not set it off. Later "font
  // configure TkDefaultFont -size 12" has five words and schedules a fit, while the three words
  // that read a font's settings do not. Cancelling before scheduling folds a burst of changes into
  // one fit. A line of 20 pixels gives rows of 20 + 4 = 24.
  app.eval_internal(s.str());
}

Arg default_font(int size, bool bold) {
  // The family is read at the time of the call, so a description handed out earlier does not
  // follow a later change of TkDefaultFont.
  std::string family = App::get().call({"font", "configure", "TkDefaultFont", "-family"});
  std::vector<Arg> words{Arg(family), Arg(size)};
  if (bold) words.emplace_back("bold");
  // As a list the family stays one element despite its spaces, as in {Noto Sans CJK SC} 12 bold.
  return Arg::list(std::move(words));
}

}  // namespace lq::tk
