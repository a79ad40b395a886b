// The plain rules of the platform reception settings windows, callable
// without a display: the table height, the platform notice, how the account
// table and the Xianyu table become their lists, how counts are read and
// how the WeChat filter lists are shown, read back and checked.
#pragma once

#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace lq::apps::platform_settings {

using ojson = nlohmann::ordered_json;
using Texts = std::vector<std::string>;

// ---------------------------------------------------------------- texts

inline constexpr const char* kDefaultNickName = "未指定时使用";
inline constexpr const char* kNotSignedIn = "请先登录栖蓝智能！";
inline constexpr const char* kXianyvNotSignedIn = "请先登录！";
inline constexpr const char* kBadImageCount = "请填写图片识别数量！";
inline constexpr const char* kImageCountRange = "图片识别张数上限请填写0到5之间的整数！";
inline constexpr const char* kDefaultRowTip = "默认知识库，请在知识库管理处设置";

// The platforms with a reception settings window of their own.
inline constexpr const char* kQianNiu = "千牛";
inline constexpr const char* kPdd = "拼多多";
inline constexpr const char* kDouDian = "抖店";
inline constexpr const char* kJingDong = "京东";
inline constexpr const char* kXianYv = "闲鱼";

// ---------------------------------------------------------------- window

// The visible height in pixels of the account table for `rows` rows (the
// default row included): 100 below 3, 200 from 3 to 5, 300 from 6 on.
int table_height(size_t rows);

// The notice at the top of the window, chosen from the platform and the
// stored web switches.
std::string platform_notice(const std::string& platform, bool use_pdd_web, bool use_doudian_web);

// ---------------------------------------------------------------- counts

// A whole number as typed: white space at both ends, an optional sign,
// ASCII digits. Nothing otherwise.
std::optional<long long> read_count(const std::string& text);

// The browser window counts and the picture-recognition count allow. The
// web consoles open as many windows as asked: a count has no bound above
// but that of a whole number. A picture count above the most that is
// recognised is stored as that most, with a notice.
inline constexpr int kMinWindows = 1;
inline constexpr int kMaxWindows = std::numeric_limits<int>::max();
inline constexpr int kMinImages = 0;
inline constexpr int kMaxImages = 5;
inline constexpr const char* kImageCountCapped = "图片识别张数上限最多为5张，已按5张保存。";

// The messages of a platform's window count: not a whole number, and out
// of range. Empty for a platform without a count.
std::string bad_window_count_message(const std::string& platform);
std::string window_count_range_message(const std::string& platform);

// ---------------------------------------------------------------- lists

// One row of the account table as the seller left it.
struct AccountRow {
  std::string nick_name;
  std::string dataset_name;
};

// The application key of the last knowledge base named `name` exactly; ""
// when none is.
std::string api_key_of(const std::string& name, const ojson& datasets);

// The new list of default knowledge bases per reception account: row 0 is
// the default row and always becomes item 0; every later row whose nickname
// and knowledge base are both non-empty follows, as typed. Each item has
// `nick_name`, `dataset_name` and `api_key`.
ojson build_default_datasets(const std::vector<AccountRow>& rows, const ojson& datasets);

// The nicknames of items 1, 2, ... joined by "，" (the settings string's
// reception account field).
std::string pdd_name_of(const ojson& default_datasets);

// One row of the Xianyu title-to-link table.
struct LinkRow {
  std::string format_title;
  std::string link;
};

// The new Xianyu title links: rows whose title (trimmed of Unicode white
// space) and link (as typed) are both non-empty, numbered "1", "2", ...
ojson build_title_links(const std::vector<LinkRow>& rows);

// A text field of a stored record; "" when it is missing or not a text.
std::string field_of(const ojson& record, const char* key);

// ---------------------------------------------------------------- WeChat

// A filter list as its entry shows it: the items joined by "，".
std::string show_filter_list(const Texts& items);
// An entry read back: split at "，" when it holds one, else at ","; empty
// pieces dropped, the others kept untrimmed and in order.
Texts read_filter_list(const std::string& text);
// The first item that could not be stored as it is ("," and "@" separate
// the settings string's fields and items), or nothing.
std::optional<std::string> unstorable_filter_item(const Texts& items);
// The refusal of such an item.
std::string unstorable_item_message(const std::string& item);

}  // namespace lq::apps::platform_settings
