// The bus panel's station work against the emulator: a new module given its station, the
// refusals that write nothing, and a module found at another rate and brought to the
// line's settings.

#include "ui_test_support.h"

#include "device/register_map.h"
#include "emulator.h"
#include "serial/port_map.h"
#include "ui/module/address_dialog.h"
#include "ui/module/bus_panel.h"
#include "ui/module/connection_bar.h"
#include "ui/module/module_card.h"
#include "ui/module/module_window.h"
#include "ui/module/module_window_texts.h"
#include "ui/module/window_status_bar.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTableWidget>

#include <functional>

using namespace qv52l;
using qv52l::test::MessageRecorder;
using ui::ModuleWindow;

namespace {
constexpr int kWaitMs = 30000;
constexpr int kLone = 0;  // the dialog's "the one module on the line"
}  // namespace

class TestModuleWindowStations : public QObject {
  Q_OBJECT

 private slots:
  void cleanup() {
    window.reset();
    ports.reset();
    emulator.reset();
  }

  // The module found through station 0, or at the station named, gets its station, and
  // the list shows it there; one that takes it only after a restart is said so, and is
  // not listed where it does not answer yet.
  void moduleGetsItsStation_data() {
    QTest::addColumn<QList<int>>("stations");  // empty: one module fresh from the factory
    QTest::addColumn<bool>("restart");         // the module takes a station after a restart
    QTest::addColumn<int>("from");
    QTest::addColumn<int>("id");
    QTest::addColumn<QString>("said");
    QTest::newRow("through station 0") << QList<int>{} << false << kLone << 0x52FF
                                       << ui::texts::kAddressDone.arg(0x52FF).arg(1).arg(5);
    QTest::newRow("at a named station") << QList<int>{2, 3} << false << 3 << 0x5203
                                        << ui::texts::kAddressDone.arg(0x5203).arg(3).arg(5);
    QTest::newRow("after a restart") << QList<int>{} << true << kLone << 0x52FF
                                     << ui::texts::kAddressPending.arg(0x52FF).arg(5).arg(1);
  }
  void moduleGetsItsStation() {
    QFETCH(QList<int>, stations);
    QFETCH(bool, restart);
    QFETCH(int, from);
    QFETCH(int, id);
    QFETCH(QString, said);
    start([&](emu::EmulatorOptions& o) {
      o.stations = std::vector<int>(stations.begin(), stations.end());
      o.newModule = stations.isEmpty();
      if (restart) o.lineChange = emu::LineChange::Restart;
    });
    ui::BusPanel* bus = window->busPanel();
    if (from != kLone) {
      // The row picked in a sweep's list is the module the dialog offers.
      bus->stationsEdit->setText(QStringLiteral("1-5"));
      QVERIFY(waitOperation([bus] { QTest::mouseClick(bus->sweepButton, Qt::LeftButton); }));
      QVERIFY(waitOperation([bus, from] { bus->list->selectRow(bus->rowOf(from)); }));
      QTest::mouseClick(bus->addressButton, Qt::LeftButton);
      auto* dialog = window->findChild<ui::AddressDialog*>();
      QVERIFY(dialog != nullptr);
      QVERIFY(dialog->atButton->isChecked());
      QCOMPARE(dialog->fromBox->value(), from);
      dialog->reject();
    }
    QVERIFY(waitOperation([this, from] { giveStation(from, 5); }));
    if (from != kLone) QCOMPARE(bus->rowOf(from), -1);
    const int module = stations.isEmpty() ? 0 : static_cast<int>(stations.indexOf(3));
    QCOMPARE(emulator->moduleReg(module, device::RegStationAddr), std::uint16_t{5});
    QCOMPARE(window->status()->statusText->text(), said);
    if (restart) {
      QCOMPARE(bus->rowOf(5), -1);
      return;
    }
    const int row = bus->rowOf(5);
    QVERIFY(row >= 0);
    QCOMPARE(bus->list->item(row, ui::BusPanel::IdColumn)->text(), QString::number(id));
    QCOMPARE(bus->list->item(row, ui::BusPanel::StateColumn)->text(), ui::texts::kAnswering);
  }

  // Nothing is written, and the window says why, when the new station is taken or several
  // modules answer station 0.
  void refusalsWriteNothing_data() {
    QTest::addColumn<QList<int>>("stations");
    QTest::addColumn<int>("from");
    QTest::addColumn<QString>("said");
    QTest::newRow("station taken")
        << QList<int>{3, 5} << 3 << ui::texts::kStationTaken.arg(5).arg(0x5205);
    QTest::newRow("several at 0") << QList<int>{1, 3} << kLone
                                  << ui::texts::kAddressRefused.arg(ui::texts::kSeveralAtZero);
  }
  void refusalsWriteNothing() {
    QFETCH(QList<int>, stations);
    QFETCH(int, from);
    QFETCH(QString, said);
    start([&stations](emu::EmulatorOptions& o) {
      o.stations = std::vector<int>(stations.begin(), stations.end());
    });
    QVERIFY(waitOperation([this, from] { giveStation(from, 5); }));
    QCOMPARE(emulator->writesSeen(), 0);
    QCOMPARE(recorder.messages.size(), std::size_t{1});
    QVERIFY2(recorder.messages.front().text.contains(said),
             qPrintable(recorder.messages.front().text));
    QCOMPARE(recorder.messages.front().icon, MessageIcon::Warning);
  }

  // A module kept at 19200 while the line runs at 9600 is found there and, when agreed,
  // brought to 9600, where it answers afterwards; declined, it is left as it was.
  void findBringsModuleToTheLine_data() {
    QTest::addColumn<bool>("agree");
    QTest::newRow("agreed") << true;
    QTest::newRow("declined") << false;
  }
  void findBringsModuleToTheLine() {
    QFETCH(bool, agree);
    start([](emu::EmulatorOptions& o) {
      o.stations = {3};
      o.moduleLines = {{.station = 3, .rate = 19200}};
    });
    agreed = agree;
    window->bar()->stationBox->setValue(3);
    QVERIFY(waitOperation(
        [this] { QTest::mouseClick(window->busPanel()->findButton, Qt::LeftButton); }));
    QCOMPARE(questions.size(), 1);
    QVERIFY2(questions.front().contains(QStringLiteral("19200 8N1")),
             qPrintable(questions.front()));
    if (!agree) {
      QCOMPARE(emulator->writesSeen(), 0);
      QCOMPARE(window->status()->statusText->text(),
               ui::texts::kFoundLeft.arg(3).arg(0x5203).arg(QStringLiteral("19200 8N1")));
      return;
    }
    QCOMPARE(window->bar()->rateBox->currentData().toInt(), 9600);
    QCOMPARE(emulator->reg(device::RegBaudRate), std::uint16_t{device::kRate9600Position});
    // A fresh connection at the bar's 9600 reads the module.
    window->disconnectPort();
    QVERIFY(waitOperation([this] { window->connectPort(); }));
    QCOMPARE(window->card()->id->text(), QString::number(0x5203));
    ui::BusPanel* bus = window->busPanel();
    QCOMPARE(bus->list->item(bus->rowOf(3), ui::BusPanel::StateColumn)->text(),
             ui::texts::kAnswering);
  }

  // A station that answers at no rate is said so, with the settings the port would not
  // take (a pseudo-terminal keeps no parity).
  void findSaysWhenNothingAnswers() {
    start([](emu::EmulatorOptions& o) { o.stations = {3}; });
    window->bar()->stationBox->setValue(7);
    QVERIFY(waitOperation(
        [this] { QTest::mouseClick(window->busPanel()->findButton, Qt::LeftButton); }));
    QVERIFY(questions.isEmpty());
    QCOMPARE(recorder.messages.size(), std::size_t{1});
    const QString text = recorder.messages.front().text;
    QVERIFY2(text.startsWith(ui::texts::kNotFound.arg(7)), qPrintable(text));
    QVERIFY2(text.contains(QStringLiteral("9600 8E1")), qPrintable(text));
  }

  // A search stopped part way ("停止扫描") is no verdict: it says stopped, not "not found".
  void findStoppedIsNoVerdict() {
    start([](emu::EmulatorOptions& o) { o.stations = {3}; });
    window->bar()->stationBox->setValue(7);
    ui::BusPanel* bus = window->busPanel();
    QVERIFY(waitOperation([bus] {
      QTest::mouseClick(bus->findButton, Qt::LeftButton);
      QTRY_VERIFY_WITH_TIMEOUT(bus->progress->value() >= 1, kWaitMs);
      QTest::mouseClick(bus->sweepButton, Qt::LeftButton);
    }));
    QCOMPARE(recorder.messages.size(), std::size_t{1});
    const QString text = recorder.messages.front().text;
    QVERIFY2(text.startsWith(ui::texts::kFindStopped.arg(7)), qPrintable(text));
    QVERIFY(bus->findButton->isEnabled());
  }

 private:
  void start(const std::function<void(emu::EmulatorOptions&)>& with) {
    emu::EmulatorOptions options;
    with(options);
    emulator = std::make_unique<emu::Emulator>(options);
    std::string error;
    QVERIFY2(emulator->start(&error), error.c_str());
    test::pinModuleEmulator(emulator->portPath());
    ports = std::make_unique<PortMap>(PortMap::fromUserSettings());
    window = std::make_unique<ModuleWindow>(*ports);
    recorder = MessageRecorder();
    window->setMessageSink(recorder.sink());
    questions.clear();
    window->setConfirm([this](const QString& question, const QString&) {
      questions << question;
      return agreed;
    });
    window->show();
  }

  // "设置站地址..." with the dialog filled in as the engineer would.
  void giveStation(int from, int to) {
    QTest::mouseClick(window->busPanel()->addressButton, Qt::LeftButton);
    auto* dialog = window->findChild<ui::AddressDialog*>();
    QVERIFY(dialog != nullptr);
    (from == kLone ? dialog->loneButton : dialog->atButton)->setChecked(true);
    if (from != kLone) dialog->fromBox->setValue(from);
    dialog->toBox->setValue(to);
    QTest::mouseClick(dialog->buttons->button(QDialogButtonBox::Ok), Qt::LeftButton);
  }

  bool waitOperation(const std::function<void()>& begin) {
    QSignalSpy done(window.get(), &ModuleWindow::operationDone);
    begin();
    return !done.isEmpty() || done.wait(kWaitMs);
  }

  std::unique_ptr<emu::Emulator> emulator;
  std::unique_ptr<PortMap> ports;
  std::unique_ptr<ModuleWindow> window;
  MessageRecorder recorder;
  QStringList questions;
  bool agreed = true;
};

QV52L_UI_TEST_MAIN(TestModuleWindowStations)
#include "tst_module_window_stations.moc"
