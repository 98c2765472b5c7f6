/*
 * Checks decodeReply, which takes the reply kind of a request and the raw reply and returns a
 * Decoded action: set a field's text, select or clear a list position, show a message, or leave
 * the window as it is. Replies are built as station-1 answers to a one-register read with a real
 * CRC, so rows vary only the value bytes. Short replies, kinds with no decoding and the reset echo
 * cover the cases where nothing changes. tenthsText, which renders tenths as text, is checked
 * separately.
 */
#include "device/decoders.h"
#include "device/register_map.h"
#include "protocol/reply_kind.h"

#include <QTest>

using qv52l::Bytes;
using qv52l::device::Decoded;
using qv52l::device::Field;
namespace rk = qv52l::ReplyKinds;

// Registers Bytes with the meta-type system so it can be a QTest column and be read with QFETCH.
Q_DECLARE_METATYPE(Bytes)

namespace {

// Grows the frame by two bytes and has GetCRC write the CRC of the first n bytes into them, so the
// result ends like a real reply.
Bytes withCrc(Bytes frame) {
  const auto n = frame.size();
  frame.resize(n + 2);
  qv52l::GetCRC(frame, static_cast<std::int16_t>(n), frame[n], frame[n + 1]);
  return frame;
}

// The module's answer to a one-register read at station 1.
Bytes readReply(unsigned value) {
  // The bytes are station 1, function 0x03, byte count 2, then the value's high byte (b3) and low
  // byte (b4); 0x00FA gives 01 03 02 00 FA plus the CRC.
  return withCrc({0x01, 0x03, 0x02, static_cast<std::uint8_t>(value >> 8U),
                  static_cast<std::uint8_t>(value & 0xFFU)});
}

}  // namespace

class TestDeviceDecoders : public QObject {
  Q_OBJECT

 private slots:
  void decode_data() {
    QTest::addColumn<int>("kind");
    QTest::addColumn<Bytes>("reply");
    QTest::addColumn<int>("action");
    QTest::addColumn<int>("field");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("position");

    // Actions are compared as int, the column type.
    const int leave = int(Decoded::Action::Leave);
    const int setText = int(Decoded::Action::SetText);
    const int select = int(Decoded::Action::SelectPosition);
    const int clear = int(Decoded::Action::ClearSelection);
    auto row = [](const char* name, int kind, const Bytes& reply, int action, Field field,
                  const QString& text, int position) {
      QTest::newRow(name) << kind << reply << action << int(field) << text << position;
    };

    // Temperatures: -2048 is the error marker, on the two temperatures only.
    row("temperature 25.0", rk::ChannelTemp, readReply(0x00FA), setText, Field::CH1, "25", -1);
    row("temperature error", rk::ChannelTemp, readReply(0xF800), setText, Field::CH1, "错误", -1);
    // 0xF801 is -2047, next to the -2048 marker, so it shows as a number.
    row("temperature next to error", rk::ChannelTemp, readReply(0xF801), setText, Field::CH1,
        "-204.7", -1);
    row("module temperature error", rk::ModuleTemp, readReply(0xF800), setText, Field::NtcTemp,
        "错误", -1);
    row("module temperature -0.5", rk::ModuleTemp, readReply(0xFFFB), setText, Field::NtcTemp,
        "-0.5", -1);
    // The same 0xF800 read as an offset is an ordinary -2048 tenths.
    row("offset has no error marker", rk::Offset, readReply(0xF800), setText, Field::just1,
        "-204.8", -1);
    row("offset 12.7", rk::Offset, readReply(0x007F), setText, Field::just1, "12.7", -1);
    row("offset -12.8", rk::Offset, readReply(0xFF80), setText, Field::just1, "-12.8", -1);
    row("offset -0.5", rk::Offset, readReply(0xFFFB), setText, Field::just1, "-0.5", -1);
    row("offset 0", rk::Offset, readReply(0x0000), setText, Field::just1, "0", -1);

    // Unsigned values.
    row("K 65535", rk::KValue, readReply(0xFFFF), setText, Field::Array_Rp, "65535", -1);
    row("B 32768", rk::BValue, readReply(0x8000), setText, Field::Array_Bx, "32768", -1);
    row("resistance", rk::Resistance, readReply(0x0668), setText, Field::resistance, "1640", -1);
    row("station address", rk::StationAddr, readReply(0x0102), setText, Field::fhGPRSaddr, "258",
        -1);
    row("random ID", rk::RandomId, readReply(0xFFFE), setText, Field::random_ID, "65534", -1);

    // Lists select position b4; a position the list lacks clears it.
    row("rate 43000 shows 9600", rk::BaudRate, readReply(8), select, Field::bt, "", 5);
    row("rate code 0", rk::BaudRate, readReply(0), select, Field::bt, "", 0);
    row("rate 115200", rk::BaudRate, readReply(11), select, Field::bt, "", 11);
    row("rate code 12", rk::BaudRate, readReply(12), clear, Field::bt, "", -1);
    row("rate ignores b3", rk::BaudRate, readReply(0x0105), select, Field::bt, "", 5);
    row("stop bits 2.0", rk::StopBits, readReply(2), select, Field::usart_stop, "", 2);
    row("stop bits 3", rk::StopBits, readReply(3), clear, Field::usart_stop, "", -1);
    row("parity ODD", rk::ParityMode, readReply(1), select, Field::usart_PS, "", 1);
    row("parity 3", rk::ParityMode, readReply(3), clear, Field::usart_PS, "", -1);
    // Sensor codes map back to positions: 0x1E is 11 and 0x23 is 10, while 0x02 has no position.
    // 0x0110 selects 2 because only 0x10 counts.
    row("sensor RES", rk::SensorType, readReply(0x1E), select, Field::Array_type_CH1, "", 11);
    row("sensor +-100mV", rk::SensorType, readReply(0x23), select, Field::Array_type_CH1, "", 10);
    row("sensor code 2", rk::SensorType, readReply(0x02), clear, Field::Array_type_CH1, "", -1);
    row("sensor high byte ignored", rk::SensorType, readReply(0x0110), select,
        Field::Array_type_CH1, "", 2);
    row("enable on", rk::ChannelEnable, readReply(1), select, Field::CH_EN, "", 1);
    row("enable off", rk::ChannelEnable, readReply(0), select, Field::CH_EN, "", 0);
    // Enable accepts only 0 and 1; any other low byte clears the selection.
    row("enable 0x10", rk::ChannelEnable, readReply(0x10), clear, Field::CH_EN, "", -1);
    row("enable code 0x1E", rk::ChannelEnable, readReply(0x1E), clear, Field::CH_EN, "", -1);

    // Too short for b4: nothing changes, the blank stays.
    const Bytes four{0x01, 0x03, 0x02, 0x00};
    // Four bytes end at b3, so there is no b4 to read; the three-byte and empty replies are too
    // short as well.
    row("short temperature", rk::ChannelTemp, four, leave, Field::None, "", -1);
    row("short K", rk::KValue, four, leave, Field::None, "", -1);
    row("short rate", rk::BaudRate, four, leave, Field::None, "", -1);
    row("short sensor", rk::SensorType, Bytes{0x01, 0x7E, 0x80}, leave, Field::None, "", -1);
    row("empty reply", rk::Offset, Bytes{}, leave, Field::None, "", -1);

    // Kinds without a decoding.
    row("write echo", rk::None, readReply(0x00FA), leave, Field::None, "", -1);
    row("auto-detect", rk::AutoDetect, readReply(0x00FA), leave, Field::None, "", -1);
    row("unknown kind", 99, readReply(0x00FA), leave, Field::None, "", -1);
  }
  void decode() {
    QFETCH(int, kind);
    QFETCH(Bytes, reply);
    QFETCH(int, action);
    QFETCH(int, field);
    QFETCH(QString, text);
    QFETCH(int, position);

    const Decoded decoded = qv52l::device::decodeReply(kind, reply);
    QCOMPARE(int(decoded.action), action);
    QCOMPARE(int(decoded.field), field);
    QCOMPARE(decoded.text, text);
    // position is checked only for a selection, the one action that carries it.
    if (decoded.action == Decoded::Action::SelectPosition) QCOMPARE(decoded.position, position);
  }

  void resetEcho_data() {
    QTest::addColumn<Bytes>("reply");
    QTest::addColumn<bool>("shown");
    using qv52l::device::kResetCommValue;
    const auto high = static_cast<std::uint8_t>(kResetCommValue >> 8U);
    const auto low = static_cast<std::uint8_t>(kResetCommValue & 0xFFU);
    // The echo must carry the reset value at indices 4 and 5, high byte first. Flipping the lowest
    // bit of the low byte makes it a different value.
    QTest::newRow("echo") << withCrc({0x01, 0x06, 0x01, 0x09, high, low}) << true;
    QTest::newRow("other value") << withCrc({0x01, 0x06, 0x01, 0x09, high,
                                             static_cast<std::uint8_t>(low ^ 1U)})
                                 << false;
    // Swapped bytes match only when both halves are equal.
    QTest::newRow("bytes swapped") << withCrc({0x01, 0x06, 0x01, 0x09, low, high}) << (high == low);
    QTest::newRow("too short for position 5") << Bytes{0x01, 0x06, 0x01, 0x09, high} << false;
    // Six bytes without a CRC still count, so the check reads indices 4 and 5 and ignores any CRC.
    QTest::newRow("exactly six bytes") << Bytes{0x01, 0x06, 0x01, 0x09, high, low} << true;
  }
  void resetEcho() {
    QFETCH(Bytes, reply);
    QFETCH(bool, shown);
    // A recognised echo yields a message with no icon and an empty title.
    const Decoded decoded = qv52l::device::decodeReply(rk::ResetComm, reply);
    if (!shown) {
      QCOMPARE(int(decoded.action), int(Decoded::Action::Leave));
      return;
    }
    QCOMPARE(int(decoded.action), int(Decoded::Action::ShowMessage));
    QCOMPARE(decoded.message,
             (qv52l::UserMessage{QStringLiteral("复位成功"), qv52l::MessageIcon::None, {}}));
  }

  void tenthsText_data() {
    QTest::addColumn<float>("value");
    QTest::addColumn<QString>("text");
    // Tenths render with at most one decimal and no trailing zero: 253 gives 25.3, 250 gives 25,
    // and -0 gives 0 without a sign. Seven digits still print in fixed notation.
    QTest::newRow("253") << 253.0F << "25.3";
    QTest::newRow("250") << 250.0F << "25";
    QTest::newRow("5") << 5.0F << "0.5";
    QTest::newRow("-5") << -5.0F << "-0.5";
    QTest::newRow("1") << 1.0F << "0.1";
    QTest::newRow("0") << 0.0F << "0";
    QTest::newRow("-0") << -0.0F << "0";
    QTest::newRow("32767") << 32767.0F << "3276.7";
    QTest::newRow("-32768") << -32768.0F << "-3276.8";
    QTest::newRow("-2048") << -2048.0F << "-204.8";
    QTest::newRow("seven digits") << 1234567.0F << "123456.7";
  }
  void tenthsText() {
    QFETCH(float, value);
    QFETCH(QString, text);
    QCOMPARE(qv52l::device::tenthsText(value), text);
  }
};

// Runs the slots without creating an application object. The moc include is needed because the
// Q_OBJECT class is defined in this source file.
QTEST_APPLESS_MAIN(TestDeviceDecoders)
#include "tst_device_decoders.moc"
