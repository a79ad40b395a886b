// The ledger of what a web console owes its buyers: a debt is the
// conversation it arose from, found among the rows of its name by what
// they show, never by the name alone.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "adapters/web_console/debts.h"
#include "adapters/web_console/readings.h"

namespace {

using lq::adapters::Debts;
using Lines = std::vector<std::string>;
using lq::test::conversation;
using lq::test::dropped;

Debts::Debt debt(Debts::Kind kind, const std::string& buyer, Lines reading, const std::string& account = "店") {
  Debts::Debt d;
  d.kind = kind;
  d.account = account;
  d.buyer = buyer;
  d.reading = std::move(reading);
  return d;
}

// Two buyers of one name: each reading finds its own conversation's debt,
// whatever came since, also where the page dropped its oldest messages for
// it; a conversation of neither finds none, even one that ends alike. A
// debt no page named is found under any name of its account, a named one
// first.
TEST(Debts, AConversationIsFoundByWhatItShows) {
  Debts debts;
  const auto transfer = debts.add(debt(Debts::Kind::transfer, "买家甲", {"客户：我要退货", "你：已为您转接"})).id;
  const auto answer = debts.add(debt(Debts::Kind::answer, "买家甲", {"客户：发什么快递？", "你：默认云雀快递"})).id;
  const auto unnamed = debts.add(debt(Debts::Kind::answer, "", {"客户：有优惠券吗？", "你：默认云雀快递"})).id;
  debts.add(debt(Debts::Kind::by_hand, "买家甲", {"客户：在吗"}, "别的店"));
  const Lines full = conversation(11, "退货");
  const auto long_one = debts.add(debt(Debts::Kind::answer, "买家甲", full)).id;
  const Lines alike = dropped({"客户：有优惠券吗？"}, 0, dropped(full, 2, {"你：稍等"}));
  struct Case {
    const char* what;
    std::string buyer;
    Lines now;
    std::uint64_t found;  // 0: none
  };
  const std::vector<Case> cases = {
      {"the one told of the transfer", "买家甲", {"客户：我要退货", "你：已为您转接"}, transfer},
      {"... who wrote since", "买家甲", {"客户：我要退货", "你：已为您转接", "客户：好了吗"}, transfer},
      {"the one owed an answer", "买家甲", {"客户：发什么快递？", "你：默认云雀快递"}, answer},
      {"a conversation of neither", "买家甲", {"客户：我要退货"}, 0},
      {"the unnamed one, under its name", "买家乙", {"客户：有优惠券吗？", "你：默认云雀快递", "客户：？"}, unnamed},
      {"another account's is not ours", "买家甲", {"客户：在吗"}, 0},
      {"a full page that dropped its oldest", "买家甲", dropped(full, 2, {"你：好了", "客户：谢谢"}), long_one},
      {"another conversation ending alike", "买家甲", alike, 0},
  };
  for (const Case& c : cases) {
    const Debts::Debt* d = debts.find("店", c.buyer, c.now);
    EXPECT_EQ(d ? d->id : 0, c.found) << c.what;
  }
  EXPECT_EQ(debts.owed("店"), (std::vector<std::uint64_t>{transfer, answer, unnamed, long_one}));
  EXPECT_TRUE(debts.parks("别的店", "买家甲"));
  EXPECT_FALSE(debts.parks("店", "买家甲"));
}

// A conversation keeps one entry: a newer reading of it replaces its entry,
// except that a transfer still owed stays (with the newer reading). Marks
// are due from their time; a debt ends at its last try.
TEST(Debts, OneEntryAConversationAndItsTries) {
  Debts debts;
  debts.add(debt(Debts::Kind::by_hand, "买家甲", {"客户：在吗", "你：在的"}));
  auto answer = debt(Debts::Kind::answer, "买家甲", {"客户：在吗", "你：在的", "客户：发什么快递？"});
  const auto id = debts.add(answer).id;
  ASSERT_EQ(debts.size(), 1u);
  EXPECT_EQ(debts.get(id)->kind, Debts::Kind::answer);
  EXPECT_FALSE(debts.parks("店", "买家甲"));

  auto transfer = debt(Debts::Kind::transfer, "买家乙", {"客户：我要退货"});
  const auto t = debts.add(transfer).id;
  const auto& kept = debts.add(debt(Debts::Kind::answer, "买家乙", {"客户：我要退货", "客户：快点"}));
  EXPECT_EQ(kept.id, t);
  EXPECT_EQ(kept.kind, Debts::Kind::transfer);
  EXPECT_EQ(kept.reading, (Lines{"客户：我要退货", "客户：快点"}));

  // ... also where the page dropped its oldest messages for the newer ones
  const Lines full = conversation(11, "换货");
  const auto by_hand = debts.add(debt(Debts::Kind::by_hand, "买家丁", full)).id;
  const auto& owed = debts.add(debt(Debts::Kind::answer, "买家丁", dropped(full, 1, {"客户：快点"})));
  EXPECT_NE(owed.id, by_hand);
  EXPECT_EQ(debts.get(by_hand), nullptr);
  EXPECT_EQ(debts.size(), 3u);

  auto mark = debt(Debts::Kind::given_up, "买家丙", {"客户：？"});
  mark.due = 100;
  const auto m = debts.add(mark).id;
  EXPECT_TRUE(debts.due("店", 99).empty());
  EXPECT_EQ(debts.due("店", 100), (std::vector<std::uint64_t>{m}));

  Debts::Debt& d = *debts.get(id);
  EXPECT_FALSE(Debts::missed(d));
  EXPECT_FALSE(Debts::missed(d));
  EXPECT_TRUE(Debts::missed(d)) << "the third try is the last";
}

// The ledger is bounded: the marks of conversations left alone go first,
// then the oldest debt, which comes back to be ended.
TEST(Debts, ABoundedLedgerDropsMarksFirstAndHandsBackADebt) {
  Debts debts;
  std::optional<Debts::Debt> dropped;
  debts.add(debt(Debts::Kind::by_hand, "买家", {"客户：0"}), &dropped);
  for (size_t i = 1; i < Debts::kMaxEntries; ++i)
    debts.add(debt(Debts::Kind::answer, "买家", {"客户：" + std::to_string(i)}), &dropped);
  EXPECT_FALSE(dropped);
  debts.add(debt(Debts::Kind::answer, "买家", {"客户：新的"}), &dropped);
  EXPECT_FALSE(dropped) << "the mark went";
  EXPECT_FALSE(debts.parks("店", "买家"));
  debts.add(debt(Debts::Kind::transfer, "买家", {"客户：更新的"}), &dropped);
  ASSERT_TRUE(dropped);
  EXPECT_EQ(dropped->reading, (Lines{"客户：1"}));
  EXPECT_EQ(debts.size(), Debts::kMaxEntries);
}

}  // namespace
