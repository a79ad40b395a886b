// The rules behind the reception windows, in plain C++ so that they can be
// checked without a display: titles, followed windows, account rows, quote
// texts, the countdown entry, chat bubbles and sidebar titles.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace lq::apps::monitor {

using ojson = nlohmann::ordered_json;

// The part of a title before its first "-" (all of it when there is none).
std::string title_prefix(const std::string& title);

// Title fragments of the chat windows of the selected platforms, in the
// monitor's fixed platform order.
std::vector<std::string> target_window_fragments(const std::vector<std::string>& selected_platforms);
// Every fragment the monitor knows, for all platforms.
std::vector<std::string> all_target_fragments();
// Whether a window title holds one of the fragments.
bool title_matches(const std::string& title, const std::vector<std::string>& fragments);

// Where the monitor stands next to a chat window: against its right edge,
// level with its top, moved left just enough to stay on the screen.
struct Position {
  int x = 0;
  int y = 0;
  bool operator==(const Position&) const = default;
};
Position follow_position(int chat_right, int chat_top, int screen_width, int monitor_width);

// Height in pixels of the account area for that many registry entries.
int drivers_canvas_height(size_t entries);

// One account row of the monitor, from a registry entry.
struct DriverRow {
  std::string text;        // shown name - platform - state
  std::string style;       // role of the status button
  bool bring_to_front;     // true: show the window; false: ask for one
};
DriverRow describe_driver_row(const ojson& entry);
// The platform display name of a registry platform key ("pddweb" -> "拼多多").
std::string platform_display_name(const std::string& platform_key);
// The web platform key of a display name ("拼多多" -> "pddweb"), or "".
std::string web_platform_key(const std::string& display_name);

// A quote text without the wrapper of the knowledge service.
std::string clean_quote(const std::string& text);
// The relevance of a quote: the first score's value, or nothing.
std::optional<double> quote_relevance(const ojson& quote);
// "0.87": cut (not rounded) to two decimals, at least one decimal shown.
std::string short_relevance(double value);
// The shortest decimal that reads back as the value, at least one decimal.
std::string full_relevance(double value);
// A text member of a record, "" when missing or not text.
std::string text_of(const ojson& record, const char* key);

// The countdown entry as a whole number (sign and surrounding blanks
// allowed); nothing when the text is not one.
std::optional<long long> parse_whole_number(const std::string& text);
// The countdown length the entry gives: its number, else 60.
long long countdown_seconds(const std::string& entry_text);
// "确认发送（59.5s后自动发送）"
std::string countdown_caption(double seconds_left);

// How a talk line of the test chat is drawn.
struct Bubble {
  enum Side { left, right, centre } side = left;
  std::string style;         // ttk frame style
  std::string foreground;    // text colour
  std::string background;    // bubble colour
  std::string avatar;        // "" for a system note
  std::string avatar_color;
  std::string text;          // what the bubble shows
};
Bubble bubble_for(const std::string& line);

// A bubble shows at most kBubbleChars characters and kBubbleLines lines of
// its text, then a note of how long the whole text is. Tk lays out a wrapped
// label in one piece: a buyer message of 1 MB froze the window for minutes,
// and X refuses the label's pixmap beyond about 100,000 characters. 2,000
// characters fill a bubble of 350 pixels over several screens, more than a
// seller reads in a chat; the talk history keeps the whole text for the
// reply pipeline.
inline constexpr size_t kBubbleChars = 2000;
inline constexpr size_t kBubbleLines = 60;
std::string bounded_bubble_text(const std::string& text);

// A viewed product's title as the sidebar shows it: whole up to 30
// characters, else its first 27 and "...".
std::string shown_link_title(const std::string& title);

// Trims white space (line breaks included) at both ends.
std::string trim_text(const std::string& text);

}  // namespace lq::apps::monitor
