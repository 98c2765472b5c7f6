#pragma once

// How a list of settings to write goes on the line: the classic window's function codes
// (function 16 for a whole all-channel block of one setting given in channel order,
// function 06 for everything else), and which writes change the line itself. No line.

#include "session/line/session_types.h"
#include "session/module/settings_table.h"

#include <QList>

#include <cstdint>
#include <optional>
#include <vector>

namespace qv52l::session {

struct WriteItem {
  SettingRef ref;
  std::uint16_t value;
};

struct WriteOutcome {
  WriteItem item;
  bool written = false;                   // the module acknowledged the write
  std::optional<std::uint16_t> readBack;  // what the module holds afterwards, when read
  // Written, and the module holds what it means (a sensor code by its low byte).
  [[nodiscard]] bool verified() const;
};

// One request: items [first, first + count) of the list, all of one setting.
struct WriteRequest {
  qsizetype first = 0;
  qsizetype count = 1;  // 16 for a function-16 block
};
[[nodiscard]] std::vector<WriteRequest> groupWrites(const QList<WriteItem>& items);

// The settings that change where the module answers: its station, rate, parity and
// stop bits.
[[nodiscard]] bool isLineSetting(const Setting& setting);
// The character format the module uses once it has taken `item` (a rate, parity or
// stop-bits write), starting from `current`; nothing for a value that names no format
// the PC side can run, and `current` for any other setting.
[[nodiscard]] std::optional<LineSettings> lineAfter(const WriteItem& item,
                                                    const LineSettings& current);
// The writes that bring a module from `current` to `wanted`: its rate, parity and stop
// bits, each only when it differs, in that order (lineAfter of each in turn gives
// `wanted`). Nothing for a rate the module cannot hold.
[[nodiscard]] std::optional<QList<WriteItem>> lineWrites(const LineSettings& current,
                                                         const LineSettings& wanted);

}  // namespace qv52l::session
