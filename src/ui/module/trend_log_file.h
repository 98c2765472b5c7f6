#pragma once

// A log file read back into the trend plot, with the configuration it was measured with.

#include <QString>

#include <cstddef>
#include <variant>

namespace qv52l::ui {

class TrendPlot;

struct ShownLog {
  std::size_t rows = 0;
  int modules = 0;
  bool withConfiguration = false;  // the configuration file beside it was read
  bool lastLineCut = false;        // its last line had no end and was left out
};

// Reads the log at `path` and shows it in `plot`; channels that the configuration beside
// the log (the backup file of one module, or the file of a bus's modules) says were
// switched off keep their curves with their legend entries marked off. A last line without
// its line break (power lost while it was written, or the file copied meanwhile) is left
// out: its last number may be cut short, and so read wrong. A log that cannot
// be read or is not a log gives the reason (naming the line) and leaves the plot as it
// was; a missing or unreadable configuration only leaves every channel marked on.
[[nodiscard]] std::variant<ShownLog, QString> showLogFile(TrendPlot& plot, const QString& path);

}  // namespace qv52l::ui
