// Counters of a session: response-time statistics from a bounded histogram, and the
// JSON the command line prints.

#include "session/line/session_counters.h"

#include <QJsonObject>
#include <QTest>

using qv52l::session::SessionCounters;

// Checks response-time statistics and the JSON summary of SessionCounters, each through the public
// counting calls only.
class TestSessionCounters : public QObject {
  Q_OBJECT

 private slots:
  void responseTimes_data();
  void responseTimes();
  void json();
};

void TestSessionCounters::responseTimes_data() {
  QTest::addColumn<QList<double>>("samples");
  QTest::addColumn<double>("median");
  QTest::addColumn<double>("min");
  QTest::addColumn<double>("max");
  // Allowed error on the median only: min, max and last are compared exactly, so those must be
  // kept as sent while the median may come from a histogram bucket.
  QTest::addColumn<double>("precision");

  // A zero precision (plus the 1e-9 slack) demands that a single sample comes back as its exact
  // value.
  QTest::newRow("one") << QList<double>{12.3} << 12.3 << 12.3 << 12.3 << 0.0;
  QTest::newRow("odd count, unsorted")
      << QList<double>{30.0, 10.0, 20.0} << 20.0 << 10.0 << 30.0 << 0.05;
  QTest::newRow("even count: mean of the middle two")
      << QList<double>{10.0, 40.0, 20.0, 30.0} << 25.0 << 10.0 << 40.0 << 0.05;
  // The true median is 2.34; the expected 2.3 with 0.05 tolerance lets a tenth-wide bucket report
  // either value (|2.34 - 2.3| = 0.04).
  QTest::newRow("tenths are kept") << QList<double>{2.3, 2.34, 7.9} << 2.3 << 2.3 << 7.9 << 0.05;
  // Above a second the tolerance widens to 0.5, half of a 1 ms bucket, around the middle sample
  // 1600.6.
  QTest::newRow("beyond a second, 1 ms buckets")
      << QList<double>{1500.4, 1600.6, 9000.0} << 1600.6 << 1500.4 << 9000.0 << 0.5;
  // The 60000 ms sample must still be kept exactly as the maximum while the median stays at the
  // middle value 5.2.
  QTest::newRow("one slow outlier does not move it")
      << QList<double>{5.0, 5.1, 5.2, 5.3, 60000.0} << 5.2 << 5.0 << 60000.0 << 0.05;
}

void TestSessionCounters::responseTimes() {
  QFETCH(QList<double>, samples);
  QFETCH(double, median);
  QFETCH(double, min);
  QFETCH(double, max);
  QFETCH(double, precision);

  SessionCounters counters;
  // With no samples the median is an empty optional, not zero.
  QVERIFY(!counters.medianMs());
  for (const double ms : samples) counters.replyReceived(ms);
  QCOMPARE(counters.replies(), std::uint64_t(samples.size()));
  // The 1e-9 absorbs floating-point rounding at the tolerance edge, and a failure prints the
  // median actually reported.
  QVERIFY2(qAbs(*counters.medianMs() - median) <= precision + 1e-9,
           qPrintable(QString::number(*counters.medianMs())));
  QCOMPARE(*counters.minMs(), min);
  QCOMPARE(*counters.maxMs(), max);
  QCOMPARE(*counters.lastMs(), samples.last());
}

void TestSessionCounters::json() {
  SessionCounters counters;
  const QJsonObject empty = counters.toJson();
  // Empty counters serialize their median as JSON null.
  QVERIFY(empty[QStringLiteral("response-ms")].toObject()[QStringLiteral("median")].isNull());

  for (int i = 0; i < 5; ++i) counters.requestSent();
  counters.replyReceived(10.0);
  counters.replyReceived(20.0);
  // Exception replies are counted apart: replies stays 2 while exceptionCount totals 3 across both
  // codes.
  counters.exceptionReply(2);
  counters.exceptionReply(2);
  counters.exceptionReply(3);
  counters.timedOut();
  counters.crcError();
  QCOMPARE(counters.exceptionCount(), std::uint64_t{3});

  const QJsonObject json = counters.toJson();
  QCOMPARE(json[QStringLiteral("requests")].toInt(), 5);
  QCOMPARE(json[QStringLiteral("replies")].toInt(), 2);
  QCOMPARE(json[QStringLiteral("timeouts")].toInt(), 1);
  QCOMPARE(json[QStringLiteral("crc-errors")].toInt(), 1);
  // Exceptions are keyed by the code as a decimal string, each mapped to how often it came.
  QCOMPARE(json[QStringLiteral("exceptions")].toObject(),
           (QJsonObject{{QStringLiteral("2"), 2}, {QStringLiteral("3"), 1}}));
  const QJsonObject ms = json[QStringLiteral("response-ms")].toObject();
  QCOMPARE(ms[QStringLiteral("min")].toDouble(), 10.0);
  // Two samples, 10 and 20, give the mean of the middle two: 15.
  QCOMPARE(ms[QStringLiteral("median")].toDouble(), 15.0);
  QCOMPARE(ms[QStringLiteral("max")].toDouble(), 20.0);
}

QTEST_GUILESS_MAIN(TestSessionCounters)
#include "tst_session_counters.moc"
