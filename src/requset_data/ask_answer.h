// The second chat-completion client: a plain post to the address set as
// `ask_answer_url`, with `detail` true, bounded to 30 s as a whole. Nothing in the
// reception path uses it; it is kept for the adapters' `get_gust_emo`.
#pragma once

#include <optional>
#include <string>

namespace lq::requset_data::ask_answer {

// The answer text, or nullopt when the request fails.
std::optional<std::string> ask_answer(const std::string& key, const std::string& msg,
                                      const std::string& chat_id);
// The answer text for chat id "emolevel" with the application key set as
// `ask_answer_emo_key`, or "请求失败" when the request fails.
std::string get_emotion_level(const std::string& chat);

}  // namespace lq::requset_data::ask_answer
