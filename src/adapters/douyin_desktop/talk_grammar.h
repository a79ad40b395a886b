// How the Douyin shop client's conversation page reads as text: the names of
// its controls in depth-first order, turned into talk-history lines.
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace lq::adapters::doudian {

// The page's texts ended before a message or card did.
class TruncatedPage : public std::runtime_error {
 public:
  explicit TruncatedPage(size_t position)
      : std::runtime_error("抖店对话内容读取不完整：第" + std::to_string(position + 1) + "项之后缺少内容") {}
};

struct TalkNames {
  const std::string& gust_name;  // the buyer; reading starts at the first text equal to it
  const std::string& myname;     // the account name of the page
  const std::vector<std::string>& mynames;  // the seller's reception names
  std::string& temp_myname;      // the reception name recognised last (kept across readings)
};

// The talk history of a page's texts, oldest first. Product and order titles
// met on the way are appended to `watching_links` as they stand (also when
// the reading then fails); `goods_settings` maps titles in the lines to the
// seller's formatted titles. TruncatedPage when a message, card or notice
// needs a text beyond the end.
std::vector<std::string> get_talk_his(const std::vector<std::string>& texts, TalkNames names,
                                      const nlohmann::ordered_json& goods_settings,
                                      std::vector<std::string>& watching_links);

}  // namespace lq::adapters::doudian
