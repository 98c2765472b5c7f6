// The main window when things go wrong: the device pulled while idle or mid-reply and
// plugged back in under a new path, late and doubled replies, a settings file full of
// garbage, and every value box given text it may not accept. Real clicks, the Qt serial
// library on a pseudo-terminal pinned as COM1, the module emulator on the other end.

#include "ui_test_support.h"

#include "device/register_map.h"
#include "emulator.h"
#include "protocol/frame_codec.h"
#include "serial/qt_serial_library.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>

using namespace qv52l;
using qv52l::test::MessageRecorder;
using qv52l::test::panelState;

namespace {

// Upper bound for every polled wait; the polls return as soon as their condition holds.
constexpr int kWaitMs = 10000;

// Bit strings in panelState order; closed means everything is enabled except the close button, and
// open means only the close button is enabled.
const QString kClosed = QStringLiteral("1101111");
const QString kOpen = QStringLiteral("0010000");

// Turns built frame bytes into the string form that injectRaw takes.
std::string raw(const Bytes& bytes) { return {bytes.begin(), bytes.end()}; }

// Builds the frame with its CRC from hex text and formats it as the monitor prints it; the result
// is dereferenced, so the text must be one buildFrame accepts.
QString frameText(std::string_view command) {
  return QString::fromLatin1(GetHEXString(*buildFrame(command)));
}

// Automatic numbering is off, so COM1 names exactly this path; the test calls this again when the
// emulator comes back under a new path.
void pinCom1(const std::string& path) {
  test::writeSettings(QStringLiteral("Ports"),
                      {{"AutoNumber", false}, {"COM1", QString::fromStdString(path)}});
}

}  // namespace

// Unlike init in the emulator test, init here does not open the window; a test that needs an open
// port calls openWindow, and the settings test loads the window itself after writing its own file.
class TestWindowFaults : public QObject {
  Q_OBJECT

 private slots:
  void init();
  void cleanup();
  void devicePulledAndPluggedBack_data();
  void devicePulledAndPluggedBack();
  void lateReplyIsDecodedByTheNewerKind_data();
  void lateReplyIsDecodedByTheNewerKind();
  void twoRepliesInOneTakeLeaveNoTrace();
  void garbageSettingsAreSkipped_data();
  void garbageSettingsAreSkipped();
  void valueBoxes_data();
  void valueBoxes();

 private:
  void click(const char* name) {
    QTest::mouseClick(window->findChild<QPushButton*>(QString::fromLatin1(name)), Qt::LeftButton);
  }
  void openWindow();
  [[nodiscard]] QString monitor() const { return window->txtMonitor->toPlainText(); }

  std::unique_ptr<emu::Emulator> emulator;
  std::unique_ptr<QtSerialLibrary> library;
  std::unique_ptr<frmMain> window;
  MessageRecorder recorder;
};

// Baudrate index 11 is written here; tests that open the port only need it to open, not a
// particular rate.
void TestWindowFaults::init() {
  emulator = std::make_unique<emu::Emulator>(emu::EmulatorOptions{});
  std::string error;
  QVERIFY2(emulator->start(&error), error.c_str());
  pinCom1(emulator->portPath());
  test::writeSettings(QStringLiteral("Config"), {{"ComPort", "1"}, {"Baudrate", "11"}});
  recorder = MessageRecorder();
}

void TestWindowFaults::openWindow() {
  library = std::make_unique<QtSerialLibrary>();
  window = test::loadedWindow(*library, recorder);
  QCOMPARE(window->ComboPort->currentText(), QStringLiteral("COM1"));
  QTest::mouseClick(window->cmdOpenPort, Qt::LeftButton);
  QVERIFY(window->oComm->PortOpen());
  QCOMPARE(panelState(*window), kOpen);
  window->Slaveaddr->setText(QStringLiteral("1"));
  // Station 1 and channel index 0 are the defaults that tests change as they need.
  window->CHx->setCurrentIndex(0);
}

// No bad-frame check here; the tests that care about it check it themselves.
void TestWindowFaults::cleanup() {
  if (window) window->close();
  window.reset();
  library.reset();
  emulator.reset();
}

void TestWindowFaults::devicePulledAndPluggedBack_data() {
  QTest::addColumn<bool>("midReply");
  QTest::newRow("while idle") << false;
  QTest::newRow("in the middle of a reply") << true;
}

void TestWindowFaults::devicePulledAndPluggedBack() {
  QFETCH(bool, midReply);
  openWindow();
  emulator->setReg(device::RegModuleTemp, 321);
  click("Command25");
  // Raw 321 shown as 32.1 proves the line works end to end before the device is pulled.
  QTRY_COMPARE_WITH_TIMEOUT(window->NtcTemp->text(), QStringLiteral("32.1"), kWaitMs);
  // The spy proves the loss is reported exactly once, even though the close, the cut reply and the
  // reopen all follow.
  QSignalSpy lost(window->oComm.get(), &cComm::deviceLost);

  if (midReply) {
    // The module starts its answer to a temperature read and the cable goes.
    emulator->stop();
    // The emulator is stopped first, so the read gets no real answer and only the injected bytes
    // arrive.
    click("Command8");
    QCOMPARE(window->CH1->text(), QStringLiteral(" "));
    // Four of the seven bytes of the reply go out (01 03 02 00), so the frame is cut inside its
    // value and has no CRC.
    emulator->injectRaw(raw(*buildFrame("01 03 02 00 FA")).substr(0, 4));
    // The bytes have reached the window once they sit either in the port's buffer or already in
    // the channel's reply buffer.
    QTRY_VERIFY_WITH_TIMEOUT(
        window->oComm->DataLen() > 0 || window->channel().ReplyBytes.size() == 4, kWaitMs);
  }
  const QString logged = monitor();
  const QString pulledPath = QString::fromStdString(emulator->portPath());
  emulator->closeLine();

  QTRY_COMPARE_WITH_TIMEOUT(panelState(*window), kClosed, kWaitMs);
  QVERIFY(!window->oComm->PortOpen());
  // The cut reply still ends and is taken, fails its test and leaves no trace.
  QTRY_VERIFY_WITH_TIMEOUT(window->oComm->DataLen() == 0 && !window->channel().Timer1.isActive(),
                           kWaitMs);
  // Extra time lets any late signal or logging show up before the checks that nothing more
  // happened.
  QTest::qWait(500);
  QCOMPARE(lost.count(), 1);
  QCOMPARE(panelState(*window), kClosed);
  QCOMPARE(monitor(), logged);
  // The mid-reply case leaves the space set by its read click; the idle case never clicked a read,
  // so the box is still empty.
  QCOMPARE(window->CH1->text(), midReply ? QStringLiteral(" ") : QString());
  QVERIFY(recorder.messages.empty());

  // With the port closed, a read is refused with one information message and nothing is logged.
  click("Command25");
  QCOMPARE(recorder.messages.size(), std::size_t{1});
  QCOMPARE(recorder.messages[0],
           (UserMessage{QStringLiteral("串口未打开!"), MessageIcon::Information, {}}));
  QCOMPARE(monitor(), logged);

  // "打开" while the device is still away fails quietly, as any failed open. The freed
  // pseudo-terminal number may already serve another program's new pty (tests running
  // side by side); then the device is not away and there is nothing to check.
  if (!QFileInfo::exists(pulledPath)) {
    QTest::mouseClick(window->cmdOpenPort, Qt::LeftButton);
    QVERIFY(!window->oComm->PortOpen());
    // After the failed open only the port list and the open button are enabled.
    QCOMPARE(panelState(*window), QStringLiteral("1100000"));
  }

  // Plugged back in under another path: a quiet pty now holds the old one, so only the
  // new pin leads to the module.
  emu::EmulatorOptions quiet;
  quiet.station = 9;
  // The squatter object lives to the end of the test, and its station 9 means a request to station
  // 1 could never be answered through it.
  emu::Emulator squatter(quiet);
  QVERIFY(squatter.start());
  squatter.stop();
  std::string error;
  // The restarted emulator gets a new path, so COM1 is pinned again before the open click.
  QVERIFY2(emulator->start(&error), error.c_str());
  pinCom1(emulator->portPath());
  QTest::mouseClick(window->cmdOpenPort, Qt::LeftButton);
  QVERIFY(window->oComm->PortOpen());
  QCOMPARE(panelState(*window), kOpen);
  // 0xFF38 is -200 as a signed word, shown as -20 in tenths.
  emulator->setReg(device::RegModuleTemp, 0xFF38);
  click("Command25");
  QTRY_COMPARE_WITH_TIMEOUT(window->NtcTemp->text(), QStringLiteral("-20"), kWaitMs);
  // Still the one message from the closed-port click, and still one loss; reopening added neither.
  QCOMPARE(recorder.messages.size(), std::size_t{1});
  QCOMPARE(lost.count(), 1);
  QCOMPARE(emulator->badFrames(), 0);
}

void TestWindowFaults::lateReplyIsDecodedByTheNewerKind_data() {
  QTest::addColumn<QString>("reply");
  QTest::addColumn<QString>("shownInK");
  // Bodies without CRC, which buildFrame adds; the shown value is the word at bytes 3 and 4, so 00
  // FA gives 250 and the echo's 04 04 gives 1028.
  QTest::newRow("temperature reply") << "01 03 02 00 FA"
                                     << "250";
  QTest::newRow("echo of a write") << "01 06 06 04 04 D2"
                                   << "1028";
  // An exception reply and a reply cut after the function code carry no value, so the K box keeps
  // its space.
  QTest::newRow("exception") << "01 83 02"
                             << " ";
  QTest::newRow("too short for a value") << "01 03"
                                         << " ";
}

// The module at station 5 is not there: the test plays the late answer itself, after a
// temperature read (CH1) was followed by a K read (Array_Rp).
void TestWindowFaults::lateReplyIsDecodedByTheNewerKind() {
  QFETCH(QString, reply);
  QFETCH(QString, shownInK);
  openWindow();
  // No module answers station 5, so both requests stay unanswered and the later K read sets the
  // kind that any reply is decoded as.
  window->Slaveaddr->setText(QStringLiteral("5"));
  click("Command8");
  click("Command9");
  QCOMPARE(window->channel().ReplyKind, ReplyKinds::KValue);
  const QString logged = monitor();

  const auto frame = buildFrame(reply.toStdString());
  emulator->injectRaw(raw(*frame));
  const QString received =
      QStringLiteral("接收: \n") + QString::fromLatin1(GetHEXString(*frame)) + QLatin1Char('\n');
  // The injected reply is logged once as received, after the two logged requests.
  QTRY_COMPARE_WITH_TIMEOUT(monitor(), logged + received, kWaitMs);
  QCOMPARE(window->Array_Rp->text(), shownInK);
  // The reply is decoded as a K value, so the earlier temperature box keeps its space.
  QCOMPARE(window->CH1->text(), QStringLiteral(" "));
  QVERIFY(recorder.messages.empty());
}

void TestWindowFaults::twoRepliesInOneTakeLeaveNoTrace() {
  openWindow();
  window->Slaveaddr->setText(QStringLiteral("5"));
  click("Command8");
  click("Command9");
  const QString logged = monitor();
  QSignalSpy ends(window->oComm.get(), &cComm::OnComm);
  // The channel's timer firing marks the moment the gathered bytes are taken, so waiting on it
  // proves the take happened.
  QSignalSpy ticks(&window->channel().Timer1, &QTimer::timeout);

  // Two complete replies, each with its own CRC, arrive as one chunk.
  emulator->injectRaw(raw(*buildFrame("01 03 02 00 FA")) + raw(*buildFrame("01 03 02 04 D2")));
  QVERIFY(ticks.wait(kWaitMs));
  // Nothing is left in the port's buffer after the take.
  QCOMPARE(window->oComm->DataLen(), 0);
  QTest::qWait(500);
  // The doubled take is neither logged nor decoded into either box.
  QCOMPARE(monitor(), logged);
  QCOMPARE(window->CH1->text(), QStringLiteral(" "));
  QCOMPARE(window->Array_Rp->text(), QStringLiteral(" "));
  QVERIFY(recorder.messages.empty());

  // The bytes are consumed: the next request is answered and decoded alone.
  emulator->setReg(device::RegKValue, 777);
  // Back to station 1, where the emulator answers, to show the line still works.
  window->Slaveaddr->setText(QStringLiteral("1"));
  click("Command9");
  QTRY_COMPARE_WITH_TIMEOUT(window->Array_Rp->text(), QStringLiteral("777"), kWaitMs);
}

void TestWindowFaults::garbageSettingsAreSkipped_data() {
  QTest::addColumn<QByteArray>("comPort");
  QTest::addColumn<QByteArray>("baudrate");
  QTest::addColumn<bool>("goodPin");
  QTest::addColumn<QString>("port");
  QTest::addColumn<QString>("rate");
  // An unreadable ComPort leaves no port selected, and an unreadable or out-of-list Baudrate falls
  // back to 300.
  QTest::newRow("letters") << QByteArray("abc") << QByteArray("x") << true << QString() << "300";
  QTest::newRow("negative") << QByteArray("-3") << QByteArray("-1") << true << QString() << "300";
  QTest::newRow("huge") << QByteArray("99999999999") << QByteArray("99999999999") << true
                        << QString() << "300";
  // Index 12 is past the rate list, so 300; in the good-values row index 10 shows 57600.
  QTest::newRow("rate past the list") << QByteArray("1") << QByteArray("12") << true << "COM1"
                                      << "300";
  QTest::newRow("binary junk") << QByteArray("\x01\xfe\xff\x7f", 4) << QByteArray("\x80\xfe\x1b[2J")
                               << true << QString() << "300";
  QTest::newRow("good values") << QByteArray("1") << QByteArray("10") << true << "COM1"
                               << "57600";
  // Without the COM1 pin no valid entry remains, so the list is empty and one "no port found"
  // message is shown.
  QTest::newRow("no port left") << QByteArray("1") << QByteArray("5") << false << QString()
                                << "9600";
}

// The settings file is written by hand, as a user or a broken disk might leave it; its
// [Ports] section always keeps automatic numbering off.
void TestWindowFaults::garbageSettingsAreSkipped() {
  QFETCH(QByteArray, comPort);
  QFETCH(QByteArray, baudrate);
  QFETCH(bool, goodPin);
  QFETCH(QString, port);
  QFETCH(QString, rate);
  QTemporaryDir scratch;
  QVERIFY(scratch.isValid());
  // A regular file that is not a terminal, used as the target of a COM4 entry that must not be
  // listed.
  const QString regularFile = scratch.filePath(QStringLiteral("ttyFAKE0"));
  {
    QFile file(regularFile);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("not a tty");
  }
  // The settings file is replaced whole, so nothing written earlier survives.
  const QString fileName = userSettings()->fileName();
  // [Ports] comes first, so that no junk further down can cost it automatic numbering off.
  QByteArray text = "[Ports]\nAutoNumber=false\n";
  if (goodPin) text += "COM1=" + QByteArray(emulator->portPath().c_str()) + "\n";
  // COM2 points nowhere, COM3 at a folder, COM4 at a regular file, COM5 is empty, and COM0 and
  // COMX are not valid port names; only COM1 may appear in the list.
  text += "COM2=/dev/qv52l-no-such-device\n";
  text += "COM3=" + QFile::encodeName(scratch.path()) + "\n";
  text += "COM4=" + QFile::encodeName(regularFile) + "\n";
  text += "COM5=\nCOM0=" + QByteArray(emulator->portPath().c_str()) + "\nCOMX=/dev/null\n";
  // A control byte, a high byte and a bare "=" follow the two values, to show that lines after
  // them do not break reading.
  text += "[Config]\nComPort=" + comPort + "\nBaudrate=" + baudrate + "\n\x02\xff junk line\n=\n";
  {
    QFile file(fileName);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(text);
  }

  library = std::make_unique<QtSerialLibrary>();
  window = test::loadedWindow(*library, recorder);
  QCOMPARE(test::entries(window->ComboPort), goodPin ? QStringList{"COM1"} : QStringList{});
  QCOMPARE(window->ComboPort->currentText(), port);
  QCOMPARE(window->Combt->currentText(), rate);
  if (goodPin) {
    QVERIFY(recorder.messages.empty());
  } else {
    QCOMPARE(recorder.messages.size(), std::size_t{1});
    QCOMPARE(recorder.messages[0].text, QStringLiteral("未发现串口!"));
  }
  // The panel starts closed whatever the file holds.
  QCOMPARE(panelState(*window), kClosed);
  // The good port works whatever else the file holds.
  if (goodPin) {
    window->ComboPort->setCurrentIndex(0);
    QTest::mouseClick(window->cmdOpenPort, Qt::LeftButton);
    QVERIFY(window->oComm->PortOpen());
  }
}

void TestWindowFaults::valueBoxes_data() {
  QTest::addColumn<QString>("command");
  QTest::addColumn<QString>("box");
  QTest::addColumn<QString>("text");
  // The command text sent, or the message that refuses the value.
  QTest::addColumn<QString>("sent");
  QTest::addColumn<QString>("refusal");

  const QString wholeNumber = QStringLiteral("请输入整数，范围为(-2147483648~2147483647)");
  const QString signed16 = QStringLiteral("请输入数值，范围为(-32768~32767)");
  const QString tenths = QStringLiteral("请输入数值，范围为(-3276.8~3276.7)");
  const QString station = QStringLiteral("请输入数值，范围为(0~2147483647)");
  // Each refusal is the box's caption, a fixed "input error" phrase and the accepted range.
  const auto refused = [](const char* caption, const QString& accepted) {
    return QString::fromUtf8(caption) + QStringLiteral("输入错误，") + accepted;
  };
  const auto row = [](const char* name, const char* command, const char* box, const char* text,
                      const QString& sent, const QString& refusal) {
    QTest::newRow(name) << QString::fromLatin1(command) << QString::fromLatin1(box)
                        << QString::fromUtf8(text) << sent << refusal;
  };

  // Single K: a whole number, its low 16 bits.
  const QString k = refused("K值设置", wholeNumber);
  row("K empty", "Command10", "Array_Rp", "", "", k);
  row("K blank", "Command10", "Array_Rp", "   ", "", k);
  row("K letters", "Command10", "Array_Rp", "12a", "", k);
  row("K fraction", "Command10", "Array_Rp", "1.5", "", k);
  row("K huge", "Command10", "Array_Rp", "99999999999", "", k);
  row("K full-width digits", "Command10", "Array_Rp", "１２", "", k);
  // -5 becomes FF FB; channel index 0 writes register 06 04.
  row("K negative", "Command10", "Array_Rp", "-5", "01 06 06 04 FF FB", {});
  // 70000 is 0x11170, and its low 16 bits give 11 70.
  row("K beyond 16 bits", "Command10", "Array_Rp", "70000", "01 06 06 04 11 70", {});
  // -2147483648 is 0x80000000, whose low 16 bits are 00 00.
  row("K lowest", "Command10", "Array_Rp", "-2147483648", "01 06 06 04 00 00", {});

  // All-channel K: a number rounded half to even, signed 16 bits.
  const QString kAll = refused("K值设置", signed16);
  // Appends the value sixteen times to a function 10 header: start 06 04, count 0x0010 and byte
  // count 0x20, which is 32.
  const auto sixteen = [](const char* head, const char* value) {
    QString text = QString::fromLatin1(head);
    for (int i = 0; i < 16; ++i) text += QLatin1Char(' ') + QString::fromLatin1(value);
    return text;
  };
  row("all K empty", "Command13", "Array_Rp", "", "", kAll);
  row("all K blank", "Command13", "Array_Rp", " ", "", kAll);
  row("all K letters", "Command13", "Array_Rp", "abc", "", kAll);
  row("all K huge", "Command13", "Array_Rp", "99999999999", "", kAll);
  // 32767.5 rounds half to even to 32768, one past the signed 16-bit range.
  row("all K just past the range", "Command13", "Array_Rp", "32767.5", "", kAll);
  // 2.5 rounds half to even to 2.
  row("all K fraction", "Command13", "Array_Rp", "2.5", sixteen("01 10 06 04 00 10 20", "00 02"),
      {});
  row("all K negative", "Command13", "Array_Rp", "-32768", sixteen("01 10 06 04 00 10 20", "80 00"),
      {});

  // Single and all-channel B: the same rule.
  const QString b = refused("B值设置", signed16);
  row("B empty", "B_set", "Array_Bx", "", "", b);
  row("B letters", "B_set", "Array_Bx", "x", "", b);
  // 1e10 parses as a number but is out of range, while 1e3 below is accepted as 1000, which is 03
  // E8.
  row("B huge", "B_set", "Array_Bx", "1e10", "", b);
  row("B negative huge", "B_set", "Array_Bx", "-32769", "", b);
  // -1.5 rounds half to even to -2, FF FE; the single B write goes to register 05 F0.
  row("B fraction", "B_set", "Array_Bx", "-1.5", "01 06 05 F0 FF FE", {});
  row("B exponent", "B_set", "Array_Bx", "1e3", "01 06 05 F0 03 E8", {});
  row("all B blank", "Command14", "Array_Bx", "\t", "", b);
  row("all B letters", "Command14", "Array_Bx", "-", "", b);
  row("all B huge", "Command14", "Array_Bx", "99999999999", "", b);
  row("all B negative", "Command14", "Array_Bx", "-7", sixteen("01 10 05 F0 00 10 20", "FF F9"),
      {});

  // Offset: ten times the number, rounded half to even, signed 16 bits.
  const QString offset = refused("偏移值设置", tenths);
  row("offset empty", "Command3", "just1", "", "", offset);
  // A comma is not a decimal point here, so "1,5" is refused.
  row("offset letters", "Command3", "just1", "1,5", "", offset);
  row("offset huge", "Command3", "just1", "99999999999", "", offset);
  // 3276.76 times ten is 32767.6, which rounds to 32768 and is out of range.
  row("offset just past the range", "Command3", "just1", "3276.76", "", offset);
  // -12.8 times ten is -128, FF 80, written to register 01 F4.
  row("offset fraction", "Command3", "just1", "-12.8", "01 06 01 F4 FF 80", {});
  // 1.25 times ten is 12.5, which rounds half to even to 12, 00 0C.
  row("offset half tenth", "Command3", "just1", "1.25", "01 06 01 F4 00 0C", {});

  // Module station address: a number rounded half to even, 0..2147483647, low 16 bits.
  const QString stationSetting = refused("站地址设置", station);
  row("station setting empty", "Command21", "fhGPRSaddr", "", "", stationSetting);
  row("station setting blank", "Command21", "fhGPRSaddr", "  ", "", stationSetting);
  row("station setting letters", "Command21", "fhGPRSaddr", "A1", "", stationSetting);
  row("station setting negative", "Command21", "fhGPRSaddr", "-1", "", stationSetting);
  row("station setting huge", "Command21", "fhGPRSaddr", "99999999999", "", stationSetting);
  // 2.5 rounds to 2; 258 below is 0x0102, and both go to register 00 1E.
  row("station setting fraction", "Command21", "fhGPRSaddr", "2.5", "01 06 00 1E 00 02", {});
  row("station setting beyond a byte", "Command21", "fhGPRSaddr", "258", "01 06 00 1E 01 02", {});

  // Station of a request: a whole number, its low 8 bits.
  const QString requestStation = refused("站地址", wholeNumber);
  row("request station empty", "Command25", "Slaveaddr", "", "", requestStation);
  row("request station blank", "Command25", "Slaveaddr", " ", "", requestStation);
  // Neither hex notation nor a decimal point is taken as a whole number.
  row("request station letters", "Command25", "Slaveaddr", "0x1", "", requestStation);
  row("request station fraction", "Command25", "Slaveaddr", "1.0", "", requestStation);
  row("request station huge", "Command25", "Slaveaddr", "99999999999", "", requestStation);
  // -255 and 257 both have 0x01 as their low 8 bits, so both read from station 01 (register 00 20,
  // one word).
  row("request station negative", "Command25", "Slaveaddr", "-255", "01 03 00 20 00 01", {});
  row("request station beyond a byte", "Command25", "Slaveaddr", "257", "01 03 00 20 00 01", {});
}

// A refused value must show exactly one warning, log nothing and send nothing; an accepted one is
// logged at once and reaches the emulator as exactly one request.
void TestWindowFaults::valueBoxes() {
  QFETCH(QString, command);
  QFETCH(QString, box);
  QFETCH(QString, text);
  QFETCH(QString, sent);
  QFETCH(QString, refusal);
  openWindow();
  // The row names the box by its object name.
  window->findChild<QLineEdit*>(box)->setText(text);
  const QString logged = monitor();
  const int seen = emulator->requestsSeen();

  click(command.toLatin1().constData());
  if (sent.isEmpty()) {
    QCOMPARE(recorder.messages.size(), std::size_t{1});
    QCOMPARE(recorder.messages[0], (UserMessage{refusal, MessageIcon::Warning, {}}));
    QCOMPARE(monitor(), logged);
    // Time for a request to arrive if one had been sent, so that an unchanged count proves nothing
    // went out.
    QTest::qWait(300);
    QCOMPARE(emulator->requestsSeen(), seen);
  } else {
    QVERIFY(recorder.messages.empty());
    const QString frame = frameText(sent.toStdString());
    // The send is logged during the click itself, so the monitor is compared without waiting.
    QCOMPARE(monitor(), logged + QStringLiteral("发送: \n") + frame + QLatin1Char('\n'));
    QTRY_COMPARE_WITH_TIMEOUT(emulator->requestsSeen(), seen + 1, kWaitMs);
  }
  QCOMPARE(emulator->badFrames(), 0);
}

QV52L_UI_TEST_MAIN(TestWindowFaults)
#include "tst_window_faults.moc"
