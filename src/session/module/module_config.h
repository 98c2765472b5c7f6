#pragma once

// A module's whole configuration as raw register values, its backup file, and the
// differences between two configurations in the order a restore writes them.

#include "session/module/settings_table.h"
#include "session/module/wording.h"

#include <QByteArray>
#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <variant>

namespace qv52l::session {

// Raw register values keyed by SettingRef; only the settings that were read are present.
class RegisterValues {
 public:
  void set(const SettingRef& ref, std::uint16_t raw);
  [[nodiscard]] std::optional<std::uint16_t> get(const SettingRef& ref) const;
  [[nodiscard]] bool contains(const SettingRef& ref) const;
  [[nodiscard]] bool isEmpty() const { return values_.empty(); }

 private:
  std::map<std::uint16_t, std::uint16_t> values_;  // by register address
};

// What a backup holds: module station, baud, parity, stop-bits, id; per channel enable,
// sensor, offset, k, b.
[[nodiscard]] QList<SettingRef> backupSettings();
// The settings a restore writes: channel settings always (enable, sensor, offset, k, b
// of each channel); with comm the line settings last, in the order parity, stop bits,
// rate, station, so that the module keeps answering at the old settings until the end.
[[nodiscard]] QList<SettingRef> restoreSettings(bool withComm);

// `refs` cut into the steps a long read goes in, so that it can stop between two requests:
// the module's settings together, then each channel setting on its own (a block request
// of its own in any case), in the order given.
[[nodiscard]] QList<QList<SettingRef>> readSteps(const QList<SettingRef>& refs);

// The backup file:
// {"format": "qv52l-module", "version": 1, "saved": ISO-8601 time,
//  "module": {"station", "baud", "parity", "stop-bits", "id"},
//  "channels": [{"channel": 1, "enable", "sensor", "offset", "k", "b"}, ... 16]}
[[nodiscard]] QJsonObject toBackup(const RegisterValues& values, const QDateTime& saved);
// The backup as the text of its file: the keys in the order above, the module's settings
// on one line and each channel on a line of its own, so that people can read two files
// side by side and compare them line by line.
[[nodiscard]] QByteArray backupFileText(const QJsonObject& backup);
// The values of a backup file, or the reason it is not one (names the key and the
// channel at fault). Values are checked with fromJson: a file never leads to a write
// the module cannot hold.
// The reason is given in `wording`.
[[nodiscard]] std::variant<RegisterValues, QString> fromBackup(const QJsonObject& file,
                                                               Wording wording = Wording::English);

// A JSON value as a file's reader quotes it in a refusal: "\"abc\"", 12, true, null, [...].
[[nodiscard]] QString jsonValueText(const QJsonValue& value);

// A backup file as read from disk: its values, and when it was saved (as the file says).
struct BackupFile {
  RegisterValues values;
  QString saved;
};
// Reads and checks the backup file at `path`; the reason, naming the file, when it cannot
// be read, is not JSON, holds JSON that is not an object, or is not a valid backup.
[[nodiscard]] std::variant<BackupFile, QString> readBackupFile(const QString& path,
                                                               Wording wording = Wording::English);

// The name of a module's backup file, the same from every face: the station, the module's
// ID and the day it was saved, "S002-QV52L-20994-20261214.json".
[[nodiscard]] QString backupFileName(int station, std::uint16_t id, const QDate& day);
// That name in `folder`; when a file of that name is there already (a second backup on one
// day), "-2", "-3", ... goes before ".json": a backup never replaces another.
[[nodiscard]] QString freeBackupPath(const QString& folder, int station, std::uint16_t id,
                                     const QDate& day);

// The inventory of a bus backup, "bus.json" in the folder beside the modules' files:
// {"format": "qv52l-bus", "version": 1, "saved", "port", "modules": [{"station",
//  "status": "saved" | "missing" | "failed" | "not read", "id", "file", "error"}, ...]}
// Taken with a cabinet file, it also has "project" and "cabinet", and a module its "name".
inline constexpr const char* kInventoryName = "bus.json";
[[nodiscard]] QJsonObject busInventory(const QDateTime& saved, const QString& port,
                                       const QJsonArray& modules);
// A module of an inventory that has its file: where it was, what it was, and its backup.
struct CabinetModule {
  int station = 0;
  std::optional<std::uint16_t> id;
  QString file;  // the path, in the inventory's folder
  RegisterValues values;
};
// The modules of the inventory at `path` with a saved file, in its order, each file read
// and checked; the reason (naming the file at fault) when the inventory or a file listed
// in it cannot be used. Stations without a file are left out.
[[nodiscard]] std::variant<QList<CabinetModule>, QString> readCabinet(
    const QString& path, Wording wording = Wording::English);
// Whether the JSON file at `path` says it is a bus inventory (or a log's bus sidecar).
[[nodiscard]] bool isBusFile(const QString& path);

struct Difference {
  SettingRef ref;
  std::uint16_t wanted;                  // in the file
  std::optional<std::uint16_t> current;  // in the module (nothing when it was not read)
};
// The settings of `order` whose values differ in meaning (sameMeaning) between `wanted`
// and `current`, in order.
[[nodiscard]] QList<Difference> differences(const RegisterValues& wanted,
                                            const RegisterValues& current,
                                            const QList<SettingRef>& order);

// The live log of `qv52l watch --csv` and of the module window. Its first line is the
// column header (`time,CH1,...,CH16,response ms`), so that a spreadsheet or a data-frame
// reader takes the file as it is; then one line per cycle: ISO-8601 time, the 16
// temperatures in degrees with one decimal (empty for the error marker or a channel not
// read), and the cycle's response time in milliseconds. The configuration the
// temperatures were measured with goes beside it, in a backup file (sidecarPath).
//
// The column names of a log, named in this one place: for one module (no stations)
// `time,CH1,...,CH16,response ms`; for several the columns of busCsvHeader.
[[nodiscard]] QStringList logColumns(const QList<int>& stations = {});
[[nodiscard]] QString csvHeader();
[[nodiscard]] QString csvLine(const QDateTime& time,
                              const std::array<std::optional<std::uint16_t>, 16>& temperatures,
                              double responseMs);
// The 16 live temperatures among `values` (channel order; absent where not read).
[[nodiscard]] std::array<std::optional<std::uint16_t>, 16> temperaturesOf(
    const RegisterValues& values);
// Those temperatures in degrees (device::temperatureDegrees): nothing where a channel was
// not read or holds the error marker.
[[nodiscard]] std::array<std::optional<double>, 16> degreesOf(
    const std::array<std::optional<std::uint16_t>, 16>& temperatures);

// The log of several modules of one line (`qv52l watch --stations --csv` and the module
// window following its ticked modules): time, the 16 channels of each module in the
// list's order (`S1.CH1`, ..., `S1.CH16`, `S3.CH1`, ...), then each module's response
// time (`S1 ms`, ...). A module that did not answer in a cycle has empty cells there.
[[nodiscard]] QString busCsvHeader(const QList<int>& stations);
struct ModuleCycle {
  bool answered = false;
  std::array<std::optional<std::uint16_t>, 16> temperatures{};
  double responseMs = 0;
};
// One cycle, a module per station of the header, in its order.
[[nodiscard]] QString busCsvLine(const QDateTime& time, const QList<ModuleCycle>& modules);
// The cells of one cycle's line, unquoted, in the order of logColumns: one module is a
// list of one (its line is that of csvLine), several a module per station.
[[nodiscard]] QStringList logValues(const QDateTime& time, const QList<ModuleCycle>& modules);
// Cells as one CSV line, each through csvCell, ended by a line break.
[[nodiscard]] QString csvRow(QStringList cells);
// The configuration beside a bus log: each module's backup (toBackup), or for one that
// did not answer `{"station": N, "status": "missing"}`.
[[nodiscard]] QJsonObject missingModule(int station);
[[nodiscard]] QByteArray busSidecarText(const QList<QJsonObject>& modules);
// A cell as a spreadsheet may not take for a formula: text that begins with =, +, - or @
// gets a leading apostrophe unless it is a number; a cell with a comma, a quote or a line
// break is quoted.
[[nodiscard]] QString csvCell(const QString& text);
// A log file that may already be there, against the header a new log would start with:
// `qv52l watch --csv` and the window's log go on in it (append) only when its first line
// is that header, so that every column keeps its meaning.
// What a log's header says it logs: one module's, the stations of a log of several, or
// neither (other columns).
struct LogColumns {
  bool oneModule = false;
  QList<int> stations;
};
[[nodiscard]] LogColumns columnsOf(const QString& header);
struct ExistingLog {
  bool holdsData = false;         // the file exists and is not empty: it is not replaced unasked
  bool matches = false;           // its first line is the header
  bool endsWithLineBreak = true;  // else its last line was cut short: appending starts anew
  LogColumns columns;             // what its own header logs
  QString error;                  // it could not be read
};
[[nodiscard]] ExistingLog examineLog(const QString& path, const QString& header);
// Whether two configuration files (a sidecar, or what would be written as one) hold the
// same configuration; when they were saved does not count.
[[nodiscard]] bool sameConfiguration(const QByteArray& a, const QByteArray& b);

// The configuration file beside a log: "log.csv" -> "log.module.json"; a name without the
// .csv suffix gets ".module.json" appended ("log" -> "log.module.json").
[[nodiscard]] QString sidecarPath(const QString& csvPath);

}  // namespace qv52l::session
