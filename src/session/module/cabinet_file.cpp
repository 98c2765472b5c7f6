/*
 * Reads, checks and writes the cabinet file, and puts its names on log headers and inventories.
 * parseCabinetFile turns the bytes into JSON, giving the line and column of a syntax fault.
 * fromObject then checks the format and version and walks each module through readStation and
 * readChannel. A Reader carries the wording and the current place, which prefixes each fault; the
 * first fault ends the read and comes back as the variant's text. cabinetFileText writes the file
 * by hand, one channel per line, in a shape the reader accepts back.
 */
#include "session/module/cabinet_file.h"

#include "session/module/module_config.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>

#include <map>

namespace qv52l::session {

namespace {

// The only version read, and the one cabinetFileText writes.
constexpr int kVersion = 1;
constexpr int kChannels = 16;
constexpr int kLastStation = 247;

// Reader and writer share these keys, so that a file written here is read back under the same
// names.
const QString kFormatKey = QStringLiteral("format");
const QString kVersionKey = QStringLiteral("version");
const QString kProjectKey = QStringLiteral("project");
const QString kCabinetKey = QStringLiteral("cabinet");
const QString kModulesKey = QStringLiteral("modules");
const QString kStationKey = QStringLiteral("station");
const QString kIdKey = QStringLiteral("id");
const QString kNameKey = QStringLiteral("name");
const QString kChannelsKey = QStringLiteral("channels");
const QString kChannelKey = QStringLiteral("channel");
const QString kTagKey = QStringLiteral("tag");
const QString kDescriptionKey = QStringLiteral("description");
const QString kSensorKey = QStringLiteral("sensor");
const QString kEnabledKey = QStringLiteral("enabled");

// Reads a file's fields, keeping the first fault with where it is.
class Reader {
 public:
  // Any wording other than Chinese gives English.
  explicit Reader(Wording wording) : chinese_(wording == Wording::Chinese) {}

  [[nodiscard]] QString say(const QString& english, const QString& chinese) const {
    return chinese_ ? chinese : english;
  }
  // Where the reader is ("modules[1]", "station 2", "station 2, channel 3"): named before a
  // fault.
  void enter(const QString& where) { where_ = where; }
  // The %1 markers stay in the returned text for the caller's arg() calls. The place is already
  // spelled out and holds no marker, so arg() fills only the message's markers. In station 2,
  // channel 3 a bad tag reads "station 2, channel 3: ...".
  [[nodiscard]] QString fault(const QString& english, const QString& chinese) const {
    if (where_.isEmpty()) return say(english, chinese);
    return where_ + say(QStringLiteral(": "), QStringLiteral("：")) + say(english, chinese);
  }

  // An optional text field; the fault when it is there and not text.
  [[nodiscard]] std::optional<QString> text(const QJsonObject& object, const QString& key,
                                            QString& into) const {
    const QJsonValue value = object.value(key);
    // An absent or null key leaves `into` as it was and is no fault.
    if (value.isUndefined() || value.isNull()) return std::nullopt;
    if (!value.isString()) {
      return fault(QStringLiteral("\"%1\" must be text, not %2"),
                   QStringLiteral("\"%1\" 必须是文本，不是 %2"))
          .arg(key, jsonValueText(value));
    }
    // The text is trimmed before the check, and `into` already holds it when a control character
    // is then refused. QChar's Other_Control covers line breaks, tabs and the other C0 and C1
    // codes.
    into = value.toString().trimmed();
    // A line break would end a log's header line in the middle of a column's name.
    for (const QChar c : std::as_const(into)) {
      if (c.category() == QChar::Other_Control) {
        return fault(QStringLiteral("\"%1\" holds a line break or a control character"),
                     QStringLiteral("\"%1\" 含有换行符或控制字符"))
            .arg(key);
      }
    }
    return std::nullopt;
  }

  // A required whole number in [low, high].
  [[nodiscard]] std::optional<QString> number(const QJsonObject& object, const QString& key,
                                              int low, int high, int& into) const {
    const QJsonValue value = object.value(key);
    // Unlike text(), a null counts as given: it fails isDouble below and is refused with the
    // accepted range.
    if (value.isUndefined()) {
      return fault(QStringLiteral("\"%1\" is missing"), QStringLiteral("缺少 \"%1\"")).arg(key);
    }
    // A non-number reads as low - 1, below the range, and isDouble still decides, so a number
    // written as text, "2", is refused. The last test turns away fractions: 2.5 casts to 2, which
    // differs.
    const double n = value.toDouble(low - 1.0);
    if (!value.isDouble() || n < low || n > high || n != static_cast<int>(n)) {
      return fault(QStringLiteral("\"%1\" is %2 (accepted: %3..%4)"),
                   QStringLiteral("\"%1\" 为 %2（可接受: %3..%4）"))
          .arg(key, jsonValueText(value))
          .arg(low)
          .arg(high);
    }
    into = static_cast<int>(n);
    return std::nullopt;
  }

 private:
  bool chinese_;
  QString where_;
};

// Where a tag was first seen, to name both places of a tag given twice.
struct TagPlace {
  int station;
  // Kept 1-based as the file numbers channels; channelPlace takes 0-based, hence the - 1 where a
  // fault names it.
  int channel;  // 1..16
};

// Fills the station's slot for one channel object and marks it in `seen`, so that a second object
// with that number is refused. Channels the list leaves out keep an empty tag.
std::optional<QString> readChannel(Reader& reader, const QJsonValue& value, CabinetStation& station,
                                   std::array<bool, kChannels>& seen) {
  if (!value.isObject()) {
    return reader
        .fault(QStringLiteral("a channel must be an object, not %1"),
               QStringLiteral("通道必须是对象，不是 %1"))
        .arg(jsonValueText(value));
  }
  const QJsonObject object = value.toObject();
  int number = 0;
  if (auto error = reader.number(object, kChannelKey, 1, kChannels, number)) return error;
  // number() has already held the channel to 1..16, so number - 1 is a valid index.
  auto& taken = seen[static_cast<std::size_t>(number - 1)];
  if (taken) {
    return reader
        .fault(QStringLiteral("channel %1 is given twice"), QStringLiteral("通道 %1 出现两次"))
        .arg(number);
  }
  taken = true;
  ChannelTag& tag = station.channels[static_cast<std::size_t>(number - 1)];
  // From here on, faults name the channel. A fault in the channel number itself named only the
  // station, which the caller set.
  reader.enter(
      reader.say(QStringLiteral("station %1, channel %2"), QStringLiteral("站地址 %1，通道 %2"))
          .arg(station.station)
          .arg(number));
  if (auto error = reader.text(object, kTagKey, tag.tag)) return error;
  // A tag names a log's column: a comma or a quote would need quoting that a reader of the
  // log's header may not undo.
  if (tag.tag.contains(QLatin1Char(',')) || tag.tag.contains(QLatin1Char('"'))) {
    return reader
        .fault(QStringLiteral("\"tag\" %1 holds a comma or a double quote"),
               QStringLiteral("\"tag\" %1 含有逗号或双引号"))
        .arg(jsonValueText(tag.tag));
  }
  if (auto error = reader.text(object, kDescriptionKey, tag.description)) return error;
  // What the module said is a help to the reader of the file, never a reason to refuse it.
  if (object.value(kSensorKey).isString()) tag.sensor = object.value(kSensorKey).toString();
  if (object.value(kEnabledKey).isBool()) tag.enabled = object.value(kEnabledKey).toBool();
  return std::nullopt;
}

// Reads one module into `station`. Until its number is known, faults name the list place,
// "modules[1]"; after that they name the station.
std::optional<QString> readStation(Reader& reader, const QJsonValue& value, qsizetype index,
                                   CabinetStation& station) {
  const QString place = QStringLiteral("modules[%1]").arg(index);
  reader.enter(place);
  if (!value.isObject()) {
    return reader
        .fault(QStringLiteral("a module must be an object, not %1"),
               QStringLiteral("模块必须是对象，不是 %1"))
        .arg(jsonValueText(value));
  }
  const QJsonObject object = value.toObject();
  if (auto error = reader.number(object, kStationKey, 1, kLastStation, station.station)) {
    return error;
  }
  reader.enter(
      reader.say(QStringLiteral("station %1"), QStringLiteral("站地址 %1")).arg(station.station));
  const QJsonValue id = object.value(kIdKey);
  if (!id.isUndefined() && !id.isNull()) {
    int number = 0;
    // id may be left out, but when given it must be a whole number in 0..65535.
    if (auto error = reader.number(object, kIdKey, 0, 0xFFFF, number)) return error;
    station.id = static_cast<std::uint16_t>(number);
  }
  if (auto error = reader.text(object, kNameKey, station.name)) return error;
  const QJsonValue channels = object.value(kChannelsKey);
  // A module without channels keeps every channel untagged.
  if (channels.isUndefined() || channels.isNull()) return std::nullopt;
  if (!channels.isArray()) {
    return reader
        .fault(QStringLiteral("\"channels\" must be a list, not %1"),
               QStringLiteral("\"channels\" 必须是列表，不是 %1"))
        .arg(jsonValueText(channels));
  }
  std::array<bool, kChannels> seen{};
  for (const auto& channel : channels.toArray()) {
    // Set again for each channel, since readChannel narrows the place to the channel before it
    // returns.
    reader.enter(
        reader.say(QStringLiteral("station %1"), QStringLiteral("站地址 %1")).arg(station.station));
    if (auto error = readChannel(reader, channel, station, seen)) return error;
  }
  return std::nullopt;
}

std::variant<CabinetFile, QString> fromObject(const QJsonObject& top, Wording wording) {
  Reader reader(wording);
  const QJsonValue format = top.value(kFormatKey);
  // A format that is not text reads as empty and fails this test too; a missing one gets its own
  // message.
  if (format.toString() != QLatin1String(kCabinetFormat)) {
    if (format.isUndefined()) {
      return reader
          .say(QStringLiteral("not a cabinet file: \"format\" is missing (a cabinet file says "
                              "\"format\": \"%1\")"),
               QStringLiteral("不是机柜文件：缺少 \"format\"（机柜文件为 \"format\": \"%1\"）"))
          .arg(QLatin1String(kCabinetFormat));
    }
    return reader
        .say(QStringLiteral("not a cabinet file: \"format\" is %1, not \"%2\""),
             QStringLiteral("不是机柜文件：\"format\" 为 %1，不是 \"%2\""))
        .arg(jsonValueText(format), QLatin1String(kCabinetFormat));
  }
  // A version that is not the number 1, including the text "1", is refused. The message shows what
  // was found, or says the version is missing.
  if (top.value(kVersionKey).toInt(-1) != kVersion || !top.value(kVersionKey).isDouble()) {
    return reader
        .say(QStringLiteral("cabinet file version %1 is not supported (this program reads "
                            "version %2)"),
             QStringLiteral("不支持机柜文件版本 %1（本程序读取版本 %2）"))
        .arg(top.contains(kVersionKey)
                 ? jsonValueText(top.value(kVersionKey))
                 : reader.say(QStringLiteral("(missing)"), QStringLiteral("（缺失）")))
        .arg(kVersion);
  }
  CabinetFile file;
  // These faults carry no place, since the reader has entered none yet.
  if (auto error = reader.text(top, kProjectKey, file.project)) return *error;
  if (auto error = reader.text(top, kCabinetKey, file.cabinet)) return *error;
  const QJsonValue modules = top.value(kModulesKey);
  if (!modules.isArray()) {
    return reader.say(QStringLiteral("\"modules\" is missing or not a list"),
                      QStringLiteral("\"modules\" 缺失或不是列表"));
  }
  const QJsonArray list = modules.toArray();
  // Where each station was first listed, so that a duplicate's message names both list places.
  std::map<int, qsizetype> stations;  // station -> index in the list
  std::map<QString, TagPlace> tags;
  for (qsizetype i = 0; i < list.size(); ++i) {
    CabinetStation station;
    if (auto error = readStation(reader, list.at(i), i, station)) return *error;
    if (const auto it = stations.find(station.station); it != stations.end()) {
      return reader
          .say(QStringLiteral("modules[%1]: station %2 is given twice (also modules[%3])"),
               QStringLiteral("modules[%1]：站地址 %2 出现两次（另见 modules[%3]）"))
          .arg(i)
          .arg(station.station)
          .arg(it->second);
    }
    stations.emplace(station.station, i);
    // One tag on two channels would give a log two columns of one name.
    for (int channel = 0; channel < kChannels; ++channel) {
      const QString& tag = station.channels[static_cast<std::size_t>(channel)].tag;
      // Empty tags are not compared, so any number of channels may stay untagged. Tags are
      // compared across every module read so far.
      if (tag.isEmpty()) continue;
      const TagPlace here{station.station, channel + 1};
      // emplace keeps the first place, so the message names the earlier channel first.
      const auto [it, added] = tags.emplace(tag, here);
      if (!added) {
        return reader
            .say(QStringLiteral("tag \"%1\" is given to %2 and to %3"),
                 QStringLiteral("位号 \"%1\" 同时用于 %2 和 %3"))
            .arg(tag, channelPlace(it->second.station, it->second.channel - 1),
                 channelPlace(here.station, here.channel - 1));
      }
    }
    // A station joins the file only after all its checks have passed.
    file.stations.append(std::move(station));
  }
  return file;
}

// Line and column (from 1) of a byte offset into UTF-8 text.
std::pair<int, int> lineAndColumn(const QByteArray& text, qsizetype offset) {
  const QByteArray before = text.left(offset);
  const qsizetype lineStart = before.lastIndexOf('\n') + 1;
  return {static_cast<int>(before.count('\n')) + 1,
          static_cast<int>(QString::fromUtf8(before.mid(lineStart)).size()) + 1};
}

QByteArray compact(const QJsonValue& value) {
  // A one-element list is the shortest way to have Qt write one value as JSON.
  const QByteArray list = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
  // Cutting the first and last byte drops the list's brackets: ["TT-101"] leaves "TT-101", with
  // its quotes and any escapes kept.
  return list.mid(1, list.size() - 2);
}

QByteArray field(const QString& key, const QJsonValue& value) {
  // One JSON member, "tag": "TT-101". The QString key passes through compact as a JSON string.
  return compact(key) + ": " + compact(value);
}

}  // namespace

const CabinetStation* CabinetFile::find(int station) const {
  // A linear scan that returns the first entry with the number; a parsed file holds each station
  // once.
  for (const CabinetStation& entry : stations) {
    if (entry.station == station) return &entry;
  }
  return nullptr;
}

QString CabinetFile::tag(int station, int channel) const {
  const CabinetStation* entry = find(station);
  // An unknown station and a channel outside 0..15 both give empty, as an untagged channel does.
  if (!entry || channel < 0 || channel >= kChannels) return {};
  return entry->channels[static_cast<std::size_t>(channel)].tag;
}

QString CabinetFile::channelName(int station, int channel) const {
  const QString named = tag(station, channel);
  return named.isEmpty() ? channelPlace(station, channel) : named;
}

QString CabinetFile::moduleName(int station) const {
  const CabinetStation* entry = find(station);
  return entry ? entry->name : QString();
}

QList<int> CabinetFile::stationsBesides(const QList<int>& line) const {
  QList<int> besides;
  for (const CabinetStation& entry : stations) {
    if (!line.contains(entry.station)) besides.append(entry.station);
  }
  return besides;
}

QString channelPlace(int station, int channel) {
  // Takes the channel 0-based and prints it 1-based: station 2, channel 0 gives "S2.CH1".
  return QStringLiteral("S%1.CH%2").arg(station).arg(channel + 1);
}

std::variant<CabinetFile, QString> parseCabinetFile(const QByteArray& text, Wording wording) {
  const bool chinese = wording == Wording::Chinese;
  QJsonParseError error;
  const QJsonDocument document = QJsonDocument::fromJson(text, &error);
  if (error.error != QJsonParseError::NoError) {
    // Qt's offset counts bytes of `text`; lineAndColumn turns it into a line and a column.
    const auto [line, column] = lineAndColumn(text, error.offset);
    // Qt's reason is English only: the window gives the place, which is what a person needs.
    if (chinese) return QStringLiteral("不是 JSON：第 %1 行第 %2 列出错").arg(line).arg(column);
    return QStringLiteral("not JSON: %1 at line %2, column %3")
        .arg(error.errorString())
        .arg(line)
        .arg(column);
  }
  // A list is named as such; any other kind is called a value.
  if (!document.isObject()) {
    if (chinese) {
      return QStringLiteral("不是机柜文件：其中是 JSON %1，不是对象")
          .arg(document.isArray() ? QStringLiteral("列表") : QStringLiteral("值"));
    }
    return QStringLiteral("not a cabinet file: it holds a JSON %1, not an object")
        .arg(document.isArray() ? QStringLiteral("list") : QStringLiteral("value"));
  }
  return fromObject(document.object(), wording);
}

std::variant<CabinetFile, QString> readCabinetFile(const QString& path, Wording wording) {
  const bool chinese = wording == Wording::Chinese;
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) {
    return chinese ? QStringLiteral("无法读取 %1").arg(path)
                   : QStringLiteral("cannot read %1: %2").arg(path, file.errorString());
  }
  auto parsed = parseCabinetFile(file.readAll(), wording);
  if (const auto* reason = std::get_if<QString>(&parsed)) {
    // Each reason from the parse gets the path in front, so a fault reads "path: station 2,
    // channel 3: ...".
    return (chinese ? QStringLiteral("%1：%2") : QStringLiteral("%1: %2")).arg(path, *reason);
  }
  return parsed;
}

QStringList taggedColumns(const QStringList& columns, const CabinetFile& tags, int station) {
  QStringList names = columns;
  bool tagged = false;
  for (QString& name : names) {
    // "S2.CH1" in a log of several modules, "CH1" in a log of one.
    int place = station;
    QString channel = name;
    if (name.startsWith(QLatin1Char('S'))) {
      const qsizetype dot = name.indexOf(QLatin1Char('.'));
      bool ok = false;
      // dot > 1 asks for at least one character between S and the dot. A column such as "Status"
      // has no dot, so ok stays false and the column is left as it is.
      place = dot > 1 ? name.mid(1, dot - 1).toInt(&ok) : 0;
      if (!ok) continue;
      channel = name.mid(dot + 1);
    }
    // A name without the S prefix is looked up under `station`, so "CH1" in a one-module log takes
    // that station's tag.
    if (!channel.startsWith(QStringLiteral("CH"))) continue;
    bool ok = false;
    const int number = channel.mid(2).toInt(&ok);
    // "CH0", "CH17" and "CH1x" are left as they are.
    if (!ok || number < 1 || number > kChannels) continue;
    const QString tag = tags.tag(place, number - 1);
    if (tag.isEmpty()) continue;
    name = tag;
    tagged = true;
  }
  // Empty, not the unchanged list, when no column got a tag, so that a caller can tell there is
  // nothing to add.
  return tagged ? names : QStringList();
}

QString taggedLogHeader(const QString& header, const CabinetFile& tags, int station) {
  // Only the split copy is trimmed; the header itself follows the tagged line unchanged. Splitting
  // on bare commas takes no column name to hold one.
  const QStringList names = taggedColumns(header.trimmed().split(QLatin1Char(',')), tags, station);
  return names.isEmpty() ? header : csvRow(names) + header;
}

QJsonObject nameInventory(QJsonObject inventory, const std::optional<CabinetFile>& tags) {
  if (!tags) return inventory;
  // Project and cabinet are set from the file even when they are empty there.
  inventory[kProjectKey] = tags->project;
  inventory[kCabinetKey] = tags->cabinet;
  QJsonArray modules = inventory.value(kModulesKey).toArray();
  for (auto&& entry : modules) {
    QJsonObject module = entry.toObject();
    // A module whose station the file does not list, or lists without a name, keeps the name it
    // had. A missing station reads as 0, which no parsed file holds.
    const QString name = tags->moduleName(module.value(kStationKey).toInt());
    if (name.isEmpty()) continue;
    module[kNameKey] = name;
    // The changed module goes back through the element reference; the whole list then replaces the
    // inventory's own.
    entry = module;
  }
  inventory[kModulesKey] = modules;
  return inventory;
}

QByteArray cabinetFileText(const CabinetFile& file) {
  // Built line by line instead of through QJsonDocument, so that each channel's object stays on
  // one line.
  QByteArrayList lines;
  lines << "{";
  lines << "  " + field(kFormatKey, QLatin1String(kCabinetFormat)) + ",";
  lines << "  " + field(kVersionKey, kVersion) + ",";
  lines << "  " + field(kProjectKey, file.project) + ",";
  lines << "  " + field(kCabinetKey, file.cabinet) + ",";
  lines << "  \"modules\": [";
  for (qsizetype m = 0; m < file.stations.size(); ++m) {
    const CabinetStation& station = file.stations.at(m);
    QByteArrayList head{field(kStationKey, station.station)};
    if (station.id) head << field(kIdKey, *station.id);
    head << field(kNameKey, station.name);
    lines << "    {";
    lines << "      " + head.join(", ") + ",";
    lines << "      \"channels\": [";
    // All 16 channels are written, tagged or not, so that the file shows every slot to fill. id,
    // sensor and enabled are written only when they hold a value.
    for (int channel = 0; channel < kChannels; ++channel) {
      const ChannelTag& tag = station.channels[static_cast<std::size_t>(channel)];
      QByteArrayList cells{field(kChannelKey, channel + 1), field(kTagKey, tag.tag),
                           field(kDescriptionKey, tag.description)};
      if (tag.sensor) cells << field(kSensorKey, *tag.sensor);
      if (tag.enabled) cells << field(kEnabledKey, *tag.enabled);
      // A comma after every element but the last, as JSON requires.
      lines << "        {" + cells.join(", ") + "}" + (channel + 1 < kChannels ? "," : "");
    }
    lines << "      ]";
    lines << QByteArray("    }") + (m + 1 < file.stations.size() ? "," : "");
  }
  lines << "  ]";
  lines << "}";
  // The text ends with a line break.
  return lines.join('\n') + '\n';
}

}  // namespace qv52l::session
