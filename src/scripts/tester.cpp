#include "scripts/tester.h"

#include <algorithm>
#include <cctype>

#include "json/text.h"
#include "params/params.h"
#include "tools/text.h"

namespace lq::scripts {
namespace {

std::string lower_ext(const std::string& path) {
  size_t slash = path.rfind('/');
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
  size_t dot = name.rfind('.');
  return dot == std::string::npos ? name : name.substr(dot + 1);
}

bool file_exists(const std::string& path) { return lq::tools::is_file_exists(path); }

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
  auto names = params_.mynames.get();
  core_.myname = names.empty() ? "" : names.front();
  lanqi_username = params_.local_account.get();
  core_.chat_id = lanqi_username + "-test";
}

TestChatModel& Tester::chat() {
  if (chat_) return *chat_;
  auto* frame = static_cast<TestChatModel*>(params_.test_frame.load());
  if (!frame) throw TestChatClosed();
  return *frame;
}

void Tester::get_talk_his() { core_.talk_his = chat().talk_history(); }
void Tester::get_watching_links() { core_.watching_links = chat().watching_links(); }
void Tester::get_myname() { core_.myname = chat().title(); }
void Tester::get_gust_name() { core_.gust_name = "效果测试"; }

std::vector<std::string> Tester::read_talk_history() { return chat().talk_history(); }

void Tester::check() {
  core_.gust_question.clear();
  get_talk_his();
  core_.get_gust_question();
  get_myname();
  if (core_.gust_question.empty()) return;
  const double start = core_.clock().now_seconds();
  core_.logger().info("处理接待账号为：" + core_.myname + "的客户");
  core_.begin_question();
  handle_unreply();
  core_.write_chat_record(platform_name + " " + core_.myname, start);
}

void Tester::restart() {
  core_.logger().info("重启服务中...");
  core_.logger().info("重启服务成功");
}

void Tester::handle_unreply() {
  core_.logger().info("开始获取对话背景");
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
  if (lq::text::contains(path, "http://") || lq::text::contains(path, "https://")) {
    core_.send_msg(path);
    return true;
  }
  core_.logger().warning("正在发送图片或视频，请确保路径：" + path + "存在！");
  if (!file_exists(path)) {
    core_.logger().info("图片或视频不存在，请检查路径是否正确");
    return false;
  }
  if (lq::tools::check_file_type(path) == "video") return send_video(path);
  const std::string ext = lower_ext(path);
  if (ext == "png" || ext == "jpg" || ext == "jpeg" || ext == "gif") {
    chat().append_line("你：<文件>" + path + "</文件>");
    return true;
  }
  core_.logger().warning("请检查路径：" + path + "是否为图片文件！");
  return false;
}

bool Tester::send_video(const std::string& path) {
  if (lq::text::contains(path, "http://") || lq::text::contains(path, "https://")) {
    core_.send_msg(path);
    return true;
  }
  core_.logger().warning("正在发送视频，请确保视频路径：" + path + "存在！");
  if (!file_exists(path)) {
    core_.logger().info("视频不存在，请检查路径是否正确");
    return false;
  }
  const std::string ext = lower_ext(path);
  if (ext == "mp4" || ext == "avi") {
    chat().append_line("你：<文件>" + path + "</文件>");
    return true;
  }
  core_.logger().warning("请检查路径：" + path + "是否为视频文件！");
  return false;
}

bool Tester::trans_to(const std::string& target, const std::string& emo) {
  // Written as the seller's action: the transfer answers the question, so
  // the scenario does not act again on the next pass.
  chat().append_line("你的动作：已触发情景监控:" + emo + "，模拟转交给" + target);
  return true;
}

}  // namespace lq::scripts
