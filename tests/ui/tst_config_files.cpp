// The configuration files part on its own: a connection bar, the window's line and the part
// over the emulator on a pseudo-terminal pinned as COM1, no module window. A backup saved
// and loaded again after the module moved on brings the module back to it.

#include "window_line_fixture.h"

#include "device/register_map.h"
#include "ui/module/channel_table_model.h"
#include "ui/module/config_files.h"
#include "ui/module/module_card.h"
#include "ui/module/module_window_texts.h"
#include "ui/module/restore_dialog.h"

#include <QDate>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableWidget>
#include <QTemporaryDir>

using namespace qv52l;

namespace {

constexpr int kWaitMs = test::WindowLineFixture::kWaitMs;

}  // namespace

class TestConfigFiles : public QObject {
  Q_OBJECT

 private slots:
  // "保存配置..." then, with one channel's K value changed, "载入配置...": the dialog lists
  // that one difference, "写入" puts it back, and the table and the summary say so.
  void savedBackupLoadsBack() {
    test::WindowLineFixture fixture;
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("module.json"));
    fixture.prompts.dialogs.saveFile = [&](QWidget*, const QString&, const QString&,
                                           const QString&) { return path; };
    fixture.prompts.dialogs.openFile = [&](QWidget*, const QString&, const QString&,
                                           const QString&) { return path; };
    std::string error;
    QVERIFY2(fixture.start({}, &error), error.c_str());
    emu::Emulator& emulator = *fixture.emulator;
    ui::WindowLine& line = *fixture.line;
    QWidget& host = fixture.host;
    ui::ChannelTableModel model;
    auto* card = new ui::ModuleCard(&host);
    auto* files = new ui::ConfigFiles(line, model, *card, &host);
    QSignalSpy summary(files, &ui::ConfigFiles::summaryChanged);
    QVERIFY(fixture.open());

    QSignalSpy done(&line, &ui::WindowLine::operationDone);
    files->saveConfig();
    QVERIFY(done.wait(kWaitMs));
    QCOMPARE(fixture.status, ui::texts::kSaved.arg(path));
    QVERIFY(QFile::exists(path));
    // The card has the module's ID now: the next backup is named after it.
    const std::uint16_t id = emulator.reg(device::RegRandomId);
    QCOMPARE(files->suggestedBackupName(), session::backupFileName(1, id, QDate::currentDate()));
    QCOMPARE(card->id->text(), QString::number(id));

    const std::uint16_t k = emulator.reg(device::RegKValue + 0);
    emulator.setReg(device::RegKValue + 0, static_cast<std::uint16_t>(k + 7));
    done.clear();
    files->loadConfig();
    ui::RestoreDialog* dialog = nullptr;
    QTRY_VERIFY_WITH_TIMEOUT((dialog = host.findChild<ui::RestoreDialog*>()) != nullptr, kWaitMs);
    QCOMPARE(dialog->table()->rowCount(), 1);
    QCOMPARE(dialog->table()->item(0, 0)->text(), QStringLiteral("CH1 K值"));
    QTest::mouseClick(dialog->findChild<QPushButton*>(QStringLiteral("write")), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!done.isEmpty(), kWaitMs);

    QCOMPARE(emulator.reg(device::RegKValue + 0), k);
    QCOMPARE(model.mark(0, ui::ChannelTableModel::K), ui::ChannelTableModel::Mark::Verified);
    QCOMPARE(dialog->statusOf(0), ui::texts::kStatusVerified);
    QCOMPARE(summary.size(), 1);
    QCOMPARE(summary.at(0).at(0).toString(), ui::texts::kWriteDone.arg(1).arg(0));
    QCOMPARE(fixture.status, ui::texts::kWriteDone.arg(1).arg(0));
    QVERIFY(!line.runner().busy());
    QVERIFY(fixture.recorder.messages.empty());
    QCOMPARE(emulator.badFrames(), 0);
  }
};

QV52L_UI_TEST_MAIN(TestConfigFiles)
#include "tst_config_files.moc"
