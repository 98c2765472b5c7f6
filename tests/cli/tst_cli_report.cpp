// qv52l report against the emulator: the PDF's text as pdftotext reads it.

#include "cli_rig.h"
#include "device/register_map.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QRegularExpression>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>

namespace dev = qv52l::device;
using qv52l::test::CliRig;
using qv52l::test::CliRun;

namespace {

QStringList words(const QString& text) { return text.split(' ', Qt::SkipEmptyParts); }

// The PDF's text, page by page (pdftotext separates pages by a form feed).
QStringList pdfPages(const QString& path) {
  QProcess process;
  process.start(QStringLiteral("pdftotext"),
                {QStringLiteral("-layout"), path, QStringLiteral("-")});
  if (!process.waitForFinished(30000) || process.exitCode() != 0) return {};
  // The CJK face maps some ideographs to their radical's code too (工 and ⼯); the
  // compatibility form makes them one.
  QStringList pages = QString::fromUtf8(process.readAllStandardOutput())
                          .normalized(QString::NormalizationForm_KC)
                          .split(QLatin1Char('\f'));
  if (!pages.isEmpty() && pages.last().trimmed().isEmpty()) pages.removeLast();
  return pages;
}

int channelRows(const QString& page) {
  static const QRegularExpression row(QStringLiteral("^\\s*CH(\\d+)\\s"),
                                      QRegularExpression::MultilineOption);
  int rows = 0;
  for (auto match = row.globalMatch(page); match.hasNext(); match.next()) ++rows;
  return rows;
}

}  // namespace

class TestCliReport : public QObject {
  Q_OBJECT

 private:
  std::unique_ptr<CliRig> rig_;
  std::unique_ptr<qv52l::emu::Emulator> emulator_;
  QTemporaryDir folder_;

  CliRun report(const QString& arguments) const {
    return rig_->run(QStringList{QStringLiteral("report")} + words(arguments) +
                     words(QStringLiteral("--minutes 0.01 --interval 0.1 --port COM1")));
  }

  void startEmulator(const qv52l::emu::EmulatorOptions& options = {}) {
    emulator_ = qv52l::test::startCliEmulator(options);
    QVERIFY(emulator_);
    rig_->pin(QString::fromStdString(emulator_->portPath()));
  }

  // The report's own program started as `qv52l report` starts it, with nothing of the
  // test's open beyond stdin, stdout and stderr.
  void startReport(QProcess& process, const QString& arguments,
                   std::function<void()> inChild = {}) const {
    process.setChildProcessModifier([inChild] {
      for (int fd = 3; fd < 1024; ++fd) ::close(fd);
      if (inChild) inChild();
    });
    rig_->start(process, QStringList{QStringLiteral("report")} + words(arguments) +
                             words(QStringLiteral("--port COM1")));
  }

 private slots:
  void init() { rig_ = std::make_unique<CliRig>(); }
  void cleanup() {
    emulator_.reset();
    rig_.reset();
  }

  // One page with the module's identity, all 16 channels, their verdicts (channel 16
  // reads the error marker, channel 15 is switched off) and the last trim of the record.
  void oneModule_data() {
    QTest::addColumn<QString>("lang");
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("Chinese") << "zh"
                             << QStringList{"调试报告",   "站地址", "模块 ID", "9600 8N1",
                                            "合格",       "有错误", "关闭",    "参考 0.00 °C",
                                            "调试工程师", "签名"};
    QTest::newRow("English") << "en" << QStringList{"commissioning report",
                                                    "Station",
                                                    "Module ID",
                                                    "9600 8N1",
                                                    "pass",
                                                    "errors",
                                                    "off",
                                                    "reference 0.00 °C",
                                                    "Engineer:",
                                                    "Signature:"};
  }
  void oneModule() {
    QFETCH(QString, lang);
    QFETCH(QStringList, expected);
    emulator_ = qv52l::test::startCliEmulator();
    QVERIFY(emulator_);
    rig_->pin(QString::fromStdString(emulator_->portPath()));
    emulator_->setReg(dev::RegChannelEnable + 14, 0);
    const int id = emulator_->reg(dev::RegRandomId);
    const QString record = folder_.filePath(QStringLiteral("trims-%1.jsonl").arg(lang));
    QFile file(record);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(QStringLiteral("{\"time\":\"2026-01-02T03:04:05\",\"module-id\":%1,\"station\":1,"
                              "\"channel\":3,\"reference\":0,\"mean-before\":0.4,\"mean-after\":0,"
                              "\"old-offset\":0,\"new-offset\":-0.4,\"verdict\":\"trimmed\"}\n"
                              "not json\n")
                   .arg(id)
                   .toUtf8());
    file.close();
    const QString pdf = folder_.filePath(QStringLiteral("report-%1.pdf").arg(lang));

    const CliRun result =
        report(QStringLiteral("-o %1 --lang %2 --record %3").arg(pdf, lang, record));
    QVERIFY2(result.exitCode == 0, qPrintable(result.describe()));
    const QStringList pages = pdfPages(pdf);
    QCOMPARE(pages.size(), 1);
    const QString& page = pages.first();
    for (const QString& text : expected)
      QVERIFY2(page.contains(text), qPrintable(text + "\n" + page));
    QVERIFY2(page.contains(QString::number(id)), qPrintable(page));
    QCOMPARE(channelRows(page), dev::kChannelCount);
    QVERIFY2(page.contains(QRegularExpression(QStringLiteral("CH3.*2026-01-02 03:04"))),
             qPrintable(page));
  }

  // A bus: a summary page first, then a page per module; the station that does not
  // answer is said on its page and in the exit code.
  void bus() {
    qv52l::emu::EmulatorOptions options;
    options.stations = {1, 2};
    emulator_ = qv52l::test::startCliEmulator(options);
    QVERIFY(emulator_);
    rig_->pin(QString::fromStdString(emulator_->portPath()));
    const QString pdf = folder_.filePath(QStringLiteral("bus.pdf"));
    const CliRun result = report(
        QStringLiteral("-o %1 --stations 1-3 --lang en --json --timeout 200 --engineer Zhang-Wei")
            .arg(pdf));
    QVERIFY2(result.exitCode == 3, qPrintable(result.describe()));
    const QJsonArray modules = result.json()[QStringLiteral("modules")].toArray();
    QCOMPARE(modules.size(), 3);
    QCOMPARE(modules[2].toObject()[QStringLiteral("answered")].toBool(), false);
    const QStringList pages = pdfPages(pdf);
    QCOMPARE(pages.size(), 5);
    QVERIFY2(pages[0].contains(QStringLiteral("bus summary")), qPrintable(pages[0]));
    QVERIFY2(pages[0].contains(QStringLiteral("no answer")), qPrintable(pages[0]));
    QCOMPARE(channelRows(pages[1]), dev::kChannelCount);
    QCOMPARE(channelRows(pages[2]), dev::kChannelCount);
    QVERIFY2(pages[3].contains(QStringLiteral("did not answer")), qPrintable(pages[3]));
    QVERIFY2(pages[1].contains(QStringLiteral("Zhang-Wei")), qPrintable(pages[1]));
    // The line check names the silent station in English.
    QVERIFY2(pages[4].contains(QStringLiteral("Line check")), qPrintable(pages[4]));
    QVERIFY2(pages[4].contains(QStringLiteral("Station 3: ")), qPrintable(pages[4]));
  }

  // With a cabinet file: the project and the cabinet on the summary and each page, the
  // module's name, and each channel's tag and description on its row; a station of the
  // file that the report does not cover is said, not fatal.
  void tagged_data() {
    QTest::addColumn<QString>("lang");
    QTest::addColumn<QStringList>("headings");
    QTest::newRow("Chinese") << "zh" << QStringList{"项目", "机柜", "模块名称", "位号", "描述"};
    QTest::newRow("English") << "en"
                             << QStringList{"Project", "Cabinet", "Module name", "Tag",
                                            "Description"};
  }
  void tagged() {
    QFETCH(QString, lang);
    QFETCH(QStringList, headings);
    qv52l::emu::EmulatorOptions options;
    options.stations = {1, 2};
    startEmulator(options);
    const QString tags = folder_.filePath(QStringLiteral("cabinet-%1.json").arg(lang));
    QFile file(tags);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(R"({"format": "qv52l-cabinet", "version": 1, "project": "Boiler-house-3",
      "cabinet": "CP-07", "modules": [
        {"station": 2, "name": "AI-2", "channels": [
          {"channel": 1, "tag": "TT-101", "description": "Inlet"},
          {"channel": 12, "tag": "TT-112", "description": "Outlet"}]},
        {"station": 9}]})");
    file.close();
    const QString pdf = folder_.filePath(QStringLiteral("tagged-%1.pdf").arg(lang));
    const CliRun result =
        report(QStringLiteral("-o %1 --stations 1-2 --lang %2 --tags %3").arg(pdf, lang, tags));
    QVERIFY2(result.exitCode == 0, qPrintable(result.describe()));
    QVERIFY2(result.errText().contains(QStringLiteral("names station(s) 9")),
             qPrintable(result.describe()));
    const QStringList pages = pdfPages(pdf);
    QVERIFY(pages.size() >= 3);
    for (const QString& text :
         {QStringLiteral("Boiler-house-3"), QStringLiteral("CP-07"), QStringLiteral("AI-2")}) {
      QVERIFY2(pages[0].contains(text), qPrintable(text + "\n" + pages[0]));
      QVERIFY2(pages[2].contains(text), qPrintable(text + "\n" + pages[2]));
    }
    for (const QString& text : headings)
      QVERIFY2(pages[2].contains(text), qPrintable(text + "\n" + pages[2]));
    QVERIFY2(pages[2].contains(QRegularExpression(QStringLiteral("CH1\\s+TT-101\\s+Inlet"))),
             qPrintable(pages[2]));
    QVERIFY2(pages[2].contains(QRegularExpression(QStringLiteral("CH12\\s+TT-112\\s+Outlet"))),
             qPrintable(pages[2]));
    QCOMPARE(channelRows(pages[2]), dev::kChannelCount);
    // Station 1 has no entry: its page names no module and tags no channel.
    QVERIFY2(!pages[1].contains(QStringLiteral("AI-2")), qPrintable(pages[1]));
    QVERIFY2(!pages[1].contains(QStringLiteral("TT-1")), qPrintable(pages[1]));
  }

  // A bus's report ends with the line check: its table, and the findings of a line with
  // a fault at their station, none on a clean line.
  void lineCheckPage_data() {
    QTest::addColumn<int>("slowStation");
    QTest::addColumn<QStringList>("expected");
    QTest::addColumn<QStringList>("absent");
    QTest::newRow("clean") << 0 << QStringList{"通讯检查", "未发现问题", "良好"}
                           << QStringList{"站地址 1: ", "站地址 2: ", "注意", "故障"};
    QTest::newRow("slow 2") << 2 << QStringList{"通讯检查", "站地址 2: 响应时间 P99", "注意"}
                            << QStringList{"站地址 1: ", "未发现问题", "故障"};
  }

  void lineCheckPage() {
    QFETCH(int, slowStation);
    QFETCH(QStringList, expected);
    QFETCH(QStringList, absent);
    qv52l::emu::EmulatorOptions options;
    options.stations = {1, 2};
    options.faults.slowStation = slowStation;
    options.faults.slowMs = slowStation == 0 ? 0 : 300;
    startEmulator(options);
    const QString pdf = folder_.filePath(QStringLiteral("line.pdf"));
    const CliRun result = report(QStringLiteral("-o %1 --stations 1-2 --timeout 1000").arg(pdf));
    QVERIFY2(result.exitCode == 0, qPrintable(result.describe()));
    const QStringList pages = pdfPages(pdf);
    QCOMPARE(pages.size(), 4);
    const QString page = pages[3];
    for (const QString& text : expected) QVERIFY2(page.contains(text), qPrintable(page));
    for (const QString& text : absent) QVERIFY2(!page.contains(text), qPrintable(page));
  }

  // Refused before the port is opened: nothing sent, no file.
  void stationBesideStations() {
    startEmulator();
    const QString pdf = folder_.filePath(QStringLiteral("both.pdf"));
    const CliRun result = report(QStringLiteral("-o %1 --station 3 --stations 1-2").arg(pdf));
    QVERIFY2(result.exitCode == 2, qPrintable(result.describe()));
    QVERIFY2(result.errText().contains("--stations"), qPrintable(result.describe()));
    QCOMPARE(emulator_->requestsSeen(), 0);
    QVERIFY(!QFile::exists(pdf));
  }

  // The module answers when read, then misses cycles of the check: they are counted as
  // no reply, not as error markers, the channels' verdict says so, the statistics are
  // over the readings had, and the command ends with exit 3.
  void cyclesWithNoReply() {
    startEmulator();
    const QString pdf = folder_.filePath(QStringLiteral("missed.pdf"));
    QProcess process;
    startReport(process, QStringLiteral("-o %1 --minutes 0.05 --interval 0.1 --timeout 100 "
                                        "--retries 0 --lang en --json")
                             .arg(pdf));
    // The module has been read and the check is under way.
    QVERIFY(QTest::qWaitFor([this] { return emulator_->requestsSeen() >= 20; }, 30000));
    emulator_->stop();
    QTest::qWait(600);
    QVERIFY(emulator_->start());
    const CliRun result = CliRig::finish(process);
    QVERIFY2(result.exitCode == 3, qPrintable(result.describe()));
    QVERIFY2(result.errText().contains(QRegularExpression("station 1: did not answer \\d+ of "
                                                          "the \\d+ cycles of the check")),
             qPrintable(result.describe()));
    const QJsonObject module = result.json()[QStringLiteral("modules")].toArray()[0].toObject();
    QCOMPARE(module[QStringLiteral("answered")].toBool(), false);
    QVERIFY(module[QStringLiteral("no-reply")].toInt() >= 2);
    const QStringList pages = pdfPages(pdf);
    QCOMPARE(pages.size(), 1);
    // CH1 reads 18.0 in every cycle answered: mean, lowest and highest, no error marker,
    // the cycles missed, and the verdict.
    static const QRegularExpression ch1(
        QStringLiteral("CH1 .* 18\\.00 +18\\.0 +18\\.0 +0\\.00 +0 +(\\d+) +no reply"));
    const auto match = ch1.match(pages[0]);
    QVERIFY2(match.hasMatch(), qPrintable(pages[0]));
    QCOMPARE(match.captured(1).toInt(), module[QStringLiteral("no-reply")].toInt());
    QVERIFY2(pages[0].contains(QStringLiteral("did not answer")), qPrintable(pages[0]));
  }

  // The PDF goes to a temporary file renamed over the old one: a report whose file cannot
  // be written whole (here: the process may not write more than 4 KB) leaves the old
  // report as it was, and nothing else behind.
  void failedReportKeepsTheFile() {
    startEmulator();
    QTemporaryDir folder;
    const QString pdf = folder.filePath(QStringLiteral("kept.pdf"));
    QFile old(pdf);
    QVERIFY(old.open(QIODevice::WriteOnly));
    old.write("the report of yesterday");
    old.close();
    QProcess process;
    startReport(process, QStringLiteral("-o %1 --minutes 0 --interval 0").arg(pdf), [] {
      std::signal(SIGXFSZ, SIG_IGN);
      const rlimit limit{4096, 4096};
      ::setrlimit(RLIMIT_FSIZE, &limit);
    });
    const CliRun result = CliRig::finish(process);
    QVERIFY2(result.exitCode == 7, qPrintable(result.describe()));
    QVERIFY(old.open(QIODevice::ReadOnly));
    QCOMPARE(old.readAll(), QByteArray("the report of yesterday"));
    QCOMPARE(QDir(folder.path()).entryList(QDir::Files | QDir::Hidden),
             QStringList{QStringLiteral("kept.pdf")});
  }

  // qv52l hands over to qv52l-report by exec: nothing qv52l had open may pass to it (its
  // interrupt pipe was), and what qv52l-report opens is not handed on either.
  void reportProgramInheritsNoDescriptors() {
    startEmulator();
    QProcess process;
    startReport(process, QStringLiteral("-o %1 --minutes 0.05 --interval 0.1")
                             .arg(folder_.filePath(QStringLiteral("fds.pdf"))));
    const QString proc = QStringLiteral("/proc/%1/").arg(process.processId());
    QVERIFY(QTest::qWaitFor(
        [&] {
          return QFileInfo(proc + QStringLiteral("exe")).symLinkTarget().endsWith("qv52l-report") &&
                 emulator_->requestsSeen() > 0;
        },
        30000));
    QStringList handedOn;
    const QDir fds(proc + QStringLiteral("fdinfo"));
    for (const QString& fd : fds.entryList(QDir::Files)) {
      if (fd.toInt() <= 2) continue;
      QFile info(fds.filePath(fd));
      if (!info.open(QIODevice::ReadOnly)) continue;  // closed meanwhile
      static const QRegularExpression flags(QStringLiteral("flags:\\s*([0-7]+)"));
      const auto match = flags.match(QString::fromLatin1(info.readAll()));
      if (match.hasMatch() && (match.captured(1).toUInt(nullptr, 8) & O_CLOEXEC) == 0) {
        handedOn << fd + QLatin1Char(' ') + QFileInfo(proc + "fd/" + fd).symLinkTarget();
      }
    }
    const CliRun result = CliRig::finish(process);
    QVERIFY2(result.exitCode == 0, qPrintable(result.describe()));
    QVERIFY2(handedOn.isEmpty(), qPrintable(handedOn.join(QStringLiteral(", "))));
  }
};

QTEST_GUILESS_MAIN(TestCliReport)
#include "tst_cli_report.moc"
