/*
 * Builds a machine identifier from the adapter addresses in sysfs, falling back to a stored random
 * address and finally to one that is not stored. Addresses are handled as 48-bit integers and
 * turned into text by one formatter, which also writes the store, so the parser accepts what was
 * saved. The outcome is settled on the first request and reused for the rest of the process.
 */
#include "tools/device_id.h"

#include <sodium.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <system_error>
#include <vector>

#include "base/paths.h"

namespace lq::tools {

namespace fs = std::filesystem;

std::string format_mac(std::uint64_t address) {
  char hex[16];
  // The mask limits the value to twelve digits, which fit the buffer; 0x1A2B3C becomes
  // 00:00:00:1A:2B:3C.
  std::snprintf(hex, sizeof hex, "%012llX", static_cast<unsigned long long>(address & 0xFFFFFFFFFFFFULL));
  std::string out;
  for (int i = 0; i < 6; ++i) {
    if (i) out += ':';
    out.append(hex + 2 * i, 2);
  }
  return out;
}

namespace {

std::optional<std::uint64_t> parse_mac(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
  // Six pairs and five colons make 17 characters. The empty line that read_line returns for a
  // missing file is refused here too.
  if (text.size() != 17) return std::nullopt;
  std::uint64_t v = 0;
  for (size_t i = 0; i < 17; ++i) {
    char c = text[i];
    if (i % 3 == 2) {
      if (c != ':') return std::nullopt;
      continue;
    }
    int d = (c >= '0' && c <= '9') ? c - '0' : (c >= 'a' && c <= 'f') ? c - 'a' + 10 : (c >= 'A' && c <= 'F') ? c - 'A' + 10 : -1;
    if (d < 0) return std::nullopt;
    v = (v << 4) | static_cast<std::uint64_t>(d);
  }
  return v;
}

std::string read_line(const fs::path& p) {
  std::ifstream f(p);
  std::string s;
  std::getline(f, s);
  return s;
}

}  // namespace

std::optional<std::uint64_t> read_adapter_address(const fs::path& dir) {
  std::error_code ec;
  // Physical adapters first, then other virtual ones; bridges, tunnels and
  // container links, whose addresses are made up anew, come last.
  static const char* kMadeUp[] = {"veth", "docker", "br-", "virbr", "vnet", "tun", "tap", "wg", "vmnet", "vboxnet"};
  std::vector<std::pair<int, std::string>> names;  // (rank, name)
  for (auto& e : fs::directory_iterator(dir, ec)) {
    std::string n = e.path().filename().string();
    if (n == "lo") continue;
    // A "device" entry marks an adapter backed by hardware. Name prefixes demote only rank 1, so a
    // physical adapter keeps rank 0 whatever it is called.
    int rank = fs::exists(e.path() / "device", ec) ? 0 : 1;
    for (auto* prefix : kMadeUp)
      if (rank == 1 && n.rfind(prefix, 0) == 0) rank = 2;
    names.push_back({rank, n});
  }
  // Directory order is unspecified; sorting by rank and then name makes the choice repeatable.
  std::sort(names.begin(), names.end());
  for (auto& [rank, n] : names) {
    auto v = parse_mac(read_line(dir / n / "address"));
    if (v && *v != 0) return v;
  }
  return std::nullopt;
}

std::uint64_t fallback_address(const fs::path& store) {
  if (auto v = parse_mac(read_line(store))) return *v;
  std::uint64_t r = 0;
  randombytes_buf(&r, sizeof r);
  r &= 0xFFFFFFFFFFFFULL;
  // The multicast bit is the lowest bit of the first octet, bit 40 of the integer.
  r |= 0x010000000000ULL;  // the multicast bit marks an address that no adapter has
  std::error_code ec;
  fs::create_directories(store.parent_path(), ec);
  fs::path tmp = store;
  tmp += ".tmp";
  {
    std::ofstream f(tmp, std::ios::trunc);
    f << format_mac(r) << "\n";
  }
  // Renaming a finished temporary file keeps readers from seeing a partly written store. If it
  // fails, the address is still returned but not kept.
  fs::rename(tmp, store, ec);
  return r;
}

std::string get_mac_address() {
  static const std::string id = [] {
    if (auto v = read_adapter_address("/sys/class/net")) return format_mac(*v);
    try {
      return format_mac(fallback_address(base::user_data_dir() / "data" / "device_id"));
    } catch (const std::exception&) {
      // An exception on the way to the stored address leads here, and the id then lasts only as
      // long as the process.
      std::uint64_t r = 0;
      randombytes_buf(&r, sizeof r);
      return format_mac((r & 0xFFFFFFFFFFFFULL) | 0x010000000000ULL);
    }
  }();
  return id;
}

}  // namespace lq::tools
