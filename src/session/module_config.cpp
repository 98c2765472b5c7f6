/*
 * Keeps raw register values keyed by each reference's address, so two references to the same
 * address share one entry, and a later set overwrites an earlier one.
 */
#include "session/module_config.h"

namespace qv52l::session {

void RegisterValues::set(const SettingRef& ref, std::uint16_t raw) { values_[ref.address()] = raw; }

std::optional<std::uint16_t> RegisterValues::get(const SettingRef& ref) const {
  const auto it = values_.find(ref.address());
  if (it == values_.end()) return std::nullopt;
  return it->second;
}

bool RegisterValues::contains(const SettingRef& ref) const {
  return values_.count(ref.address()) != 0;
}

}  // namespace qv52l::session
