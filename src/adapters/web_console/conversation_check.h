// How a web console tells that the conversation it serves is still the one
// on the page: by the messages the console's own reader reads from the
// message list, each as its sender and text. These are the pure parts: a
// message as the check compares it, how one reading goes on from another,
// whether a sent text came into the conversation, and which lines of a
// conversation a buyer is still owed an answer to.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace lq::adapters {

// A talk line as the check compares it: its sender and text with the white
// space left out (an editor may show blanks and line breaks its own way);
// a picture or emoticon by its sender and kind alone, since whether and
// how one is described depends on a service and on its place in the
// conversation.
std::string message_key(const std::string& talk_line);
// The keys of a reading, leaving out the lines that hold one of
// `changing`: lines a reader writes only while a message asks for
// something (a request the program answers as it reads it).
std::vector<std::string> message_keys(const std::vector<std::string>& talk,
                                      const std::vector<std::string>& changing = {});
// Whether the message is the seller's side's ("你：", "你的动作：").
bool from_seller(const std::string& key);

// Whether a reading `now` goes on from an earlier reading `before` of one
// conversation: the position in `now` of the first message that came after
// `before`, or none (another conversation). It does when `now` begins with
// the whole of `before`. A console may also keep only the newest messages
// of a conversation in its page, each new one then pushing the oldest out;
// how many it keeps is nothing the page tells. So `now` also goes on from
// `before` when it begins with `before` less its first messages, where such
// a page could have dropped them and two conversations hardly look so:
// - no more were dropped than came new (`now` holds at least as many
//   messages as `before`): the page drops a message only for a newer one,
//   and a conversation that holds fewer is another one;
// - at least kKeptAtLeast messages of `before`, and at least half of it,
//   open `now`: two conversations may well end alike (a greeting, the same
//   keyword reply to the same question), and another may begin with a few
//   of its newest messages, but hardly with a long run of them, while
//   between two readings of one conversation only a few messages come (a
//   reading that lost more goes as another conversation: nothing is sent
//   into it).
// Where several fit, the fewest dropped: the new messages are the fewest.
inline constexpr std::size_t kKeptAtLeast = 5;
std::optional<std::size_t> continues_at(const std::vector<std::string>& before, const std::vector<std::string>& now);

// How a reading `now` goes on from an earlier reading `before` of the
// conversation being served (continues_at): the same messages; those
// followed by new messages of the buyer's side only (the buyer wrote
// again); followed by a message of the seller's side (somebody answered,
// not the program); or other messages (another conversation is open).
enum class Continuation { same, buyer_wrote, seller_wrote, other };
Continuation continuation(const std::vector<std::string>& before, const std::vector<std::string>& now);

// Whether the text `sent` came into the conversation after a send was
// pressed, with `before` the reading at the press: here (the list goes on
// from `before` (continues_at), with the text among the newer messages);
// elsewhere (the list no longer goes on from `before`, and its newest
// message is the text: the console switched at the press); or not (yet).
enum class Delivery { here, elsewhere, not_yet };
Delivery delivery(const std::vector<std::string>& before, const std::vector<std::string>& now,
                  const std::string& sent);

// The lines a buyer's question is read from when the program owes them an
// answer to messages `owed` (keys) that came while an earlier reply went
// out: a seller line, then every line of the buyer's side from the newest
// run of `owed` in `talk` on (keys as message_keys gives them with
// `changing`). Empty when `talk` no longer holds them.
std::vector<std::string> owed_question_lines(const std::vector<std::string>& talk,
                                             const std::vector<std::string>& owed,
                                             const std::vector<std::string>& changing = {});

}  // namespace lq::adapters
