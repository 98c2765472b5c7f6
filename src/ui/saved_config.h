#pragma once

// The port panel's saved settings, which the module window shares: the last port
// number and the last PC-side rate (a position in the panel's rate list).

#include <QSettings>
#include <QString>
#include <QStringList>

#include <optional>

namespace qv52l::ui {

inline const QString kComPortKey = QStringLiteral("Config/ComPort");
inline const QString kBaudrateKey = QStringLiteral("Config/Baudrate");

// A saved whole number within [low, high], or nothing: anything else counts as absent.
[[nodiscard]] std::optional<int> savedNumber(const QSettings& settings, const QString& key, int low,
                                             int high);

// The PC side's rate list of the port panel (Combt); "Baudrate" is a position in it.
[[nodiscard]] const QStringList& pcRateEntries();

}  // namespace qv52l::ui
