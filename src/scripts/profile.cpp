/*
 * Builds one table of settings per reception platform and answers lookups in it. Each entry starts
 * from the shared base, takes the remaining defaults from the member initialisers in the header,
 * and then overrides what differs. The table is built at the first lookup and not changed
 * afterwards, so the references handed out stay valid for the rest of the run. The same code
 * decides whether a buyer's picture falls within a platform's limits.
 */
#include "scripts/profile.h"

#include <stdexcept>

namespace lq::scripts {
namespace {

const char* kGreeting = "很高兴为您服务，请问有什么可以帮您";
const char* kStopKbManage = "未设置默认知识库，请前往“知识库管理”中设置默认知识库";
const char* kStopKbRelations = "未设置默认知识库，请前往'知识库和商品关系设置'中设置默认知识库";

// Sets the values that several platforms share. A later assignment to question_stop or qa_exclude
// replaces the whole list, so an override must repeat the base entries it wants to keep.
PlatformProfile base(Platform p, const char* name) {
  PlatformProfile r;
  r.platform = p;
  r.class_name = name;
  r.question_stop = {"你：", "你的动作："};
  r.qa_exclude = {"客户动作："};
  r.no_key_stop_info = kStopKbManage;
  return r;
}

// QianNiu: the nine newest message containers; the web consoles: the 15
// newest message elements. Both admit one picture more than the setting and
// obey the recognition switch.
const PictureLimits kQianNiuPictures{8, true, true};
const PictureLimits kWebPictures{14, true, true};

// Entries that do not assign `pictures` keep the PictureLimits defaults: positions 0 to 9, a count
// strictly below the limit, and no regard for the recognition switch.
std::vector<PlatformProfile> build() {
  std::vector<PlatformProfile> v;

  PlatformProfile t = base(Platform::Tester, "Tester");
  t.platform_name = "测试平台";
  t.qa_exclude = {"客户动作：", "系统提示："};
  t.hello_if_empty = false;
  t.qa_takes_question = false;
  t.send_log_prefix = "回复测试客户，回复内容：";
  t.other_piece = PieceAction::warn_unsupported;
  t.sms_prefix = "测试平台接待账号为";
  t.log_before_classify = "分析情景状态中";
  t.log_classify_answer = "客户情景状态为：";
  v.push_back(t);

  PlatformProfile q = base(Platform::QianNiu, "QianNiu");
  q.platform_name = "千牛";
  q.log_viewed_products = false;  // the adapter logs the viewed products itself, at the first reading only
  q.recent_when_empty = "无聊天记录";
  q.pictures = kQianNiuPictures;
  q.keyword_picture_pause_ms = 500;
  q.send_log_prefix = "回复千牛客户：";
  q.send_log_with_name = true;
  q.sms_prefix = "qianniu接待账号为";
  v.push_back(q);

  PlatformProfile pw = base(Platform::PddWeb, "PddWeb");
  pw.platform_name = "拼多多";
  // A line with this mark is passed over in the question but may still reach the query text, since
  // qa_exclude keeps its base value here.
  pw.question_skip_containing = {"系统提示："};
  pw.question_log = QuestionLog::always;
  pw.pictures = kWebPictures;
  pw.send_log_prefix = "回复拼多多客户，回复内容：";
  pw.other_piece = PieceAction::video_if_mp4;
  pw.sms_prefix = "pdd接待账号为";
  pw.repeat_fill = {"#", "。", "~", "*", "'", "`", "<", ">", "^", "$"};
  v.push_back(pw);

  PlatformProfile dw = base(Platform::DouDianWeb, "DouDianWeb");
  dw.platform_name = "抖店";
  dw.question_skip_containing = {kGreeting};
  dw.question_skip_before_stop = true;
  dw.qa_exclude = {"客户动作：", "系统提示："};
  dw.question_log = QuestionLog::always;
  dw.pictures = kWebPictures;
  dw.send_log_prefix = "回复抖店客户，回复内容：";
  dw.other_piece = PieceAction::warn_unsupported;
  dw.sms_prefix = "doudian接待账号为";
  v.push_back(dw);

  PlatformProfile jd = base(Platform::JinDongWeb, "JinDongWeb");
  jd.platform_name = "京东";
  jd.qa_exclude = {"客户动作：", "系统提示："};
  jd.question_log = QuestionLog::always;
  jd.pictures = kWebPictures;
  jd.send_log_prefix = "回复京东客户，回复内容：";
  jd.video_piece = PieceAction::send_img;
  jd.sms_prefix = "jd接待账号为";
  v.push_back(jd);

  PlatformProfile xy = base(Platform::XianYvWeb, "XianYvWeb");
  xy.platform_name = "闲鱼";
  // Turns the filter round: just the lines that hold this text can become part of the question.
  xy.question_skip_not_containing = "客户：";
  xy.hello_if_empty = false;
  xy.question_log = QuestionLog::when_not_empty;
  xy.send_log_prefix = "回复闲鱼客户，回复内容：";
  // Videos and other files end in a log line; pictures still go out, as image_piece keeps its
  // default.
  xy.video_piece = PieceAction::info_xianyv_only;
  xy.other_piece = PieceAction::info_xianyv_only;
  xy.sms_prefix = "xianyv接待账号为";
  xy.scenario_transfers = false;
  v.push_back(xy);

  PlatformProfile pdd = base(Platform::Pdd, "Pdd");
  pdd.platform_name = "拼多多";
  pdd.question_stop = {"你：", "自动回复机器人", "你的动作："};
  pdd.strip_clock_times = true;
  pdd.recent_marker = "客户：";
  pdd.recent_lines = 7;
  pdd.recent_when_empty = "无聊天记录";
  pdd.no_key_stop_info = kStopKbRelations;
  pdd.sets_dataset_name = false;
  pdd.keyword_picture_pause_ms = 500;
  pdd.send_log_prefix = "回复拼多多客户，回复内容：";
  pdd.has_reference_text = false;
  // Makes send_msg leave early, so the repeat check and msg_sent_pre play no part;
  // writes_chat_record is off below as well.
  pdd.plain_text_only = true;
  pdd.cut_file_tags = true;
  pdd.sms_prefix = "pdd接待账号为";
  pdd.short_emo_prompt = true;
  pdd.keeps_current_emo = false;
  pdd.writes_chat_record = false;
  v.push_back(pdd);

  PlatformProfile dd = base(Platform::DouDian, "DouDian");
  dd.platform_name = "抖店";
  dd.log_viewed_products = false;  // the adapter logs the viewed products itself, at the first reading only
  dd.question_skip_containing = {kGreeting};
  dd.question_skip_before_stop = true;
  dd.recent_lines = 7;
  dd.recent_when_empty = "无聊天记录";
  dd.no_key_stop_info = kStopKbRelations;
  dd.sets_dataset_name = false;
  dd.keyword_picture_pause_ms = 500;
  dd.log_before_model = "正在检索云端知识库并使用AI大模型理解，如若请求失败将会使用deepseek模型重试。";
  dd.send_log_prefix = "回复抖店客户：";
  dd.send_log_with_name = true;
  dd.has_reference_text = false;
  dd.plain_text_only = true;
  dd.cut_file_tags = true;
  dd.sms_prefix = "doudian接待账号为";
  dd.short_emo_prompt = true;
  dd.keeps_current_emo = false;
  dd.writes_chat_record = false;
  v.push_back(dd);

  PlatformProfile wx = base(Platform::WeChat, "WeChat");
  wx.platform_name = "微信";
  wx.log_viewed_products = false;
  // Replaces the base list, so a line marked as the seller's action does not end the walk here.
  wx.question_stop = {"你："};
  wx.group_takes_newest_only = true;
  wx.recent_when_empty = "无聊天记录";
  wx.no_key_stop_info = kStopKbRelations;
  wx.keyword_picture_pause_ms = 500;
  wx.log_before_model = "云端知识库检索并使用AI大模型理解中";
  wx.send_log_prefix = "回复微信客户，回复内容：";
  wx.remove_at_name = true;
  wx.sms_prefix = "wx接待账号为";
  v.push_back(wx);

  return v;
}

// A function-local static is initialised once, even when several threads make the first call
// together.
const std::vector<PlatformProfile>& table() {
  static const std::vector<PlatformProfile> t = build();
  return t;
}

}  // namespace

// With kQianNiuPictures and a limit of 3, a picture with 3 counted before it passes and one with 4
// does not; position 8 passes and 9 does not. With one_more set, a limit of 0 still admits one
// picture.
bool picture_recognisable(const PictureLimits& l, int counted, int position, int limit, bool switch_on) {
  if (l.obeys_switch && !switch_on) return false;
  if (position > l.last_position) return false;
  return l.one_more ? counted <= limit : counted < limit;
}

// The search goes by the platform member, so the order of the table is free. A new enum value
// needs an entry in build(), otherwise this throws when it is first asked for.
const PlatformProfile& profile(Platform p) {
  for (const auto& pr : table())
    if (pr.platform == p) return pr;
  throw std::invalid_argument("unknown platform");
}

// Kept by hand beside the enum and build(); a new platform must be added in all three places.
const std::vector<Platform>& all_platforms() {
  static const std::vector<Platform> all = {Platform::Tester,     Platform::QianNiu,    Platform::PddWeb,
                                            Platform::DouDianWeb, Platform::JinDongWeb, Platform::XianYvWeb,
                                            Platform::Pdd,        Platform::DouDian,    Platform::WeChat};
  return all;
}

}  // namespace lq::scripts
