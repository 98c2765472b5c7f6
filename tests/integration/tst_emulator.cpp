// The module emulator seen from the tool's side of a real pseudo-terminal: plain POSIX
// termios on the slave end, frames built with our codec, replies compared byte for byte.

#include "device/register_map.h"
#include "emulator.h"
#include "line_rate.h"
#include "module_registers.h"
#include "protocol/frame_codec.h"
#include "raw_peer.h"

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

Q_DECLARE_METATYPE(EmulatorOptions)

class TestEmulator : public QObject {
  Q_OBJECT

  std::unique_ptr<Emulator> emulator_;
  int fd_ = -1;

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
    QCOMPARE(::write(fd_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }

  // Sends `request` and checks that exactly `reply` (both without CRC) comes back.
  void exchange(const QString& request, const QString& reply) {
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
    for (int n = 0; n < kChannelCount - 1; ++n) {
      const auto tenths = static_cast<std::int16_t>(emulator_->reg(RegChannelTemp + n));
      QVERIFY2(tenths >= 180 && tenths <= 350, qPrintable(QString::number(n)));
      temperatures.insert(tenths);
    }
    QCOMPARE(temperatures.size(), std::size_t(kChannelCount - 1));
    QCOMPARE(emulator_->reg(RegChannelTemp + 15), std::uint16_t(0xF800));
    const std::set<int> sensorCodes{0x00, 0x01, 0x10, 0x11, 0x12, 0x13, 0x14,
                                    0x15, 0x16, 0x17, 0x23, 0x1E, 0x1F};
    std::set<int> typesUsed;
    for (int n = 0; n < kChannelCount; ++n) {
      QVERIFY(sensorCodes.contains(emulator_->reg(RegSensorType + n)));
      typesUsed.insert(emulator_->reg(RegSensorType + n));
      QVERIFY(emulator_->reg(RegChannelEnable + n) <= 1);
      QVERIFY(emulator_->reg(RegKValue + n) >= 1);
      QVERIFY(emulator_->reg(RegBValue + n) >= 1);
      const auto offset = static_cast<std::int16_t>(emulator_->reg(RegOffset + n));
      QVERIFY(offset >= -128 && offset <= 127);
    }
    QVERIFY(typesUsed.size() > 2);
    QCOMPARE(emulator_->reg(RegStationAddr), std::uint16_t(1));
    QCOMPARE(emulator_->reg(RegBaudRate), std::uint16_t(5));
    QCOMPARE(emulator_->reg(RegParity), std::uint16_t(0));
    QCOMPARE(emulator_->reg(RegStopBits), std::uint16_t(0));
  }

  void answers_data() {
    QTest::addColumn<Presets>("presets");
    QTest::addColumn<QString>("request");
    QTest::addColumn<QString>("reply");
    const QString restart = word(kRestartValue);
    const QString reset = word(kResetCommValue);
    const QString wrongRestart = word(kRestartValue ^ 0x0101U);
    const QString wrongReset = word(kResetCommValue ^ 0x0101U);

    QTest::newRow("temperature CH1") << Presets{{RegChannelTemp, 250}} << "01 03 00 28 00 01"
                                     << "01 03 02 00 FA";
    QTest::newRow("error marker CH16 at power-up") << Presets{} << "01 03 00 37 00 01"
                                                   << "01 03 02 F8 00";
    QTest::newRow("offset CH13 across the 0x0200 boundary")
        << Presets{{RegOffset + 12, 0xFF80}} << "01 03 02 00 00 01"
        << "01 03 02 FF 80";
    QTest::newRow("K CH16, the last K register")
        << Presets{{RegKValue + 15, 0xFFFF}} << "01 03 06 13 00 01"
        << "01 03 02 FF FF";
    QTest::newRow("station 0 gets the own station byte")
        << Presets{{RegChannelTemp + 1, 0x0123}} << "00 03 00 29 00 01"
        << "01 03 02 01 23";
    QTest::newRow("auto-detect probe")
        << Presets{{0, 0x0102}, {1, 0x0304}, {2, 0x0506}, {3, 0x0708}, {4, 0x090A}}
        << "00 03 00 00 00 05"
        << "01 03 0A 01 02 03 04 05 06 07 08 09 0A";
    QTest::newRow("module block in one read")
        << Presets{{RegModuleTemp, 0xFFF6}, {RegRandomId, 0xBEEF}, {RegStopBits, 2}}
        << "01 03 00 1E 00 06"
        << "01 03 0C 00 01 00 05 FF F6 BE EF 00 02 00 00";

    QTest::newRow("function 04") << Presets{} << "01 04 00 28 00 01"
                                 << "01 84 01";
    QTest::newRow("function 05") << Presets{} << "01 05 00 28 FF 00"
                                 << "01 85 01";
    QTest::newRow("unmapped register") << Presets{} << "01 03 00 24 00 01"
                                       << "01 83 02";
    QTest::newRow("range running off a block") << Presets{} << "01 03 00 37 00 02"
                                               << "01 83 02";
    QTest::newRow("read of the restart trigger") << Presets{} << "01 03 00 25 00 01"
                                                 << "01 83 02";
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
    QTest::newRow("station address 0") << Presets{} << "01 06 00 1E 00 00"
                                       << "01 86 03";
    QTest::newRow("station address 248") << Presets{} << "01 06 00 1E 00 F8"
                                         << "01 86 03";
    QTest::newRow("restart echoes")
        << Presets{} << "01 06 00 25 " + restart << "01 06 00 25 " + restart;
    QTest::newRow("write multiple onto temperatures") << Presets{} << "01 10 00 28 00 01 02 00 05"
                                                      << "01 90 02";
    QTest::newRow("write multiple with a wrong byte count")
        << Presets{} << "01 10 00 DC 00 02 02 00 01"
        << "01 90 03";
  }
  void answers() {
    QFETCH(Presets, presets);
    QFETCH(QString, request);
    QFETCH(QString, reply);
    for (const auto& [address, value] : presets) {
      emulator_->setReg(address, static_cast<std::uint16_t>(value));
    }
    exchange(request, reply);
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
    QString request = "01 10 " + word(unsigned(base)) + " 00 10 20";
    for (int n = 0; n < kChannelCount; ++n) request += ' ' + word(unsigned(value));
    exchange(request, "01 10 " + word(unsigned(base)) + " 00 10");
    for (int n = 0; n < kChannelCount; ++n)
      QCOMPARE(emulator_->reg(base + n), std::uint16_t(value));
    exchange("01 03 " + word(unsigned(base + 15)) + " 00 01", "01 03 02 " + word(unsigned(value)));
  }

  void stationChangeTakesEffectAfterItsEcho() {
    exchange("01 06 00 1E 00 05", "01 06 00 1E 00 05");
    send(frame("01 03 00 28 00 01"));
    QTRY_COMPARE(emulator_->requestsSeen(), 2);
    emulator_->setReg(RegChannelTemp, 0x0111);
    exchange("05 03 00 28 00 01", "05 03 02 01 11");
    exchange("00 03 00 28 00 01", "05 03 02 01 11");
    QCOMPARE(emulator_->repliesSent(), 3);
  }

  void resetRestoresLineSettingsAfterItsEcho() {
    emulator_->setReg(RegStationAddr, 7);
    emulator_->setReg(RegBaudRate, 9);
    emulator_->setReg(RegParity, 2);
    emulator_->setReg(RegStopBits, 2);
    const QString request = "07 06 01 09 " + word(kResetCommValue);
    exchange(request, request);
    QCOMPARE(emulator_->reg(RegStationAddr), std::uint16_t(1));
    QCOMPARE(emulator_->reg(RegBaudRate), std::uint16_t(5));
    QCOMPARE(emulator_->reg(RegParity), std::uint16_t(0));
    QCOMPARE(emulator_->reg(RegStopBits), std::uint16_t(0));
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
  void rejectedFramesAreCounted() {
    QFETCH(QString, bytes);
    send(*qv52l::GetByteArrForHexString(bytes.toStdString(), " "));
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
    QTRY_COMPARE(emulator_->requestsSeen(), 1);
    QVERIFY(setSpeed(fd_, B19200));
    exchange("01 03 00 29 00 01", "01 03 02 02 02");
    QVERIFY(setSpeed(fd_, B38400));
    send(frame("01 03 00 28 00 01"));
    QTRY_COMPARE(emulator_->requestsSeen(), 3);
    QCOMPARE(emulator_->repliesSent(), 1);
  }

  void closeLineFailsTheToolsEnd() {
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
    QCOMPARE(::poll(&ready, 1, 0), 1);
    QCOMPARE(ready.revents & (POLLHUP | POLLERR), 0);
    QVERIFY(emulator_->start());
    exchange("01 03 00 37 00 01", "01 03 02 F8 00");
    QCOMPARE(emulator_->requestsSeen(), 1);
  }

  void injectRawReachesTheTool() {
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
    QTRY_VERIFY_WITH_TIMEOUT(moved(), 20000);
    for (int n = 0; n < kChannelCount - 1; ++n) {
      const int tenths = static_cast<std::int16_t>(emulator_->reg(RegChannelTemp + n));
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
    const std::size_t replySize = 3 + 2 * 16 + 2;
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
      emulator_->setModuleReg(m, RegChannelTemp, std::uint16_t(0x0100 + m));
    }
    QVERIFY(emulator_->moduleReg(0, RegRandomId) != emulator_->moduleReg(1, RegRandomId));
    QVERIFY(emulator_->moduleReg(1, RegRandomId) != emulator_->moduleReg(2, RegRandomId));
    QCOMPARE(emulator_->reg(RegChannelTemp), std::uint16_t(0x0100));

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
    QCOMPARE(emulator_->repliesSent(), 3);
    QCOMPARE(emulator_->badFrames(), 0);
  }

  void badFrameForAnotherModuleIsCounted() {
    EmulatorOptions options;
    options.stations = {1, 2};
    startEmulator(options);
    Bytes request = frame("02 03 00 28 00 01");
    request.back() ^= 0x40;
    send(request);
    QTRY_COMPARE(emulator_->badFrames(), 1);
    QCOMPARE(emulator_->requestsSeen(), 0);
    exchange("02 03 00 37 00 01", "02 03 02 F8 00");
  }

  // Modules that answer one request all serve it and transmit at once: the tool gets one
  // garbled frame of the reply's length whose CRC fails.
  void answeringTogetherCollides_data() {
    QTest::addColumn<QString>("request");
    QTest::addColumn<int>("replySize");
    QTest::addColumn<bool>("sameAddress");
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
    if (sameAddress) emulator_->setModuleReg(1, RegStationAddr, 1);
    send(frame(request));
    const Bytes received = readBytes(fd_, std::size_t(replySize));
    QCOMPARE(int(received.size()), replySize);
    QVERIFY2(!qv52l::CheckCRC(received, static_cast<std::int16_t>(received.size())),
             qPrintable(hexText(received)));
    QCOMPARE(emulator_->repliesSent(), 1);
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
    exchange("02 06 00 1E 00 07", "02 06 00 1E 00 07");
    QCOMPARE(emulator_->moduleReg(1, RegStationAddr), std::uint16_t(7));
    QCOMPARE(emulator_->moduleReg(0, RegStationAddr), std::uint16_t(1));
    exchange("07 03 00 28 00 01", "07 03 02 02 22");
    exchange("01 03 00 28 00 01", "01 03 02 01 11");
    send(frame("02 03 00 28 00 01"));
    QTRY_COMPARE(emulator_->requestsSeen(), 4);
    exchange("01 03 00 1E 00 01", "01 03 02 00 01");
    QCOMPARE(emulator_->repliesSent(), 4);
  }

  void longestRead_data() {
    QTest::addColumn<QString>("request");
    QTest::addColumn<QString>("reply");
    QString sixteen = "01 03 20";
    for (int n = 0; n < kChannelCount; ++n) sixteen += ' ' + word(unsigned(10000 + n));
    QTest::newRow("16 registers served") << "01 03 06 04 00 10" << sixteen;
    // Both ranges also run off their block: the quantity is refused first.
    QTest::newRow("17 registers refused") << "01 03 06 04 00 11"
                                          << "01 83 03";
    QTest::newRow("at station 0 too") << "00 03 00 28 00 11"
                                      << "01 83 03";
  }
  void longestRead() {
    QFETCH(QString, request);
    QFETCH(QString, reply);
    EmulatorOptions options;
    options.maxReadCount = 16;
    startEmulator(options);
    exchange(request, reply);
  }

  void refusesBadOptions_data() {
    QTest::addColumn<EmulatorOptions>("options");
    EmulatorOptions options;
    options.station = 0;
    QTest::newRow("station 0") << options;
    options = {};
    options.stations = {1, 248};
    QTest::newRow("station 248 among several") << options;
    options.stations = {3, 5, 3};
    QTest::newRow("one address twice") << options;
    options = {};
    options.maxReadCount = 0;
    QTest::newRow("longest read 0") << options;
    options.maxReadCount = 126;
    QTest::newRow("longest read 126") << options;
  }
  void refusesBadOptions() {
    QFETCH(EmulatorOptions, options);
    Emulator emulator(options);
    std::string error;
    QVERIFY(!emulator.start(&error));
    QVERIFY(!error.empty());
    QVERIFY(emulator.portPath().empty());
  }
};

QTEST_GUILESS_MAIN(TestEmulator)
#include "tst_emulator.moc"
