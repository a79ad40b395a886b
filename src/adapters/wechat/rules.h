// What the WeChat adapter decides from what it reads: message items into
// talk lines, chat titles into chat names, the reception filters, the
// notice to a named contact and the tray icon's blink.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/clock.h"
#include "platform/platform.h"

namespace lq::adapters::wechat {

// ---------------------------------------------------------------- reading

// The talk line of one message item: `text` is the item's text,
// `row_children` the number of children of its first child (the row of
// sender, content and avatar; -1 when the item has no child) and
// `sender_text` the text of that row's first control. Nothing for a time
// row, a recall, a join or a pat notice.
std::optional<std::string> item_line(const std::string& text, int row_children, const std::string& sender_text);

// The chat name of a title: a group's title "<name> (<members>)" gives
// "<name>(群聊)"; any other title is the name itself.
std::string chat_name_from_title(const std::string& title);

// ---------------------------------------------------------------- filters

struct FilterSettings {
  bool reply_all_group = false;
  std::vector<std::string> reply_groups;
  bool reply_only_at = false;
  std::vector<std::string> my_names_in_group;
  bool reply_single = false;
  std::vector<std::string> exclude;
};

struct FilterDecision {
  enum class Log { none, info, warning };
  bool answer = false;
  Log level = Log::none;
  std::string log;
};

// Whether the chat `gust_name` with the question `gust_question` is
// answered: a name holding "(" is a group, known by the text before it.
FilterDecision decide_reply(const std::string& gust_name, const std::string& gust_question, const FilterSettings& s);

// ---------------------------------------------------------------- contact notice

// The contact a transfer target names: the text after the first separator
// ("：", else ":"), up to the next one; the whole target without one.
std::string transfer_contact(const std::string& target);

// Whether the chat that opened (`opened`, a chat name) is the contact
// `contact`: the same name, or a group whose name before "(群聊)" it is.
bool chat_is_contact(const std::string& opened, const std::string& contact);

// The notice to the contact about the customer `gust_name`.
std::string contact_notice(const std::string& gust_name, const std::string& emo);

// ---------------------------------------------------------------- tray icon

// The point sampled on the tray icon: three pixels left of and above its centre.
platform::Point tray_sample_point(const platform::Rect& icon);

// The blink probe: a reference colour, then up to 10 samples, each compared
// with the reference (a change of 3 or more in a channel counts), with
// pauses of 0.2 s shortening by 0.01 s between them. `on_change` runs at
// the first changed sample and the probe gives true; false after 10
// unchanged samples.
bool probe_blink(Clock& clock, const std::function<platform::Color()>& sample, const std::function<void()>& on_change);

}  // namespace lq::adapters::wechat
