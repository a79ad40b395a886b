/*
 * Turns the flat list of page texts into talk lines in a single pass that starts at the buyer's
 * name and ends at the send button. The outer loop in read() recognises where a message or notice
 * begins, and block() gathers the words of one message from there. The loop then goes on with the
 * very next text, not with the one block() stopped at, so both see the same texts and must agree
 * on which of them adds a line and which adds a link.
 */
#include "adapters/douyin_desktop/talk_grammar.h"

#include <nlohmann/json.hpp>

#include "json/text.h"
#include "scripts/context.h"
#include "tools/text.h"

namespace lq::adapters::doudian {
namespace {

using lq::text::contains;

const std::string kAvatar = "头像";
const std::string kSend = "发 送";
const std::string kTransferred = "将该会话转移给";
const std::string kViewingProduct = "用户正在查看商品，来自电商小助手的推荐";
const std::string kRecommended = "来自电商小助手的推荐";
const std::string kViewingOrder = "用户正在查看订单";
const std::string kCardEnd = "规格/属性";
const std::string kOrderEnd = "查看详情";
const std::string kPicture = "图片";

class Reader {
 public:
  Reader(const std::vector<std::string>& t, TalkNames n, const nlohmann::ordered_json& goods,
         std::vector<std::string>& links)
      : t_(t), n_(n), goods_(goods), links_(links) {}

  std::vector<std::string> read() {
    size_t start = 0;
    while (start < t_.size() && t_[start] != n_.gust_name) ++start;
    for (size_t p = start; p < t_.size(); ++p) {
      const std::string& s = t_[p];
      // The name test runs first and stores the name it matched, which block() needs for the
      // notice it skips. A seller's words start after avatar and name, a buyer's right after the
      // avatar.
      if (s == kAvatar && have_myname(at(p + 1))) {
        block(p + 2, true);
      } else if (s == kAvatar && at(p + 1) != n_.myname) {
        block(p + 1, false);
      } else if (contains(s, kTransferred) && contains(at(p + 2), kSend)) {
        lines_.push_back("客户：你好");
      } else if (s == kViewingProduct || s == kRecommended) {
        links_.push_back(at(p + 1));
      } else if (s == kViewingOrder) {
        const std::string& title = at(p + 4);
        lines_.push_back("客户动作：从关于商品[" + format(title) + "]的订单页面发起咨询");
        links_.push_back(title);
      } else if (contains(s, kSend)) {
        break;
      }
    }
    return std::move(lines_);
  }

 private:
  const std::string& at(size_t i) const {
    // The position is that of the last text: with 5 texts it is 4, and the message counts it as
    // the 5th. The list cannot be empty here, since reading begins inside the loop over it.
    if (i >= t_.size()) throw TruncatedPage(t_.size() - 1);
    return t_[i];
  }

  bool have_myname(const std::string& text) {
    for (const auto& name : n_.mynames)
      if (name == text) {
        // The names are held by reference, so this reaches the caller's string and lasts beyond
        // this reading.
        n_.temp_myname = name;
        return true;
      }
    return false;
  }

  std::string format(const std::string& title) const { return lq::scripts::format_title(title, goods_); }

  static void add_line(std::string& words, const std::string& line) {
    if (!words.empty()) words += "\n";
    words += line;
  }

  // Passes over a card's texts up to and including `end` (or a next avatar,
  // or the last text); gives the position after it.
  size_t skip_card(size_t q, const std::string& end) const {
    while (t_[q] != end && t_[q] != kAvatar && q < t_.size() - 1) ++q;
    // The loop stops at the last index at the latest, so with 10 texts and no end mark this gives
    // 10 and the next at() throws TruncatedPage. On entry q must be a valid index; both callers
    // have already read beyond it.
    return q + 1;
  }

  // One message from position q: its words up to the next avatar, the send
  // button or a transfer notice.
  void block(size_t q, bool seller) {
    std::string words;
    for (;;) {
      const std::string& s = at(q);
      if (s == kAvatar || contains(s, kSend)) break;
      if (lq::tools::check_date_time_format(s) || s == "客服" + n_.temp_myname + "接入" || contains(s, "纠错") ||
          s == "已读" || s == "未读" || s == "此消息由机器人自动回复" || s == "用户超时未回复，系统关闭会话" ||
          s == "加载中" || s == "客服关闭会话") {
        ++q;
        continue;
      }
      // The notices that end a message here get their line or link from the outer loop. A buyer's
      // product card is put into words below instead, while the outer loop still adds its link.
      if (contains(s, kTransferred)) break;
      if (s == kViewingProduct && seller) break;
      if (s == kViewingOrder && !seller) break;
      if (!seller && (s == kViewingProduct || s == kRecommended)) {
        add_line(words, "我想咨询商品[" + format(at(q + 1)) + "]");
        q = skip_card(q, kCardEnd);
        continue;
      }
      if (!seller && lq::tools::check_doudian_deal_number(s)) {
        const std::string& state = at(q + 1);
        const std::string& title = at(q + 2);
        // Cut by code points, so three whole characters go, however many bytes each takes in
        // UTF-8.
        std::u32string digits = lq::text::utf8_to_u32(s).substr(3);
        add_line(words, "我想咨询我关于商品[" + format(title) + "]的状态为：" + state + "的订单号为：" +
                            lq::text::u32_to_utf8(digits) + "的订单");
        // Added here because the outer loop has no branch for order numbers.
        links_.push_back(title);
        q = skip_card(q, kOrderEnd);
        continue;
      }
      words = words.empty() ? s : words + " " + s;
      ++q;
    }
    if (seller)
      lines_.push_back(!words.empty() && words != kPicture ? "你：" + words : "你：发送了无法识别的图片或者表情");
    else
      lines_.push_back(!words.empty() && lq::text::py_strip(words) != kPicture
                           ? "客户：" + words
                           : "客户动作：发送了无法识别的图片或者表情");
  }

  const std::vector<std::string>& t_;
  TalkNames n_;
  const nlohmann::ordered_json& goods_;
  std::vector<std::string>& links_;
  std::vector<std::string> lines_;
};

}  // namespace

std::vector<std::string> get_talk_his(const std::vector<std::string>& texts, TalkNames names,
                                      const nlohmann::ordered_json& goods_settings,
                                      std::vector<std::string>& watching_links) {
  return Reader(texts, names, goods_settings, watching_links).read();
}

}  // namespace lq::adapters::doudian
