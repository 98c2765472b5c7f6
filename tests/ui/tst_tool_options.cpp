// qv52l-tool's own options, run as a process: help and version answer without a display
// (nothing of the toolkit starts for them), anything unknown is refused.

#include "build_config.h"

#include <QProcess>
#include <QTest>

class TestToolOptions : public QObject {
  Q_OBJECT

 private slots:
  void answers_data();
  void answers();
};

void TestToolOptions::answers_data() {
  QTest::addColumn<QStringList>("arguments");
  QTest::addColumn<bool>("display");
  QTest::addColumn<int>("exitCode");
  QTest::addColumn<QStringList>("out");
  QTest::addColumn<QString>("err");
  // Each entry is a substring that must appear somewhere in standard output.
  const QStringList help{QStringLiteral("Usage: qv52l-tool [options]\n"),
                         QStringLiteral("--module"), QStringLiteral("-v, --version")};
  // display false: the child gets no display variables at all, so exit code 0 shows help works
  // without a display.
  QTest::newRow("--help") << QStringList{"--help"} << false << 0 << help << QString();
  QTest::newRow("-h") << QStringList{"-h"} << false << 0 << help << QString();
  QTest::newRow("--version")
      << QStringList{"--version"} << false << 0
      << QStringList{QStringLiteral("qv52l-tool %1\n").arg(QLatin1String(qv52l::build::kVersion))}
      << QString();
  // Anything else needs the toolkit, so a display.
  QTest::newRow("unknown option") << QStringList{"--modul"} << true << 2 << QStringList{}
                                  << QStringLiteral("qv52l-tool: Unknown option 'modul'.");
}

void TestToolOptions::answers() {
  QFETCH(QStringList, arguments);
  QFETCH(bool, display);
  QFETCH(QStringList, out);
  QFETCH(QString, err);
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  // All three variables are removed, so the child has no way to reach a screen unless the row asks
  // for one.
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
    environment.remove(QString::fromLatin1(name));
  }
  if (display) environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
  QProcess tool;
  tool.setProcessEnvironment(environment);
  tool.start(QStringLiteral(QV52L_TOOL_PATH), arguments);
  // The test fails if the tool has not finished within 60 s.
  QVERIFY(tool.waitForFinished(60000));
  const QString stdOut = QString::fromUtf8(tool.readAllStandardOutput());
  const QString stdErr = QString::fromUtf8(tool.readAllStandardError());
  QCOMPARE(tool.exitStatus(), QProcess::NormalExit);
  // QTEST compares against the "exitCode" column directly, so that column needs no QFETCH.
  QTEST(tool.exitCode(), "exitCode");
  // With an empty list, as in the unknown-option row, nothing is checked on standard output here.
  for (const QString& part : out) QVERIFY2(stdOut.contains(part), qPrintable(stdOut));
  // The program's own options only, not the toolkit's.
  QVERIFY2(!stdOut.contains(QStringLiteral("--help-all")), qPrintable(stdOut));
  // contains on an empty QString is always true, so rows with an empty err accept any standard
  // error.
  QVERIFY2(stdErr.contains(err), qPrintable(stdErr));
}

// The test process itself needs no display; only the tool it starts may get one.
QTEST_GUILESS_MAIN(TestToolOptions)
#include "tst_tool_options.moc"
