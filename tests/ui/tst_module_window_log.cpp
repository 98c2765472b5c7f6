// The module window's CSV log: its first line is the column header even when logging
// starts while a cycle is on the line, its configuration goes beside it, and an older log
// is replaced only once the module has answered.

#include "ui_test_support.h"

#include "device/register_map.h"
#include "emulator.h"
#include "serial/port_map.h"
#include "session/module/module_config.h"
#include "ui/module/connection_bar.h"
#include "ui/module/module_card.h"
#include "ui/module/module_window.h"
#include "ui/module/module_window_texts.h"
#include "ui/module/monitor_pane.h"

#include <QDoubleSpinBox>
#include <QFile>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>

using namespace qv52l;
using qv52l::test::MessageRecorder;
using ui::ModuleWindow;

namespace {

constexpr int kWaitMs = 15000;

QByteArray contents(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

}  // namespace

class TestModuleWindowLog : public QObject {
  Q_OBJECT

 private slots:
  void init() {
    emu::EmulatorOptions options;
    options.wireTime = true;  // every cycle spends its time on the line
    emulator = std::make_unique<emu::Emulator>(options);
    std::string error;
    QVERIFY2(emulator->start(&error), error.c_str());
    test::writeSettings(
        QStringLiteral("Ports"),
        {{"AutoNumber", false}, {"COM1", QString::fromStdString(emulator->portPath())}});
    test::writeSettings(QStringLiteral("Config"), {{"ComPort", "1"}, {"Baudrate", "5"}});
    test::writeSettings(QStringLiteral("Module"), {});
    ports = std::make_unique<PortMap>(PortMap::fromUserSettings());
    window = std::make_unique<ModuleWindow>(*ports);
    recorder = MessageRecorder();
    window->setMessageSink(recorder.sink());
    ui::FileDialogs dialogs;
    dialogs.saveFile = [this](QWidget*, const QString&, const QString&, const QString&) {
      return log;
    };
    dialogs.openFile = dialogs.saveFile;
    window->setFileDialogs(dialogs);
    questions.clear();
    choice = -1;
    window->setChoose([this](const QString& question, const QStringList& buttons) {
      questions << question;
      buttons_ = buttons;
      return choice;
    });
    window->show();
    log = files.filePath(QStringLiteral("run.csv"));
    QTest::mouseClick(window->bar()->connectButton, Qt::LeftButton);
    QVERIFY(window->session().isOpen());
  }
  void cleanup() {
    window.reset();
    ports.reset();
    emulator.reset();
    QFile::remove(log);
    QFile::remove(session::sidecarPath(log));
  }

  // Monitoring runs without a pause, so a cycle is on the line when the log starts: its
  // line must not come before the header.
  void startedDuringACycle() {
    window->monitorPane()->intervalBox->setValue(0);
    QSignalSpy cycles(window.get(), &ModuleWindow::cycleDone);
    QTest::mouseClick(window->monitorPane()->monitorButton, Qt::LeftButton);
    bool requestOut = false;
    const auto watching = connect(&window->session(), &session::ModuleSession::frame, this,
                                  [&requestOut](const session::FrameEvent& event) {
                                    if (event.sent) requestOut = true;
                                  });
    QVERIFY(cycles.wait(kWaitMs));
    // The next cycle's request has left: its answer is still to come.
    requestOut = false;
    QVERIFY(QTest::qWaitFor([&requestOut] { return requestOut; }, kWaitMs));
    disconnect(watching);
    QTest::mouseClick(window->monitorPane()->logButton, Qt::LeftButton);
    const auto before = cycles.size();
    QTRY_VERIFY_WITH_TIMEOUT(cycles.size() >= before + 3, kWaitMs);
    QTest::mouseClick(window->monitorPane()->monitorButton, Qt::LeftButton);
    QVERIFY(!window->monitorPane()->logging());

    const QStringList lines =
        QString::fromUtf8(contents(log)).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QCOMPARE(lines.first(), session::csvHeader().trimmed());
    QVERIFY(lines.size() > 2);
    QVERIFY(lines.mid(1).filter(QStringLiteral("time,")).isEmpty());
    const auto sidecar = session::readBackupFile(session::sidecarPath(log));
    QVERIFY(std::holds_alternative<session::BackupFile>(sidecar));
    QVERIFY(recorder.messages.empty());
  }

  // A file that holds a log: the window asks 追加 / 覆盖 / 取消 before touching it.
  // 追加 goes on in it when its columns and configuration are this log's, and says why
  // not otherwise; 取消 leaves everything as it was.
  void existingLogAsksFirst_data() {
    QTest::addColumn<int>("answer");
    QTest::addColumn<QString>("change");
    QTest::addColumn<bool>("kept");  // the file as it was
    QTest::addColumn<QString>("said");
    QTest::newRow("取消") << 2 << "" << true << "";
    QTest::newRow("追加") << 0 << "" << false << "";
    QTest::newRow("追加, other columns") << 0 << "columns" << true << "不能追加到";
    QTest::newRow("追加, other configuration")
        << 0 << "offset" << true << "中的配置与模块现在的配置不同";
    QTest::newRow("覆盖") << 1 << "" << false << "";
  }
  void existingLogAsksFirst() {
    QFETCH(int, answer);
    QFETCH(QString, change);
    QFETCH(bool, kept);
    QFETCH(QString, said);
    logCycles(2);
    if (change == QLatin1String("columns")) {
      QFile other(log);
      QVERIFY(other.open(QIODevice::WriteOnly));
      other.write(session::busCsvHeader({1, 2}).toUtf8());
      other.close();
    } else if (change == QLatin1String("offset")) {
      emulator->setReg(device::RegOffset + 2, 9);
    }
    const QByteArray before = contents(log);
    const QByteArray sidecar = contents(session::sidecarPath(log));
    choice = answer;
    window->monitorPane()->intervalBox->setValue(0);
    QSignalSpy cycles(window.get(), &ModuleWindow::cycleDone);
    QTest::mouseClick(window->monitorPane()->logButton, Qt::LeftButton);
    if (!kept) {
      QTRY_VERIFY_WITH_TIMEOUT(window->monitorPane()->logging(), kWaitMs);
      QTRY_VERIFY_WITH_TIMEOUT(cycles.size() >= 2, kWaitMs);
    }
    QTRY_VERIFY_WITH_TIMEOUT(said.isEmpty() || !recorder.messages.empty(), kWaitMs);
    if (window->monitorPane()->monitoring())
      QTest::mouseClick(window->monitorPane()->monitorButton, Qt::LeftButton);
    QVERIFY(!window->monitorPane()->logging());

    QCOMPARE(questions.size(), 1);
    QVERIFY(questions[0].contains(log));
    QCOMPARE(buttons_,
             (QStringList{QStringLiteral("追加"), QStringLiteral("覆盖"), QStringLiteral("取消")}));
    const QByteArray after = contents(log);
    if (kept) {
      QCOMPARE(after, before);
      QCOMPARE(contents(session::sidecarPath(log)), sidecar);
    } else if (answer == 0) {
      QVERIFY(after.size() > before.size());
      QVERIFY(after.startsWith(before));
      QCOMPARE(after.count("time,"), 1);
      QCOMPARE(contents(session::sidecarPath(log)), sidecar);
    } else {
      QVERIFY(!after.startsWith(before));
      QCOMPARE(after.count("time,"), 1);
    }
    if (said.isEmpty()) {
      QVERIFY(recorder.messages.empty());
    } else {
      QCOMPARE(recorder.messages.size(), std::size_t{1});
      QVERIFY2(recorder.messages[0].text.contains(said), qPrintable(recorder.messages[0].text));
    }
  }

  // The module does not answer: the older log and its configuration stay as they were,
  // and the window is not left logging.
  void olderLogKeptWhenTheModuleIsSilent() {
    QFile older(log);
    QVERIFY(older.open(QIODevice::WriteOnly));
    older.write("time,CH1\n2026-01-01T00:00:00.000Z,21.5\n");
    older.close();
    const QByteArray kept = contents(log);
    choice = 1;  // 覆盖: still only once the module has answered
    emulator->stop();
    QTest::mouseClick(window->monitorPane()->logButton, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(window->monitorPane()->logButton->text() == ui::texts::kLog, kWaitMs);
    QVERIFY(!window->monitorPane()->logging());
    QCOMPARE(contents(log), kept);
    QVERIFY(!QFile::exists(session::sidecarPath(log)));
  }

 private:
  // Logs a few cycles into `log` and stops.
  void logCycles(int count) {
    window->monitorPane()->intervalBox->setValue(0);
    QSignalSpy cycles(window.get(), &ModuleWindow::cycleDone);
    QTest::mouseClick(window->monitorPane()->logButton, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(window->monitorPane()->logging(), kWaitMs);
    const auto before = cycles.size();
    QTRY_VERIFY_WITH_TIMEOUT(cycles.size() >= before + count, kWaitMs);
    QTest::mouseClick(window->monitorPane()->monitorButton, Qt::LeftButton);
    QVERIFY(!window->monitorPane()->logging());
  }

  int choice = -1;
  QStringList questions;
  QStringList buttons_;
  std::unique_ptr<emu::Emulator> emulator;
  std::unique_ptr<PortMap> ports;
  std::unique_ptr<ModuleWindow> window;
  MessageRecorder recorder;
  QTemporaryDir files;
  QString log;
};

QV52L_UI_TEST_MAIN(TestModuleWindowLog)
#include "tst_module_window_log.moc"
