// What a test hears of the chat log (on_chat_log_news) while this lives.
#pragma once

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "utils/chatlog_tools.h"

namespace lq::testing {

// Gathers news in order of arrival through a callback that writes into this object, and hands
// tests copies taken under the same lock.
class ChatLogNewsHeard {
 public:
  using News = lq::utils::ChatLogNews;
  ChatLogNewsHeard() {
    lq::utils::on_chat_log_news([this](const News& n) {
      std::lock_guard lk(mu_);
      news_.push_back(n);
    });
  }
  ~ChatLogNewsHeard() { lq::utils::on_chat_log_news(nullptr); }
  // The callback holds this object's address: a copy would hear nothing itself, yet its destructor
  // would pass nullptr while the first still listens.
  ChatLogNewsHeard(const ChatLogNewsHeard&) = delete;
  ChatLogNewsHeard& operator=(const ChatLogNewsHeard&) = delete;

  std::vector<News::Kind> kinds() const {
    std::lock_guard lk(mu_);
    std::vector<News::Kind> out;
    for (const auto& n : news_) out.push_back(n.kind);
    return out;
  }
  long count(News::Kind kind) const {
    // No lock is taken here, as kinds() locks mu_ itself and std::mutex is not recursive.
    const auto k = kinds();
    return std::count(k.begin(), k.end(), kind);
  }
  // Every text heard, one a line.
  std::string texts() const {
    std::lock_guard lk(mu_);
    std::string out;
    for (const auto& n : news_) out += n.text + "\n";
    return out;
  }
  // The callback stays set, so later news is gathered from an empty list.
  void forget() {
    std::lock_guard lk(mu_);
    news_.clear();
  }

 private:
  mutable std::mutex mu_;
  std::vector<News> news_;
};

}  // namespace lq::testing
