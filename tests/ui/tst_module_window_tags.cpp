// "标签..." in the module window: a cabinet file names the trend's curves and the log's
// columns, is remembered for the next start, and a broken one is refused in Chinese while
// the tags in use stay.

#include "ui_test_support.h"

#include "emulator.h"
#include "serial/port_map.h"
#include "session/module/module_config.h"
#include "ui/module/bus_work.h"
#include "ui/module/cabinet_editor.h"
#include "ui/module/connection_bar.h"
#include "ui/module/module_card.h"
#include "ui/module/module_window.h"
#include "ui/module/monitor_pane.h"
#include "ui/module/trend_legend.h"
#include "ui/module/trend_plot.h"
#include "ui/module/window_status_bar.h"

#include <QDoubleSpinBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QLineSeries>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableWidget>
#include <QTemporaryDir>

using namespace qv52l;
using qv52l::test::MessageRecorder;
using ui::ModuleWindow;

namespace {

constexpr int kWaitMs = 15000;

const QByteArray kCabinet = R"({"format": "qv52l-cabinet", "version": 1, "modules": [
  {"station": 1, "channels": [{"channel": 1, "tag": "TT-001"}]},
  {"station": 2, "channels": [{"channel": 1, "tag": "TT-101"}, {"channel": 16, "tag": "TT-116"}]}
]})";

QByteArray contents(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

}  // namespace

class TestModuleWindowTags : public QObject {
  Q_OBJECT

 private slots:
  void init() {
    emulator = std::make_unique<emu::Emulator>(emu::EmulatorOptions{});
    std::string error;
    QVERIFY2(emulator->start(&error), error.c_str());
    test::pinModuleEmulator(emulator->portPath());
    cabinet = files.filePath(QStringLiteral("cabinet.json"));
    QFile file(cabinet);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(kCabinet);
    file.close();
    openWindow();
  }
  void cleanup() {
    window.reset();
    ports.reset();
    emulator.reset();
  }

  // After the file is chosen, S2.CH1's legend row and the cursor say TT-101; an untagged
  // channel keeps its name. The next window starts with the same file.
  void legendAndCursorShowTags() {
    ui::TrendPlot* plot = window->monitorPane()->plot();
    plot->setModules({QStringLiteral("S1"), QStringLiteral("S2")});
    QCOMPARE(plot->legendTree()->curveRow(1, 0)->text(0), QStringLiteral("CH1"));
    chosen = cabinet;
    QTest::mouseClick(window->busWork()->tagsButton, Qt::LeftButton);
    QVERIFY(window->busWork()->tags());
    QCOMPARE(plot->legendTree()->curveRow(1, 0)->text(0), QStringLiteral("CH1 TT-101"));
    QCOMPARE(plot->legendTree()->curveRow(1, 15)->text(0), QStringLiteral("CH16 TT-116"));
    QCOMPARE(plot->legendTree()->curveRow(1, 1)->text(0), QStringLiteral("CH2"));
    QCOMPARE(plot->legendTree()->curveRow(0, 0)->text(0), QStringLiteral("CH1 TT-001"));
    ui::TrendPlot::Sample sample{};
    sample[0] = 21.5;
    sample[1] = 22.5;
    plot->addModuleSample(1, 1000, sample);
    const QString cursor = plot->cursorText(1000);
    QVERIFY2(cursor.contains(QStringLiteral("TT-101")), qPrintable(cursor));
    QVERIFY2(cursor.contains(QStringLiteral("S2.CH2")), qPrintable(cursor));
    QVERIFY2(!cursor.contains(QStringLiteral("S2.CH1 ")), qPrintable(cursor));
    QVERIFY(recorder.messages.empty());

    openWindow();
    QVERIFY(window->busWork()->tags());
    // The plot of the connected module alone goes by the station in the connection bar.
    window->bar()->stationBox->setValue(2);
    window->monitorPane()->plot()->setModules({});
    QCOMPARE(window->monitorPane()->plot()->series(0)->name(), QStringLiteral("CH1 TT-101"));
    window->bar()->stationBox->setValue(3);
    QCOMPARE(window->monitorPane()->plot()->series(0)->name(), QStringLiteral("CH1"));
    window->monitorPane()->plot()->setModules({QStringLiteral("S1"), QStringLiteral("S2")});
    QCOMPARE(window->monitorPane()->plot()->legendTree()->curveRow(1, 0)->text(0),
             QStringLiteral("CH1 TT-101"));
  }

  // "编辑标签..." edits the file in use: saved in place, it names the curves at once. An
  // edit the reader would refuse (one tag on two channels) keeps the dialog open, says
  // where, and leaves the file as it was.
  void editorSavesTheFileInUse() {
    chosen = cabinet;
    QTest::mouseClick(window->busWork()->tagsButton, Qt::LeftButton);
    QVERIFY(window->busWork()->tags());
    window->monitorPane()->plot()->setModules({QStringLiteral("S1"), QStringLiteral("S2")});

    QTest::mouseClick(window->busWork()->editTagsButton, Qt::LeftButton);
    auto* editor = window->findChild<ui::CabinetEditor*>();
    QVERIFY(editor);
    QTableWidget* table = editor->table;
    QCOMPARE(table->rowCount(), 2 * 16);
    QCOMPARE(table->item(16, ui::CabinetEditor::PlaceColumn)->text(), QStringLiteral("S2.CH1"));
    QCOMPARE(table->item(16, ui::CabinetEditor::TagColumn)->text(), QStringLiteral("TT-101"));

    const QByteArray before = contents(cabinet);
    table->item(17, ui::CabinetEditor::TagColumn)->setText(QStringLiteral("TT-101"));
    editor->accept();
    QVERIFY(editor->isVisible());
    QVERIFY2(editor->problem->text().contains(QStringLiteral("TT-101")),
             qPrintable(editor->problem->text()));
    QCOMPARE(contents(cabinet), before);

    table->item(17, ui::CabinetEditor::TagColumn)->setText(QStringLiteral("TT-102"));
    table->item(16, ui::CabinetEditor::NameColumn)->setText(QStringLiteral("Furnace 2"));
    editor->projectEdit->setText(QStringLiteral("Line B"));
    editor->accept();
    QTRY_VERIFY(!window->findChild<ui::CabinetEditor*>());
    QCOMPARE(window->busWork()->tags()->tag(2, 1), QStringLiteral("TT-102"));
    QCOMPARE(window->busWork()->tags()->moduleName(2), QStringLiteral("Furnace 2"));
    QCOMPARE(window->busWork()->tags()->project, QStringLiteral("Line B"));
    QCOMPARE(window->monitorPane()->plot()->legendTree()->curveRow(1, 1)->text(0),
             QStringLiteral("CH2 TT-102"));
    // The file on disk opens again with the same names.
    const auto read = session::readCabinetFile(cabinet);
    QVERIFY(std::holds_alternative<session::CabinetFile>(read));
    QCOMPARE(std::get<session::CabinetFile>(read).tag(2, 1), QStringLiteral("TT-102"));
    QVERIFY(recorder.messages.empty());
  }

  // Without a file and without listed modules there is nothing to name: said, no dialog.
  void editorNeedsModulesOrAFile() {
    QTest::mouseClick(window->busWork()->editTagsButton, Qt::LeftButton);
    QVERIFY(!window->findChild<ui::CabinetEditor*>());
    QCOMPARE(recorder.messages.size(), std::size_t{1});
  }

  // A file that is not a cabinet file is said in Chinese, with its line and column; the
  // tags in use stay.
  void brokenFileKeepsTheTags() {
    chosen = cabinet;
    QTest::mouseClick(window->busWork()->tagsButton, Qt::LeftButton);
    QVERIFY(window->busWork()->tags());
    const QString broken = files.filePath(QStringLiteral("broken.json"));
    QFile file(broken);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("{\"format\": \"qv52l-cabinet\",\n \"version\": 1,\n \"modules\": [}\n");
    file.close();
    chosen = broken;
    QTest::mouseClick(window->busWork()->tagsButton, Qt::LeftButton);
    QCOMPARE(recorder.messages.size(), std::size_t{1});
    const QString text = recorder.messages.front().text;
    QVERIFY2(text.contains(QStringLiteral("第 3 行")), qPrintable(text));
    QVERIFY2(!text.contains(QStringLiteral("unterminated")), qPrintable(text));
    QCOMPARE(window->busWork()->tags()->tag(2, 0), QStringLiteral("TT-101"));

    // The remembered file broken by the next start: said on the status bar, not in a box.
    QFile::remove(cabinet);
    QVERIFY(QFile::copy(broken, cabinet));
    openWindow();
    QVERIFY(!window->busWork()->tags());
    QVERIFY2(window->status()->statusText->text().contains(QStringLiteral("第 3 行")),
             qPrintable(window->status()->statusText->text()));
  }

  // The connected module's log names its tagged column and keeps the header on its second
  // line; opened again, the trend shows the log's own tags.
  void logNamedByTags() {
    chosen = cabinet;
    QTest::mouseClick(window->busWork()->tagsButton, Qt::LeftButton);
    QTest::mouseClick(window->bar()->connectButton, Qt::LeftButton);
    QVERIFY(window->session().isOpen());
    const QString log = files.filePath(QStringLiteral("run.csv"));
    saved = log;
    window->monitorPane()->intervalBox->setValue(0);
    QSignalSpy cycles(window.get(), &ModuleWindow::cycleDone);
    QTest::mouseClick(window->monitorPane()->logButton, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(window->monitorPane()->logging(), kWaitMs);
    const auto before = cycles.size();
    QTRY_VERIFY_WITH_TIMEOUT(cycles.size() >= before + 2, kWaitMs);
    QTest::mouseClick(window->monitorPane()->monitorButton, Qt::LeftButton);
    QVERIFY(!window->monitorPane()->logging());
    const QStringList lines = QString::fromUtf8(contents(log)).split('\n', Qt::SkipEmptyParts);
    QVERIFY(lines.size() > 3);
    QVERIFY2(lines[0].startsWith(QStringLiteral("time,TT-001,CH2,")), qPrintable(lines[0]));
    QCOMPARE(lines[1] + '\n', session::csvHeader());

    // Other tags now: the log keeps the names it was written with.
    QFile file(cabinet);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(QByteArray(kCabinet).replace("TT-001", "TT-999"));
    file.close();
    QTest::mouseClick(window->busWork()->tagsButton, Qt::LeftButton);
    chosen = log;
    QTest::mouseClick(window->monitorPane()->openLogButton, Qt::LeftButton);
    QVERIFY(window->monitorPane()->plot()->showingLog());
    QCOMPARE(window->monitorPane()->plot()->series(0)->name(), QStringLiteral("CH1 TT-001"));
    QVERIFY(recorder.messages.empty());
  }

  // A log of several modules with a line of tags: the legend's rows carry the log's tags,
  // and the legend is as wide as its longest row.
  void taggedBusLogOpens() {
    session::CabinetFile tags;
    session::CabinetStation station;
    station.station = 3;
    station.channels[15].tag = QStringLiteral("TT-316-BOILER-OUTLET");
    tags.stations = {station};
    session::ModuleCycle cycle{true, {}, 12.0};
    cycle.temperatures[15] = 215;
    const QString text =
        session::taggedLogHeader(session::busCsvHeader({2, 3}), tags) +
        session::busCsvLine(QDateTime(QDate(2026, 12, 14), QTime(9, 0), Qt::UTC), {cycle, cycle});
    chosen = files.filePath(QStringLiteral("cabinet.csv"));
    QFile file(chosen);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(text.toUtf8());
    file.close();
    QTest::mouseClick(window->monitorPane()->openLogButton, Qt::LeftButton);
    QVERIFY(window->monitorPane()->plot()->showingLog());
    ui::TrendLegend* legend = window->monitorPane()->plot()->legendTree();
    const QString row = QStringLiteral("CH16 TT-316-BOILER-OUTLET");
    QCOMPARE(legend->curveRow(1, 15)->text(0), row);
    QCOMPARE(legend->curveRow(0, 15)->text(0), QStringLiteral("CH16"));
    QVERIFY(legend->width() > legend->fontMetrics().horizontalAdvance(row));
    QVERIFY(recorder.messages.empty());
  }

 private:
  void openWindow() {
    window.reset();
    ports = std::make_unique<PortMap>(PortMap::fromUserSettings());
    window = std::make_unique<ModuleWindow>(*ports);
    recorder = MessageRecorder();
    window->setMessageSink(recorder.sink());
    ui::FileDialogs dialogs;
    dialogs.openFile = [this](QWidget*, const QString&, const QString&, const QString&) {
      return chosen;
    };
    dialogs.saveFile = [this](QWidget*, const QString&, const QString&, const QString&) {
      return saved;
    };
    window->setFileDialogs(dialogs);
    window->show();
  }

  std::unique_ptr<emu::Emulator> emulator;
  std::unique_ptr<PortMap> ports;
  std::unique_ptr<ModuleWindow> window;
  MessageRecorder recorder;
  QTemporaryDir files;
  QString cabinet;
  QString chosen;  // what the open dialog gives
  QString saved;   // what the save dialog gives
};

QTEST_MAIN(TestModuleWindowTags)
#include "tst_module_window_tags.moc"
