/*
 * Stateless rules over the library's JSON array and over spreadsheet cells. Titles pass from
 * link_rows through clean_titles as one joined text; split_titles makes of it the array that the
 * library stores and is_duplicate compares. Age is judged by position in the array, the last
 * element being the newest, and not by index. A library that is no array counts as empty in the
 * search, ordering, numbering and duplicate functions, whereas get_page_elements throws.
 */
#include "apps/links_info/logic.h"

#include <stdexcept>

#include "apps/data_pool/logic.h"
#include "json/text.h"
#include "widgets/edit_frame.h"

namespace lq::apps::links_info {

using data_pool::text_field;

std::string clean_titles(const std::string& typed) {
  // Replacing comes first so that an ASCII comma at either end is stripped too: " a,b," becomes
  // "a，b".
  return text::py_strip_chars(text::replace_all(typed, ",", "，"), U" \n，");
}

ojson split_titles(const std::string& titles) {
  ojson out = ojson::array();
  for (const auto& t : text::split(titles, "，")) out.push_back(t);
  return out;
}

std::string titles_text(const ojson& entry) {
  std::vector<std::string> titles;
  if (entry.is_object() && entry.contains("format_titles") && entry["format_titles"].is_array())
    for (const auto& t : entry["format_titles"])
      if (t.is_string()) titles.push_back(t.get<std::string>());
  return text::join(titles, "，");
}

ojson get_page_elements(const ojson& data_list, const ojson& page_size, const ojson& page_num) {
  if (!data_list.is_array()) throw std::invalid_argument("data_list 必须是一个列表");
  if (!page_size.is_number_integer() || page_size.get<long long>() <= 0)
    throw std::invalid_argument("page_size 必须是一个正整数");
  if (!page_num.is_number_integer() || page_num.get<long long>() <= 0)
    throw std::invalid_argument("page_num 必须是一个正整数");
  const long long size = page_size.get<long long>(), count = static_cast<long long>(data_list.size());
  // Rounds up: 51 entries at 25 a page give 2 + 1 = 3 pages.
  const long long pages = count / size + (count % size ? 1 : 0);
  long long page = std::min(page_num.get<long long>(), pages);
  ojson out = ojson::array();
  // With those 51 entries, asking for page 9 is cut to page 3, where i runs from 50 and one entry
  // comes out. An empty list gives page 0, which the page > 0 test turns into an empty result.
  for (long long i = (page - 1) * size; page > 0 && i < page * size && i < count; ++i) out.push_back(data_list[i]);
  return out;
}

bool is_in_titles(const ojson& titles, const std::string& search_word) {
  if (!titles.is_array()) return false;
  for (const auto& t : titles)
    if (t.is_string() && t.get<std::string>().find(search_word) != std::string::npos) return true;
  return false;
}

ojson search_library(const ojson& links_info, const std::string& search_word) {
  ojson out = ojson::array();
  if (!links_info.is_array()) return out;
  for (auto it = links_info.rbegin(); it != links_info.rend(); ++it)
    if (text_field(*it, "info").find(search_word) != std::string::npos ||
        (it->is_object() && is_in_titles(it->value("format_titles", ojson()), search_word)))
      out.push_back(*it);
  return out;
}

ojson newest_first(const ojson& links_info) {
  ojson out = ojson::array();
  if (links_info.is_array())
    for (auto it = links_info.rbegin(); it != links_info.rend(); ++it) out.push_back(*it);
  return out;
}

long long next_index(const ojson& links_info) {
  // Starting at 0 keeps the result from going negative. Indexes 4, 9 and 2 give 10; gaps are not
  // filled, and indexes that are no integers are passed over.
  long long next = 0;
  if (links_info.is_array())
    for (const auto& e : links_info)
      if (e.is_object() && e.contains("index") && e["index"].is_number_integer())
        next = std::max(next, e["index"].get<long long>() + 1);
  return next;
}

size_t char_count(const std::string& text) { return text::utf8_length(text); }

SheetRows link_rows(const xlsx::Sheet& sheet) {
  SheetRows out;
  for (size_t i = 1; i < sheet.rows.size(); ++i) {
    const xlsx::Row& r = sheet.rows[i];
    // Rows are counted from 1 for the reader, so rows[1], the first under the heading, is reported
    // as row 2.
    const std::string where = "第" + std::to_string(i + 1) + "行";
    if (r.size() < 2) throw xlsx::Error(where + "没有第二列：第一列填写商品链接的标题，第二列填写商品链接的文字资料");
    // A missing cell skips the row before the type test, so a number beside an empty cell raises
    // no error.
    if (!r[0] || !r[1]) continue;
    const std::string* title = std::get_if<std::string>(&*r[0]);
    const std::string* info = std::get_if<std::string>(&*r[1]);
    if (!title || !info) throw xlsx::Error(where + "的单元格不是文字，请把标题和文字资料都设为文本格式");
    if (title->empty() || info->empty()) continue;
    // Measured on the cells as stored, before trimming. Exactly 500 and 3000 characters still
    // pass.
    if (char_count(*title) > kTitleCellLimit || char_count(*info) > kInfoLimit) {
      out.too_long = true;
      out.too_long_title = *title;
      // One over-long row refuses the whole sheet, so rows already read are dropped too.
      out.rows.clear();
      return out;
    }
    out.rows.emplace_back(clean_titles(*title), lq::text::strip_unicode_space(*info));
  }
  return out;
}

std::string too_long_message(const std::string& title_cell) {
  return title_cell + "的商品信息资料过长（商品信息超过了3000字，或者标题超过了500字），请适当修剪，或者分开成两条";
}

bool is_duplicate(const ojson& library, const ojson& titles, const std::string& info) {
  if (!library.is_array()) return false;
  // The text must match exactly; a single differing space makes it a new entry.
  for (const auto& e : library)
    if (e.is_object() && e.value("format_titles", ojson()) == titles && text_field(e, "info") == info) return true;
  return false;
}

}  // namespace lq::apps::links_info
