// The plain rules of the account windows, callable without a display: form
// tests, the notice width by display scale, the countdown texts, how a
// service result is read and how an invited user is shown.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace lq::apps::account {

using ojson = nlohmann::ordered_json;

// ---------------------------------------------------------------- forms

// Eleven digits, the first "1", the second "3" to "9". Nothing is trimmed;
// a single line break at the very end is tolerated, like "$" of the
// regular expression the account service's clients use.
bool check_number(const std::string& number);
// Exactly `digits` decimal digits (the same line-break rule).
bool check_code(const std::string& code, int digits = 4);
// The number of digits of the vendor's SMS codes.
int sms_code_length();

// Form messages.
inline constexpr const char* kPasswordsDiffer = "两次密码输入不一致，请重新输入以保证该密码您能记住";
inline constexpr const char* kBadNumber = "请确保您输入的是中国大陆地区手机号";
inline constexpr const char* kBadCode = "请确保您输入的是正确的验证码";

// The first failing test of a sign-up or reset form, in the order the
// windows check: passwords, phone number, SMS code. Empty when all pass.
std::string first_form_error(bool passwords_equal, const std::string& number,
                             const std::string& code, int code_digits = 4);

// ---------------------------------------------------------------- countdown

// The send button while counting ("59s后重试") and when ready again.
std::string countdown_text(int counts);
inline constexpr const char* kResend = "重发验证码";
inline constexpr const char* kSend = "发送验证码";

// ---------------------------------------------------------------- results

// Whether a service result says done (`code` is the number 1).
bool is_done(const ojson& result);
// The message to show for a result that is not done: its `msg` as text;
// none when the result has no `code` or no `msg`.
std::optional<std::string> refusal_message(const ojson& result);
// What to show for a result that is not done: the service's `msg`, or
// `when_failed` when the request itself failed or the reply has no message.
std::string failure_message(const ojson& result, const std::string& when_failed);
// The settings editors' reports of a save.
inline constexpr const char* kSaved = "成功，已保存至云端。";
inline constexpr const char* kSaveFailed = "保存失败，请检查网络后重试";

// How long the windows wait at most for a sign-in or sign-up (its two
// requests, 5 s each) and for a whole-record save (the record read again,
// the save, and a read-back when the save got no answer).
inline constexpr double kSignInLimit = 10;
inline constexpr double kSaveLimit = 15;
inline constexpr const char* kSaving = "正在保存至云端，请稍候...";
// `text`, then each warning on a line of its own.
std::string with_warnings(const std::string& text, const std::vector<std::string>& warnings);

// ---------------------------------------------------------------- display

// A value as the windows show it: a text as it is, null as nothing, any
// other value in its JSON form (numbers unrounded).
std::string text_form(const ojson& v);
// The first `n` characters (code points) of a UTF-8 text.
std::string first_chars(const std::string& s, size_t n);

// The display scale in percent from the pixels per inch (96 gives 100).
int scale_fator_of(double pixels_per_inch);
// The width of the user panel's notice box in characters.
int notice_width(int scale_fator);

// One row of the invited users table.
struct InvitedRow {
  std::string name;   // first seven characters of the account, then "****"
  std::string time;   // first ten characters of the registration time
  std::string money;  // the spending as it came
};
InvitedRow invited_row(const ojson& record);

// The caption of the user panel's cooperation button.
std::string invite_text(const std::string& cooperation_url, const std::string& cooperation_name);

}  // namespace lq::apps::account
