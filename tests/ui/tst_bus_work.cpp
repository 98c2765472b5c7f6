// The bus part on its own, without the module window: a connection bar, the window's line
// and the bus panel over the emulator with two modules on one pseudo-terminal.

#include "ui_test_support.h"

#include "emulator.h"
#include "serial/port_map.h"
#include "session/module/module_config.h"
#include "ui/module/bus_panel.h"
#include "ui/module/bus_work.h"
#include "ui/module/connection_bar.h"
#include "ui/module/module_window_texts.h"
#include "ui/module/window_line.h"

#include <QDate>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTableWidget>
#include <QTemporaryDir>

#include <functional>
#include <memory>

using namespace qv52l;
using qv52l::test::MessageRecorder;
using ui::BusPanel;
using ui::BusWork;

namespace {
constexpr int kWaitMs = 30000;
}  // namespace

class TestBusWork : public QObject {
  Q_OBJECT

 private slots:
  void init() {
    emu::EmulatorOptions options;
    options.stations = {3, 5};
    emulator = std::make_unique<emu::Emulator>(options);
    std::string error;
    QVERIFY2(emulator->start(&error), error.c_str());
    test::pinModuleEmulator(emulator->portPath());
    ports = std::make_unique<PortMap>(PortMap::fromUserSettings());
    recorder = MessageRecorder();
    prompts.messages = recorder.sink();
    prompts.dialogs.openFolder = [this](QWidget*, const QString&, const QString&, const QString&) {
      return folder.path();
    };
    prompts.confirm = [](const QString&, const QString&) { return true; };
    bar = std::make_unique<ui::ConnectionBar>(*ports);
    line = std::make_unique<ui::WindowLine>(*bar, prompts);
    connect(line.get(), &ui::WindowLine::statusChanged, this,
            [this](const QString& text) { status = text; });
    panel = std::make_unique<BusPanel>();
    work = std::make_unique<BusWork>(*line, *panel);
  }

  void cleanup() {
    work.reset();
    panel.reset();
    line.reset();
    bar.reset();
    ports.reset();
    emulator.reset();
  }

  // The sweep lists both modules ticked, and the backup of the ticked ones leaves a file
  // per module and the inventory, on the line it opened at the bar's settings.
  void sweepThenBackup() {
    panel->stationsEdit->setText(QStringLiteral("1-6"));
    QVERIFY(waitOperation([this] { QTest::mouseClick(panel->sweepButton, Qt::LeftButton); }));
    QCOMPARE(panel->tickedStations(), (QList<int>{3, 5}));
    QCOMPARE(panel->list->item(panel->rowOf(5), BusPanel::IdColumn)->text(),
             QString::number(0x5205));
    QCOMPARE(status, ui::texts::kSweepDone.arg(2).arg(0));
    // The scanner had the port: the line stays closed until bus work needs it.
    QVERIFY(!line->isOpen());

    QVERIFY(waitOperation([this] { QTest::mouseClick(panel->backupAllButton, Qt::LeftButton); }));
    QVERIFY(line->isOpen());
    const QDate today = QDate::currentDate();
    QCOMPARE(QDir(folder.path()).entryList(QDir::Files, QDir::Name),
             (QStringList{session::backupFileName(3, 0x5203, today),
                          session::backupFileName(5, 0x5205, today), QStringLiteral("bus.json")}));
    QFile inventory(QDir(folder.path()).filePath(QStringLiteral("bus.json")));
    QVERIFY(inventory.open(QIODevice::ReadOnly));
    const QJsonArray listed =
        QJsonDocument::fromJson(inventory.readAll()).object()[QStringLiteral("modules")].toArray();
    QCOMPARE(listed.size(), 2);
    for (const QJsonValue& module : listed) {
      QCOMPARE(module[QStringLiteral("status")].toString(), QStringLiteral("saved"));
    }
    QCOMPARE(panel->list->item(panel->rowOf(3), BusPanel::StateColumn)->text(),
             ui::texts::kBackedUp);
    QCOMPARE(status, ui::texts::kBackupAllDone.arg(2).arg(folder.path()).arg(0));
    QVERIFY(recorder.messages.empty());
  }

  // A row picked goes out to be shown; the part itself neither opens nor closes the line.
  void pickedRowIsPassedOn() {
    panel->setModules({{3, 0x5203, false}, {5, 0x5205, false}});
    QSignalSpy picked(work.get(), &BusWork::stationPicked);
    panel->list->selectRow(panel->rowOf(5));
    QCOMPARE(picked.size(), 1);
    QCOMPARE(picked.first().first().toInt(), 5);
    QVERIFY(!line->isOpen());
  }

 private:
  bool waitOperation(const std::function<void()>& start) {
    QSignalSpy done(line.get(), &ui::WindowLine::operationDone);
    start();
    return !done.isEmpty() || done.wait(kWaitMs);
  }

  std::unique_ptr<emu::Emulator> emulator;
  std::unique_ptr<PortMap> ports;
  ui::WindowPrompts prompts;
  std::unique_ptr<ui::ConnectionBar> bar;
  std::unique_ptr<ui::WindowLine> line;
  std::unique_ptr<BusPanel> panel;
  std::unique_ptr<BusWork> work;
  MessageRecorder recorder;
  QTemporaryDir folder;
  QString status;
};

QV52L_UI_TEST_MAIN(TestBusWork)
#include "tst_bus_work.moc"
