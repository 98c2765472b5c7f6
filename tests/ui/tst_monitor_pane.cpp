// The monitor pane on its own, over a connection bar and the window's line, against an
// emulated module: monitoring with a log shows each cycle in the trend and the table and
// writes it to the file, gives way to another job on the line, and ends with the line.

#include "ui_test_support.h"

#include "device/register_map.h"
#include "emulator.h"
#include "serial/port_map.h"
#include "session/module/module_config.h"
#include "ui/module/channel_table_model.h"
#include "ui/module/connection_bar.h"
#include "ui/module/module_window_texts.h"
#include "ui/module/monitor_pane.h"
#include "ui/module/trend_plot.h"
#include "ui/module/window_line.h"

#include <QDoubleSpinBox>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>

using namespace qv52l;
using qv52l::test::MessageRecorder;
using ui::MonitorPane;

namespace {

constexpr int kWaitMs = 15000;

QStringList lines(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return {};
  return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

}  // namespace

class TestMonitorPane : public QObject {
  Q_OBJECT

 private slots:
  void init() {
    emulator = std::make_unique<emu::Emulator>(emu::EmulatorOptions{});
    std::string error;
    QVERIFY2(emulator->start(&error), error.c_str());
    emulator->setReg(device::RegChannelTemp, 253);
    test::pinModuleEmulator(emulator->portPath());
    ports = std::make_unique<PortMap>(PortMap::fromUserSettings());
    recorder = MessageRecorder();
    prompts.messages = recorder.sink();
    prompts.dialogs.saveFile = [this](QWidget*, const QString&, const QString&, const QString&) {
      return log;
    };
    prompts.choose = [](const QString&, const QStringList&) { return -1; };
    log = files.filePath(QStringLiteral("pane.csv"));
    bar = std::make_unique<ui::ConnectionBar>(*ports);
    line = std::make_unique<ui::WindowLine>(*bar, prompts);
    pane = std::make_unique<MonitorPane>(*line, model, [] { return QList<int>{}; });
    pane->intervalBox->setValue(0);
    bool opened = false;
    line->open([&opened] { opened = true; });
    QVERIFY(opened);
  }
  void cleanup() {
    pane.reset();
    line.reset();
    bar.reset();
    ports.reset();
    emulator.reset();
    QFile::remove(log);
    QFile::remove(session::sidecarPath(log));
  }

  // "记录到文件..." reads the configuration for beside the log, starts monitoring, and
  // each cycle reaches the trend, the table and the file.
  void logsEachCycleShown() {
    QList<session::RegisterValues> config;
    connect(pane.get(), &MonitorPane::configRead, this,
            [&config](const session::RegisterValues& values) { config << values; });
    QSignalSpy cycles(pane.get(), &MonitorPane::cycleDone);
    QTest::mouseClick(pane->logButton, Qt::LeftButton);
    QVERIFY(pane->monitoring());
    QCOMPARE(pane->logButton->text(), ui::texts::kStopLog);
    QTRY_VERIFY_WITH_TIMEOUT(pane->logging(), kWaitMs);
    QCOMPARE(config.size(), 1);
    QVERIFY(config.first().get({session::findSetting("id"), session::kNoChannel}).has_value());
    QTRY_VERIFY_WITH_TIMEOUT(cycles.size() >= 3, kWaitMs);
    QTest::mouseClick(pane->monitorButton, Qt::LeftButton);
    QVERIFY(!pane->monitoring());
    QVERIFY(!pane->logging());
    QCOMPARE(pane->logButton->text(), ui::texts::kLog);

    const ui::TrendPlot& plot = *pane->plot();
    QVERIFY(plot.buffer(0).size() >= 3);
    QCOMPARE(plot.buffer(0).at(plot.buffer(0).size() - 1).y(), 25.3);
    QCOMPARE(model.index(0, ui::ChannelTableModel::Temperature).data().toString(),
             QStringLiteral("25.3"));
    const QStringList written = lines(log);
    QCOMPARE(written.first(), session::csvHeader().trimmed());
    QVERIFY(written.size() >= 3);
    QCOMPARE(written.last().split(QLatin1Char(',')).at(1), QStringLiteral("25.3"));
    QVERIFY(std::holds_alternative<session::BackupFile>(
        session::readBackupFile(session::sidecarPath(log))));
    QVERIFY(recorder.messages.empty());
  }

  // Another job on the line pauses monitoring, said beside the status bar; the log goes on
  // after it. Closing the line ends monitoring and the log.
  void givesWayThenEndsWithTheLine() {
    QSignalSpy cycles(pane.get(), &MonitorPane::cycleDone);
    QTest::mouseClick(pane->logButton, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(pane->logging() && cycles.size() >= 1, kWaitMs);
    session::JobRunner::Finished readDone;
    QVERIFY(line->runJob(session::JobKind::Read,
                         [&readDone](const session::JobRunner::Finished& f) { readDone = f; }));
    QTRY_COMPARE_WITH_TIMEOUT(pane->monitorStateText->text(),
                              ui::texts::kMonitorPaused.arg(ui::texts::kPausedForRead), kWaitMs);
    // The read starts once the cycle on the line has ended.
    QTRY_VERIFY_WITH_TIMEOUT(readDone != nullptr, kWaitMs);
    readDone();
    QTRY_VERIFY_WITH_TIMEOUT(pane->monitorStateText->text().isEmpty(), kWaitMs);
    const auto before = cycles.size();
    QTRY_VERIFY_WITH_TIMEOUT(cycles.size() >= before + 2, kWaitMs);
    QVERIFY(pane->logging());

    bool closed = false;
    line->close([&closed] { closed = true; });
    QTRY_VERIFY_WITH_TIMEOUT(closed, kWaitMs);
    QVERIFY(!pane->monitoring());
    QVERIFY(!pane->logging());
    QVERIFY(lines(log).size() >= 3);
  }

 private:
  QTemporaryDir files;
  QString log;
  std::unique_ptr<emu::Emulator> emulator;
  std::unique_ptr<PortMap> ports;
  MessageRecorder recorder;
  ui::WindowPrompts prompts;
  ui::ChannelTableModel model;
  std::unique_ptr<ui::ConnectionBar> bar;
  std::unique_ptr<ui::WindowLine> line;
  std::unique_ptr<MonitorPane> pane;
};

QV52L_UI_TEST_MAIN(TestMonitorPane)
#include "tst_monitor_pane.moc"
