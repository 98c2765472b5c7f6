// The module window's bus panel against the emulator with several modules on one
// pseudo-terminal: the sweep, a picked module, the work on every ticked one, and
// monitoring several at once.

#include "ui_test_support.h"

#include "device/register_map.h"
#include "emulator.h"
#include "serial/port_map.h"
#include "session/module/module_config.h"
#include "ui/module/bus_panel.h"
#include "ui/module/bus_work.h"
#include "ui/module/connection_bar.h"
#include "ui/module/module_card.h"
#include "ui/module/module_window.h"
#include "ui/module/module_window_texts.h"
#include "ui/module/monitor_pane.h"
#include "ui/module/trend_buffer.h"
#include "ui/module/trend_plot.h"
#include "ui/module/window_status_bar.h"

#include <QDate>
#include <QDir>
#include <QDoubleSpinBox>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTableWidget>
#include <QTemporaryDir>

#include <algorithm>
#include <functional>

using namespace qv52l;
using qv52l::test::MessageRecorder;
using ui::BusPanel;
using ui::ModuleWindow;

namespace {
constexpr int kWaitMs = 30000;
// The emulator's modules in the order of its options: stations 1, 3, 5, then the new one.
constexpr int kModuleAt3 = 1;
constexpr int kModuleAt5 = 2;

// A module's backup file as both faces name it, saved today.
QString backupName(int station, int id, const QString& suffix = {}) {
  return session::backupFileName(station, static_cast<std::uint16_t>(id), QDate::currentDate())
      .replace(QStringLiteral(".json"), suffix + QStringLiteral(".json"));
}
}  // namespace

class TestModuleWindowBus : public QObject {
  Q_OBJECT

 private slots:
  void init() {
    // Stations 1, 3 and 5, and a module fresh from the factory that also holds 1.
    emu::EmulatorOptions options;
    options.stations = {1, 3, 5};
    options.newModule = true;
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
      return logPath;
    };
    dialogs.openFile = [this](QWidget*, const QString&, const QString&, const QString&) {
      return templatePath;
    };
    dialogs.openFolder = [this](QWidget*, const QString&, const QString&, const QString&) {
      return folder.path();
    };
    window->setFileDialogs(dialogs);
    questions.clear();
    onConfirm = nullptr;
    window->setConfirm([this](const QString& question, const QString&) {
      questions << question;
      if (onConfirm) onConfirm();
      return true;
    });
    window->show();
  }

  void cleanup() {
    window.reset();
    ports.reset();
    emulator.reset();
  }

  // The sweep lists who answers, and where two modules hold one address.
  void sweepListsModulesAndCollisions() {
    BusPanel* bus = window->busPanel();
    bus->stationsEdit->setText(QStringLiteral("1-6"));
    QVERIFY(waitOperation([bus] { QTest::mouseClick(bus->sweepButton, Qt::LeftButton); }));
    QStringList rows;
    for (int row = 0; row < bus->list->rowCount(); ++row) {
      rows << bus->list->item(row, 0)->text() + "|" + bus->list->item(row, 1)->text() + "|" +
                  bus->list->item(row, 2)->text() + "|" +
                  (bus->list->item(row, 0)->checkState() == Qt::Checked ? "ticked" : "-");
    }
    QCOMPARE(rows, (QStringList{QStringLiteral("1||冲突|-"),
                                QStringLiteral("3|%1|应答|ticked").arg(0x5203),
                                QStringLiteral("5|%1|应答|ticked").arg(0x5205)}));
    QCOMPARE(bus->tickedStations(), (QList<int>{3, 5}));
    QCOMPARE(window->status()->statusText->text(), ui::texts::kSweepDone.arg(2).arg(1));

    QVERIFY(recorder.messages.empty());
  }

  // A picked row is shown as if connected to its station by hand.
  void selectingARowShowsThatModule() {
    BusPanel* bus = sweepFirst();
    QVERIFY(waitOperation([bus] { bus->list->selectRow(bus->rowOf(5)); }));
    QCOMPARE(window->bar()->stationBox->value(), 5);
    QVERIFY(window->session().isOpen());
    QCOMPARE(window->card()->id->text(), QString::number(0x5205));
    QCOMPARE(window->card()->station->text(), QStringLiteral("5"));
    // Another row, another module: the card follows.
    QVERIFY(waitOperation([bus] { bus->list->selectRow(bus->rowOf(3)); }));
    QCOMPARE(window->card()->id->text(), QString::number(0x5203));
    QVERIFY(recorder.messages.empty());
  }

  // Every ticked module into one file each, named as the command line names them, and the
  // inventory bus.json; a second backup on the same day keeps the first.
  void backupAllWritesOneFilePerModule() {
    BusPanel* bus = sweepFirst();
    // With a cabinet file chosen, the inventory names the modules as the command line's.
    QTemporaryDir elsewhere;
    const QString tags = elsewhere.filePath(QStringLiteral("cabinet.json"));
    QFile tagFile(tags);
    QVERIFY(tagFile.open(QIODevice::WriteOnly));
    tagFile.write(R"({"format": "qv52l-cabinet", "version": 1, "cabinet": "CP-07",
                     "modules": [{"station": 5, "name": "AI-5"}]})");
    tagFile.close();
    QVERIFY(window->busWork()->useTagFile(tags));
    QVERIFY(waitOperation([bus] { QTest::mouseClick(bus->backupAllButton, Qt::LeftButton); }));
    QStringList files = QDir(folder.path()).entryList(QDir::Files, QDir::Name);
    QCOMPARE(files, (QStringList{backupName(3, 0x5203), backupName(5, 0x5205), "bus.json"}));
    QFile inventory(QDir(folder.path()).filePath("bus.json"));
    QVERIFY(inventory.open(QIODevice::ReadOnly));
    const QJsonObject bus_json = QJsonDocument::fromJson(inventory.readAll()).object();
    QCOMPARE(bus_json["format"].toString(), "qv52l-bus");
    const QJsonArray listed = bus_json["modules"].toArray();
    QCOMPARE(listed.size(), 2);
    QCOMPARE(listed[1]["station"].toInt(), 5);
    QCOMPARE(listed[1]["status"].toString(), "saved");
    QCOMPARE(listed[1]["id"].toInt(), 0x5205);
    QCOMPARE(listed[1]["file"].toString(), backupName(5, 0x5205));
    QCOMPARE(listed[1]["name"].toString(), "AI-5");
    QVERIFY(!listed[0].toObject().contains("name"));
    QCOMPARE(bus_json["cabinet"].toString(), "CP-07");
    QFile file(QDir(folder.path()).filePath(files.at(1)));
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QJsonObject module = QJsonDocument::fromJson(file.readAll()).object();
    QCOMPARE(
        module.value(QStringLiteral("module")).toObject().value(QStringLiteral("station")).toInt(),
        5);
    QCOMPARE(bus->list->item(bus->rowOf(3), BusPanel::StateColumn)->text(), ui::texts::kBackedUp);
    QCOMPARE(bus->list->item(bus->rowOf(5), BusPanel::StateColumn)->text(), ui::texts::kBackedUp);
    QCOMPARE(window->status()->statusText->text(),
             ui::texts::kBackupAllDone.arg(2).arg(folder.path()).arg(0));
    QVERIFY(recorder.messages.empty());

    QVERIFY(waitOperation([bus] { QTest::mouseClick(bus->backupAllButton, Qt::LeftButton); }));
    files = QDir(folder.path()).entryList(QDir::Files, QDir::Name);
    QStringList expected{backupName(3, 0x5203), backupName(3, 0x5203, "-2"), backupName(5, 0x5205),
                         backupName(5, 0x5205, "-2"), "bus.json"};
    expected.sort();
    QCOMPARE(files, expected);
  }

  // A cabinet from its inventory: each module to its own file at its station, asked first;
  // a replaced module is restored from its station's file and said so.
  void restoreCabinetFromItsBackups() {
    BusPanel* bus = sweepFirst();
    QVERIFY(waitOperation([bus] { QTest::mouseClick(bus->backupAllButton, Qt::LeftButton); }));
    const std::uint16_t offset3 = emulator->moduleReg(kModuleAt3, device::RegOffset + 4);
    const std::uint16_t offset5 = emulator->moduleReg(kModuleAt5, device::RegOffset + 4);
    emulator->setModuleReg(kModuleAt3, device::RegOffset + 4,
                           static_cast<std::uint16_t>(offset3 + 7));
    emulator->setModuleReg(kModuleAt5, device::RegOffset + 4,
                           static_cast<std::uint16_t>(offset5 + 9));
    emulator->setModuleReg(kModuleAt5, device::RegRandomId, 0x6001);
    // Nothing of the sweep is needed: the inventory names the stations.
    bus->setModules({});
    QVERIFY(bus->cabinetButton->isEnabled());
    templatePath = QDir(folder.path()).filePath("bus.json");
    QVERIFY(waitOperation([bus] { QTest::mouseClick(bus->cabinetButton, Qt::LeftButton); }));
    QCOMPARE(questions.size(), 1);
    QVERIFY2(questions[0].contains(ui::texts::kReplacement.arg(0x6001).arg(0x5205).arg(5)),
             qPrintable(questions[0]));
    QCOMPARE(emulator->moduleReg(kModuleAt3, device::RegOffset + 4), offset3);
    QCOMPARE(emulator->moduleReg(kModuleAt5, device::RegOffset + 4), offset5);
    QCOMPARE(window->status()->statusText->text(), ui::texts::kCabinetDone.arg("bus.json"));
    QCOMPARE(recorder.messages.size(), std::size_t{1});
    QCOMPARE(recorder.messages.back().icon, MessageIcon::Information);
  }

  // The window's reasons are its own language's: a station list or a file refused says
  // why in Chinese.
  void refusalsInTheWindowsLanguage() {
    BusPanel* bus = window->busPanel();
    bus->stationsEdit->setText(QStringLiteral("2-l3"));
    QTest::mouseClick(bus->sweepButton, Qt::LeftButton);
    QCOMPARE(recorder.messages.size(), std::size_t{1});
    QCOMPARE(recorder.messages[0].text,
             ui::texts::kBadStations.arg("2-l3",
                                         QString::fromUtf8("\"l3\" 不是站地址：站地址为 1..247")));
    templatePath = QDir(folder.path()).filePath("other.json");
    QFile other(templatePath);
    QVERIFY(other.open(QIODevice::WriteOnly));
    other.write("{\"format\": \"other\"}");
    other.close();
    QTest::mouseClick(bus->cabinetButton, Qt::LeftButton);
    QCOMPARE(recorder.messages.size(), std::size_t{2});
    QCOMPARE(recorder.messages[1].text,
             ui::texts::kNotCabinet.arg(
                 QString::fromUtf8("%1 不是总线备份的清单（bus.json）").arg(templatePath)));
  }

  // Several ticked modules: one request each per cycle, a curve group each, and the log
  // with the command line's columns; a module that stops answering leaves empty cells
  // and is counted while the other goes on.
  void monitoringFollowsTickedModules() {
    emulator->setModuleReg(kModuleAt5, device::RegChannelTemp, 235);
    emulator->setModuleReg(kModuleAt5, device::RegChannelEnable + 15, 0);
    BusPanel* bus = sweepFirst();
    QVERIFY(bus);
    QVERIFY(waitOperation([bus] { bus->list->selectRow(bus->rowOf(3)); }));
    window->monitorPane()->intervalBox->setValue(0);
    const QString log = folder.filePath(QStringLiteral("bus.csv"));
    logPath = log;
    QSignalSpy cycles(window.get(), &ModuleWindow::cycleDone);
    QTest::mouseClick(window->monitorPane()->logButton, Qt::LeftButton);
    QVERIFY(window->monitorPane()->monitoring());
    QTRY_VERIFY_WITH_TIMEOUT(window->monitorPane()->logging(), kWaitMs);
    ui::TrendPlot* plot = window->monitorPane()->plot();
    // Station 5 answers in two logged cycles (a loaded machine may miss a reply now and
    // then).
    const std::size_t answered = plot->moduleBuffer(1, 0).size();
    QTRY_VERIFY_WITH_TIMEOUT(plot->moduleBuffer(1, 0).size() >= answered + 2, kWaitMs);
    QCOMPARE(plot->moduleCount(), 2);
    QCOMPARE(plot->moduleName(1), QStringLiteral("S5"));
    QVERIFY(plot->moduleBuffer(0, 0).size() > 0);
    QVERIFY(plot->moduleBuffer(1, 0).size() > 0);
    QVERIFY(plot->moduleChannelEnabled(0, 15));
    QVERIFY(!plot->moduleChannelEnabled(1, 15));

    // Station 5 moves away: it no longer answers there.
    // The last cycle shown began after the move.
    emulator->setModuleReg(kModuleAt5, device::RegStationAddr, 9);
    const qsizetype moved = cycles.size();
    QTRY_VERIFY_WITH_TIMEOUT(cycles.size() >= moved + 2, kWaitMs);
    const QString missed = ui::texts::kMissedCycles;
    QVERIFY(
        window->status()->statusText->text().contains(missed.left(missed.indexOf("%2")).arg(5)));
    QTest::mouseClick(window->monitorPane()->monitorButton, Qt::LeftButton);
    QVERIFY(!window->monitorPane()->monitoring());

    QFile file(log);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QStringList lines = QString::fromUtf8(file.readAll()).split('\n', Qt::SkipEmptyParts);
    QCOMPARE(lines.first() + '\n', session::busCsvHeader({3, 5}));
    const QStringList first = lines.at(1).split(',');
    QCOMPARE(first.size(), 1 + 32 + 2);
    // S5.CH1 while it answered.
    QVERIFY(std::any_of(lines.begin() + 1, lines.end(), [](const QString& line) {
      return line.split(',').at(1 + 16) == QStringLiteral("23.5");
    }));
    const QStringList last = lines.last().split(',');
    QVERIFY(!last.at(1).isEmpty());      // S3.CH1 goes on
    QVERIFY(last.at(1 + 16).isEmpty());  // S5.CH1
    QVERIFY(!last.at(33).isEmpty());     // S3 ms
    QVERIFY(last.at(34).isEmpty());      // S5 ms

    QFile sidecar(session::sidecarPath(log));
    QVERIFY(sidecar.open(QIODevice::ReadOnly));
    const QJsonObject config = QJsonDocument::fromJson(sidecar.readAll()).object();
    QCOMPARE(config.value(QStringLiteral("format")).toString(), QStringLiteral("qv52l-bus"));
    QCOMPARE(config.value(QStringLiteral("modules")).toArray().size(), 2);
    QVERIFY(recorder.messages.empty());
  }

  // A template onto both ticked modules: the one already equal is left alone, the other
  // gets the differences written and verified; station and line settings stay.
  void templateBringsTickedModulesToIt() {
    BusPanel* bus = templateOfStation3();
    QVERIFY(bus);
    const std::uint16_t offset = emulator->moduleReg(kModuleAt3, device::RegOffset + 2);
    emulator->setModuleReg(kModuleAt5, device::RegOffset + 2,
                           static_cast<std::uint16_t>(offset + 15));
    emulator->setModuleReg(kModuleAt5, device::RegOffset + 7,
                           static_cast<std::uint16_t>(offset + 20));

    QVERIFY(waitOperation([bus] { QTest::mouseClick(bus->templateButton, Qt::LeftButton); }));
    QCOMPARE(questions.size(), 1);  // only the differing module is asked about
    QVERIFY2(questions.first().contains(QStringLiteral("站地址 5 (ID %1): 2 处不同").arg(0x5205)),
             qPrintable(questions.first()));
    QVERIFY(!questions.first().contains(QStringLiteral("站地址 3")));
    QCOMPARE(emulator->moduleReg(kModuleAt5, device::RegOffset + 2), offset);
    QCOMPARE(emulator->moduleReg(kModuleAt5, device::RegOffset + 7),
             emulator->moduleReg(kModuleAt3, device::RegOffset + 7));
    QCOMPARE(emulator->moduleReg(kModuleAt5, device::RegStationAddr), 5);

    const QString written = ui::texts::kTemplateCounts.arg(2).arg(2).arg(2).arg(0).arg(0);
    QCOMPARE(bus->list->item(bus->rowOf(3), BusPanel::StateColumn)->text(),
             ui::texts::kTemplateSame);
    QCOMPARE(bus->list->item(bus->rowOf(5), BusPanel::StateColumn)->text(), written);
    QCOMPARE(recorder.messages.size(), std::size_t{1});
    QCOMPARE(recorder.messages.front().icon, MessageIcon::Information);
    QCOMPARE(recorder.messages.front().text,
             ui::texts::kTemplateSummary.arg(
                 QFileInfo(templatePath).fileName(),
                 ui::texts::kTemplateModule.arg(3).arg(0x5203) + ui::texts::kTemplateSame + '\n' +
                     ui::texts::kTemplateModule.arg(5).arg(0x5205) + written));
  }

  // A module whose file cannot be written is a failure, not a module that did not
  // answer: the status bar counts each module where it ended.
  void backupAllCountsEveryFailure() {
    BusPanel* bus = sweepFirst();
    QVERIFY(bus);
    // The file of station 5 leads into a folder that is not there.
    QFile::remove(QDir(folder.path()).filePath(backupName(5, 0x5205)));
    QVERIFY(QFile::link(QDir(folder.path()).filePath("gone/S005.json"),
                        QDir(folder.path()).filePath(backupName(5, 0x5205))));
    QVERIFY(waitOperation([bus] { QTest::mouseClick(bus->backupAllButton, Qt::LeftButton); }));
    QCOMPARE(bus->list->item(bus->rowOf(3), BusPanel::StateColumn)->text(), ui::texts::kBackedUp);
    QCOMPARE(window->status()->statusText->text(),
             ui::texts::kBackupAllPartial.arg(1).arg(folder.path()).arg(1).arg(0).arg(0));
  }

  // The line goes quiet once the template's writing has begun: the status bar and the
  // summary say what was written and what failed, never "已应用".
  void templateCutShortSaysSo() {
    BusPanel* bus = templateOfStation3();
    QVERIFY(bus);
    // Both modules differ from the template.
    for (const int module : {kModuleAt3, kModuleAt5}) {
      emulator->setModuleReg(
          module, device::RegOffset + 2,
          static_cast<std::uint16_t>(emulator->moduleReg(module, device::RegOffset + 2) + 15));
    }
    onConfirm = [this] { emulator->stop(); };

    QVERIFY(waitOperation([bus] { QTest::mouseClick(bus->templateButton, Qt::LeftButton); }));
    QCOMPARE(questions.size(), 1);
    QCOMPARE(window->status()->statusText->text(),
             ui::texts::kTemplatePartial.arg(0).arg(2).arg(0));
    QCOMPARE(recorder.messages.size(), std::size_t{1});
    QCOMPARE(recorder.messages.back().icon, MessageIcon::Warning);
  }

 private:
  // The template: station 3 as it is, backed up after a sweep; both modules ticked again.
  BusPanel* templateOfStation3() {
    BusPanel* bus = sweepFirst();
    if (!bus) return nullptr;
    bus->list->item(bus->rowOf(5), BusPanel::StationColumn)->setCheckState(Qt::Unchecked);
    if (!waitOperation([bus] { QTest::mouseClick(bus->backupAllButton, Qt::LeftButton); })) {
      return nullptr;
    }
    templatePath = savedFile(3);
    bus->list->item(bus->rowOf(5), BusPanel::StationColumn)->setCheckState(Qt::Checked);
    return bus;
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

  // The sweep of stations 1-6, done.
  BusPanel* sweepFirst() {
    BusPanel* bus = window->busPanel();
    bus->stationsEdit->setText(QStringLiteral("1-6"));
    if (!waitOperation([bus] { QTest::mouseClick(bus->sweepButton, Qt::LeftButton); }))
      return nullptr;
    return bus;
  }

  bool waitOperation(const std::function<void()>& start) {
    QSignalSpy done(window.get(), &ModuleWindow::operationDone);
    start();
    const bool ok = !done.isEmpty() || done.wait(kWaitMs);
    return ok;
  }

  std::unique_ptr<emu::Emulator> emulator;
  std::unique_ptr<PortMap> ports;
  std::unique_ptr<ModuleWindow> window;
  MessageRecorder recorder;
  QTemporaryDir folder;
  QString logPath;
  QString templatePath;
  QStringList questions;
  std::function<void()> onConfirm;  // runs as the user agrees
};

QTEST_MAIN(TestModuleWindowBus)
#include "tst_module_window_bus.moc"
