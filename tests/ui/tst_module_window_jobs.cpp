// The module window's jobs on one line, against three emulated modules on a
// pseudo-terminal pinned as COM1: monitoring with a log gives way to a picked row, a read,
// a trim and a report and goes on after each; closing asks before edits, a log or a
// template write are lost, and goes only once nothing is left on the line.

#include "ui_test_support.h"

#include "device/register_map.h"
#include "emulator.h"
#include "serial/port_map.h"
#include "session/jobs/job_runner.h"
#include "session/jobs/trim_record.h"
#include "ui/module/bus_panel.h"
#include "ui/module/channel_table_model.h"
#include "ui/module/connection_bar.h"
#include "ui/module/module_card.h"
#include "ui/module/module_window.h"
#include "ui/module/module_window_texts.h"
#include "ui/module/monitor_pane.h"
#include "ui/module/report_dialog.h"
#include "ui/module/trim_dialog.h"
#include "ui/module/window_status_bar.h"

#include <QDateTime>
#include <QDir>
#include <QDoubleSpinBox>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTimer>

using namespace qv52l;
using qv52l::test::MessageRecorder;
using session::JobKind;
using session::JobRunner;
using ui::BusPanel;
using ui::ModuleWindow;

namespace {

constexpr int kWaitMs = 30000;
// The emulator's modules in the order of its options: stations 2, 3, 4.
constexpr int kModuleAt3 = 1;
constexpr int kModuleAt4 = 2;

QStringList logLines(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return {};
  return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

}  // namespace

class TestModuleWindowJobs : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() { qputenv("XDG_DATA_HOME", folder.path().toUtf8()); }

  void init() {
    emu::EmulatorOptions options;
    options.stations = {2, 3, 4};
    emulator = std::make_unique<emu::Emulator>(options);
    std::string error;
    QVERIFY2(emulator->start(&error), error.c_str());
    test::pinModuleEmulator(emulator->portPath());
    ports = std::make_unique<PortMap>(PortMap::fromUserSettings());
    window = std::make_unique<ModuleWindow>(*ports);
    recorder = MessageRecorder();
    window->setMessageSink(recorder.sink());
    ui::FileDialogs dialogs;
    dialogs.saveFile = [this](QWidget*, const QString&, const QString&, const QString&) {
      return savePath;
    };
    dialogs.openFile = [this](QWidget*, const QString&, const QString&, const QString&) {
      return templatePath;
    };
    dialogs.openFolder = [this](QWidget*, const QString&, const QString&, const QString&) {
      return folder.path();
    };
    window->setFileDialogs(dialogs);
    questions.clear();
    answer = true;
    window->setConfirm([this](const QString& question, const QString&) {
      questions << question;
      return answer;
    });
    window->show();
  }

  void cleanup() {
    window.reset();
    ports.reset();
    if (emulator) QCOMPARE(emulator->badFrames(), 0);
    emulator.reset();
    QFile::remove(session::defaultTrimRecordPath());
  }

  // Three modules monitored with a log: a row picked in the bus list, "读取全部", a trim
  // and a report each pause it after its cycle, the status bar says why, and it goes on
  // after them. Every cycle shown is in the log, and the longest gap between two of its
  // lines is no longer than the longest job.
  void logGoesOnThroughOtherJobs() {
    BusPanel* bus = sweepFirst();
    QVERIFY(bus);
    QCOMPARE(bus->tickedStations(), (QList<int>{2, 3, 4}));
    QVERIFY(waitOperation([bus] { bus->list->selectRow(bus->rowOf(2)); }));
    QVERIFY(window->session().isOpen());
    window->monitorPane()->intervalBox->setValue(0.2);
    savePath = folder.filePath(QStringLiteral("cabinet.csv"));
    const int& logged = countLoggedCycles();
    QTest::mouseClick(window->monitorPane()->logButton, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(window->monitorPane()->logging(), kWaitMs);

    QStringList paused;
    connect(&window->runner(), &JobRunner::monitoringPaused, this,
            [&] { paused << window->monitorPane()->monitorStateText->text(); });
    QElapsedTimer jobClock;
    qint64 longestJobMs = 0;
    connect(&window->runner(), &JobRunner::jobStarted, this, [&] { jobClock.start(); });
    connect(&window->runner(), &JobRunner::jobFinished, this,
            [&] { longestJobMs = std::max(longestJobMs, jobClock.elapsed()); });
    const auto goesOn = [&] {
      const int before = logged;
      return QTest::qWaitFor([&] { return logged >= before + 2; }, kWaitMs) &&
             window->monitorPane()->monitoring() && window->monitorPane()->logging() &&
             window->monitorPane()->monitorStateText->text().isEmpty();
    };
    QVERIFY(goesOn());

    // The arrow key in the list: the same line, another station.
    QVERIFY(waitOperation([bus] {
      bus->list->setFocus();
      QTest::keyClick(bus->list, Qt::Key_Down);
    }));
    QCOMPARE(window->card()->station->text(), QStringLiteral("3"));
    QCOMPARE(window->bar()->stationBox->value(), 3);
    QVERIFY(goesOn());

    QVERIFY(waitOperation([this] { QTest::mouseClick(window->readAllButton, Qt::LeftButton); }));
    QVERIFY(goesOn());

    QTest::mouseClick(window->trimButton, Qt::LeftButton);
    auto* trim = window->findChild<ui::TrimDialog*>();
    QVERIFY(trim);
    trim->tick({0});
    trim->referenceEdit->setText(QStringLiteral("21"));
    trim->samplesBox->setValue(3);
    QString duringTrim;
    QTimer::singleShot(300, this,
                       [&] { duringTrim = window->monitorPane()->monitorStateText->text(); });
    QVERIFY(waitOperation([trim] { QTest::mouseClick(trim->startButton, Qt::LeftButton); }));
    QCOMPARE(duringTrim, ui::texts::kMonitorPaused.arg(ui::texts::kPausedForTrim));
    trim->close();
    QVERIFY(goesOn());

    QTest::mouseClick(window->reportButton, Qt::LeftButton);
    auto* report = window->findChild<ui::ReportDialog*>();
    QVERIFY(report);
    report->minutesBox->setValue(0.03);
    savePath = folder.filePath(QStringLiteral("cabinet.pdf"));
    QVERIFY(waitOperation([report] { QTest::mouseClick(report->startButton, Qt::LeftButton); }));
    QCOMPARE(window->status()->statusText->text(), ui::texts::kReportSaved.arg(savePath));
    report->close();
    QVERIFY(goesOn());

    QTest::mouseClick(window->monitorPane()->monitorButton, Qt::LeftButton);
    QVERIFY(!window->monitorPane()->logging());
    const QString read = ui::texts::kMonitorPaused.arg(ui::texts::kPausedForRead);
    QCOMPARE(paused,
             (QStringList{read, read, ui::texts::kMonitorPaused.arg(ui::texts::kPausedForTrim),
                          ui::texts::kMonitorPaused.arg(ui::texts::kPausedForReport)}));

    const QStringList lines = logLines(folder.filePath(QStringLiteral("cabinet.csv")));
    QCOMPARE(lines.first() + QLatin1Char('\n'), session::busCsvHeader({2, 3, 4}));
    QCOMPARE(lines.size() - 1, logged);
    qint64 widest = 0;
    for (qsizetype i = 2; i < lines.size(); ++i) {
      const auto time = [&](qsizetype line) {
        return QDateTime::fromString(lines.at(line).section(QLatin1Char(','), 0, 0),
                                     Qt::ISODateWithMs);
      };
      widest = std::max(widest, time(i - 1).msecsTo(time(i)));
    }
    // A gap is the job and the cycle it waited for, no more.
    QVERIFY2(widest <= longestJobMs + 2000,
             qPrintable(QStringLiteral("%1 ms > %2 ms").arg(widest).arg(longestJobMs)));
    QVERIFY(recorder.messages.empty());
  }

  // Closing with edits not written or a log recording asks first; "取消" keeps the window,
  // its edits and its log, agreeing closes it.
  void closingAsksFirst_data() {
    QTest::addColumn<bool>("edit");
    QTest::addColumn<bool>("log");
    QTest::addColumn<bool>("agree");
    QTest::addColumn<QStringList>("asked");
    const QString edits = ui::texts::kCloseDiscardQuestion.arg(1);
    const QString log = ui::texts::kCloseLogQuestion;
    QTest::newRow("edit, 取消") << true << false << false << QStringList{edits};
    QTest::newRow("edit, 放弃") << true << false << true << QStringList{edits};
    QTest::newRow("log, 取消") << false << true << false << QStringList{log};
    QTest::newRow("edit and log") << true << true << true << QStringList{edits, log};
    QTest::newRow("nothing to lose") << false << false << true << QStringList{};
  }
  void closingAsksFirst() {
    QFETCH(bool, edit);
    QFETCH(bool, log);
    QFETCH(bool, agree);
    QFETCH(QStringList, asked);
    window->bar()->stationBox->setValue(2);
    QVERIFY(
        waitOperation([this] { QTest::mouseClick(window->bar()->connectButton, Qt::LeftButton); }));
    if (edit) {
      QVERIFY(window->model()->setData(window->model()->index(0, ui::ChannelTableModel::Offset),
                                       QStringLiteral("1.5"), Qt::EditRole));
    }
    if (log) {
      savePath = folder.filePath(QStringLiteral("closing.csv"));
      QFile::remove(savePath);
      QTest::mouseClick(window->monitorPane()->logButton, Qt::LeftButton);
      QTRY_VERIFY_WITH_TIMEOUT(window->monitorPane()->logging(), kWaitMs);
    }
    answer = agree;
    QPointer<ModuleWindow> open(window.get());
    window->setAttribute(Qt::WA_DeleteOnClose);
    static_cast<void>(window.release());
    open->close();
    QCOMPARE(questions, asked);
    if (agree) {
      QTRY_VERIFY_WITH_TIMEOUT(open.isNull(), kWaitMs);
      return;
    }
    QVERIFY(open && open->isVisible());
    window.reset(open.data());
    window->setAttribute(Qt::WA_DeleteOnClose, false);
    QCOMPARE(window->model()->editCount(), edit ? 1 : 0);
    QCOMPARE(window->monitorPane()->logging(), log);
  }

  // Closed while a template is written: asked first, and the window goes only once the
  // request on the line has been answered, nothing of it left unsaid. "断开" waits alike.
  void closingWaitsForTheTemplateWrite_data() {
    QTest::addColumn<QString>("cut");
    QTest::newRow("window closed") << "close";
    QTest::newRow("断开") << "disconnect";
  }
  void closingWaitsForTheTemplateWrite() {
    QFETCH(QString, cut);
    BusPanel* bus = sweepFirst();
    QVERIFY(bus);
    QVERIFY(waitOperation([bus] { bus->list->selectRow(bus->rowOf(2)); }));
    QVERIFY(waitOperation([bus] { QTest::mouseClick(bus->backupAllButton, Qt::LeftButton); }));
    templatePath = savedFile(2);
    QVERIFY(!templatePath.isEmpty());
    for (const int module : {kModuleAt3, kModuleAt4}) {
      emulator->setModuleReg(module, device::RegOffset + 2, 15);
      emulator->setModuleReg(module, device::RegOffset + 7, 25);
    }
    int sent = 0;
    int answered = 0;
    bool struck = false;
    window->setAttribute(Qt::WA_DeleteOnClose);
    QPointer<ModuleWindow> open(window.get());
    connect(&window->session(), &session::ModuleSession::frame, this,
            [&](const session::FrameEvent& event) {
              ++(event.sent ? sent : answered);
              const int function = event.adu.size() > 1 ? std::uint8_t(event.adu.at(1)) : 0;
              if (!event.sent || struck || (function != 0x06 && function != 0x10)) return;
              // The first write of the template is on the line.
              struck = true;
              QTimer::singleShot(0, this, [&, open] {
                if (!open) return;
                if (cut == QLatin1String("close")) {
                  open->close();
                } else {
                  QTest::mouseClick(open->bar()->connectButton, Qt::LeftButton);
                }
              });
            });
    QSignalSpy done(window.get(), &ModuleWindow::operationDone);
    QTest::mouseClick(bus->templateButton, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(struck, kWaitMs);
    if (cut == QLatin1String("close")) {
      static_cast<void>(window.release());
      QTRY_VERIFY_WITH_TIMEOUT(open.isNull(), kWaitMs);
      // The template's own question first, then the one of closing.
      QCOMPARE(questions.size(), 2);
      QCOMPARE(questions.last(), ui::texts::kCloseWriteQuestion);
    } else {
      QTRY_VERIFY_WITH_TIMEOUT(!window->session().isOpen(), kWaitMs);
      QVERIFY(!done.isEmpty());
      window->setAttribute(Qt::WA_DeleteOnClose, false);
    }
    // Every request that left had its answer before the line closed.
    QCOMPARE(answered, sent);
    // The module written first holds the template where it was verified.
    QCOMPARE(emulator->moduleReg(kModuleAt3, device::RegOffset + 2),
             emulator->moduleReg(0, device::RegOffset + 2));
  }

  // A gateway restarting under a day's log: said on the status bar, the connection tried
  // again every few seconds, and the log goes on in the same file once it is back, with a
  // gap and no line of another shape. Only "停止监视" ends it.
  void logRidesOutAGatewayRestart() {
    emu::EmulatorOptions options;
    options.stations = {2};
    options.tcpPort = 0;
    auto gateway = std::make_unique<emu::Emulator>(options);
    std::string error;
    QVERIFY2(gateway->start(&error), error.c_str());
    options.tcpPort = gateway->tcpPort();
    window->bar()->portBox->setEditText(QStringLiteral("tcp://127.0.0.1:%1").arg(*options.tcpPort));
    window->bar()->stationBox->setValue(2);
    QVERIFY(
        waitOperation([this] { QTest::mouseClick(window->bar()->connectButton, Qt::LeftButton); }));
    QVERIFY(window->session().isOpen());
    window->monitorPane()->intervalBox->setValue(0.2);
    savePath = folder.filePath(QStringLiteral("gateway.csv"));
    QFile::remove(savePath);
    const int& logged = countLoggedCycles();
    QTest::mouseClick(window->monitorPane()->logButton, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(logged >= 3, kWaitMs);

    gateway.reset();
    QTRY_COMPARE_WITH_TIMEOUT(window->status()->statusText->text(),
                              ui::texts::kReopening.arg(ui::texts::kConnectionLost).arg(3),
                              kWaitMs);
    QVERIFY(window->monitorPane()->monitoring());
    QVERIFY(window->monitorPane()->logging());
    QCOMPARE(window->monitorPane()->monitorStateText->text(),
             ui::texts::kMonitorPaused.arg(ui::texts::kPausedForConnect));
    const int away = logged;
    QTest::qWait(1500);
    QCOMPARE(logged, away);

    gateway = std::make_unique<emu::Emulator>(options);
    QVERIFY2(gateway->start(&error), error.c_str());
    QTRY_VERIFY_WITH_TIMEOUT(logged >= away + 3, kWaitMs);
    QCOMPARE(window->status()->statusText->text(), ui::texts::kReopened);
    QVERIFY(window->monitorPane()->monitorStateText->text().isEmpty());
    QTest::mouseClick(window->monitorPane()->monitorButton, Qt::LeftButton);
    QVERIFY(!window->monitorPane()->monitoring());
    QVERIFY(!window->monitorPane()->logging());

    const QStringList lines = logLines(savePath);
    QCOMPARE(lines.count(lines.first()), 1);  // one header
    QCOMPARE(lines.size() - 1, logged);
    const qsizetype cells = lines.first().split(QLatin1Char(',')).size();
    qint64 widest = 0;
    for (qsizetype i = 1; i < lines.size(); ++i) {
      QCOMPARE(lines.at(i).split(QLatin1Char(',')).size(), cells);
      if (i < 2) continue;
      const auto time = [&](qsizetype line) {
        return QDateTime::fromString(lines.at(line).section(QLatin1Char(','), 0, 0),
                                     Qt::ISODateWithMs);
      };
      widest = std::max(widest, time(i - 1).msecsTo(time(i)));
    }
    QVERIFY2(widest >= 1500, qPrintable(QString::number(widest)));
    QVERIFY(recorder.messages.empty());
  }

 private:
  // The cycles shown while the log records: each has its line in the log.
  const int& countLoggedCycles() {
    loggedCycles = 0;
    connect(window.get(), &ModuleWindow::cycleDone, this, [this] {
      if (window->monitorPane()->logging()) ++loggedCycles;
    });
    return loggedCycles;
  }

  // The sweep of stations 1-5, done: stations 2, 3 and 4 ticked.
  BusPanel* sweepFirst() {
    BusPanel* bus = window->busPanel();
    bus->stationsEdit->setText(QStringLiteral("1-5"));
    if (!waitOperation([bus] { QTest::mouseClick(bus->sweepButton, Qt::LeftButton); }))
      return nullptr;
    return bus;
  }

  bool waitOperation(const std::function<void()>& start) {
    QSignalSpy done(window.get(), &ModuleWindow::operationDone);
    start();
    return !done.isEmpty() || done.wait(kWaitMs);
  }

  // The file the last backup wrote for `station`, as its inventory lists it.
  QString savedFile(int station) const {
    QFile file(QDir(folder.path()).filePath("bus.json"));
    if (!file.open(QIODevice::ReadOnly)) return {};
    const QJsonArray modules = QJsonDocument::fromJson(file.readAll())["modules"].toArray();
    for (const auto& value : modules) {
      const QJsonObject entry = value.toObject();
      if (entry["station"].toInt() == station) {
        return QDir(folder.path()).filePath(entry["file"].toString());
      }
    }
    return {};
  }

  std::unique_ptr<emu::Emulator> emulator;
  std::unique_ptr<PortMap> ports;
  std::unique_ptr<ModuleWindow> window;
  MessageRecorder recorder;
  QTemporaryDir folder;
  QString savePath;
  QString templatePath;
  QStringList questions;
  bool answer = true;
  int loggedCycles = 0;
};

QV52L_UI_TEST_MAIN(TestModuleWindowJobs)
#include "tst_module_window_jobs.moc"
