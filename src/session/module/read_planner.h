#pragma once

// Which function-03 requests read a set of settings, and what a refused read teaches
// about the module for the rest of the session. No line: the session asks it for blocks
// and tells it what the module refused.
//
// - Exception 03 (illegal data value) to a block of several registers: the module serves
//   shorter reads. Every later block is at most half as long.
// - Exception 02 (illegal data address) to a block that read through registers nobody
//   asked for: the module does not map one of those. Later blocks read through nothing.
// - Exception 02 to a block of registers the module is known to serve: one of them is
//   missing in this firmware. Only this block is split, in halves, until the one register
//   is found; it is remembered as unsupported, read on its own if it is asked for again,
//   never read through, and every other block stays whole.

#include "session/line/modbus_frames.h"
#include "session/module/block_plan.h"

#include <cstdint>
#include <set>
#include <span>
#include <vector>

namespace qv52l::session {

// Whether the module serves `address`: a readable register of the settings table.
[[nodiscard]] bool knownRegister(std::uint16_t address);

class ReadPlanner {
 public:
  explicit ReadPlanner(int maxCount = kMaxReadCount, int maxGap = 0)
      : maxCount_(maxCount), maxGap_(maxGap) {}

  // The blocks, in address order, that read every wanted address.
  [[nodiscard]] std::vector<Block> plan(std::span<const std::uint16_t> wanted) const;

  struct Verdict {
    enum class Kind {
      Replan,  // what the module serves changed: plan what is still wanted afresh
      Split,   // read `blocks` instead of the refused one
      Fail,    // the read fails with the module's exception
    } kind = Kind::Fail;
    std::vector<Block> blocks;
  };
  // The module answered `block` with exception `code`; `wanted` is what the read still
  // wants (the block's own registers included).
  [[nodiscard]] Verdict refused(const Block& block, int code,
                                std::span<const std::uint16_t> wanted);

  [[nodiscard]] int maxCount() const { return maxCount_; }
  [[nodiscard]] int maxGap() const { return maxGap_; }
  [[nodiscard]] bool unsupported(std::uint16_t address) const {
    return unsupported_.contains(address);
  }

 private:
  int maxCount_;
  int maxGap_;
  std::set<std::uint16_t> unsupported_;
};

}  // namespace qv52l::session
