/*
 * Drives the shared reply core against a chat window's model in place of a real platform. check()
 * loads the talk and the question into core_, stops early when there is nothing to answer, and
 * otherwise goes through handle_unreply() to the core's reply. The core holds this object as its
 * hooks, and the sending hooks append their lines to the same model. Every access to the model
 * goes through chat(), which picks the model anew each time and throws when there is none.
 */
#include "scripts/tester.h"

#include "scripts/sending.h"

#include <algorithm>
#include <cctype>

#include "json/text.h"
#include "params/params.h"
#include "tools/text.h"

namespace lq::scripts {
namespace {

CoreOptions with_writer(CoreOptions o, ChatRecordWriter w) {
  if (w) o.record_writer = std::move(w);
  return o;
}

}  // namespace

Tester::Tester(lq::params::Params& params, std::shared_ptr<TestChatModel> chat, CoreOptions options,
               ChatRecordWriter record_writer)
    : params_(params),
      chat_(std::move(chat)),
      core_(params, profile(Platform::Tester), *this, with_writer(std::move(options), std::move(record_writer))) {
  // The list may be empty, and front() needs at least one element.
  auto names = params_.mynames.get();
  core_.myname = names.empty() ? "" : names.front();
  lanqi_username = params_.local_account.get();
  core_.chat_id = lanqi_username + "-test";
}

TestChatModel& Tester::chat() {
  // A model given to the constructor wins; otherwise the pointer is loaded on each call, so a
  // newly opened window is picked up without rebuilding the Tester.
  TestChatModel* model = chat_ ? chat_.get() : params_.test_frame.load();
  if (!model) throw TestChatClosed();
  // Every change of the talk history from now on is a reception event,
  // which the listener waits for between passes.
  if (model != watched_) {
    // Done once per model, when it differs from the last one seen.
    model->set_on_change(params_.event_reporter());
    watched_ = model;
  }
  return *model;
}

void Tester::get_talk_his() { core_.talk_his = chat().talk_history(); }
void Tester::get_watching_links() { core_.watching_links = chat().watching_links(); }
void Tester::get_myname() { core_.myname = chat().title(); }
void Tester::get_gust_name() { core_.gust_name = "效果测试"; }

std::vector<std::string> Tester::read_talk_history() { return chat().talk_history(); }

void Tester::check() {
  core_.begin_question();
  get_talk_his();
  core_.get_gust_question();
  get_myname();
  if (core_.gust_question.empty()) return;
  get_gust_name();
  if (core_.pass_over_given_up()) return;
  // Taken after the early returns, so a pass with nothing to answer writes no record.
  const double start = core_.clock().now_seconds();
  core_.logger().info("处理接待账号为：" + core_.myname + "的客户");
  handle_unreply();
  core_.write_chat_record(start);
}

void Tester::restart() {
  core_.logger().info("重启服务中...");
  core_.logger().info("重启服务成功");
}

void Tester::handle_unreply() {
  core_.logger().info("开始获取对话背景");
  // Repeated here because handle_unreply() can also be called without check().
  get_gust_name();
  get_watching_links();
  core_.convert_watching_links();
  core_.logger().info("客户商品浏览历史为：" + lq::text::join(core_.watching_links, "，"));
  core_.get_talk_recent();
  core_.key = core_.get_key();
  core_.reconignize_img();
  reply();
}

void Tester::reply() { core_.reply(); }

void Tester::send_text(const std::string& msg) { chat().append_line("你：" + msg); }

bool Tester::send_img(const std::string& path) {
  switch (check_picture_file(path, core_.logger())) {
    case FileCheck::link: core_.send_msg(path); return true;
    // A video that arrives as a picture goes through the video check as well, and that result
    // decides.
    case FileCheck::video: return send_video(path);
    // Only the path is written, between file tags; the file's content is not read here.
    case FileCheck::upload: chat().append_line("你：<文件>" + path + "</文件>"); return true;
    default: return false;
  }
}

bool Tester::send_video(const std::string& path) {
  switch (check_video_file(path, core_.logger())) {
    case FileCheck::link: core_.send_msg(path); return true;
    case FileCheck::upload: chat().append_line("你：<文件>" + path + "</文件>"); return true;
    default: return false;
  }
}

bool Tester::trans_to(const std::string& target, const std::string& emo) {
  // Written as the seller's action: the transfer answers the question, so
  // the scenario does not act again on the next pass.
  chat().append_line("你的动作：已触发情景监控:" + emo + "，模拟转交给" + target);
  return true;
}

}  // namespace lq::scripts
