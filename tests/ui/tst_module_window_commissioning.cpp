// The module window's trim and report dialogs against the emulator on a pseudo-terminal
// pinned as COM1: the trim writes offsets and records them, a bad entry sends nothing, the
// report names the module.

#include "ui_test_support.h"

#include "device/register_map.h"
#include "emulator.h"
#include "serial/port_map.h"
#include "session/jobs/trim_record.h"
#include "ui/module/bus_panel.h"
#include "ui/module/bus_work.h"
#include "ui/module/channel_table_model.h"
#include "ui/module/connection_bar.h"
#include "ui/module/module_card.h"
#include "ui/module/module_window.h"
#include "ui/module/module_window_texts.h"
#include "ui/module/report_dialog.h"
#include "ui/module/trim_dialog.h"
#include "ui/module/window_status_bar.h"

#include <QDoubleSpinBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTimer>

using namespace qv52l;
using qv52l::test::MessageRecorder;
using ui::ModuleWindow;
using ui::TrimDialog;

namespace {

constexpr int kWaitMs = 30000;

std::int16_t offsetOf(const emu::Emulator& emulator, int channel) {
  return static_cast<std::int16_t>(emulator.reg(device::RegOffset + channel));
}

// The PDF's text as pdftotext reads it (the CJK face maps some ideographs to radicals as
// well; the compatibility form makes them one).
QString pdfText(const QString& path) {
  QProcess process;
  process.start(QStringLiteral("pdftotext"),
                {QStringLiteral("-layout"), path, QStringLiteral("-")});
  if (!process.waitForFinished(30000) || process.exitCode() != 0) return {};
  return QString::fromUtf8(process.readAllStandardOutput())
      .normalized(QString::NormalizationForm_KC);
}

}  // namespace

class TestModuleWindowCommissioning : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() {
    // The trim record goes to the test's own data folder, never the user's.
    qputenv("XDG_DATA_HOME", data.path().toUtf8());
  }

  void cleanup() {
    window.reset();
    ports.reset();
    if (emulator) QCOMPARE(emulator->badFrames(), 0);
    emulator.reset();
    QFile::remove(session::defaultTrimRecordPath());
  }

  // CH1 reads 18.0 and CH3 20.2 with no offset; against 21.0 a module whose readings
  // follow the offset takes 3.0 and 0.8. One whose readings do not gets its old offsets
  // back. Either way both channels go into the record and the table shows what the
  // module holds afterwards.
  void trimOfTwoChannels_data() {
    QTest::addColumn<bool>("offsetApplies");
    // The dialog's rows of CH1..CH3: channel, reading, mark, mean before, old offset,
    // new offset, mean after, verdict.
    QTest::addColumn<QStringList>("rows");
    QTest::addColumn<QList<int>>("offsets");  // CH1, CH3 afterwards (tenths)
    QTest::addColumn<QString>("recorded");
    QTest::addColumn<int>("trimmed");
    const QString done = ui::texts::kTrimmed;
    const QString undone = ui::texts::kTrimNotFollowed.arg(ui::texts::kPutBack);
    QTest::newRow("follows") << true
                             << QStringList{"CH1|21.0|稳定|18.00|0.0|3.0|21.00|" + done,
                                            "CH2|||||||",
                                            "CH3|21.0|稳定|20.20|0.0|0.8|21.00|" + done}
                             << QList<int>{30, 8} << "trimmed" << 2;
    QTest::newRow("does not follow")
        << false
        << QStringList{"CH1|18.0|稳定|18.00|0.0|3.0|18.00|" + undone, "CH2|||||||",
                       "CH3|20.2|稳定|20.20|0.0|0.8|20.20|" + undone}
        << QList<int>{0, 0} << "not-followed" << 0;
  }
  void trimOfTwoChannels() {
    QFETCH(bool, offsetApplies);
    QFETCH(QStringList, rows);
    QFETCH(QList<int>, offsets);
    QFETCH(QString, recorded);
    QFETCH(int, trimmed);
    emu::EmulatorOptions options;
    options.offsetApplies = offsetApplies;
    startWindow(options);
    emulator->setReg(device::RegOffset + 0, 0);
    emulator->setReg(device::RegOffset + 2, 0);
    QVERIFY(connectAndRead());

    TrimDialog* dialog = openTrim();
    QVERIFY(dialog);
    QCOMPARE(dialog->samplesBox->value(), 10);
    QCOMPARE(dialog->stableBox->value(), 0.2);
    QCOMPARE(dialog->settleBox->value(), 120.0);
    dialog->tick({0, 2});
    dialog->referenceEdit->setText(QStringLiteral("21"));
    dialog->samplesBox->setValue(3);
    QVERIFY(waitOperation([dialog] { QTest::mouseClick(dialog->startButton, Qt::LeftButton); }));

    QCOMPARE(offsetOf(*emulator, 0), std::int16_t(offsets[0]));
    QCOMPARE(offsetOf(*emulator, 2), std::int16_t(offsets[1]));
    QStringList shown;
    for (const int channel : {0, 1, 2}) {
      QStringList cells;
      for (int column = TrimDialog::ChannelColumn; column < TrimDialog::ColumnCount; ++column) {
        cells << dialog->cellText(channel, static_cast<TrimDialog::Column>(column));
      }
      shown << cells.join(u'|');
    }
    QCOMPARE(shown, rows);
    QVERIFY(!dialog->running());
    QCOMPARE(window->status()->statusText->text(),
             ui::texts::kTrimDone.arg(trimmed).arg(2 - trimmed));
    // The table shows the module's offsets again.
    QCOMPARE(window->model()->index(0, ui::ChannelTableModel::Offset).data().toString(),
             QString::number(offsets[0] / 10.0, 'f', 1));

    const QList<QJsonObject> record = session::readTrimRecord(session::defaultTrimRecordPath());
    QCOMPARE(record.size(), 2);
    QCOMPARE(record[0][QStringLiteral("channel")].toInt(), 1);
    QCOMPARE(record[1][QStringLiteral("channel")].toInt(), 3);
    QCOMPARE(record[0][QStringLiteral("verdict")].toString(), recorded);
    QCOMPARE(record[0][QStringLiteral("reference")].toDouble(), 21.0);
    QCOMPARE(record[0][QStringLiteral("module-id")].toInt(),
             int{emulator->reg(device::RegRandomId)});
    QVERIFY(recorder.messages.empty());
  }

  // A channel switched off (CH15, as the table read it) is left out of "全选" and its row
  // says so; one switched off since (CH16) is found by the trim, skipped at once and
  // said the same way, while the others are trimmed without waiting for it.
  void switchedOffChannelsSkipped() {
    emu::EmulatorOptions options;
    options.offsetApplies = true;
    startWindow(options);
    QCOMPARE(emulator->reg(device::RegChannelEnable + 14), std::uint16_t{0});
    emulator->setReg(device::RegOffset + 0, 0);
    QVERIFY(connectAndRead());
    TrimDialog* dialog = openTrim();
    QVERIFY(dialog);
    QCOMPARE(dialog->cellText(14, TrimDialog::VerdictColumn), QStringLiteral("CH15 关闭，跳过"));
    QTest::mouseClick(dialog->allButton, Qt::LeftButton);
    QList<int> expected;
    for (int channel = 0; channel < device::kChannelCount; ++channel) {
      if (channel != 14) expected.append(channel);
    }
    QCOMPARE(dialog->tickedChannels(), expected);

    emulator->setReg(device::RegChannelEnable + 15, 0);
    const auto offset = emulator->reg(device::RegOffset + 15);
    dialog->tick({0, 15});
    dialog->referenceEdit->setText(QStringLiteral("21"));
    dialog->samplesBox->setValue(3);
    // A settle time the run would sit out in full if it waited for CH16.
    dialog->settleBox->setValue(600);
    QVERIFY(waitOperation([dialog] { QTest::mouseClick(dialog->startButton, Qt::LeftButton); }));
    QCOMPARE(dialog->cellText(15, TrimDialog::VerdictColumn), QStringLiteral("CH16 关闭，跳过"));
    QCOMPARE(dialog->tickedChannels(), QList<int>{0});
    QCOMPARE(dialog->switchedOff(), (QList<int>{14, 15}));
    QCOMPARE(dialog->cellText(0, TrimDialog::VerdictColumn), ui::texts::kTrimmed);
    QCOMPARE(emulator->reg(device::RegOffset + 15), offset);
    QCOMPARE(window->status()->statusText->text(), ui::texts::kTrimDone.arg(1).arg(0));
    const QList<QJsonObject> record = session::readTrimRecord(session::defaultTrimRecordPath());
    QCOMPARE(record.size(), 1);
    QCOMPARE(record[0][QStringLiteral("channel")].toInt(), 1);
  }

  // Refused before the line is touched, with the window's sentence of what is accepted.
  void badEntrySendsNothing_data() {
    QTest::addColumn<QString>("reference");
    QTest::addColumn<bool>("ticked");
    QTest::addColumn<QString>("message");
    const auto refused = [](const QString& text) {
      return ui::texts::kRefused.arg(ui::texts::kReference, text, ui::texts::kReferenceAccepts);
    };
    QTest::newRow("not a number") << "20.O" << true << refused("20.O");
    QTest::newRow("empty") << "" << true << refused("");
    QTest::newRow("beyond the register") << "3276.8" << true << refused("3276.8");
    QTest::newRow("no channel") << "20" << false << ui::texts::kNoChannel;
  }
  void badEntrySendsNothing() {
    QFETCH(QString, reference);
    QFETCH(bool, ticked);
    QFETCH(QString, message);
    startWindow({});
    QVERIFY(connectAndRead());
    TrimDialog* dialog = openTrim();
    QVERIFY(dialog);
    if (ticked) dialog->tick({4});
    dialog->referenceEdit->setText(reference);
    const auto requests = window->session().counters().requests();
    const auto offset = emulator->reg(device::RegOffset + 4);
    QTest::mouseClick(dialog->startButton, Qt::LeftButton);
    QTest::qWait(300);
    QCOMPARE(window->session().counters().requests(), requests);
    QCOMPARE(emulator->reg(device::RegOffset + 4), offset);
    QVERIFY(!dialog->running());
    QCOMPARE(recorder.messages.size(), std::size_t{1});
    QCOMPARE(recorder.messages.front().text, message);
    QVERIFY(!QFile::exists(session::defaultTrimRecordPath()));
  }

  // "停止" ends the trim after the request on the line: nothing was changed, so the
  // module keeps its offset and the record stays empty.
  void stoppedTrimChangesNothing() {
    startWindow({});
    QVERIFY(connectAndRead());
    const auto offset = emulator->reg(device::RegOffset + 1);
    TrimDialog* dialog = openTrim();
    QVERIFY(dialog);
    dialog->tick({1});
    dialog->referenceEdit->setText(QStringLiteral("25"));
    dialog->samplesBox->setValue(1000);
    QTest::mouseClick(dialog->startButton, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!dialog->cellText(1, TrimDialog::ReadingColumn).isEmpty(), kWaitMs);
    // How far from settled: too few readings in a row yet.
    const QString mark = dialog->cellText(1, TrimDialog::StabilityColumn);
    QVERIFY2(mark.startsWith(ui::texts::kNotSettled + QLatin1Char(' ')) &&
                 mark.endsWith(QStringLiteral("/1000")),
             qPrintable(mark));
    QVERIFY(waitOperation([dialog] { QTest::mouseClick(dialog->stopButton, Qt::LeftButton); }));

    QVERIFY(!dialog->running());
    QCOMPARE(dialog->cellText(1, TrimDialog::VerdictColumn),
             ui::texts::kTrimStopped.arg(ui::texts::kUnchanged));
    QCOMPARE(emulator->reg(device::RegOffset + 1), offset);
    QVERIFY(!QFile::exists(session::defaultTrimRecordPath()));
    QVERIFY(recorder.messages.empty());
  }

  // Cut short after the offset write, whatever cuts it: the old offset is put back before
  // the trim ends, the dialog's row says so, the record has it, and the table shows what
  // the module holds.
  void trimCutShortAfterTheWrite_data() {
    QTest::addColumn<QString>("cut");
    QTest::addColumn<QString>("verdict");
    QTest::newRow("line quiet for 2 s after the write")
        << "quiet" << ui::texts::kTrimFailed.arg(ui::texts::kPutBack);
    QTest::newRow("停止") << "stop" << ui::texts::kTrimStopped.arg(ui::texts::kPutBack);
    QTest::newRow("dialog closed") << "dialog" << QString();
    QTest::newRow("断开") << "disconnect" << ui::texts::kTrimStopped.arg(ui::texts::kPutBack);
    QTest::newRow("window closed") << "window" << QString();
  }
  void trimCutShortAfterTheWrite() {
    QFETCH(QString, cut);
    QFETCH(QString, verdict);
    emu::EmulatorOptions options;
    options.offsetApplies = true;
    startWindow(options);
    emulator->setReg(device::RegOffset + 0, 5);
    QVERIFY(connectAndRead());
    TrimDialog* dialog = openTrim();
    QVERIFY(dialog);
    QPointer<TrimDialog> shown(dialog);
    dialog->tick({0});
    dialog->referenceEdit->setText(QStringLiteral("21"));
    dialog->samplesBox->setValue(3);
    bool struck = false;
    connect(&window->session(), &session::ModuleSession::frame, window.get(),
            [&](const session::FrameEvent& event) {
              // The write's acknowledgement; a reading after it for the others.
              const int function = event.adu.size() > 1 ? std::uint8_t(event.adu.at(1)) : 0;
              const bool after =
                  cut == QLatin1String("quiet")
                      ? function == 0x06
                      : function == 0x03 && event.adu.size() > 30 && offsetOf(*emulator, 0) != 5;
              if (event.sent || struck || !after) return;
              struck = true;
              if (cut == QLatin1String("quiet")) {
                emulator->stop();
                QTimer::singleShot(2000, this, [this] { emulator->start(); });
                return;
              }
              QTimer::singleShot(0, shown, [&, shown] {
                if (cut == QLatin1String("stop")) {
                  QTest::mouseClick(shown->stopButton, Qt::LeftButton);
                } else if (cut == QLatin1String("dialog")) {
                  shown->close();
                } else if (cut == QLatin1String("disconnect")) {
                  QTest::mouseClick(window->bar()->connectButton, Qt::LeftButton);
                } else {
                  window->close();
                }
              });
            });
    // As the program's windows are: closed is deleted.
    QPointer<ModuleWindow> open(window.get());
    if (cut == QLatin1String("window")) window->setAttribute(Qt::WA_DeleteOnClose);
    QVERIFY(waitOperation([dialog] { QTest::mouseClick(dialog->startButton, Qt::LeftButton); }));
    QVERIFY(struck);
    if (cut == QLatin1String("window")) {
      QTRY_VERIFY_WITH_TIMEOUT(open.isNull(), kWaitMs);
      static_cast<void>(window.release());
    }

    QCOMPARE(offsetOf(*emulator, 0), std::int16_t{5});
    const QList<QJsonObject> record = session::readTrimRecord(session::defaultTrimRecordPath());
    QCOMPARE(record.size(), 1);
    QVERIFY(record[0][QStringLiteral("restored")].toBool());
    if (!window) return;
    if (!verdict.isEmpty()) {
      QVERIFY(shown);
      QCOMPARE(shown->cellText(0, TrimDialog::VerdictColumn), verdict);
      QCOMPARE(shown->cellText(0, TrimDialog::NewOffsetColumn), QStringLiteral("3.0"));
    }
    // The table was read again after the trim: it shows the old offset, not the new one.
    QCOMPARE(window->model()->index(0, ui::ChannelTableModel::Offset).data().toString(),
             QStringLiteral("0.5"));
    QCOMPARE(window->session().isOpen(), cut != QLatin1String("disconnect"));
  }

  // The window closed while a trim or a report runs: no crash, no leak.
  void windowClosedWhileRunning_data() {
    QTest::addColumn<bool>("report");
    QTest::newRow("trim") << false;
    QTest::newRow("report") << true;
  }
  void windowClosedWhileRunning() {
    QFETCH(bool, report);
    startWindow({});
    QVERIFY(connectAndRead());
    if (report) {
      QTest::mouseClick(window->reportButton, Qt::LeftButton);
      auto* dialog = window->findChild<ui::ReportDialog*>();
      QVERIFY(dialog);
      nextFile = files.filePath(QStringLiteral("closed.pdf"));
      QTest::mouseClick(dialog->startButton, Qt::LeftButton);
      QTRY_VERIFY_WITH_TIMEOUT(dialog->progress->value() > 0, kWaitMs);
    } else {
      TrimDialog* dialog = openTrim();
      QVERIFY(dialog);
      dialog->tick({1});
      dialog->referenceEdit->setText(QStringLiteral("25"));
      QTest::mouseClick(dialog->startButton, Qt::LeftButton);
      QTRY_VERIFY_WITH_TIMEOUT(!dialog->cellText(1, TrimDialog::ReadingColumn).isEmpty(), kWaitMs);
    }
    window.reset();
    QTest::qWait(200);
    QVERIFY(!QFile::exists(nextFile));
  }

  // The connected module's report, or with more than one module ticked in the bus panel
  // the report of those: the file comes through the window's file dialog (the suffix
  // added), the status bar says where it went, and the PDF names each module and the
  // engineer; a bus's report ends with its line check. With a cabinet file chosen
  // ("标签..."), the cabinet and the channels' tags are on it.
  void reportNamesTheModules_data() {
    QTest::addColumn<QList<int>>("ticked");
    QTest::addColumn<QString>("scope");
    QTest::addColumn<QStringList>("named");
    QTest::addColumn<bool>("lineCheck");
    QTest::newRow("connected module") << QList<int>{} << ui::texts::kReportOne.arg(2)
                                      << QStringList{QString::number(0x5202)} << false;
    QTest::newRow("ticked modules")
        << QList<int>{2, 3} << ui::texts::kReportBus.arg(2).arg(QStringLiteral("2,3"))
        << QStringList{QString::number(0x5202), QString::number(0x5203)} << true;
  }
  void reportNamesTheModules() {
    QFETCH(QList<int>, ticked);
    QFETCH(QString, scope);
    QFETCH(QStringList, named);
    QFETCH(bool, lineCheck);
    emu::EmulatorOptions options;
    options.stations = {2, 3};
    startWindow(options);
    window->bar()->stationBox->setValue(2);
    QVERIFY(connectAndRead());
    QList<ui::BusPanel::Module> modules;
    for (const int station : ticked) modules.append({station, std::nullopt, false});
    window->busPanel()->setModules(modules);
    const QString tags = files.filePath(QStringLiteral("cabinet.json"));
    QFile tagFile(tags);
    QVERIFY(tagFile.open(QIODevice::WriteOnly));
    tagFile.write(R"({"format": "qv52l-cabinet", "version": 1, "cabinet": "CP-07", "modules": [
      {"station": 2, "channels": [{"channel": 1, "tag": "TT-201"}]}]})");
    tagFile.close();
    QVERIFY(window->busWork()->useTagFile(tags));

    QTest::mouseClick(window->reportButton, Qt::LeftButton);
    auto* dialog = window->findChild<ui::ReportDialog*>();
    QVERIFY(dialog);
    QCOMPARE(dialog->minutesBox->value(), 1.0);
    QCOMPARE(dialog->scopeLabel->text(), scope);
    dialog->minutesBox->setValue(0.03);
    dialog->engineerEdit->setText(QStringLiteral("李工"));
    nextFile = files.filePath(QStringLiteral("cabinet"));
    QVERIFY(waitOperation([dialog] { QTest::mouseClick(dialog->startButton, Qt::LeftButton); }));

    const QString path = nextFile + QStringLiteral(".pdf");
    QCOMPARE(window->status()->statusText->text(), ui::texts::kReportSaved.arg(path));
    QCOMPARE(dialog->path(), path);
    const QString text = pdfText(path);
    for (const QString& id : named) QVERIFY2(text.contains(id), qPrintable(text));
    QVERIFY2(text.contains(QStringLiteral("李工")), qPrintable(text));
    QVERIFY2(text.contains(QStringLiteral("CP-07")), qPrintable(text));
    QVERIFY2(text.contains(QStringLiteral("TT-201")), qPrintable(text));
    QVERIFY2(text.contains(QStringLiteral("合格")), qPrintable(text));
    QCOMPARE(text.contains(QStringLiteral("通讯检查")), lineCheck);
    QCOMPARE(text.contains(QStringLiteral("未发现问题")), lineCheck);
    QVERIFY(recorder.messages.empty());
  }

 private:
  void startWindow(const emu::EmulatorOptions& options) {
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
      return nextFile;
    };
    window->setFileDialogs(dialogs);
    window->show();
  }

  bool waitOperation(const std::function<void()>& start) {
    QSignalSpy done(window.get(), &ModuleWindow::operationDone);
    start();
    return !done.isEmpty() || done.wait(kWaitMs);
  }

  bool connectAndRead() {
    return waitOperation(
               [this] { QTest::mouseClick(window->bar()->connectButton, Qt::LeftButton); }) &&
           window->session().isOpen();
  }

  TrimDialog* openTrim() {
    QTest::mouseClick(window->trimButton, Qt::LeftButton);
    return window->findChild<TrimDialog*>();
  }

  QTemporaryDir data;
  QTemporaryDir files;
  QString nextFile;
  std::unique_ptr<emu::Emulator> emulator;
  std::unique_ptr<PortMap> ports;
  std::unique_ptr<ModuleWindow> window;
  MessageRecorder recorder;
};

QV52L_UI_TEST_MAIN(TestModuleWindowCommissioning)
#include "tst_module_window_commissioning.moc"
