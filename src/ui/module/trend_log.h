#pragma once

// Reading a temperature log back: the CSV that `qv52l watch --csv` and the module window
// write (the column header `time,CH1,...,CH16,response ms`, or for several modules
// `time,S1.CH1,...,S1.CH16,S2.CH1,...` then the response times `S1 ms`, ...), into curves for the
// trend plot. A log named with tags has a line before that header: the same columns, each
// tagged channel's named by its tag ("TT-101"). No widget: the parser is tested on small
// texts.

#include <QByteArray>
#include <QList>
#include <QPointF>
#include <QString>
#include <QStringList>

#include <array>
#include <variant>
#include <vector>

namespace qv52l::ui {

struct TrendLog {
  static constexpr int kChannels = 16;
  // The modules in the order of their columns: "S1", "S2", ... for a log of several
  // modules, one empty name for a log of one module.
  QStringList modules;
  QList<int> stations;  // the station of each module; 0 for a log of one module
  // Per module and channel the measured points (ms since the epoch, degrees); an empty
  // cell (a failed measurement) after a value is a gap, a point whose value is NaN (one
  // per run of them).
  std::vector<std::array<std::vector<QPointF>, kChannels>> curves;
  std::size_t rows = 0;  // lines of samples
  // Per module the channels that were switched on, as the configuration beside the log
  // says (the parser leaves it empty: every channel on).
  std::vector<std::array<bool, kChannels>> enabled;
  // Per module and channel its tag from the log's line of tags; empty: none (also for
  // every channel of a log without that line).
  std::vector<std::array<QString, kChannels>> tags;
};

// The log in `bytes`, or the reason it is not one: the message names the line (and the
// column) at fault. Times must not go backwards.
[[nodiscard]] std::variant<TrendLog, QString> parseTrendLog(const QByteArray& bytes);
// The same for a file; the reason names the file when it cannot be read.
[[nodiscard]] std::variant<TrendLog, QString> readTrendLog(const QString& path);

}  // namespace qv52l::ui
