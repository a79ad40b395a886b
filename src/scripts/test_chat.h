// The model behind the test chat window: the talk history the seller writes
// as the buyer, the products the buyer viewed and the simulated reception
// nickname. The window (GUI thread) and the test platform's listener read
// and change it from different threads; every operation is one locked step
// and reads hand out copies. The window sets the redraw callback; it runs
// after each change made from the listener (outside the lock).
#pragma once

#include <filesystem>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

namespace lq::scripts {

class TestChatClosed : public std::runtime_error {
 public:
  TestChatClosed() : std::runtime_error("测试窗口已关闭") {}
};

class TestChatModel {
 public:
  // `picture_dir`: where pictures the seller sends as the buyer are copied
  // (default: the private temporary folder).
  explicit TestChatModel(std::filesystem::path picture_dir = {});

  std::vector<std::string> talk_history() const;
  std::vector<std::string> watching_links() const;
  std::string title() const;  // the simulated nickname, "接待账号昵称" at first

  // Window side.
  void buyer_says(const std::string& text);              // "客户：" + text
  // Copies the picture into the private folder and writes its line, or a
  // system note when the file does not exist or cannot be copied.
  void buyer_sends_picture(const std::filesystem::path& path);
  void add_watching_link(const std::string& title);      // refuses an empty title
  void remove_watching_link(size_t index);
  void set_title(const std::string& title);
  void clear();                                          // "清除上下文"
  // Removes the line at `index` if it still reads `line` (the view may be a
  // redraw behind the listener); false when it does not.
  bool remove_line(size_t index, const std::string& line);
  void close();                                          // every later call throws TestChatClosed
  bool closed() const;
  void set_redraw(std::function<void()> redraw);
  // Called, like the redraw, after every change of the talk history (the
  // test platform's listener waits for it instead of looking again and
  // again).
  void set_on_change(std::function<void()> on_change);

  // Listener side: appends one talk line and redraws.
  void append_line(const std::string& line);

 private:
  void check_open() const;
  mutable std::mutex mu_;
  std::filesystem::path picture_dir_;
  std::vector<std::string> talk_history_;
  std::vector<std::string> watching_links_;
  std::string title_ = "接待账号昵称";
  bool closed_ = false;
  // The talk history changed: the redraw and the change hook, called after
  // the lock is released.
  void changed(std::unique_lock<std::mutex>& lk);
  std::function<void()> redraw_;
  std::function<void()> on_change_;
  unsigned picture_seq_ = 0;
};

}  // namespace lq::scripts
