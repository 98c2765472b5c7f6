// The trim's stability rule and offset arithmetic, without a line.

#include "session/jobs/trim_rule.h"

#include <QTest>

#include <cmath>
#include <limits>
#include <optional>

using qv52l::session::onReference;
using qv52l::session::StabilityWindow;
using qv52l::session::trimmedOffset;

namespace {

// A reading at this marker stands for a channel in error: stability() turns each NaN into an empty
// optional before adding it to the window.
constexpr double kErrorMarker = std::numeric_limits<double>::quiet_NaN();
// The expected value for a refused offset; it lies below any std::int16_t, so no real offset in
// tenths can be mistaken for it.
constexpr int kNone = std::numeric_limits<int>::min();

}  // namespace

class TestTrimRule : public QObject {
  Q_OBJECT

 private slots:
  void stability_data() {
    QTest::addColumn<int>("samples");
    QTest::addColumn<double>("spread");
    QTest::addColumn<QList<double>>("readings");  // NaN: a reading at the error marker
    QTest::addColumn<bool>("stable");
    QTest::addColumn<double>("mean");
    QTest::addColumn<double>("range");  // highest less lowest of the run
    QTest::newRow("too few") << 3 << 0.2 << QList<double>{20.0, 20.0} << false << 20.0 << 0.0;
    // 0.8 − 0.6 need not come out as exactly 0.2 in binary; the row still expects a stable window,
    // so a range equal to D in decimal must pass.
    QTest::newRow("spread exactly D in binary")
        << 3 << 0.2 << QList<double>{0.6, 0.8, 0.7} << true << 0.7 << 0.2;
    // The range 20.3 − 20.0 = 0.3 exceeds D = 0.2, so the window is not stable; the mean is 60.4 /
    // 3 = 20.0 + 0.4 / 3.
    QTest::newRow("one tenth too wide")
        << 3 << 0.2 << QList<double>{20.0, 20.3, 20.1} << false << 20.0 + 0.4 / 3 << 0.3;
    // With K = 3, the 25.0 drops out: 19.9, 20.0 and 20.1 give a range of 0.2 and a mean of 20.0.
    QTest::newRow("only the last K count")
        << 3 << 0.2 << QList<double>{25.0, 19.9, 20.0, 20.1} << true << 20.0 << 0.2;
    // The marker empties the run, so only two of the three readings needed follow it: not stable,
    // yet the mean of 20.0 is still reported.
    QTest::newRow("error marker starts over")
        << 3 << 0.2 << QList<double>{20.0, 20.0, kErrorMarker, 20.0, 20.0} << false << 20.0 << 0.0;
    // K = 2 after the marker: −5.0 and −5.1 give a mean of −5.05 and a range of 0.1.
    QTest::newRow("settles after the marker")
        << 2 << 0.2 << QList<double>{20.0, kErrorMarker, -5.0, -5.1} << true << -5.05 << 0.1;
    QTest::newRow("zero spread: equal readings only")
        << 2 << 0.0 << QList<double>{0.1, 0.1} << true << 0.1 << 0.0;
    QTest::newRow("one reading has no range")
        << 3 << 0.2 << QList<double>{7.0} << false << 7.0 << 0.0;
  }
  void stability() {
    QFETCH(int, samples);
    QFETCH(double, spread);
    QFETCH(QList<double>, readings);
    StabilityWindow window(samples, spread);
    for (const double reading : readings) {
      // The NaN marker becomes std::nullopt, the window's form of an error reading.
      window.add(std::isnan(reading) ? std::nullopt : std::optional<double>(reading));
    }
    QTEST(window.stable(), "stable");
    QFETCH(double, mean);
    // The mean is a floating sum, so it is compared within 1e-9 rather than exactly.
    QVERIFY2(std::abs(window.mean() - mean) < 1e-9, qPrintable(QString::number(window.mean())));
    QFETCH(double, range);
    QVERIFY2(std::abs(window.spread() - range) < 1e-9,
             qPrintable(QString::number(window.spread())));
  }

  void channelList_data() {
    QTest::addColumn<QString>("text");
    // The text names channels 1..16, and the list holds them from 0; "16" becomes 15.
    QTest::addColumn<QList<int>>("channels");  // 0..15; empty: refused
    QTest::addColumn<QString>("reason");       // a part of the reason
    QList<int> every;
    for (int channel = 0; channel < 16; ++channel) every.append(channel);
    QTest::newRow("one") << "16" << QList<int>{15} << QString();
    QTest::newRow("range") << "1-15" << every.mid(0, 15) << QString();
    QTest::newRow("list") << "1,3,5" << QList<int>{0, 2, 4} << QString();
    // "5" gives 4, "2-3" gives 1 and 2, and the second "3" is dropped as already listed.
    QTest::newRow("order kept, each once") << " 5 , 2-3,3" << QList<int>{4, 1, 2} << QString();
    QTest::newRow("all") << "ALL" << every << QString();
    QTest::newRow("empty") << " " << QList<int>{} << "empty";
    QTest::newRow("empty entry") << "1,,2" << QList<int>{} << "empty entry";
    QTest::newRow("zero") << "0-3" << QList<int>{} << "\"0\" is no channel: channels are 1..16";
    QTest::newRow("past 16") << "17" << QList<int>{} << "\"17\" is no channel";
    QTest::newRow("sign") << "+3" << QList<int>{} << "\"+3\" is no channel";
    QTest::newRow("backwards") << "9-2" << QList<int>{} << "runs backwards";
    QTest::newRow("two dashes") << "1-2-3" << QList<int>{} << "no channel or range";
    QTest::newRow("letter") << "l3" << QList<int>{} << "\"l3\" is no channel";
  }
  void channelList() {
    QFETCH(QString, text);
    QFETCH(QList<int>, channels);
    QFETCH(QString, reason);
    const auto parsed = qv52l::session::parseChannelList(text);
    // An empty expected list marks a refusal, and the reason needs only to contain the column's
    // text.
    if (channels.isEmpty()) {
      QVERIFY(std::holds_alternative<QString>(parsed));
      QVERIFY2(std::get<QString>(parsed).contains(reason), qPrintable(std::get<QString>(parsed)));
    } else {
      QVERIFY(std::holds_alternative<QList<int>>(parsed));
      QCOMPARE(std::get<QList<int>>(parsed), channels);
    }
  }

  void offset_data() {
    QTest::addColumn<int>("current");  // tenths
    QTest::addColumn<double>("reference");
    QTest::addColumn<double>("mean");
    QTest::addColumn<int>("expected");  // tenths, kNone: refused
    // The reference minus the mean is 20.0 − 19.1 = 0.9, which is 9 tenths added to the current 0.
    QTest::newRow("reads low") << 0 << 20.0 << 19.1 << 9;
    // 15 + (0.0 − 0.7) × 10 = 15 − 7 = 8 tenths.
    QTest::newRow("reads high, offset already set") << 15 << 0.0 << 0.7 << 8;
    // 20.0 − 19.96 is 0.4 tenths, which rounds to 0.
    QTest::newRow("rounds to the nearest tenth") << 0 << 20.0 << 19.96 << 0;
    // 0.0 − 0.05 is −0.5 tenths, which rounds away from zero to −1.
    QTest::newRow("negative half away from zero") << 0 << 0.0 << 0.05 << -1;
    QTest::newRow("already true") << -12 << 100.0 << 100.0 << -12;
    // 3276.7 × 10 = 32767 is the largest std::int16_t, still accepted; one more tenth is refused.
    QTest::newRow("top of the register") << 0 << 3276.7 << 0.0 << 32767;
    QTest::newRow("one past the top") << 1 << 3276.7 << 0.0 << kNone;
    // −32000 − 1000 = −33000 lies below −32768, so the offset is refused.
    QTest::newRow("below the bottom") << -32000 << -100.0 << 0.0 << kNone;
  }
  void offset() {
    QFETCH(int, current);
    QFETCH(double, reference);
    QFETCH(double, mean);
    QFETCH(int, expected);
    const auto got = trimmedOffset(static_cast<std::int16_t>(current), reference, mean);
    if (expected == kNone) {
      // On an unexpected offset, the value is printed as the failure message.
      QVERIFY2(!got, qPrintable(QString::number(got.value_or(0))));
    } else {
      QVERIFY(got);
      QCOMPARE(int{*got}, expected);
    }
  }

  void reference_data() {
    QTest::addColumn<double>("mean");
    QTest::addColumn<bool>("on");
    // onReference(mean, 20.0, 0.2) accepts a mean within D of the reference on either side, with
    // both ends included; 20.21 falls outside.
    QTest::newRow("on it") << 20.0 << true;
    QTest::newRow("D above") << 20.2 << true;
    QTest::newRow("D below") << 19.8 << true;
    QTest::newRow("just past") << 20.21 << false;
  }
  void reference() {
    QFETCH(double, mean);
    QTEST(onReference(mean, 20.0, 0.2), "on");
  }
};

QTEST_GUILESS_MAIN(TestTrimRule)
#include "tst_trim_rule.moc"
