/*
 * Holds the display-free rules of the account windows as functions without shared state. Form
 * input is checked as code points, service results are read tolerantly so that a missing or oddly
 * typed field gives a plain answer instead of an exception, and the remaining functions turn
 * values into captions, widths and table cells.
 */
#include "apps/account/logic.h"

#include <vector>

#include <nlohmann/json.hpp>

#include "config/deploy.h"
#include "json/text.h"

namespace lq::apps::account {

namespace {

// The code points of a UTF-8 text without one line break at its very end
// (where "$" of a regular expression also matches). Invalid bytes become
// U+FFFD.
std::u32string body_of(const std::string& s) {
  std::u32string out = text::utf8_to_u32(s);
  // Only one break is dropped: "1234\n" passes as a four-digit code, while "1234\n\n" keeps five
  // characters and fails.
  if (!out.empty() && out.back() == U'\n') out.pop_back();
  return out;
}

// "\d": any decimal digit character, not only 0 to 9.
bool is_digit(char32_t c) { return text::is_decimal_digit(c); }

}  // namespace

bool check_number(const std::string& number) {
  auto v = body_of(number);
  // The length test comes first and makes v[0] and v[1] valid to read. These two must be ASCII
  // digits; the other nine may be decimal digits of another script.
  if (v.size() != 11 || v[0] != '1' || v[1] < '3' || v[1] > '9') return false;
  for (size_t i = 2; i < v.size(); ++i)
    if (!is_digit(v[i])) return false;
  return true;
}

bool check_code(const std::string& code, int digits) {
  auto v = body_of(code);
  // Testing digits first keeps a negative count from turning into a huge size_t, and a count of 0
  // from accepting an empty code.
  if (digits < 1 || v.size() != static_cast<size_t>(digits)) return false;
  for (char32_t c : v)
    if (!is_digit(c)) return false;
  return true;
}

int sms_code_length() { return 4; }

std::string first_form_error(bool passwords_equal, const std::string& number, const std::string& code,
                             int code_digits) {
  if (!passwords_equal) return kPasswordsDiffer;
  if (!check_number(number)) return kBadNumber;
  if (!check_code(code, code_digits)) return kBadCode;
  return "";
}

std::string countdown_text(int counts) { return std::to_string(counts) + "s后重试"; }

bool is_done(const ojson& r) {
  if (!r.is_object()) return false;
  auto it = r.find("code");
  // The type test makes the text "1" and the value true count as not done, while 1.0 equals 1 and
  // does.
  return it != r.end() && it->is_number() && *it == 1;
}

std::optional<std::string> refusal_message(const ojson& r) {
  if (!r.is_object() || !r.contains("code") || !r.contains("msg")) return std::nullopt;
  return text_form(r["msg"]);
}

std::string failure_message(const ojson& result, const std::string& when_failed) {
  std::string msg = refusal_message(result).value_or("");
  // A msg of null or "" arrives here as an empty text and is replaced by when_failed too.
  return msg.empty() ? when_failed : msg;
}

std::string with_warnings(const std::string& text, const std::vector<std::string>& warnings) {
  std::string out = text;
  for (const std::string& w : warnings) out += "\n" + w;
  return out;
}

std::string text_form(const ojson& v) {
  if (v.is_string()) return v.get<std::string>();
  if (v.is_null()) return "";
  // The replace handler puts U+FFFD in place of invalid UTF-8, where the default handler would
  // throw.
  return v.dump(-1, ' ', false, ojson::error_handler_t::replace);
}

std::string first_chars(const std::string& s, size_t n) {
  size_t i = 0, count = 0;
  while (i < s.size() && count < n) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    // The lead byte gives the length: 0xE5 >> 4 is 0xE, so three bytes. A stray continuation byte
    // counts as one character, so the loop always advances.
    size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 1;
    i += len;
    ++count;
  }
  return s.substr(0, std::min(i, s.size()));
}

// 96 gives 100 and 120 gives 125; the cast drops any fraction.
int scale_fator_of(double pixels_per_inch) { return static_cast<int>(pixels_per_inch * 3 / 288.0 * 100); }

int notice_width(int scale_fator) {
  // Within 4 points either way: 171 to 179 counts as 175. The bands do not overlap, so the order
  // of the tests is free; 110 matches none and gets 30.
  auto near = [scale_fator](int n) { return scale_fator - n < 5 && n - scale_fator < 5; };
  if (near(175)) return 26;
  if (near(100)) return 30;
  if (near(125)) return 26;
  if (near(150)) return 25;
  if (near(200)) return 26;
  return 30;
}

InvitedRow invited_row(const ojson& record) {
  auto field = [&](const char* key) {
    if (!record.is_object() || !record.contains(key)) return std::string();
    return text_form(record[key]);
  };
  // An eleven-digit account loses its last four digits to the stars. A name of seven characters or
  // fewer stays whole with the stars added, and a missing one shows as the stars alone.
  return {first_chars(field("username"), 7) + "****", first_chars(field("creat_time"), 10), field("spent_money")};
}

std::string invite_text(const std::string& cooperation_url, const std::string& cooperation_name) {
  return cooperation_url.empty() ? "代理与合作" : cooperation_name;
}

}  // namespace lq::apps::account
