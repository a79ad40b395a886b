/*
 * Supplies the text, hashing, random and time helpers of this namespace. Question comparison runs
 * as a chain: utf8_decode yields code points, keep_char drops punctuation, bigrams builds a set of
 * adjacent pairs without filler, and bigram_similarity or shared_bigrams compares two such sets.
 * Form bodies are split by parse_form before url_decode runs on the parts, and Form then answers
 * lookups over the ordered pairs. The functions that call libsodium go through ensure_sodium
 * first.
 */
#include <algorithm>
#include <chrono>
#include <ctime>
#include <set>

#include <sodium.h>

#include "standin/internal.h"

namespace lq::standin::detail {

namespace {

struct SodiumInit {
  SodiumInit() {
    // sodium_init returns 1 when the library is already initialised, so only a negative result is
    // a failure.
    if (sodium_init() < 0) std::abort();
  }
};

// The function-local static runs the constructor once, on the first call, even when several
// threads arrive together.
void ensure_sodium() { static SodiumInit once; }

bool keep_char(char32_t c) {
  if (c < 0x80) return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  if (c >= 0x3000 && c <= 0x303F) return false;  // CJK punctuation
  if (c >= 0xFF00 && c <= 0xFF0F) return false;  // full-width punctuation
  // The gaps between these ranges are deliberate boundaries: full-width digits (FF10 to FF19) and
  // letters (FF21 to FF3A, FF41 to FF5A) are kept.
  if (c >= 0xFF1A && c <= 0xFF20) return false;
  if (c >= 0xFF3B && c <= 0xFF40) return false;
  if (c >= 0xFF5B && c <= 0xFF65) return false;
  if (c >= 0x2000 && c <= 0x206F) return false;  // general punctuation
  if (c == 0xFEFF) return false;
  return true;
}

const std::set<std::u32string>& filler() {
  // Bigrams that say nothing about the topic of a question.
  static const std::set<std::u32string> s = [] {
    std::set<std::u32string> out;
    for (const char* w : {"客户", "我要", "可以", "一下", "什么", "怎么", "这个", "那个", "就是", "不是", "没有",
                          "你们", "我们", "请问", "是否", "或者", "要求", "情况", "时候", "的话", "你好", "您好"}) {
      // Decoded to code points so that the entries compare equal to the two-character keys made in
      // bigrams.
      auto cps = utf8_decode(w);
      out.insert(std::u32string(cps.begin(), cps.end()));
    }
    return out;
  }();
  return s;
}

// Pairs are formed after dropping characters, so "a-b" gives the pair "ab". 我要退款 gives 要退 and 退款,
// since 我要 is filler. Repeated pairs count once.
std::set<std::u32string> bigrams(const std::string& s) {
  std::u32string kept;
  for (char32_t c : utf8_decode(s)) {
    if (!keep_char(c)) continue;
    if (c >= 'A' && c <= 'Z') c = c - 'A' + 'a';
    kept.push_back(c);
  }
  std::set<std::u32string> out;
  // A lone character has no pair, so it stands for itself; otherwise one-character texts could
  // never match.
  if (kept.size() == 1) out.insert(kept);
  // Writing i + 1 < size, not i < size - 1, keeps an empty text from wrapping the unsigned size
  // around.
  for (size_t i = 0; i + 1 < kept.size(); ++i) {
    auto g = kept.substr(i, 2);
    if (!filler().count(g)) out.insert(g);
  }
  return out;
}

}  // namespace

std::string sha256_hex(const std::string& s) {
  ensure_sodium();
  unsigned char out[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(out, reinterpret_cast<const unsigned char*>(s.data()), s.size());
  static const char* hex = "0123456789abcdef";
  std::string r;
  for (unsigned char b : out) {
    r.push_back(hex[b >> 4]);
    r.push_back(hex[b & 15]);
  }
  return r;
}

std::string random_hex(size_t bytes) {
  ensure_sodium();
  std::string buf(bytes, '\0');
  randombytes_buf(buf.data(), buf.size());
  static const char* hex = "0123456789abcdef";
  std::string r;
  // Reading each char as unsigned keeps b >> 4 within 0 to 15; a negative value would index
  // outside the hex table.
  for (unsigned char b : buf) {
    r.push_back(hex[b >> 4]);
    r.push_back(hex[b & 15]);
  }
  return r;
}

std::string random_alnum(size_t n) {
  ensure_sodium();
  static const char* chars = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::string r;
  // 62 is the length of chars (26 + 26 + 10) and must change with it. randombytes_uniform avoids
  // the bias a plain modulo would give.
  for (size_t i = 0; i < n; ++i) r.push_back(chars[randombytes_uniform(62)]);
  return r;
}

std::string random_digits(size_t n) {
  ensure_sodium();
  std::string r;
  for (size_t i = 0; i < n; ++i) r.push_back(static_cast<char>('0' + randombytes_uniform(10)));
  return r;
}

// Accepts the form sha256_hex produces; uppercase hex digits are rejected.
bool is_digest(const std::string& s) {
  return s.size() == 64 &&
         std::all_of(s.begin(), s.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

bool is_phone(const std::string& s) {
  // The length test comes first, so s[0] is read only when it exists.
  return s.size() == 11 && s[0] == '1' && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::string url_decode(const std::string& s) {
  std::string out;
  out.reserve(s.size());
  auto hexval = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '+') {
      // Form encoding writes a space as a plus sign; a literal plus arrives as %2B.
      out.push_back(' ');
    } else if (s[i] == '%' && i + 2 < s.size() && hexval(s[i + 1]) >= 0 &&
               hexval(s[i + 2]) >= 0) {
      // "%41" becomes 4 * 16 + 1 = 65, the letter A. Incomplete or non-hex escapes fall through
      // and are copied as they are, and decoded output is not decoded again.
      out.push_back(static_cast<char>(hexval(s[i + 1]) * 16 + hexval(s[i + 2])));
      i += 2;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

std::string lower(std::string s) {
  for (auto& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

std::string now_text() {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
  return buf;
}

int64_t now_seconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Returns the first match. A missing name and an empty value both give "", so use has to tell them
// apart.
std::string Form::get(const std::string& name) const {
  for (const auto& [k, v] : pairs)
    if (k == name) return v;
  return "";
}

bool Form::has(const std::string& name) const {
  for (const auto& p : pairs)
    if (p.first == name) return true;
  return false;
}

std::vector<std::string> Form::all(const std::string& name) const {
  std::vector<std::string> out;
  for (const auto& [k, v] : pairs)
    if (k == name) out.push_back(v);
  return out;
}

Form parse_form(const std::string& body) {
  Form f;
  size_t start = 0;
  // start may equal the size after a trailing '&'; substr then gives an empty part, which is
  // skipped.
  while (start <= body.size()) {
    size_t amp = body.find('&', start);
    std::string part = body.substr(start, amp == std::string::npos ? std::string::npos : amp - start);
    if (!part.empty()) {
      // Only the first '=' separates, so "a=b=c" gives the value "b=c". Decoding after the split
      // keeps an encoded %26 or %3D inside its value.
      size_t eq = part.find('=');
      if (eq == std::string::npos)
        f.pairs.emplace_back(url_decode(part), "");
      else
        f.pairs.emplace_back(url_decode(part.substr(0, eq)), url_decode(part.substr(eq + 1)));
    }
    if (amp == std::string::npos) break;
    start = amp + 1;
  }
  return f;
}

std::vector<char32_t> utf8_decode(const std::string& s) {
  std::vector<char32_t> out;
  size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    // The lead byte's high bits give the sequence length; 0 marks a stray continuation byte or an
    // invalid lead.
    int len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (len == 0 || i + len > s.size()) {
      out.push_back(0xFFFD);
      // Advancing a single byte lets decoding pick up again at the next valid lead byte. A cut-off
      // E4 BD therefore yields two replacement characters.
      ++i;
      continue;
    }
    char32_t cp = len == 1 ? c : len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
    bool ok = true;
    for (int k = 1; k < len; ++k) {
      unsigned char d = static_cast<unsigned char>(s[i + k]);
      if ((d & 0xC0) != 0x80) {
        ok = false;
        break;
      }
      // Each continuation byte adds six bits: E4 BD A0 goes 4, 0x13D, 0x4F60, which is 你.
      cp = (cp << 6) | (d & 0x3F);
    }
    if (!ok) {
      out.push_back(0xFFFD);
      ++i;
      continue;
    }
    out.push_back(cp);
    i += len;
  }
  return out;
}

std::string utf8_encode(const std::u32string& s) {
  std::string out;
  for (char32_t c : s) {
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (c >> 12)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (c >> 18)));
      out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return out;
}

// Dice coefficient from 0 to 1: "abc" and "abd" share "ab" out of 2 + 2 pairs, giving 2 * 1 / 4 =
// 0.5.
double bigram_similarity(const std::string& a, const std::string& b) {
  auto A = bigrams(a), B = bigrams(b);
  // Also prevents dividing zero by zero when both sets are empty.
  if (A.empty() || B.empty()) return 0;
  size_t common = 0;
  for (const auto& g : A) common += B.count(g);
  return 2.0 * static_cast<double>(common) / static_cast<double>(A.size() + B.size());
}

int shared_bigrams(const std::string& a, const std::string& b) {
  auto A = bigrams(a), B = bigrams(b);
  int n = 0;
  for (const auto& g : A)
    if (g.size() == 2 && B.count(g)) ++n;
  return n;
}

}  // namespace lq::standin::detail
