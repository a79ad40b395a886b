// What a web console owes its buyers for the run, and the conversations it
// leaves alone for a while, each kept as the conversation it belongs to:
// the reception account, the buyer's name as the conversation list showed
// it ("" when nothing on the page named them) and the conversation's
// messages as last read (message keys, conversation_check.h). A row of that
// name is that conversation only when what its message list shows goes on
// from that reading (`continues_at`: the same messages, or new ones of
// either side, also where the page dropped its oldest for them); another
// row of the name is another conversation. State and rules only: the pass
// opens the rows and reads them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace lq::adapters {

class Debts {
 public:
  enum class Kind {
    transfer,  // a scenario announced a transfer to `target` (remark `emo`) that is still to be made
    answer,    // owed an answer to `owed`, messages that came while a reply went out
    by_hand,   // answered by the seller by hand: left alone until the buyer writes again
    given_up,  // its replies kept failing: left alone until the buyer asks something new
  };
  struct Debt {
    std::uint64_t id = 0;
    Kind kind = Kind::answer;
    std::string account;
    std::string buyer;                 // "" when no page named the buyer
    std::vector<std::string> reading;  // the conversation's messages as last read
    std::vector<std::string> owed;     // answer: the buyer's messages owed an answer
    std::string target, emo;           // transfer
    std::string question;              // given_up: the question given up, as read
    int misses = 0;                    // passes that could not settle it
    double due = 0;                    // by_hand, given_up: not read again before then
    std::size_t next_row = 0;          // the next of its rows to try
  };

  // A debt is settled, or ended, after this many passes that could not
  // settle it (its conversation not found among the rows of its name, or
  // the transfer or answer failed again).
  static constexpr int kTries = 3;
  // Entries kept at the most: the marks of conversations left alone are
  // dropped first (oldest first), then the oldest debt, which the caller
  // ends as a debt that could not be settled.
  static constexpr std::size_t kMaxEntries = 256;

  // Whether a debt is owed (a transfer or an answer), not a mark.
  static bool owed_kind(Kind k) { return k == Kind::transfer || k == Kind::answer; }

  // Adds `d` (its id is given here). A conversation has one entry: an entry
  // of the same account whose conversation the new reading goes on from is
  // replaced, except that a transfer still owed stays (taking the newer
  // reading) when anything else is added for its conversation. Returns the
  // entry, and in `dropped` a debt the bound pushed out.
  Debt& add(Debt d, std::optional<Debt>* dropped = nullptr);
  // The entry of `account` whose conversation `reading` goes on from, among
  // those named `buyer` and those no page named: the one whose reading
  // `reading` holds the most of, a named one before an unnamed one. Null
  // when none.
  Debt* find(const std::string& account, const std::string& buyer, const std::vector<std::string>& reading);
  Debt* get(std::uint64_t id);
  void erase(std::uint64_t id);
  // Counts a pass that could not settle `d`: true when that was its last
  // try, and the caller ends it (and erases it).
  static bool missed(Debt& d) { return ++d.misses >= kTries; }

  // Whether `account` leaves a conversation of `buyer` alone (a mark), or
  // any conversation.
  bool parks(const std::string& account, const std::string& buyer) const;
  bool parks_any(const std::string& account) const;
  // The ids of the account's debts (transfers first, then answers, oldest
  // first), and of its marks due by `now`.
  std::vector<std::uint64_t> owed(const std::string& account) const;
  std::vector<std::uint64_t> due(const std::string& account, double now) const;

  std::size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  const std::vector<Debt>& entries() const { return entries_; }

 private:
  std::vector<Debt> entries_;  // oldest first
  std::uint64_t next_id_ = 1;
};

}  // namespace lq::adapters
