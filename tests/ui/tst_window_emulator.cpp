// The main window end to end: real clicks, the Qt serial library on a pseudo-terminal
// pinned as COM1, and the module emulator answering on the other end.

#include "ui_test_support.h"

#include "device/register_map.h"
#include "emulator.h"
#include "serial/qt_serial_library.h"

#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>

using namespace qv52l;
using qv52l::test::MessageRecorder;

class TestWindowEmulator : public QObject {
  Q_OBJECT

 private slots:
  void init();
  void cleanup();
  void readShowsValueAndLogsBothFrames();
  void writeReachesModuleAndEchoIsLogged();
  void readFromAnotherChannel_data();
  void readFromAnotherChannel();

 private:
  // Buttons are looked up by object name, so a row can name the command it clicks as a plain
  // string.
  void click(const char* name) {
    QTest::mouseClick(window->findChild<QPushButton*>(QString::fromLatin1(name)), Qt::LeftButton);
  }

  std::unique_ptr<emu::Emulator> emulator;
  std::unique_ptr<QtSerialLibrary> library;
  std::unique_ptr<frmMain> window;
  MessageRecorder recorder;
};

// The emulator must start before the settings are written, because COM1 is pinned to its
// pseudo-terminal path, and both happen before the window loads; Baudrate index 5 is checked below
// to show 9600.
void TestWindowEmulator::init() {
  emulator = std::make_unique<emu::Emulator>(emu::EmulatorOptions{});
  std::string error;
  QVERIFY2(emulator->start(&error), error.c_str());
  test::writeSettings(
      QStringLiteral("Ports"),
      {{"AutoNumber", false}, {"COM1", QString::fromStdString(emulator->portPath())}});
  test::writeSettings(QStringLiteral("Config"), {{"ComPort", "1"}, {"Baudrate", "5"}});
  library = std::make_unique<QtSerialLibrary>();
  // A fresh recorder, so messages from an earlier test are not counted here.
  recorder = MessageRecorder();
  window = test::loadedWindow(*library, recorder);
  QCOMPARE(test::entries(window->ComboPort), QStringList{"COM1"});
  QCOMPARE(window->ComboPort->currentText(), QStringLiteral("COM1"));
  QCOMPARE(window->Combt->currentText(), QStringLiteral("9600"));
  QTest::mouseClick(window->cmdOpenPort, Qt::LeftButton);
  QVERIFY(window->oComm->PortOpen());
  // Every expected frame below starts with 01, the station typed here.
  window->Slaveaddr->setText(QStringLiteral("1"));
}

// Teardown runs window, then library, then emulator; the bad-frame check means each test also
// proves the emulator received no malformed frame.
void TestWindowEmulator::cleanup() {
  if (window) window->close();
  window.reset();
  library.reset();
  if (emulator) QCOMPARE(emulator->badFrames(), 0);
  emulator.reset();
}

void TestWindowEmulator::readShowsValueAndLogsBothFrames() {
  // Raw 250 is shown as 25 and travels as 00 FA in the reply; channel index 0 reads register 00 28
  // in the request.
  emulator->setReg(device::RegChannelTemp, 250);
  window->CHx->setCurrentIndex(0);
  const QString before = window->txtMonitor->toPlainText();
  click("Command8");
  // The box is set to a single space as soon as the request goes out, before any reply arrives.
  QCOMPARE(window->CH1->text(), QStringLiteral(" "));
  QTRY_COMPARE_WITH_TIMEOUT(window->CH1->text(), QStringLiteral("25"), 10000);
  QTRY_COMPARE_WITH_TIMEOUT(window->txtMonitor->toPlainText(),
                            before + QStringLiteral("发送: \n01 03 00 28 00 01 04 02\n"
                                                    "接收: \n01 03 02 00 FA 38 07\n"),
                            5000);
  QVERIFY(recorder.messages.empty());
}

void TestWindowEmulator::writeReachesModuleAndEchoIsLogged() {
  window->CHx->setCurrentIndex(2);
  window->Array_Rp->setText(QStringLiteral("1234"));
  click("Command10");
  // Channel index 2 writes register 06 06, so the frame's 04 D2 is the value 1234.
  QTRY_COMPARE_WITH_TIMEOUT(emulator->reg(device::RegKValue + 2), std::uint16_t{1234}, 10000);
  // The echo of a write is logged and decodes into nothing.
  const QString frame = QStringLiteral("01 06 06 06 04 D2 EB DE\n");
  QTRY_VERIFY_WITH_TIMEOUT(
      window->txtMonitor->toPlainText().endsWith(QStringLiteral("发送: \n") + frame +
                                                 QStringLiteral("接收: \n") + frame),
      5000);
  QCOMPARE(window->Array_Rp->text(), QStringLiteral("1234"));
  QVERIFY(recorder.messages.empty());
}

void TestWindowEmulator::readFromAnotherChannel_data() {
  QTest::addColumn<int>("channel");
  QTest::addColumn<int>("raw");
  QTest::addColumn<QString>("shown");
  // Raw 0xFFFB is -5 as a signed 16-bit word and shows as -0.5, so the value is in tenths; 0xF800
  // shows the error text instead of a number.
  QTest::newRow("CH16 negative") << 15 << 0xFFFB << "-0.5";
  QTest::newRow("CH5 error marker") << 4 << 0xF800 << "错误";
}

void TestWindowEmulator::readFromAnotherChannel() {
  QFETCH(int, channel);
  QFETCH(int, raw);
  QFETCH(QString, shown);
  emulator->setReg(device::RegChannelTemp + channel, static_cast<std::uint16_t>(raw));
  window->CHx->setCurrentIndex(channel);
  click("Command8");
  QTRY_COMPARE_WITH_TIMEOUT(window->CH1->text(), shown, 10000);
}

QV52L_UI_TEST_MAIN(TestWindowEmulator)
#include "tst_window_emulator.moc"
