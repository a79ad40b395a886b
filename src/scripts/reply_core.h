// The reply core that every platform adapter shares: from the read
// conversation to a composed, reviewed, monitored and sent reply. A
// platform's differences are its PlatformProfile and its PlatformHooks.
#pragma once

#include <stdexcept>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/clock.h"
#include "base/logger.h"
#include "adapters/adapter.h"
#include "scripts/chat_record.h"
#include "scripts/hooks.h"
#include "scripts/kb_choice.h"
#include "scripts/profile.h"
#include "scripts/rules.h"

namespace lq::params {
class Params;
}

namespace lq::scripts {

// A model answer that failed even after the backup model's retry: the step
// ends with it, nothing sent; the platform's listener counts it as a failed
// step but restarts nothing.
class AnswerFailed : public lq::adapters::StepFailed {
 public:
  using lq::adapters::StepFailed::StepFailed;
};

// The chat-completion and SMS calls of the reply core; by default those of
// Params.request (LocalRequest). Results never throw.
class ReplyRemote {
 public:
  virtual ~ReplyRemote() = default;
  virtual nlohmann::ordered_json ask_answer(const std::string& key, const std::string& msg,
                                            const std::string& chat_id) = 0;
  virtual nlohmann::ordered_json get_emotion_level(const std::string& chat, const std::string& emo_key) = 0;
  virtual nlohmann::ordered_json rewrite_msg(const std::string& chat, const std::string& rewrite_key) = 0;
  virtual nlohmann::ordered_json send_sms(const std::string& username, const std::string& sms_type,
                                          const std::vector<std::string>& params, const std::string& target) = 0;
};

struct CoreOptions {
  // Remote calls; default: Params.request.
  std::shared_ptr<ReplyRemote> remote;
  // Every wait and time reading; default: the Params clock.
  Clock* clock = nullptr;
  // The log view; default: Params.logger.
  Logger* logger = nullptr;
  // Folders whose pictures the adapter saved itself; only these are read
  // when pictures are described. Default: the private temporary folder and
  // data/temp_img of the per-user data folder.
  std::vector<std::filesystem::path> picture_dirs;
  // Encodes a picture file for the recognition call (base64 text).
  std::function<std::string(const std::string&)> encode_image;
  // The folder of the off-hours customer file; default: the desktop folder.
  // Where that folder cannot take the file: `trans_defeat_fallback_dir`
  // (default: data/ in the per-user data folder).
  std::filesystem::path desktop_dir;
  std::filesystem::path trans_defeat_fallback_dir;
  // Deployment settings: the media folder whose files a reply may send and
  // the rewrite key used when the server configuration gives none. Default:
  // the keys reply_media_dir and rewrite_key of lq::config::current().
  std::optional<std::filesystem::path> media_dir;
  std::optional<std::string> deploy_rewrite_key;
  // How much of the conversation one request to the answer service
  // carries, in characters, all its parts together (question_bound.h); a
  // question or talk line longer than that is not kept past it either.
  // Default: the deployment setting max_question_chars (20,000).
  std::optional<size_t> max_question_chars;
  // The longest reply a buyer is sent, in characters: an answer (or a
  // reworded reply) of the service that is longer is cut to it, with a
  // warning naming the buyer. Default: the deployment setting
  // max_answer_chars (2,000).
  std::optional<size_t> max_answer_chars;
  // Where chat records go; default: the chat-record store.
  ChatRecordWriter record_writer;
  // The error log, for the failures that report() tells; default: the
  // day's error log file (lq::tools::save_erro).
  std::function<void(const std::string&)> error_log;
};

class ReplyCore : public lq::adapters::ConversationKeeper {
 public:
  ReplyCore(lq::params::Params& params, const PlatformProfile& profile, PlatformHooks& hooks,
            CoreOptions options = {});

  // ---- the conversation, as the adapter's readers fill it ----
  std::string myname;
  std::string gust_name;
  bool group_chat = false;
  std::vector<std::string> talk_his;
  std::vector<std::string> talk_recent;
  std::vector<std::string> watching_links;
  std::string gust_question;
  std::string qa_word;
  // The lines of a talk history the customer question is read from; by
  // default the talk history itself (a console that still owes a buyer an
  // answer gives the messages they wrote while its last reply went out).
  std::function<std::vector<std::string>(const std::vector<std::string>&)> question_lines;
  std::optional<std::string> key;
  DatasetState dataset;  // model, system_prompt, dataset_id, dataset_name
  std::string chat_id;

  // ---- the reply ----
  nlohmann::ordered_json quote_links_info = nlohmann::ordered_json::array();
  std::string msg_for_send;
  std::string current_emo;
  std::string current_data_reference;
  std::string msg_sent_pre;
  // Whether anything went to the buyer (text, file or transfer) since
  // begin_question().
  bool sent_anything = false;

  // Takes up a conversation afresh: no question yet, nothing sent, no
  // scenario, no reference. The conversation is in hand until its record is
  // written (or the listener's next step begins).
  void begin_question();

  // ---- readers ----
  void get_gust_question();
  void get_talk_recent();
  void convert_watching_links();
  void reconignize_img();
  // Whether the reader describes a buyer picture at `position` (0 = newest)
  // when `counted` pictures of this reading were counted before it: the
  // profile's limits over the seller's recognition settings.
  bool picture_allowed(int counted, int position) const;
  // Re-reads the talk history through the hooks, then recent context,
  // viewed products and question (pictures are not described here).
  void update_gust_question();

  // ---- knowledge-base choice: the key, or none after stopping reception ----
  std::optional<std::string> get_key();

  // ---- composition, review, monitoring, sending ----
  // The guards (no question; a merchant or group chat), then send_reply().
  void reply();
  void send_reply();
  // Blocks until the review ends; true when the seller marked the message
  // as handled (nothing is to be sent).
  bool wait_check();
  bool check_gust_sent_again(const std::string& question, const std::vector<std::string>& history);
  void generate_refrence_show_text();
  bool check_emo();
  void send_msg(const std::string& msg);
  // Writes `gustname` to the day's off-hours customer file (`content`: why
  // they were to be transferred): in the desktop folder, else, said once in
  // the log view, in the fallback folder. Throws when neither takes it.
  void save_trans_defeat(const std::string& gustname, const std::string& content);
  // Whether the platform's question reader takes `line` (a talk line) into
  // a customer question: a line of the buyer's that is no system note and
  // that no rule of the platform's reader leaves out.
  bool asks(const std::string& line) const;
  // The encoded question document of the current context.
  std::string question_document() const;

  // Ends the conversation in hand and writes its chat record (customer by
  // the hooks' record_customer_name, platform text: the profile's platform
  // name, a space, the reception account; `started`: clock seconds when the
  // conversation was taken up). A conversation where nothing went to the
  // buyer is recorded too, with empty reply and reference. Nothing is
  // written on a platform that keeps no records, nor when the knowledge-base
  // choice stopped reception. True when written.
  bool write_chat_record(double started);

  // ---- conversations whose replies keep failing (the listener counts)
  void step_begins() override { in_hand_ = false; }
  // Written as write_chat_record writes it, `started` the time the
  // conversation was taken up (begin_question).
  void record_under_way() override;
  std::optional<lq::adapters::Conversation> in_hand() const override;
  void give_up(const lq::adapters::Conversation& conversation) override;
  // Whether `buyer` of the current reception account was given up; any
  // buyer of that account.
  bool given_up(const std::string& buyer) const;
  bool given_up_any() const;
  // Whether the conversation in hand was given up with the same question
  // (gust_question as just read, before anything is taken off it): it is
  // then passed over (no longer in hand). A new question takes the mark
  // away and the conversation is served again.
  bool pass_over_given_up();
  // The customer question this platform reads from `talk`, cut as
  // get_gust_question cuts it (no log line).
  std::string question_of(const std::vector<std::string>& talk) const;

  // ---- the retry after a restart (desktop clients)
  // The listener restarted the adapter and answers the open conversation
  // once more.
  void note_restart() { restarted_ = true; }
  // After a restart: true when the conversation's newest line is already
  // our own reply (the failed step's answer went out), so nothing is sent
  // again and no record is written. Ends the mark.
  bool answered_before_restart();

  const PlatformProfile& profile() const { return profile_; }
  Clock& clock() { return *clock_; }
  Logger& logger() { return *logger_; }
  lq::params::Params& params() { return params_; }
  // A failure the program goes on after: `line` (which says its reason)
  // in the log view at `level` and in the error log. An error log that
  // cannot be written is told in the log view.
  void report(LogLevel level, const std::string& line);

 private:
  void send_text_piece(const std::string& msg, bool tagged);
  void send_file_piece(PieceAction action, const std::string& path);
  bool file_allowed(const std::string& path);
  bool picture_readable(const std::string& path) const;
  std::string rewrite_key();
  // A text of the service the buyer is to get, within max_answer_chars
  // (`what` names it in the warning).
  std::string within_answer_bound(std::string text, const char* what);
  // Once a cut answer and what it came in are gone: their heap goes back
  // to the system.
  void hand_back_long_answer();

  lq::params::Params& params_;
  const PlatformProfile& profile_;
  PlatformHooks& hooks_;
  CoreOptions options_;
  Clock* clock_;
  Logger* logger_;
  bool rewrite_key_missing_logged_ = false;
  bool long_answer_let_go_ = false;  // an answer was cut to the longest reply
  bool trans_defeat_fallback_logged_ = false;
  std::string cut_noted_;  // the shortened question the log view was told of last
  std::string quoted_knowledge_;  // the knowledge quoted for the reply being sent
  std::shared_ptr<const nlohmann::ordered_json> keywords_src_;  // the list version prepared below
  std::shared_ptr<const KeywordRules> keywords_prepared_;
  std::map<std::string, std::string> described_;  // picture path -> description, this question
  bool in_hand_ = false;
  double taken_up_ = 0;  // clock seconds at begin_question
  bool restarted_ = false;
  bool stopped_for_key_ = false;  // get_key() stopped reception for this conversation
  std::map<std::string, size_t> given_up_;  // account + buyer -> hash of the question given up (as read)
  // The question as the conversation was last read, before the reply took
  // a group member's @mention off it: the form conversations are counted
  // and given up in.
  std::string question_read_;
};

}  // namespace lq::scripts
