#pragma once

// Station lists as people type them: "1-12,15". The command line and the module window
// take them through this one parser, so that a list means the same everywhere.

#include "session/module/wording.h"

#include <QList>
#include <QString>

#include <variant>

namespace qv52l::session {

// The stations of `text` in the order given, each once: single addresses and ranges
// "FIRST-LAST" separated by commas, every address 1..247. The reason, in one line of
// `wording`, for an empty list, a malformed part, a station out of range or a range that
// runs backwards.
[[nodiscard]] std::variant<QList<int>, QString> parseStationList(
    const QString& text, Wording wording = Wording::English);

// The list written back in its shortest form: "1-12,15".
[[nodiscard]] QString stationListText(const QList<int>& stations);

}  // namespace qv52l::session
