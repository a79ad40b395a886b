/*
 * Carries one buyer conversation from the talk history to a sent reply and its record. The readers
 * derive the question, the recent lines and the described pictures from talk_his; composition then
 * takes a keyword reply or asks the answer service, lets the seller check the text, and looks for
 * newer messages before anything is sent. Scenario rules may answer or transfer the buyer in place
 * of the composed reply. begin_question must come first, because the members hold the state of the
 * conversation in hand, and write_chat_record or give_up closes it. Platform differences come from
 * the profile and the hooks.
 */
#include "scripts/reply_core.h"

#include <malloc.h>

#include <fstream>
#include <iterator>
#include <system_error>
#include <utility>

#include "base/paths.h"
#include "config/deploy.h"
#include "json/fields.h"
#include "json/text.h"
#include "params/params.h"
#include "requset_data/req.h"
#include "scripts/context.h"
#include "scripts/flow_tools.h"
#include "scripts/question_bound.h"
#include "scripts/question_doc.h"
#include "scripts/rules.h"
#include "scripts/sending.h"
#include "tools/image.h"
#include "tools/text.h"
#include "utils/chatlog_tools.h"

namespace lq::scripts {
namespace {

namespace fs = std::filesystem;
using ojson = nlohmann::ordered_json;
using lq::text::contains;

const char* kDefaultNightReply =
    "当前不在人工客服上班时间内，智能客服将继续为您提供服务，人工客服上线后会第一时间给您回复";

using json::text_field;

// The `code` of a service result; 0 when there is none or it is no number.
int code_of(const ojson& r) {
  if (!r.is_object()) return 0;
  auto it = r.find("code");
  return it != r.end() && it->is_number() ? it->get<int>() : 0;
}

// Follows the Python idea of truth: zero, null, and empty strings, arrays and objects are false. A
// non-empty string is true whatever it says, so "0" and "false" count as true.
bool truthy(const ojson& v) {
  if (v.is_boolean()) return v.get<bool>();
  if (v.is_number()) return v.get<double>() != 0;
  if (v.is_string()) return !v.get<std::string>().empty();
  return !v.is_null() && !v.empty();
}

// Numbers may be stored as text or as numbers: ["22", 0, "8", 30] gives {22, 0, 8, 30}. A missing
// or null field gives four zeros, while text that does not start with a number makes std::stoi
// throw.
std::vector<int> time_range_of(const ojson& rule) {
  auto it = rule.find("night_time");
  if (it == rule.end() || it->is_null()) return {0, 0, 0, 0};
  std::vector<int> out;
  for (const auto& v : *it) out.push_back(v.is_string() ? std::stoi(v.get<std::string>()) : v.get<int>());
  return out;
}

constexpr int kDefaultMaxQuestionChars = 20000;

// The start of `text` within `max` characters; whether it was cut.
bool cut_to(std::string& text, size_t max) {
  if (text.size() <= max) return false;  // no more characters than bytes
  const size_t keep = lq::text::utf8_prefix_bytes(text, max);
  if (keep == text.size()) return false;
  // Cuts at a character boundary: "你好吗" is 9 bytes, so with a max of 2 it keeps 6. The shrink then
  // asks for the spare memory of a very long text to be released.
  text.resize(keep);
  text.shrink_to_fit();
  return true;
}

// The lines, each within `max` characters (a long line is not copied whole).
std::vector<std::string> lines_within(const std::vector<std::string>& lines, size_t max) {
  std::vector<std::string> out;
  out.reserve(lines.size());
  for (const auto& line : lines)
    out.push_back(line.size() <= max ? line : line.substr(0, lq::text::utf8_prefix_bytes(line, max)));
  return out;
}

// Compares whole path components, so /tmp/ab is not under /tmp/a, and a directory is not under
// itself. The file system is not asked, so both paths must already be in canonical form.
bool is_under(const fs::path& file, const fs::path& dir) {
  auto d = dir.begin();
  auto f = file.begin();
  for (; d != dir.end() && f != file.end(); ++d, ++f)
    if (*d != *f) return false;
  return d == dir.end() && f != file.end();
}

// The remote used when the options bring none. It keeps a reference to Params, which must outlive
// it, and looks up the client at each call, so a client set later is picked up.
class RequestRemote : public ReplyRemote {
 public:
  explicit RequestRemote(lq::params::Params& p) : p_(p) {}
  ojson ask_answer(const std::string& key, const std::string& msg, const std::string& chat_id) override {
    return req().ask_answer(key, msg, chat_id);
  }
  ojson get_emotion_level(const std::string& chat, const std::string& emo_key) override {
    return req().get_emotion_level(chat, emo_key);
  }
  ojson rewrite_msg(const std::string& chat, const std::string& rewrite_key) override {
    return req().rewrite_msg(chat, rewrite_key);
  }
  ojson send_sms(const std::string& username, const std::string& sms_type, const std::vector<std::string>& params,
                 const std::string& target) override {
    return req().send_sms(username, sms_type, params, target);
  }

 private:
  lq::requset_data::LocalRequest& req() {
    // Without a client the call throws instead of returning an empty result, so the error leaves
    // the composing step.
    if (!p_.request) throw std::runtime_error("没有服务客户端");
    return *p_.request;
  }
  lq::params::Params& p_;
};

}  // namespace

// The returned function holds the bare logger pointer, so the logger must outlive it; a null
// logger just silences the warning. A record that could not be inserted is reported as kept for
// later, with the number now waiting.
ChatRecordWriter default_chat_record_writer(Logger* logger) {
  return [logger](const std::string& customer_name, const std::string& platform, const std::string& ai_response,
                  const std::string& customer_question, double response_time, const std::string& reference,
                  const std::string& scenario) {
    if (lq::utils::insert_or_keep_chat_record(customer_name, platform, ai_response, customer_question, response_time,
                                              reference, scenario))
      return;
    // A chat log in trouble (a full disc, a file that cannot be written)
    // was told once, when the trouble began.
    if (logger && !lq::utils::chat_log_trouble())
      logger->warning("聊天记录数据库正被其他程序占用，客户“" + customer_name + "”的聊天记录已暂存（共" +
                      std::to_string(lq::utils::kept_chat_records()) + "条待写入），数据库空闲后将按顺序写入");
  };
}

ReplyCore::ReplyCore(lq::params::Params& params, const PlatformProfile& profile, PlatformHooks& hooks,
                     CoreOptions options)
    : params_(params), profile_(profile), hooks_(hooks), options_(std::move(options)) {
  // Fills in each option the caller left unset, so the rest of the class can use them without
  // testing. An optional that is set to an empty or zero value counts as given and is left alone.
  if (!options_.remote) options_.remote = std::make_shared<RequestRemote>(params_);
  clock_ = options_.clock ? options_.clock : &params_.clock();
  logger_ = options_.logger ? options_.logger : params_.logger.get();
  if (options_.picture_dirs.empty()) {
    options_.picture_dirs.push_back(lq::base::private_temp_dir());
    options_.picture_dirs.push_back(params_.temp_img_path);
  }
  // Brought to canonical form once here, because picture_readable compares them component by
  // component with a canonical file path.
  for (auto& d : options_.picture_dirs) d = canonical_path(d.string());
  if (!options_.encode_image)
    options_.encode_image = [](const std::string& p) { return lq::tools::resize_and_encode_image(p); };
  if (options_.desktop_dir.empty()) options_.desktop_dir = lq::base::desktop_dir();
  if (!options_.media_dir) {
    std::string m = lq::config::current().get("reply_media_dir");
    options_.media_dir = m.empty() ? fs::path() : fs::path(m);
  }
  if (!options_.deploy_rewrite_key) options_.deploy_rewrite_key = lq::config::current().get("rewrite_key");
  if (!options_.max_question_chars) {
    const int m = lq::config::current().get_int("max_question_chars", kDefaultMaxQuestionChars);
    // A configured zero or negative number falls back to the default, so the bound is at least one
    // character.
    options_.max_question_chars = static_cast<size_t>(m > 0 ? m : kDefaultMaxQuestionChars);
  }
  if (!options_.max_answer_chars)
    options_.max_answer_chars = static_cast<size_t>(lq::config::max_answer_chars(lq::config::current()));
  // Needs logger_, which is set above, because the default writer captures it.
  if (!options_.record_writer) options_.record_writer = default_chat_record_writer(logger_);
  if (!options_.error_log) options_.error_log = [](const std::string& text) { lq::tools::save_erro(text); };
  dataset.system_prompt = kDefaultSystemPrompt;
}

void ReplyCore::begin_question() {
  // Clears what belongs to one conversation. The dataset stays, since the knowledge base in use
  // carries over, and so do the marks of given-up buyers and the notes of warnings already logged.
  gust_question.clear();
  question_read_.clear();
  in_hand_ = true;
  taken_up_ = clock_->now_seconds();
  stopped_for_key_ = false;
  msg_sent_pre.clear();
  current_emo.clear();
  current_data_reference.clear();
  sent_anything = false;
  // Descriptions are kept for one conversation, so re-readings within it reuse them and the next
  // conversation has its pictures read afresh.
  described_.clear();
}

// ------------------------------------------------------------------ readers

void ReplyCore::get_gust_question() {
  QuestionText q = read_gust_question(profile_, question_lines ? question_lines(talk_his) : talk_his,
                                      params_.add_hello_if_not_gust_question.load(), group_chat);
  // Nothing past the longest question is kept; the question document then
  // takes the question's start within its share of the bound.
  const size_t limit = *options_.max_question_chars;
  // The full length must be taken before the cut. A text with no more bytes than the limit cannot
  // be cut, so it is not counted here.
  const size_t whole = q.gust_question.size() > limit ? lq::text::utf8_length(q.gust_question) : 0;
  const bool cut = cut_to(q.gust_question, limit);
  cut_to(q.qa_word, limit);
  gust_question = std::move(q.gust_question);
  question_read_ = gust_question;
  qa_word = std::move(q.qa_word);
  const size_t chars = cut ? whole : lq::text::utf8_length(gust_question);
  // The question and its query share the bound. With a limit of 20000 and both that long, each
  // gets 10000 characters; with 15000 and 3000 both fit whole.
  const size_t sent = lq::text::utf8_length(within_bound(limit, {gust_question, qa_word}, {}).firsts[0]);
  // The question is read again during composition, so cut_noted_ keeps the same long text from
  // being warned about twice in a row.
  if (sent < chars && gust_question != cut_noted_) {
    cut_noted_ = gust_question;
    logger_->warning("客户问题过长（共" + std::to_string(chars) + "字），只将前" + std::to_string(sent) +
                     "字发送给AI");
  }
  if (profile_.question_log == QuestionLog::always ||
      (profile_.question_log == QuestionLog::when_not_empty && !gust_question.empty()))
    logger_->info("客户问题为：" + gust_question);
}

void ReplyCore::get_talk_recent() {
  talk_recent = lines_within(read_talk_recent(profile_, talk_his), *options_.max_question_chars);
}

void ReplyCore::convert_watching_links() {
  if (watching_links.empty()) return;
  watching_links = lq::scripts::convert_watching_links(watching_links, *params_.goods_settings.get());
  if (profile_.log_viewed_products) logger_->info("客户浏览过的商品为：" + lq::text::join(watching_links, "，"));
}

bool ReplyCore::picture_readable(const std::string& path) const {
  const fs::path c = canonical_path(path);
  for (const auto& d : options_.picture_dirs)
    if (!d.empty() && is_under(c, d)) return true;
  return false;
}

bool ReplyCore::picture_allowed(int counted, int position) const {
  return picture_recognisable(profile_.pictures, counted, position, params_.recongnize_img_count.load(),
                              params_.open_img_recongnize.load());
}

void ReplyCore::reconignize_img() {
  // Replaces each buyer picture line with a description, or with a note that it was not
  // recognised. The walk goes from the newest line to the oldest, because both the position and
  // the picture count start at the newest.
  std::vector<std::string> out;
  out.reserve(talk_his.size());
  int pictures = 0;  // buyer pictures met before this line, newest first
  int pos = 0;
  for (auto it = talk_his.rbegin(); it != talk_his.rend(); ++it, ++pos) {
    const std::string& line = *it;
    auto path = buyer_picture_path(line);
    if (!path) {
      out.push_back(line);
      continue;
    }
    const std::string& p = *path;
    const bool allowed = picture_allowed(pictures, pos);
    // Refused pictures count as well, so a picture that cannot be read still uses up one place in
    // the seller's limit.
    ++pictures;
    std::error_code ec;
    if (!allowed) {
      out.push_back("客户：发送了无法识别的图片" + p + "（超过设置的图片张数或者超过了五轮对话：）");
    } else if (!picture_readable(p) || !fs::is_regular_file(p, ec)) {
      // Only pictures the adapter saved itself are read; a path typed by
      // the buyer never makes us open a file.
      out.push_back("客户：发送了无法识别的图片（路径" + p + "不存在）");
    } else {
      std::string content;
      // Re-reading the talk brings the picture lines back, so known paths are looked up before the
      // service is asked again.
      auto cached = described_.find(p);
      if (cached != described_.end()) {
        content = cached->second;
      } else {
        std::string b64 = options_.encode_image(p);
        logger_->info("识别图片：" + line);
        ojson r = params_.recongnize(b64);
        content = text_field(r, "img_content");
        logger_->info("识别结果：" + content);
        // Just a successful answer is remembered; a failed one is tried again at the next reading.
        if (code_of(r) == 1) described_[p] = content;
      }
      out.push_back("客户：发送了图片，图片内容为：" + content + "（请不要描述图片内容，请你结合对话背景给予对客户的回复）");
    }
  }
  // The lines were collected newest first, so they are turned back into talk order here.
  talk_his.assign(out.rbegin(), out.rend());
}

void ReplyCore::update_gust_question() {
  // Must run first: the recent lines and the question below are both derived from talk_his.
  // Picture lines are not described here, so a caller that composes again calls reconignize_img
  // afterwards.
  talk_his = hooks_.read_talk_history();
  get_talk_recent();
  convert_watching_links();
  get_gust_question();
}

// ------------------------------------------------------------------ knowledge base

std::optional<std::string> ReplyCore::get_key() {
  auto goods = params_.goods_settings.get();
  auto defaults = params_.default_datasets.get();
  auto datasets = params_.datasets.get();
  // The three settings objects are held in locals for the whole call. The call may append to
  // watching_links and change `dataset`.
  auto k = lq::scripts::get_key(gust_question, watching_links, myname, *goods, *defaults, *datasets, profile_, dataset);
  if (!k) {
    // No source had a key: reception stops, and the flag keeps write_chat_record from recording a
    // buyer who was not served.
    params_.stop(profile_.no_key_stop_info);
    stopped_for_key_ = true;
  }
  return k;
}

// ------------------------------------------------------------------ composition

std::string ReplyCore::question_document() const {
  // The conversation within the bound: the question and its query first,
  // then the newest talk lines.
  WithinBound conversation = within_bound(*options_.max_question_chars, {gust_question, qa_word}, talk_his);
  QuestionDocument d;
  // The bound covers the talk, the question and the query. The prompts, the viewed titles and the
  // quoted product information are added on top of it.
  d.talk_history = std::move(conversation.lines);
  d.watching_links = watching_links;
  d.gust_question = std::move(conversation.firsts[0]);
  d.quote_links_info = quote_links_info.is_array() ? quote_links_info : ojson::array();
  d.system_prompt = dataset.system_prompt + params_.additional_prompt.get();
  d.ai_model = dataset.model;
  d.dataset_id = dataset.dataset_id;
  // Index 1 is the query because it was passed second to within_bound; the order there and here
  // must agree.
  d.qa_word = std::move(conversation.firsts[1]);
  return encode_question_document(d);
}

void ReplyCore::generate_refrence_show_text() {
  // Uses the quotes and dataset name held at this moment, so quote_links_info must be refreshed
  // before the call.
  current_data_reference = lq::scripts::generate_refrence_show_text(quote_links_info, dataset.dataset_name);
}

void ReplyCore::reply() {
  // Composes nothing for an empty question or for a conversation named as merchant or group chat;
  // both cases just log and return normally.
  if (gust_question.empty()) {
    logger_->warning("未检测到客户的消息");
    return;
  }
  if (gust_name == "商家" || gust_name == "群聊") {
    logger_->info("检测到对方为商家或者群聊，请在设置中关闭接受商家和群聊的消息");
    talk_recent.clear();
    return;
  }
  send_reply();
}

void ReplyCore::send_reply() {
  // One pass per composition; a new buyer message starts the next pass.
  for (;;) {
    if (profile_.remove_at_name) gust_question = lq::tools::remove_at_name(gust_question);
    // Fetched anew in each pass, and before the document and the reference text, which both read
    // it.
    quote_links_info = params_.get_quote_links_info(watching_links);
    if (!quote_links_info.is_array()) quote_links_info = ojson::array();
    const std::string doc = question_document();
    if (profile_.has_reference_text) generate_refrence_show_text();

    auto keywords = params_.keywords.get();
    // The rules are prepared again just when the settings hand out a different keyword object;
    // otherwise the prepared set serves the next pass too.
    if (keywords != keywords_src_) {
      keywords_prepared_ = std::make_shared<const KeywordRules>(keywords);
      keywords_src_ = keywords;
    }
    KeywordResult kw =
        keywords_prepared_->check_key_words(gust_question, watching_links.empty() ? "" : watching_links.back(), talk_his);
    // Texts the seller wrote or the knowledge base quoted for this answer:
    // files they name may be sent.
    quoted_knowledge_.clear();
    for (const auto& e : quote_links_info) quoted_knowledge_ += text_field(e, "info") + "\n";
    if (kw.fired()) quoted_knowledge_ += kw.msg + "\n";
    for (const auto& r : *params_.replace_keywords.get()) quoted_knowledge_ += text_field(r, "target_keyword") + "\n";
    if (!kw.img_path.empty()) {
      // The picture goes out before the reply text is ready, and before the seller's check. That
      // is why the later look for new messages is skipped when a keyword picture exists: another
      // pass would send it twice.
      if (hooks_.send_img(kw.img_path)) sent_anything = true;
      clock_->sleep_for(std::chrono::milliseconds(profile_.keyword_picture_pause_ms));
    }
    // A keyword text replaces the service call and needs no key. A rule with a picture but no text
    // still goes on to ask the service.
    if (!kw.msg.empty()) {
      msg_for_send = kw.msg;
    } else {
      if (!key || key->empty()) return;  // reception has been stopped for want of a key
      logger_->info(profile_.log_before_model);
      ojson r = options_.remote->ask_answer(*key, doc, chat_id);
      const int code = code_of(r);
      const std::string msg = r.is_object() ? text_field(r, "msg") : std::string();
      // Code 2 still brings an answer; its message is logged as a warning and the pass goes on.
      if (code == 2) logger_->warning(msg);
      if (code != 1 && code != 2) {
        // No answer at all (the service unreachable, also for the backup
        // model): a failed step, which the listener counts.
        logger_->error(msg);
        throw AnswerFailed(msg);
      }
      // r is an object here, because code_of gives 0 for anything else and that has thrown above.
      const ojson result = r.value("result", ojson());
      if (!result.is_object() || !result.contains("ai_reply") || !result["ai_reply"].is_string()) {
        // The backup model failed too: a failed step, which the listener
        // counts and writes to the error log.
        logger_->error("AI回复获取失败，本次未回复：" + msg);
        throw AnswerFailed(msg);
      }
      // Shortened before the copies that follow, so an overlong answer does not travel through the
      // checks and the sending step.
      msg_for_send = within_answer_bound(result["ai_reply"].get<std::string>(), "AI回复");
      ojson quotes = result.value("quote", ojson::array());
      params_.current_quotes.set(quotes);
      for (const auto& q : quotes) {
        // A quote may be plain text or an object with q and a; either way its text widens the set
        // of files the reply may name.
        if (q.is_string()) quoted_knowledge_ += q.get<std::string>() + "\n";
        quoted_knowledge_ += text_field(q, "q") + "\n" + text_field(q, "a") + "\n";
      }
    }
    // Placed after the block, where the service result has been destroyed, so that its memory can
    // really go back.
    hand_back_long_answer();
    params_.current_gust_question.set(gust_question);
    // Applies to keyword replies as well as to answers of the service, and before the seller sees
    // the text.
    msg_for_send = replace_keywords(msg_for_send, *params_.replace_keywords.get());

    bool handled = false;
    if (params_.wait_check.load()) handled = wait_check();
    // On stop or pause, or when the seller has already dealt with the reply, nothing goes out and
    // the scenario rules are not run.
    if (params_.stop_flag.load() || params_.pause_flag.load() || handled) return;

    logger_->info("检测在生成消息期间客户是否发送了新消息...");
    // Copies are needed: the check below reads the conversation again and overwrites both members.
    const std::string question_then = gust_question;
    const std::vector<std::string> history_then = talk_his;
    if (kw.img_path.empty() && check_gust_sent_again(question_then, history_then)) {
      logger_->info("在此期间客户发送了新消息,正在重新生成回答中...");
      // The fresh history holds raw picture lines again, so they are described before the next
      // pass builds its document.
      reconignize_img();
      continue;
    }
    // Added before sending, so the scenario classification sees the reply. send_text_piece relies
    // on it being the last entry and leaves it out of the repeat check.
    talk_recent.push_back("你：" + msg_for_send);
    // True means that a scenario rule has taken over the conversation, so the composed reply is
    // dropped.
    if (check_emo()) return;
    if (profile_.send_log_with_name)
      logger_->info(profile_.send_log_prefix + gust_name + "，回复内容：" + msg_for_send);
    else
      logger_->info(profile_.send_log_prefix + msg_for_send);
    send_msg(msg_for_send);
    return;
  }
}

bool ReplyCore::wait_check() {
  // Everything the review window reads is in place before it is asked to
  // look, so it never shows the previous reply.
  params_.current_msg_sent = false;
  params_.checking_msg = false;
  params_.sure_send = false;
  params_.msg_for_send.set(msg_for_send);
  params_.current_talk_his.set(talk_his);
  // Raised last: the text, the history and the cleared marks must be set before the window is told
  // to look.
  params_.ask_check = true;
  // Asks once a second. Stop, pause, leaving the waiting mode and the mark that the message was
  // already sent each end the wait without a confirmation.
  while (!params_.sure_send.load()) {
    if (params_.stop_flag.load() || params_.pause_flag.load()) break;
    if (params_.check_but_not_wait.load()) break;
    if (params_.current_msg_sent.load()) break;
    clock_->sleep_for(std::chrono::seconds(1));
  }
  // Read back because the seller may have edited the text while it was waiting.
  msg_for_send = params_.msg_for_send.get();
  params_.ask_check = false;
  // The handled mark answers this review only; left set, it would drop
  // every later reply once assisted mode is left.
  const bool handled = params_.current_msg_sent.exchange(false);
  return handled;
}

bool ReplyCore::check_gust_sent_again(const std::string& question, const std::vector<std::string>& history) {
  if (gust_question.empty()) return false;
  // Refreshes talk_his, talk_recent and gust_question, and they keep the new values even when the
  // answer is false.
  update_gust_question();
  if (profile_.remove_at_name) gust_question = lq::tools::remove_at_name(gust_question);
  // Two things must hold for a new pass: the number of lines changed, and the question differs
  // once spaces are taken out. A new line that leaves the question alone does not cause a new
  // answer.
  if (talk_his.size() == history.size()) return false;
  return lq::text::replace_all(question, " ", "") != lq::text::replace_all(gust_question, " ", "");
}

// ------------------------------------------------------------------ scenario monitoring

bool ReplyCore::check_emo() {
  // Looks for a scenario rule that fits the conversation and carries it out. Keywords are tried
  // first, since they need no service call; the classification runs when none hits. Returns true
  // when the rule has answered or transferred the buyer.
  if (profile_.keeps_current_emo) current_emo.clear();
  bool sent = false;
  if (!params_.open_emo.load()) return false;
  // The pointer is kept in a local so that the reference to the rules stays valid while messages
  // are sent.
  auto rules_ptr = params_.emo_settings.get();
  const ojson& rules = *rules_ptr;
  if (!rules.is_array() || rules.empty() || talk_recent.empty()) return false;

  // Carries out one rule in a fixed order: text message to the seller, the answer to the buyer,
  // then the transfer. `sent` is shared with the enclosing method and becomes its result.
  auto act = [&](const ojson& rule, const std::string& sms_third, const std::string& trans_text,
                 const std::string& file_content) {
    // the scenario's own texts are the seller's: files they name may go out
    quoted_knowledge_ += text_field(rule, "msg") + "\n" + text_field(rule, "night_reply") + "\n";
    if (truthy(rule.at("notice"))) {
      const std::string number = rule.at("number").get<std::string>();
      logger_->info("正在短信提醒电话号码：" + number);
      options_.remote->send_sms(params_.local_account.get(), "gust_notice",
                                {profile_.sms_prefix + myname + "的", gust_name, sms_third}, number);
      logger_->info("已短信提醒电话号码：" + number);
    }
    const std::vector<int> window = time_range_of(rule);
    if (lq::tools::is_current_time_in_range(window, *clock_)) {
      // The rule's own off-hours text as the seller left it: an emptied one
      // sends nothing; only a rule without the field gets the stock text.
      std::string night = rule.contains("night_reply") ? text_field(rule, "night_reply") : kDefaultNightReply;
      if (!lq::text::py_strip(night).empty()) send_msg(night);
      // Set even when the off-hours text is blank, so the composed reply is withheld in that case
      // too.
      sent = true;
    } else if (!text_field(rule, "msg").empty()) {
      send_msg(text_field(rule, "msg"));
      sent = true;
    }
    const std::string target = rule.at("trans_to").get<std::string>();
    if (!target.empty() && profile_.scenario_transfers) {
      // During the off-hours window the buyer is written to a file instead of being transferred.
      // The time is tested again here, after the sending above, which may have taken a while.
      if (lq::tools::is_current_time_in_range(window, *clock_)) {
        save_trans_defeat(gust_name, file_content);
      } else {
        logger_->info("正在转交给：" + target);
        if (hooks_.trans_to(target, trans_text)) {
          sent_anything = true;
          logger_->info("已转交给：" + target);
          sent = true;
        } else {
          // The buyer is still ours: the reply goes out unless the
          // scenario answered already.
          logger_->warning("未能转交给：" + target + "，将继续回复客户");
        }
      }
    }
  };

  const std::string text = emo_keyword_text(gust_question);
  // A hit settles the matter: its rule is carried out and no classification follows, even if the
  // rule sent nothing.
  if (auto hit = match_scenario_keywords(text, rules)) {
    const ojson& rule = rules[hit->rule_index];
    logger_->info("命中关键词：" + hit->keyword);
    if (profile_.keeps_current_emo) current_emo = "命中关键词：" + hit->keyword;
    act(rule, "消息命中关键词：" + hit->keyword, "消息命中关键词：" + hit->keyword, rule.at("key_words").get<std::string>());
    return sent;
  }

  // The newest lines of the recent context within the bound.
  const std::vector<std::string> recent = within_bound(*options_.max_question_chars, {}, talk_recent).lines;
  const std::string prompt = profile_.short_emo_prompt ? generate_emo_context_short(recent, params_.emos.get())
                                                       : generate_emo_context(recent, params_.emos.get());
  logger_->info(profile_.log_before_classify);
  // The answer text is compared with the rules below; no match leaves the composed reply to go out
  // as usual.
  ojson a = options_.remote->get_emotion_level(prompt, params_.emo_key.get());
  const bool ok = code_of(a) != 0;
  const std::string result = text_field(a, "result");
  logger_->info(profile_.log_classify_answer + (ok ? result : text_field(a, "msg")));
  if (auto idx = match_scenario_answer(result, rules)) {
    const ojson& rule = rules[*idx];
    const std::string content = rule.at("emo_content").get<std::string>();
    if (profile_.keeps_current_emo) current_emo = content;
    act(rule, result, content, content);
    return sent;
  }
  return false;
}

void ReplyCore::save_trans_defeat(const std::string& gustname, const std::string& content) {
  // Taken once, so both attempts and the file name in the warning belong to the same day, even
  // around midnight.
  const auto now = clock_->now();
  try {
    lq::scripts::save_trans_defeat(gustname, content, options_.desktop_dir, now);
    return;
  } catch (const std::exception& e) {
    // The buyer is still written down, where the program keeps its files.
    const fs::path folder = options_.trans_defeat_fallback_dir.empty() ? lq::base::user_data_dir() / "data"
                                                                       : options_.trans_defeat_fallback_dir;
    // An exception from this second attempt is not caught here and reaches the caller.
    lq::scripts::save_trans_defeat(gustname, content, folder, now);
    if (!trans_defeat_fallback_logged_)
      logger_->warning(std::string("无法在桌面写入当天的未转接客户记录（") + e.what() + "），已改为写入：" +
                       (folder / trans_defeat_file_name(now)).string());
    trans_defeat_fallback_logged_ = true;
  }
}

bool ReplyCore::asks(const std::string& line) const {
  // rfind with position 0 tests for a prefix. Lines marked as system notes or as the seller's own
  // are ruled out before the line is read as a question.
  if (line.rfind("系统提示：", 0) == 0 || line.rfind("你：", 0) == 0 || line.rfind("你的动作：", 0) == 0) return false;
  // The greeting option is passed as false; otherwise an empty line could be filled in and look
  // like a question.
  return !lq::text::py_strip(read_gust_question(profile_, {line}, false, group_chat).gust_question).empty();
}

// ------------------------------------------------------------------ records

bool ReplyCore::write_chat_record(double started) {
  // Closed first, also when nothing is written below, so record_under_way cannot record the same
  // conversation again.
  in_hand_ = false;
  // Reception stopped for want of a knowledge base: the buyer was not served.
  if (!profile_.writes_chat_record || stopped_for_key_) return false;
  // A conversation that got nothing keeps its own question and customer,
  // never the reply of the one before.
  options_.record_writer(hooks_.record_customer_name(gust_name), profile_.platform_name + " " + myname,
                         sent_anything ? msg_sent_pre : std::string(), gust_question,
                         clock_->now_seconds() - started, sent_anything ? current_data_reference : std::string(),
                         current_emo);
  return true;
}

void ReplyCore::record_under_way() {
  // For a conversation broken off after something went out; one that got nothing is left
  // unrecorded here.
  if (in_hand_ && sent_anything) write_chat_record(taken_up_);
}

// ------------------------------------------------------------------ conversations that keep failing

namespace {

// The separator keeps account and buyer apart: "ab" with "c" and "a" with "bc" give different
// keys. It also lets given_up_any search by account.
std::string given_up_key(const std::string& account, const std::string& buyer) { return account + '\x1f' + buyer; }

size_t question_hash(const std::string& question) { return std::hash<std::string>{}(question); }

}  // namespace

std::optional<lq::adapters::Conversation> ReplyCore::in_hand() const {
  if (!in_hand_ || gust_question.empty()) return std::nullopt;
  // As read: the same question whether the step failed before or after the
  // reply took the @mention off.
  return lq::adapters::Conversation{myname, gust_name, question_read_.empty() ? gust_question : question_read_};
}

void ReplyCore::give_up(const lq::adapters::Conversation& c) {
  logger_->warning("客户“" + c.buyer + "”的消息已连续" + std::to_string(lq::adapters::kGiveUpAfter) +
                   "次回复失败，已放弃回复该消息，请人工处理；客户发来新消息后将再次回复");
  // Marks of buyers who never wrote again are not kept for ever.
  if (given_up_.size() >= 512) given_up_.erase(given_up_.begin());
  // Stores a hash instead of the text. It is taken from the question as read, so the later
  // comparison must also come before the mention is removed.
  given_up_[given_up_key(c.account, c.buyer)] = question_hash(c.question);
  in_hand_ = false;
  if (!profile_.writes_chat_record) return;
  // Recorded as a reply would have recorded it.
  const std::string question = profile_.remove_at_name ? lq::tools::remove_at_name(c.question) : c.question;
  // The empty reply and zero time show in the record that this buyer got no answer.
  options_.record_writer(hooks_.record_customer_name(c.buyer), profile_.platform_name + " " + c.account, "",
                         question, 0, "", "");
}

bool ReplyCore::given_up(const std::string& buyer) const {
  return given_up_.count(given_up_key(myname, buyer)) > 0;
}

bool ReplyCore::given_up_any() const {
  const std::string prefix = given_up_key(myname, "");
  // The keys are sorted, so the first one not below the account's prefix belongs to that account
  // if any does.
  auto it = given_up_.lower_bound(prefix);
  return it != given_up_.end() && it->first.compare(0, prefix.size(), prefix) == 0;
}

bool ReplyCore::pass_over_given_up() {
  auto it = given_up_.find(given_up_key(myname, gust_name));
  if (it == given_up_.end()) return false;
  // The mark holds for just the question that failed; any other text removes it and the
  // conversation is handled as usual.
  if (it->second != question_hash(gust_question)) {
    given_up_.erase(it);  // the buyer wrote something new
    return false;
  }
  in_hand_ = false;
  return true;
}

std::string ReplyCore::question_of(const std::vector<std::string>& talk) const {
  // Reads and cuts as get_gust_question does but leaves the members alone, so its result can be
  // compared with a question already read.
  std::string q = read_gust_question(profile_, question_lines ? question_lines(talk) : talk,
                                     params_.add_hello_if_not_gust_question.load(), group_chat)
                      .gust_question;
  cut_to(q, *options_.max_question_chars);
  return q;
}

bool ReplyCore::answered_before_restart() {
  // The exchange uses up the restart mark at the first call, even when the history is empty, so
  // later calls return false at once.
  if (!std::exchange(restarted_, false) || talk_his.empty()) return false;
  const std::string& newest = talk_his.back();
  for (const auto& mark : profile_.question_stop) {
    if (!contains(newest, mark)) continue;
    logger_->info("最新一条消息已是我方回复，重启后不再重复回复");
    in_hand_ = false;
    return true;
  }
  return false;
}

// ------------------------------------------------------------------ sending

std::string ReplyCore::rewrite_key() {
  std::string k = params_.rewrite_key.get();
  // The seller's own key comes first; the deployment's key fills in when that one is empty.
  if (k.empty() && options_.deploy_rewrite_key) k = *options_.deploy_rewrite_key;
  return k;
}

std::string ReplyCore::within_answer_bound(std::string text, const char* what) {
  const size_t limit = *options_.max_answer_chars;
  const size_t keep = lq::text::utf8_prefix_bytes(text, limit);
  // The bound is in characters while sizes are in bytes; a prefix as long as the text means that
  // nothing has to go.
  if (keep >= text.size()) return text;
  const size_t whole = lq::text::utf8_length(text);
  text.resize(keep);
  // A file tag cut in two is left out whole.
  const size_t open = text.rfind("<文件>");
  // If the cut leaves "看图<文件>C:/a.jpg", the last opening tag has no end, so the text shrinks to
  // "看图".
  if (open != std::string::npos && text.find("</文件>", open) == std::string::npos) text.resize(open);
  text.shrink_to_fit();
  long_answer_let_go_ = true;
  logger_->warning(std::string(what) + "过长（共" + std::to_string(whole) + "字，超过最长回复" + std::to_string(limit) +
                   "字），只将前" + std::to_string(lq::text::utf8_length(text)) + "字回复给客户“" + gust_name + "”");
  return text;
}

void ReplyCore::hand_back_long_answer() {
  // Runs just after an answer was shortened, since trimming the heap is needless work for ordinary
  // replies.
  if (!std::exchange(long_answer_let_go_, false)) return;
#ifdef __GLIBC__
  // The allocator would keep the freed heap of the answer (tens of MB)
  // until later frees happen to trim it.
  ::malloc_trim(0);
#endif
}

bool ReplyCore::file_allowed(const std::string& path) {
  // Built for each file, so it follows the current keyword settings and the texts gathered for
  // this reply.
  FileTagPolicy policy(*params_.keywords.get(), quoted_knowledge_, options_.media_dir.value_or(fs::path()));
  if (policy.allows(path)) return true;
  logger_->warning("回复中的文件不在允许发送的范围内，已忽略：" + path);
  return false;
}

void ReplyCore::send_file_piece(PieceAction action, const std::string& path) {
  bool went_out = false;
  switch (action) {
    case PieceAction::warn_unsupported:
      logger_->warning("不支持的文件类型：" + path);
      return;
    case PieceAction::skip:
      return;
    case PieceAction::info_xianyv_only:
      logger_->info("目前闲鱼仅支持图片文件的发送！");
      return;
    case PieceAction::video_if_mp4:
      // Tested before file_allowed, so a file this platform drops anyway causes no warning.
      if (!contains(path, ".mp4")) return;
      if (!file_allowed(path)) return;
      went_out = hooks_.send_video(path);
      break;
    case PieceAction::send_img:
      if (!file_allowed(path)) return;
      went_out = hooks_.send_img(path);
      break;
    case PieceAction::send_video:
      if (!file_allowed(path)) return;
      went_out = hooks_.send_video(path);
      break;
  }
  // Counts just what a hook reports as delivered; a refused or failed file leaves the flag as it
  // was.
  if (went_out) sent_anything = true;
}

void ReplyCore::report(LogLevel level, const std::string& line) {
  logger_->log(level, line);
  // A failure to write the error log is caught, so the message still goes out after it.
  try {
    options_.error_log(line);
  } catch (const std::exception& e) {
    logger_->warning(std::string("错误日志写入失败：") + e.what());
  }
}

void ReplyCore::send_text_piece(const std::string& text, bool tagged) {
  std::string msg = lq::text::py_strip(text);
  // The last entry is the composed reply itself, added by send_reply; left in, it would make each
  // reply look like a repeat.
  std::vector<std::string> earlier(talk_recent.begin(), talk_recent.empty() ? talk_recent.begin() : talk_recent.end() - 1);
  if (check_msg_repeat("你：" + msg, earlier, profile_.repeat_fill)) {
    logger_->info("近期发送过重复消息，正在重新生成消息...");
    const std::string k = rewrite_key();
    if (k.empty()) {
      if (!rewrite_key_missing_logged_) logger_->warning("未配置重复消息改写密钥，重复消息将按原样发送");
      rewrite_key_missing_logged_ = true;
    } else {
      // The reply whole, then the newest earlier lines within the bound; a
      // reply longer than the bound is not sent to be reworded.
      WithinBound asked = within_bound(*options_.max_question_chars, {msg}, earlier);
      // A shortened first text means that the reply did not fit, and rewording just its start
      // would lose the rest.
      const bool too_long = asked.firsts[0].size() < msg.size();
      ojson r = too_long ? ojson() : options_.remote->rewrite_msg(rewrite_request_text(asked.lines, msg), k);
      if (code_of(r) == 1 && r.contains("result") && r["result"].is_string()) {
        msg = within_answer_bound(r["result"].get<std::string>(), "重新生成的消息");
        logger_->info("重新生成消息成功");
      } else {
        std::string why = too_long ? "回复超过" + std::to_string(*options_.max_question_chars) + "字，未请求改写"
                                   : text_field(r, "msg");
        if (why.empty())
          why = code_of(r) == 1 ? "改写服务的回答中没有改写后的消息" : "改写服务未返回结果";
        // Each failure falls through to sending the repeated text as it is, so the buyer still
        // gets an answer.
        report(LogLevel::info, "重新生成消息失败：" + why + "，将按原样发送");
      }
    }
    hand_back_long_answer();
  }
  // Replaced at each text piece, so after a reply in several pieces it holds the last one, and
  // that is what the chat record takes.
  msg_sent_pre = msg;
  if (tagged)
    hooks_.send_text_piece(msg);
  else
    hooks_.send_text(msg);
  sent_anything = true;
}

void ReplyCore::send_msg(const std::string& raw) {
  const std::string msg = lq::text::py_strip(raw);
  if (profile_.plain_text_only) {
    std::string text = msg;
    if (profile_.cut_file_tags && contains(msg, "<文件>") && contains(msg, "</文件>")) {
      text.clear();
      for (const lq::tools::ReplyPiece& piece : lq::tools::split_string_by_file_tag(msg)) {
        if (piece.type == "text") {
          text += piece.value;
        } else {
          logger_->warning("此平台只能发送文字，已略去回复中的文件：" + piece.value);
        }
      }
      text = lq::text::py_strip(text);
      // A reply made up of files alone leaves nothing to paste, so nothing is sent and
      // sent_anything stays as it was.
      if (text.empty()) return;
    }
    hooks_.send_text(text);
    sent_anything = true;
    return;
  }
  // Runs once per message, before the first piece, whether the reply is plain or tagged.
  hooks_.prepare_send();
  // Both tags must be present; with just one of them the whole message goes out as ordinary text.
  if (!(contains(msg, "<文件>") && contains(msg, "</文件>"))) {
    send_text_piece(msg, false);
    return;
  }
  // Pieces go out in the order in which they stand in the reply, so a picture keeps its place
  // between the texts around it.
  for (const lq::tools::ReplyPiece& piece : lq::tools::split_string_by_file_tag(msg)) {
    if (piece.type == "text") {
      if (lq::text::py_strip(piece.value).empty()) continue;  // nothing to say
      send_text_piece(piece.value, true);
    } else if (piece.type == "image") {
      send_file_piece(profile_.image_piece, piece.value);
    } else if (piece.type == "video") {
      send_file_piece(profile_.video_piece, piece.value);
    } else {
      send_file_piece(profile_.other_piece, piece.value);
    }
  }
}

}  // namespace lq::scripts
