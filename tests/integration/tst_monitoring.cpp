// The monitoring job against the emulator on a pseudo-terminal, on the job runner: one
// module and several (and a server that refuses), a silent or refusing module counted against
// itself while the others go on, a lost line told apart from a miss, and the cycles giving way to
// another job.

#include "device/register_map.h"
#include "emulator_rig.h"
#include "modbus_tcp_peer_rig.h"
#include "session/jobs/job_runner.h"
#include "session/jobs/monitoring.h"

#include <QTest>

#include <memory>
#include <utility>

using namespace qv52l::session;
using qv52l::test::pinPort;
using qv52l::test::startEmulator;

namespace {

constexpr int kWaitMs = qv52l::test::kRigWaitMs;
constexpr int kCycles = 3;

struct Said {
  QList<QList<ModuleCycle>> cycles;
  QList<QList<Error>> errors;
  QList<Error> lost;
};

struct Rig {
  std::unique_ptr<qv52l::emu::Emulator> emulator;
  Line line;
  SessionOptions options;

  explicit Rig(qv52l::emu::EmulatorOptions emulated) {
    emulator = startEmulator(std::move(emulated));
    if (!emulator) return;
    pinPort(emulator->portPath());
    options.port = QStringLiteral("COM1");
    options.timeoutMs = 200;
    options.retries = 0;
  }

  bool open() {
    return emulator &&
           !line.open({options.port, options.line, options.timeoutMs, options.retries, 125});
  }

  // Runs a few cycles back to back, then stops after the one on the line.
  static void runCycles(JobRunner& runner, Monitoring& monitoring) {
    monitoring.start(runner, 0);
    QVERIFY(QTest::qWaitFor([&] { return monitoring.cycles() >= kCycles; }, kWaitMs));
    runner.stopMonitoring();
    QVERIFY(QTest::qWaitFor([&] { return !monitoring.running(); }, kWaitMs));
  }

  static void listen(Monitoring& monitoring, Said& said) {
    QObject::connect(
        &monitoring, &Monitoring::cycleRead,
        [&said](const QDateTime&, const QList<ModuleCycle>& modules, const QList<Error>& errors) {
          said.cycles.append(modules);
          said.errors.append(errors);
        });
    QObject::connect(&monitoring, &Monitoring::lineLost,
                     [&said](const Error& error) { said.lost.append(error); });
  }
};

}  // namespace

class TestMonitoring : public QObject {
  Q_OBJECT

 private slots:
  void cycles_data();
  void cycles();
  void refusingModule();
  void lostLineIsNoMiss();
  void givesWayToAJob();
};

void TestMonitoring::cycles_data() {
  QTest::addColumn<QList<int>>("emulated");
  QTest::addColumn<QList<int>>("watched");
  QTest::addColumn<QList<int>>("silent");
  const QList<int> none;
  QTest::newRow("one module") << QList<int>{1} << QList<int>{1} << none;
  QTest::newRow("three modules") << QList<int>{1, 2, 3} << QList<int>{1, 2, 3} << none;
  QTest::newRow("a silent one among three")
      << QList<int>{1, 3} << QList<int>{1, 2, 3} << QList<int>{2};
  QTest::newRow("two silent ones among four")
      << QList<int>{3, 7} << QList<int>{2, 3, 5, 7} << QList<int>{2, 5};
}

void TestMonitoring::cycles() {
  QFETCH(QList<int>, emulated);
  QFETCH(QList<int>, watched);
  QFETCH(QList<int>, silent);
  qv52l::emu::EmulatorOptions emulatorOptions;
  emulatorOptions.stations.assign(emulated.begin(), emulated.end());
  Rig rig(emulatorOptions);
  QVERIFY(rig.open());

  JobRunner runner;
  Monitoring monitoring(rig.line, watched, rig.options);
  Said said;
  Rig::listen(monitoring, said);
  Rig::runCycles(runner, monitoring);

  QVERIFY(said.lost.isEmpty());
  QCOMPARE(said.cycles.size(), monitoring.cycles());
  for (qsizetype n = 0; n < said.cycles.size(); ++n) {
    const QList<ModuleCycle>& modules = said.cycles.at(n);
    QCOMPARE(modules.size(), watched.size());
    for (qsizetype i = 0; i < watched.size(); ++i) {
      const int station = watched.at(i);
      const ModuleCycle& module = modules.at(i);
      const Error& error = said.errors.at(n).at(i);
      const bool missed = silent.contains(station);
      QCOMPARE(module.answered, !missed);
      QCOMPARE(bool(error), missed);
      if (missed) {
        QCOMPARE(presenceOf(error), Presence::Absent);
        continue;
      }
      const int index = static_cast<int>(emulated.indexOf(station));
      for (int ch = 0; ch < qv52l::device::kChannelCount; ++ch) {
        QCOMPARE(module.temperatures.at(static_cast<std::size_t>(ch)),
                 std::optional<std::uint16_t>(
                     rig.emulator->moduleReg(index, qv52l::device::RegChannelTemp + ch)));
      }
      QVERIFY(module.responseMs > 0);
    }
  }

  // Only the modules that missed have misses, each as often as there were cycles.
  QCOMPARE(static_cast<qsizetype>(monitoring.misses().size()), silent.size());
  for (const auto& [station, misses] : monitoring.misses()) {
    QVERIFY(silent.contains(station));
    QCOMPARE(misses.silent, monitoring.cycles());
    QCOMPARE(misses.refused, 0);
    QVERIFY(!misses.lastRefused);
  }
}

// A module that refuses the temperatures' read (a server without those registers) is
// counted as refusing, with what it said; one that is silent beside it as silent. Neither
// is a lost line.
void TestMonitoring::refusingModule() {
  auto registers = qv52l::test::ModbusTcpPeer::moduleRegisters();
  for (int ch = 0; ch < qv52l::device::kChannelCount; ++ch) {
    registers.erase(qv52l::device::RegChannelTemp + ch);
  }
  qv52l::test::ModbusTcpPeer peer;
  QVERIFY2(peer.start(registers), qPrintable(peer.output()));
  Line line;
  SessionOptions options;
  options.port = QStringLiteral("tcp://127.0.0.1:%1").arg(peer.port());
  options.timeoutMs = 300;
  options.retries = 0;
  QVERIFY(!line.open({options.port, options.line, options.timeoutMs, options.retries, 125}));
  JobRunner runner;
  // The server answers unit 1 only.
  Monitoring monitoring(line, {1, 2}, options);
  Said said;
  Rig::listen(monitoring, said);
  Rig::runCycles(runner, monitoring);

  QVERIFY(said.lost.isEmpty());
  for (const QList<Error>& errors : said.errors) {
    QCOMPARE(presenceOf(errors.at(0)), Presence::Refusing);
    QCOMPARE(presenceOf(errors.at(1)), Presence::Absent);
  }
  const Misses& refusing = monitoring.misses().at(1);
  QCOMPARE(refusing.refused, monitoring.cycles());
  QCOMPARE(refusing.silent, 0);
  QVERIFY(refusing.lastRefused);
  QVERIFY2(refusing.refusal.contains(QStringLiteral("illegal data address")),
           qPrintable(refusing.refusal));
  const Misses& silent = monitoring.misses().at(2);
  QCOMPARE(silent.silent, monitoring.cycles());
  QCOMPARE(silent.refused, 0);
}

// The port goes away: the cycle ends for all and says the line is lost; no module is
// counted as having missed it, and no cycle is counted.
void TestMonitoring::lostLineIsNoMiss() {
  qv52l::emu::EmulatorOptions emulatorOptions;
  emulatorOptions.stations = {1, 2};
  Rig rig(emulatorOptions);
  QVERIFY(rig.open());
  JobRunner runner;
  Monitoring monitoring(rig.line, {1, 2}, rig.options);
  Said said;
  Rig::listen(monitoring, said);
  monitoring.start(runner, 50);
  QVERIFY(QTest::qWaitFor([&] { return monitoring.cycles() >= 1; }, kWaitMs));
  rig.emulator->closeLine();
  QVERIFY(QTest::qWaitFor([&] { return !said.lost.isEmpty(); }, kWaitMs));
  runner.stopMonitoring();
  QVERIFY(QTest::qWaitFor([&] { return !monitoring.running(); }, kWaitMs));

  QVERIFY(lineFailed(said.lost.first()));
  QVERIFY(monitoring.misses().empty());
  QCOMPARE(monitoring.cycles(), static_cast<int>(said.cycles.size()));
  for (const QList<ModuleCycle>& modules : said.cycles) {
    for (const ModuleCycle& module : modules) QVERIFY(module.answered);
  }
}

// Another job pauses the cycles after the one on the line; they go on once it has ended,
// and none runs beside it.
void TestMonitoring::givesWayToAJob() {
  Rig rig(qv52l::emu::EmulatorOptions{});
  QVERIFY(rig.open());
  JobRunner runner;
  Monitoring monitoring(rig.line, {1}, rig.options);
  monitoring.start(runner, 0);
  QVERIFY(QTest::qWaitFor([&] { return monitoring.cycles() >= 1; }, kWaitMs));

  JobRunner::Finished endJob;
  bool cycleBeside = false;
  int cyclesAtJob = -1;
  QVERIFY(runner.run({JobKind::Read,
                      [&](JobRunner::Finished finished) {
                        cycleBeside = monitoring.running();
                        cyclesAtJob = monitoring.cycles();
                        endJob = std::move(finished);
                      },
                      {}}));
  QVERIFY(QTest::qWaitFor([&] { return bool(endJob); }, kWaitMs));
  QVERIFY(!cycleBeside);
  QTest::qWait(100);
  QCOMPARE(monitoring.cycles(), cyclesAtJob);
  std::exchange(endJob, nullptr)();
  QVERIFY(QTest::qWaitFor([&] { return monitoring.cycles() >= cyclesAtJob + 2; }, kWaitMs));
  runner.stopMonitoring();
  QVERIFY(QTest::qWaitFor([&] { return !monitoring.running(); }, kWaitMs));
  QVERIFY(monitoring.misses().empty());
}

QTEST_GUILESS_MAIN(TestMonitoring)
#include "tst_monitoring.moc"
