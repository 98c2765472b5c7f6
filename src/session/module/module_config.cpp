/*
 * Converts a module's configuration between raw register words keyed by address and a JSON backup
 * file, and also writes and checks the CSV temperature logs and their JSON sidecars. Writing goes
 * toBackup then backupFileText. Reading goes readBackupFile, then fromBackup, then readValue, with
 * each value checked by fromJson before it enters a RegisterValues. restoreSettings and
 * differences choose what a restore writes and in what order, and readSteps splits a long read
 * into interruptible requests. logColumns is the single source of column names: csvHeader,
 * busCsvHeader and columnsOf all build on it, and logValues fills rows in the same order.
 */
#include "session/module/module_config.h"

#include "device/register_map.h"
#include "device/value_conversions.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <QJsonArray>
#include <QJsonDocument>
#include <QStringList>

#include <algorithm>

namespace qv52l::session {

namespace {

// Only a file whose "format" is exactly this text, and whose version is exactly kVersion, passes
// fromBackup.
const QString kFormat = QStringLiteral("qv52l-module");
constexpr int kVersion = 1;

const QString kFormatKey = QStringLiteral("format");
const QString kVersionKey = QStringLiteral("version");
const QString kSavedKey = QStringLiteral("saved");
const QString kModuleKey = QStringLiteral("module");
const QString kChannelsKey = QStringLiteral("channels");
const QString kChannelKey = QStringLiteral("channel");

// This order is also the key order of the module object in backupFileText, and the order in which
// fromBackup checks the keys, so the first bad key in this order is the one reported.
constexpr std::string_view kModuleBackup[] = {"station", "baud", "parity", "stop-bits", "id"};
constexpr std::string_view kChannelBackup[] = {"enable", "sensor", "offset", "k", "b"};
// Line settings written last, in this order: the module keeps answering at the old ones
// until the station changes at the very end.
constexpr std::string_view kCommRestore[] = {"parity", "stop-bits", "baud", "station"};
// The random ID is the module's own; a backup records it but nothing writes it.
constexpr std::string_view kIdKey = "id";

// Every name in the lists above must be in the settings table; the assertion checks this only in
// builds where Q_ASSERT is active.
const Setting& row(std::string_view name) {
  const Setting* setting = findSetting(name);
  Q_ASSERT_X(setting, "settings table", "a backup setting is missing from the table");
  return *setting;
}

// The names here are ASCII, so Latin-1 gives the JSON key unchanged.
QString key(std::string_view name) {
  return QString::fromLatin1(name.data(), static_cast<qsizetype>(name.size()));
}

// The English text for the command line, or the Chinese one for the window.
QString worded(Wording wording, const QString& english, const QString& chinese) {
  return wording == Wording::Chinese ? chinese : english;
}

// Reads `name` of `object` into `values`; the reason when it is missing or refused.
std::optional<QString> readValue(const QJsonObject& object, std::string_view name, int channel,
                                 const QString& where, RegisterValues& values, Wording wording) {
  const Setting& setting = row(name);
  const QString field = key(name);
  // The reason names the place and the key, e.g. `module: "baud" is missing`.
  if (!object.contains(field)) {
    return worded(wording, QStringLiteral("%1: \"%2\" is missing"),
                  QStringLiteral("%1：缺少 \"%2\""))
        .arg(where, field);
  }
  const QJsonValue value = object.value(field);
  const SettingRef ref{&setting, channel};
  // The ID skips fromJson and accepts any whole JSON number from 0 to 65535: 20994 passes, 3.5
  // fails because it differs from its int part, and the string "7" fails the isDouble test.
  if (name == kIdKey) {
    const double id = value.toDouble(-1);
    if (!value.isDouble() || id < 0 || id > 65535 || id != static_cast<int>(id)) {
      return worded(wording, QStringLiteral("%1: \"%2\" is %3 (accepted: 0..65535)"),
                    QStringLiteral("%1：\"%2\" 为 %3（可接受: 0..65535）"))
          .arg(where, field, jsonValueText(value));
    }
    values.set(ref, static_cast<std::uint16_t>(id));
    return std::nullopt;
  }
  // fromJson gives either the raw register word or a Refusal that carries an English reason and
  // the accepted values.
  const Parsed parsed = fromJson(setting, value);
  if (const auto* refusal = std::get_if<Refusal>(&parsed)) {
    // The table's reason is English; the window names what the setting accepts instead.
    if (wording == Wording::Chinese) {
      return QStringLiteral("%1：\"%2\" 为 %3（可接受: %4）")
          .arg(where, field, jsonValueText(value), refusal->accepted);
    }
    return QStringLiteral("%1: \"%2\" is %3 (%4)")
        .arg(where, field, jsonValueText(value), refusal->reason);
  }
  values.set(ref, std::get<std::uint16_t>(parsed));
  return std::nullopt;
}

}  // namespace

// The map is keyed by register address, so two refs that resolve to one address share one entry,
// and a later set replaces the earlier value.
void RegisterValues::set(const SettingRef& ref, std::uint16_t raw) { values_[ref.address()] = raw; }

std::optional<std::uint16_t> RegisterValues::get(const SettingRef& ref) const {
  const auto it = values_.find(ref.address());
  if (it == values_.end()) return std::nullopt;
  return it->second;
}

bool RegisterValues::contains(const SettingRef& ref) const {
  return values_.count(ref.address()) != 0;
}

// The module settings come first, then the channel settings setting by setting: enable for every
// channel, then sensor for every channel, and so on, 5 + 5 × kChannelCount refs in all.
QList<SettingRef> backupSettings() {
  QList<SettingRef> refs;
  for (const auto name : kModuleBackup) refs.append(SettingRef{&row(name), kNoChannel});
  for (const auto name : kChannelBackup) {
    for (int channel = 0; channel < device::kChannelCount; ++channel) {
      refs.append(SettingRef{&row(name), channel});
    }
  }
  return refs;
}

// The ID is never in the list, because kCommRestore leaves it out; without comm only the channel
// settings are written.
QList<SettingRef> restoreSettings(bool withComm) {
  QList<SettingRef> refs;
  // Setting by setting, channels in order: sixteen differing values of one setting go
  // out as one all-channel write.
  for (const auto name : kChannelBackup) {
    for (int channel = 0; channel < device::kChannelCount; ++channel) {
      refs.append(SettingRef{&row(name), channel});
    }
  }
  if (withComm) {
    for (const auto name : kCommRestore) refs.append(SettingRef{&row(name), kNoChannel});
  }
  return refs;
}

// Module refs are gathered into one step wherever they occur. Channel refs are grouped by
// consecutive runs of the same setting. For backupSettings() this gives six steps: the five module
// settings, then one step per channel setting. A setting that comes back after another one starts
// a new step.
QList<QList<SettingRef>> readSteps(const QList<SettingRef>& refs) {
  QList<QList<SettingRef>> steps;
  QList<SettingRef> module;
  for (const SettingRef& ref : refs) {
    if (ref.channel == kNoChannel) {
      module.append(ref);
    } else if (!steps.isEmpty() && steps.last().first().setting == ref.setting) {
      steps.last().append(ref);
    } else {
      steps.append({ref});
    }
  }
  // Prepending after the loop puts the module step first even when module refs came after channel
  // refs.
  if (!module.isEmpty()) steps.prepend(module);
  return steps;
}

// A setting missing from `values` is left out of the JSON, and fromBackup then refuses such a file
// as having a missing key.
QJsonObject toBackup(const RegisterValues& values, const QDateTime& saved) {
  const auto put = [&values](QJsonObject& object, std::string_view name, int channel) {
    const Setting& setting = row(name);
    if (const auto raw = values.get(SettingRef{&setting, channel})) {
      object.insert(key(name), toJson(setting, *raw));
    }
  };
  QJsonObject module;
  for (const auto name : kModuleBackup) put(module, name, kNoChannel);
  QJsonArray channels;
  for (int channel = 0; channel < device::kChannelCount; ++channel) {
    // Channels are numbered from 1 in the file; fromBackup subtracts 1 to get the index.
    QJsonObject entry{{kChannelKey, channel + 1}};
    for (const auto name : kChannelBackup) put(entry, name, channel);
    channels.append(entry);
  }
  // The time with its offset from UTC, so that a file read elsewhere means the same moment.
  const QDateTime withOffset = saved.toOffsetFromUtc(saved.offsetFromUtc());
  return QJsonObject{{kFormatKey, kFormat},
                     {kVersionKey, kVersion},
                     {kSavedKey, withOffset.toString(Qt::ISODate)},
                     {kModuleKey, module},
                     {kChannelsKey, channels}};
}

namespace {

// A QString passed here becomes a JSON string, so a key comes out quoted and escaped.
QByteArray compact(const QJsonValue& value) {
  // A one-element array is the shortest way to have Qt write a single JSON value.
  const QByteArray array = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
  // The array's brackets are cut off: `["abc"]` becomes `"abc"`.
  return array.mid(1, array.size() - 2);
}

// {"a": 1, "b": 2} with the keys of `order` first, then any others.
QByteArray orderedObject(const QJsonObject& object, const QStringList& order) {
  // Keys outside `order` follow in the order that QJsonObject::keys gives, which is sorted.
  QStringList keys = order;
  for (const QString& key : object.keys()) {
    if (!keys.contains(key)) keys << key;
  }
  QByteArrayList members;
  for (const QString& key : keys) {
    // A key of `order` that the object lacks is skipped, so a partial backup writes no empty
    // members.
    if (object.contains(key)) members << compact(key) + ": " + compact(object.value(key));
  }
  return "{" + members.join(", ") + "}";
}

QStringList names(std::span<const std::string_view> list) {
  QStringList out;
  for (const auto name : list) out << key(name);
  return out;
}

}  // namespace

// Only format, version and saved are copied from the top level, and only when present. "module"
// and "channels" are always written, as {} and [] when absent. Other top-level keys are dropped.
QByteArray backupFileText(const QJsonObject& backup) {
  const QStringList moduleKeys = names(kModuleBackup);
  const QStringList channelKeys = QStringList{kChannelKey} + names(kChannelBackup);
  QByteArrayList lines;
  lines << "{";
  // These lines can always end with a comma, because "module" always follows them.
  for (const QString& top : {kFormatKey, kVersionKey, kSavedKey}) {
    if (backup.contains(top))
      lines << "  " + compact(top) + ": " + compact(backup.value(top)) + ",";
  }
  lines << "  \"module\": " + orderedObject(backup.value(kModuleKey).toObject(), moduleKeys) + ",";
  lines << "  \"channels\": [";
  const QJsonArray channels = backup.value(kChannelsKey).toArray();
  for (qsizetype i = 0; i < channels.size(); ++i) {
    // Every channel line except the last ends with a comma, so the text stays valid JSON.
    lines << "    " + orderedObject(channels.at(i).toObject(), channelKeys) +
                 (i + 1 < channels.size() ? "," : "");
  }
  lines << "  ]";
  lines << "}";
  return lines.join('\n') + '\n';
}

// The checks run in this order: format, version, module object, channels array of exact length,
// then each value. The first failure is returned, and no partial values are ever returned.
std::variant<RegisterValues, QString> fromBackup(const QJsonObject& file, Wording wording) {
  if (file.value(kFormatKey).toString() != kFormat) {
    return worded(wording, QStringLiteral("not a module backup: \"format\" is not \"%1\""),
                  QStringLiteral("不是模块备份：\"format\" 不是 \"%1\""))
        .arg(kFormat);
  }
  // A missing, non-numeric or non-integral version reads as -1 and is refused like any other
  // unsupported number.
  if (file.value(kVersionKey).toInt(-1) != kVersion) {
    return worded(wording,
                  QStringLiteral("backup version %1 is not supported (this program reads "
                                 "version %2)"),
                  QStringLiteral("不支持备份版本 %1（本程序读取版本 %2）"))
        .arg(jsonValueText(file.value(kVersionKey)))
        .arg(kVersion);
  }
  const QJsonValue module = file.value(kModuleKey);
  if (!module.isObject()) {
    return worded(wording, QStringLiteral("\"module\" is missing or not an object"),
                  QStringLiteral("\"module\" 缺失或不是对象"));
  }
  const QJsonValue channels = file.value(kChannelsKey);
  // The array must have exactly kChannelCount entries, but their order is free, because each entry
  // names its own channel.
  if (!channels.isArray() || channels.toArray().size() != device::kChannelCount) {
    return worded(wording, QStringLiteral("\"channels\" must be a list of %1 channels"),
                  QStringLiteral("\"channels\" 必须是 %1 个通道的列表"))
        .arg(device::kChannelCount);
  }

  RegisterValues values;
  for (const auto name : kModuleBackup) {
    if (auto error = readValue(module.toObject(), name, kNoChannel, kModuleKey, values, wording)) {
      return *error;
    }
  }
  // Because the count is exact and duplicates are refused, passing this loop means each channel
  // from 1 to kChannelCount appeared once, so every channel gets its values.
  std::array<bool, device::kChannelCount> seen{};
  const QJsonArray list = channels.toArray();
  for (qsizetype i = 0; i < list.size(); ++i) {
    const QString where = QStringLiteral("channels[%1]").arg(i);
    const QJsonObject entry = list.at(i).toObject();
    // An entry that is not an object reads as empty, and a missing or non-numeric "channel" reads
    // as 0. Both are refused below. The string "3" is refused by the isDouble test even though it
    // converts.
    const int number = entry.value(kChannelKey).toInt(0);
    if (number < 1 || number > device::kChannelCount || !entry.value(kChannelKey).isDouble()) {
      return worded(wording, QStringLiteral("%1: \"channel\" must be a number from 1 to %2"),
                    QStringLiteral("%1：\"channel\" 必须是 1 到 %2 的数字"))
          .arg(where)
          .arg(device::kChannelCount);
    }
    // Two entries with the same number, e.g. two with "channel": 3, are refused at the second one.
    if (seen[static_cast<std::size_t>(number - 1)]) {
      return worded(wording, QStringLiteral("%1: channel %2 appears twice"),
                    QStringLiteral("%1：通道 %2 出现两次"))
          .arg(where)
          .arg(number);
    }
    seen[static_cast<std::size_t>(number - 1)] = true;
    for (const auto name : kChannelBackup) {
      // Value errors are labelled by the channel number, not by the array index: an entry at
      // channels[0] with "channel": 5 reports "channel 5".
      const QString channel =
          worded(wording, QStringLiteral("channel %1"), QStringLiteral("通道 %1")).arg(number);
      if (auto error = readValue(entry, name, number - 1, channel, values, wording)) {
        return *error;
      }
    }
  }
  return values;
}

// Refs absent from `wanted` are skipped. A ref absent from `current` is always reported, with no
// current value.
QList<Difference> differences(const RegisterValues& wanted, const RegisterValues& current,
                              const QList<SettingRef>& order) {
  QList<Difference> result;
  for (const SettingRef& ref : order) {
    const auto want = wanted.get(ref);
    if (!want) continue;
    const auto have = current.get(ref);
    // Compared as the module's values, not as bits: a sensor code is its low byte.
    if (have && sameMeaning(*ref.setting, *have, *want)) continue;
    result.append(Difference{ref, *want, have});
  }
  return result;
}

namespace {

// The time cell of a log line, with its offset from UTC: a log read elsewhere keeps the
// moment.
QString timeCell(const QDateTime& time) {
  return time.toOffsetFromUtc(time.offsetFromUtc()).toString(Qt::ISODateWithMs);
}

void appendTemperatures(QStringList& cells,
                        const std::array<std::optional<std::uint16_t>, 16>& temperatures) {
  // Each module contributes exactly one cell per array entry. toText formats the word only when
  // temperatureDegrees yields degrees; otherwise the cell stays empty.
  const Setting& temperature = row("temperature");
  for (const auto& raw : temperatures) {
    // The error marker stays an empty cell: a number there would be read as a temperature.
    const bool measured = device::temperatureDegrees(raw).has_value();
    cells << (measured ? toText(temperature, *raw) : QString());
  }
}

}  // namespace

// `cells` is taken by value so that each cell can be rewritten in place before joining.
QString csvRow(QStringList cells) {
  for (QString& cell : cells) cell = csvCell(cell);
  return cells.join(QLatin1Char(',')) + QLatin1Char('\n');
}

// With stations {1, 3} the columns are: time, the channel columns of S1, then those of S3, then
// "S1 ms" and "S3 ms". All temperatures come before all response times.
QStringList logColumns(const QList<int>& stations) {
  QStringList columns{QStringLiteral("time")};
  if (stations.isEmpty()) {
    columns << device::channelEntries() << QStringLiteral("response ms");
    return columns;
  }
  for (const int station : stations) {
    for (const QString& channel : device::channelEntries()) {
      columns << QStringLiteral("S%1.%2").arg(station).arg(channel);
    }
  }
  for (const int station : stations) columns << QStringLiteral("S%1 ms").arg(station);
  return columns;
}

// This is the header columnsOf compares a file's last header line with to recognise a one-module
// log.
QString csvHeader() { return csvRow(logColumns()); }

QString csvLine(const QDateTime& time,
                const std::array<std::optional<std::uint16_t>, 16>& temperatures,
                double responseMs) {
  // A one-module line is a bus line with a single answered module, so its cells are time, the
  // temperatures and the response time.
  return csvRow(logValues(time, {{true, temperatures, responseMs}}));
}

std::array<std::optional<std::uint16_t>, 16> temperaturesOf(const RegisterValues& values) {
  std::array<std::optional<std::uint16_t>, 16> raw{};
  const Setting& temperature = row("temperature");
  // The live temperatures are read from the "temperature" setting of channels 0 to 15; a channel
  // not read stays empty.
  for (int ch = 0; ch < 16; ++ch)
    raw[static_cast<std::size_t>(ch)] = values.get({&temperature, ch});
  return raw;
}

std::array<std::optional<double>, 16> degreesOf(
    const std::array<std::optional<std::uint16_t>, 16>& temperatures) {
  std::array<std::optional<double>, 16> degrees{};
  std::transform(temperatures.begin(), temperatures.end(), degrees.begin(),
                 [](const auto& raw) { return device::temperatureDegrees(raw); });
  return degrees;
}

QString busCsvHeader(const QList<int>& stations) { return csvRow(logColumns(stations)); }

QString busCsvLine(const QDateTime& time, const QList<ModuleCycle>& modules) {
  return csvRow(logValues(time, modules));
}

// The cells follow logColumns: every module's temperatures first, then every module's response
// time. A module that did not answer gets an all-empty array and an empty time cell. A time of
// 12.345 ms is written as "12.3".
QStringList logValues(const QDateTime& time, const QList<ModuleCycle>& modules) {
  QStringList cells{timeCell(time)};
  for (const ModuleCycle& module : modules) {
    appendTemperatures(cells, module.answered ? module.temperatures
                                              : std::array<std::optional<std::uint16_t>, 16>{});
  }
  for (const ModuleCycle& module : modules) {
    cells << (module.answered ? QString::number(module.responseMs, 'f', 1) : QString());
  }
  return cells;
}

QJsonObject missingModule(int station) {
  return {{QStringLiteral("station"), station},
          {QStringLiteral("status"), QStringLiteral("missing")}};
}

// The modules are written in the order given, whether each is a backup or a missingModule record.
QByteArray busSidecarText(const QList<QJsonObject>& modules) {
  QJsonArray array;
  for (const QJsonObject& module : modules) array.append(module);
  return QJsonDocument(QJsonObject{{kFormatKey, QStringLiteral("qv52l-bus")},
                                   {kVersionKey, 1},
                                   {QStringLiteral("modules"), array}})
      .toJson(QJsonDocument::Indented);
}

// "-5.2" parses as a number and is left as it is. "=SUM(A1)" becomes "'=SUM(A1)". The apostrophe
// goes on before quoting, so "=a,b" becomes "\"'=a,b\"". Inner quotes are doubled: x"y becomes
// "x""y".
QString csvCell(const QString& text) {
  QString cell = text;
  static const QString kFormulaStart = QStringLiteral("=+-@");
  if (!cell.isEmpty() && kFormulaStart.contains(cell.front()) && !device::parseNumber(cell)) {
    cell.prepend(QLatin1Char('\''));
  }
  if (cell.contains(QLatin1Char(',')) || cell.contains(QLatin1Char('"')) ||
      cell.contains(QLatin1Char('\n')) || cell.contains(QLatin1Char('\r'))) {
    cell = QLatin1Char('"') + cell.replace(QLatin1Char('"'), QStringLiteral("\"\"")) +
           QLatin1Char('"');
  }
  return cell;
}

// A missing or empty file keeps all the defaults: no data, no match, and a line break at the end.
ExistingLog examineLog(const QString& path, const QString& header) {
  ExistingLog log;
  QFile file(path);
  if (!file.exists() || file.size() == 0) return log;
  log.holdsData = true;
  if (!file.open(QIODevice::ReadOnly)) {
    log.error = file.errorString();
    return log;
  }
  // A log named with tags has two header lines: both must be the same.
  QString first;
  // As many lines are read as the expected header has line breaks, at least one. A header with a
  // tag line, "tags\ncolumns\n", reads two lines. The comparison includes their line breaks.
  for (qsizetype line = 0; line < std::max<qsizetype>(header.count(QLatin1Char('\n')), 1); ++line) {
    first += QString::fromUtf8(file.readLine());
  }
  log.matches = first == header;
  // The file holds data here, so size() - 1 is a valid position for its last byte.
  if (file.seek(file.size() - 1)) log.endsWithLineBreak = file.read(1) == "\n";
  // The columns come from the file's own header, even when it differs from `header`.
  log.columns = columnsOf(first);
  return log;
}

LogColumns columnsOf(const QString& header) {
  // The columns are named by places on the header's last line; a line of tags may be before.
  const QStringList headerLines = header.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
  // The line break is put back because csvHeader and busCsvHeader both end with one.
  const QString last = headerLines.isEmpty() ? QString() : headerLines.last() + QLatin1Char('\n');
  LogColumns columns;
  if (last == csvHeader()) {
    columns.oneModule = true;
    return columns;
  }
  // A bus log names its modules in its first columns: S1.CH1, ..., S1.CH16, S3.CH1, ...
  const QStringList cells = last.trimmed().split(QLatin1Char(','));
  QList<int> stations;
  // The station is taken from every 16th cell, starting after "time": cells[1] "S1.CH1", cells[17]
  // "S3.CH1". Reading stops at the first cell not shaped like "S<n>.CH1", such as "S1 ms".
  for (qsizetype i = 1; i < cells.size(); i += 16) {
    const QString& cell = cells[i];
    if (!cell.startsWith(QLatin1Char('S')) || !cell.endsWith(QStringLiteral(".CH1"))) break;
    bool ok = false;
    // For "S12.CH1", which is 7 characters, mid(1, 2) gives "12".
    const int station = cell.mid(1, cell.size() - 5).toInt(&ok);
    if (!ok) break;
    stations.append(station);
  }
  // The whole header is rebuilt from the stations found and must match exactly, so a line that
  // only starts like a bus header gives neither kind.
  if (!stations.isEmpty() && busCsvHeader(stations) == last) columns.stations = stations;
  return columns;
}

bool sameConfiguration(const QByteArray& a, const QByteArray& b) {
  // The top-level "saved" is removed, and so is the "saved" of each entry of a "modules" array, so
  // that two sidecars written at different times still compare equal.
  const auto undated = [](const QByteArray& text) {
    QJsonObject top = QJsonDocument::fromJson(text).object();
    top.remove(kSavedKey);
    QJsonArray modules = top.value(QStringLiteral("modules")).toArray();
    for (auto&& module : modules) {
      QJsonObject entry = module.toObject();
      entry.remove(kSavedKey);
      module = entry;
    }
    if (!modules.isEmpty()) top.insert(QStringLiteral("modules"), modules);
    return top;
  };
  const QJsonObject left = undated(a);
  // Text that is not a JSON object, or is an empty object, is never the same as anything, even
  // identical text.
  return !left.isEmpty() && left == undated(b);
}

QString sidecarPath(const QString& csvPath) {
  static const QString kCsv = QStringLiteral(".csv");
  // The suffix test ignores case: "Run.CSV" becomes "Run.module.json".
  const QString stem =
      csvPath.endsWith(kCsv, Qt::CaseInsensitive) ? csvPath.chopped(kCsv.size()) : csvPath;
  return stem + QStringLiteral(".module.json");
}

QString jsonValueText(const QJsonValue& value) {
  if (value.isString()) return QStringLiteral("\"%1\"").arg(value.toString());
  if (value.isBool()) return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
  // Seventeen significant digits show the double exactly as stored: 0.1 prints as
  // 0.10000000000000001.
  if (value.isDouble()) return QString::number(value.toDouble(), 'g', 17);
  if (value.isNull()) return QStringLiteral("null");
  if (value.isArray()) return QStringLiteral("[...]");
  return QStringLiteral("{...}");
}

// The saved time is copied as the file's own text, and is empty when the key is absent or not a
// string. Every reason is prefixed with the path.
std::variant<BackupFile, QString> readBackupFile(const QString& path, Wording wording) {
  const bool chinese = wording == Wording::Chinese;
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) {
    // The system's own reason is English: the window says what it can in its language.
    return chinese ? QStringLiteral("无法读取 %1").arg(path)
                   : QStringLiteral("cannot read %1: %2").arg(path, file.errorString());
  }
  QJsonParseError error;
  const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &error);
  if (error.error != QJsonParseError::NoError) {
    if (chinese)
      return QStringLiteral("%1 不是 JSON（第 %2 字节出错）").arg(path).arg(error.offset);
    return QStringLiteral("%1 is not JSON: %2 (at byte %3)")
        .arg(path, error.errorString())
        .arg(error.offset);
  }
  // Parsed, but a list or a bare value: say what it holds, not that nothing went wrong.
  if (!document.isObject()) {
    if (chinese) {
      return QStringLiteral("%1 不是模块备份：其中是 JSON %2，不是对象")
          .arg(path, document.isArray() ? QStringLiteral("列表") : QStringLiteral("值"));
    }
    return QStringLiteral("%1 is not a module backup: it holds a JSON %2, not an object")
        .arg(path, document.isArray() ? QStringLiteral("list") : QStringLiteral("value"));
  }
  auto parsed = fromBackup(document.object(), wording);
  if (const auto* reason = std::get_if<QString>(&parsed)) {
    return worded(wording, QStringLiteral("%1: %2"), QStringLiteral("%1：%2")).arg(path, *reason);
  }
  return BackupFile{std::get<RegisterValues>(std::move(parsed)),
                    document.object().value(kSavedKey).toString()};
}

// The station is padded to at least three digits: station 17 gives "S017", station 1234 stays
// "S1234". The day is written as yyyyMMdd.
QString backupFileName(int station, std::uint16_t id, const QDate& day) {
  return QStringLiteral("S%1-QV52L-%2-%3.json")
      .arg(station, 3, 10, QLatin1Char('0'))
      .arg(id)
      .arg(day.toString(QStringLiteral("yyyyMMdd")));
}

QString freeBackupPath(const QString& folder, int station, std::uint16_t id, const QDate& day) {
  const QDir dir(folder);
  const QString name = backupFileName(station, id, day);
  QString path = dir.filePath(name);
  for (int n = 2; QFileInfo::exists(path); ++n) {
    // chopped(5) removes ".json", so the candidates run "...-2.json", "...-3.json" until a name is
    // free.
    path = dir.filePath(name.chopped(5) + QStringLiteral("-%1.json").arg(n));
  }
  return path;
}

// The saved time keeps its UTC offset, as in toBackup.
QJsonObject busInventory(const QDateTime& saved, const QString& port, const QJsonArray& modules) {
  return {{kFormatKey, QStringLiteral("qv52l-bus")},
          {kVersionKey, 1},
          {kSavedKey, saved.toOffsetFromUtc(saved.offsetFromUtc()).toString(Qt::ISODate)},
          {QStringLiteral("port"), port},
          {QStringLiteral("modules"), modules}};
}

// A file that cannot be opened, or whose content is not a JSON object, is never a bus file.
bool isBusFile(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return false;
  return QJsonDocument::fromJson(file.readAll()).object().value(kFormatKey).toString() ==
         QStringLiteral("qv52l-bus");
}

// Entries whose status is not "saved", or that have no file name, are skipped. A bad name, a bad
// station or an unreadable backup ends the whole read with its reason. An inventory that yields no
// module is refused too.
std::variant<QList<CabinetModule>, QString> readCabinet(const QString& path, Wording wording) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) {
    return wording == Wording::Chinese
               ? QStringLiteral("无法读取 %1").arg(path)
               : QStringLiteral("cannot read %1: %2").arg(path, file.errorString());
  }
  const QJsonObject top = QJsonDocument::fromJson(file.readAll()).object();
  if (top.value(kFormatKey).toString() != QStringLiteral("qv52l-bus") ||
      !top.value(QStringLiteral("modules")).isArray()) {
    return worded(wording, QStringLiteral("%1 is not a bus backup's inventory (bus.json)"),
                  QStringLiteral("%1 不是总线备份的清单（bus.json）"))
        .arg(path);
  }
  const QDir folder = QFileInfo(path).absoluteDir();
  QList<CabinetModule> modules;
  for (const auto& value : top.value(QStringLiteral("modules")).toArray()) {
    const QJsonObject entry = value.toObject();
    const QString name = entry.value(QStringLiteral("file")).toString();
    if (entry.value(QStringLiteral("status")).toString() != QStringLiteral("saved") ||
        name.isEmpty()) {
      continue;
    }
    // Only a file beside the inventory: a name from the file never leads elsewhere.
    if (name != QFileInfo(name).fileName() || name == QStringLiteral("..")) {
      return worded(wording, QStringLiteral("%1: \"%2\" is not a file name in its folder"),
                    QStringLiteral("%1：\"%2\" 不是同一文件夹中的文件名"))
          .arg(path, name);
    }
    CabinetModule module;
    module.station = entry.value(QStringLiteral("station")).toInt();
    if (module.station < device::kMinStation || module.station > device::kMaxStation) {
      return worded(wording, QStringLiteral("%1: station %2 is no station"),
                    QStringLiteral("%1：站地址 %2 无效"))
          .arg(path)
          .arg(module.station);
    }
    const QJsonValue id = entry.value(QStringLiteral("id"));
    // A non-numeric ID leaves the ID unset rather than zero.
    if (id.isDouble()) module.id = static_cast<std::uint16_t>(id.toInt());
    // The path is resolved against the inventory's own folder, not the working directory.
    module.file = folder.filePath(name);
    auto read = readBackupFile(module.file, wording);
    if (const auto* why = std::get_if<QString>(&read)) return *why;
    module.values = std::get<BackupFile>(std::move(read)).values;
    modules.append(std::move(module));
  }
  if (modules.isEmpty()) {
    return worded(wording, QStringLiteral("%1 lists no saved module"),
                  QStringLiteral("%1 中没有已保存的模块"))
        .arg(path);
  }
  return modules;
}

}  // namespace qv52l::session
