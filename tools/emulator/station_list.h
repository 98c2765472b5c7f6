#pragma once

// Station lists as the emulator's command line takes and prints them: "1-30", "1-12,15".

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qv52l::emu {

// Addresses in the order given, ranges ascending. Empty when a part is not a number or a
// range "LOW-HIGH" with LOW <= HIGH, or an address lies outside 1..247. Repeats are
// kept: whoever joins lists checks them.
std::optional<std::vector<int>> parseStationList(std::string_view text);

// The addresses with each run of consecutive ones shortened to a range: {1,2,3,7} -> "1-3, 7".
std::string stationListText(const std::vector<int>& stations);

}  // namespace qv52l::emu
