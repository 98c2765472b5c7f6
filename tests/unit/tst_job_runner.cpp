// The job runner against fake jobs whose ends the test decides: monitoring gives way after
// its cycle and goes on after the job, a second job is refused, and finishing waits for the
// safe end before it calls back.

#include "session/jobs/job_runner.h"

#include <QSignalSpy>
#include <QTest>

using qv52l::session::JobKind;
using qv52l::session::JobRunner;

namespace {

// What reached the line, in order, and the ends still to come.
struct FakeLine {
  QStringList events;
  JobRunner::Finished cycleEnd;
  JobRunner::Finished jobEnd;

  std::function<void(JobRunner::Finished)> cycle() {
    return [this](JobRunner::Finished finished) {
      events << QStringLiteral("cycle");
      cycleEnd = std::move(finished);
    };
  }
  // A job whose stop only asks: it ends when the test says (its put-back done).
  JobRunner::Job job(const QString& name, JobKind kind = JobKind::Trim) {
    return {kind,
            [this, name](JobRunner::Finished finished) {
              events << name;
              jobEnd = std::move(finished);
            },
            [this, name] { events << QStringLiteral("stop ") + name; }};
  }
  void endCycle() { std::exchange(cycleEnd, nullptr)(); }
  void endJob() { std::exchange(jobEnd, nullptr)(); }
};

constexpr int kIntervalMs = 20;

}  // namespace

class TestJobRunner : public QObject {
  Q_OBJECT

 private slots:
  // A job asked for during a cycle starts once the cycle has ended; no cycle runs beside
  // it, and the cycles go on after it.
  void monitoringGivesWayAfterItsCycle() {
    JobRunner runner;
    FakeLine line;
    QSignalSpy paused(&runner, &JobRunner::monitoringPaused);
    QSignalSpy resumed(&runner, &JobRunner::monitoringResumed);
    runner.startMonitoring(line.cycle(), kIntervalMs);
    QCOMPARE(line.events, QStringList{"cycle"});

    QVERIFY(runner.run(line.job("trim")));
    QCOMPARE(paused.size(), 1);
    QCOMPARE(paused.at(0).at(0).value<JobKind>(), JobKind::Trim);
    QVERIFY(runner.busy());
    QCOMPARE(line.events, QStringList{"cycle"});  // waits for the cycle
    line.endCycle();
    QCOMPARE(line.events, (QStringList{"cycle", "trim"}));

    // Many intervals pass: monitoring waits, it does not stop.
    QTest::qWait(kIntervalMs * 5);
    QCOMPARE(line.events, (QStringList{"cycle", "trim"}));
    QVERIFY(runner.monitoring());
    QVERIFY(runner.paused());

    line.endJob();
    QCOMPARE(resumed.size(), 1);
    QVERIFY(!runner.busy());
    QTRY_COMPARE(line.events, (QStringList{"cycle", "trim", "cycle"}));
  }

  // One job at a time: a second is refused while the first waits for the cycle, while it
  // runs, and while the runner finishes; the line is free again once it has ended.
  void secondJobRefused_data() {
    QTest::addColumn<QString>("during");
    QTest::newRow("first waits for the cycle") << "waiting";
    QTest::newRow("first runs") << "running";
    QTest::newRow("finishing") << "finishing";
  }
  void secondJobRefused() {
    QFETCH(QString, during);
    JobRunner runner;
    FakeLine line;
    if (during == QLatin1String("waiting")) runner.startMonitoring(line.cycle(), kIntervalMs);
    QVERIFY(runner.run(line.job("first")));
    if (during == QLatin1String("finishing")) runner.finish([] {});

    QVERIFY(!runner.run(line.job("second")));
    if (line.cycleEnd) line.endCycle();
    if (line.jobEnd) line.endJob();
    QVERIFY(!line.events.contains(QStringLiteral("second")));
    QVERIFY(!runner.busy());
    QVERIFY(runner.run(line.job("third")));
    QVERIFY(line.events.contains(QStringLiteral("third")));
  }

  // finish(): the job is asked to stop, monitoring ends, and the callback comes only once
  // the job has ended safely; a job still waiting for the cycle never reaches the line.
  void finishWaitsForTheSafeEnd_data() {
    QTest::addColumn<bool>("monitor");
    QTest::addColumn<bool>("job");
    QTest::addColumn<QStringList>("events");  // up to the callback
    QTest::newRow("idle") << false << false << QStringList{"done"};
    QTest::newRow("a job runs") << false << true << QStringList{"trim", "stop trim", "done"};
    QTest::newRow("a cycle runs") << true << false << QStringList{"cycle", "done"};
    // The job waits for the cycle: it never reaches the line.
    QTest::newRow("a job waits for the cycle") << true << true << QStringList{"cycle", "done"};
  }
  void finishWaitsForTheSafeEnd() {
    QFETCH(bool, monitor);
    QFETCH(bool, job);
    QFETCH(QStringList, events);
    JobRunner runner;
    FakeLine line;
    if (monitor) runner.startMonitoring(line.cycle(), kIntervalMs);
    if (job) QVERIFY(runner.run(line.job("trim")));
    int calls = 0;
    runner.finish([&] {
      ++calls;
      line.events << QStringLiteral("done");
    });
    // A second close while the first waits is called back with it.
    runner.finish([&] { ++calls; });
    if (line.jobEnd) {
      QCOMPARE(calls, 0);
      QVERIFY(runner.finishing());
      line.endJob();
    }
    QCOMPARE(calls, 2);
    // A cycle still on the line is only a read: not waited for, and nothing after it.
    if (line.cycleEnd) line.endCycle();
    QCOMPARE(line.events, events);
    QVERIFY(!runner.monitoring());
    QTest::qWait(kIntervalMs * 3);
    QCOMPARE(line.events, events);  // no cycle after the close
  }

  // A job may end inside its own start, and a late second call of its `finished` ends
  // nothing of the job after it.
  void finishedCountsOnce() {
    JobRunner runner;
    JobRunner::Finished stale;
    QSignalSpy ended(&runner, &JobRunner::jobFinished);
    QVERIFY(runner.run({JobKind::Read,
                        [&](JobRunner::Finished finished) {
                          finished();
                          stale = finished;
                        },
                        {}}));
    QVERIFY(!runner.busy());
    FakeLine line;
    QVERIFY(runner.run(line.job("write", JobKind::Write)));
    stale();
    QVERIFY(runner.busy());
    QCOMPARE(ended.size(), 1);
    line.endJob();
    QVERIFY(!runner.busy());
    QCOMPARE(ended.size(), 2);
  }
};

QTEST_GUILESS_MAIN(TestJobRunner)
#include "tst_job_runner.moc"
