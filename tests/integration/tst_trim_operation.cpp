// The offset trim against the emulator when it is cut short after its write: the line
// goes quiet right after the write is acknowledged (its read-back fails) or while the
// channel is read again, or the trim is stopped. The old offset is put back while the
// line comes back within the bounded time; otherwise the trim says what the module may
// hold.

#include "device/register_map.h"
#include "emulator_rig.h"
#include "session/jobs/trim_operation.h"
#include "session/jobs/trim_record.h"
#include "session/module/module_session.h"

#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <memory>
#include <optional>

using namespace qv52l::session;
namespace dev = qv52l::device;

namespace {

constexpr int kWaitMs = 60000;
constexpr int kChannel = 1;             // CH2: reads 19.1 with no offset
constexpr std::int16_t kNewOffset = 9;  // onto 20.0
constexpr std::int16_t kOldOffset = 0;

}  // namespace

class TestTrimOperation : public QObject {
  Q_OBJECT

 private slots:
  void cutShortAfterTheWrite_data() {
    QTest::addColumn<QString>("fault");        // "quiet" or "stop"
    QTest::addColumn<int>("readsAfterWrite");  // temperature replies before it strikes
    QTest::addColumn<int>("quietMs");          // -1: the line never comes back
    QTest::addColumn<QString>("verdict");
    QTest::addColumn<bool>("restored");
    QTest::addColumn<int>("held");     // the module's offset afterwards (tenths)
    QTest::addColumn<bool>("failed");  // the trim ends with the line's failure
    QTest::newRow("quiet 2 s after the write's acknowledgement")
        << "quiet" << 0 << 2000 << "failed" << true << int{kOldOffset} << true;
    QTest::newRow("quiet 2 s while reading after the write")
        << "quiet" << 2 << 2000 << "failed" << true << int{kOldOffset} << true;
    QTest::newRow("quiet for good after the write")
        << "quiet" << 0 << -1 << "failed" << false << int{kNewOffset} << true;
    QTest::newRow("stopped while reading after the write")
        << "stop" << 1 << 0 << "stopped" << true << int{kOldOffset} << false;
  }
  void cutShortAfterTheWrite() {
    QFETCH(QString, fault);
    QFETCH(int, readsAfterWrite);
    QFETCH(int, quietMs);
    qv52l::emu::EmulatorOptions emulatorOptions;
    emulatorOptions.offsetApplies = true;
    auto emulator = qv52l::test::startEmulator(emulatorOptions);
    QVERIFY(emulator);
    emulator->setReg(dev::RegOffset + kChannel, static_cast<std::uint16_t>(kOldOffset));
    ModuleSession session;
    SessionOptions options;
    options.port = QString::fromStdString(emulator->portPath());
    QVERIFY(!session.open(options));

    TrimSettings settings;
    settings.samples = 3;
    settings.intervalMs = 20;
    settings.restoreWithinS = 3.0;
    TrimOperation trim(session, {kChannel}, 20.0, settings);
    // The fault strikes on the tool's side of the line, the moment the reply it follows
    // has arrived: before the next request can go out.
    int readsSinceWrite = -1;
    QObject::connect(&session, &ModuleSession::frame, &trim, [&](const FrameEvent& event) {
      if (event.sent || event.adu.size() < 2) return;
      const auto function = static_cast<std::uint8_t>(event.adu.at(1));
      if (function == 0x06 && readsSinceWrite < 0) {
        readsSinceWrite = 0;
      } else if (function == 0x03 && readsSinceWrite >= 0 && event.adu.size() > 30) {
        ++readsSinceWrite;
      } else {
        return;
      }
      if (readsSinceWrite != readsAfterWrite) return;
      readsSinceWrite = 1000;  // once
      if (fault == QLatin1String("stop")) {
        trim.stop();
        return;
      }
      emulator->stop();
      if (quietMs >= 0) QTimer::singleShot(quietMs, &trim, [&emulator] { emulator->start(); });
    });
    QSignalSpy restoring(&trim, &TrimOperation::restoringStarted);
    std::optional<Error> result;
    trim.start([&result](Error error) { result = std::move(error); });
    QTRY_VERIFY_WITH_TIMEOUT(result.has_value(), kWaitMs);

    QFETCH(bool, failed);
    QCOMPARE(bool(*result), failed);
    if (failed) QCOMPARE(result->failure, Failure::NoReply);
    QCOMPARE(restoring.size(), 1);
    const ChannelTrim& channel = trim.channels().at(0);
    QCOMPARE(channel.newOffset, std::optional<std::int16_t>(kNewOffset));
    QTEST(verdictName(channel.verdict), "verdict");
    QTEST(channel.restored, "restored");
    QFETCH(int, held);
    if (quietMs < 0) emulator->start();
    QCOMPARE(int{static_cast<std::int16_t>(emulator->reg(dev::RegOffset + kChannel))}, held);
    // What the record says of it: restored, or the offset the module may still hold.
    const QList<QJsonObject> entries = trimRecordEntries(trim, 1, QDateTime::currentDateTime());
    QCOMPARE(entries.size(), 1);
    const QJsonObject entry = entries.first();
    QTEST(entry[QStringLiteral("restored")].toBool(), "restored");
    QCOMPARE(entry[QStringLiteral("offset-may-be")].toDouble(-1),
             channel.restored ? -1.0 : kNewOffset / 10.0);
    QCOMPARE(emulator->badFrames(), 0);
  }
};

QTEST_GUILESS_MAIN(TestTrimOperation)
#include "tst_trim_operation.moc"
