/*
 * Turns comma-separated addresses and LOW-HIGH ranges into a flat list, and prints a list back
 * with runs of consecutive addresses folded into ranges.
 */
#include "station_list.h"

#include "module_registers.h"

#include <charconv>

namespace qv52l::emu {

namespace {

std::optional<int> station(std::string_view text) {
  int value = 0;
  const auto* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value);
  // from_chars skips no whitespace and takes no '+', and ptr != end rejects trailing text, so "
  // 2", "+2", "2x" and an empty part all fail.
  if (ec != std::errc() || ptr != end || value < 1 || value > kMaxStation) return std::nullopt;
  return value;
}

}  // namespace

std::optional<std::vector<int>> parseStationList(std::string_view text) {
  std::vector<int> stations;
  for (;;) {
    const auto comma = text.find(',');
    const auto part = text.substr(0, comma);
    const auto dash = part.find('-');
    const auto low = station(part.substr(0, dash));
    const auto high = dash == std::string_view::npos ? low : station(part.substr(dash + 1));
    if (!low || !high || *low > *high) return std::nullopt;
    for (int s = *low; s <= *high; ++s) stations.push_back(s);
    if (comma == std::string_view::npos) return stations;
    text.remove_prefix(comma + 1);
  }
}

std::string stationListText(const std::vector<int>& stations) {
  std::string text;
  for (std::size_t i = 0; i < stations.size();) {
    std::size_t last = i;
    while (last + 1 < stations.size() && stations[last + 1] == stations[last] + 1) ++last;
    if (!text.empty()) text += ", ";
    text += std::to_string(stations[i]);
    if (last > i) text += "-" + std::to_string(stations[last]);
    i = last + 1;
  }
  return text;
}

}  // namespace qv52l::emu
