// The plain rules of the product-information windows, callable without a
// display: titles as typed and as stored, pages of the library, the search,
// the number of a new entry, and how a spreadsheet becomes entries.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "xlsx/xlsx.h"

namespace lq::apps::links_info {

using ojson = nlohmann::ordered_json;

inline constexpr const char* kLibraryCaption = "商品信息库（每次对话都会将客户历史浏览的的商品链接们对应的商品信息发送给AI）";
inline constexpr const char* kSignInFirst = "商品信息库云端存储和同步，请先登录后操作";
inline constexpr int kInfoLimit = 3000;
inline constexpr int kTitleCellLimit = 500;
inline constexpr int kMaxImportRows = 500;

// ---------------------------------------------------------------- titles

// A titles text as typed: every "," turned into "，", then spaces, line
// feeds and "，" removed at both ends (only these three).
std::string clean_titles(const std::string& typed);
// A cleaned titles text cut at every "，"; the pieces stay as they are (an
// empty one between two commas included).
ojson split_titles(const std::string& titles);
// An entry's titles joined by "，".
std::string titles_text(const ojson& entry);

// ---------------------------------------------------------------- the library

// The entries of page `page_num` of `data_list` (`page_size` a page); a
// page past the last gives the last page. std::invalid_argument for a
// data_list that is no list or a page size or number below 1.
ojson get_page_elements(const ojson& data_list, const ojson& page_size, const ojson& page_num);
// Whether `search_word` occurs in one of `titles` (case-sensitive).
bool is_in_titles(const ojson& titles, const std::string& search_word);
// The entries whose text or one of whose titles holds `search_word`, the
// entry added last first.
ojson search_library(const ojson& links_info, const std::string& search_word);
// The library newest first.
ojson newest_first(const ojson& links_info);
// The number a new entry takes: one more than the largest `index` of the
// library, 0 for an empty one, so that no two entries share one.
long long next_index(const ojson& links_info);
// A text's length in characters.
size_t char_count(const std::string& text);

// ---------------------------------------------------------------- import

// One row of a product-information spreadsheet: the titles text, cleaned,
// and the text, trimmed of white space.
using LinkRow = std::pair<std::string, std::string>;
// What reading a sheet gives: the rows, or the first cell that is too long.
struct SheetRows {
  std::vector<LinkRow> rows;
  bool too_long = false;
  std::string too_long_title;  // the title cell of that row, as stored
};
// The heading row skipped; rows without a title or a text skipped. Throws
// xlsx::Error for a sheet one column wide with rows under the heading and
// for a cell that is no text.
SheetRows link_rows(const xlsx::Sheet& sheet);
// The message of a too-long row.
std::string too_long_message(const std::string& title_cell);
// Whether a row equals an entry of `library` (titles in the same order, the
// same text).
bool is_duplicate(const ojson& library, const ojson& titles, const std::string& info);

}  // namespace lq::apps::links_info
