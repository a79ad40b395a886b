// The device id that tells machines apart: the network hardware address as
// six pairs of upper-case hexadecimal digits joined by ":".
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace lq::tools {

// The device id of this machine, computed once a process. It is the address
// of the first network adapter by name that has a hardware address (physical
// adapters first, bridges and container links last, loopback never). A machine without one gets a random
// address with the multicast bit set, drawn once and kept in the per-user
// data folder, so every start gives the same id.
std::string get_mac_address();

// "%012X" cut into six pairs joined by ":".
std::string format_mac(std::uint64_t address);

// The address chosen among the adapters below `sys_class_net` (the layout of
// /sys/class/net), or nothing.
std::optional<std::uint64_t> read_adapter_address(const std::filesystem::path& sys_class_net);

// The kept fallback address of `store` (a file holding the device id),
// drawn and written when the file is missing or unreadable.
std::uint64_t fallback_address(const std::filesystem::path& store);

}  // namespace lq::tools
