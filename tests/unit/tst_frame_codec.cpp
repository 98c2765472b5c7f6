/*
 * Checks the Modbus frame helpers through Qt data-driven tests. They cover CRC computing and
 * checking over the first `nums` bytes, hex text in both directions, building a frame from hex
 * text, and decoding two bytes as a signed value. Each `_data` slot builds a table of rows, and
 * the matching slot reads one row with QFETCH and compares the result.
 */
#include "protocol/frame_codec.h"

#include <QTest>

#include <optional>
#include <string>

using qv52l::Bytes;

// addColumn and QFETCH need these metatype declarations to store Bytes and std::optional<Bytes> in
// a table cell.
Q_DECLARE_METATYPE(Bytes)
Q_DECLARE_METATYPE(std::optional<Bytes>)

namespace {

// value() throws std::bad_optional_access on text that does not parse, so only well-formed
// literals are passed here.
Bytes hex(const char* text) { return qv52l::GetByteArrForHexString(text, " ").value(); }

}  // namespace

class TestFrameCodec : public QObject {
  Q_OBJECT

 private slots:
  void crc_data() {
    QTest::addColumn<Bytes>("data");
    QTest::addColumn<int>("nums");
    QTest::addColumn<int>("crcL");
    QTest::addColumn<int>("crcH");
    // This is the standard CRC-16/MODBUS check value 0x4B37, given low byte first: low 0x37, high
    // 0x4B.
    QTest::newRow("ascii 1..9") << Bytes{'1', '2', '3', '4', '5', '6', '7', '8', '9'} << 9 << 0x37
                                << 0x4B;
    // With nums 0 no byte is folded in, so the result is the initial register FF FF.
    QTest::newRow("nothing covered") << hex("01 02") << 0 << 0xFF << 0xFF;
    QTest::newRow("temperature read") << hex("01 03 00 28 00 01") << 6 << 0x04 << 0x02;
    QTest::newRow("auto-detect probe") << hex("00 03 00 00 00 05") << 6 << 0x84 << 0x18;
    QTest::newRow("rate read") << hex("01 03 00 1F 00 01") << 6 << 0xB5 << 0xCC;
    // Only the first nums bytes count, so the trailing FF FF leave the result of the "temperature
    // read" row unchanged.
    QTest::newRow("covers a prefix only") << hex("01 03 00 28 00 01 FF FF") << 6 << 0x04 << 0x02;
  }
  void crc() {
    QFETCH(Bytes, data);
    QFETCH(int, nums);
    QFETCH(int, crcL);
    QFETCH(int, crcH);
    std::uint8_t low = 0;
    std::uint8_t high = 0;
    qv52l::GetCRC(data, static_cast<std::int16_t>(nums), low, high);
    QCOMPARE(int(low), crcL);
    QCOMPARE(int(high), crcH);
  }

  void checkCrc_data() {
    QTest::addColumn<Bytes>("data");
    QTest::addColumn<int>("nums");
    QTest::addColumn<bool>("valid");
    // The last two bytes, 38 07, are the CRC of the first five, low byte first, so this row passes
    // with nums 7.
    const Bytes reply = hex("01 03 02 00 FA 38 07");
    QTest::newRow("reply") << reply << 7 << true;
    QTest::newRow("crc bytes swapped") << hex("01 03 02 00 FA 07 38") << 7 << false;
    // A frame needs at least one payload byte plus two CRC bytes, so nums of 0, 1 or 2 is never
    // valid.
    QTest::newRow("nums 0") << reply << 0 << false;
    QTest::newRow("nums 1") << reply << 1 << false;
    QTest::newRow("nums 2") << reply << 2 << false;
    QTest::newRow("trailing byte ignored") << hex("01 03 02 00 FA 38 07 55") << 7 << true;
    QTest::newRow("trailing byte counted") << hex("01 03 02 00 FA 38 07 55") << 8 << false;
    QTest::newRow("three-byte frame") << hex("01 7E 80") << 3 << true;
    QTest::newRow("exception reply") << hex("01 83 02 C0 F1") << 5 << true;
    // The last two of the 14 bytes are the second reply's CRC, which covers only its own five
    // bytes, so the whole span fails.
    QTest::newRow("two replies back to back")
        << hex("01 03 02 00 FA 38 07 01 03 02 00 FA 38 07") << 14 << false;
    // nums 9 is larger than the 7 bytes held, and the result is false.
    QTest::newRow("nums beyond the data") << reply << 9 << false;
  }
  void checkCrc() {
    QFETCH(Bytes, data);
    QFETCH(int, nums);
    QFETCH(bool, valid);
    QCOMPARE(qv52l::CheckCRC(data, static_cast<std::int16_t>(nums)), valid);
  }

  void hexText_data() {
    QTest::addColumn<Bytes>("data");
    QTest::addColumn<QString>("text");
    // Each byte becomes two upper-case digits, joined by single spaces with no trailing space.
    QTest::newRow("three values") << Bytes{0, 10, 255} << "00 0A FF";
    QTest::newRow("one value") << Bytes{5} << "05";
    QTest::newRow("no values") << Bytes{} << "";
    QTest::newRow("frame") << hex("01 03 00 28 00 01 04 02") << "01 03 00 28 00 01 04 02";
  }
  void hexText() {
    QFETCH(Bytes, data);
    QFETCH(QString, text);
    QCOMPARE(QString::fromStdString(qv52l::GetHEXString(data)), text);
  }

  void parseHex_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("delimiter");
    QTest::addColumn<std::optional<Bytes>>("bytes");
    QTest::newRow("plain") << "01 03 00 28 00 01"
                           << " " << std::optional(Bytes{1, 3, 0, 0x28, 0, 1});
    QTest::newRow("surrounding spaces, lower case")
        << " 01 03 00 1f 00 01 "
        << " " << std::optional(Bytes{1, 3, 0, 0x1F, 0, 1});
    QTest::newRow("one-digit pieces") << "1 3"
                                      << " " << std::optional(Bytes{1, 3});
    QTest::newRow("leading zeros") << "000FF 0001"
                                   << " " << std::optional(Bytes{0xFF, 1});
    QTest::newRow("other delimiter") << "0A,0b"
                                     << "," << std::optional(Bytes{0x0A, 0x0B});
    // Surrounding spaces are trimmed, as in the row above. An empty piece between two delimiters
    // rejects the whole text.
    QTest::newRow("two spaces in a row") << "01  03"
                                         << " " << std::optional<Bytes>();
    QTest::newRow("empty") << ""
                           << " " << std::optional<Bytes>();
    QTest::newRow("only spaces") << "   "
                                 << " " << std::optional<Bytes>();
    QTest::newRow("not hex") << "01 0G"
                             << " " << std::optional<Bytes>();
    QTest::newRow("above 255") << "100"
                               << " " << std::optional<Bytes>();
    QTest::newRow("sign") << "-1"
                          << " " << std::optional<Bytes>();
    // Only spaces are trimmed, so a leading tab makes the piece invalid.
    QTest::newRow("tab is not trimmed") << "\t01"
                                        << " " << std::optional<Bytes>();
    // The trailing delimiter leaves an empty last piece, which fails like a doubled delimiter.
    QTest::newRow("trailing delimiter piece") << "01,"
                                              << "," << std::optional<Bytes>();
  }
  void parseHex() {
    QFETCH(QString, text);
    QFETCH(QString, delimiter);
    QFETCH(std::optional<Bytes>, bytes);
    QCOMPARE(qv52l::GetByteArrForHexString(text.toStdString(), delimiter.toStdString()), bytes);
  }

  void buildFrame() {
    // The CRC is appended low byte then high, as in the "temperature read" and "auto-detect probe"
    // rows of crc_data.
    QCOMPARE(qv52l::buildFrame("01 03 00 28 00 01"), std::optional(hex("01 03 00 28 00 01 04 02")));
    QCOMPARE(qv52l::buildFrame("00 03 00 00 00 05"), std::optional(hex("00 03 00 00 00 05 84 18")));
    QCOMPARE(qv52l::buildFrame("01 zz"), std::optional<Bytes>());
  }

  void signedValue_data() {
    QTest::addColumn<int>("high");
    QTest::addColumn<int>("low");
    QTest::addColumn<float>("value");
    QTest::newRow("250") << 0x00 << 0xFA << 250.0F;
    // The high byte comes first and is read as 16-bit two's complement: 0xFF38 = 65336, and 65336
    // − 65536 = −200.
    QTest::newRow("-200") << 0xFF << 0x38 << -200.0F;
    // 0xF800 = 63488, and 63488 − 65536 = −2048.
    QTest::newRow("error marker") << 0xF8 << 0x00 << -2048.0F;
    QTest::newRow("largest") << 0x7F << 0xFF << 32767.0F;
    QTest::newRow("smallest") << 0x80 << 0x00 << -32768.0F;
    QTest::newRow("-1") << 0xFF << 0xFF << -1.0F;
  }
  void signedValue() {
    QFETCH(int, high);
    QFETCH(int, low);
    QFETCH(float, value);
    float decoded = 0;
    qv52l::byte_to_Integer(decoded, static_cast<std::uint8_t>(high),
                           static_cast<std::uint8_t>(low));
    QCOMPARE(decoded, value);
  }
};

// The tests need no QApplication, so the appless main is used.
QTEST_APPLESS_MAIN(TestFrameCodec)
#include "tst_frame_codec.moc"
