// qv52l report against the emulator: the PDF's text as pdftotext reads it.

#include "cli_rig.h"
#include "device/register_map.h"

#include <QFile>
#include <QJsonArray>
#include <QRegularExpression>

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
    QCOMPARE(pages.size(), 4);
    QVERIFY2(pages[0].contains(QStringLiteral("bus summary")), qPrintable(pages[0]));
    QVERIFY2(pages[0].contains(QStringLiteral("no answer")), qPrintable(pages[0]));
    QCOMPARE(channelRows(pages[1]), dev::kChannelCount);
    QCOMPARE(channelRows(pages[2]), dev::kChannelCount);
    QVERIFY2(pages[3].contains(QStringLiteral("did not answer")), qPrintable(pages[3]));
    QVERIFY2(pages[1].contains(QStringLiteral("Zhang-Wei")), qPrintable(pages[1]));
  }
};

QTEST_GUILESS_MAIN(TestCliReport)
#include "tst_cli_report.moc"
