// The hidden auto-search button of the main window: a scan over pinned pseudo-terminals
// with the module emulator answering only at 1200 bit/s, the monitor's lines, and the
// answering port and rate selected afterwards.

#include "ui_test_support.h"

#include "emulator.h"
#include "serial/qt_serial_library.h"

#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>

using namespace qv52l;
using qv52l::test::MessageRecorder;

class TestWindowAutoDetect : public QObject {
  Q_OBJECT

  std::unique_ptr<emu::Emulator> emulator_;
  std::unique_ptr<QtSerialLibrary> library_;
  std::unique_ptr<frmMain> window_;
  MessageRecorder recorder_;

  // The lines the monitor gained since `before`.
  QStringList linesSince(const QString& before) const {
    return window_->txtMonitor->toPlainText().mid(before.size()).split('\n', Qt::SkipEmptyParts);
  }

 private slots:
  void init() {
    emu::EmulatorOptions options;
    options.onlyAtBaud = 1200;
    emulator_ = std::make_unique<emu::Emulator>(options);
    std::string error;
    QVERIFY2(emulator_->start(&error), error.c_str());
    test::writeSettings(
        QStringLiteral("Ports"),
        {{"AutoNumber", false}, {"COM1", QString::fromStdString(emulator_->portPath())}});
    test::writeSettings(QStringLiteral("Config"), {{"ComPort", "1"}, {"Baudrate", "5"}});
    library_ = std::make_unique<QtSerialLibrary>();
    recorder_ = MessageRecorder();
    window_ = test::loadedWindow(*library_, recorder_);
  }
  void cleanup() {
    if (window_) window_->close();
    window_.reset();
    library_.reset();
    if (emulator_) QCOMPARE(emulator_->badFrames(), 0);
    emulator_.reset();
  }

  void scanFindsModuleAt1200() {
    window_->ComboPort->setCurrentIndex(-1);
    QCOMPARE(window_->Combt->currentText(), QStringLiteral("9600"));
    window_->CH1->setText(QStringLiteral("25"));
    const QString before = window_->txtMonitor->toPlainText();

    window_->Command1->click();
    QVERIFY(!window_->Command1->isEnabled());
    QCOMPARE(window_->channel().ReplyKind, ReplyKinds::AutoDetect);
    QCOMPARE(window_->CH1->text(), QStringLiteral(" "));
    QCOMPARE(window_->bt->currentIndex(), 0);
    QTRY_VERIFY_WITH_TIMEOUT(window_->Command1->isEnabled(), 20000);

    const QStringList lines = linesSince(before);
    QCOMPARE(lines.size(), 9);
    QCOMPARE(
        lines.mid(0, 5),
        (QStringList{"开始检测: COM-1, 波特率 = 300", "完成检测: COM-1, 波特率 = 300, 通讯超时",
                     "开始检测: COM-1, 波特率 = 600", "完成检测: COM-1, 波特率 = 600, 通讯超时",
                     "开始检测: COM-1, 波特率 = 1200"}));
    QCOMPARE(lines[5], QStringLiteral("收到: "));
    // The module's answer to the probe: station, 03, ten bytes of five registers, CRC.
    QVERIFY2(lines[6].startsWith(QStringLiteral("    01 03 0A ")), qPrintable(lines[6]));
    QCOMPARE(lines[6].size(), 4 + 15 * 3 - 1);
    QCOMPARE(lines.mid(7), (QStringList{"完成检测: COM-1, 波特率 = 1200, 通讯正常", "检测完成!"}));

    QCOMPARE(window_->ComboPort->currentText(), QStringLiteral("COM1"));
    QCOMPARE(window_->Combt->currentText(), QStringLiteral("1200"));
    QVERIFY(!window_->oComm->PortOpen());
    QTRY_VERIFY(window_->oAC.isNull());  // released once its handler returned
    QVERIFY(recorder_.messages.empty());
  }

  // The scan leaves ReplyKind at AutoDetect: replies are ignored until the next command,
  // whose reply is then taken with the settle time the engine left behind (300 ms after
  // an answer).
  void commandsWorkAfterScan() {
    window_->Command1->click();
    QTRY_VERIFY_WITH_TIMEOUT(window_->Command1->isEnabled(), 20000);
    QCOMPARE(window_->channel().Timer1.interval(), 300);
    QTest::mouseClick(window_->cmdOpenPort, Qt::LeftButton);
    QVERIFY(window_->oComm->PortOpen());
    QCOMPARE(window_->oComm->BaudCode(), std::int16_t(7));  // 1200
    window_->Slaveaddr->setText(QStringLiteral("1"));
    QTest::mouseClick(window_->findChild<QPushButton*>(QStringLiteral("Command58")),
                      Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(window_->random_ID->text() != QStringLiteral(" "), 10000);
    QCOMPARE(window_->random_ID->text(), QString::number(emulator_->reg(0x0021)));
  }
};

QV52L_UI_TEST_MAIN(TestWindowAutoDetect)
#include "tst_window_autodetect.moc"
