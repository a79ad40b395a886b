/*
 * Reduces talk lines to comparable keys and decides from two readings whether they belong to one
 * conversation. continues_at does the matching and yields the index of the first newer message;
 * continuation and delivery judge only what stands from that index on. owed_question_lines instead
 * searches a reading for a run of keys and gives back the original lines. Nothing is stored
 * between calls, and both readings must have been turned into keys the same way.
 */
#include "adapters/web_console/conversation_check.h"

#include <algorithm>

#include "webdriver/webdriver_tools.h"

namespace lq::adapters {

namespace {

const char* const kBuyerAction = "客户动作：";
const char* const kSellerAction = "你的动作：";
const char* const kSellerSays = "你：";

// A string shorter than the prefix compares unequal, so it is simply no match.
bool starts_with(const std::string& s, const std::string& prefix) { return s.compare(0, prefix.size(), prefix) == 0; }

bool changing_line(const std::string& line, const std::vector<std::string>& changing) {
  return std::any_of(changing.begin(), changing.end(),
                     [&](const std::string& mark) { return line.find(mark) != std::string::npos; });
}

}  // namespace

// A picture line keeps only its sender and kind, so a described picture and an unrecognised one
// from the buyer both become "客户动作：图片".
std::string message_key(const std::string& line) {
  for (const char* who : {kBuyerAction, kSellerAction}) {
    for (const char* what : {"图片", "表情"}) {
      const std::string w = who;
      if (starts_with(line, w + "发送了" + what) || starts_with(line, w + "发送了无法识别的" + what))
        return w + what;
    }
  }
  return lq::WebDriverTools::squeeze_bmp(line);
}

std::vector<std::string> message_keys(const std::vector<std::string>& talk, const std::vector<std::string>& changing) {
  std::vector<std::string> keys;
  keys.reserve(talk.size());
  for (const std::string& line : talk)
    if (!changing_line(line, changing)) keys.push_back(message_key(line));
  return keys;
}

bool from_seller(const std::string& key) { return starts_with(key, kSellerSays) || starts_with(key, kSellerAction); }

std::optional<std::size_t> continues_at(const std::vector<std::string>& before, const std::vector<std::string>& now) {
  // Also keeps the std::equal below inside `now`, as it is given no end for that range.
  if (now.size() < before.size()) return std::nullopt;
  // k messages dropped from the head of `before`, the rest opening `now`;
  // k = 0 is the whole of `before`.
  const std::size_t most_dropped =
      before.size() < kKeptAtLeast ? 0 : std::min(before.size() - kKeptAtLeast, before.size() / 2);
  // Trying the smallest k first gives the fewest dropped. For 12 earlier messages k goes up to
  // min(7, 6) = 6, for 8 up to min(3, 4) = 3, and below 5 only the full match counts. An empty
  // `before` matches at once and gives 0.
  for (std::size_t k = 0; k <= most_dropped; ++k)
    if (std::equal(before.begin() + static_cast<long>(k), before.end(), now.begin())) return before.size() - k;
  return std::nullopt;
}

Continuation continuation(const std::vector<std::string>& before, const std::vector<std::string>& now) {
  const std::optional<std::size_t> at = continues_at(before, now);
  if (!at) return Continuation::other;
  // Reached only with nothing dropped: a drop of k leaves at least k newer messages, because `now`
  // is no shorter than `before`.
  if (*at == now.size()) return Continuation::same;
  const bool seller = std::any_of(now.begin() + static_cast<long>(*at), now.end(), from_seller);
  return seller ? Continuation::seller_wrote : Continuation::buyer_wrote;
}

Delivery delivery(const std::vector<std::string>& before, const std::vector<std::string>& now,
                  const std::string& sent) {
  // Built the way a reading's own seller line is, so that the two can be compared as equal keys.
  const std::string key = message_key(kSellerSays + sent);
  if (const std::optional<std::size_t> at = continues_at(before, now)) {
    // Only newer messages are searched; the same text sent earlier in the conversation does not
    // count as delivered.
    const auto newer = now.begin() + static_cast<long>(*at);
    return std::find(newer, now.end(), key) != now.end() ? Delivery::here : Delivery::not_yet;
  }
  return !now.empty() && now.back() == key ? Delivery::elsewhere : Delivery::not_yet;
}

std::vector<std::string> owed_question_lines(const std::vector<std::string>& talk,
                                             const std::vector<std::string>& owed,
                                             const std::vector<std::string>& changing) {
  // The keys of the lines compared, and where each line stands in `talk`.
  std::vector<std::string> keys;
  std::vector<size_t> at;
  for (size_t i = 0; i < talk.size(); ++i) {
    if (changing_line(talk[i], changing)) continue;
    keys.push_back(message_key(talk[i]));
    at.push_back(i);
  }
  // Keeps the unsigned subtraction below from wrapping round.
  if (owed.empty() || owed.size() > keys.size()) return {};
  // Runs backwards so that the newest run wins: with 10 keys and 2 owed, start goes from 8 down to
  // 0.
  for (size_t start = keys.size() - owed.size() + 1; start-- > 0;) {
    if (!std::equal(owed.begin(), owed.end(), keys.begin() + static_cast<long>(start))) continue;
    std::vector<std::string> lines = {kSellerSays};
    // Walks `talk` rather than the keys, so buyer lines skipped for the comparison are included
    // again.
    for (size_t i = at[start]; i < talk.size(); ++i)
      if (!from_seller(message_key(talk[i]))) lines.push_back(talk[i]);
    return lines;
  }
  return {};
}

}  // namespace lq::adapters
