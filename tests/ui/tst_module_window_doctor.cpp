// The bus panel's line doctor against the emulator's line faults: the quality column and
// its tool tip at the station with the fault, "良好" on a clean line, the summary and its
// timeout, and a second press that stops it.

#include "ui_test_support.h"

#include "emulator.h"
#include "serial/port_map.h"
#include "ui/module/bus_panel.h"
#include "ui/module/module_window.h"
#include "ui/module/module_window_texts.h"
#include "ui/module/monitor_pane.h"
#include "ui/module/window_status_bar.h"

#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTableWidget>

#include <functional>

using namespace qv52l;
using qv52l::test::MessageRecorder;
using ui::BusPanel;
using ui::ModuleWindow;

Q_DECLARE_METATYPE(qv52l::emu::Faults)

namespace {
constexpr int kWaitMs = 120000;
}  // namespace

class TestModuleWindowDoctor : public QObject {
  Q_OBJECT

 private slots:
  void cleanup() {
    window.reset();
    ports.reset();
    emulator.reset();
  }

  // Each fault shows at its own station and nowhere else; the line's own findings are
  // in the summary only.
  void qualityPerStation_data() {
    QTest::addColumn<emu::Faults>("faults");
    QTest::addColumn<QStringList>("quality");  // stations 1, 2, 3
    QTest::addColumn<QString>("tip");          // in station 2's tool tip
    QTest::addColumn<QString>("summary");      // in the summary
    emu::Faults clean;
    QTest::newRow("clean") << clean << QStringList{"良好", "良好", "良好"} << QString()
                           << ui::texts::kDoctorNoFindings;
    emu::Faults crc;
    crc.crcStation = 2;
    crc.crcPercent = 30;
    QTest::newRow("crc errors at 2") << crc << QStringList{"良好", "注意", "良好"} << "CRC 错误"
                                     << "站地址 2: ";
    emu::Faults slow;
    slow.slowStation = 2;
    slow.slowMs = 300;
    QTest::newRow("slow 2") << slow << QStringList{"良好", "注意", "良好"} << "响应时间 P99"
                            << "站地址 2: 响应时间";
    emu::Faults echo;
    echo.echo = true;
    QTest::newRow("echo") << echo << QStringList{"良好", "良好", "良好"} << QString()
                          << "线路: 适配器回送了";
  }

  void qualityPerStation() {
    QFETCH(emu::Faults, faults);
    QFETCH(QStringList, quality);
    QFETCH(QString, tip);
    QFETCH(QString, summary);
    start();
    BusPanel* bus = sweep();
    QVERIFY(bus);
    // The fault comes after the sweep: a sweep is no doctor and may miss such a module.
    QVERIFY(emulator->setFaults(faults));
    QVERIFY(waitOperation([bus] { QTest::mouseClick(bus->doctorButton, Qt::LeftButton); }));
    QStringList shown;
    for (const int station : {1, 2, 3}) {
      const int row = bus->rowOf(station);
      QVERIFY(row >= 0);
      shown << bus->list->item(row, BusPanel::QualityColumn)->text();
    }
    QCOMPARE(shown, quality);
    const QString tip2 = bus->list->item(bus->rowOf(2), BusPanel::QualityColumn)->toolTip();
    QVERIFY2(tip.isEmpty() ? tip2.isEmpty() : tip2.contains(tip), qPrintable(tip2));
    for (const int station : {1, 3}) {
      QCOMPARE(bus->list->item(bus->rowOf(station), BusPanel::QualityColumn)->toolTip(), QString());
    }
    QCOMPARE(questions.size(), 1);
    QVERIFY2(questions.first().contains(summary), qPrintable(questions.first()));
    QVERIFY(recorder.messages.empty());
    QCOMPARE(bus->doctorButton->text(), ui::texts::kDiagnoseLine);
    QVERIFY(bus->sweepButton->isEnabled());
  }

  // The summary's button takes the recommended timeout: the window's line then uses it.
  void summaryAppliesTheTimeout() {
    start();
    BusPanel* bus = sweep();
    QVERIFY(bus);
    take = true;
    // A monitor running gives the line over to the doctor: it pauses, it does not stop.
    QVERIFY(waitOperation([this] { window->connectPort(); }));
    window->monitorPane()->startMonitoring();
    QVERIFY(window->monitorPane()->monitoring());
    QVERIFY(waitOperation([this, bus] {
      QTest::mouseClick(bus->doctorButton, Qt::LeftButton);
      QVERIFY(window->monitorPane()->monitoring());
      QVERIFY(window->runner().paused());
    }));
    const QRegularExpressionMatch number = QRegularExpression(R"((\d+) ms)").match(button);
    QVERIFY2(number.hasMatch(), qPrintable(button));
    const int timeout = number.captured(1).toInt();
    QVERIFY(timeout > 0);
    QVERIFY(window->session().isOpen());
    QCOMPARE(window->session().line()->options().timeoutMs, timeout);
    QCOMPARE(window->status()->statusText->text(), ui::texts::kDoctorTimeoutSet.arg(timeout));
  }

  // A second press stops it: no verdict from part of the line, the panel free again.
  void secondPressStops() {
    start();
    BusPanel* bus = sweep();
    QVERIFY(bus);
    QVERIFY(waitOperation([this, bus] {
      QTest::mouseClick(bus->doctorButton, Qt::LeftButton);
      QCOMPARE(bus->doctorButton->text(), ui::texts::kStopDiagnosis);
      QVERIFY(bus->progress->isVisible());
      QVERIFY(!bus->sweepButton->isEnabled());
      QTRY_VERIFY(
          window->status()->statusText->text().startsWith(ui::texts::kDoctorReading.left(8)));
      QTest::mouseClick(bus->doctorButton, Qt::LeftButton);
    }));
    QCOMPARE(window->status()->statusText->text(), ui::texts::kDoctorStopped);
    QVERIFY(questions.isEmpty());
    for (const int station : {1, 2, 3}) {
      QCOMPARE(bus->list->item(bus->rowOf(station), BusPanel::QualityColumn)->text(), QString());
    }
    QCOMPARE(bus->doctorButton->text(), ui::texts::kDiagnoseLine);
    QVERIFY(!bus->progress->isVisible());
    QVERIFY(bus->sweepButton->isEnabled());
  }

 private:
  void start() {
    emu::EmulatorOptions options;
    options.stations = {1, 2, 3};
    emulator = std::make_unique<emu::Emulator>(options);
    std::string error;
    QVERIFY2(emulator->start(&error), error.c_str());
    test::pinModuleEmulator(emulator->portPath());
    ports = std::make_unique<PortMap>(PortMap::fromUserSettings());
    window = std::make_unique<ModuleWindow>(*ports);
    recorder = MessageRecorder();
    window->setMessageSink(recorder.sink());
    questions.clear();
    take = false;
    window->setConfirm([this](const QString& question, const QString& buttonText) {
      questions << question;
      button = buttonText;
      return take;
    });
    window->show();
  }

  BusPanel* sweep() {
    BusPanel* bus = window->busPanel();
    bus->stationsEdit->setText(QStringLiteral("1-3"));
    if (!waitOperation([bus] { QTest::mouseClick(bus->sweepButton, Qt::LeftButton); }))
      return nullptr;
    return bus->tickedStations() == QList<int>{1, 2, 3} ? bus : nullptr;
  }

  bool waitOperation(const std::function<void()>& start) {
    QSignalSpy done(window.get(), &ModuleWindow::operationDone);
    start();
    return !done.isEmpty() || done.wait(kWaitMs);
  }

  std::unique_ptr<emu::Emulator> emulator;
  std::unique_ptr<PortMap> ports;
  std::unique_ptr<ModuleWindow> window;
  MessageRecorder recorder;
  QStringList questions;
  QString button;
  bool take = false;
};

QTEST_MAIN(TestModuleWindowDoctor)
#include "tst_module_window_doctor.moc"
