#pragma once

// The cabinet file: the names the plant uses for what is on the line. The project and the
// cabinet; per station the module's own name; per channel its tag ("TT-101") and a
// description. People write it by hand from a skeleton, so its reader says exactly where a
// file is wrong, and passes over keys it does not know.
//
// {"format": "qv52l-cabinet", "version": 1, "project": "...", "cabinet": "...",
//  "modules": [{"station": 2, "id": 21002, "name": "...",
//               "channels": [{"channel": 1, "tag": "TT-101", "description": "...",
//                             "sensor": "PT100", "enabled": true}, ...]}, ...]}
//
// Only "format", "version", "modules" and each module's "station" and each channel's
// "channel" must be there. "id", "sensor" and "enabled" record what the module said when the
// skeleton was made, to help whoever fills it in; nothing depends on them.

#include "session/module/wording.h"

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

#include <array>
#include <cstdint>
#include <optional>
#include <variant>

namespace qv52l::session {

inline constexpr const char* kCabinetFormat = "qv52l-cabinet";

struct ChannelTag {
  QString tag;  // empty: the channel is called by its place, "S2.CH1"
  QString description;
  std::optional<QString> sensor;  // as the module said when the skeleton was made
  std::optional<bool> enabled;
};

struct CabinetStation {
  int station = 0;
  std::optional<std::uint16_t> id;  // as the module said when the skeleton was made
  QString name;
  std::array<ChannelTag, 16> channels;  // CH1..CH16
};

struct CabinetFile {
  QString project;
  QString cabinet;
  QList<CabinetStation> stations;  // in the file's order, each station once

  // The station's entry, or nullptr when the file does not name it.
  [[nodiscard]] const CabinetStation* find(int station) const;
  // The channel's tag (channel 0..15), empty when it has none.
  [[nodiscard]] QString tag(int station, int channel) const;
  // What a log column, a legend or a report calls the channel: its tag, else "S2.CH1".
  [[nodiscard]] QString channelName(int station, int channel) const;
  // The module's name, empty when it has none.
  [[nodiscard]] QString moduleName(int station) const;
  // The file's stations that are not among `line`'s, in the file's order.
  [[nodiscard]] QList<int> stationsBesides(const QList<int>& line) const;
};

// A channel by its place on the line: "S2.CH1" (channel 0..15).
[[nodiscard]] QString channelPlace(int station, int channel);

// The file's content, or the reason (in `wording`) it is not a cabinet file: not JSON (with
// the line and column of the fault), not an object, another format or version, a field of
// the wrong type, a station out of 1..247 or given twice, a channel out of 1..16 or given
// twice, a text with a line break, a tag with a comma or a double quote, one tag on two
// channels. The reason names where.
[[nodiscard]] std::variant<CabinetFile, QString> parseCabinetFile(
    const QByteArray& text, Wording wording = Wording::English);
// parseCabinetFile of the file at `path`; the reason names the file.
[[nodiscard]] std::variant<CabinetFile, QString> readCabinetFile(
    const QString& path, Wording wording = Wording::English);
// The names of a log's columns (logColumns) by the plant's tags: each tagged channel's
// column by its tag ("TT-101" for "S2.CH1"; for "CH1" in a log of one module, the tag of
// `station`'s channel), the others as they are. Empty when no column has a tag.
[[nodiscard]] QStringList taggedColumns(const QStringList& columns, const CabinetFile& tags,
                                        int station = 0);
// A log's header (csvHeader, busCsvHeader) with the plant's names: the line of
// taggedColumns before it, so that the header's own line stays second and a program still
// finds every column by its place. Without a tag among its channels, the header as it is.
[[nodiscard]] QString taggedLogHeader(const QString& header, const CabinetFile& tags,
                                      int station = 0);
// A bus backup's inventory (busInventory) with the names of `tags`: the project, the
// cabinet and each listed module's name; as it is without tags.
[[nodiscard]] QJsonObject nameInventory(QJsonObject inventory,
                                        const std::optional<CabinetFile>& tags);
// The file's text: a channel per line, so that a person can fill it in with any editor.
[[nodiscard]] QByteArray cabinetFileText(const CabinetFile& file);

}  // namespace qv52l::session
