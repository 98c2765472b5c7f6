#include "ui/module/trend_log.h"

#include <QDateTime>
#include <QFile>

#include <charconv>
#include <cmath>
#include <limits>
#include <optional>
#include <string_view>

namespace qv52l::ui {

namespace {

const QString kForeign = QStringLiteral(
    "第 1 行不是温度记录的列标题（应为 time,CH1,…,CH16,response ms，多个模块时为 "
    "time,S1.CH1,…,S1.CH16,…）");
const QString kNoSamples = QStringLiteral("记录中没有数据行");
const QString kCellCount = QStringLiteral("第 %1 行有 %2 列，列标题有 %3 列");
const QString kBadTime = QStringLiteral("第 %1 行的时间无法识别：“%2”");
const QString kBackwards = QStringLiteral("第 %1 行的时间早于上一行");
const QString kBadNumber = QStringLiteral("第 %1 行第 %2 列（%3）不是数值：“%4”");
const QString kCannotRead = QStringLiteral("无法读取 %1：%2");

QString text(std::string_view view) {
  return QString::fromUtf8(view.data(), static_cast<qsizetype>(view.size()));
}

std::vector<std::string_view> cells(std::string_view line) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  for (;;) {
    const std::size_t comma = line.find(',', start);
    out.push_back(line.substr(start, comma == std::string_view::npos ? comma : comma - start));
    if (comma == std::string_view::npos) return out;
    start = comma + 1;
  }
}

std::optional<int> digits(std::string_view text, std::size_t at, std::size_t count) {
  if (at + count > text.size()) return std::nullopt;
  int value = 0;
  for (std::size_t i = at; i < at + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
    value = value * 10 + (text[i] - '0');
  }
  return value;
}

// Days since 1970-01-01 of a civil date (proleptic Gregorian).
long long daysFromCivil(int year, int month, int day) {
  year -= month <= 2 ? 1 : 0;
  const int era = (year >= 0 ? year : year - 399) / 400;
  const int yearOfEra = year - era * 400;
  const int dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const int dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  return static_cast<long long>(era) * 146097 + dayOfEra - 719468;
}

// The time of a log line: what the writers put there is
// `YYYY-MM-DDTHH:MM:SS[.mmm](Z|+HH:MM|-HH:MM)`, taken apart by hand because a day of
// lines through the general parser costs most of a second. Anything else ISO-8601 goes to
// the general parser (a time without an offset is local time).
std::optional<double> parseTime(std::string_view cell) {
  const auto year = digits(cell, 0, 4);
  const auto month = digits(cell, 5, 2);
  const auto day = digits(cell, 8, 2);
  const auto hour = digits(cell, 11, 2);
  const auto minute = digits(cell, 14, 2);
  const auto second = digits(cell, 17, 2);
  if (year && month && day && hour && minute && second && cell[4] == '-' && cell[7] == '-' &&
      cell[10] == 'T' && cell[13] == ':' && cell[16] == ':' && *month >= 1 && *month <= 12 &&
      *day >= 1 && *day <= 31 && *hour < 24 && *minute < 60 && *second < 60) {
    std::size_t at = 19;
    int millis = 0;
    if (at < cell.size() && cell[at] == '.') {
      const auto ms = digits(cell, at + 1, 3);
      if (ms) {
        millis = *ms;
        at += 4;
      } else {
        at = 0;  // another precision: the general parser
      }
    }
    std::optional<int> offsetMinutes;
    if (at == cell.size() - 1 && cell[at] == 'Z') {
      offsetMinutes = 0;
    } else if (at != 0 && at + 6 == cell.size() && (cell[at] == '+' || cell[at] == '-') &&
               cell[at + 3] == ':') {
      const auto h = digits(cell, at + 1, 2);
      const auto m = digits(cell, at + 4, 2);
      if (h && m) offsetMinutes = (cell[at] == '-' ? -1 : 1) * (*h * 60 + *m);
    }
    if (offsetMinutes) {
      const long long seconds = daysFromCivil(*year, *month, *day) * 86'400LL + *hour * 3600LL +
                                *minute * 60LL + *second - *offsetMinutes * 60LL;
      return static_cast<double>(seconds * 1000LL + millis);
    }
  }
  const QDateTime time = QDateTime::fromString(text(cell), Qt::ISODateWithMs);
  if (!time.isValid()) return std::nullopt;
  return static_cast<double>(time.toMSecsSinceEpoch());
}

// A cell as a number, empty for an empty cell; nothing when it is not a number.
std::optional<std::optional<double>> parseValue(std::string_view cell) {
  if (cell.empty()) return std::optional<double>{};
  double value = 0;
  const auto [end, error] = std::from_chars(cell.data(), cell.data() + cell.size(), value);
  if (error != std::errc{} || end != cell.data() + cell.size() || !std::isfinite(value)) {
    return std::nullopt;
  }
  return std::optional<double>{value};
}

// "CH7" -> 7; "S12.CH7" -> station 12 and channel 7.
struct Column {
  int station = 0;
  int channel = 0;
};
std::optional<Column> channelColumn(std::string_view name) {
  Column column;
  if (name.size() > 1 && name[0] == 'S') {
    const std::size_t dot = name.find('.');
    if (dot == std::string_view::npos) return std::nullopt;
    const auto [end, error] = std::from_chars(name.data() + 1, name.data() + dot, column.station);
    if (error != std::errc{} || end != name.data() + dot || column.station < 1 ||
        column.station > 247) {
      return std::nullopt;
    }
    name.remove_prefix(dot + 1);
  }
  if (name.size() < 3 || name.substr(0, 2) != "CH") return std::nullopt;
  const auto [end, error] =
      std::from_chars(name.data() + 2, name.data() + name.size(), column.channel);
  if (error != std::errc{} || end != name.data() + name.size()) return std::nullopt;
  return column;
}

std::string_view lineAt(std::string_view all, std::size_t& pos) {
  const std::size_t newline = all.find('\n', pos);
  std::string_view line =
      all.substr(pos, newline == std::string_view::npos ? newline : newline - pos);
  pos = newline == std::string_view::npos ? all.size() : newline + 1;
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

// The modules and channel columns of a header line into `log`; where its channel columns
// end. Nothing when the line is no log's header.
std::optional<std::size_t> readHeader(const std::vector<std::string_view>& header, TrendLog& log) {
  // time, then whole groups of CH1..CH16 (of one module, or of modules S1, S2, ...), then
  // the response times.
  if (header.empty() || header[0] != "time") return std::nullopt;
  std::size_t column = 1;
  while (column < header.size()) {
    const auto first = channelColumn(header[column]);
    if (!first) break;
    // One module's columns stand alone; modules' columns all name their station.
    if (first->channel != 1 ||
        (!log.stations.isEmpty() && (first->station == 0 || log.stations.first() == 0))) {
      return std::nullopt;
    }
    for (int ch = 1; ch <= TrendLog::kChannels; ++ch, ++column) {
      const auto next = column < header.size() ? channelColumn(header[column]) : std::nullopt;
      if (!next || next->station != first->station || next->channel != ch) return std::nullopt;
    }
    if (log.stations.contains(first->station)) return std::nullopt;
    log.stations << first->station;
    log.modules << (first->station == 0 ? QString() : QStringLiteral("S%1").arg(first->station));
    if (first->station == 0) break;
  }
  const std::size_t channelEnd = column;
  if (log.modules.isEmpty() || channelEnd == header.size()) return std::nullopt;
  for (std::size_t i = channelEnd; i < header.size(); ++i) {
    // "response ms" for one module, "S1 ms", "S2 ms", ... for several.
    if (!header[i].ends_with("ms")) return std::nullopt;
  }
  return channelEnd;
}

// A tag as the log's cell holds it: without the apostrophe that keeps a spreadsheet from
// taking it for a formula.
QString tagOf(std::string_view cell) {
  if (cell.size() > 1 && cell[0] == '\'' &&
      std::string_view("=+-@").find(cell[1]) != std::string_view::npos) {
    cell.remove_prefix(1);
  }
  return text(cell);
}

}  // namespace

std::variant<TrendLog, QString> parseTrendLog(const QByteArray& bytes) {
  std::string_view all(bytes.constData(), static_cast<std::size_t>(bytes.size()));
  if (all.substr(0, 3) == "\xEF\xBB\xBF") all.remove_prefix(3);  // a spreadsheet's mark
  std::size_t pos = 0;
  std::vector<std::string_view> header = cells(lineAt(all, pos));
  TrendLog log;
  int lineNumber = 1;
  auto channelEnd = readHeader(header, log);
  if (!channelEnd) {
    // A line of tags first: the header proper is the second line, of as many columns.
    std::size_t next = pos;
    const std::vector<std::string_view> names = std::move(header);
    header = cells(lineAt(all, next));
    log = TrendLog{};
    channelEnd = names.size() == header.size() ? readHeader(header, log) : std::nullopt;
    if (!channelEnd) return kForeign;
    pos = next;
    lineNumber = 2;
    log.tags.resize(static_cast<std::size_t>(log.modules.size()));
    for (std::size_t i = 1; i < *channelEnd; ++i) {
      if (names[i] == header[i]) continue;
      log.tags[(i - 1) / TrendLog::kChannels][(i - 1) % TrendLog::kChannels] = tagOf(names[i]);
    }
  }
  log.curves.resize(static_cast<std::size_t>(log.modules.size()));

  const auto columnName = [&header](std::size_t i) { return text(header[i]); };
  std::optional<double> previous;
  std::vector<std::string_view> row;
  while (pos < all.size()) {
    ++lineNumber;
    const std::string_view line = lineAt(all, pos);
    if (line.empty()) continue;  // the blank line a file may end with
    row = cells(line);
    if (row.size() != header.size()) {
      return kCellCount.arg(lineNumber).arg(row.size()).arg(header.size());
    }
    const auto time = parseTime(row[0]);
    if (!time) return kBadTime.arg(lineNumber).arg(text(row[0]));
    if (previous && *time < *previous) return kBackwards.arg(lineNumber);
    previous = time;
    for (std::size_t i = 1; i < row.size(); ++i) {
      const auto value = parseValue(row[i]);
      if (!value) {
        return kBadNumber.arg(lineNumber).arg(i + 1).arg(columnName(i), text(row[i]));
      }
      if (i >= *channelEnd) continue;
      const std::size_t index = i - 1;
      std::vector<QPointF>& curve =
          log.curves[index / TrendLog::kChannels][index % TrendLog::kChannels];
      if (*value) {
        curve.emplace_back(*time, **value);
      } else if (!curve.empty() && !std::isnan(curve.back().y())) {
        // An empty cell (a missed cycle, an error marker) breaks the line, once per run.
        curve.emplace_back(*time, std::numeric_limits<double>::quiet_NaN());
      }
    }
    ++log.rows;
  }
  if (log.rows == 0) return kNoSamples;
  return log;
}

std::variant<TrendLog, QString> readTrendLog(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return kCannotRead.arg(path, file.errorString());
  return parseTrendLog(file.readAll());
}

}  // namespace qv52l::ui
