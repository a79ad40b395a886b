/*
 * Keeps one list of debts and marks, oldest first, and answers which of them concern an account, a
 * buyer or a reading. Conversations are matched through continues_at, both when an entry is added
 * and when one is looked up. Callers hold ids between steps, because the pointers and references
 * handed out point into the vector and adding or erasing may invalidate them.
 */
#include "adapters/web_console/debts.h"

#include <algorithm>

#include "adapters/web_console/conversation_check.h"

namespace lq::adapters {

namespace {

bool goes_on(const std::vector<std::string>& before, const std::vector<std::string>& now) {
  return continues_at(before, now).has_value();
}

}  // namespace

Debts::Debt& Debts::add(Debt d, std::optional<Debt>* dropped) {
  // Cleared first, so that a value left from an earlier call is not taken for a debt pushed out
  // now.
  if (dropped) dropped->reset();
  // The entry kept for this conversation: the new reading goes on from it.
  for (auto it = entries_.begin(); it != entries_.end(); ++it) {
    if (it->account != d.account || !goes_on(it->reading, d.reading)) continue;
    // Two different known names keep entries apart even when the readings fit; an empty name on
    // either side does not.
    if (!d.buyer.empty() && !it->buyer.empty() && it->buyer != d.buyer) continue;
    if (it->kind == Kind::transfer && d.kind != Kind::transfer) {
      // The transfer announced is still to be made: the buyer waits for an
      // agent, not for another answer of ours.
      it->reading = std::move(d.reading);
      if (it->buyer.empty()) it->buyer = std::move(d.buyer);
      return *it;
    }
    // The replacement is appended below with a new id, so an id held for the old entry no longer
    // finds anything.
    entries_.erase(it);
    break;
  }
  if (entries_.size() >= kMaxEntries) {
    // The first mark found is the oldest one. Only when all entries are debts does the oldest debt
    // go, and only then is `dropped` filled.
    auto mark = std::find_if(entries_.begin(), entries_.end(), [](const Debt& e) { return !owed_kind(e.kind); });
    auto out = mark != entries_.end() ? mark : entries_.begin();
    if (dropped && owed_kind(out->kind)) *dropped = std::move(*out);
    entries_.erase(out);
  }
  d.id = next_id_++;
  entries_.push_back(std::move(d));
  return entries_.back();
}

Debts::Debt* Debts::find(const std::string& account, const std::string& buyer, const std::vector<std::string>& reading) {
  Debt* best = nullptr;
  std::size_t best_held = 0;
  for (Debt& e : entries_) {
    if (e.account != account || (!e.buyer.empty() && e.buyer != buyer)) continue;
    const std::optional<std::size_t> held = continues_at(e.reading, reading);
    if (!held) continue;
    // `held` counts the messages of the entry's reading still present: 9 beats 6, and at equal
    // counts a named entry replaces an unnamed one. Otherwise the older entry stays.
    const bool better =
        !best || *held > best_held || (*held == best_held && best->buyer.empty() && !e.buyer.empty());
    if (better) {
      best = &e;
      best_held = *held;
    }
  }
  return best;
}

Debts::Debt* Debts::get(std::uint64_t id) {
  auto it = std::find_if(entries_.begin(), entries_.end(), [&](const Debt& e) { return e.id == id; });
  return it == entries_.end() ? nullptr : &*it;
}

void Debts::erase(std::uint64_t id) {
  entries_.erase(std::remove_if(entries_.begin(), entries_.end(), [&](const Debt& e) { return e.id == id; }),
                 entries_.end());
}

// The name must match exactly, so "" finds only marks of unnamed conversations.
bool Debts::parks(const std::string& account, const std::string& buyer) const {
  return std::any_of(entries_.begin(), entries_.end(), [&](const Debt& e) {
    return !owed_kind(e.kind) && e.account == account && e.buyer == buyer;
  });
}

bool Debts::parks_any(const std::string& account) const {
  return std::any_of(entries_.begin(), entries_.end(),
                     [&](const Debt& e) { return !owed_kind(e.kind) && e.account == account; });
}

std::vector<std::uint64_t> Debts::owed(const std::string& account) const {
  std::vector<std::uint64_t> out;
  // One pass over the list per kind puts transfers ahead of answers while keeping each group
  // oldest first.
  for (Kind k : {Kind::transfer, Kind::answer})
    for (const Debt& e : entries_)
      if (e.kind == k && e.account == account) out.push_back(e.id);
  return out;
}

// A mark whose time equals `now` is already due; debts are left out whatever their `due` holds.
std::vector<std::uint64_t> Debts::due(const std::string& account, double now) const {
  std::vector<std::uint64_t> out;
  for (const Debt& e : entries_)
    if (!owed_kind(e.kind) && e.account == account && now >= e.due) out.push_back(e.id);
  return out;
}

}  // namespace lq::adapters
