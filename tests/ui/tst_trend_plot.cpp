// The trend plot: logs read back (the parser on small texts, then into the plot with the
// configuration beside them), zoom and pan, and the curves of several modules grouped.

#include "ui_test_support.h"

#include "serial/port_map.h"
#include "session/module/cabinet_file.h"
#include "session/module/module_config.h"
#include "ui/file_dialogs.h"
#include "ui/module/module_window.h"
#include "ui/module/module_window_texts.h"
#include "ui/module/monitor_pane.h"
#include "ui/module/trend_buffer.h"
#include "ui/module/trend_legend.h"
#include "ui/module/trend_log.h"
#include "ui/module/trend_log_file.h"
#include "ui/module/trend_plot.h"
#include "ui/module/window_status_bar.h"

#include <QClipboard>
#include <QDateTime>
#include <QDateTimeAxis>
#include <QFile>
#include <QGraphicsTextItem>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLegend>
#include <QLegendMarker>
#include <QLineSeries>
#include <QMenu>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QValueAxis>
#include <QWheelEvent>

#include <cmath>
#include <limits>

using namespace qv52l;

namespace {

const QByteArray kHeader =
    "time,CH1,CH2,CH3,CH4,CH5,CH6,CH7,CH8,CH9,CH10,CH11,CH12,CH13,CH14,CH15,CH16,response ms\n";

// A line of a one-module log: CH1 and CH2 as given, the other channels empty.
QByteArray line(const char* time, const char* ch1, const char* ch2 = "") {
  return QByteArray(time) + ',' + ch1 + ',' + ch2 + QByteArray(14, ',') + ",12.5\n";
}

// Tags for the bus log's S7.CH2 and S7.CH16: the first needs keeping from a spreadsheet's
// formulas.
session::CabinetFile busTags() {
  session::CabinetFile tags;
  session::CabinetStation station;
  station.station = 7;
  station.channels[1].tag = QStringLiteral("=TT-702");
  station.channels[15].tag = QStringLiteral("TT-716");
  tags.stations = {station};
  return tags;
}

QByteArray busHeader() {
  QByteArray header = "time";
  for (const int station : {3, 7}) {
    for (int ch = 1; ch <= 16; ++ch)
      header += QStringLiteral(",S%1.CH%2").arg(station).arg(ch).toLatin1();
  }
  return header + ",S3 ms,S7 ms\n";
}

// A one-module log of `seconds` lines from 2026-03-01 08:00:00 UTC, CH1 counting up by a
// tenth a second from 20.0.
QByteArray longLog(int seconds) {
  QByteArray text = kHeader;
  const QDateTime start(QDate(2026, 3, 1), QTime(8, 0), Qt::UTC);
  for (int s = 0; s < seconds; ++s) {
    text += line(start.addSecs(s).toString(Qt::ISODateWithMs).toLatin1(),
                 QByteArray::number(20.0 + s * 0.1, 'f', 1), "30.0");
  }
  return text;
}

constexpr double kStartMs = 1772352000000.0;  // 2026-03-01T08:00:00Z

// A cabinet of `modules` modules with `seconds` samples each: module m's CH c reads
// 20 + 2m + c/10, so every module's curves lie in a band of their own.
void fillCabinet(ui::TrendPlot& plot, int modules, int seconds) {
  QStringList names;
  for (int m = 0; m < modules; ++m) names << QStringLiteral("S%1").arg(m + 1);
  plot.setModules(names);
  plot.setPaused(true);
  for (int s = 0; s < seconds; ++s) {
    for (int m = 0; m < modules; ++m) {
      ui::TrendPlot::Sample values;
      for (int ch = 0; ch < 16; ++ch) values[static_cast<std::size_t>(ch)] = 20 + 2 * m + ch / 10.0;
      plot.addModuleSample(m, kStartMs + s * 1000.0, values);
    }
  }
  plot.setPaused(false);
  plot.refresh();
}

// The cabinet in a plot on screen (mouse events and the read-out's box need its layout).
bool showCabinet(ui::TrendPlot& plot, int modules, int seconds) {
  plot.resize(900, 500);
  plot.show();
  if (!QTest::qWaitForWindowExposed(&plot)) return false;
  fillCabinet(plot, modules, seconds);
  return true;
}

// The texts the chart draws as axis labels.
QStringList axisLabels(const ui::TrendPlot& plot) {
  QStringList labels;
  for (QGraphicsItem* item : plot.scene()->items()) {
    if (auto* text = dynamic_cast<QGraphicsTextItem*>(item); text && text->isVisible()) {
      labels << text->toPlainText();
    }
  }
  return labels;
}

// The reason of a refused result, for a failure's message (empty when it was taken).
template <typename T>
QString why(const std::variant<T, QString>& result) {
  const QString* text = std::get_if<QString>(&result);
  return text ? *text : QString();
}

// An hour's log in a plot on screen (mouse and wheel events need its layout).
bool showHourOnScreen(ui::TrendPlot& plot) {
  plot.resize(800, 400);
  plot.show();
  if (!QTest::qWaitForWindowExposed(&plot)) return false;
  plot.showLog(std::get<ui::TrendLog>(ui::parseTrendLog(longLog(3600))));
  return true;
}

double ms(const QDateTime& time) { return static_cast<double>(time.toMSecsSinceEpoch()); }

// What a line through the samples shows, found the plain way: a scan of every sample in
// the range, per pixel column its first, lowest, highest and last (the earliest of equal
// values; a gap is never the lowest or highest while the column has a value), in time
// order, with the nearest sample outside on each side.
QList<QPointF> scannedForWidth(const std::vector<QPointF>& samples, double fromMs, double toMs,
                               int columns) {
  QList<QPointF> picked;
  std::size_t i = 0;
  while (i < samples.size() && samples[i].x() < fromMs) ++i;
  if (i > 0) picked.append(samples[i - 1]);
  const double width = (toMs - fromMs) / columns;
  while (i < samples.size() && samples[i].x() <= toMs) {
    const double edge = fromMs + (std::floor((samples[i].x() - fromMs) / width) + 1) * width;
    std::size_t low = i;
    std::size_t high = i;
    std::size_t last = i;
    const std::size_t first = i;
    for (++i; i < samples.size() && samples[i].x() <= toMs && samples[i].x() < edge; ++i) {
      last = i;
      // A gap (NaN) has no value: the lowest and highest are of the values.
      const double y = samples[i].y();
      if (std::isnan(y)) continue;
      if (std::isnan(samples[low].y()) || y < samples[low].y()) low = i;
      if (std::isnan(samples[high].y()) || y > samples[high].y()) high = i;
    }
    std::size_t previous = samples.size();
    for (const std::size_t pick : {first, std::min(low, high), std::max(low, high), last}) {
      if (pick != previous) picked.append(samples[pick]);
      previous = pick;
    }
  }
  if (i < samples.size()) picked.append(samples[i]);
  // Of a run of three or more equal values only the ends.
  QList<QPointF> kept;
  for (const QPointF& point : std::as_const(picked)) {
    const qsizetype n = kept.size();
    if (n >= 2 && kept[n - 1].y() == point.y() && kept[n - 2].y() == point.y()) {
      kept[n - 1] = point;
    } else {
      kept.append(point);
    }
  }
  return kept;
}

}  // namespace

class TestTrendPlot : public QObject {
  Q_OBJECT

 private slots:
  void parsesLogs_data();
  void parsesLogs();
  void readsTheValuesAndTimes();
  void reductionMatchesAScan_data();
  void reductionMatchesAScan();
  void gapsBreakTheLine();
  void spikeIsDrawnAndReadAtEveryZoom_data();
  void spikeIsDrawnAndReadAtEveryZoom();
  void loadedLogShowsCursorAndLegend();
  void wheelZoomsAboutThePointerAndResets();
  void dragPans();
  void refusedLogLeavesThePlotAlone();
  void moduleLegendHidesItsCurvesAtOnce();
  void windowOpensLogsAndResetsZoom();
  void cabinetCursorStaysOnThePlot();
  void clickCopiesEveryModule();
  void axisLabelsAreWhole_data();
  void axisLabelsAreWhole();
  void legendHintOnlyOverTheLegend();
  void wholeModulesAndChannelsAtOnce();

 private:
  QString write(const QString& name, const QByteArray& text) {
    const QString path = dir_.filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly)) qFatal("cannot write the fixture");
    file.write(text);
    return path;
  }
  QTemporaryDir dir_;
};

void TestTrendPlot::parsesLogs_data() {
  QTest::addColumn<QByteArray>("text");
  QTest::addColumn<QString>("error");  // a part of the message; empty: read
  QTest::addColumn<QStringList>("modules");
  QTest::addColumn<int>("rows");

  const QByteArray good = kHeader + line("2026-03-01T08:00:00.000Z", "20.5", "21.0") +
                          line("2026-03-01T08:00:01.000Z", "", "21.1");
  QTest::newRow("command line's log") << good << QString() << QStringList{QString()} << 2;
  QTest::newRow("crlf, a blank last line, a mark in front")
      << QByteArray("\xEF\xBB\xBF") + QByteArray(good).replace('\n', "\r\n") + "\r\n"
      << QString() << QStringList{QString()} << 2;
  // The window writes through the same functions as the command line.
  const QDateTime time(QDate(2026, 3, 1), QTime(9, 30), Qt::OffsetFromUTC, 3600);
  std::array<std::optional<std::uint16_t>, 16> raw{};
  raw[0] = 215;
  raw[5] = static_cast<std::uint16_t>(-35);
  QTest::newRow("window's log")
      << (session::csvHeader() + session::csvLine(time, raw, 8.25)).toUtf8() << QString()
      << QStringList{QString()} << 1;
  QByteArray bus = busHeader() + "2026-03-01T08:00:00.000+08:00" + QByteArray(32, ',') + ",5,";
  bus.insert(busHeader().size() + 29 + 1, "19.5");
  QTest::newRow("bus log") << bus + "\n" << QString() << QStringList{"S3", "S7"} << 1;

  const QByteArray tagged =
      session::taggedLogHeader(QString::fromUtf8(busHeader()), busTags()).toUtf8();
  QTest::newRow("bus log with a line of tags") << tagged + bus.mid(busHeader().size()) + "\n"
                                               << QString() << QStringList{"S3", "S7"} << 1;
  QTest::newRow("a line of tags without its header")
      << tagged.left(tagged.indexOf('\n') + 1) + bus.mid(busHeader().size()) + "\n"
      << "第 1 行" << QStringList{} << 0;
  QTest::newRow("a line of tags of other columns")
      << QByteArray("time,TT-1\n") + kHeader + line("2026-03-01T08:00:00Z", "20.0") << "第 1 行"
      << QStringList{} << 0;
  QTest::newRow("bad number on line 3 after a line of tags")
      << tagged + bus.mid(busHeader().size()).replace("19.5", "x") + "\n"
      << "第 3 行第 2 列（S3.CH1）" << QStringList{} << 0;
  QTest::newRow("foreign CSV") << QByteArray("name,price\napple,3\n") << "第 1 行" << QStringList{}
                               << 0;
  QTest::newRow("channels out of order")
      << QByteArray(kHeader).replace("CH3,CH4", "CH4,CH3") << "第 1 行" << QStringList{} << 0;
  QTest::newRow("no response column")
      << QByteArray(kHeader).replace(",response ms", "") << "第 1 行" << QStringList{} << 0;
  QTest::newRow("empty file") << QByteArray() << "第 1 行" << QStringList{} << 0;
  QTest::newRow("header only") << kHeader << "没有数据" << QStringList{} << 0;
  QByteArray bad = kHeader;
  for (int s = 0; s < 5; ++s) bad += line("2026-03-01T08:00:00Z", "20.0");
  QTest::newRow("bad number on line 7")
      << bad + line("2026-03-01T08:00:06Z", "20.O") << "第 7 行第 2 列（CH1）不是数值：“20.O”"
      << QStringList{} << 0;
  QTest::newRow("short line") << kHeader + "2026-03-01T08:00:00Z,20.0,21.0\n"
                              << "第 2 行有 3 列，列标题有 18 列" << QStringList{} << 0;
  QTest::newRow("bad time") << kHeader + line("yesterday", "20.0") << "第 2 行的时间无法识别"
                            << QStringList{} << 0;
  QTest::newRow("time going back")
      << kHeader + line("2026-03-01T08:00:01Z", "20.0") + line("2026-03-01T08:00:00Z", "20.0")
      << "第 3 行的时间早于上一行" << QStringList{} << 0;
}

void TestTrendPlot::parsesLogs() {
  QFETCH(QByteArray, text);
  QFETCH(QString, error);
  const auto result = ui::parseTrendLog(text);
  if (!error.isEmpty()) {
    QVERIFY(std::holds_alternative<QString>(result));
    QVERIFY2(std::get<QString>(result).contains(error), qPrintable(why(result)));
    return;
  }
  QVERIFY2(std::holds_alternative<ui::TrendLog>(result), qPrintable(why(result)));
  const auto& log = std::get<ui::TrendLog>(result);
  QTEST(log.modules, "modules");
  QTEST(static_cast<int>(log.rows), "rows");
  QCOMPARE(log.curves.size(), static_cast<std::size_t>(log.modules.size()));
  // A log with a line of tags carries them, as they were before the spreadsheet's guard.
  if (!log.tags.empty()) {
    QCOMPARE(log.tags[1][1], QStringLiteral("=TT-702"));
    QCOMPARE(log.tags[1][15], QStringLiteral("TT-716"));
    QCOMPARE(log.tags[1][0], QString());
    QCOMPARE(log.tags[0][1], QString());
  }
  QCOMPARE(!log.tags.empty(), QByteArray(QTest::currentDataTag()).contains("line of tags"));
}

void TestTrendPlot::readsTheValuesAndTimes() {
  // An empty cell after a value is a gap, before any value nothing; the offset of the time
  // is taken into account; a bus log's columns go to their module.
  auto one = ui::parseTrendLog(kHeader + line("2026-03-01T09:00:00.250+01:00", "20.5", "-3.5") +
                               line("2026-03-01T08:00:01Z", "", "21.1") +
                               line("2026-03-01T08:00:02Z", "", "21.2"));
  const auto& log = std::get<ui::TrendLog>(one);
  QCOMPARE(log.curves[0][0].size(), std::size_t{2});
  QCOMPARE(log.curves[0][0][0], QPointF(kStartMs + 250, 20.5));
  QCOMPARE(log.curves[0][0][1].x(), kStartMs + 1000);
  QVERIFY(std::isnan(log.curves[0][0][1].y()));
  QCOMPARE(log.curves[0][1],
           (std::vector<QPointF>{
               {kStartMs + 250, -3.5}, {kStartMs + 1000, 21.1}, {kStartMs + 2000, 21.2}}));
  QVERIFY(log.curves[0][2].empty());

  QByteArray cells(32, ',');
  QByteArray row = "2026-03-01T08:00:00Z";
  for (int i = 0; i < 32; ++i) row += ',' + (i == 17 ? QByteArray("19.5") : QByteArray());
  auto bus = ui::parseTrendLog(busHeader() + row + ",5,\n");
  const auto& busLog = std::get<ui::TrendLog>(bus);
  QCOMPARE(busLog.stations, (QList<int>{3, 7}));
  QCOMPARE(busLog.curves[1][1], (std::vector<QPointF>{{kStartMs, 19.5}}));
  QVERIFY(busLog.curves[0][1].empty());
}

void TestTrendPlot::reductionMatchesAScan_data() {
  QTest::addColumn<int>("capacity");  // 0: a log, held whole
  QTest::addColumn<int>("samples");
  QTest::addColumn<double>("fromS");
  QTest::addColumn<double>("toS");
  QTest::addColumn<int>("columns");
  QTest::addColumn<bool>("gaps");
  // Many samples per column (the buckets do the work), a few, and columns wider apart
  // than the samples; a live ring that has turned several times, so that its buckets
  // have been reused.
  QTest::newRow("log, all of it") << 0 << 20'000 << 0.0 << 20'000.0 << 700 << false;
  QTest::newRow("log, an odd stretch") << 0 << 20'000 << 1'234.5 << 5'678.9 << 613 << false;
  QTest::newRow("log, wider than the samples") << 0 << 20'000 << 9'000.0 << 9'100.0 << 640 << false;
  QTest::newRow("log, one column") << 0 << 20'000 << 17.0 << 19'990.0 << 1 << false;
  QTest::newRow("live ring, all of it") << 3600 << 11'111 << 0.0 << 11'111.0 << 500 << false;
  QTest::newRow("live ring, its oldest part")
      << 3600 << 11'111 << 7'000.0 << 9'000.0 << 333 << false;
  // Gaps, single and in runs long enough to fill whole buckets and columns.
  QTest::newRow("log with gaps, all of it") << 0 << 20'000 << 0.0 << 20'000.0 << 700 << true;
  QTest::newRow("log with gaps, wider than the samples")
      << 0 << 20'000 << 11'990.0 << 12'100.0 << 640 << true;
  QTest::newRow("live ring with gaps") << 3600 << 11'111 << 7'000.0 << 11'111.0 << 333 << true;
}

void TestTrendPlot::reductionMatchesAScan() {
  QFETCH(int, capacity);
  QFETCH(int, samples);
  QFETCH(double, fromS);
  QFETCH(double, toS);
  QFETCH(int, columns);
  QFETCH(bool, gaps);
  // Few distinct values, so that equal lows and highs abound, and a lone spike each way.
  std::vector<QPointF> all;
  for (int s = 0; s < samples; ++s) {
    double value = s == 4'321 ? 95.0 : s == 9'050 ? -40.0 : 20.0 + (s * 7919 % 13) % 4;
    if (gaps && (s % 97 == 5 || (s >= 10'003 && s < 10'400) || (s >= 12'000 && s < 12'040))) {
      value = std::numeric_limits<double>::quiet_NaN();
    }
    all.emplace_back(s * 1000.0, value);
  }
  ui::TrendBuffer buffer = ui::TrendBuffer::of(all);
  if (capacity > 0) {
    buffer = ui::TrendBuffer(static_cast<std::size_t>(capacity));
    for (const QPointF& point : all) buffer.append(point.x(), point.y());
    all.erase(all.begin(), all.end() - capacity);
  }
  QList<QPointF> reduced;
  buffer.copyForWidth(reduced, fromS * 1000, toS * 1000, columns);
  // QPointF's comparison takes no NaN as equal to itself: compared as text.
  const auto text = [](const QList<QPointF>& points) {
    QStringList words;
    for (const QPointF& p : points) words << QStringLiteral("%1:%2").arg(p.x()).arg(p.y());
    return words;
  };
  QCOMPARE(text(reduced), text(scannedForWidth(all, fromS * 1000, toS * 1000, columns)));
}

void TestTrendPlot::gapsBreakTheLine() {
  // CH1 a second apart: an error marker at 3 s, a missed cycle (no reply: nothing for any
  // channel) at 6 s; CH2 flat at 30.0, but for the missed cycle.
  ui::TrendPlot plot;
  plot.resize(800, 400);
  plot.show();
  QVERIFY(QTest::qWaitForWindowExposed(&plot));
  const std::vector<std::optional<double>> ch1{20.0, 20.2,         20.4, std::nullopt, 20.6,
                                               20.8, std::nullopt, 21.0, 21.2,         21.4};
  for (std::size_t s = 0; s < ch1.size(); ++s) {
    ui::TrendPlot::Sample sample{};
    if (s != 6) {
      sample[0] = ch1[s];
      sample[1] = 30.0;
    }
    plot.addSample(kStartMs + static_cast<double>(s) * 1000.0, sample);
  }
  plot.setTimeRange(kStartMs - 500, kStartMs + 9500);
  for (int ch = 2; ch < ui::TrendPlot::kChannels; ++ch) plot.setChannelEnabled(ch, false);
  plot.setCurveShown(1, false);
  plot.refresh();
  QStringList drawn;
  for (const QPointF& p : plot.drawnPoints(0)) drawn << QString::number(p.y());
  QCOMPARE(drawn,
           QStringList({"20", "20.2", "20.4", "nan", "20.6", "20.8", "nan", "21", "21.2", "21.4"}));
  // The cursor has no CH1 value in a gap.
  QVERIFY(!plot.cursorText(kStartMs + 3000).contains(QStringLiteral("CH1")));
  QVERIFY(plot.cursorText(kStartMs + 4000).contains(QStringLiteral("CH1  20.6")));

  // On screen: no trace of CH1's colour across a gap, a line between two values.
  const QImage image = plot.grab().toImage();
  const QColor colour = plot.series(0)->pen().color();
  const QRectF area = plot.chart()->plotArea();
  const auto pixelsAt = [&](double seconds) {
    const double x = area.left() + (seconds + 0.5) / 10.0 * area.width();
    const QPoint column = plot.mapFromScene(plot.chart()->mapToScene(QPointF(x, area.top())));
    int count = 0;
    for (int y = column.y(); y < column.y() + static_cast<int>(area.height()); ++y) {
      const QColor seen = image.pixelColor(column.x(), y);
      if (std::abs(seen.red() - colour.red()) + std::abs(seen.green() - colour.green()) +
              std::abs(seen.blue() - colour.blue()) <
          60) {
        ++count;
      }
    }
    return count;
  };
  QVERIFY(pixelsAt(1.5) > 0);
  QCOMPARE(pixelsAt(3.0), 0);
  QCOMPARE(pixelsAt(6.0), 0);
  QVERIFY(pixelsAt(7.5) > 0);
}

void TestTrendPlot::spikeIsDrawnAndReadAtEveryZoom_data() {
  QTest::addColumn<double>("spanS");
  QTest::newRow("the whole day") << 0.0;
  QTest::newRow("an hour") << 3600.0;
  QTest::newRow("a minute") << 60.0;
}

void TestTrendPlot::spikeIsDrawnAndReadAtEveryZoom() {
  QFETCH(double, spanS);
  // A day at a sample a second, flat but for one sample: at the whole day a pixel column
  // holds over a hundred samples, and the spike is one of them.
  constexpr int kSeconds = 86'400;
  constexpr int kSpike = 50'001;
  ui::TrendLog log;
  log.modules = QStringList{QString()};
  log.stations = {0};
  log.curves.resize(1);
  log.rows = kSeconds;
  auto& curve = log.curves[0][0];
  for (int s = 0; s < kSeconds; ++s) curve.emplace_back(kStartMs + s * 1000.0, 20.0);
  curve[kSpike].setY(85.5);
  const double spikeMs = curve[kSpike].x();

  ui::TrendPlot plot;
  plot.resize(800, 400);
  plot.showLog(log);
  if (spanS > 0) plot.setTimeRange(spikeMs - spanS * 400, spikeMs + spanS * 600);
  QVERIFY(plot.drawnPoints(0).contains(QPointF(spikeMs, 85.5)));
  QVERIFY(plot.drawnPoints(0).size() < 4 * 800);
  QVERIFY(plot.valueAxis()->max() >= 85.5);
  // The cursor reads the samples, not the picture: the spike at its second, the flat
  // line a second away.
  QVERIFY2(plot.cursorText(spikeMs).contains(QStringLiteral("CH1  85.5")),
           qPrintable(plot.cursorText(spikeMs)));
  QVERIFY(plot.cursorText(spikeMs + 1000).contains(QStringLiteral("CH1  20.0")));
  QVERIFY(plot.cursorText(spikeMs - 1000).contains(QStringLiteral("CH1  20.0")));
}

void TestTrendPlot::loadedLogShowsCursorAndLegend() {
  const QString path = write(QStringLiteral("day.csv"), longLog(120));
  // The configuration beside the log: CH2 was switched off.
  session::RegisterValues values;
  const session::Setting* enable = session::findSetting("enable");
  for (const session::SettingRef& ref : session::backupSettings()) values.set(ref, 0);
  for (const auto& [name, text] :
       {std::pair{"station", "1"}, {"baud", "9600"}, {"parity", "none"}, {"stop-bits", "1"}}) {
    const session::Setting* setting = session::findSetting(name);
    values.set({setting, session::kNoChannel},
               std::get<std::uint16_t>(session::fromText(*setting, QString::fromLatin1(text))));
  }
  for (int ch = 0; ch < 16; ++ch) values.set({enable, ch}, ch == 1 ? 0 : 1);
  const QJsonObject backup = session::toBackup(values, QDateTime::currentDateTime());
  const auto valid = session::fromBackup(backup);
  QVERIFY2(std::holds_alternative<session::RegisterValues>(valid), qPrintable(why(valid)));
  write(QStringLiteral("day.module.json"), session::backupFileText(backup));

  ui::TrendPlot plot;
  plot.resize(800, 400);
  const auto shown = ui::showLogFile(plot, path);
  QVERIFY2(std::holds_alternative<ui::ShownLog>(shown), qPrintable(why(shown)));
  QCOMPARE(std::get<ui::ShownLog>(shown).rows, std::size_t{120});
  QVERIFY(std::get<ui::ShownLog>(shown).withConfiguration);
  QVERIFY(plot.showingLog());
  QCOMPARE(plot.buffer(0).size(), std::size_t{120});
  QCOMPARE(plot.series(1)->name(), QStringLiteral("CH2 关闭"));
  QCOMPARE(plot.series(0)->name(), QStringLiteral("CH1"));
  // The whole log in view, every curve's cursor value at its time.
  QVERIFY(ms(plot.timeAxis()->min()) <= kStartMs);
  QVERIFY(ms(plot.timeAxis()->max()) >= kStartMs + 119'000);
  const QString text = plot.cursorText(kStartMs + 60'000);
  QVERIFY2(text.contains(QStringLiteral("CH1  26.0")), qPrintable(text));
  QVERIFY(text.contains(QStringLiteral("CH2  30.0")));
  QVERIFY(!text.contains(QStringLiteral("CH3")));
  // Live samples do not mix into a log; clearing brings the live plot back.
  plot.addSample(kStartMs + 121'000, {1.0});
  QCOMPARE(plot.buffer(0).size(), std::size_t{120});
  plot.clear();
  QVERIFY(!plot.showingLog());
  plot.addSample(kStartMs + 121'000, {1.0});
  QCOMPARE(plot.buffer(0).size(), std::size_t{1});
  QCOMPARE(plot.buffer(0).capacity(), ui::TrendPlot::kCapacity);
}

void TestTrendPlot::wheelZoomsAboutThePointerAndResets() {
  ui::TrendPlot plot;
  QVERIFY(showHourOnScreen(plot));
  const double fullFrom = ms(plot.timeAxis()->min());
  const double fullTo = ms(plot.timeAxis()->max());

  // Wheel notches towards the user narrow the range about the time under the pointer.
  const QRectF area = plot.chart()->plotArea();
  const QPoint at = plot.mapFromScene(
      plot.chart()->mapToScene(QPointF(area.left() + area.width() / 4, area.center().y())));
  const double timeAt =
      plot.chart()->mapToValue(plot.chart()->mapFromScene(plot.mapToScene(at))).x();
  for (int i = 0; i < 10; ++i) {
    QWheelEvent wheel(at, plot.viewport()->mapToGlobal(at), {}, {0, 120}, Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(plot.viewport(), &wheel);
  }
  QVERIFY(plot.zoomed());
  const double from = ms(plot.timeAxis()->min());
  const double to = ms(plot.timeAxis()->max());
  QVERIFY(to - from < (fullTo - fullFrom) / 8);
  QVERIFY(from < timeAt && timeAt < to);
  // The pointer's time stays where it was across the plot (the value axis's labels may
  // widen the plot area by a few pixels).
  const double ratio = (timeAt - fullFrom) / (fullTo - fullFrom);
  QVERIFY(std::abs((timeAt - from) / (to - from) - ratio) < 0.03);
  // Only what is in view goes to the series, with a neighbour on each side.
  const auto inView = static_cast<qsizetype>((to - from) / 1000) + 1;
  QVERIFY(plot.drawnPoints(1).size() <= 4);  // a flat curve: its two ends and the neighbours
  QVERIFY(plot.drawnPoints(0).size() <= inView + 2);
  QVERIFY(plot.drawnPoints(0).size() >= 2);
  // The value axis fits what is in view.
  QVERIFY(plot.valueAxis()->max() - plot.valueAxis()->min() < 100);

  plot.resetZoom();
  QVERIFY(!plot.zoomed());
  QCOMPARE(ms(plot.timeAxis()->min()), fullFrom);
  QCOMPARE(ms(plot.timeAxis()->max()), fullTo);
}

void TestTrendPlot::dragPans() {
  ui::TrendPlot plot;
  QVERIFY(showHourOnScreen(plot));
  plot.setTimeRange(kStartMs + 600'000, kStartMs + 1'200'000);
  const QRectF area = plot.chart()->plotArea();
  const QPoint start = plot.mapFromScene(plot.chart()->mapToScene(area.center()));
  const QPoint end = start + QPoint(static_cast<int>(area.width() / 4), 0);
  // A quarter of the width to the right: the picture shows a quarter earlier.
  QTest::mousePress(plot.viewport(), Qt::LeftButton, {}, start);
  QTest::mouseMove(plot.viewport(), start + QPoint(10, 0));
  QTest::mouseMove(plot.viewport(), end);
  QTest::mouseRelease(plot.viewport(), Qt::LeftButton, {}, end);
  const double from = ms(plot.timeAxis()->min());
  const double to = ms(plot.timeAxis()->max());
  QCOMPARE(to - from, 600'000.0);
  QVERIFY2(std::abs(from - (kStartMs + 450'000)) < 5'000,
           qPrintable(QString::number(from - kStartMs)));
  // New samples do not move a panned picture.
  QVERIFY(plot.zoomed());
}

void TestTrendPlot::refusedLogLeavesThePlotAlone() {
  ui::TrendPlot plot;
  plot.resize(800, 400);
  plot.setModules({QStringLiteral("S1"), QStringLiteral("S2")});
  plot.addModuleSample(0, kStartMs, {20.0});
  plot.addModuleSample(0, kStartMs + 1000, {20.5});
  const auto points = plot.moduleDrawnPoints(0, 0);
  const auto from = plot.timeAxis()->min();
  QByteArray bad = kHeader;
  for (int s = 0; s < 5; ++s) bad += line("2026-03-01T08:00:00Z", "20.0");
  for (const QByteArray& text :
       {QByteArray("a;b;c\n1;2;3\n"), bad + line("2026-03-01T08:00:06Z", "x")}) {
    const auto shown = ui::showLogFile(plot, write(QStringLiteral("bad.csv"), text));
    QVERIFY(std::holds_alternative<QString>(shown));
    QVERIFY(std::get<QString>(shown).contains(QStringLiteral("行")));
    QCOMPARE(plot.moduleCount(), 2);
    QVERIFY(!plot.showingLog());
    QCOMPARE(plot.moduleDrawnPoints(0, 0), points);
    QCOMPARE(plot.timeAxis()->min(), from);
  }
  const auto missing = ui::showLogFile(plot, dir_.filePath(QStringLiteral("none.csv")));
  QVERIFY(std::get<QString>(missing).contains(QStringLiteral("none.csv")));
}

void TestTrendPlot::moduleLegendHidesItsCurvesAtOnce() {
  ui::TrendPlot plot;
  plot.resize(900, 500);
  plot.show();
  ui::TrendLegend& tree = *plot.legendTree();
  // One module: the chart's own legend, an entry per channel, and no tree.
  QVERIFY(!tree.isVisibleTo(&plot));
  QVERIFY(plot.chart()->legend()->isVisible());
  QCOMPARE(plot.chart()->legend()->markers().size(), 16);

  plot.setModules({QStringLiteral("S1"), QStringLiteral("S2")});
  ui::TrendPlot::Sample all;
  for (auto& value : all) value = 21.0;
  for (int s = 0; s < 3; ++s) {
    ui::TrendPlot::Sample second = all;
    second[0] = 25.0 + s;
    plot.addModuleSample(0, kStartMs + s * 1000, all);
    plot.addModuleSample(1, kStartMs + s * 1000, second);
  }
  QVERIFY(tree.isVisibleTo(&plot));
  QVERIFY(!plot.chart()->legend()->isVisible());
  // Beside the plot, not over it.
  QVERIFY(plot.chart()->plotArea().right() < tree.geometry().left());
  QCOMPARE(tree.topLevelItemCount(), 2);
  for (int m = 0; m < 2; ++m) {
    QCOMPARE(tree.moduleRow(m)->text(0), QStringLiteral("S%1").arg(m + 1));
    QCOMPARE(tree.moduleRow(m)->childCount(), 16);
    QVERIFY(!tree.moduleRow(m)->isExpanded());
    QCOMPARE(tree.moduleRow(m)->checkState(0), Qt::Checked);
  }
  QCOMPARE(tree.curveRow(1, 15)->text(0), QStringLiteral("CH16"));

  // The plot's switches show in the ticks, and a tick (space on a row, as a click on its
  // check) works the plot's switch.
  const auto toggle = [&tree](QTreeWidgetItem* row) {
    tree.setCurrentItem(row);
    QTest::keyClick(&tree, Qt::Key_Space);
  };
  const auto drawnBefore = plot.moduleDrawnPoints(0, 0);
  plot.setModuleCurveShown(0, 4, false);  // a channel's own switch survives the module's
  QCOMPARE(tree.curveRow(0, 4)->checkState(0), Qt::Unchecked);
  toggle(tree.moduleRow(0));
  QVERIFY(!plot.moduleShown(0));
  QCOMPARE(tree.moduleRow(0)->checkState(0), Qt::Unchecked);
  for (int ch = 0; ch < 16; ++ch) QVERIFY(plot.moduleDrawnPoints(0, ch).isEmpty());
  QCOMPARE(plot.moduleDrawnPoints(1, 0).size(), qsizetype{3});
  const QString text = plot.cursorText(kStartMs + 1000);
  QVERIFY2(text.contains(QStringLiteral("S2.CH1  26.0")), qPrintable(text));
  QVERIFY(!text.contains(QStringLiteral("S1.")));
  toggle(tree.moduleRow(0));
  QVERIFY(plot.moduleShown(0));
  QCOMPARE(plot.moduleDrawnPoints(0, 0), drawnBefore);
  QVERIFY(plot.moduleDrawnPoints(0, 4).isEmpty());
  QVERIFY(plot.cursorText(kStartMs).contains(QStringLiteral("S1.CH16  21.0")));

  tree.expandItem(tree.moduleRow(1));
  toggle(tree.curveRow(1, 2));
  QVERIFY(!plot.moduleCurveShown(1, 2));
  QVERIFY(plot.moduleDrawnPoints(1, 2).isEmpty());
  for (const int ch : {0, 1, 3, 15}) QVERIFY(!plot.moduleDrawnPoints(1, ch).isEmpty());
  QVERIFY(plot.moduleShown(1));
  plot.setModuleShown(1, false);
  QCOMPARE(tree.moduleRow(1)->checkState(0), Qt::Unchecked);

  // A channel switched off says so, greyed.
  plot.setModuleChannelEnabled(0, 7, false);
  QCOMPARE(tree.curveRow(0, 7)->text(0), QStringLiteral("CH8 关闭"));
  const QColor grey = tree.palette().color(QPalette::Disabled, QPalette::Text);
  QVERIFY(grey != tree.palette().color(QPalette::Active, QPalette::Text));
  QCOMPARE(tree.curveRow(0, 7)->foreground(0).color(), grey);
  QVERIFY(tree.curveRow(0, 6)->foreground(0).color() != grey);

  // Back to one module: the chart's legend again.
  plot.setModules({QStringLiteral("S1")});
  QVERIFY(!tree.isVisibleTo(&plot));
  QVERIFY(plot.chart()->legend()->isVisible());
}

void TestTrendPlot::windowOpensLogsAndResetsZoom() {
  // No port of the machine is listed, and none is opened: a log needs no module.
  test::writeSettings(QStringLiteral("Ports"), {{"AutoNumber", false}});
  PortMap ports = PortMap::fromUserSettings();
  ui::ModuleWindow window(ports);
  test::MessageRecorder recorder;
  window.setMessageSink(recorder.sink());
  QString nextFile;
  ui::FileDialogs dialogs;
  dialogs.openFile = [&nextFile](QWidget*, const QString&, const QString&, const QString&) {
    return nextFile;
  };
  window.setFileDialogs(dialogs);
  window.show();
  ui::TrendPlot& plot = *window.monitorPane()->plot();

  nextFile = write(QStringLiteral("hour.csv"), longLog(3600));
  QTest::mouseClick(window.monitorPane()->openLogButton, Qt::LeftButton);
  QVERIFY(plot.showingLog());
  QVERIFY(window.status()->statusText->text().contains(QStringLiteral("hour.csv")));
  QVERIFY(window.status()->statusText->text().contains(QStringLiteral("3600 行")));
  const QDateTime fullFrom = plot.timeAxis()->min();
  plot.zoomBy(0.1, kStartMs + 1'800'000);
  QVERIFY(plot.zoomed());
  QTest::mouseClick(window.monitorPane()->resetZoomButton, Qt::LeftButton);
  QVERIFY(!plot.zoomed());
  QCOMPARE(plot.timeAxis()->min(), fullFrom);

  // A file that is not a log: said with its line, and the trend keeps the log it showed.
  QByteArray bad = kHeader;
  for (int s = 0; s < 5; ++s) bad += line("2026-03-01T08:00:00Z", "20.0");
  nextFile = write(QStringLiteral("bad.csv"), bad + line("2026-03-01T08:00:06Z", "--"));
  QTest::mouseClick(window.monitorPane()->openLogButton, Qt::LeftButton);
  QCOMPARE(recorder.messages.size(), std::size_t{1});
  QVERIFY2(recorder.messages[0].text.contains(QStringLiteral("bad.csv")) &&
               recorder.messages[0].text.contains(QStringLiteral("第 7 行")),
           qPrintable(recorder.messages[0].text));
  QVERIFY(plot.showingLog());
  QCOMPARE(plot.buffer(0).size(), std::size_t{3600});

  // "清除曲线" goes back to the live trend.
  QTest::mouseClick(window.monitorPane()->clearPlotButton, Qt::LeftButton);
  QVERIFY(!plot.showingLog());
}

// Twelve modules: the read-out lists the eight curves nearest the pointer (those of the
// module under it), says how many there are, and its box stays inside the plot wherever
// the cursor is.
void TestTrendPlot::cabinetCursorStaysOnThePlot() {
  ui::TrendPlot plot;
  QVERIFY(showCabinet(plot, 12, 60));
  const QStringList lines = plot.cursorText(kStartMs + 30'000, 30.3).split(u'\n');
  QStringList expected{QStringLiteral("08:00:30")};
  // S6 reads 30.0 to 31.5: CH1..CH8 lie within 0.4 of the pointer, highest first.
  for (int ch = 8; ch >= 1; --ch) {
    expected << QStringLiteral("S6.CH%1  %2").arg(ch).arg(30 + (ch - 1) / 10.0, 0, 'f', 1);
  }
  expected << ui::texts::kCursorNearest.arg(8).arg(192) << ui::texts::kCursorCopyHint;
  QCOMPARE(lines, expected);

  const QRect area =
      plot.mapFromScene(plot.chart()->mapToScene(plot.chart()->plotArea())).boundingRect();
  for (const double at : {0.0, 30'000.0, 59'000.0}) {
    plot.showCursorAt(kStartMs + at, 21.0);
    QVERIFY(plot.cursorVisible());
    const QRect box = plot.cursorRect();
    QVERIFY2(area.adjusted(-1, -1, 1, 1).contains(box),
             qPrintable(QStringLiteral("%1: box %2,%3 %4x%5 outside %6,%7 %8x%9")
                            .arg(at)
                            .arg(box.x())
                            .arg(box.y())
                            .arg(box.width())
                            .arg(box.height())
                            .arg(area.x())
                            .arg(area.y())
                            .arg(area.width())
                            .arg(area.height())));
  }
  // One module's sixteen curves are listed whole, as they always were.
  plot.showOnlyModule(2);
  const QString one = plot.cursorText(kStartMs + 30'000, 30.3);
  QVERIFY2(one.contains(QStringLiteral("S3.CH16  25.5")), qPrintable(one));
  QVERIFY(!one.contains(ui::texts::kCursorNearest.arg(8).arg(16)));
}

// A click on the plot copies every module's values at its time as a table, hidden
// modules included; a drag does not.
void TestTrendPlot::clickCopiesEveryModule() {
  ui::TrendPlot plot;
  QVERIFY(showCabinet(plot, 12, 60));
  plot.showOnlyModule(11);
  QGuiApplication::clipboard()->clear();
  QSignalSpy copied(&plot, &ui::TrendPlot::valuesCopied);
  const QPoint centre =
      plot.mapFromScene(plot.chart()->mapToScene(plot.chart()->plotArea().center()));
  QTest::mouseClick(plot.viewport(), Qt::LeftButton, {}, centre);
  QCOMPARE(copied.size(), 1);
  QCOMPARE(copied.first().first().toInt(), 192);
  const QStringList lines = QGuiApplication::clipboard()->text().split(u'\n', Qt::SkipEmptyParts);
  QCOMPARE(lines.size(), 14);
  QVERIFY2(lines[0].startsWith(ui::texts::kTimeAxis + QStringLiteral("\t2026-03-01 ")),
           qPrintable(lines[0]));
  QVERIFY(lines[1].startsWith(ui::texts::kModuleColumn + QStringLiteral("\tCH1\tCH2\t")));
  QCOMPARE(lines[2].split(u'\t').mid(0, 3), (QStringList{"S1", "20.0", "20.1"}));
  QCOMPARE(lines[13].split(u'\t').last(), QStringLiteral("43.5"));
  // The read-out at the clicked time says it was copied.
  const double clicked =
      plot.chart()->mapToValue(plot.chart()->mapFromScene(plot.mapToScene(centre))).x();
  QVERIFY2(plot.cursorText(clicked).contains(ui::texts::kCursorCopied.arg(192)),
           qPrintable(plot.cursorText(clicked)));

  const QPoint end = centre + QPoint(60, 0);
  QTest::mousePress(plot.viewport(), Qt::LeftButton, {}, centre);
  QTest::mouseMove(plot.viewport(), centre + QPoint(20, 0));
  QTest::mouseMove(plot.viewport(), end);
  QTest::mouseRelease(plot.viewport(), Qt::LeftButton, {}, end);
  QCOMPARE(copied.size(), 1);
}

// The time axis carries whole labels from an empty plot on, and so does the value axis,
// at a size where the chart would cut them.
void TestTrendPlot::axisLabelsAreWhole_data() {
  QTest::addColumn<int>("width");
  QTest::addColumn<int>("modules");
  QTest::addColumn<int>("seconds");
  QTest::newRow("empty") << 700 << 1 << 0;
  QTest::newRow("first sample") << 700 << 1 << 1;
  QTest::newRow("narrow, a cabinet") << 420 << 12 << 30;
  QTest::newRow("narrow, one module") << 360 << 1 << 600;
}
void TestTrendPlot::axisLabelsAreWhole() {
  QFETCH(int, width);
  QFETCH(int, modules);
  QFETCH(int, seconds);
  ui::TrendPlot plot;
  plot.resize(width, 320);
  plot.show();
  QVERIFY(QTest::qWaitForWindowExposed(&plot));
  if (modules > 1) {
    fillCabinet(plot, modules, seconds);
  } else {
    for (int s = 0; s < seconds; ++s) plot.addSample(kStartMs + s * 1000.0, {1000.0 + s / 10.0});
  }
  QTest::qWait(50);
  const QStringList labels = axisLabels(plot);
  static const QRegularExpression time(QStringLiteral("^\\d\\d:\\d\\d:\\d\\d$"));
  static const QRegularExpression value(QStringLiteral("^-?\\d+\\.\\d$"));
  QVERIFY2(labels.filter(time).size() >= 2, qPrintable(labels.join(u'|')));
  QVERIFY2(labels.filter(value).size() >= 2, qPrintable(labels.join(u'|')));
  // The axes' labels are numbers and times; the legend's may be cut where it lacks room.
  for (const QString& label : labels) {
    if (label.isEmpty() || !(label.front().isDigit() || label.front() == u'-')) continue;
    QVERIFY2(!label.contains(QChar(0x2026)), qPrintable(labels.join(u'|')));
  }
}

// The hint about the legend is the legend's: over the plot, where the cursor's read-out
// is, there is none.
void TestTrendPlot::legendHintOnlyOverTheLegend() {
  ui::TrendPlot plot;
  plot.resize(800, 400);
  plot.show();
  QVERIFY(QTest::qWaitForWindowExposed(&plot));
  for (int s = 0; s < 10; ++s) plot.addSample(kStartMs + s * 1000.0, {20.0});
  QVERIFY(plot.toolTip().isEmpty());
  const QPoint centre =
      plot.mapFromScene(plot.chart()->mapToScene(plot.chart()->plotArea().center()));
  QCOMPARE(plot.toolTipAt(centre), QString());
  const QPoint legend = plot.mapFromScene(plot.chart()->legend()->sceneBoundingRect().center());
  QCOMPARE(plot.toolTipAt(legend), ui::texts::kLegendTip);
  plot.setModules({QStringLiteral("S1"), QStringLiteral("S2")});
  QCOMPARE(plot.legendTree()->toolTip(), ui::texts::kLegendTip);
  QCOMPARE(plot.toolTipAt(centre), QString());
}

// A cabinet of 30 modules: the legend's menu shows one module alone, one channel of every
// module alone, and everything again, and the tree scrolls to its last module.
void TestTrendPlot::wholeModulesAndChannelsAtOnce() {
  ui::TrendPlot plot;
  QVERIFY(showCabinet(plot, 30, 5));
  ui::TrendLegend& tree = *plot.legendTree();
  QCOMPARE(tree.topLevelItemCount(), 30);
  QVERIFY(tree.verticalScrollBar()->maximum() > 0);
  const auto trigger = [&tree](QTreeWidgetItem* row, const QString& text) {
    std::unique_ptr<QMenu> menu(tree.menuFor(row));
    for (QAction* action : menu->actions()) {
      if (action->text() == text) {
        action->trigger();
        return true;
      }
    }
    return false;
  };
  std::unique_ptr<QMenu> menu(tree.menuFor(tree.curveRow(4, 2)));
  QStringList offered;
  for (QAction* action : menu->actions()) offered << action->text();
  QCOMPARE(offered,
           (QStringList{QStringLiteral("只显示此模块"), QStringLiteral("只显示各模块的 CH3"),
                        QStringLiteral("全部显示")}));

  QVERIFY(trigger(tree.curveRow(4, 2), QStringLiteral("只显示各模块的 CH3")));
  for (const int m : {0, 29}) {
    QVERIFY(!plot.moduleDrawnPoints(m, 2).isEmpty());
    QVERIFY(plot.moduleDrawnPoints(m, 0).isEmpty());
    QCOMPARE(tree.curveRow(m, 0)->checkState(0), Qt::Unchecked);
    QCOMPARE(tree.curveRow(m, 2)->checkState(0), Qt::Checked);
  }
  // Thirty values: listed whole.
  QVERIFY(plot.cursorText(kStartMs + 2000).contains(QStringLiteral("S30.CH3  78.2")));

  QVERIFY(trigger(tree.moduleRow(29), QStringLiteral("只显示此模块")));
  QVERIFY(plot.moduleShown(29));
  QVERIFY(!plot.moduleShown(0));
  QCOMPARE(tree.moduleRow(0)->checkState(0), Qt::Unchecked);
  QVERIFY(!plot.moduleDrawnPoints(29, 2).isEmpty());
  QVERIFY(plot.moduleDrawnPoints(28, 2).isEmpty());

  QVERIFY(trigger(tree.moduleRow(29), QStringLiteral("全部显示")));
  for (int m = 0; m < 30; ++m) {
    QVERIFY(plot.moduleShown(m));
    QCOMPARE(tree.moduleRow(m)->checkState(0), Qt::Checked);
    QVERIFY(!plot.moduleDrawnPoints(m, 15).isEmpty());
  }
  // The last module's row is reached and works as the first's.
  tree.scrollToItem(tree.moduleRow(29));
  tree.setCurrentItem(tree.moduleRow(29));
  QTest::keyClick(&tree, Qt::Key_Space);
  QVERIFY(!plot.moduleShown(29));
}

QTEST_MAIN(TestTrendPlot)
#include "tst_trend_plot.moc"
