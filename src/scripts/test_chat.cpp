/*
 * Keeps the simulated conversation behind one mutex and hands copies to readers. Each change of
 * the talk history ends in changed(), which runs the callbacks, while edits of the links or the
 * title notify nobody. Once close() has set the flag, operations that read or edit the chat throw
 * TestChatClosed through check_open().
 */
#include "scripts/test_chat.h"

#include <unistd.h>

#include <system_error>

#include "base/paths.h"

namespace lq::scripts {
namespace fs = std::filesystem;

TestChatModel::TestChatModel(fs::path picture_dir) : picture_dir_(std::move(picture_dir)) {}

// The caller must already hold mu_, which guards closed_.
void TestChatModel::check_open() const {
  if (closed_) throw TestChatClosed();
}

std::vector<std::string> TestChatModel::talk_history() const {
  std::lock_guard lk(mu_);
  check_open();
  return talk_history_;
}

std::vector<std::string> TestChatModel::watching_links() const {
  std::lock_guard lk(mu_);
  check_open();
  return watching_links_;
}

std::string TestChatModel::title() const {
  std::lock_guard lk(mu_);
  check_open();
  return title_;
}

void TestChatModel::buyer_says(const std::string& text) { append_line("客户：" + text); }

void TestChatModel::buyer_sends_picture(const fs::path& path) {
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) {
    append_line("系统提示：文件路径" + path.string() + "不存在");
    return;
  }
  fs::path dir = picture_dir_.empty() ? lq::base::private_temp_dir() : picture_dir_;
  unsigned seq;
  {
    // Only the number is drawn under the lock; the copy runs without it, so a slow disk does not
    // hold up other threads. Process 4242 sending its third .png writes test_chat_4242_3.png, and
    // a failed copy still uses up its number.
    std::lock_guard lk(mu_);
    seq = ++picture_seq_;
  }
  fs::path target = dir / ("test_chat_" + std::to_string(::getpid()) + "_" + std::to_string(seq) +
                           path.extension().string());
  fs::copy_file(path, target, fs::copy_options::overwrite_existing, ec);
  if (ec) {
    append_line("系统提示：发送图片时发生错误 - " + ec.message());
    return;
  }
  append_line("客户：<文件>" + target.string() + "</文件>");
}

void TestChatModel::add_watching_link(const std::string& title) {
  if (title.empty()) throw std::invalid_argument("链接不能为空！");
  std::lock_guard lk(mu_);
  check_open();
  watching_links_.push_back(title);
}

void TestChatModel::remove_watching_link(size_t index) {
  std::lock_guard lk(mu_);
  check_open();
  if (index < watching_links_.size()) watching_links_.erase(watching_links_.begin() + index);
}

void TestChatModel::set_title(const std::string& title) {
  std::lock_guard lk(mu_);
  check_open();
  title_ = title;
}

bool TestChatModel::remove_line(size_t index, const std::string& line) {
  std::unique_lock lk(mu_);
  check_open();
  // Index and text must both agree, so of two identical lines only the one at that index can go.
  if (index >= talk_history_.size() || talk_history_[index] != line) return false;
  talk_history_.erase(talk_history_.begin() + static_cast<long>(index));
  changed(lk);
  return true;
}

void TestChatModel::clear() {
  std::unique_lock lk(mu_);
  check_open();
  talk_history_.clear();
  changed(lk);
}

void TestChatModel::close() {
  std::lock_guard lk(mu_);
  closed_ = true;
  redraw_ = nullptr;
  on_change_ = nullptr;
}

bool TestChatModel::closed() const {
  std::lock_guard lk(mu_);
  return closed_;
}

void TestChatModel::set_redraw(std::function<void()> redraw) {
  std::lock_guard lk(mu_);
  redraw_ = std::move(redraw);
}

void TestChatModel::set_on_change(std::function<void()> on_change) {
  std::lock_guard lk(mu_);
  on_change_ = std::move(on_change);
}

// Expects lk locked and returns with it unlocked, so callers must not touch guarded members
// afterwards. mu_ is not recursive: a redraw that reads talk_history() would deadlock if the lock
// were still held. The local copies stay valid even if close() or a setter replaces the members
// meanwhile.
void TestChatModel::changed(std::unique_lock<std::mutex>& lk) {
  std::function<void()> redraw = redraw_, on_change = on_change_;
  lk.unlock();
  if (redraw) redraw();
  if (on_change) on_change();
}

void TestChatModel::append_line(const std::string& line) {
  std::unique_lock lk(mu_);
  check_open();
  talk_history_.push_back(line);
  changed(lk);
}

}  // namespace lq::scripts
