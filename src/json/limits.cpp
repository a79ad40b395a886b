/*
 * JSON text is checked with a cheap scan of its characters and then built into an ordered_json
 * from nlohmann's parse events. The entry points for outside text ask refusal() first and parse
 * only when it returns an empty reason; the one for stored text goes straight to the parse. During
 * the parse, Builder keeps pointers to the containers still open, so each event stores its value
 * in the innermost one. Duplicate keys are settled when their object closes, and a failed parse
 * gives an exception or a discarded value, never a partial document.
 */
#include "json/limits.h"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace lq::json {

using ojson = nlohmann::ordered_json;

namespace {

// The result names the first bound crossed in text order, so a text beyond both bounds reports
// whichever it reaches first.
enum class Scan { within, too_deep, too_blank };

// One pass over the text: its nesting and its white space between tokens.
Scan scan(std::string_view text, std::size_t max_depth, std::size_t max_blanks) {
  // With max_depth 1, "[[1]]" stops at the second bracket, where depth becomes 2; "[1][2]" passes,
  // because each closer brings depth back to 0.
  std::size_t depth = 0, blanks = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (in_string) {
      if (c == '\\') ++i;  // the escaped character never ends the string
      else if (c == '"') in_string = false;
      continue;
    }
    switch (c) {
      case '"': in_string = true; break;
      case '[':
      case '{':
        if (++depth > max_depth) return Scan::too_deep;
        break;
      case ']':
      case '}':
        if (depth > 0) --depth;  // unbalanced closers do not go below 0
        break;
      case ' ':
      case '\t':
      case '\n':
      case '\r':
        if (++blanks > max_blanks) return Scan::too_blank;
        break;
      default: break;
    }
  }
  return Scan::within;
}

}  // namespace

bool depth_within(std::string_view text, std::size_t max_depth) {
  // No count can exceed SIZE_MAX, so this turns the white space bound off and leaves only the
  // nesting to decide.
  return scan(text, max_depth, SIZE_MAX) != Scan::too_deep;
}

std::string_view refusal(std::string_view text) {
  // The size comes first because it costs nothing, while the scan reads the text. A text of
  // exactly kMaxBytes still passes. The reasons are string literals, so the returned view stays
  // valid, and none may be empty, since an empty view means accepted.
  if (text.size() > kMaxBytes) return "text larger than the limit for JSON from outside";
  switch (scan(text, kMaxDepth, kMaxWhiteSpace)) {
    case Scan::too_deep: return "nesting deeper than the limit for JSON from outside";
    case Scan::too_blank: return "more white space than the limit for JSON from outside";
    case Scan::within: break;
  }
  return {};
}

namespace {

// Builds an ordered_json from nlohmann's parse events. A member is appended
// without looking its key up; when an object ends, its keys are sorted once
// to find duplicates, which then keep the first key's place and the last
// value (what ordered_json's own parse gives, at n log n instead of n^2).
class Builder {
 public:
  using number_integer_t = ojson::number_integer_t;
  using number_unsigned_t = ojson::number_unsigned_t;
  using number_float_t = ojson::number_float_t;
  using string_t = ojson::string_t;
  using binary_t = ojson::binary_t;
  using Members = ojson::object_t::Container;

  explicit Builder(bool throw_errors) : throw_errors_(throw_errors) {}

  // The parser stops when a handler returns false. put() returns the address of the stored value,
  // so these handlers let the parse go on.
  bool null() { return put(nullptr) != nullptr; }
  bool boolean(bool v) { return put(v) != nullptr; }
  bool number_integer(number_integer_t v) { return put(v) != nullptr; }
  bool number_unsigned(number_unsigned_t v) { return put(v) != nullptr; }
  bool number_float(number_float_t v, const string_t&) { return put(v) != nullptr; }
  bool string(string_t& v) { return put(std::move(v)) != nullptr; }
  bool binary(binary_t& v) { return put(std::move(v)) != nullptr; }

  bool start_object(std::size_t) {
    // The pointer stays valid while the container is open: its parent gets no new element until
    // this one has ended, so the parent's storage does not move.
    stack_.push_back(put(ojson::value_t::object));
    return true;
  }
  bool key(string_t& k) {
    Members& m = members(*stack_.back());
    m.emplace_back(std::move(k), nullptr);
    // Taken again for each key, as emplace_back may have moved the earlier members. The null
    // placeholder is replaced by the next put().
    member_ = &m.back().second;
    return true;
  }
  bool end_object() {
    // Must run before the pop, which would lose the object. Inner objects end first, so the values
    // moved here are already settled.
    settle_duplicates(members(*stack_.back()));
    stack_.pop_back();
    return true;
  }
  bool start_array(std::size_t) {
    stack_.push_back(put(ojson::value_t::array));
    return true;
  }
  bool end_array() {
    stack_.pop_back();
    return true;
  }

  // The exception type is deduced so that the rethrow keeps the concrete type; through a reference
  // to the base class, "throw ex" would slice it.
  template <class Exception>
  bool parse_error(std::size_t, const std::string&, const Exception& ex) {
    failed_ = true;
    if (throw_errors_) throw ex;
    return false;
  }

  // Callable only on an expiring Builder, as it moves the root out. After a failure, whatever had
  // been built so far is ignored.
  ojson result() && {
    return failed_ ? ojson(ojson::value_t::discarded) : std::move(root_);
  }

 private:
  // ordered_map derives from its container, and its own insertion searches the existing keys. The
  // cast reaches the plain vector, whose emplace_back does not.
  static Members& members(ojson& object) {
    return static_cast<Members&>(object.get_ref<ojson::object_t&>());
  }

  template <class V>
  ojson* put(V&& v) {
    if (stack_.empty()) {
      // Parentheses matter here: with braces, nlohmann would read an initializer list and wrap the
      // value in an array.
      root_ = ojson(std::forward<V>(v));
      return &root_;
    }
    ojson& top = *stack_.back();
    if (top.is_array()) {
      auto& a = top.get_ref<ojson::array_t&>();
      a.emplace_back(std::forward<V>(v));
      return &a.back();
    }
    *member_ = ojson(std::forward<V>(v));
    return member_;
  }

  // For {"a":1,"b":2,"a":3} the call drop(0, 2) moves 3 into member 0 and marks member 2, which
  // leaves a:3, b:2. Later members must be dropped in rising order, or an older value would win.
  static void settle_duplicates(Members& m) {
    const std::size_t n = m.size();
    if (n < 2) return;
    std::vector<bool> dropped;
    auto drop = [&](std::size_t first, std::size_t later) {
      if (dropped.empty()) dropped.assign(n, false);
      m[first].second = std::move(m[later].second);  // the last value wins
      dropped[later] = true;
    };
    if (n <= kScanUpTo) {
      for (std::size_t i = 1; i < n; ++i)
        for (std::size_t j = 0; j < i; ++j)
          if (!(dropped.size() && dropped[j]) && m[j].first == m[i].first) {
            drop(j, i);
            break;
          }
    } else if (!hash_duplicates(m, drop)) {
      dropped.clear();
      sort_duplicates(m, drop);
    }
    if (dropped.empty()) return;
    // The keys are const in place: the kept members move into a new list.
    Members kept;
    kept.reserve(n);
    for (std::size_t i = 0; i < n; ++i)
      if (!dropped[i]) kept.emplace_back(m[i].first, std::move(m[i].second));
    // Only the contents are exchanged; the object keeps its address, so the pointers on the stack
    // stay good.
    m.swap(kept);
  }

  // Finds duplicates through a table of the keys' hashes. Gives up (false,
  // nothing changed) when the probes pass a few per key, as keys chosen to
  // collide would make them: the sort below then settles the object.
  template <class Drop>
  static bool hash_duplicates(Members& m, Drop& drop) {
    const std::size_t n = m.size();
    // A power of two lets a mask replace the modulo, and at least 2n slots keep half the table
    // free, so probing always meets an empty slot. Nine members give 32 slots.
    std::size_t size = 1;
    while (size < 2 * n) size <<= 1;
    std::vector<std::uint32_t> slots(size, 0);  // member index + 1
    // Pairs are collected first and applied only after the last key: giving up after values had
    // been moved would leave the sort with damaged members.
    std::vector<std::pair<std::size_t, std::size_t>> found;
    std::size_t probes = 0;
    const std::hash<std::string_view> hash;
    for (std::size_t i = 0; i < n; ++i) {
      std::size_t s = hash(m[i].first) & (size - 1);
      for (;; s = (s + 1) & (size - 1)) {
        // The budget is shared by the whole object: nine members may use 72 probes in total.
        if (++probes > kProbesPerKey * n) return false;
        if (slots[s] == 0) {
          slots[s] = static_cast<std::uint32_t>(i + 1);
          break;
        }
        if (m[slots[s] - 1].first == m[i].first) {
          found.emplace_back(slots[s] - 1, i);
          break;
        }
      }
    }
    // Pairs were found in rising member order, so with three equal keys the third value is moved
    // last.
    for (auto [first, later] : found) drop(first, later);
    return true;
  }

  template <class Drop>
  static void sort_duplicates(Members& m, Drop& drop) {
    const std::size_t n = m.size();
    std::vector<std::uint32_t> order(n);
    for (std::size_t i = 0; i < n; ++i) order[i] = static_cast<std::uint32_t>(i);
    // Ties go to the lower index, so each run of equal keys starts with its first member. Keys b,
    // a, b give the order 1, 0, 2 and then drop(0, 2).
    std::sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
      int c = m[a].first.compare(m[b].first);
      return c != 0 ? c < 0 : a < b;
    });
    for (std::size_t i = 0; i + 1 < n;) {
      std::size_t j = i + 1;
      while (j < n && m[order[j]].first == m[order[i]].first) drop(order[i], order[j++]);
      i = j;
    }
  }

  static constexpr std::size_t kScanUpTo = 8;
  static constexpr std::size_t kProbesPerKey = 8;

  bool throw_errors_;
  bool failed_ = false;
  ojson root_;
  // Open containers, outermost first; the pointers lead into root_ and own nothing.
  std::vector<ojson*> stack_;
  ojson* member_ = nullptr;
};

ojson parse(std::string_view text, bool throw_errors) {
  Builder builder(throw_errors);
  // The returned flag is not needed, because parse_error() has already recorded the failure.
  ojson::sax_parse(text, &builder);
  return std::move(builder).result();
}

ojson parse_bounded(std::string_view text, bool throw_errors) {
  if (std::string_view why = refusal(text); !why.empty()) {
    // The same exception type as a syntax error, so one catch covers both.
    if (throw_errors) throw ojson::parse_error::create(101, 0, std::string(why), nullptr);
    return ojson(ojson::value_t::discarded);
  }
  return parse(text, throw_errors);
}

}  // namespace

ojson parse_outside(std::string_view text) { return parse_bounded(text, true); }

ojson parse_outside_or_discarded(std::string_view text) { return parse_bounded(text, false); }

// Without the bounds the result may nest deeper than kMaxDepth, so a recursive walk of it cannot
// count on that limit.
ojson parse_stored_or_discarded(std::string_view text) { return parse(text, false); }

}  // namespace lq::json
