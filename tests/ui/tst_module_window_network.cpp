// The module window over the network: connecting to a host that never answers leaves the
// window's event loop running, "取消" ends the attempt, the timeout is said; the sweep
// and the bus work wait for their connection the same way; a module behind tcp:// is
// connected and read as on a serial port.

#include "ui_test_support.h"

#include "blackhole.h"
#include "device/register_map.h"
#include "emulator.h"
#include "loop_ticker.h"
#include "serial/port_map.h"
#include "ui/module/bus_panel.h"
#include "ui/module/connection_bar.h"
#include "ui/module/module_card.h"
#include "ui/module/module_window.h"
#include "ui/module/module_window_texts.h"
#include "ui/module/window_status_bar.h"

#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTableWidget>
#include <QTemporaryDir>

using namespace qv52l;
using qv52l::test::MessageRecorder;
using ui::ModuleWindow;
namespace texts = ui::texts;

namespace {

constexpr int kWaitMs = 15000;

}  // namespace

class TestModuleWindowNetwork : public QObject {
  Q_OBJECT

 private slots:
  void init() {
    test::writeSettings(QStringLiteral("Ports"), {{"AutoNumber", false}});
    test::writeSettings(QStringLiteral("Module"), {});
    ports = std::make_unique<PortMap>(PortMap::fromUserSettings());
    window = std::make_unique<ModuleWindow>(*ports);
    recorder = MessageRecorder();
    window->setMessageSink(recorder.sink());
    ui::FileDialogs dialogs;
    dialogs.openFolder = [this](QWidget*, const QString&, const QString&, const QString&) {
      return folder.path();
    };
    window->setFileDialogs(dialogs);
    window->show();
  }

  void cleanup() {
    window.reset();
    ports.reset();
  }

  void connectToAHostThatNeverAnswers_data() {
    QTest::addColumn<bool>("cancel");
    QTest::newRow("cancelled") << true;
    QTest::newRow("timed out") << false;
  }

  // The window keeps running while it connects; only "取消" works meanwhile. Cancelled,
  // nothing more is said; left alone, the timeout is said once.
  void connectToAHostThatNeverAnswers() {
    QFETCH(bool, cancel);
    const test::Blackhole host;
    QVERIFY(host.port() != 0);
    window->bar()->portBox->setEditText(host.address());
    QSignalSpy done(window.get(), &ModuleWindow::operationDone);
    const test::LoopTicker ticker;
    QTest::mouseClick(window->bar()->connectButton, Qt::LeftButton);
    QVERIFY(window->session().isOpening());
    QCOMPARE(window->bar()->connectButton->text(), texts::kCancel);
    QVERIFY(window->bar()->connectButton->isEnabled());
    QCOMPARE(window->status()->statusText->text(), texts::kConnecting.arg(host.address()));
    QVERIFY(!window->bar()->portBox->isEnabled());
    QVERIFY(!window->bar()->stationBox->isEnabled());
    QVERIFY(!window->readAllButton->isEnabled());
    QVERIFY(!window->busPanel()->sweepButton->isEnabled());
    QTest::qWait(300);
    QVERIFY2(ticker.ticks() >= 5, QByteArray::number(ticker.ticks()));
    QVERIFY(window->session().isOpening());
    QVERIFY(done.isEmpty());

    if (cancel) {
      QTest::mouseClick(window->bar()->connectButton, Qt::LeftButton);
      QCOMPARE(window->status()->statusText->text(), texts::kConnectCancelled);
      QCOMPARE(done.size(), 1);
    } else {
      QVERIFY(done.wait(kWaitMs));
      const QString said = recorder.messages.empty() ? QString() : recorder.messages[0].text;
      QVERIFY2(said.startsWith(texts::kOpenFailed.arg(host.address(), QString())) &&
                   said.contains(QStringLiteral("no connection within")),
               qPrintable(said));
      QCOMPARE(window->status()->statusText->text(), said);
      QVERIFY(ticker.ticks() >= 100);
    }
    QVERIFY(!window->session().isOpening());
    QVERIFY(!window->session().isOpen());
    QCOMPARE(window->bar()->connectButton->text(), texts::kConnect);
    QVERIFY(window->bar()->portBox->isEnabled());
    QVERIFY(window->busPanel()->sweepButton->isEnabled());
    QTest::qWait(100);
    QCOMPARE(recorder.messages.size(), std::size_t{cancel ? 0U : 1U});
  }

  // Closing the window ends the attempt: nothing is said, nothing is left behind (the
  // sanitizers watch), also when a name is still being looked up.
  void closedWhileConnecting_data() {
    QTest::addColumn<QString>("host");
    QTest::newRow("address") << QStringLiteral("127.0.0.1");
    QTest::newRow("name") << QStringLiteral("localhost");
  }

  void closedWhileConnecting() {
    QFETCH(QString, host);
    const test::Blackhole blackhole;
    QVERIFY(blackhole.port() != 0);
    window->bar()->portBox->setEditText(
        QStringLiteral("tcp://%1:%2").arg(host).arg(blackhole.port()));
    QTest::mouseClick(window->bar()->connectButton, Qt::LeftButton);
    QVERIFY(window->session().isOpening());
    window.reset();
    QTest::qWait(300);
    QVERIFY(recorder.messages.empty());
  }

  // The sweep opens its own line without waiting on it, and "停止扫描" ends the
  // connection attempt.
  void sweepOfAHostThatNeverAnswersCanBeStopped() {
    const test::Blackhole host;
    QVERIFY(host.port() != 0);
    window->bar()->portBox->setEditText(host.address());
    ui::BusPanel* bus = window->busPanel();
    bus->stationsEdit->setText(QStringLiteral("1-3"));
    QSignalSpy done(window.get(), &ModuleWindow::operationDone);
    const test::LoopTicker ticker;
    QTest::mouseClick(bus->sweepButton, Qt::LeftButton);
    QCOMPARE(bus->sweepButton->text(), texts::kStopSweep);
    QTest::qWait(300);
    QVERIFY2(ticker.ticks() >= 5, QByteArray::number(ticker.ticks()));
    QVERIFY(done.isEmpty());
    QTest::mouseClick(bus->sweepButton, Qt::LeftButton);
    QVERIFY(done.wait(kWaitMs));
    QCOMPARE(bus->sweepButton->text(), texts::kSweep);
    QCOMPARE(bus->list->rowCount(), 0);
    QVERIFY(recorder.messages.empty());
  }

  // "全部备份..." connects first when the line is closed; the attempt is cancelled like
  // any other, and the panel is free again.
  void backupAllWaitsForItsConnection() {
    const test::Blackhole host;
    QVERIFY(host.port() != 0);
    window->bar()->portBox->setEditText(host.address());
    ui::BusPanel* bus = window->busPanel();
    bus->setModules({{1, std::uint16_t{0x5201}, false}, {2, std::uint16_t{0x5202}, false}});
    QSignalSpy done(window.get(), &ModuleWindow::operationDone);
    const test::LoopTicker ticker;
    QTest::mouseClick(bus->backupAllButton, Qt::LeftButton);
    QVERIFY(window->session().isOpening());
    QVERIFY(!bus->backupAllButton->isEnabled());
    QTest::qWait(300);
    QVERIFY2(ticker.ticks() >= 5, QByteArray::number(ticker.ticks()));
    QTest::mouseClick(window->bar()->connectButton, Qt::LeftButton);
    QCOMPARE(done.size(), 1);
    QCOMPARE(window->status()->statusText->text(), texts::kConnectCancelled);
    QVERIFY(bus->backupAllButton->isEnabled());
    QVERIFY(QDir(folder.path()).isEmpty());
    QVERIFY(recorder.messages.empty());
  }

  // A module behind Modbus TCP: connected and read as on a serial port.
  void connectsToAModuleOverTcp() {
    emu::EmulatorOptions options;
    options.tcpPort = 0;
    emu::Emulator emulator(options);
    std::string error;
    QVERIFY2(emulator.start(&error), error.c_str());
    const QString port = QStringLiteral("tcp://127.0.0.1:%1").arg(emulator.tcpPort());
    window->bar()->portBox->setEditText(port);
    QSignalSpy done(window.get(), &ModuleWindow::operationDone);
    QTest::mouseClick(window->bar()->connectButton, Qt::LeftButton);
    QVERIFY(done.wait(kWaitMs));
    QVERIFY(window->session().isOpen());
    QCOMPARE(window->bar()->connectButton->text(), texts::kDisconnect);
    QCOMPARE(window->status()->statusText->text(),
             texts::kModuleAnswers.arg(port).arg(emulator.reg(device::RegRandomId)).arg(1));
    QCOMPARE(window->card()->id->text(), QString::number(emulator.reg(device::RegRandomId)));
    QVERIFY(recorder.messages.empty());
    // Kept with the serial ports for the next time.
    ModuleWindow again(*ports);
    QVERIFY(again.bar()->portBox->findText(port) >= 0);
    QTest::mouseClick(window->bar()->connectButton, Qt::LeftButton);
    QCOMPARE(window->status()->statusText->text(), texts::kDisconnected);
  }

  // A dropped connection is said as one, not as a pulled adapter.
  void droppedConnectionIsSaidAsSuch() {
    emu::EmulatorOptions options;
    options.tcpPort = 0;
    emu::Emulator emulator(options);
    std::string error;
    QVERIFY2(emulator.start(&error), error.c_str());
    window->bar()->portBox->setEditText(
        QStringLiteral("tcp://127.0.0.1:%1").arg(emulator.tcpPort()));
    QSignalSpy done(window.get(), &ModuleWindow::operationDone);
    QTest::mouseClick(window->bar()->connectButton, Qt::LeftButton);
    QVERIFY(done.wait(kWaitMs));
    QVERIFY(window->session().isOpen());
    emulator.closeLine();
    QTest::mouseClick(window->readAllButton, Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(window->status()->statusText->text(), texts::kConnectionLost,
                              kWaitMs);
    QCOMPARE(window->bar()->connectButton->text(), texts::kConnect);
  }

 private:
  std::unique_ptr<PortMap> ports;
  std::unique_ptr<ModuleWindow> window;
  MessageRecorder recorder;
  QTemporaryDir folder;
};

QV52L_UI_TEST_MAIN(TestModuleWindowNetwork)
#include "tst_module_window_network.moc"
