// qv52l watch over a long day: a port that goes away and comes back (a gateway that
// restarts, a pulled adapter), giving up after a while, and logs split by size or day.

#include "cli_rig.h"
#include "device/register_map.h"

#include <QDate>
#include <QDir>
#include <QFile>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>

using qv52l::emu::Emulator;
using qv52l::emu::EmulatorOptions;
using qv52l::test::arguments;
using qv52l::test::CliRig;
using qv52l::test::CliRun;

namespace {

QStringList linesOf(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return {};
  return QString::fromUtf8(file.readAll()).split('\n', Qt::SkipEmptyParts);
}

// A port nobody listens on now, for an emulator that must come back on the same one.
int freeTcpPort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return 0;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  int port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), size) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0) {
    port = ntohs(address.sin_port);
  }
  ::close(fd);
  return port;
}

}  // namespace

class TestCliLongWatch : public QObject {
  Q_OBJECT

 private:
  std::unique_ptr<CliRig> rig_;
  std::unique_ptr<Emulator> emulator_;
  QTemporaryDir files_;

  void startEmulator(EmulatorOptions options = {}) {
    emulator_ = qv52l::test::startCliEmulator(std::move(options));
    QVERIFY(emulator_);
    rig_->pin(QString::fromStdString(emulator_->portPath()));
  }

  // Waits until `path` holds `count` lines.
  static bool waitForLines(const QString& path, int count) {
    return QTest::qWaitFor([&] { return linesOf(path).size() >= count; }, qv52l::test::kCliWaitMs);
  }

 private slots:
  void init() { rig_ = std::make_unique<CliRig>(); }
  void cleanup() {
    emulator_.reset();
    rig_.reset();
  }

  // Nothing is sent when an option of a long watch is wrong.
  void refusals_data() {
    QTest::addColumn<QString>("args");
    QTest::addColumn<QString>("said");
    QTest::newRow("rotate without a log") << "--rotate daily"
                                          << "go with --csv";
    QTest::newRow("unknown rotation") << "--csv x.csv --rotate weekly"
                                      << "--rotate weekly";
    QTest::newRow("size below 1K") << "--csv x.csv --rotate 100"
                                   << "--rotate 100";
    QTest::newRow("size unit") << "--csv x.csv --rotate 10X"
                               << "--rotate 10X";
    QTest::newRow("negative give-up") << "--give-up-after -1"
                                      << "--give-up-after -1";
    QTest::newRow("give-up not a number") << "--give-up-after soon"
                                          << "--give-up-after soon";
  }
  void refusals() {
    QFETCH(QString, args);
    QFETCH(QString, said);
    startEmulator();
    const CliRun result = rig_->run(arguments("watch --count 1 " + args));
    QVERIFY2(result.exitCode == 2, qPrintable(result.describe()));
    QVERIFY2(result.errText().contains(said), qPrintable(result.describe()));
    QCOMPARE(emulator_->requestsSeen(), 0);
  }

  // The gateway restarts in the middle of a watch: the watch says so, tries again until
  // it is back and goes on in the same log, which has a gap of its own length and no
  // line of another shape. The exit code tells that the log has a gap.
  void gatewayRestart_data() {
    QTest::addColumn<QString>("stations");
    QTest::newRow("one module") << "";
    QTest::newRow("stations") << "--stations 1-2";
  }
  void gatewayRestart() {
    QFETCH(QString, stations);
    const int port = freeTcpPort();
    QVERIFY(port > 0);
    EmulatorOptions options;
    options.stations = {1, 2};
    options.tcpPort = port;
    startEmulator(options);
    const QString log = files_.filePath(stations.isEmpty() ? "one.csv" : "bus.csv");
    QProcess process;
    rig_->start(process, QStringLiteral("watch --interval 0.2 --timeout 300 --retries 0 --csv "
                                        "%1 --port tcp://127.0.0.1:%2 %3")
                             .arg(log)
                             .arg(port)
                             .arg(stations)
                             .split(' ', Qt::SkipEmptyParts));
    QVERIFY(waitForLines(log, 1 + 3));
    emulator_->closeLine();
    QByteArray err;
    QVERIFY2(qv52l::test::waitForStderr(process, err, "the port went away", 1, 20000),
             err.constData());
    const int before = static_cast<int>(linesOf(log).size());
    QTest::qWait(1500);
    std::string error;
    QVERIFY2(emulator_->start(&error), error.c_str());
    QVERIFY2(qv52l::test::waitForStderr(process, err, "the port is back", 1, 20000),
             err.constData());
    QVERIFY(waitForLines(log, before + 3));
    QVERIFY(::kill(static_cast<pid_t>(process.processId()), SIGINT) == 0);
    CliRun result = CliRig::finish(process);
    result.err = err + result.err;
    QVERIFY2(result.exitCode == 6, qPrintable(result.describe()));
    QVERIFY2(result.errText().contains("went away 1 time(s)"), qPrintable(result.describe()));

    const QStringList lines = linesOf(log);
    QCOMPARE(lines.count(lines[0]), 1);  // one header
    const qsizetype cells = lines[0].split(',').size();
    qint64 longestGapMs = 0;
    for (qsizetype i = 1; i < lines.size(); ++i) {
      QCOMPARE(lines[i].split(',').size(), cells);
      if (i > 1) {
        const auto time = [&](qsizetype n) {
          return QDateTime::fromString(lines[n].section(',', 0, 0), Qt::ISODateWithMs);
        };
        longestGapMs = std::max(longestGapMs, time(i - 1).msecsTo(time(i)));
      }
    }
    QVERIFY2(longestGapMs >= 1500, qPrintable(QString::number(longestGapMs)));
  }

  // A pulled adapter that never comes back ends the watch after --give-up-after, with
  // the port's exit code and the log as far as it went.
  void givesUp() {
    startEmulator();
    const QString log = files_.filePath("gone.csv");
    QProcess process;
    rig_->start(process,
                arguments("watch --interval 0.1 --give-up-after 1 --timeout 200 --csv " + log));
    QVERIFY(waitForLines(log, 1 + 2));
    QElapsedTimer clock;
    clock.start();
    emulator_->closeLine();
    const CliRun result = CliRig::finish(process);
    QVERIFY2(result.exitCode == 6, qPrintable(result.describe()));
    QVERIFY2(result.errText().contains("giving up"), qPrintable(result.describe()));
    QVERIFY2(clock.elapsed() < 20000, qPrintable(QString::number(clock.elapsed())));
    QVERIFY(linesOf(log).size() >= 3);
  }

  // --rotate SIZE: a new file each time the next line would pass the size, each with its
  // header and its configuration; a file already there that holds something is passed
  // over, not replaced.
  void rotateBySize() {
    startEmulator();
    const QString log = files_.filePath("size.csv");
    QFile kept(files_.filePath("size-2.csv"));
    QVERIFY(kept.open(QIODevice::WriteOnly));
    kept.write("yesterday\n");
    kept.close();
    const CliRun result =
        rig_->run(arguments("watch --interval 0 --count 30 --rotate 1K --csv " + log));
    QVERIFY2(result.exitCode == 0, qPrintable(result.describe()));
    QCOMPARE(linesOf(kept.fileName()), QStringList{"yesterday"});
    QVERIFY(!QFile::exists(files_.filePath("size-2.module.json")));
    // 30 lines of about 100 bytes: size.csv, then size-3.csv onwards.
    QStringList parts = QDir(files_.path()).entryList({"size*.csv"}, QDir::Files, QDir::Name);
    parts.removeOne("size-2.csv");
    QVERIFY2(parts.size() >= 3 && parts.contains("size.csv") && parts.contains("size-3.csv"),
             qPrintable(parts.join(' ')));
    int cycles = 0;
    for (const QString& part : parts) {
      const QString path = files_.filePath(part);
      const QStringList lines = linesOf(path);
      QVERIFY2(lines.size() > 1, qPrintable(part));
      QCOMPARE(lines[0].left(9), "time,CH1,");
      QVERIFY2(QFileInfo(path).size() <= 1024, qPrintable(part));
      QVERIFY2(QFile::exists(QString(path).replace(".csv", ".module.json")), qPrintable(part));
      cycles += static_cast<int>(lines.size()) - 1;
    }
    QCOMPARE(cycles, 30);
  }

  // --rotate daily names the file after the day it logs.
  void rotateDaily() {
    startEmulator();
    const QString log = files_.filePath("day.csv");
    const CliRun result =
        rig_->run(arguments("watch --interval 0 --count 2 --rotate daily --csv " + log));
    QVERIFY2(result.exitCode == 0, qPrintable(result.describe()));
    const QString today = QDate::currentDate().toString("yyyyMMdd");
    QCOMPARE(linesOf(files_.filePath("day-" + today + ".csv")).size(), 1 + 2);
    QVERIFY(QFile::exists(files_.filePath("day-" + today + ".module.json")));
    QVERIFY(!QFile::exists(log));
  }
};

QTEST_GUILESS_MAIN(TestCliLongWatch)
#include "tst_cli_long_watch.moc"
