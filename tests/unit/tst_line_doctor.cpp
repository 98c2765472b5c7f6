// The line doctor's findings as a function of what it measured: which code, at which
// station, and where each rule's edge lies.

#include "session/jobs/line_doctor.h"
#include "session/jobs/module_scanner.h"

#include <QTest>

#include <functional>

using namespace qv52l::session;

namespace {

// A station that answered every one of 50 reads in about the wire time at 9600.
StationMeasurements healthy(int station) {
  // Fifty requests and fifty replies with times close together; counters not set here keep what
  // StationMeasurements starts with, so each row below changes one thing on an otherwise quiet
  // line.
  StationMeasurements s;
  s.station = station;
  s.requests = 50;
  s.replies = 50;
  s.minMs = 46;
  s.medianMs = 48;
  s.p99Ms = 52;
  return s;
}

// Every one of the 50 requests timed out and the station was probed; foundAt stays unset unless a
// row sets it, and the test expects that to decide between no-reply and other-settings.
StationMeasurements silent(int station) {
  StationMeasurements s;
  s.station = station;
  s.requests = 50;
  s.timeouts = 50;
  s.probed = true;
  return s;
}

// The line's request count is 50 per station, to match the 50 requests each station above was
// given.
LineMeasurements line(QList<StationMeasurements> stations) {
  LineMeasurements m;
  m.timeoutMs = 509;
  m.listenedMs = 1000;
  m.requests = 50 * static_cast<int>(stations.size());
  m.stations = std::move(stations);
  return m;
}

using Change = std::function<void(LineMeasurements&)>;

// "station:code" for every finding, in order.
QStringList codes(const Diagnosis& d) {
  QStringList all;
  // Line-wide findings carry station 0, so "0:echo" is about the line and "2:slow" about station
  // 2.
  for (const Finding& f : d.findings) all << QStringLiteral("%1:%2").arg(f.station).arg(f.code);
  return all;
}

}  // namespace

// QTest::addColumn needs a column's type to be known to Qt's metatype system, which this
// registration provides for the std::function type.
Q_DECLARE_METATYPE(Change)

class TestLineDoctor : public QObject {
  Q_OBJECT

 private slots:
  void findings_data() {
    QTest::addColumn<Change>("change");
    QTest::addColumn<QStringList>("expected");
    // at(index, f) edits a station by its list position, not its station number: in the default
    // line index 1 is station 2, so its finding reads "2:...".
    const auto at = [](int index, std::function<void(StationMeasurements&)> f) -> Change {
      return [index, f](LineMeasurements& m) { f(m.stations[index]); };
    };
    QTest::newRow("clean") << Change([](LineMeasurements&) {}) << QStringList{};
    QTest::newRow("echo") << Change([](LineMeasurements& m) { m.echoes = m.requests; })
                          << QStringList{"0:echo"};
    QTest::newRow("idle noise") << Change([](LineMeasurements& m) {
      m.idleBytes = 7;
      m.idleFrames = 3;
    }) << QStringList{"0:idle-noise"};
    // One CRC error in 100 requests is exactly 1 % and is expected to give nothing; the next row
    // has one in 50, 2 %, and expects crc-errors.
    QTest::newRow("1 % CRC errors is not above 1 %") << at(1, [](StationMeasurements& s) {
      s.replies = 99;
      s.requests = 100;
      s.timeouts = 1;
      s.garbled = 1;
      s.crcErrors = 1;
    }) << QStringList{};
    QTest::newRow("2 % CRC errors") << at(1, [](StationMeasurements& s) {
      s.replies = 49;
      s.timeouts = 1;
      s.garbled = 1;
      s.crcErrors = 1;
    }) << QStringList{"2:crc-errors"};
    // Two replies came after the line's 509 ms timeout, the latest at 912 ms; they also count as
    // timeouts, so replies fall to 48.
    QTest::newRow("late replies") << at(2, [](StationMeasurements& s) {
      s.late = 2;
      s.latestLateMs = 912;
      s.timeouts = 2;
      s.replies = 48;
    }) << QStringList{"3:late-replies"};
    // Station 2's p99 of 352 ms beside the others' 52 ms is slow; the next row's 150 ms is not, so
    // the rule's edge lies between the two.
    QTest::newRow("slow") << at(1, [](StationMeasurements& s) { s.p99Ms = 352; })
                          << QStringList{"2:slow"};
    QTest::newRow("a little slower is not slow")
        << at(1, [](StationMeasurements& s) { s.p99Ms = 150; }) << QStringList{};
    QTest::newRow("every reply garbled is a collision, not CRC errors")
        << at(0,
              [](StationMeasurements& s) {
                // With no reply at all there are no times, so all three are cleared.
                s.replies = 0;
                s.timeouts = s.garbled = s.crcErrors = 50;
                s.minMs = s.medianMs = s.p99Ms = std::nullopt;
              })
        << QStringList{"1:collision"};
    // A fourth station, silent at the line's settings, that was found at 19200 with even parity.
    QTest::newRow("found at other settings") << Change([](LineMeasurements& m) {
      auto s = silent(4);
      s.foundAt = LineSettings{19200, QSerialPort::EvenParity, QSerialPort::OneStop};
      m.stations.append(s);
    }) << QStringList{"4:other-settings"};
    QTest::newRow("answers nowhere")
        << Change([](LineMeasurements& m) { m.stations.append(silent(4)); })
        << QStringList{"4:no-reply"};
    QTest::newRow("refusing") << at(2, [](StationMeasurements& s) {
      s.exceptions = {{2, 50}};
    }) << QStringList{"3:refusing"};
    // Expected order: the line's findings (station 0) first, echo before idle-noise, then stations
    // in ascending order; a single exception in station 1's 50 replies is already enough for
    // refusing.
    QTest::newRow("the line's first, then by station") << Change([](LineMeasurements& m) {
      m.stations[2].p99Ms = 400;
      m.stations[0].exceptions = {{2, 1}};
      m.idleBytes = 1;
      m.echoes = 3;
    }) << QStringList{"0:echo", "0:idle-noise", "1:refusing", "3:slow"};
  }
  void findings() {
    QFETCH(Change, change);
    QFETCH(QStringList, expected);
    // Stations 1 to 3 at list positions 0 to 2; each row's change is applied to this line before
    // it is diagnosed.
    auto m = line({healthy(1), healthy(2), healthy(3)});
    change(m);
    const Diagnosis d = diagnose(m);
    QCOMPARE(codes(d), expected);
    for (const Finding& f : d.findings) {
      // Every finding must carry evidence, whichever station it is about.
      QVERIFY(!f.evidence.isEmpty());
      // The sentence names the station it is about.
      if (f.station != 0)
        QVERIFY2(f.text.contains(QStringLiteral("Station %1").arg(f.station)), qPrintable(f.text));
    }
  }

  // One station alone can be neither faster nor slower than the others.
  void aloneIsNeverSlow() {
    // A p99 of 400 ms is slow beside healthy stations, as the ordering row shows, but with no
    // other station to compare it gives no finding.
    auto m = line({healthy(1)});
    m.stations[0].p99Ms = 400;
    QVERIFY(diagnose(m).findings.isEmpty());
  }

  // The recommended timeout covers the slowest reply seen, late ones included, with the
  // margin; the late-replies sentence names it.
  void recommendations_data() {
    QTest::addColumn<double>("slowestP99");
    QTest::addColumn<double>("latestLate");
    QTest::addColumn<int>("timeout");
    // Worked rows: a slowest p99 of 120 ms gives a 200 ms timeout; a late reply at 912 ms gives
    // 1390 ms, outweighing the 52 ms p99.
    QTest::newRow("from the 99th percentile") << 120.0 << 0.0 << 200;
    QTest::newRow("from a late reply") << 52.0 << 912.0 << 1390;
  }
  void recommendations() {
    QFETCH(double, slowestP99);
    QFETCH(double, latestLate);
    QFETCH(int, timeout);
    auto m = line({healthy(1), healthy(2)});
    m.stations[1].p99Ms = slowestP99;
    m.stations[1].latestLateMs = latestLate;
    // late is set only when a late time is given, so the first row has no late-replies finding and
    // the loop below checks nothing for it.
    m.stations[1].late = latestLate > 0 ? 1 : 0;
    const Diagnosis d = diagnose(m);
    QCOMPARE(d.recommendedTimeoutMs, timeout);
    QVERIFY(d.sweepTurnaroundMs >= kSweepTurnaroundMs);
    for (const Finding& f : d.forStation(2)) {
      if (f.code == QLatin1String("late-replies")) {
        QVERIFY(f.text.contains(QStringLiteral("--timeout %1").arg(timeout)));
      }
    }
    // The two healthy stations' fastest rate is expected to be 115200, and at that rate more
    // cycles per second than at the line's own rate.
    QCOMPARE(d.fastestBaud, 115200);
    QVERIFY(d.cyclesPerSecond > 0);
    QVERIFY(d.cyclesPerSecondAtFastest > d.cyclesPerSecond);
  }

  // Nothing answered: nothing to time, nothing recommended.
  void nothingAnswered() {
    // One station that only timed out: no reply time exists to base a timeout or a cycle rate on.
    const Diagnosis d = diagnose(line({silent(1)}));
    QCOMPARE(d.recommendedTimeoutMs, 0);
    QCOMPARE(d.cyclesPerSecond, 0.0);
  }
};

QTEST_GUILESS_MAIN(TestLineDoctor)
#include "tst_line_doctor.moc"
