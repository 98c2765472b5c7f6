/*
 * Turns a set of wanted register addresses into read blocks, and narrows later plans from the
 * module's exceptions. plan sorts and dedupes the addresses, reads each unsupported one as a block
 * of its own, and cuts the rest into runs wherever an unsupported register lies between two of
 * them. Each run goes to planBlocks with maxCount_, maxGap_ and a predicate that accepts only
 * known, still-supported registers. refused lowers maxCount_, sets maxGap_ to zero or adds to
 * unsupported_, so the next plan call already reflects what the module refused.
 */
#include "session/module/read_planner.h"

#include "device/register_map.h"
#include "session/module/settings_table.h"

#include <algorithm>

namespace qv52l::session {

namespace {

constexpr int kIllegalDataAddress = 0x02;
constexpr int kIllegalDataValue = 0x03;

// Sorted copy with duplicates dropped: {5, 3, 5} gives {3, 5}.
std::vector<std::uint16_t> sortedUnique(std::span<const std::uint16_t> wanted) {
  std::vector<std::uint16_t> addresses(wanted.begin(), wanted.end());
  std::sort(addresses.begin(), addresses.end());
  addresses.erase(std::unique(addresses.begin(), addresses.end()), addresses.end());
  return addresses;
}

// Inclusive range as a block, so it needs first <= last: 10..12 gives start 10, count 3.
Block spanning(std::uint16_t first, std::uint16_t last) {
  return {first, static_cast<std::uint16_t>(last - first + 1)};
}

}  // namespace

// A channel row covers kChannelCount consecutive addresses from its base, and a module row covers
// one; unreadable rows never count.
bool knownRegister(std::uint16_t address) {
  for (const Setting& setting : settingsTable()) {
    if (!setting.readable) continue;
    const int span = setting.scope == Scope::Channel ? device::kChannelCount : 1;
    if (address >= setting.address && address < setting.address + span) return true;
  }
  return false;
}

std::vector<Block> ReadPlanner::plan(std::span<const std::uint16_t> wanted) const {
  const BlockLimits limits{maxCount_, maxGap_,
                           [this](std::uint16_t a) { return knownRegister(a) && !unsupported(a); }};
  std::vector<Block> blocks;
  std::vector<std::uint16_t> run;
  const auto planRun = [&] {
    const auto planned = planBlocks(run, limits);
    blocks.insert(blocks.end(), planned.begin(), planned.end());
    run.clear();
  };
  // An unsupported register is read on its own and never read through.
  for (const std::uint16_t address : sortedUnique(wanted)) {
    // The open run is planned before the single-register block, so blocks stay in address order.
    if (unsupported(address)) {
      planRun();
      blocks.push_back({address, 1});
      continue;
    }
    if (!run.empty()) {
      // Closes the run when an unwanted unsupported register lies strictly between its last
      // address and this one: run ends at 10, unsupported {12}, address 15 closes it.
      const auto next = unsupported_.upper_bound(run.back());
      if (next != unsupported_.end() && *next < address) planRun();
    }
    run.push_back(address);
  }
  planRun();
  return blocks;
}

ReadPlanner::Verdict ReadPlanner::refused(const Block& block, int code,
                                          std::span<const std::uint16_t> wanted) {
  using Kind = Verdict::Kind;
  // The cap is half of the refused count, rounded up, and only ever falls: 9 gives 5, 2 gives 1.
  if (block.count > 1 && code == kIllegalDataValue) {
    maxCount_ = std::min(maxCount_, (block.count + 1) / 2);
    return {Kind::Replan, {}};
  }
  if (code != kIllegalDataAddress) return {Kind::Fail, {}};
  // A lone register refused with 02 is remembered, so later plans read it on its own and never
  // through it.
  if (block.count == 1) {
    unsupported_.insert(block.start);
    return {Kind::Fail, {}};
  }
  const auto known = [this](std::uint16_t a) { return knownRegister(a) && !unsupported(a); };
  // When gaps are allowed and the block holds registers unknownRegisters counts, gap reading is
  // off for the rest of the session.
  if (maxGap_ > 0 && unknownRegisters(block, wanted, known) > 0) {
    maxGap_ = 0;
    return {Kind::Replan, {}};
  }
  // One register of this block is missing: halve the wanted registers in it, and only
  // in it.
  std::vector<std::uint16_t> inside;
  for (const std::uint16_t a : sortedUnique(wanted)) {
    if (a >= block.start && a < block.start + block.count) inside.push_back(a);
  }
  // With one wanted register or none inside the block there is nothing to split.
  if (inside.size() < 2) return {Kind::Fail, {}};
  // Wanted {4, 5, 7, 9, 10} splits into 4..5 (count 2) and 7..10 (count 4).
  const std::size_t half = inside.size() / 2;
  return {Kind::Split,
          {spanning(inside.front(), inside[half - 1]), spanning(inside[half], inside.back())}};
}

}  // namespace qv52l::session
