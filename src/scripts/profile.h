// What the nine reception platforms do differently in the shared reply core.
// Every difference is data here or a hook of PlatformHooks (hooks.h); the
// reply core itself exists once.
#pragma once

#include <string>
#include <vector>

namespace lq::scripts {

enum class Platform { Tester, QianNiu, PddWeb, DouDianWeb, JinDongWeb, XianYvWeb, Pdd, DouDian, WeChat };

// What the sending step does with one piece of a reply with file tags.
enum class PieceAction {
  send_img,         // the adapter's picture sender
  send_video,       // the adapter's video sender
  warn_unsupported, // warning "不支持的文件类型：" and the path
  skip,             // dropped without a log line
  video_if_mp4,     // the video sender when the path holds ".mp4", else dropped
  info_xianyv_only  // info "目前闲鱼仅支持图片文件的发送！"
};

// When the reader of the customer question logs "客户问题为：".
enum class QuestionLog { never, always, when_not_empty };

// Which of the buyer's pictures one reading of a conversation describes.
// Positions count from the newest line or message (0); pictures are counted
// newest first.
struct PictureLimits {
  int last_position = 9;        // the oldest position still described
  // With `one_more`, a picture is described while the count of pictures
  // before it is at most the seller's limit (limit + 1 in all); without it,
  // while that count is below the limit.
  bool one_more = false;
  bool obeys_switch = false;    // Params.open_img_recongnize off: no pictures
};

struct PlatformProfile {
  Platform platform;
  std::string class_name;        // "Tester", "QianNiu", ...
  std::string platform_name;     // display name in the chat record's platform text ("千牛", ...)

  // ---- conversation readers ----
  // The customer-question walk stops at a line containing one of these.
  std::vector<std::string> question_stop;
  // Lines holding one of these are passed over.
  std::vector<std::string> question_skip_containing;
  // When set, lines NOT holding this text are passed over.
  std::string question_skip_not_containing;
  // Whether the pass-over test comes before the stop test (a greeting
  // written as a seller line is passed over rather than ending the walk).
  bool question_skip_before_stop = false;
  // The knowledge-base query text also leaves out lines holding one of these.
  std::vector<std::string> qa_exclude;
  bool hello_if_empty = true;          // "你好" when the seller's setting asks for it
  bool qa_takes_question = true;       // an empty query text takes the question
  bool strip_clock_times = false;      // removes "HH时MM分SS秒" from the question
  bool group_takes_newest_only = false;  // in a group chat only the newest line counts
  QuestionLog question_log = QuestionLog::never;
  // "客户浏览过的商品为：" after the core maps the viewed titles (the first
  // reading and every re-reading)
  bool log_viewed_products = true;
  // Recent context: tail beginning at the n-th newest line containing the marker.
  std::string recent_marker = "客户";
  int recent_lines = 4;
  std::string recent_when_empty;       // "" = an empty list; else that one line
  PictureLimits pictures;

  // ---- knowledge-base choice ----
  std::string no_key_stop_info;
  bool sets_dataset_name = true;

  // ---- answer composition ----
  int keyword_picture_pause_ms = 2000;
  std::string log_before_model = "正在检索云端知识库并使用AI大模型理解";
  std::string send_log_prefix;         // "回复测试客户，回复内容：" ...
  bool send_log_with_name = false;     // prefix, customer name, "，回复内容：", reply
  bool has_reference_text = true;      // keeps the quoted-knowledge text
  bool remove_at_name = false;         // cleans a group member's at-mention off the question

  // ---- sending ----
  bool plain_text_only = false;        // no file tags, no repeat rule, no msg_sent_pre
  // With plain_text_only: the tagged files are cut out of the pasted text
  // (each logged) instead of showing the buyer the seller's local paths.
  bool cut_file_tags = false;
  // Characters the adapter adds, one at a time, to a text the console
  // refused as a repeat: a seller line that is the reply with a run of
  // them after it is the same reply to the repeat check.
  std::vector<std::string> repeat_fill;
  PieceAction image_piece = PieceAction::send_img;
  PieceAction video_piece = PieceAction::send_video;
  PieceAction other_piece = PieceAction::skip;

  // ---- scenario monitoring ----
  std::string sms_prefix;              // first SMS parameter: prefix, myname, "的"
  std::string log_before_classify = "分析客户情绪状态中";
  std::string log_classify_answer = "客户情绪状态为：";
  bool short_emo_prompt = false;       // the short chat text of the classification prompt
  bool scenario_transfers = true;      // false: trans_to ignored, no off-hours file
  bool keeps_current_emo = true;

  // ---- records ----
  bool writes_chat_record = true;
};

const PlatformProfile& profile(Platform p);

// Whether a buyer's picture at `position` is described, when `counted`
// pictures of this reading were counted before it (the platform's reader
// decides which pictures count); `limit` and
// `switch_on` are the seller's Params.recongnize_img_count and
// Params.open_img_recongnize.
bool picture_recognisable(const PictureLimits& l, int counted, int position, int limit, bool switch_on);
const std::vector<Platform>& all_platforms();

}  // namespace lq::scripts
