// The module emulator seen from the tool's side of a real pseudo-terminal: plain POSIX
// termios on the slave end, frames built with our codec, replies compared byte for byte.

#include "device/register_map.h"
#include "emulator.h"
#include "line_rate.h"
#include "module_registers.h"
#include "protocol/frame_codec.h"
#include "raw_peer.h"
#include "station_list.h"

#include <QTest>

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

using qv52l::Bytes;
using qv52l::emu::Emulator;
using qv52l::emu::EmulatorOptions;
using namespace qv52l::device;
using namespace qv52l::test;

// Both types become meta-types so the data tables can carry them as columns.
Q_DECLARE_METATYPE(EmulatorOptions)
Q_DECLARE_METATYPE(std::optional<qv52l::emu::LineChange>)

namespace {

// Where the tool's end listens for a module: its station, and the pty's rate and stop bits.
struct Listening {
  // The defaults are the emulator's power-up line: station 1, 9600 baud, one stop bit. A
  // default-built Listening is therefore where an unchanged module is heard.
  int station = 1;
  int rate = 9600;
  bool twoStopBits = false;
};

}  // namespace

// Q_DECLARE_METATYPE needs the complete type, so it follows the struct.
Q_DECLARE_METATYPE(Listening)

class TestEmulator : public QObject {
  Q_OBJECT

  std::unique_ptr<Emulator> emulator_;
  // The tool's descriptor on the pty slave, or -1 while no line is open.
  int fd_ = -1;

  // The old tool end is closed first, so a replaced emulator leaves no descriptor on its pty. The
  // line is opened only after start, because the port path exists only once the emulator has
  // started.
  void startEmulator(EmulatorOptions options, speed_t speed = B9600) {
    closeTool();
    emulator_ = std::make_unique<Emulator>(std::move(options));
    std::string error;
    QVERIFY2(emulator_->start(&error), error.c_str());
    fd_ = openLine(emulator_->portPath(), speed);
    QVERIFY(fd_ >= 0);
  }

  void closeTool() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

  void send(const Bytes& bytes) {
    // The whole frame must go out in one write call. A short write fails the test.
    QCOMPARE(::write(fd_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }

  // Sends `request` and checks that exactly `reply` (both without CRC) comes back.
  void exchange(const QString& request, const QString& reply) {
    // frame adds the CRC to the hex text. Comparing hex strings makes a failure print readable
    // bytes. The separate CheckCRC confirms the emulator's own CRC on what arrived.
    send(frame(request));
    const Bytes expected = frame(reply);
    const Bytes received = readBytes(fd_, expected.size());
    QCOMPARE(hexText(received), hexText(expected));
    QVERIFY(qv52l::CheckCRC(received, static_cast<std::int16_t>(received.size())));
  }

 private slots:
  void init() { startEmulator({}); }

  void cleanup() {
    closeTool();
    emulator_.reset();
  }

  void powerUpRegisters() {
    std::set<int> temperatures;
    // Channels 1 to 15 must each power up between 18.0 and 35.0 degrees in tenths (180 to 350).
    // Channel 16 holds the error marker instead.
    for (int n = 0; n < kChannelCount - 1; ++n) {
      const auto tenths = static_cast<std::int16_t>(emulator_->reg(RegChannelTemp + n));
      QVERIFY2(tenths >= 180 && tenths <= 350, qPrintable(QString::number(n)));
      temperatures.insert(tenths);
    }
    // The set drops duplicates. A size of 15 means no two of these channels share a temperature.
    QCOMPARE(temperatures.size(), std::size_t(kChannelCount - 1));
    QCOMPARE(emulator_->reg(RegChannelTemp + 15), std::uint16_t(0xF800));
    const std::set<int> sensorCodes{0x00, 0x01, 0x10, 0x11, 0x12, 0x13, 0x14,
                                    0x15, 0x16, 0x17, 0x23, 0x1E, 0x1F};
    std::set<int> typesUsed;
    for (int n = 0; n < kChannelCount; ++n) {
      QVERIFY(sensorCodes.contains(emulator_->reg(RegSensorType + n)));
      typesUsed.insert(emulator_->reg(RegSensorType + n));
      QVERIFY(emulator_->reg(RegChannelEnable + n) <= 1);
      // K and B must be at least 1, and offsets must fit a signed byte, -128 to 127.
      QVERIFY(emulator_->reg(RegKValue + n) >= 1);
      QVERIFY(emulator_->reg(RegBValue + n) >= 1);
      const auto offset = static_cast<std::int16_t>(emulator_->reg(RegOffset + n));
      QVERIFY(offset >= -128 && offset <= 127);
    }
    // More than two distinct sensor codes must appear across the 16 channels.
    QVERIFY(typesUsed.size() > 2);
    QCOMPARE(emulator_->reg(RegStationAddr), std::uint16_t(1));
    // Rate code 5 is the power-up rate, which lineChange_data treats as 9600.
    QCOMPARE(emulator_->reg(RegBaudRate), std::uint16_t(5));
    QCOMPARE(emulator_->reg(RegParity), std::uint16_t(0));
    QCOMPARE(emulator_->reg(RegStopBits), std::uint16_t(0));
  }

  void answers_data() {
    QTest::addColumn<Presets>("presets");
    QTest::addColumn<QString>("request");
    QTest::addColumn<QString>("reply");
    // XOR with 0x0101 flips the low bit of each byte. The wrong values differ from the real
    // trigger values in both bytes.
    const QString restart = word(kRestartValue);
    const QString reset = word(kResetCommValue);
    const QString wrongRestart = word(kRestartValue ^ 0x0101U);
    const QString wrongReset = word(kResetCommValue ^ 0x0101U);

    // CH1's temperature register is 0x28. 250 is 0x00FA, so the reply's two data bytes are 00 FA.
    QTest::newRow("temperature CH1") << Presets{{RegChannelTemp, 250}} << "01 03 00 28 00 01"
                                     << "01 03 02 00 FA";
    // 0x37 is 0x28 + 15, CH16, which holds the error marker from power-up.
    QTest::newRow("error marker CH16 at power-up") << Presets{} << "01 03 00 37 00 01"
                                                   << "01 03 02 F8 00";
    // The CH13 offset sits at register 0x0200. 0xFF80 is -128.
    QTest::newRow("offset CH13 across the 0x0200 boundary")
        << Presets{{RegOffset + 12, 0xFF80}} << "01 03 02 00 00 01"
        << "01 03 02 FF 80";
    QTest::newRow("K CH16, the last K register")
        << Presets{{RegKValue + 15, 0xFFFF}} << "01 03 06 13 00 01"
        << "01 03 02 FF FF";
    // A request to station 0 is answered with the module's own station byte, 01.
    QTest::newRow("station 0 gets the own station byte")
        << Presets{{RegChannelTemp + 1, 0x0123}} << "00 03 00 29 00 01"
        << "01 03 02 01 23";
    QTest::newRow("auto-detect probe")
        << Presets{{0, 0x0102}, {1, 0x0304}, {2, 0x0506}, {3, 0x0708}, {4, 0x090A}}
        << "00 03 00 00 00 05"
        << "01 03 0A 01 02 03 04 05 06 07 08 09 0A";
    // Registers 0x1E to 0x23 read as one block: station 1, rate code 5, module temperature 0xFFF6,
    // random ID, stop bits 2, parity 0. This gives 6 registers, 12 data bytes.
    QTest::newRow("module block in one read")
        << Presets{{RegModuleTemp, 0xFFF6}, {RegRandomId, 0xBEEF}, {RegStopBits, 2}}
        << "01 03 00 1E 00 06"
        << "01 03 0C 00 01 00 05 FF F6 BE EF 00 02 00 00";

    // Each refusal sets bit 0x80 on the function code and carries one Modbus exception code: 01
    // for an unsupported function, 02 for an address that is unmapped, read-only or runs past its
    // block, and 03 for a bad count or value.
    QTest::newRow("function 04") << Presets{} << "01 04 00 28 00 01"
                                 << "01 84 01";
    QTest::newRow("function 05") << Presets{} << "01 05 00 28 FF 00"
                                 << "01 85 01";
    QTest::newRow("unmapped register") << Presets{} << "01 03 00 24 00 01"
                                       << "01 83 02";
    // Two registers from 0x37 run from CH16 into 0x38, outside the temperature block.
    QTest::newRow("range running off a block") << Presets{} << "01 03 00 37 00 02"
                                               << "01 83 02";
    // Register 0x25 takes the restart value on write but refuses reads.
    QTest::newRow("read of the restart trigger") << Presets{} << "01 03 00 25 00 01"
                                                 << "01 83 02";
    // Counts of 0 and 126 get 03, the quantity code, not an address error.
    QTest::newRow("count 0") << Presets{} << "01 03 00 28 00 00"
                             << "01 83 03";
    QTest::newRow("count 126") << Presets{} << "01 03 00 00 00 7E"
                               << "01 83 03";
    QTest::newRow("write to a temperature") << Presets{} << "01 06 00 28 00 10"
                                            << "01 86 02";
    QTest::newRow("write to the random ID") << Presets{} << "01 06 00 21 12 34"
                                            << "01 86 02";
    QTest::newRow("write to a resistance") << Presets{} << "01 06 06 68 00 01"
                                           << "01 86 02";
    QTest::newRow("write to an unmapped register") << Presets{} << "01 06 00 24 00 01"
                                                   << "01 86 02";
    QTest::newRow("wrong restart value")
        << Presets{} << "01 06 00 25 " + wrongRestart << "01 86 03";
    QTest::newRow("wrong reset value") << Presets{} << "01 06 01 09 " + wrongReset << "01 86 03";
    // Station values 0 and 248 fall outside 1 to 247, as in the station-list tests, so both writes
    // get 03.
    QTest::newRow("station address 0") << Presets{} << "01 06 00 1E 00 00"
                                       << "01 86 03";
    QTest::newRow("station address 248") << Presets{} << "01 06 00 1E 00 F8"
                                         << "01 86 03";
    QTest::newRow("restart echoes")
        << Presets{} << "01 06 00 25 " + restart << "01 06 00 25 " + restart;
    QTest::newRow("write multiple onto temperatures") << Presets{} << "01 10 00 28 00 01 02 00 05"
                                                      << "01 90 02";
    // Two registers need a byte count of 4. A count of 2 is refused with 03.
    QTest::newRow("write multiple with a wrong byte count")
        << Presets{} << "01 10 00 DC 00 02 02 00 01"
        << "01 90 03";
  }
  void answers() {
    QFETCH(Presets, presets);
    QFETCH(QString, request);
    QFETCH(QString, reply);
    // Presets hold register address and value pairs. They are written straight into the emulator's
    // registers, not over the line.
    for (const auto& [address, value] : presets) {
      emulator_->setReg(address, static_cast<std::uint16_t>(value));
    }
    exchange(request, reply);
    // Every row, refusal or not, must produce exactly one reply and no rejected frame.
    QCOMPARE(emulator_->repliesSent(), 1);
    QCOMPARE(emulator_->badFrames(), 0);
  }

  void writeSingle_data() {
    QTest::addColumn<int>("address");
    QTest::addColumn<int>("value");
    QTest::newRow("sensor type CH3") << RegSensorType + 2 << 0x23;
    QTest::newRow("offset CH13") << RegOffset + 12 << 0xFF80;
    QTest::newRow("enable CH16") << RegChannelEnable + 15 << 0;
    QTest::newRow("B CH1") << RegBValue + 0 << 0x8000;
    QTest::newRow("K CH16") << RegKValue + 15 << 0x1170;
    QTest::newRow("rate code") << int(RegBaudRate) << 11;
    QTest::newRow("stop bits") << int(RegStopBits) << 2;
    QTest::newRow("parity") << int(RegParity) << 1;
  }
  void writeSingle() {
    QFETCH(int, address);
    QFETCH(int, value);
    const QString request =
        QStringLiteral("01 06 ") + word(unsigned(address)) + ' ' + word(unsigned(value));
    // A function 06 write is answered by an echo equal to the request. The value is then checked
    // in the register and by a function 03 read.
    exchange(request, request);
    QCOMPARE(emulator_->reg(address), std::uint16_t(value));
    exchange("01 03 " + word(unsigned(address)) + " 00 01", "01 03 02 " + word(unsigned(value)));
  }

  void writeMultiple_data() {
    QTest::addColumn<int>("base");
    QTest::addColumn<int>("value");
    QTest::newRow("K all channels") << int(RegKValue) << 0x0064;
    QTest::newRow("B all channels") << int(RegBValue) << 0xFFFF;
    QTest::newRow("enable all channels") << int(RegChannelEnable) << 0;
    QTest::newRow("sensor type all channels") << int(RegSensorType) << 0x1F;
  }
  void writeMultiple() {
    QFETCH(int, base);
    QFETCH(int, value);
    // Quantity 0x0010 is 16 registers, and byte count 0x20 is their 32 bytes. The function 10
    // reply echoes only the start address and quantity.
    QString request = "01 10 " + word(unsigned(base)) + " 00 10 20";
    for (int n = 0; n < kChannelCount; ++n) request += ' ' + word(unsigned(value));
    exchange(request, "01 10 " + word(unsigned(base)) + " 00 10");
    for (int n = 0; n < kChannelCount; ++n)
      QCOMPARE(emulator_->reg(base + n), std::uint16_t(value));
    // Reading the last of the 16 channels, at base + 15, shows the whole range was written.
    exchange("01 03 " + word(unsigned(base + 15)) + " 00 01", "01 03 02 " + word(unsigned(value)));
  }

  void stationChangeTakesEffectAfterItsEcho() {
    // The echo of the station change still comes from station 1, so the change is only in force
    // after its echo.
    exchange("01 06 00 1E 00 05", "01 06 00 1E 00 05");
    send(frame("01 03 00 28 00 01"));
    // A read to the old station 1 is counted but gets no reply. QTRY waits for the count, because
    // nothing arrives on the line to wait for.
    QTRY_COMPARE(emulator_->requestsSeen(), 2);
    emulator_->setReg(RegChannelTemp, 0x0111);
    exchange("05 03 00 28 00 01", "05 03 02 01 11");
    // A station 0 read is answered with the module's new station byte, 05. That makes three
    // replies: the echo and two reads.
    exchange("00 03 00 28 00 01", "05 03 02 01 11");
    QCOMPARE(emulator_->repliesSent(), 3);
  }

  void resetRestoresLineSettingsAfterItsEcho() {
    emulator_->setReg(RegStationAddr, 7);
    emulator_->setReg(RegBaudRate, 9);
    emulator_->setReg(RegParity, 2);
    emulator_->setReg(RegStopBits, 2);
    // The reset is addressed to station 7 and its echo comes from station 7. After that, station,
    // rate code, parity and stop bits are back at 1, 5, 0 and 0.
    const QString request = "07 06 01 09 " + word(kResetCommValue);
    exchange(request, request);
    QCOMPARE(emulator_->reg(RegStationAddr), std::uint16_t(1));
    QCOMPARE(emulator_->reg(RegBaudRate), std::uint16_t(5));
    QCOMPARE(emulator_->reg(RegParity), std::uint16_t(0));
    QCOMPARE(emulator_->reg(RegStopBits), std::uint16_t(0));
    // The read at station 1 and 9600 answers, and shows station 1 and rate code 5.
    exchange("01 03 00 1E 00 02", "01 03 04 00 01 00 05");
  }

  // Both frames in one write: the ignored request must not swallow the next one.
  void otherStationIsSilent() {
    emulator_->setReg(RegChannelTemp + 1, 0x00C8);
    Bytes both = frame("02 03 00 28 00 01");
    const Bytes own = frame("01 03 00 29 00 01");
    both.insert(both.end(), own.begin(), own.end());
    send(both);
    const Bytes expected = frame("01 03 02 00 C8");
    QCOMPARE(hexText(readBytes(fd_, expected.size())), hexText(expected));
    // Both frames count as requests, but only the station 1 frame gets a reply.
    QCOMPARE(emulator_->requestsSeen(), 2);
    QCOMPARE(emulator_->repliesSent(), 1);
  }

  void rejectedFramesAreCounted_data() {
    QTest::addColumn<QString>("bytes");
    QTest::newRow("bad CRC") << "01 03 00 28 00 01 04 03";
    QTest::newRow("CRC bytes swapped") << "01 03 00 28 00 01 02 04";
    QTest::newRow("truncated") << "01 03 00 28";
    QTest::newRow("byte count beyond the largest frame") << "01 10 00 DC 00 7F FE 00 01 02 03";
  }
  // Each row must raise the bad-frame count by one and count no request. The valid read that
  // follows must still be answered, so the rejected bytes do not stall the next frame.
  void rejectedFramesAreCounted() {
    QFETCH(QString, bytes);
    send(*qv52l::GetByteArrForHexString(bytes.toStdString(), " "));
    // QTRY waits because the count may not have changed by the time the write returns.
    QTRY_COMPARE(emulator_->badFrames(), 1);
    QCOMPARE(emulator_->requestsSeen(), 0);
    exchange("01 03 00 37 00 01", "01 03 02 F8 00");
    QCOMPARE(emulator_->badFrames(), 1);
  }

  void answersOnlyAtItsRate() {
    EmulatorOptions options;
    options.onlyAtBaud = 19200;
    startEmulator(options, B9600);
    emulator_->setReg(RegChannelTemp, 0x0101);
    emulator_->setReg(RegChannelTemp + 1, 0x0202);
    send(frame("01 03 00 28 00 01"));
    // The request sent at 9600 is counted but not answered, because the module only answers at
    // 19200.
    QTRY_COMPARE(emulator_->requestsSeen(), 1);
    QVERIFY(setSpeed(fd_, B19200));
    exchange("01 03 00 29 00 01", "01 03 02 02 02");
    QVERIFY(setSpeed(fd_, B38400));
    send(frame("01 03 00 28 00 01"));
    // At 38400 the request is again counted but unanswered. Only the 19200 exchange produced a
    // reply.
    QTRY_COMPARE(emulator_->requestsSeen(), 3);
    QCOMPARE(emulator_->repliesSent(), 1);
  }

  void closeLineFailsTheToolsEnd() {
    // After closeLine the port path is empty. The tool's end sees a hangup or error within the
    // reply timeout, and its writes fail with EIO.
    emulator_->closeLine();
    QVERIFY(emulator_->portPath().empty());
    pollfd ready{fd_, POLLIN | POLLOUT, 0};
    QCOMPARE(::poll(&ready, 1, kReplyTimeoutMs), 1);
    QVERIFY(ready.revents & (POLLHUP | POLLERR));
    const std::uint8_t byte = 0x01;
    QCOMPARE(::write(fd_, &byte, 1), ssize_t(-1));
    QCOMPARE(errno, EIO);
    emulator_->injectRaw("\x01");  // no line: nothing to write to, no crash

    closeTool();
    std::string error;
    // Starting again opens a new pty. The tool reopens at the new path and is answered normally.
    QVERIFY2(emulator_->start(&error), error.c_str());
    fd_ = openLine(emulator_->portPath(), B9600);
    QVERIFY(fd_ >= 0);
    exchange("01 03 00 37 00 01", "01 03 02 F8 00");
  }

  // A stopped module keeps its line but never answers what was sent meanwhile.
  void stopKeepsTheLineAndDropsWhatCameMeanwhile() {
    emulator_->stop();
    send(frame("01 03 00 28 00 01"));
    pollfd ready{fd_, POLLOUT, 0};
    // A zero timeout only reads the current state: the line is still writable and not hung up
    // while the module is stopped.
    QCOMPARE(::poll(&ready, 1, 0), 1);
    QCOMPARE(ready.revents & (POLLHUP | POLLERR), 0);
    QVERIFY(emulator_->start());
    exchange("01 03 00 37 00 01", "01 03 02 F8 00");
    // Only the request after start is counted. The one sent while stopped was dropped, not queued.
    QCOMPARE(emulator_->requestsSeen(), 1);
  }

  void injectRawReachesTheTool() {
    // The string is built with an explicit length of 4, so the embedded 0x00 byte is kept.
    const std::string noise("\x55\x00\xAA\x01", 4);
    emulator_->injectRaw(noise);
    const Bytes received = readBytes(fd_, noise.size());
    QCOMPARE(hexText(received), QStringLiteral("55 00 AA 01"));
  }

  void driftStaysNearPowerUpValues() {
    EmulatorOptions options;
    options.drift = true;
    startEmulator(options);
    const auto moved = [this] {
      for (int n = 0; n < kChannelCount - 1; ++n) {
        if (emulator_->reg(RegChannelTemp + n) != qv52l::emu::powerUpTemperature(n)) return true;
      }
      return false;
    };
    // Waits up to 20 seconds for any of channels 1 to 15 to leave its power-up value.
    QTRY_VERIFY_WITH_TIMEOUT(moved(), 20000);
    for (int n = 0; n < kChannelCount - 1; ++n) {
      const int tenths = static_cast<std::int16_t>(emulator_->reg(RegChannelTemp + n));
      // After drifting, each channel must stay within 15 tenths of its power-up value. The error
      // marker on CH16 must not drift.
      QVERIFY(std::abs(tenths - qv52l::emu::powerUpTemperature(n)) <= 15);
    }
    QCOMPARE(emulator_->reg(RegChannelTemp + 15), std::uint16_t(0xF800));
  }

  // The reply may not come before request and reply would have crossed the line: 8 + 37
  // characters of 10 bits (11 with two stop bits) at the rate the tool set.
  void wireTimeHoldsTheReply_data() {
    QTest::addColumn<int>("rate");
    QTest::addColumn<bool>("twoStopBits");
    QTest::newRow("9600") << 9600 << false;
    QTest::newRow("4800") << 4800 << false;
    QTest::newRow("9600, two stop bits") << 9600 << true;
  }
  void wireTimeHoldsTheReply() {
    QFETCH(int, rate);
    QFETCH(bool, twoStopBits);
    EmulatorOptions options;
    options.wireTime = true;
    startEmulator(options);
    QVERIFY(setSpeed(fd_, *qv52l::emu::speedConstant(rate), twoStopBits));
    const Bytes request = frame("01 03 00 28 00 10");
    // A 16-register reply has 3 header bytes, 32 data bytes and 2 CRC bytes, 37 in all.
    const std::size_t replySize = 3 + 2 * 16 + 2;
    // For example, at 9600 with one stop bit: (8 + 37) × 10 × 1e9 / 9600 = 46,875,000 ns, about
    // 46.9 ms. At 4800 it is 93.75 ms, and with two stop bits at 9600 it is about 51.6 ms.
    const auto wire = std::chrono::nanoseconds((request.size() + replySize) *
                                               (twoStopBits ? 11 : 10) * 1'000'000'000LL / rate);
    // Taken before the write: the request cannot arrive earlier.
    const auto sent = std::chrono::steady_clock::now();
    send(request);
    const Bytes received = readBytes(fd_, replySize, kReplyTimeoutMs, 0);
    const auto took = std::chrono::steady_clock::now() - sent;
    QCOMPARE(received.size(), replySize);
    QVERIFY(qv52l::CheckCRC(received, static_cast<std::int16_t>(received.size())));
    QVERIFY2(
        took >= wire,
        qPrintable(QStringLiteral("reply after %1 us, wire time %2 us")
                       .arg(std::chrono::duration_cast<std::chrono::microseconds>(took).count())
                       .arg(std::chrono::duration_cast<std::chrono::microseconds>(wire).count())));
  }

  // Frames for three modules in one write, the first module's address not the lowest:
  // each answers its own with its own registers, in order, and nothing else answers.
  void modulesAnswerTheirOwnAddresses() {
    EmulatorOptions options;
    options.stations = {7, 2, 30};
    startEmulator(options);
    QCOMPARE(emulator_->moduleCount(), 3);
    for (int m = 0; m < 3; ++m) {
      QCOMPARE(emulator_->moduleReg(m, RegStationAddr),
               std::uint16_t(options.stations[std::size_t(m)]));
      // Each module's CH1 temperature is set to 0x0100 plus its index, so a reply shows which
      // module sent it.
      emulator_->setModuleReg(m, RegChannelTemp, std::uint16_t(0x0100 + m));
    }
    QVERIFY(emulator_->moduleReg(0, RegRandomId) != emulator_->moduleReg(1, RegRandomId));
    QVERIFY(emulator_->moduleReg(1, RegRandomId) != emulator_->moduleReg(2, RegRandomId));
    // reg without a module index reads module 0, here station 7.
    QCOMPARE(emulator_->reg(RegChannelTemp), std::uint16_t(0x0100));

    // No module has station 5, so its empty reply adds nothing to the expected bytes. Station 30
    // (0x1E) is asked for its random ID. The replies must come back in request order.
    const std::vector<std::pair<QString, QString>> exchanges{
        {"02 03 00 28 00 01", "02 03 02 01 01"},
        {"05 03 00 28 00 01", ""},
        {"1E 03 00 21 00 01", "1E 03 02 " + word(emulator_->moduleReg(2, RegRandomId))},
        {"07 03 00 28 00 01", "07 03 02 01 00"}};
    Bytes requests;
    Bytes expected;
    for (const auto& [request, reply] : exchanges) {
      const Bytes bytes = frame(request);
      requests.insert(requests.end(), bytes.begin(), bytes.end());
      if (reply.isEmpty()) continue;
      const Bytes answer = frame(reply);
      expected.insert(expected.end(), answer.begin(), answer.end());
    }
    send(requests);
    QCOMPARE(hexText(readBytes(fd_, expected.size())), hexText(expected));
    QCOMPARE(emulator_->requestsSeen(), 4);
    // Four requests are counted and three replies sent, the station 5 read being the one left
    // unanswered.
    QCOMPARE(emulator_->repliesSent(), 3);
    QCOMPARE(emulator_->badFrames(), 0);
  }

  void badFrameForAnotherModuleIsCounted() {
    EmulatorOptions options;
    options.stations = {1, 2};
    startEmulator(options);
    Bytes request = frame("02 03 00 28 00 01");
    // Flipping a bit in the last CRC byte makes the station 2 frame fail its check.
    request.back() ^= 0x40;
    send(request);
    QTRY_COMPARE(emulator_->badFrames(), 1);
    // The bad frame is not counted as a request. A valid frame to the same station is still
    // answered afterwards.
    QCOMPARE(emulator_->requestsSeen(), 0);
    exchange("02 03 00 37 00 01", "02 03 02 F8 00");
  }

  // Modules that answer one request all serve it and transmit at once: the tool gets one
  // garbled frame of the reply's length whose CRC fails.
  void answeringTogetherCollides_data() {
    QTest::addColumn<QString>("request");
    QTest::addColumn<int>("replySize");
    QTest::addColumn<bool>("sameAddress");
    // Reply sizes: a one-register read is 7 bytes, an exception 5, and a write echo 8.
    QTest::newRow("read at station 0") << "00 03 00 28 00 01" << 7 << false;
    QTest::newRow("refused read at station 0") << "00 03 00 24 00 01" << 5 << false;
    QTest::newRow("write at station 0")
        << "00 06 " + word(RegSensorType + 3) + " 00 17" << 8 << false;
    QTest::newRow("two modules at one address")
        << "01 06 " + word(RegSensorType + 3) + " 00 17" << 8 << true;
  }
  void answeringTogetherCollides() {
    QFETCH(QString, request);
    QFETCH(int, replySize);
    QFETCH(bool, sameAddress);
    EmulatorOptions options;
    options.stations = {1, 2};
    startEmulator(options);
    emulator_->setModuleReg(0, RegChannelTemp, 0x1234);
    emulator_->setModuleReg(1, RegChannelTemp, 0x4321);
    // Moving module 1 to station 1 makes both modules answer the same unicast write.
    if (sameAddress) emulator_->setModuleReg(1, RegStationAddr, 1);
    send(frame(request));
    const Bytes received = readBytes(fd_, std::size_t(replySize));
    QCOMPARE(int(received.size()), replySize);
    QVERIFY2(!qv52l::CheckCRC(received, static_cast<std::int16_t>(received.size())),
             qPrintable(hexText(received)));
    // Colliding answers count as a single reply on the line.
    QCOMPARE(emulator_->repliesSent(), 1);
    // Only the write rows contain " 06 ". For them both modules must have applied the write, even
    // though the tool got garbage.
    if (request.contains(" 06 ")) {
      QCOMPARE(emulator_->moduleReg(0, RegSensorType + 3), std::uint16_t(0x17));
      QCOMPARE(emulator_->moduleReg(1, RegSensorType + 3), std::uint16_t(0x17));
    }
  }

  void stationChangeMovesOneModule() {
    EmulatorOptions options;
    options.stations = {1, 2};
    startEmulator(options);
    emulator_->setModuleReg(0, RegChannelTemp, 0x0111);
    emulator_->setModuleReg(1, RegChannelTemp, 0x0222);
    // Only module 1, formerly station 2, moves to station 7. Module 0 keeps station 1.
    exchange("02 06 00 1E 00 07", "02 06 00 1E 00 07");
    QCOMPARE(emulator_->moduleReg(1, RegStationAddr), std::uint16_t(7));
    QCOMPARE(emulator_->moduleReg(0, RegStationAddr), std::uint16_t(1));
    exchange("07 03 00 28 00 01", "07 03 02 02 22");
    exchange("01 03 00 28 00 01", "01 03 02 01 11");
    send(frame("02 03 00 28 00 01"));
    // A read at station 2 is now counted but unanswered. The four replies are the echo and three
    // reads.
    QTRY_COMPARE(emulator_->requestsSeen(), 4);
    exchange("01 03 00 1E 00 01", "01 03 02 00 01");
    QCOMPARE(emulator_->repliesSent(), 4);
  }

  void longestRead_data() {
    QTest::addColumn<QString>("request");
    QTest::addColumn<QString>("reply");
    QString sixteen = "01 03 20";
    // The expected reply holds 16 registers from 0x0604, each holding 10000 plus its index.
    for (int n = 0; n < kChannelCount; ++n) sixteen += ' ' + word(unsigned(10000 + n));
    QTest::newRow("16 registers served") << "01 03 06 04 00 10" << sixteen;
    // Both ranges also run off their block: the quantity is refused first.
    QTest::newRow("17 registers refused") << "01 03 06 04 00 11"
                                          << "01 83 03";
    // A station 0 read of 17 registers is refused with 03 too, and the refusal carries the
    // module's own station byte, 01.
    QTest::newRow("at station 0 too") << "00 03 00 28 00 11"
                                      << "01 83 03";
  }
  void longestRead() {
    QFETCH(QString, request);
    QFETCH(QString, reply);
    EmulatorOptions options;
    // With maxReadCount set to 16, a read of 16 registers is served and a read of 17 is refused.
    options.maxReadCount = 16;
    startEmulator(options);
    exchange(request, reply);
  }

  // Reads `address` at `at`; true when the module answers there with `value`, false
  // when nothing comes. Anything else fails the test.
  bool heardAt(const Listening& at, int address, int value) {
    if (!setSpeed(fd_, *qv52l::emu::speedConstant(at.rate), at.twoStopBits)) {
      qWarning("cannot set the pty");
      return false;
    }
    // word gives two bytes as "HH LL". Dropping the first three characters leaves the one-byte
    // station, so 7 becomes "07".
    const QString station = word(unsigned(at.station)).mid(3);
    const int seen = emulator_->requestsSeen();
    send(frame(station + " 03 " + word(unsigned(address)) + " 00 01"));
    const Bytes expected = frame(station + " 03 02 " + word(unsigned(value)));
    // A reply goes out right after the request is counted: once it is, a short wait tells.
    if (!QTest::qWaitFor([&] { return emulator_->requestsSeen() > seen; }, kReplyTimeoutMs)) {
      qWarning("the request never arrived");
      return false;
    }
    // A short 500 ms read is enough, since the request has already been counted. An empty result
    // means the module stayed silent at these settings.
    const Bytes received = readBytes(fd_, expected.size(), 500);
    if (!received.empty() && received != expected) {
      qWarning("unexpected reply %s", qPrintable(hexText(received)));
    }
    return received == expected;
  }

  // A write of a station or line setting, then where the module is heard: at its old
  // settings (station 1, 9600, one stop bit) and at the new ones, before and after a
  // restart. Without a mode the station moves at once and line settings are not checked;
  // a pty keeps no parity, so parity is never compared there.
  void lineChange_data() {
    using qv52l::emu::LineChange;
    using Mode = std::optional<LineChange>;
    QTest::addColumn<Mode>("mode");
    QTest::addColumn<int>("address");
    QTest::addColumn<int>("value");
    QTest::addColumn<Listening>("changed");
    QTest::addColumn<bool>("oldBeforeRestart");
    QTest::addColumn<bool>("newBeforeRestart");
    QTest::addColumn<bool>("oldAfterRestart");
    QTest::addColumn<bool>("newAfterRestart");
    const Listening station7{7, 9600, false};
    const Listening at19200{1, 19200, false};
    const Listening twoStop{1, 9600, true};
    const Listening same{};
    const int station = RegStationAddr;
    const int rate = RegBaudRate;
    const int stop = RegStopBits;
    const int parity = RegParity;
    QTest::newRow("no mode: station")
        << Mode{} << station << 7 << station7 << false << true << false << true;
    // Without a mode, line settings are not checked. The module is then heard both at 9600 and at
    // 19200.
    QTest::newRow("no mode: rate only stored")
        << Mode{} << rate << 6 << at19200 << true << true << true << true;
    QTest::newRow("now: station") << Mode{LineChange::Now} << station << 7 << station7 << false
                                  << true << false << true;
    QTest::newRow("now: rate") << Mode{LineChange::Now} << rate << 6 << at19200 << false << true
                               << false << true;
    QTest::newRow("now: two stop bits")
        << Mode{LineChange::Now} << stop << 2 << twoStop << false << true << false << true;
    QTest::newRow("now: parity on a pty")
        << Mode{LineChange::Now} << parity << 1 << same << true << true << true << true;
    QTest::newRow("restart: station")
        << Mode{LineChange::Restart} << station << 7 << station7 << true << false << false << true;
    QTest::newRow("restart: rate")
        << Mode{LineChange::Restart} << rate << 6 << at19200 << true << false << false << true;
    QTest::newRow("restart: 1.5 stop bits")
        << Mode{LineChange::Restart} << stop << 1 << twoStop << true << false << false << true;
  }
  // The write's echo comes at the old settings. The module is then probed at the old and the new
  // settings, restarted where it was last heard, and probed at both again.
  void lineChange() {
    QFETCH(std::optional<qv52l::emu::LineChange>, mode);
    QFETCH(int, address);
    QFETCH(int, value);
    QFETCH(Listening, changed);
    QFETCH(bool, oldBeforeRestart);
    QFETCH(bool, newBeforeRestart);
    QFETCH(bool, oldAfterRestart);
    QFETCH(bool, newAfterRestart);
    EmulatorOptions options;
    options.lineChange = mode;
    startEmulator(options);
    const QString write = "01 06 " + word(unsigned(address)) + ' ' + word(unsigned(value));
    exchange(write, write);
    QCOMPARE(emulator_->reg(address), std::uint16_t(value));
    const Listening old{};
    QCOMPARE(heardAt(old, address, value), oldBeforeRestart);
    QCOMPARE(heardAt(changed, address, value), newBeforeRestart);

    // The restart must be sent where the module currently answers: the new settings if it was
    // heard there before the restart, otherwise the old ones.
    const Listening current = newBeforeRestart ? changed : old;
    QVERIFY(setSpeed(fd_, *qv52l::emu::speedConstant(current.rate), current.twoStopBits));
    const QString restart =
        word(unsigned(current.station)).mid(3) + " 06 00 25 " + word(kRestartValue);
    exchange(restart, restart);
    QCOMPARE(heardAt(old, address, value), oldAfterRestart);
    QCOMPARE(heardAt(changed, address, value), newAfterRestart);
  }

  // Modules on one line each keep their own rate: a broadcast read at one rate reaches
  // only the module set to it, which then answers alone, ungarbled.
  void modulesAtOtherRatesStayQuiet() {
    EmulatorOptions options;
    options.stations = {1, 2};
    options.lineChange = qv52l::emu::LineChange::Now;
    startEmulator(options);
    // Module 1, at station 2, gets rate code 6, which lineChange_data treats as 19200. With the
    // Now mode it moves at once.
    exchange("02 06 00 1F 00 06", "02 06 00 1F 00 06");
    // At 9600 only station 1 hears the station 0 read. Its reply arrives alone and ungarbled.
    exchange("00 03 00 1E 00 01", "01 03 02 00 01");
    QVERIFY(setSpeed(fd_, B19200));
    exchange("00 03 00 1E 00 01", "02 03 02 00 02");
    QVERIFY(setSpeed(fd_, B38400));
    send(frame("00 03 00 1E 00 01"));
    // At 38400 no module is set to the rate, so nothing at all arrives.
    QCOMPARE(readBytes(fd_, 0).size(), std::size_t(0));
  }

  // A communication reset is the way back to a module: its settings are in force from
  // its echo on, even where others wait for a restart.
  void resetTakesEffectAtOnceWhateverTheMode() {
    EmulatorOptions options;
    options.lineChange = qv52l::emu::LineChange::Restart;
    startEmulator(options);
    // In Restart mode each change waits for a restart. The first restart moves the module to
    // station 7, and the rate write at 7 then waits for the next one.
    exchange("01 06 00 1E 00 07", "01 06 00 1E 00 07");
    exchange("01 06 00 25 " + word(kRestartValue), "01 06 00 25 " + word(kRestartValue));
    exchange("07 06 00 1F 00 06", "07 06 00 1F 00 06");
    // The reset at station 7 puts station 1 and rate code 5 in force from its echo on, without a
    // restart.
    exchange("07 06 01 09 " + word(kResetCommValue), "07 06 01 09 " + word(kResetCommValue));
    exchange("01 03 00 1E 00 02", "01 03 04 00 01 00 05");
  }

  void stationLists_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<std::vector<int>>("stations");
    QTest::addColumn<QString>("shown");
    QTest::newRow("one") << "5" << std::vector<int>{5} << "5";
    QTest::newRow("range") << "1-4" << std::vector<int>{1, 2, 3, 4} << "1-4";
    // The text form joins items with ", ". Stations are kept in their given order, so "247-247,1"
    // stays 247 then 1, and a one-station range is shown as that single number.
    QTest::newRow("range and one") << "1-3,15" << std::vector<int>{1, 2, 3, 15} << "1-3, 15";
    QTest::newRow("the whole span") << "247-247,1" << std::vector<int>{247, 1} << "247, 1";
    // Each of these is refused: stations outside 1 to 247, a reversed range, an empty item, a
    // dangling dash, a double range, letters, a space after the comma, and empty text.
    for (const char* bad :
         {"0", "248", "1-248", "5-3", "1,,2", "1-", "-3", "", "a", "1-2-3", "1, 2"}) {
      QTest::newRow(bad) << bad << std::vector<int>{} << "";
    }
  }
  void stationLists() {
    QFETCH(QString, text);
    QFETCH(std::vector<int>, stations);
    QFETCH(QString, shown);
    const auto parsed = qv52l::emu::parseStationList(text.toStdString());
    // An empty expected list marks a row whose text must not parse.
    QCOMPARE(parsed.has_value(), !stations.empty());
    if (!parsed) return;
    QCOMPARE(*parsed, stations);
    QCOMPARE(QString::fromStdString(qv52l::emu::stationListText(*parsed)), shown);
  }

  // Thirty modules from one list: each answers its own address with the ID its station
  // gives it.
  void thirtyModulesWithTheirOwnIds() {
    EmulatorOptions options;
    options.stations = *qv52l::emu::parseStationList("1-30");
    startEmulator(options);
    QCOMPARE(emulator_->moduleCount(), 30);
    std::set<int> ids;
    // The set holds 30 entries only if all 30 IDs differ.
    for (int m = 0; m < 30; ++m) ids.insert(emulator_->moduleReg(m, RegRandomId));
    QCOMPARE(ids.size(), std::size_t(30));
    for (const int station : {1, 16, 30}) {
      const QString address = word(unsigned(station)).mid(3);
      exchange(address + " 03 00 21 00 01",
               address + " 03 02 " + word(qv52l::emu::powerUpId(station)));
    }
    // The ID for station 1 is a fixed value, not one drawn anew on each start.
    QCOMPARE(qv52l::emu::powerUpId(1), std::uint16_t(0x5201));
  }

  // The module fresh from the factory answers at station 1 with its own ID, and collides
  // with a listed module there.
  void newModule_data() {
    QTest::addColumn<std::vector<int>>("stations");
    QTest::addColumn<int>("modules");
    QTest::addColumn<bool>("collides");
    QTest::newRow("alone") << std::vector<int>{} << 1 << false;
    QTest::newRow("beside stations 2-3") << std::vector<int>{2, 3} << 3 << false;
    QTest::newRow("beside a listed station 1") << std::vector<int>{1, 2} << 3 << true;
  }
  void newModule() {
    QFETCH(std::vector<int>, stations);
    QFETCH(int, modules);
    QFETCH(bool, collides);
    EmulatorOptions options;
    options.stations = stations;
    options.newModule = true;
    startEmulator(options);
    QCOMPARE(emulator_->moduleCount(), modules);
    // The new module is last in the module list, after the listed stations.
    const int last = modules - 1;
    QCOMPARE(emulator_->moduleReg(last, RegRandomId), qv52l::emu::kNewModuleId);
    QCOMPARE(emulator_->moduleReg(last, RegStationAddr), std::uint16_t(1));
    QCOMPARE(emulator_->moduleReg(last, RegBaudRate), std::uint16_t(5));
    if (!collides) {
      exchange("01 03 00 21 00 01", "01 03 02 " + word(qv52l::emu::kNewModuleId));
      return;
    }
    send(frame("01 03 00 21 00 01"));
    // Seven bytes is the length of a one-register read reply. With two modules at station 1 those
    // bytes are garbled and fail the CRC.
    const Bytes received = readBytes(fd_, 7);
    QCOMPARE(received.size(), std::size_t(7));
    QVERIFY(!qv52l::CheckCRC(received, 7));
  }

  // What a temperature read shows: the stored value, plus the offset when the module
  // applies it, spread by up to the noise either way, every value of the spread coming
  // up. The error marker stays as it is and the stored values never move.
  void readings_data() {
    QTest::addColumn<bool>("offsetApplies");
    QTest::addColumn<int>("noise");
    QTest::newRow("as stored") << false << 0;
    QTest::newRow("offset applied") << true << 0;
    QTest::newRow("noise") << false << 3;
    QTest::newRow("offset applied and noise") << true << 2;
  }
  void readings() {
    QFETCH(bool, offsetApplies);
    QFETCH(int, noise);
    EmulatorOptions options;
    options.offsetApplies = offsetApplies;
    options.noiseTenths = noise;
    startEmulator(options);
    emulator_->setReg(RegChannelTemp, 250);
    // CH1 is 250 with offset -20, so it shows 230 when offsets apply. CH2 is -100 with offset 15,
    // showing -85. CH16's offset of 5 must not touch its error marker.
    emulator_->setReg(RegOffset, std::uint16_t(-20));
    emulator_->setReg(RegChannelTemp + 1, std::uint16_t(-100));
    emulator_->setReg(RegOffset + 1, 15);
    emulator_->setReg(RegOffset + 15, 5);
    std::vector<int> stored;
    std::vector<int> expected;
    for (int n = 0; n < kChannelCount; ++n) {
      stored.push_back(static_cast<std::int16_t>(emulator_->reg(RegChannelTemp + n)));
      const int offset = static_cast<std::int16_t>(emulator_->reg(RegOffset + n));
      const bool error = stored.back() == kTemperatureError;
      expected.push_back(stored.back() + (offsetApplies && !error ? offset : 0));
    }
    int lowest = 0;
    int highest = 0;
    // Thirty block reads of 16 channels give 480 samples. Each spread must stay within the noise,
    // and both extremes, -noise and +noise, must come up at least once.
    for (int round = 0; round < 30; ++round) {
      send(frame("01 03 00 28 00 10"));
      const Bytes reply = readBytes(fd_, 37, kReplyTimeoutMs, 0);
      QCOMPARE(reply.size(), std::size_t(37));
      for (int n = 0; n < kChannelCount; ++n) {
        const auto at = std::size_t(3 + 2 * n);
        // Each value is two big-endian bytes after the 3-byte header, read as signed tenths.
        const int shown = static_cast<std::int16_t>(reply[at] << 8 | reply[at + 1]);
        const int spread = shown - expected[std::size_t(n)];
        if (stored[std::size_t(n)] == kTemperatureError) QCOMPARE(spread, 0);
        QVERIFY2(std::abs(spread) <= noise, qPrintable(QStringLiteral("CH%1 shows %2, expected %3")
                                                           .arg(n + 1)
                                                           .arg(shown)
                                                           .arg(expected[std::size_t(n)])));
        lowest = std::min(lowest, spread);
        highest = std::max(highest, spread);
      }
    }
    QCOMPARE(lowest, -noise);
    QCOMPARE(highest, noise);
    // Reading never changes the stored temperatures, whatever noise or offset the replies show.
    for (int n = 0; n < kChannelCount; ++n) {
      QCOMPARE(static_cast<std::int16_t>(emulator_->reg(RegChannelTemp + n)),
               stored[std::size_t(n)]);
    }
    // A single register read shows the same as the block.
    if (noise == 0)
      exchange("01 03 00 28 00 01", "01 03 02 " + word(unsigned(expected[0]) & 0xFFFF));
  }

  void refusesBadOptions_data() {
    QTest::addColumn<EmulatorOptions>("options");
    EmulatorOptions options;
    options.station = 0;
    QTest::newRow("station 0") << options;
    options = {};
    options.stations = {1, 248};
    QTest::newRow("station 248 among several") << options;
    // The stations field is overwritten without resetting the options, so this row has only the
    // duplicate address wrong.
    options.stations = {3, 5, 3};
    QTest::newRow("one address twice") << options;
    options = {};
    options.maxReadCount = 0;
    QTest::newRow("longest read 0") << options;
    // Setting the field again replaces the invalid 0, so this row's only fault is 126.
    options.maxReadCount = 126;
    QTest::newRow("longest read 126") << options;
    options = {};
    options.noiseTenths = -1;
    QTest::newRow("negative noise") << options;
    options.noiseTenths = 1001;
    QTest::newRow("noise 1001") << options;
    options = {};
    options.tcpPort = 65536;
    QTest::newRow("TCP port 65536") << options;
    options = {};
    options.rtuTcpPort = -1;
    QTest::newRow("RTU-over-TCP port -1") << options;
    options = {};
    options.stations = {1, 2, 1};
    options.newModule = true;
    QTest::newRow("a listed address twice beside the new module") << options;
  }
  // Each row's start must fail with a non-empty message and leave no pty behind.
  void refusesBadOptions() {
    QFETCH(EmulatorOptions, options);
    Emulator emulator(options);
    std::string error;
    QVERIFY(!emulator.start(&error));
    QVERIFY(!error.empty());
    QVERIFY(emulator.portPath().empty());
  }
};

// Runs the tests under a QCoreApplication, without a GUI.
QTEST_GUILESS_MAIN(TestEmulator)
#include "tst_emulator.moc"
