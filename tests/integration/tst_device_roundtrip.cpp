// Every writable register kind written through its command and read back through the
// matching read, against the module emulator on a pty: what was written reads back as
// the window would show it. Also the reset's success, the restart's echo, and the
// read-only measurements.

#include "device/commands.h"
#include "device/decoders.h"
#include "device/register_map.h"
#include "emulator_rig.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using qv52l::device::CommandInput;
using qv52l::device::Decoded;
using Action = qv52l::device::Decoded::Action;

// Registers CommandInput as a meta-type so it can be a column of the writeThenRead table and be
// taken out again by QFETCH.
Q_DECLARE_METATYPE(CommandInput)

namespace {

// The station box as it starts: 0, which the module answers as well.
CommandInput input(int channel = -1, const QString& text = {}, int position = -1) {
  // The station text is always "0". Channel -1, empty text and position -1 are what the table's
  // rows pass when they give no channel, text or list position.
  return CommandInput{QStringLiteral("0"), channel, text, position};
}

}  // namespace

// Each test function gets a fresh emulator and spine from init, and cleanup drops both. Register
// writes made by one data row therefore never reach the next.
class TestDeviceRoundTrip : public QObject {
  Q_OBJECT

  std::unique_ptr<qv52l::emu::Emulator> emulator_;
  // Holds the comm link that init opens. run reads its decoded list, and the tests count the
  // entries in its monitor list.
  std::unique_ptr<qv52l::test::Spine> spine_;

  // Runs a button's command text through the real path and decodes what came back.
  Decoded run(const char* button, const CommandInput& in) {
    // Any failure returns a default Decoded rather than failing the test, so the caller's QCOMPARE
    // reports it: an unknown button, a build that yields no command string, a failed request, or a
    // request that decoded nothing.
    const auto* command = qv52l::device::findCommand(button);
    if (!command) return {};
    const auto built = command->build(in);
    const auto* text = std::get_if<std::string>(&built);
    if (!text) return {};
    // The decoded list only grows. Its size before the request is what tells a fresh reply from
    // the last one already in the list.
    const auto taken = spine_->decoded.size();
    if (!spine_->request(command->replyKind, *text)) return {};
    if (spine_->decoded.size() == taken) return {};  // None: logged only
    return qv52l::device::decodeReply(command->replyKind, spine_->decoded.back().second);
  }

 private slots:
  // The emulator must be running before pinPort gets its pty path. Only then is the spine built
  // and kRigPort opened at 9600.
  void init() {
    emulator_ = qv52l::test::startEmulator();
    QVERIFY(emulator_);
    qv52l::test::pinPort(emulator_->portPath());
    spine_ = std::make_unique<qv52l::test::Spine>();
    QCOMPARE(spine_->comm.OpenComm(qv52l::test::kRigPort, 9600, 0, 0), qv52l::cComm::kOpenOk);
  }
  void cleanup() {
    // Every frame the tool sent during the test must have passed the emulator's checks. The spine
    // is dropped before the emulator, so the tool's end closes before its pty goes away.
    if (emulator_) QCOMPARE(emulator_->badFrames(), 0);
    spine_.reset();
    emulator_.reset();
  }

  void writeThenRead_data() {
    QTest::addColumn<QString>("write");
    QTest::addColumn<CommandInput>("written");
    QTest::addColumn<QString>("read");
    QTest::addColumn<int>("readChannel");
    QTest::addColumn<int>("position");  // expected list position, or -1 for a text
    QTest::addColumn<QString>("text");
    QTest::newRow("K value") << "Command10" << input(2, "1234") << "Command9" << 2 << -1 << "1234";
    // 70000 is 0x11170. Only the low 16 bits, 0x1170, are kept, and those read back as 4464.
    QTest::newRow("K value, low 16 bits")
        << "Command10" << input(0, "70000") << "Command9" << 0 << -1 << "4464";
    // -1 stored in 16 bits is 0xFFFF, which the read shows unsigned as 65535. Likewise -2 in the
    // all-channels row reads back as 65534.
    QTest::newRow("B value, negative")
        << "B_set" << input(15, "-1") << "B_read" << 15 << -1 << "65535";
    QTest::newRow("offset across 0x0200")
        << "Command3" << input(12, "-12.8") << "Command2" << 12 << -1 << "-12.8";
    QTest::newRow("offset outside the tooltip")
        << "Command3" << input(3, "13") << "Command2" << 3 << -1 << "13";
    QTest::newRow("sensor type RES")
        << "Command26" << input(4, {}, 11) << "Command27" << 4 << 11 << "";
    QTest::newRow("channel off") << "Command16" << input(6, {}, 0) << "Command15" << 6 << 0 << "";
    QTest::newRow("module rate 19200")
        << "Command6" << input(-1, {}, 6) << "Command7" << -1 << 6 << "";
    QTest::newRow("module stop bits 2.0")
        << "Command64" << input(-1, {}, 2) << "Command65" << -1 << 2 << "";
    QTest::newRow("module parity ODD")
        << "Command60" << input(-1, {}, 1) << "Command57" << -1 << 1 << "";
    QTest::newRow("module station")
        << "Command21" << input(-1, "7") << "Command20" << -1 << -1 << "7";
    // In the all-channels rows the read uses a channel the write never named (13, 5, 15 or 8).
    // This shows the value reached channels beyond a single one.
    QTest::newRow("all channels K")
        << "Command13" << input(-1, "100") << "Command9" << 13 << -1 << "100";
    QTest::newRow("all channels B")
        << "Command14" << input(-1, "-2") << "B_read" << 5 << -1 << "65534";
    QTest::newRow("all channels on")
        << "Command17" << input(-1, {}, 1) << "Command15" << 15 << 1 << "";
    QTest::newRow("all channels type K")
        << "Command12" << input(-1, {}, 2) << "Command27" << 8 << 2 << "";
  }
  void writeThenRead() {
    QFETCH(QString, write);
    QFETCH(CommandInput, written);
    QFETCH(QString, read);
    QFETCH(int, readChannel);
    QFETCH(int, position);
    QFETCH(QString, text);
    // findCommand takes a const char*, so the button name from the table is turned into Latin-1
    // bytes.
    const Decoded echo = run(write.toLatin1().constData(), written);
    QCOMPARE(echo.action, Action::Leave);  // a write's echo is only logged
    // Each exchange adds two monitor entries. Two entries here mean the write went out and its
    // echo came back before the read starts.
    QCOMPARE(spine_->monitor.size(), 2);
    const Decoded shown = run(read.toLatin1().constData(), input(readChannel));
    // A non-negative position marks a row whose read selects a list entry. Any other value means
    // the read shows text.
    if (position >= 0) {
      QCOMPARE(shown.action, Action::SelectPosition);
      QCOMPARE(shown.position, position);
    } else {
      QCOMPARE(shown.action, Action::SetText);
      QCOMPARE(shown.text, text);
    }
  }

  void measurementsAreShown() {
    // The value 253 is shown as 25.3, and 0xF800 on the next channel is shown as the error text.
    // 0xFFFB is -5 as a signed 16-bit value, shown as -0.5. 0xBEEF is 48879.
    emulator_->setReg(qv52l::device::RegChannelTemp + 1, 253);
    emulator_->setReg(qv52l::device::RegChannelTemp + 2, 0xF800);
    emulator_->setReg(qv52l::device::RegModuleTemp, 0xFFFB);
    emulator_->setReg(qv52l::device::RegRandomId, 0xBEEF);
    emulator_->setReg(qv52l::device::RegResistance + 9, 10954);
    QCOMPARE(run("Command8", input(1)).text, QStringLiteral("25.3"));
    QCOMPARE(run("Command8", input(2)).text, QStringLiteral("错误"));
    QCOMPARE(run("Command25", input()).text, QStringLiteral("-0.5"));
    QCOMPARE(run("Command58", input()).text, QStringLiteral("48879"));
    QCOMPARE(run("Command11", input(9)).text, QStringLiteral("10954"));
  }

  void resetShowsSuccessAndRestartIsEchoed() {
    // The reset decodes to a message box with the success text. The restart's echo is only logged.
    const Decoded reset = run("Command83", input());
    QCOMPARE(reset.action, Action::ShowMessage);
    QCOMPARE(reset.message.text, QStringLiteral("复位成功"));
    const Decoded restart = run("Command59", input());
    QCOMPARE(restart.action, Action::Leave);
    // Four monitor entries, two per exchange. Index 3 is the received line of the restart, a
    // function 06 frame from station 1 to register 0x25.
    QCOMPARE(spine_->monitor.size(), 4);
    QVERIFY(spine_->monitor[3].startsWith(QStringLiteral("接收: \r\n01 06 00 25")));
  }
};

int main(int argc, char** argv) {
  QTemporaryDir config;
  if (!config.isValid()) return 1;
  // The environment variable is set before the application object exists. Configuration is then
  // looked up under a fresh temporary directory, which lives until main returns.
  qputenv("XDG_CONFIG_HOME", QFile::encodeName(config.path()));
  QCoreApplication app(argc, argv);
  TestDeviceRoundTrip test;
  return QTest::qExec(&test, argc, argv);
}

#include "tst_device_roundtrip.moc"
