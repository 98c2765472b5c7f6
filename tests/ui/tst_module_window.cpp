// The module window end to end: its controls driven as a user would, the module session
// on a pseudo-terminal pinned as COM1, the module emulator answering on the other end.

#include "ui_test_support.h"

#include "device/register_map.h"
#include "emulator.h"
#include "serial/port_map.h"
#include "serial/qt_serial_library.h"
#include "session/module/module_config.h"
#include "ui/module/bus_work.h"
#include "ui/module/channel_table.h"
#include "ui/module/channel_table_model.h"
#include "ui/module/connection_bar.h"
#include "ui/module/module_card.h"
#include "ui/module/module_window.h"
#include "ui/module/module_window_texts.h"
#include "ui/module/module_windows.h"
#include "ui/module/monitor_pane.h"
#include "ui/module/report_dialog.h"
#include "ui/module/restore_dialog.h"
#include "ui/module/trend_plot.h"
#include "ui/module/window_status_bar.h"
#include "ui/saved_config.h"

#include <QAction>
#include <QBrush>
#include <QCheckBox>
#include <QComboBox>
#include <QDate>
#include <QDir>
#include <QDoubleSpinBox>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLegendMarker>
#include <QLineEdit>
#include <QLineSeries>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTableView>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QValueAxis>

using namespace qv52l;
using qv52l::test::MessageRecorder;
using ui::ChannelTableModel;
using ui::ModuleWindow;

namespace {

// Upper bound for every wait on the emulator: operations, monitoring cycles, dialogs and
// reconnects.
constexpr int kWaitMs = 15000;

// The port map is built from these settings when a window opens. So the pin must be written before
// openWindow, and written again whenever the emulator's pseudo-terminal path changes.
void pinCom1(const std::string& path) {
  test::writeSettings(QStringLiteral("Ports"),
                      {{"AutoNumber", false}, {"COM1", QString::fromStdString(path)}});
}

// Display text of one cell of the window's model; the row is the channel counted from 0, so
// channel 0 is CH1.
QString cell(const ModuleWindow& w, int channel, int column) {
  return w.model()->index(channel, column).data().toString();
}

// A readable placeholder instead of a crash when no line editor is open on the cell, so a
// QTRY_COMPARE that keeps failing prints something useful.
QString editorText(const ModuleWindow& w, const QModelIndex& index) {
  const auto* editor = qobject_cast<QLineEdit*>(w.channelTable()->indexWidget(index));
  return editor ? editor->text() : QStringLiteral("<no editor>");
}

// An unreadable file gives an empty list; empty lines are dropped, so a trailing newline adds no
// line.
QStringList readLines(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return {};
  return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

}  // namespace

// Every test gets a fresh emulator and settings from init(). A test writes any settings of its own
// before openWindow(), which reads them, and cleanup() tears down the window, the port map and the
// emulator in that order.
class TestModuleWindow : public QObject {
  Q_OBJECT

 private slots:
  void init();
  void cleanup();
  void startsWithSavedSettings_data();
  void startsWithSavedSettings();
  void portBoxTakesATypedPort();
  void readAllFillsTableAndCard();
  void connectSaysWhichModuleAnswers_data();
  void connectSaysWhichModuleAnswers();
  void disconnectWhileReadingSaysNothingMore();
  void editedCellsAreWrittenAndVerified();
  void editTypedDuringAWriteStaysAnEdit();
  void readAllAsksBeforeDroppingEdits();
  void verdictOfADifferentReadBack();
  void refusedValueSaysWhatIsAccepted_data();
  void refusedValueSaysWhatIsAccepted();
  void refusedEditStaysInItsEditor();
  void monitoringFeedsTablePlotAndLog();
  void historyOutlivesStopAndChannelSwitch();
  void valueAxisTicksAtRoundValues_data();
  void valueAxisTicksAtRoundValues();
  void backupAndLoadShowTheDifferences();
  void loadWithLineSettingsFollowsTheModule_data();
  void loadWithLineSettingsFollowsTheModule();
  void loadNeverPutsTwoModulesOnOneStation();
  void loadRefusesWhatIsNoBackup_data();
  void loadRefusesWhatIsNoBackup();
  void unplugDuringMonitoringAndReconnect();
  void closedWithRequestsOnTheirWay();
  void fillDownAndCopyToSelectedChannels();
  void sensorEditorShowsWholeNames();
  void doubleClickConnectsOnce();
  void dialogsStartInTheJobsFolder();
  void logWithItsLastLineCut_data();
  void logWithItsLastLineCut();
  void classicWindowHandsOverItsPort_data();
  void classicWindowHandsOverItsPort();

 private:
  // Builds the port map from the settings written so far, then the window. Its messages, file
  // dialogs and questions are all routed to the recorder and fields below, so no real dialog ever
  // blocks a test.
  void openWindow();
  bool connectAndRead();
  // "保存配置..." into `name`, then the file's station changed to `station`; the file is
  // what the next file dialog hands over.
  bool saveWithStation(const QString& name, int station);
  // Another emulator on COM1 in place of the fixture's.
  bool restartEmulator(const emu::EmulatorOptions& options);
  // Runs `start` and waits for the window's operationDone; true only if it came within kWaitMs.
  bool waitOperation(const std::function<void()>& start);
  // Monitors at full speed until `cycles` cycles have been shown, then stops.
  void monitorFor(int cycles);

  // Replaced whole by restartEmulator; cleanup checks it saw no bad frames.
  std::unique_ptr<emu::Emulator> emulator;
  // The window is built from this map, so the map is reset only after the window.
  std::unique_ptr<PortMap> ports;
  std::unique_ptr<ModuleWindow> window;
  // Collects what the window would have shown in message boxes; init() starts it empty for each
  // test.
  MessageRecorder recorder;
  // One temporary folder for the whole test object, so files written by one test or data row stay
  // there for the next.
  QTemporaryDir files;
  // What every stubbed open or save dialog returns; init() clears it.
  QString nextFile;
  QString suggestedName;  // what the last file dialog offered
  QStringList questions;  // what the window asked
  bool answer = false;    // and the answer it gets
};

// The default emulator starts on its own pseudo-terminal, which is pinned as COM1. The saved port
// "1" and rate entry "5" are what a window opened with no further settings starts with.
void TestModuleWindow::init() {
  emulator = std::make_unique<emu::Emulator>(emu::EmulatorOptions{});
  std::string error;
  QVERIFY2(emulator->start(&error), error.c_str());
  pinCom1(emulator->portPath());
  // Baudrate is stored as an index into the window's rate entries, as
  // classicWindowHandsOverItsPort writes it with pcRateEntries().indexOf.
  test::writeSettings(QStringLiteral("Config"), {{"ComPort", "1"}, {"Baudrate", "5"}});
  // Empty module settings, so station, parity and stop bits start at their defaults unless a test
  // writes its own.
  test::writeSettings(QStringLiteral("Module"), {});
  recorder = MessageRecorder();
  nextFile.clear();
  suggestedName.clear();
  questions.clear();
  answer = false;
}

// The port map is rebuilt here on each call, so settings pinned after a restart of the emulator
// are seen by the next window.
void TestModuleWindow::openWindow() {
  ports = std::make_unique<PortMap>(PortMap::fromUserSettings());
  window = std::make_unique<ModuleWindow>(*ports);
  window->setMessageSink(recorder.sink());
  ui::FileDialogs dialogs;
  // One stub serves every file dialog: it records the name or folder the window offered and hands
  // back nextFile.
  dialogs.openFile = [this](QWidget*, const QString&, const QString&, const QString& suggested) {
    suggestedName = suggested;
    return nextFile;
  };
  dialogs.saveFile = dialogs.openFile;
  window->setFileDialogs(dialogs);
  // Each question is recorded and answered with `answer`. That is false by default, so a question
  // is declined unless the test agrees first.
  window->setConfirm([this](const QString& question, const QString&) {
    questions << question;
    return answer;
  });
  // Shown, because tests that click, type or check focus need a visible widget.
  window->show();
}

// The spy exists before `start` runs, so an operation that ends inside start() still counts;
// wait() alone would miss a signal emitted before it is called.
bool TestModuleWindow::waitOperation(const std::function<void()>& start) {
  QSignalSpy done(window.get(), &ModuleWindow::operationDone);
  start();
  return !done.isEmpty() || done.wait(kWaitMs);
}

// "连接" reads the whole module.
bool TestModuleWindow::connectAndRead() {
  // True only if the operation ended and the session is still open, so a click that fails to open
  // the port gives false.
  return waitOperation(
             [this] { QTest::mouseClick(window->bar()->connectButton, Qt::LeftButton); }) &&
         window->session().isOpen();
}

// The assignment destroys the previous emulator before the new one runs; COM1 is re-pinned to the
// new path, which a window opened afterwards reads.
bool TestModuleWindow::restartEmulator(const emu::EmulatorOptions& options) {
  emulator = std::make_unique<emu::Emulator>(options);
  std::string error;
  if (!emulator->start(&error)) {
    qWarning("emulator: %s", error.c_str());
    return false;
  }
  pinCom1(emulator->portPath());
  return true;
}

// The file dialog stub hands the window `path`; the save must finish before the file is read back.
bool TestModuleWindow::saveWithStation(const QString& name, int station) {
  const QString path = files.filePath(name);
  nextFile = path;
  if (!waitOperation([this] { QTest::mouseClick(window->saveButton, Qt::LeftButton); })) {
    return false;
  }
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return false;
  // Only module.station is changed; every other key of the backup is written back as saved.
  QJsonObject backup = QJsonDocument::fromJson(file.readAll()).object();
  file.close();
  QJsonObject module = backup.value("module").toObject();
  module.insert("station", station);
  backup.insert("module", module);
  // Truncate, so that a rewrite shorter than the saved file leaves none of the old text behind.
  if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
  file.write(QJsonDocument(backup).toJson());
  return true;
}

// Interval 0: cycles follow each other with no pause, which keeps the wait short.
void TestModuleWindow::monitorFor(int cycles) {
  window->monitorPane()->intervalBox->setValue(0);
  // Counting starts before the click, so no cycle can slip past the spy.
  QSignalSpy shown(window.get(), &ModuleWindow::cycleDone);
  QTest::mouseClick(window->monitorPane()->monitorButton, Qt::LeftButton);
  QTRY_VERIFY_WITH_TIMEOUT(shown.size() >= cycles, kWaitMs);
  // A second click on the same button stops the monitoring, and the check below proves it did.
  QTest::mouseClick(window->monitorPane()->monitorButton, Qt::LeftButton);
  QVERIFY(!window->monitorPane()->monitoring());
}

// Window first, then the map it was built from, then the emulator; the emulator must have seen no
// malformed frame during the whole test.
void TestModuleWindow::cleanup() {
  window.reset();
  ports.reset();
  if (emulator) QCOMPARE(emulator->badFrames(), 0);
  emulator.reset();
}

// Saved settings and what the connection bar shows for them. The station box shows the station
// itself, and stop bits are compared as the box's index plus one.
void TestModuleWindow::startsWithSavedSettings_data() {
  QTest::addColumn<QVariantMap>("config");
  QTest::addColumn<QVariantMap>("module");
  QTest::addColumn<QString>("port");
  QTest::addColumn<QString>("rate");
  QTest::addColumn<int>("parity");
  QTest::addColumn<int>("stopBits");
  QTest::addColumn<int>("station");
  // With nothing saved (or the saved port gone), the first port: "连接" works at once.
  QTest::newRow("nothing saved") << QVariantMap{} << QVariantMap{} << "COM1"
                                 << "9600" << 0 << 1 << 1;
  // Port "7" is not in the map, so the window falls back to COM1.
  QTest::newRow("saved port gone") << QVariantMap{{"ComPort", "7"}} << QVariantMap{} << "COM1"
                                   << "9600" << 0 << 1 << 1;
  // Rate entry 11 shows 115200; parity index 2, two stop bits and station 17 come straight from
  // the saved module settings.
  QTest::newRow("all saved") << QVariantMap{{"ComPort", "1"}, {"Baudrate", "11"}}
                             << QVariantMap{{"Station", "17"}, {"Parity", "2"}, {"StopBits", "2"}}
                             << "COM1"
                             << "115200" << 2 << 2 << 17;
  // A rate the module can be set to is a rate the window can reach it at.
  QTest::newRow("56000") << QVariantMap{{"ComPort", "1"}, {"Baudrate", "9"}} << QVariantMap{}
                         << "COM1"
                         << "56000" << 0 << 1 << 1;
  // 43000 is in the classic list but no rate the PC side can run.
  QTest::newRow("garbage and unusable")
      << QVariantMap{{"ComPort", "x"}, {"Baudrate", "8"}}
      << QVariantMap{{"Station", "0"}, {"Parity", "3"}, {"StopBits", "1.5"}} << "COM1"
      << "9600" << 0 << 1 << 1;
}

// The window is opened only after both groups of settings have been written.
void TestModuleWindow::startsWithSavedSettings() {
  QFETCH(QVariantMap, config);
  QFETCH(QVariantMap, module);
  test::writeSettings(QStringLiteral("Config"), config);
  test::writeSettings(QStringLiteral("Module"), module);
  openWindow();
  QCOMPARE(window->windowTitle(), QStringLiteral("QV52-L 模块总览"));
  QTEST(window->bar()->portBox->currentText(), "port");
  QTEST(window->bar()->rateBox->currentText(), "rate");
  // The rate list holds exactly as many entries as the PC side has rates, so none of the classic
  // list's unusable rates appear.
  QCOMPARE(test::entries(window->bar()->rateBox).size(), device::pcRates().size());
  QTEST(window->bar()->parityBox->currentIndex(), "parity");
  QTEST(window->bar()->stopBitsBox->currentIndex() + 1, "stopBits");
  QTEST(window->bar()->stationBox->value(), "station");
  // The port's tool tip names its device.
  QVERIFY(window->bar()->portBox->toolTip().contains(QString::fromStdString(emulator->portPath())));
}

// Connect first with no port chosen, then with a device path typed in place of a COMn name.
void TestModuleWindow::portBoxTakesATypedPort() {
  openWindow();
  // Nothing chosen: said, and nothing opened.
  window->bar()->portBox->setEditText(QString());
  // With an empty port box the click only reports; it opens no session.
  QTest::mouseClick(window->bar()->connectButton, Qt::LeftButton);
  QVERIFY(!window->session().isOpen());
  QCOMPARE(recorder.messages.size(), std::size_t{1});
  QCOMPARE(recorder.messages[0].text, QStringLiteral("请选择串口"));
  // A device path typed in stays there while the port list is filled afresh on "连接".
  const QString path = QString::fromStdString(emulator->portPath());
  window->bar()->portBox->setEditText(path);
  // The whole module is read through the typed path, and the box still shows that path afterwards.
  QVERIFY(connectAndRead());
  QCOMPARE(window->bar()->portBox->currentText(), path);
  QCOMPARE(window->session().devicePath(), path);
  QVERIFY(window->status()->statusText->text().startsWith(QStringLiteral("已连接 %1：").arg(path)));
  // Still the single message from the empty-port attempt: connecting by path says nothing more.
  QCOMPARE(recorder.messages.size(), std::size_t{1});
  // The list keeps its COMn entries with their tool tips.
  QCOMPARE(test::entries(window->bar()->portBox), QStringList{QStringLiteral("COM1")});
  QVERIFY(window->bar()->portBox->itemData(0, Qt::ToolTipRole).toString().contains(path));
}

// Register values are in tenths. 253 shows "25.3", 0xF800 marks a failed channel shown as "错误" in
// red, -15 stored as 65521 shows "-1.5", and module temperature 321 shows "32.1".
void TestModuleWindow::readAllFillsTableAndCard() {
  emulator->setReg(device::RegChannelTemp + 0, 253);
  emulator->setReg(device::RegChannelTemp + 4, 0xF800);
  emulator->setReg(device::RegKValue + 2, 1234);
  emulator->setReg(device::RegOffset + 1, static_cast<std::uint16_t>(-15));
  emulator->setReg(device::RegChannelEnable + 6, 0);
  emulator->setReg(device::RegModuleTemp, 321);
  openWindow();
  QVERIFY(connectAndRead());
  // A read with no trouble puts up no message at all.
  QVERIFY(recorder.messages.empty());
  QCOMPARE(window->status()->statusText->text(),
           QStringLiteral("已连接 COM1：模块 ID %1 在站地址 1 应答")
               .arg(emulator->reg(device::RegRandomId)));

  QCOMPARE(cell(*window, 0, ChannelTableModel::Temperature), QStringLiteral("25.3"));
  QCOMPARE(cell(*window, 4, ChannelTableModel::Temperature), QStringLiteral("错误"));
  QCOMPARE(window->model()
               ->index(4, ChannelTableModel::Temperature)
               .data(Qt::ForegroundRole)
               .value<QBrush>()
               .color(),
           QColor(0xd0, 0x00, 0x00));
  QCOMPARE(cell(*window, 2, ChannelTableModel::K), QStringLiteral("1234"));
  QCOMPARE(cell(*window, 1, ChannelTableModel::Offset), QStringLiteral("-1.5"));
  QCOMPARE(window->model()->index(6, ChannelTableModel::Enable).data(Qt::CheckStateRole),
           QVariant(Qt::Unchecked));
  QCOMPARE(window->card()->station->text(), QStringLiteral("1"));
  QCOMPARE(window->card()->rate->text(), QStringLiteral("9600"));
  QCOMPARE(window->card()->parity->text(), QStringLiteral("无"));
  QCOMPARE(window->card()->temperature->text(), QStringLiteral("32.1"));
  QCOMPARE(window->card()->id->text(), QString::number(emulator->reg(device::RegRandomId)));
  // The whole module in a few block requests, and the status bar counts them.
  const auto requests = window->session().counters().requests();
  // Sixteen channels with several settings each still fit into at most eight requests, so each
  // request must carry a block of registers rather than one value.
  QVERIFY2(requests >= 1 && requests <= 8, QByteArray::number(qulonglong(requests)));
  QVERIFY(
      window->status()->countersText->text().startsWith(QStringLiteral("请求 %1 ").arg(requests)));
  // A disabled channel draws no curve; its legend entry says it is off.
  const ui::TrendPlot& plot = *window->monitorPane()->plot();
  QVERIFY(!plot.channelEnabled(6));
  QCOMPARE(plot.series(6)->name(), QStringLiteral("CH7 关闭"));
  QCOMPARE(plot.series(0)->name(), QStringLiteral("CH1"));
}

// historyKept: whether the trend samples from the first connection survive the reconnect.
void TestModuleWindow::connectSaysWhichModuleAnswers_data() {
  QTest::addColumn<bool>("otherModule");
  QTest::addColumn<int>("station");
  QTest::addColumn<bool>("historyKept");
  QTest::newRow("the same module") << false << 1 << true;
  QTest::newRow("another module") << true << 1 << false;
  QTest::newRow("no module at that station") << false << 5 << true;
}

// Connect, monitor three cycles of channel 0 at 22.3, disconnect, change the module behind the
// port, then connect again at `station`.
void TestModuleWindow::connectSaysWhichModuleAnswers() {
  QFETCH(bool, otherModule);
  QFETCH(int, station);
  QFETCH(bool, historyKept);
  emulator->setReg(device::RegChannelTemp + 0, 223);
  openWindow();
  QVERIFY(connectAndRead());
  monitorFor(3);
  const auto samples = window->monitorPane()->plot()->buffer(0).size();
  QCOMPARE(cell(*window, 0, ChannelTableModel::Max), QStringLiteral("22.3"));
  // While a session is open the same button disconnects.
  QTest::mouseClick(window->bar()->connectButton, Qt::LeftButton);
  QVERIFY(!window->session().isOpen());

  // "Another module" differs only in its ID, raised by one; the cast keeps the ID within 16 bits.
  const auto id =
      static_cast<std::uint16_t>(emulator->reg(device::RegRandomId) + (otherModule ? 1 : 0));
  emulator->setReg(device::RegRandomId, id);
  emulator->setReg(device::RegChannelTemp + 0, 191);
  window->bar()->stationBox->setValue(station);
  QVERIFY(
      waitOperation([this] { QTest::mouseClick(window->bar()->connectButton, Qt::LeftButton); }));
  QVERIFY(window->session().isOpen());
  // At station 1 the reconnect reads the module again, so the new 19.1 and the ID show at once.
  if (station == 1) {
    QVERIFY(recorder.messages.empty());
    QCOMPARE(window->status()->statusText->text(),
             QStringLiteral("已连接 COM1：模块 ID %1 在站地址 1 应答").arg(id));
    QCOMPARE(cell(*window, 0, ChannelTableModel::Temperature), QStringLiteral("19.1"));
    QCOMPARE(window->card()->id->text(), QString::number(id));
  } else {
    const QString text = QStringLiteral(
        "COM1 上没有模块应答（9600 无 1，站地址 5）。请检查站地址、波特率和"
        "校验，或用 qv52l scan 扫描。");
    QCOMPARE(recorder.messages.size(), std::size_t{1});
    QCOMPARE(recorder.messages[0].text, text);
    QCOMPARE(window->status()->statusText->text(), text);
    // Nothing from before the connection passes for this module's.
    QCOMPARE(cell(*window, 0, ChannelTableModel::Temperature), QString());
    QCOMPARE(cell(*window, 0, ChannelTableModel::K), QString());
    QCOMPARE(window->card()->id->text(), QString());
    QCOMPARE(window->card()->station->text(), QString());
  }
  // The extremes stay for the module they were measured on, and the trend too; with no
  // module answering, the trend stays as a record in time.
  QCOMPARE(cell(*window, 0, ChannelTableModel::Max),
           historyKept && station == 1 ? QStringLiteral("22.3") : QString());
  QCOMPARE(window->monitorPane()->plot()->buffer(0).size(), historyKept ? samples : 0);
}

// At station 5 the read can only end by timeouts, which leaves time for the second click.
void TestModuleWindow::disconnectWhileReadingSaysNothingMore() {
  openWindow();
  window->bar()->stationBox->setValue(5);  // nobody answers: the read waits for its timeouts
  QSignalSpy done(window.get(), &ModuleWindow::operationDone);
  QTest::mouseClick(window->bar()->connectButton, Qt::LeftButton);
  QVERIFY(window->session().isOpen());
  // The second click on the button closes the session while the read is still waiting for its
  // replies.
  QTest::mouseClick(window->bar()->connectButton, Qt::LeftButton);
  QVERIFY(!window->session().isOpen());
  // The interrupted read still reports operationDone, but it ends without a message and the status
  // bar only says "已断开".
  QVERIFY(done.wait(kWaitMs));
  QVERIFY(recorder.messages.empty());
  QCOMPARE(window->status()->statusText->text(), QStringLiteral("已断开"));
}

// Four kinds of edit: K through the table's real editor, offset, sensor and the enable tick
// through the model. Then a write that the emulator confirms.
void TestModuleWindow::editedCellsAreWrittenAndVerified() {
  openWindow();
  QVERIFY(connectAndRead());
  ChannelTableModel& model = *window->model();
  // Typed into the table's own editor.
  const QModelIndex kCell = model.index(2, ChannelTableModel::K);
  window->channelTable()->setCurrentIndex(kCell);
  window->channelTable()->edit(kCell);
  auto* editor = window->channelTable()->viewport()->findChild<QLineEdit*>();
  QVERIFY(editor);
  editor->setText(QStringLiteral("4321"));
  QTest::keyClick(editor, Qt::Key_Return);
  // QTRY, because the editor commits its text from the event loop, not inside keyClick.
  QTRY_COMPARE(model.mark(2, ChannelTableModel::K), ChannelTableModel::Mark::Edited);
  QVERIFY(model.setData(model.index(0, ChannelTableModel::Offset), QStringLiteral("-2.5"),
                        Qt::EditRole));
  // Any letter case, as on the command line.
  const QString sensor = cell(*window, 3, ChannelTableModel::Sensor) == QStringLiteral("NTC")
                             ? QStringLiteral("PT1000")
                             : QStringLiteral("NTC");
  QVERIFY(model.setData(model.index(3, ChannelTableModel::Sensor), sensor.toLower(), Qt::EditRole));
  const bool enabled5 = model.channelEnabled(5);
  QVERIFY(model.setData(model.index(5, ChannelTableModel::Enable),
                        static_cast<int>(enabled5 ? Qt::Unchecked : Qt::Checked),
                        Qt::CheckStateRole));
  // Typing back what the module holds is no change.
  const QString b = cell(*window, 9, ChannelTableModel::B);
  // B is typed back with exactly the text the module holds, which marks nothing and adds no write.
  QVERIFY(model.setData(model.index(9, ChannelTableModel::B), b, Qt::EditRole));
  QCOMPARE(model.mark(9, ChannelTableModel::B), ChannelTableModel::Mark::None);
  QCOMPARE(model.mark(2, ChannelTableModel::K), ChannelTableModel::Mark::Edited);
  // K, offset, sensor and enable: four pending writes, the retyped B not among them.
  QCOMPARE(model.pendingWrites().size(), 4);

  QVERIFY(waitOperation([this] { QTest::mouseClick(window->writeButton, Qt::LeftButton); }));
  QVERIFY(recorder.messages.empty());
  QCOMPARE(emulator->reg(device::RegKValue + 2), std::uint16_t{4321});
  // Offset -2.5 reaches the module in tenths: -25 stored as its 16-bit pattern.
  QCOMPARE(emulator->reg(device::RegOffset + 0), static_cast<std::uint16_t>(-25));
  QCOMPARE(emulator->reg(device::RegChannelEnable + 5),
           static_cast<std::uint16_t>(enabled5 ? 0 : 1));
  QCOMPARE(cell(*window, 3, ChannelTableModel::Sensor), sensor);
  for (const auto& [channel, column] : {std::pair{2, int(ChannelTableModel::K)},
                                        {0, int(ChannelTableModel::Offset)},
                                        {3, int(ChannelTableModel::Sensor)},
                                        {5, int(ChannelTableModel::Enable)}}) {
    // Each written cell is read back after the write and marked Verified.
    QCOMPARE(model.mark(channel, column), ChannelTableModel::Mark::Verified);
  }
  QVERIFY(model.index(2, ChannelTableModel::K).data(Qt::ToolTipRole).toString().contains("4321"));
  QVERIFY(model.pendingWrites().isEmpty());
  QCOMPARE(window->monitorPane()->plot()->channelEnabled(5), !enabled5);
}

// Edits typed while a write is on its way must survive its result: they stay edits and are written
// by the next write.
void TestModuleWindow::editTypedDuringAWriteStaysAnEdit() {
  openWindow();
  QVERIFY(connectAndRead());
  ChannelTableModel& model = *window->model();
  const std::uint16_t b = emulator->reg(device::RegBValue + 4);
  const QString bText = cell(*window, 4, ChannelTableModel::B);
  QVERIFY(
      model.setData(model.index(2, ChannelTableModel::K), QStringLiteral("4321"), Qt::EditRole));
  QVERIFY(
      model.setData(model.index(4, ChannelTableModel::B), QString::number(b + 1), Qt::EditRole));
  QSignalSpy done(window.get(), &ModuleWindow::operationDone);
  QTest::mouseClick(window->writeButton, Qt::LeftButton);
  // The click only starts the write; it is not done when the click returns, so the edits below
  // land while it runs.
  QVERIFY(done.isEmpty());
  // While the write is on its way: a newer value, and the value the module held before
  // (the module is about to hold another).
  QVERIFY(
      model.setData(model.index(2, ChannelTableModel::K), QStringLiteral("5555"), Qt::EditRole));
  // B is typed back to the old text while the module is about to hold b + 1, so it is a change
  // against the module's new value.
  QVERIFY(model.setData(model.index(4, ChannelTableModel::B), bText, Qt::EditRole));
  QVERIFY(done.wait(kWaitMs));

  QCOMPARE(emulator->reg(device::RegKValue + 2), std::uint16_t{4321});
  QCOMPARE(emulator->reg(device::RegBValue + 4), static_cast<std::uint16_t>(b + 1));
  // K still shows 5555 as an edit, and its tool tip names 4321, the value the finished write left
  // in the module.
  QCOMPARE(model.mark(2, ChannelTableModel::K), ChannelTableModel::Mark::Edited);
  QCOMPARE(cell(*window, 2, ChannelTableModel::K), QStringLiteral("5555"));
  QCOMPARE(model.index(2, ChannelTableModel::K).data(Qt::ToolTipRole).toString(),
           QStringLiteral("已修改，尚未写入（模块中为 4321）"));
  QCOMPARE(model.mark(4, ChannelTableModel::B), ChannelTableModel::Mark::Edited);
  QCOMPARE(cell(*window, 4, ChannelTableModel::B), bText);
  QCOMPARE(window->status()->editsText->text(), QStringLiteral("未写入的更改: 2"));

  // Written in their turn.
  QVERIFY(waitOperation([this] { QTest::mouseClick(window->writeButton, Qt::LeftButton); }));
  QCOMPARE(emulator->reg(device::RegKValue + 2), std::uint16_t{5555});
  QCOMPARE(emulator->reg(device::RegBValue + 4), b);
  QCOMPARE(model.mark(2, ChannelTableModel::K), ChannelTableModel::Mark::Verified);
  QCOMPARE(model.mark(4, ChannelTableModel::B), ChannelTableModel::Mark::Verified);
  QCOMPARE(window->status()->editsText->text(), QStringLiteral("未写入的更改: 0"));
}

// With edits pending, "读取全部" asks first. Declined, it sends nothing; agreed, it reads and drops
// the edits.
void TestModuleWindow::readAllAsksBeforeDroppingEdits() {
  openWindow();
  QVERIFY(connectAndRead());
  QCOMPARE(window->status()->editsText->text(), QStringLiteral("未写入的更改: 0"));
  QVERIFY(!window->discardButton->isEnabled());
  ChannelTableModel& model = *window->model();
  const QString k = cell(*window, 0, ChannelTableModel::K);
  QVERIFY(model.setData(model.index(0, ChannelTableModel::K), QStringLiteral("777"), Qt::EditRole));
  QVERIFY(model.setData(model.index(1, ChannelTableModel::Offset), QStringLiteral("1.5"),
                        Qt::EditRole));
  QCOMPARE(window->status()->editsText->text(), QStringLiteral("未写入的更改: 2"));
  QVERIFY(window->discardButton->isEnabled());

  // Declined: nothing is read, the edits stay.
  const auto requests = window->session().counters().requests();
  QTest::mouseClick(window->readAllButton, Qt::LeftButton);
  QCOMPARE(questions, QStringList{QStringLiteral("放弃 2 项未写入的更改?")});
  // A short wait gives a read, had one been started, the time to send its first request.
  QTest::qWait(100);
  QCOMPARE(window->session().counters().requests(), requests);
  QCOMPARE(cell(*window, 0, ChannelTableModel::K), QStringLiteral("777"));
  QCOMPARE(model.editCount(), 2);

  // Agreed: the module's values.
  answer = true;
  QVERIFY(waitOperation([this] { QTest::mouseClick(window->readAllButton, Qt::LeftButton); }));
  QCOMPARE(questions.size(), 2);
  QVERIFY(window->session().counters().requests() > requests);
  QCOMPARE(cell(*window, 0, ChannelTableModel::K), k);
  QCOMPARE(model.mark(0, ChannelTableModel::K), ChannelTableModel::Mark::None);
  QCOMPARE(window->status()->editsText->text(), QStringLiteral("未写入的更改: 0"));

  // With nothing to lose, no question; "放弃更改" drops edits without one.
  QVERIFY(waitOperation([this] { QTest::mouseClick(window->readAllButton, Qt::LeftButton); }));
  QCOMPARE(questions.size(), 2);
  QVERIFY(model.setData(model.index(3, ChannelTableModel::B),
                        QString::number(emulator->reg(device::RegBValue + 3) + 1), Qt::EditRole));
  // The discard button drops the edit without asking, and disables itself once nothing is left to
  // drop.
  QTest::mouseClick(window->discardButton, Qt::LeftButton);
  QCOMPARE(model.editCount(), 0);
  QCOMPARE(model.mark(3, ChannelTableModel::B), ChannelTableModel::Mark::None);
  QVERIFY(!window->discardButton->isEnabled());
  QCOMPARE(questions.size(), 2);
}

// Works on a model alone, with no window or session; the write result is built by hand.
void TestModuleWindow::verdictOfADifferentReadBack() {
  // The emulator keeps what it is given, so a module that holds something else is
  // shown with a result as the session reports it.
  ChannelTableModel model;
  QVERIFY(model.setData(model.index(7, ChannelTableModel::K), QStringLiteral("500"), Qt::EditRole));
  QVERIFY(model.setData(model.index(8, ChannelTableModel::B), QStringLiteral("600"), Qt::EditRole));
  const auto writes = model.pendingWrites();
  QCOMPARE(writes.size(), 2);
  session::WriteResult result;
  // The third field is the value read back: 499 against 500 written gives Different, 600 against
  // 600 gives Verified.
  result.outcomes.append({writes[0], true, std::uint16_t{499}});
  result.outcomes.append({writes[1], true, std::uint16_t{600}});
  model.takeWriteResult(result);
  QCOMPARE(model.mark(7, ChannelTableModel::K), ChannelTableModel::Mark::Different);
  QCOMPARE(model.mark(8, ChannelTableModel::B), ChannelTableModel::Mark::Verified);
  // A Different cell shows what the module read back, not what was typed.
  QCOMPARE(model.index(7, ChannelTableModel::K).data().toString(), QStringLiteral("499"));
  QCOMPARE(model.index(7, ChannelTableModel::K).data(Qt::ToolTipRole).toString(),
           QStringLiteral("写入 500，读回 499"));
  QVERIFY(model.index(7, ChannelTableModel::K).data(Qt::BackgroundRole).value<QBrush>().color() !=
          model.index(8, ChannelTableModel::B).data(Qt::BackgroundRole).value<QBrush>().color());
}

// A typed value that the column's setting refuses, and the hint the message must end with.
void TestModuleWindow::refusedValueSaysWhatIsAccepted_data() {
  QTest::addColumn<int>("column");
  QTest::addColumn<QString>("typed");
  QTest::addColumn<QString>("offered");  // empty: what the setting accepts
  QTest::newRow("K beyond 16 bits") << int(ChannelTableModel::K) << "65536" << QString();
  QTest::newRow("offset not a number") << int(ChannelTableModel::Offset) << "abc" << QString();
  QTest::newRow("unknown sensor") << int(ChannelTableModel::Sensor) << "PT99" << QString();
  // Inside the range but finer than tenths: the two neighbours, not the range.
  QTest::newRow("offset between tenths")
      << int(ChannelTableModel::Offset) << "0.25" << QStringLiteral("0.2 或 0.3");
}

// The expected hint comes from session::fromText on the same text, unless the row gives its own.
void TestModuleWindow::refusedValueSaysWhatIsAccepted() {
  QFETCH(int, column);
  QFETCH(QString, typed);
  QFETCH(QString, offered);
  openWindow();
  QVERIFY(connectAndRead());
  const QString before = cell(*window, 0, column);
  const auto requests = window->session().counters().requests();
  // The refused setData returns false, leaves the cell as it was and puts no mark on it.
  QVERIFY(!window->model()->setData(window->model()->index(0, column), typed, Qt::EditRole));
  QCOMPARE(cell(*window, 0, column), before);
  QCOMPARE(window->model()->mark(0, column), ChannelTableModel::Mark::None);
  // QTRY, because the message may be raised from the event loop after setData has returned.
  QTRY_COMPARE(recorder.messages.size(), std::size_t{1});
  const auto parsed = session::fromText(*ChannelTableModel::columnSetting(column), typed);
  QVERIFY(std::holds_alternative<session::Refusal>(parsed));
  QCOMPARE(recorder.messages[0].text,
           QStringLiteral("%1 不接受 \"%2\"。可接受: %3")
               .arg(ChannelTableModel::columnTitle(column), typed,
                    offered.isEmpty() ? std::get<session::Refusal>(parsed).accepted : offered));
  // Nothing was sent.
  QTest::mouseClick(window->writeButton, Qt::LeftButton);
  QCOMPARE(window->session().counters().requests(), requests);
}

// The window must be active, or the editor's focus could not be checked below.
void TestModuleWindow::refusedEditStaysInItsEditor() {
  openWindow();
  window->activateWindow();
  QVERIFY(QTest::qWaitForWindowActive(window.get()));
  QVERIFY(connectAndRead());
  const QString before = cell(*window, 6, ChannelTableModel::K);
  const QModelIndex kCell = window->model()->index(6, ChannelTableModel::K);
  window->channelTable()->setFocus();
  window->channelTable()->setCurrentIndex(kCell);
  window->channelTable()->edit(kCell);
  auto* editor = qobject_cast<QLineEdit*>(window->channelTable()->indexWidget(kCell));
  QVERIFY(editor);
  // 70000 does not fit into 16 bits, so the K column refuses it.
  editor->setText(QStringLiteral("70000"));
  QTest::keyClick(editor, Qt::Key_Return);
  // Said once; the editor is open again with the text as typed, to be corrected.
  QTRY_COMPARE(recorder.messages.size(), std::size_t{1});
  QVERIFY(recorder.messages[0].text.startsWith(QStringLiteral("K值 不接受 \"70000\"")));
  QTRY_COMPARE(editorText(*window, kCell), QStringLiteral("70000"));
  // The editor is fetched afresh, as the one open now may be a new widget, not the one the text
  // was typed into.
  editor = qobject_cast<QLineEdit*>(window->channelTable()->indexWidget(kCell));
  QTRY_VERIFY(editor->hasFocus());
  QCOMPARE(cell(*window, 6, ChannelTableModel::K), before);
  // Corrected and committed like any edit.
  editor->setText(QStringLiteral("7000"));
  QTest::keyClick(editor, Qt::Key_Return);
  QTRY_COMPARE(cell(*window, 6, ChannelTableModel::K), QStringLiteral("7000"));
  QCOMPARE(window->model()->mark(6, ChannelTableModel::K), ChannelTableModel::Mark::Edited);
  // The wait would let a second message appear; none comes, so the corrected commit adds no
  // message.
  QTest::qWait(50);
  QCOMPARE(recorder.messages.size(), std::size_t{1});
}

// Channel 0 reads 20.0, then 21.5; channel 3 fails all along. The log button starts monitoring and
// a CSV log together.
void TestModuleWindow::monitoringFeedsTablePlotAndLog() {
  emulator->setReg(device::RegChannelTemp + 0, 200);
  emulator->setReg(device::RegChannelTemp + 3, 0xF800);
  openWindow();
  QVERIFY(connectAndRead());
  // A 0.1 s interval: the pause below lasts long enough for cycles to go on arriving.
  window->monitorPane()->intervalBox->setValue(0.1);
  const QString log = files.filePath(QStringLiteral("watch.csv"));
  nextFile = log;
  QSignalSpy cycles(window.get(), &ModuleWindow::cycleDone);
  QTest::mouseClick(window->monitorPane()->logButton, Qt::LeftButton);  // starts the monitoring too
  QVERIFY(window->monitorPane()->monitoring());
  QTRY_VERIFY_WITH_TIMEOUT(cycles.size() >= 2, kWaitMs);
  // Changed after two cycles, so the first sample holds 20.0 and the last ones 21.5.
  emulator->setReg(device::RegChannelTemp + 0, 215);
  const int seen = static_cast<int>(cycles.size());
  QTRY_VERIFY_WITH_TIMEOUT(cycles.size() >= seen + 2, kWaitMs);

  // Pause: samples are still recorded, the curves stand still.
  ui::TrendPlot& plot = *window->monitorPane()->plot();
  // While paused, samples are still stored in the buffer, but the drawn curve does not change.
  QTest::mouseClick(window->monitorPane()->pauseButton, Qt::LeftButton);
  const auto drawn = plot.drawnPoints(0);
  const auto recorded = plot.buffer(0).size();
  const int paused = static_cast<int>(cycles.size());
  QTRY_VERIFY_WITH_TIMEOUT(cycles.size() >= paused + 2, kWaitMs);
  QVERIFY(plot.buffer(0).size() > recorded);
  QCOMPARE(plot.drawnPoints(0), drawn);
  QTest::mouseClick(window->monitorPane()->pauseButton, Qt::LeftButton);
  // After the pause the curve catches up: more points, or at least different ones.
  QVERIFY(plot.drawnPoints(0).size() > drawn.size() || plot.drawnPoints(0) != drawn);

  // Stopping the monitoring ends the log too.
  QTest::mouseClick(window->monitorPane()->monitorButton, Qt::LeftButton);
  QVERIFY(!window->monitorPane()->monitoring());
  QVERIFY(!window->monitorPane()->logging());
  const int cyclesDone = static_cast<int>(cycles.size());

  // Table: live value and the extremes since the start, each with one decimal.
  QCOMPARE(cell(*window, 0, ChannelTableModel::Temperature), QStringLiteral("21.5"));
  QCOMPARE(cell(*window, 0, ChannelTableModel::Min), QStringLiteral("20.0"));
  QCOMPARE(cell(*window, 0, ChannelTableModel::Max), QStringLiteral("21.5"));
  QCOMPARE(cell(*window, 3, ChannelTableModel::Temperature), QStringLiteral("错误"));
  QCOMPARE(cell(*window, 3, ChannelTableModel::Min), QString());

  // Plot: a point per cycle for a measured channel, none for the failed one.
  QCOMPARE(static_cast<int>(plot.buffer(0).size()), cyclesDone);
  QVERIFY(plot.buffer(3).isEmpty());
  QCOMPARE(plot.buffer(0).at(0).y(), 20.0);
  const double lastTime = plot.buffer(0).at(plot.buffer(0).size() - 1).x();
  QVERIFY(plot.cursorText(lastTime).contains(QStringLiteral("CH1  21.5")));
  QVERIFY(plot.cursorText(plot.buffer(0).at(0).x()).contains(QStringLiteral("CH1  20.0")));
  QVERIFY(!plot.cursorText(lastTime).contains(QStringLiteral("CH4 ")));
  // A copy to the clipboard (a click on the plot) is said on the status bar.
  const int copied = plot.copyValuesAt(lastTime);
  QVERIFY(copied > 0);
  QCOMPARE(window->status()->statusText->text(), ui::texts::kCursorCopied.arg(copied));

  // The log of the command line's watch: the column header, then one line per cycle; the
  // configuration beside it in a backup file.
  const QStringList lines = readLines(log);
  QCOMPARE(lines.first(), session::csvHeader().trimmed());
  // Beside the log, a backup file holds every backup setting exactly as the emulator's registers
  // have it.
  const auto sidecar = session::readBackupFile(session::sidecarPath(log));
  QVERIFY(std::holds_alternative<session::BackupFile>(sidecar));
  for (const session::SettingRef& ref : session::backupSettings()) {
    QCOMPARE(std::get<session::BackupFile>(sidecar).values.get(ref),
             std::optional(emulator->reg(ref.address())));
  }
  const QStringList samples = lines.mid(1);
  QCOMPARE(samples.size(), cyclesDone);
  const QStringList first = samples.first().split(QLatin1Char(','));
  // 18 fields: the time, one per channel, and one more that must be positive. Field 4 is CH4,
  // which failed, so it is empty.
  QCOMPARE(first.size(), 18);
  QVERIFY(QDateTime::fromString(first[0], Qt::ISODateWithMs).isValid());
  QCOMPARE(first[1], QStringLiteral("20.0"));
  QCOMPARE(first[4], QString());
  QVERIFY(first[17].toDouble() > 0);
  QCOMPARE(samples.last().split(QLatin1Char(','))[1], QStringLiteral("21.5"));
}

// Channel 0 reads 20.5, later 19.5; channel 1 reads 30.1 and is switched off along the way.
void TestModuleWindow::historyOutlivesStopAndChannelSwitch() {
  emulator->setReg(device::RegChannelTemp + 0, 205);
  emulator->setReg(device::RegChannelTemp + 1, 301);
  openWindow();
  QVERIFY(connectAndRead());
  monitorFor(3);
  ui::TrendPlot& plot = *window->monitorPane()->plot();
  const auto firstRun = plot.buffer(0).size();
  const double firstTime = plot.buffer(0).at(0).x();

  // Monitoring again goes on from where it stopped.
  emulator->setReg(device::RegChannelTemp + 0, 195);
  // The second run adds to the buffer without restarting it: the first sample's time is the same,
  // and Min and Max span both runs.
  monitorFor(2);
  QVERIFY(plot.buffer(0).size() >= firstRun + 2);
  QCOMPARE(plot.buffer(0).at(0).x(), firstTime);
  QCOMPARE(cell(*window, 0, ChannelTableModel::Min), QStringLiteral("19.5"));
  QCOMPARE(cell(*window, 0, ChannelTableModel::Max), QStringLiteral("20.5"));

  // A legend click hides a curve and shows it again with every point.
  const auto drawn = plot.drawnPoints(0);
  QVERIFY(!drawn.isEmpty());
  QLegendMarker* marker = plot.chart()->legend()->markers(plot.series(0)).value(0);
  QVERIFY(marker);
  // The marker's signal is emitted directly in place of a mouse click on the legend.
  emit marker->clicked();
  QVERIFY(plot.drawnPoints(0).isEmpty());
  QVERIFY(marker->isVisible());  // still there to be clicked back
  // A hidden curve is left out of the cursor's text too.
  QVERIFY(!plot.cursorText(firstTime).contains(QStringLiteral("CH1 ")));
  emit marker->clicked();
  QCOMPARE(plot.drawnPoints(0), drawn);

  // A channel switched off keeps the curve it measured; its legend entry says it is off.
  const auto drawn2 = plot.drawnPoints(1);
  // The QVERIFY inside the lambda can only return from the lambda; waitOperation then waits for
  // the write started by writeChanges().
  QVERIFY(waitOperation([this] {
    QVERIFY(window->model()->setData(window->model()->index(1, ChannelTableModel::Enable),
                                     static_cast<int>(Qt::Unchecked), Qt::CheckStateRole));
    window->channelTable()->writeChanges();
  }));
  QVERIFY(!plot.channelEnabled(1));
  QCOMPARE(plot.series(1)->name(), QStringLiteral("CH2 关闭"));
  // Switching the channel off keeps its drawn points and only renames the legend entry.
  QCOMPARE(plot.drawnPoints(1), drawn2);

  // "清除曲线" starts the trend and the extremes afresh.
  QTest::mouseClick(window->monitorPane()->clearPlotButton, Qt::LeftButton);
  for (int ch = 0; ch < ui::TrendPlot::kChannels; ++ch) QVERIFY(plot.buffer(ch).isEmpty());
  QVERIFY(plot.drawnPoints(0).isEmpty());
  QCOMPARE(cell(*window, 0, ChannelTableModel::Min), QString());
  // Clearing empties every buffer and the extremes, but the table keeps the last measured
  // temperature.
  QCOMPARE(cell(*window, 0, ChannelTableModel::Temperature), QStringLiteral("19.5"));
}

void TestModuleWindow::valueAxisTicksAtRoundValues_data() {
  QTest::addColumn<double>("low");
  QTest::addColumn<double>("high");
  QTest::addColumn<double>("bottom");
  QTest::addColumn<double>("top");
  QTest::addColumn<int>("ticks");
  QTest::newRow("tenths apart") << 20.0 << 20.3 << 19.5 << 21.0 << 4;
  QTest::newRow("steps of 2.5") << 16.0 << 27.0 << 15.0 << 30.0 << 7;
  QTest::newRow("steps of 10") << 5.0 << 38.0 << 0.0 << 50.0 << 6;
  // Below zero, the bounds -14 and -2 in steps of 2 give 7 ticks.
  QTest::newRow("below zero") << -12.3 << -3.1 << -14.0 << -2.0 << 7;
}

// A plot on its own with a fixed size; two samples one second apart, each with a value for channel
// 0 only.
void TestModuleWindow::valueAxisTicksAtRoundValues() {
  QFETCH(double, low);
  QFETCH(double, high);
  ui::TrendPlot plot;
  plot.resize(600, 300);
  const auto now = static_cast<double>(QDateTime::currentMSecsSinceEpoch());
  plot.addSample(now - 1000, {low});
  plot.addSample(now, {high});
  QTEST(plot.valueAxis()->min(), "bottom");
  QTEST(plot.valueAxis()->max(), "top");
  QTEST(plot.valueAxis()->tickCount(), "ticks");
  QCOMPARE(plot.valueAxis()->labelFormat(), QStringLiteral("%.1f"));
}

// Save a backup, change both the module and the file, then load. The dialog lists each difference,
// and writing it puts the file's channel values back.
void TestModuleWindow::backupAndLoadShowTheDifferences() {
  // Offset 13 is 1.3 in tenths; CH6 is switched on.
  emulator->setReg(device::RegOffset + 15, 13);
  emulator->setReg(device::RegChannelEnable + 5, 1);
  openWindow();
  QVERIFY(connectAndRead());
  const std::uint16_t id = emulator->reg(device::RegRandomId);
  // A name typed without its suffix gets it: the load dialog's filter would hide the file.
  nextFile = files.filePath(QStringLiteral("module"));
  const QString path = files.filePath(QStringLiteral("module.json"));
  QVERIFY(waitOperation([this] { QTest::mouseClick(window->saveButton, Qt::LeftButton); }));
  // The offered name is derived from station 1, the module's ID and today's date.
  QCOMPARE(suggestedName, session::backupFileName(1, id, QDate::currentDate()));
  QVERIFY(!QFile::exists(nextFile));
  nextFile = path;
  QFile saved(path);
  QVERIFY(saved.open(QIODevice::ReadOnly));
  QJsonObject backup = QJsonDocument::fromJson(saved.readAll()).object();
  saved.close();
  QCOMPARE(backup.value("format").toString(), QStringLiteral("qv52l-module"));
  QCOMPARE(backup.value("channels").toArray().size(), 16);

  // The module moves on; the file asks for other line settings too, and came from
  // another module.
  const std::uint16_t k = emulator->reg(device::RegKValue + 0);
  // The module moves away from the backup: K plus 7, the CH16 offset to 2.5, CH6 switched off.
  emulator->setReg(device::RegKValue + 0, static_cast<std::uint16_t>(k + 7));
  emulator->setReg(device::RegOffset + 15, 25);
  emulator->setReg(device::RegChannelEnable + 5, 0);
  QJsonObject module = backup.value("module").toObject();
  module.insert("parity", "even");
  // An ID one above the module's makes the file come from another module.
  module.insert("id", id + 1);
  backup.insert("module", module);
  QVERIFY(saved.open(QIODevice::WriteOnly | QIODevice::Truncate));
  saved.write(QJsonDocument(backup).toJson());
  saved.close();

  QSignalSpy done(window.get(), &ModuleWindow::operationDone);
  QTest::mouseClick(window->loadButton, Qt::LeftButton);
  ui::RestoreDialog* dialog = nullptr;
  // Polled until the dialog exists, for at most kWaitMs.
  QTRY_VERIFY_WITH_TIMEOUT((dialog = window->findChild<ui::RestoreDialog*>()) != nullptr, kWaitMs);
  QTableWidget* table = dialog->table();
  QCOMPARE(table->rowCount(), 4);
  QStringList rows;
  for (int row = 0; row < table->rowCount(); ++row) {
    // Each row is rendered as setting|value in the file|value in the module|tick.
    rows << table->item(row, 0)->text() + "|" + table->item(row, 1)->text() + "|" +
                table->item(row, 2)->text() + "|" +
                (table->item(row, 0)->checkState() == Qt::Checked ? "ticked" : "-");
  }
  // In the order a restore writes them: channel settings, then the line settings; in the
  // window's own words.
  QCOMPARE(rows, (QStringList{QStringLiteral("CH6 使能|开启|关闭|ticked"),
                              QStringLiteral("CH16 偏移值(℃)|1.3|2.5|ticked"),
                              QStringLiteral("CH1 K值|%1|%2|ticked").arg(k).arg(k + 7),
                              QStringLiteral("校验|偶|无|-")}));
  const QString otherModule =
      QStringLiteral("文件来自模块 ID %1，此模块 ID 为 %2").arg(id + 1).arg(id);
  QCOMPARE(dialog->noteLabel()->text(), otherModule);
  QVERIFY(!dialog->noteLabel()->isHidden());
  QCOMPARE(window->status()->statusText->text(), otherModule);
  // The line settings are offered only through their own tick box.
  QVERIFY(!(table->item(3, 0)->flags() & Qt::ItemIsEnabled));
  QVERIFY(!dialog->withComm());
  // Cloning goes on.
  QTest::mouseClick(dialog->findChild<QPushButton*>(QStringLiteral("write")), Qt::LeftButton);
  QTRY_VERIFY_WITH_TIMEOUT(!done.isEmpty(), kWaitMs);
  // Every channel value is back as in the file, while the module keeps its ID and no parity.
  QCOMPARE(emulator->reg(device::RegKValue + 0), k);
  QCOMPARE(emulator->reg(device::RegOffset + 15), std::uint16_t{13});
  QCOMPARE(emulator->reg(device::RegChannelEnable + 5), std::uint16_t{1});
  QCOMPARE(emulator->reg(device::RegRandomId), id);
  QCOMPARE(emulator->reg(device::RegParity), std::uint16_t{0});
  QCOMPARE(window->model()->mark(0, ChannelTableModel::K), ChannelTableModel::Mark::Verified);
  QVERIFY(recorder.messages.empty());
}

// answersAt: the station the session talks at after the write; said: the sentence that closes the
// summary and the message.
void TestModuleWindow::loadWithLineSettingsFollowsTheModule_data() {
  QTest::addColumn<bool>("atRestart");
  QTest::addColumn<int>("answersAt");
  QTest::addColumn<QString>("said");
  // The station is in force from the write's reply on: the session follows, and so does
  // the connection bar.
  QTest::newRow("at once") << false << 9
                           << QStringLiteral("模块现在的通信参数: 9600 无 1，站地址 9");
  // It is stored, and taken only at the module's restart: the window keeps talking at the
  // old address and says that the new one waits.
  QTest::newRow("at restart")
      << true << 1
      << QStringLiteral("模块仍在 9600 无 1，站地址 1 应答；写入的站地址在模块重启后生效。");
}

// The backup differs from the module only in its station, 9, so the dialog has that single row. It
// is written only once the communication box is ticked.
void TestModuleWindow::loadWithLineSettingsFollowsTheModule() {
  QFETCH(bool, atRestart);
  QFETCH(int, answersAt);
  QFETCH(QString, said);
  if (atRestart) {
    // With LineChange::Restart the emulator stores a new station but keeps answering at the old
    // one.
    emu::EmulatorOptions options;
    options.lineChange = emu::LineChange::Restart;
    QVERIFY(restartEmulator(options));
  }
  openWindow();
  QVERIFY(connectAndRead());
  QVERIFY(saveWithStation(QStringLiteral("clone.json"), 9));

  QSignalSpy done(window.get(), &ModuleWindow::operationDone);
  QTest::mouseClick(window->loadButton, Qt::LeftButton);
  ui::RestoreDialog* dialog = nullptr;
  QTRY_VERIFY_WITH_TIMEOUT((dialog = window->findChild<ui::RestoreDialog*>()) != nullptr, kWaitMs);
  QCOMPARE(dialog->table()->rowCount(), 1);
  QCOMPARE(dialog->table()->item(0, 0)->text(), QStringLiteral("站地址"));
  dialog->commBox()->setChecked(true);
  QCOMPARE(dialog->table()->item(0, 0)->checkState(), Qt::Checked);
  QTest::mouseClick(dialog->findChild<QPushButton*>(QStringLiteral("write")), Qt::LeftButton);
  QTRY_VERIFY_WITH_TIMEOUT(!done.isEmpty(), kWaitMs);
  // The register holds 9 in both rows; only where the module answers differs.
  QCOMPARE(emulator->reg(device::RegStationAddr), std::uint16_t{9});
  QVERIFY(window->session().isOpen());
  QCOMPARE(window->session().options().station, answersAt);
  QCOMPARE(window->bar()->stationBox->value(), answersAt);
  // The card shows the station register, 9, even where the module still answers at 1.
  QCOMPARE(window->card()->station->text(), QStringLiteral("9"));
  // The dialog stays with the row's status and the summary.
  QCOMPARE(dialog->statusOf(0), ui::texts::kStatusVerified);
  QVERIFY(dialog->summaryLabel()->text().endsWith(said));
  QCOMPARE(recorder.messages.size(), std::size_t{1});
  QCOMPARE(recorder.messages[0].text, said);
  // The window goes on talking to the module where the session found it.
  QVERIFY(waitOperation([this] { QTest::mouseClick(window->readAllButton, Qt::LeftButton); }));
  QCOMPARE(window->status()->statusText->text(), ui::texts::kReadDone);
}

// "载入配置..." with the line settings ticked, of a file whose station another module
// holds: the station is asked first and not written; the dialog and the box say which
// module answers there.
// "载入配置..." reads a file as restore on the command line does: the same refusals, each
// in Chinese, and nothing is sent.
void TestModuleWindow::loadRefusesWhatIsNoBackup_data() {
  // The "missing" row writes nothing, so after the removal below no file exists.
  QTest::addColumn<QByteArray>("content");  // empty: no such file
  QTest::addColumn<QString>("said");
  QTest::newRow("missing") << QByteArray() << QStringLiteral("无法读取 %1");
  QTest::newRow("a list") << QByteArray("[1, 2]")
                          << QStringLiteral("%1 不是模块备份：其中是 JSON 列表，不是对象");
  QTest::newRow("another file") << QByteArray(R"({"format": "other"})")
                                << QStringLiteral("%1：不是模块备份：\"format\" 不是");
}

// A refused file gives one message at once, naming the file, and no request reaches the emulator.
void TestModuleWindow::loadRefusesWhatIsNoBackup() {
  QFETCH(QByteArray, content);
  QFETCH(QString, said);
  openWindow();
  QVERIFY(connectAndRead());
  nextFile = files.filePath(QStringLiteral("no-backup.json"));
  // Removed first: the temporary folder is shared with earlier rows, so a file they wrote would
  // still be there.
  QFile::remove(nextFile);
  if (!content.isEmpty()) {
    QFile file(nextFile);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(content);
  }
  const int seen = emulator->requestsSeen();
  QTest::mouseClick(window->loadButton, Qt::LeftButton);
  QCOMPARE(recorder.messages.size(), std::size_t{1});
  const QString text = recorder.messages[0].text;
  QVERIFY2(text.startsWith(QStringLiteral("无法载入这个配置文件: ") + said.arg(nextFile)),
           qPrintable(text));
  // The emulator's own count of requests proves that nothing was sent after the click.
  QCOMPARE(emulator->requestsSeen(), seen);
}

// Two modules answer, at stations 1 and 2. A backup asks module 1 to move to station 2, which must
// not be written.
void TestModuleWindow::loadNeverPutsTwoModulesOnOneStation() {
  emu::EmulatorOptions options;
  options.stations = {1, 2};
  QVERIFY(restartEmulator(options));
  openWindow();
  QVERIFY(connectAndRead());
  QVERIFY(saveWithStation(QStringLiteral("station2.json"), 2));

  QSignalSpy done(window.get(), &ModuleWindow::operationDone);
  QTest::mouseClick(window->loadButton, Qt::LeftButton);
  ui::RestoreDialog* dialog = nullptr;
  QTRY_VERIFY_WITH_TIMEOUT((dialog = window->findChild<ui::RestoreDialog*>()) != nullptr, kWaitMs);
  QCOMPARE(dialog->table()->rowCount(), 1);
  dialog->commBox()->setChecked(true);
  QTest::mouseClick(dialog->findChild<QPushButton*>(QStringLiteral("write")), Qt::LeftButton);
  QTRY_VERIFY_WITH_TIMEOUT(!done.isEmpty(), kWaitMs);
  // Neither module's station register changed.
  QCOMPARE(emulator->moduleReg(0, device::RegStationAddr), std::uint16_t{1});
  QCOMPARE(emulator->moduleReg(1, device::RegStationAddr), std::uint16_t{2});
  QCOMPARE(window->session().options().station, 1);
  // The station row stays pending, and the summary and the message name the module that holds
  // station 2 by its ID.
  QCOMPARE(dialog->statusOf(0), ui::texts::kStatusPending);
  const QString said = QStringLiteral("站地址 2 已有模块应答 (ID %1)，未写入站地址")
                           .arg(emulator->moduleReg(1, device::RegRandomId));
  QVERIFY2(dialog->summaryLabel()->text().contains(said),
           qPrintable(dialog->summaryLabel()->text()));
  QCOMPARE(recorder.messages.size(), std::size_t{1});
  QVERIFY(recorder.messages[0].text.contains(said));
}

// The line is closed during monitoring, then reopened under a new path. Monitoring survives and
// resumes on its own.
void TestModuleWindow::unplugDuringMonitoringAndReconnect() {
  emulator->setReg(device::RegChannelTemp + 0, 222);
  openWindow();
  QVERIFY(connectAndRead());
  window->monitorPane()->intervalBox->setValue(0);
  QSignalSpy cycles(window.get(), &ModuleWindow::cycleDone);
  QTest::mouseClick(window->monitorPane()->monitorButton, Qt::LeftButton);
  QTRY_VERIFY_WITH_TIMEOUT(cycles.size() >= 3, kWaitMs);
  emulator->closeLine();
  // Monitoring rides it out: said, and the port tried again every few seconds.
  QTRY_COMPARE_WITH_TIMEOUT(window->status()->statusText->text(),
                            ui::texts::kReopening.arg(ui::texts::kDeviceLost).arg(3), kWaitMs);
  QVERIFY(window->monitorPane()->monitoring());
  QCOMPARE(window->bar()->connectButton->text(), ui::texts::kDisconnect);
  // The last values stay.
  QCOMPARE(cell(*window, 0, ChannelTableModel::Temperature), QStringLiteral("22.2"));
  const std::size_t shown = window->monitorPane()->plot()->buffer(0).size();
  QVERIFY(shown >= 3);
  QVERIFY(recorder.messages.empty());
  const qsizetype away = cycles.size();
  // Half a second with the port gone brings no cycle.
  QTest::qWait(500);
  QCOMPARE(cycles.size(), away);

  // Plugged back in under a new path and pinned again: monitoring goes on by itself, with
  // a gap in the trend.
  std::string error;
  // The same emulator starts on a new pseudo-terminal; re-pinning COM1 lets the retries find it.
  QVERIFY2(emulator->start(&error), error.c_str());
  pinCom1(emulator->portPath());
  // 18.0 in the table proves that cycles read the module again after the reopen.
  emulator->setReg(device::RegChannelTemp + 0, 180);
  QTRY_COMPARE_WITH_TIMEOUT(cell(*window, 0, ChannelTableModel::Temperature),
                            QStringLiteral("18.0"), kWaitMs);
  QVERIFY(window->session().isOpen());
  QVERIFY(window->monitorPane()->monitoring());
  QVERIFY(cycles.size() > away);
  QVERIFY(window->monitorPane()->plot()->buffer(0).size() > shown);
  // Only "断开" ends it.
  QTest::mouseClick(window->bar()->connectButton, Qt::LeftButton);
  QVERIFY(!window->monitorPane()->monitoring());
  QVERIFY(!window->session().isOpen());
  QCOMPARE(window->bar()->connectButton->text(), ui::texts::kConnect);
  QVERIFY(recorder.messages.empty());
}

// Monitoring, a write and a save are all started, and the window is destroyed before any has
// finished.
void TestModuleWindow::closedWithRequestsOnTheirWay() {
  openWindow();
  QVERIFY(connectAndRead());
  window->monitorPane()->intervalBox->setValue(0);
  QTest::mouseClick(window->monitorPane()->monitorButton, Qt::LeftButton);
  QVERIFY(window->model()->setData(window->model()->index(0, ChannelTableModel::K),
                                   QStringLiteral("1500"), Qt::EditRole));
  window->channelTable()->writeChanges();
  nextFile = files.filePath(QStringLiteral("module.json"));
  QTest::mouseClick(window->saveButton, Qt::LeftButton);
  // The window goes with all of it queued; nothing calls back into it.
  window.reset();
  // The wait lets replies to the queued requests arrive after the window has gone.
  QTest::qWait(300);
  QVERIFY(recorder.messages.empty());
}

// One value typed into a selection of one column goes to every selected channel, and only
// there; "复制到所选通道" copies a cell (a tick too) into the selected cells of its column.
void TestModuleWindow::fillDownAndCopyToSelectedChannels() {
  openWindow();
  window->activateWindow();
  QVERIFY(QTest::qWaitForWindowActive(window.get()));
  QVERIFY(connectAndRead());
  QTableView* table = window->channelTable();
  // Index of a channel and column in the window's model.
  const auto at = [this](int channel, int column) {
    return window->model()->index(channel, column);
  };
  // The current index is set without selecting anything, then exactly rows first to last of one
  // column are selected.
  const auto selectColumn = [table, &at](int column, int first, int last) {
    table->selectionModel()->setCurrentIndex(at(first, column), QItemSelectionModel::NoUpdate);
    table->selectionModel()->select(QItemSelection(at(first, column), at(last, column)),
                                    QItemSelectionModel::ClearAndSelect);
  };
  selectColumn(ChannelTableModel::Offset, 2, 5);
  // A cell of another column in the selection is left alone.
  table->selectionModel()->select(at(2, ChannelTableModel::K), QItemSelectionModel::Select);
  table->setFocus();
  // A key press on the table opens the editor on the current cell with that key's text, so the
  // editor starts with "1".
  QTest::keyClick(table, Qt::Key_1);
  auto* editor = qobject_cast<QLineEdit*>(table->indexWidget(at(2, ChannelTableModel::Offset)));
  QVERIFY(editor);
  QTest::keyClicks(editor, QStringLiteral(".5"));
  QCOMPARE(editor->text(), QStringLiteral("1.5"));
  QTest::keyClick(editor, Qt::Key_Return);
  // The editor commits from the event loop.
  QTRY_COMPARE(window->model()->editCount(), 4);
  for (int channel = 0; channel < 16; ++channel) {
    const bool filled = channel >= 2 && channel <= 5;
    QVERIFY2((window->model()->mark(channel, ChannelTableModel::Offset) ==
              ChannelTableModel::Mark::Edited) == filled,
             qPrintable(QStringLiteral("CH%1").arg(channel + 1)));
    if (filled) QCOMPARE(cell(*window, channel, ChannelTableModel::Offset), QStringLiteral("1.5"));
  }
  QCOMPARE(window->model()->mark(2, ChannelTableModel::K), ChannelTableModel::Mark::None);

  // A refused value goes nowhere.
  selectColumn(ChannelTableModel::Offset, 8, 9);
  // 0.25 is refused for CH9, so nothing reaches CH10 either and the count stays at 4.
  window->model()->setData(at(8, ChannelTableModel::Offset), QStringLiteral("0.25"), Qt::EditRole);
  QCOMPARE(window->model()->editCount(), 4);

  selectColumn(ChannelTableModel::Sensor, 10, 12);
  QVERIFY(window->model()->setData(at(10, ChannelTableModel::Sensor), QStringLiteral("K"),
                                   Qt::EditRole));
  // K is first set on CH11, then copied to the other selected cells, CH12 and CH13.
  window->channelTable()->copyToSelectedChannels(at(10, ChannelTableModel::Sensor));
  for (const int channel : {11, 12}) {
    QCOMPARE(cell(*window, channel, ChannelTableModel::Sensor), QStringLiteral("K"));
  }
  // CH14 was outside the selection; it may hold K from the module, but then it carries no mark.
  QVERIFY(cell(*window, 13, ChannelTableModel::Sensor) != QStringLiteral("K") ||
          window->model()->mark(13, ChannelTableModel::Sensor) == ChannelTableModel::Mark::None);

  // The tick CH1 does not have now, so the copy below changes something whatever the emulator
  // starts with.
  const Qt::CheckState flipped =
      at(0, ChannelTableModel::Enable).data(Qt::CheckStateRole).value<Qt::CheckState>() ==
              Qt::Checked
          ? Qt::Unchecked
          : Qt::Checked;
  QVERIFY(window->model()->setData(at(0, ChannelTableModel::Enable), flipped, Qt::CheckStateRole));
  selectColumn(ChannelTableModel::Enable, 0, 3);
  window->channelTable()->copyToSelectedChannels(at(0, ChannelTableModel::Enable));
  for (int channel = 0; channel < 4; ++channel) {
    QCOMPARE(
        at(channel, ChannelTableModel::Enable).data(Qt::CheckStateRole).value<Qt::CheckState>(),
        flipped);
  }
}

// The sensor list is as wide as its longest name, however narrow the column.
void TestModuleWindow::sensorEditorShowsWholeNames() {
  openWindow();
  QVERIFY(connectAndRead());
  // The smallest window and a 30-pixel column leave far less room than the longest sensor name
  // needs.
  window->resize(window->minimumSizeHint());
  const QModelIndex sensor = window->model()->index(0, ChannelTableModel::Sensor);
  window->channelTable()->setColumnWidth(ChannelTableModel::Sensor, 30);
  window->channelTable()->edit(sensor);
  auto* list = qobject_cast<QComboBox*>(window->channelTable()->indexWidget(sensor));
  QVERIFY(list);
  QCOMPARE(list->findText(QStringLiteral("PT1000")) >= 0, true);
  // The widest item text in the list's own font; the list must be wider than that.
  int widest = 0;
  for (int i = 0; i < list->count(); ++i) {
    widest = std::max(widest, list->fontMetrics().horizontalAdvance(list->itemText(i)));
  }
  QVERIFY2(list->width() > widest,
           qPrintable(QStringLiteral("%1 <= %2").arg(list->width()).arg(widest)));
}

// A double click on "连接" connects once: its second click neither disconnects nor cancels.
void TestModuleWindow::doubleClickConnectsOnce() {
  // Clicked with no session, so the first click starts connecting.
  openWindow();
  QSignalSpy done(window.get(), &ModuleWindow::operationDone);
  // What a button gets from a double click: a click, then a double click and its release.
  QTest::mouseClick(window->bar()->connectButton, Qt::LeftButton);
  QTest::mouseDClick(window->bar()->connectButton, Qt::LeftButton);
  QTest::mouseRelease(window->bar()->connectButton, Qt::LeftButton);
  QVERIFY(!done.isEmpty() || done.wait(kWaitMs));
  // After the connect has finished, the wait gives any late effect of the second click time to
  // show.
  QTest::qWait(100);
  QVERIFY(window->session().isOpen());
  QCOMPARE(window->bar()->connectButton->text(), ui::texts::kDisconnect);
  QCOMPARE(window->status()->statusText->text(),
           ui::texts::kModuleAnswers.arg(QStringLiteral("COM1"))
               .arg(emulator->reg(device::RegRandomId))
               .arg(1));
}

// The file dialogs start where the last file of their kind went, also in a new window;
// each kind keeps its own folder.
void TestModuleWindow::dialogsStartInTheJobsFolder() {
  // Save, then save again: the second dialog starts in the first save's folder, with the default
  // name.
  openWindow();
  QVERIFY(connectAndRead());
  QVERIFY(QDir(files.path()).mkpath(QStringLiteral("job/backups")));
  const QString folder = files.filePath(QStringLiteral("job/backups"));
  nextFile = QDir(folder).filePath(QStringLiteral("first.json"));
  QVERIFY(waitOperation([this] { QTest::mouseClick(window->saveButton, Qt::LeftButton); }));
  QVERIFY(QFile::exists(nextFile));
  QVERIFY(waitOperation([this] { QTest::mouseClick(window->saveButton, Qt::LeftButton); }));
  QCOMPARE(QFileInfo(suggestedName).absolutePath(), folder);
  QCOMPARE(QFileInfo(suggestedName).fileName(),
           session::backupFileName(1, emulator->reg(device::RegRandomId), QDate::currentDate()));

  // A new window still offers that folder, for the cabinet restore from busWork too.
  window.reset();
  openWindow();
  nextFile.clear();
  window->busWork()->restoreCabinet();
  QCOMPARE(suggestedName, folder);
  // Logs have a folder of their own, none yet.
  window->monitorPane()->openLog();
  // Logs are remembered apart from backups, so with no log yet the dialog offers nothing.
  QCOMPARE(suggestedName, QString());

  // A log recorded, then a report's file chosen: the next dialog of each kind starts in
  // its own folder.
  QVERIFY(connectAndRead());
  QVERIFY(QDir(files.path()).mkpath(QStringLiteral("job/logs")));
  const QString logs = files.filePath(QStringLiteral("job/logs"));
  nextFile = QDir(logs).filePath(QStringLiteral("first.csv"));
  // The log button with a file given starts monitoring and logging; its second click ends the log
  // only, and the monitor button stops the monitoring.
  QTest::mouseClick(window->monitorPane()->logButton, Qt::LeftButton);
  QVERIFY(window->monitorPane()->monitoring());
  QTest::mouseClick(window->monitorPane()->logButton, Qt::LeftButton);  // ends the log
  QTest::mouseClick(window->monitorPane()->monitorButton, Qt::LeftButton);
  nextFile.clear();
  // With no file returned, the dialog is opened only to see what it offers: the logs folder.
  QTest::mouseClick(window->monitorPane()->logButton, Qt::LeftButton);
  QCOMPARE(suggestedName, logs);
  QVERIFY(QDir(files.path()).mkpath(QStringLiteral("job/reports")));
  const QString reports = files.filePath(QStringLiteral("job/reports"));
  // Browsed once with a PDF chosen, then once with nothing chosen; the second dialog offers the
  // reports folder.
  for (const QString& chosen : {QDir(reports).filePath(QStringLiteral("first.pdf")), QString()}) {
    nextFile = chosen;
    QTest::mouseClick(window->reportButton, Qt::LeftButton);
    auto* dialog = window->findChild<ui::ReportDialog*>();
    QVERIFY(dialog);
    QTest::mouseClick(dialog->browseButton, Qt::LeftButton);
    delete dialog;
  }
  QCOMPARE(QFileInfo(suggestedName).absolutePath(), reports);
  // The report folder did not replace the log folder.
  window->monitorPane()->openLog();
  QCOMPARE(suggestedName, logs);
}

// A log whose last line was cut (power lost while it was written) opens with its whole
// lines, and says so; a bad line before the last is still refused with its line.
void TestModuleWindow::logWithItsLastLineCut_data() {
  // Three whole lines are written before the tail, so "rows" counts what must be shown.
  QTest::addColumn<QByteArray>("tail");  // after three whole lines
  QTest::addColumn<int>("rows");         // -1: refused
  QTest::addColumn<QString>("said");
  // A whole line: the time, 20.0 for CH1, 16 commas and 12.5 as the last field, which makes 18
  // fields as in the monitor's log.
  const QByteArray whole = "2026-03-01T08:00:03Z,20.0" + QByteArray(16, ',') + "12.5\n";
  QTest::newRow("cut in a number")
      << QByteArray("2026-03-01T08:00:03Z,20.0,21") << 3 << ui::texts::kLastLineCut;
  QTest::newRow("cut in the time") << QByteArray("2026-03-01T08:0") << 3 << ui::texts::kLastLineCut;
  QTest::newRow("whole") << whole << 4 << QString();
  QTest::newRow("bad line before the last")
      << QByteArray("2026-03-01T08:00:03Z,x" + QByteArray(16, ',') + "12.5\n") + whole << -1
      << QStringLiteral("第 5 行");
}

void TestModuleWindow::logWithItsLastLineCut() {
  QFETCH(QByteArray, tail);
  QFETCH(int, rows);
  QFETCH(QString, said);
  openWindow();
  QByteArray text = session::csvHeader().toUtf8();
  // Three lines, stamped 08:00:00 to 08:00:02.
  for (int s = 0; s < 3; ++s) {
    text +=
        "2026-03-01T08:00:0" + QByteArray::number(s) + "Z,20.0" + QByteArray(16, ',') + "12.5\n";
  }
  nextFile = files.filePath(QStringLiteral("cut.csv"));
  QFile file(nextFile);
  QVERIFY(file.open(QIODevice::WriteOnly));
  file.write(text + tail);
  file.close();
  // The file stub hands the window cut.csv; openLog shows it or refuses it.
  window->monitorPane()->openLog();
  const QString status = window->status()->statusText->text();
  // A refused log gives one message naming the line and shows nothing.
  if (rows < 0) {
    QCOMPARE(recorder.messages.size(), std::size_t{1});
    QVERIFY2(recorder.messages[0].text.contains(said), qPrintable(recorder.messages[0].text));
    return;
  }
  QVERIFY(recorder.messages.empty());
  QVERIFY2(status.startsWith(ui::texts::kLogShown.arg(QStringLiteral("cut.csv")).arg(rows)),
           qPrintable(status));
  // The cut-line notice follows the status text only in rows that expect it.
  QCOMPARE(status.endsWith(ui::texts::kLastLineCut), !said.isEmpty());
}

// The classic window's rate, stored as its index among the PC rate entries.
void TestModuleWindow::classicWindowHandsOverItsPort_data() {
  QTest::addColumn<QString>("rate");
  QTest::newRow("38400") << "38400";
  // In the classic window's list, but no rate of the module.
  QTest::newRow("300") << "300";
}

// The classic window opens COM1 with real serial code, then hands it over to a module window. Its
// port must be closed before the module window takes it.
void TestModuleWindow::classicWindowHandsOverItsPort() {
  QFETCH(QString, rate);
  test::writeSettings(
      QStringLiteral("Config"),
      {{"ComPort", "1"}, {"Baudrate", QString::number(ui::pcRateEntries().indexOf(rate))}});
  QtSerialLibrary library;
  MessageRecorder classicMessages;
  // Its own recorder, so the classic window's messages are checked apart from the module window's.
  auto classic = test::loadedWindow(library, classicMessages);
  QTest::mouseClick(classic->cmdOpenPort, Qt::LeftButton);
  QVERIFY(classic->oComm->PortOpen());
  classic->Slaveaddr->setText(QStringLiteral("1"));
  classic->Parity->setCurrentIndex(0);

  ports = std::make_unique<PortMap>(PortMap::fromUserSettings());
  ui::ModuleWindows windows(*ports);
  QPointer<ModuleWindow> opened;
  // Called by the classic window's action with what it hands over; the QVERIFY only returns from
  // this lambda.
  classic->setModuleWindowOpener([&](const ui::PortHandOver& handOver) {
    QVERIFY(!classic->oComm->PortOpen());  // let go before the module window takes it
    opened = windows.open(handOver);
    opened->setMessageSink(recorder.sink());
  });
  QVERIFY(classic->moduleWindowAction);
  QCOMPARE(classic->moduleWindowAction->text(), QStringLiteral("模块总览..."));
  classic->moduleWindowAction->trigger();

  // The classic window's panel state after the hand-over.
  QCOMPARE(test::panelState(*classic), QStringLiteral("1101111"));
  QVERIFY(opened);
  QCOMPARE(opened->bar()->portBox->currentText(), QStringLiteral("COM1"));
  QCOMPARE(opened->bar()->stationBox->value(), 1);
  // 300 is no rate of the module, so the module window does not connect and says why.
  if (rate == QStringLiteral("300")) {
    // Said, rather than connecting at another rate.
    QVERIFY(!opened->session().isOpen());
    const QString text = QStringLiteral(
        "无法使用波特率 300：电脑一侧的串口不支持此速率。请选择波特率后点击“连接”。");
    QTRY_COMPARE(recorder.messages.size(), std::size_t{1});
    QCOMPARE(recorder.messages[0].text, text);
    QCOMPARE(opened->status()->statusText->text(), text);
  } else {
    QCOMPARE(opened->bar()->rateBox->currentText(), rate);
    QVERIFY(opened->session().isOpen());
    // At 38400 the module window connects and reads; the card's station shows once the read is in.
    QTRY_COMPARE_WITH_TIMEOUT(opened->card()->station->text(), QStringLiteral("1"), kWaitMs);
    QVERIFY(recorder.messages.empty());
  }

  // With the module window closed, the program may end.
  QSignalSpy allClosed(&windows, &ui::ModuleWindows::allClosed);
  opened->close();
  QTRY_COMPARE(allClosed.size(), 1);
  classic->close();
  QVERIFY(classicMessages.messages.empty());
}

QV52L_UI_TEST_MAIN(TestModuleWindow)
#include "tst_module_window.moc"
