// The commissioning part on its own: a connection bar, the window's line and the part over
// the emulator on a pseudo-terminal pinned as COM1, no module window. A trim stopped after
// its offset write puts the old offset back, and the table and card show what the module
// holds afterwards.

#include "window_line_fixture.h"

#include "device/register_map.h"
#include "session/jobs/trim_record.h"
#include "ui/module/channel_table_model.h"
#include "ui/module/commissioning_actions.h"
#include "ui/module/config_files.h"
#include "ui/module/module_card.h"
#include "ui/module/module_window_parts.h"
#include "ui/module/module_window_texts.h"
#include "ui/module/trim_dialog.h"

#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTimer>

using namespace qv52l;
using ui::TrimDialog;

namespace {

constexpr int kWaitMs = test::WindowLineFixture::kWaitMs;

std::int16_t offsetOf(const emu::Emulator& emulator, int channel) {
  return static_cast<std::int16_t>(emulator.reg(device::RegOffset + channel));
}

}  // namespace

class TestCommissioningActions : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() {
    // The trim record goes to the test's own data folder, never the user's.
    qputenv("XDG_DATA_HOME", data.path().toUtf8());
  }

  // "停止" once the new offset is in the module: the trim ends only after the old one is
  // back, says so, records it, and the table is read again.
  void trimStoppedAfterItsWritePutsTheOffsetBack() {
    emu::EmulatorOptions options;
    options.offsetApplies = true;
    test::WindowLineFixture fixture;
    std::string error;
    QVERIFY2(fixture.start(options, &error), error.c_str());
    emu::Emulator& emulator = *fixture.emulator;
    emulator.setReg(device::RegOffset + 0, 5);
    ui::WindowLine& line = *fixture.line;
    QWidget& host = fixture.host;
    ui::ChannelTableModel model;
    auto* card = new ui::ModuleCard(&host);
    auto* files = new ui::ConfigFiles(line, model, *card, &host);
    auto* commissioning = new ui::CommissioningActions(
        line, model, *card, *files, [] { return QList<int>{}; }, &host);
    QList<bool> busy;
    connect(commissioning, &ui::CommissioningActions::busyChanged, this,
            [&busy](bool on) { busy << on; });

    // Connected and read, as "连接" leaves the window: the dialog knows which channels
    // measure.
    bool read = false;
    QVERIFY(fixture.open([&] {
      line.session().read(ui::parts::readableSettings(), this,
                          [&](const session::ReadResult& result) {
                            model.takeModuleValues(result.values, true);
                            card->showValues(result.values);
                            read = !result.error;
                          });
    }));
    QTRY_VERIFY_WITH_TIMEOUT(read, kWaitMs);
    QCOMPARE(model.index(0, ui::ChannelTableModel::Offset).data().toString(),
             QStringLiteral("0.5"));

    commissioning->openTrim();
    auto* dialog = host.findChild<TrimDialog*>();
    QVERIFY(dialog);
    QPointer<TrimDialog> shown(dialog);
    dialog->tick({0});
    dialog->referenceEdit->setText(QStringLiteral("21"));
    dialog->samplesBox->setValue(3);
    bool restoring = false;
    connect(&line, &ui::WindowLine::statusChanged, this, [&](const QString& text) {
      restoring = restoring || text == ui::texts::kRestoringOffset;
    });
    // "停止" as soon as the module holds the new offset.
    bool struck = false;
    QTimer watch;
    connect(&watch, &QTimer::timeout, this, [&] {
      if (struck || offsetOf(emulator, 0) == 5) return;
      struck = true;
      if (shown) QTest::mouseClick(shown->stopButton, Qt::LeftButton);
    });
    watch.start(5);
    QSignalSpy done(&line, &ui::WindowLine::operationDone);
    QTest::mouseClick(dialog->startButton, Qt::LeftButton);
    QVERIFY(done.wait(kWaitMs));

    QVERIFY(struck);
    QVERIFY(restoring);
    QCOMPARE(offsetOf(emulator, 0), std::int16_t{5});
    QVERIFY(shown);
    QVERIFY(!shown->running());
    QCOMPARE(shown->cellText(0, TrimDialog::VerdictColumn),
             ui::texts::kTrimStopped.arg(ui::texts::kPutBack));
    QCOMPARE(shown->cellText(0, TrimDialog::NewOffsetColumn), QStringLiteral("3.0"));
    QCOMPARE(fixture.status, ui::texts::kTrimDone.arg(0).arg(1));
    const QList<QJsonObject> record = session::readTrimRecord(session::defaultTrimRecordPath());
    QCOMPARE(record.size(), 1);
    QVERIFY(record[0][QStringLiteral("restored")].toBool());
    // Read again after the trim: the table shows the old offset, not the new one.
    QCOMPARE(model.index(0, ui::ChannelTableModel::Offset).data().toString(),
             QStringLiteral("0.5"));
    QCOMPARE(busy, (QList<bool>{true, false}));
    QVERIFY(!line.runner().busy());
    QVERIFY(fixture.recorder.messages.empty());
    QCOMPARE(emulator.badFrames(), 0);
    QFile::remove(session::defaultTrimRecordPath());
  }

 private:
  QTemporaryDir data;
};

QV52L_UI_TEST_MAIN(TestCommissioningActions)
#include "tst_commissioning_actions.moc"
