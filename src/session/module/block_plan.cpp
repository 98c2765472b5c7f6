/*
 * Turns a set of wanted register addresses into contiguous read blocks, and counts what a block
 * reads beyond them. planBlocks sorts the addresses, drops duplicates and sweeps from the lowest.
 * A block grows while the next address stays within maxCount of the block's first and the unknown
 * registers since the previous wanted one stay within maxGap. unknownRegisters counts a block's
 * unwanted, unknown registers. An empty `known` knows no register.
 */
#include "session/module/block_plan.h"

#include <algorithm>

namespace qv52l::session {

namespace {

std::vector<std::uint16_t> sortedUnique(std::span<const std::uint16_t> wanted) {
  std::vector<std::uint16_t> addresses(wanted.begin(), wanted.end());
  std::sort(addresses.begin(), addresses.end());
  addresses.erase(std::unique(addresses.begin(), addresses.end()), addresses.end());
  return addresses;
}

bool isKnown(const std::function<bool(std::uint16_t)>& known, std::uint16_t address) {
  return known && known(address);
}

// Registers strictly between two wanted addresses that the module is not known to serve.
int unknownBetween(std::uint16_t from, std::uint16_t to,
                   const std::function<bool(std::uint16_t)>& known) {
  int unknown = 0;
  // An int counter, so that a range ending at 65535 stops instead of wrapping to 0.
  for (int a = from + 1; a < to; ++a) {
    if (!isKnown(known, static_cast<std::uint16_t>(a))) ++unknown;
  }
  return unknown;
}

Block span(std::uint16_t first, std::uint16_t last) {
  return {first, static_cast<std::uint16_t>(last - first + 1)};
}

}  // namespace

std::vector<Block> planBlocks(std::span<const std::uint16_t> wanted, const BlockLimits& limits) {
  const auto addresses = sortedUnique(wanted);
  // Limits below their floor are raised, so every block holds at least its first address and no
  // gap count is negative.
  const int maxCount = std::max(limits.maxCount, 1);
  const int maxGap = std::max(limits.maxGap, 0);
  std::vector<Block> blocks;
  std::size_t i = 0;
  while (i < addresses.size()) {
    const std::uint16_t first = addresses[i];
    std::uint16_t last = first;
    for (++i; i < addresses.size(); ++i) {
      const std::uint16_t next = addresses[i];
      // With nothing known and maxGap 1, wanted 10, 11, 14 give {10, 2} and {14, 1}: 12 and 13 lie
      // between 11 and 14.
      if (next - first + 1 > maxCount || unknownBetween(last, next, limits.known) > maxGap) break;
      last = next;
    }
    blocks.push_back(span(first, last));
  }
  return blocks;
}

int unknownRegisters(const Block& block, std::span<const std::uint16_t> wanted,
                     const std::function<bool(std::uint16_t)>& known) {
  int unknown = 0;
  for (int a = block.start; a < block.start + block.count; ++a) {
    const auto address = static_cast<std::uint16_t>(a);
    if (std::find(wanted.begin(), wanted.end(), address) == wanted.end() &&
        !isKnown(known, address)) {
      ++unknown;
    }
  }
  return unknown;
}

}  // namespace qv52l::session
