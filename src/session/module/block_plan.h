#pragma once

// Which function-03 requests read a set of registers: the fewest blocks of contiguous
// registers, each no longer than the module serves, that may read through registers
// nobody asked for. Pure functions; the session keeps what it learnt about the module
// (a refused block halves the longest block it plans from then on).

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

namespace qv52l::session {

struct Block {
  std::uint16_t start = 0;
  std::uint16_t count = 0;
  friend bool operator==(const Block&, const Block&) = default;
};

// What a block may span. Registers the module is known to serve (`known`) may be read
// through freely; of the others at most `maxGap` may lie between two wanted registers
// (a module may refuse a read that covers an address it does not map).
struct BlockLimits {
  int maxCount = 125;
  int maxGap = 0;
  std::function<bool(std::uint16_t)> known;  // empty: no register is known
};

// The blocks, in address order, that cover every wanted address (duplicates and order
// of `wanted` do not matter). Each block starts and ends at a wanted register.
// Greedy from the lowest address: a block grows while the next wanted register fits, so
// no plan with fewer blocks exists.
[[nodiscard]] std::vector<Block> planBlocks(std::span<const std::uint16_t> wanted,
                                            const BlockLimits& limits);

// How many registers of `block` are neither wanted nor known.
[[nodiscard]] int unknownRegisters(const Block& block, std::span<const std::uint16_t> wanted,
                                   const std::function<bool(std::uint16_t)>& known);

}  // namespace qv52l::session
