// The line doctor as a job on an open line, as the window runs it: its result comes once
// and on the event loop, cancel() ends it with what was measured, and probing at other
// settings leaves the line at its own.

#include "emulator.h"
#include "session/jobs/line_doctor.h"
#include "session/line/line.h"

#include <QSignalSpy>
#include <QTest>

#include <memory>
#include <optional>

using namespace qv52l::session;
using qv52l::emu::Emulator;
using qv52l::emu::EmulatorOptions;

namespace {

constexpr int kWaitMs = 60000;

}  // namespace

class TestLineDoctorJob : public QObject {
  Q_OBJECT

  std::unique_ptr<Emulator> emulator_;
  std::unique_ptr<Line> line_;

  void open(EmulatorOptions options) {
    emulator_ = std::make_unique<Emulator>(std::move(options));
    std::string error;
    QVERIFY2(emulator_->start(&error), error.c_str());
    line_ = std::make_unique<Line>();
    LineOptions lineOptions;
    lineOptions.port = QString::fromStdString(emulator_->portPath());
    QVERIFY(!line_->open(lineOptions));
  }

  std::optional<DoctorResult> run(LineDoctor& doctor, const DoctorOptions& options) {
    std::optional<DoctorResult> result;
    int calls = 0;
    doctor.start(options, [&](DoctorResult r) {
      ++calls;
      result = std::move(r);
    });
    if (result) return std::nullopt;  // never from inside start()
    if (!QTest::qWaitFor([&] { return result.has_value(); }, kWaitMs)) return std::nullopt;
    QTest::qWait(50);
    if (calls != 1) return std::nullopt;
    return result;
  }

 private slots:
  void cleanup() {
    line_.reset();
    emulator_.reset();
  }

  // Stopped while reading: the result comes with what was measured so far.
  void cancelEndsAfterTheRequestOnTheLine() {
    EmulatorOptions options;
    options.stations = {1, 2};
    open(options);
    LineDoctor doctor(*line_);
    connect(&doctor, &LineDoctor::progress, &doctor, [&doctor](const DoctorProgress& progress) {
      if (progress.phase == DoctorPhase::Read && progress.done == 3) doctor.cancel();
    });
    DoctorOptions doctorOptions;
    doctorOptions.stations = {1, 2};
    doctorOptions.requests = 1000;
    doctorOptions.listenMs = 100;
    const auto result = run(doctor, doctorOptions);
    QVERIFY(result);
    QVERIFY(result->cancelled);
    QVERIFY(!result->error);
    QCOMPARE(result->measurements.requests, 3);
    QVERIFY(!doctor.running());
  }

  // A module at another rate is found there, and the line is back at its own rate
  // afterwards: the next request at 9600 is answered.
  void probingLeavesTheLineAtItsSettings() {
    EmulatorOptions options;
    options.stations = {1, 2};
    options.moduleLines = {{.station = 2, .rate = 19200}};
    open(options);
    LineDoctor doctor(*line_);
    QSignalSpy progress(&doctor, &LineDoctor::progress);
    DoctorOptions doctorOptions;
    doctorOptions.stations = {1, 2};
    doctorOptions.requests = 3;
    doctorOptions.listenMs = 100;
    const auto result = run(doctor, doctorOptions);
    QVERIFY(result);
    QVERIFY(!result->error);
    const auto& second = result->measurements.stations.at(1);
    QVERIFY(second.foundAt);
    QCOMPARE(second.foundAt->baud, 19200);
    QCOMPARE(second.id, std::optional<std::uint16_t>(0x5202));
    QCOMPARE(line_->options().settings.baud, 9600);
    QVERIFY(progress.count() > 0);
    std::optional<Reply> reply;
    line_->transact({1, QByteArray::fromHex("0300210001"), 0, 1}, [&](Reply r) { reply = r; });
    QVERIFY(QTest::qWaitFor([&] { return reply.has_value(); }, kWaitMs));
    QCOMPARE(presenceOf(*reply), Presence::Present);
  }

  void closedLine() {
    Line line;
    LineDoctor doctor(line);
    DoctorOptions doctorOptions;
    doctorOptions.stations = {1};
    const auto result = run(doctor, doctorOptions);
    QVERIFY(result);
    QCOMPARE(result->error.failure, Failure::NotOpen);
  }
};

QTEST_GUILESS_MAIN(TestLineDoctorJob)
#include "tst_line_doctor_job.moc"
