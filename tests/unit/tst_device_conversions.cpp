/*
 * Checks the text and list-position conversions that feed device requests, plus the temperature
 * and sensor-table helpers. Text conversions are looked up by name and widened to optional<int>,
 * so one table covers all of them, with -1 standing for a refusal. Each row gives the input and
 * either the exact value or a refusal. List positions, temperature decoding, the sensor
 * position/code round trip and the 43000 rate rule are checked the same way.
 */
#include "device/register_map.h"
#include "device/value_conversions.h"

#include <QTest>

#include <functional>
#include <optional>

namespace dev = qv52l::device;

namespace {

using TextConversion = std::function<std::optional<int>(const QString&)>;

// Adapts a conversion that returns an optional of any integer type to optional<int>, keeping an
// empty result empty. The expected values show the results are unsigned: "-1" must give 0xFFFF,
// not -1.
template <typename F>
TextConversion widen(F conversion) {
  return [conversion](const QString& text) -> std::optional<int> {
    const auto value = conversion(text);
    if (!value) return std::nullopt;
    return int(*value);
  };
}

// Maps a row's conversion name to its function; an unknown name aborts the run through qFatal.
TextConversion conversionNamed(const QString& name) {
  if (name == "low16") return widen(dev::wholeNumberLow16);
  if (name == "signed16") return widen(dev::signed16Value);
  if (name == "tenths") return widen(dev::tenthsValue);
  if (name == "station") return widen(dev::stationAddressValue);
  if (name == "stationByte") return widen(dev::stationByte);
  qFatal("unknown conversion");
}

// Marks a refused conversion. Every accepted value in the rows is zero or positive, so -1 cannot
// be mistaken for one.
constexpr int kRefused = -1;

}  // namespace

class TestDeviceConversions : public QObject {
  Q_OBJECT

 private slots:
  void text_data() {
    QTest::addColumn<QString>("conversion");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("value");
    auto row = [](const char* conversion, const char* text, int value) {
      QTest::addRow("%s \"%s\"", conversion, text) << QString(conversion) << QString(text) << value;
    };
    // Command10: a whole number in the 32-bit range, its low 16 bits.
    row("low16", "100", 0x0064);
    row("low16", "258", 0x0102);
    row("low16", "65535", 0xFFFF);
    row("low16", "70000", 0x1170);
    row("low16", "40000", 0x9C40);
    row("low16", "-1", 0xFFFF);
    // Values beyond 16 bits keep only their low bits: 2147483647 is 0x7FFFFFFF, giving 0xFFFF, and
    // -2147483648 is 0x80000000, giving 0x0000.
    row("low16", "2147483647", 0xFFFF);
    row("low16", "-2147483648", 0x0000);
    // A leading plus and surrounding spaces are accepted. Inner spaces, exponents, fractions,
    // doubled signs and full-width digits are refused.
    row("low16", "+5", 5);
    row("low16", "  12 ", 12);
    row("low16", "2147483648", kRefused);
    row("low16", "-2147483649", kRefused);
    row("low16", "99999999999999999999", kRefused);
    row("low16", "1.5", kRefused);
    row("low16", "1e3", kRefused);
    row("low16", "", kRefused);
    row("low16", " ", kRefused);
    row("low16", "abc", kRefused);
    row("low16", "12abc", kRefused);
    row("low16", "--5", kRefused);
    row("low16", "+", kRefused);
    row("low16", "1 2", kRefused);
    row("low16", "１２", kRefused);  // full-width digits

    // B_set, Command13, Command14: nearest whole number, halves to even, -32768..32767.
    row("signed16", "-32768", 0x8000);
    row("signed16", "32767", 0x7FFF);
    row("signed16", "-1", 0xFFFF);
    // Rounding is to nearest with halves to even: 2.5 gives 2, 3.5 gives 4, -2.5 gives -2 =
    // 0xFFFE, and 2.51 rounds up to 3.
    row("signed16", "2.5", 2);
    row("signed16", "3.5", 4);
    row("signed16", "-2.5", 0xFFFE);
    row("signed16", "2.51", 3);
    // The range is checked after rounding: -32768.5 rounds to the even -32768 and is accepted,
    // while 32767.5 rounds to 32768 and is refused.
    row("signed16", "-32768.5", 0x8000);
    row("signed16", "32767.5", kRefused);
    row("signed16", "32768", kRefused);
    row("signed16", "40000", kRefused);
    row("signed16", "-32769", kRefused);
    // Unlike low16, exponents and a bare leading point are accepted; hexadecimal, a comma decimal,
    // nan and inf are not.
    row("signed16", "1e3", 1000);
    row("signed16", ".5", 0);
    row("signed16", "1e400", kRefused);
    row("signed16", "99999999999999999999", kRefused);
    row("signed16", "", kRefused);
    row("signed16", " ", kRefused);
    row("signed16", "abc", kRefused);
    row("signed16", "nan", kRefused);
    row("signed16", "inf", kRefused);
    row("signed16", "0x10", kRefused);
    row("signed16", "1,5", kRefused);
    row("signed16", ".", kRefused);
    row("signed16", "1e", kRefused);

    // Command3: tenths.
    row("tenths", "12.7", 0x007F);
    row("tenths", "-12.8", 0xFF80);
    // The value is scaled by ten and rounded half to even: -0.25 becomes -2.5 and then -2 =
    // 0xFFFE, 0.25 becomes 2, and -0.5 becomes -5 = 0xFFFB.
    row("tenths", "-0.25", 0xFFFE);
    row("tenths", "0.25", 0x0002);
    row("tenths", "1.5", 0x000F);
    row("tenths", "-0.5", 0xFFFB);
    row("tenths", "13", 0x0082);
    // The accepted range is -3276.8..3276.7, the signed 16-bit range in tenths, so 3276.8 would be
    // 32768.
    row("tenths", "3276.7", 0x7FFF);
    row("tenths", "-3276.8", 0x8000);
    row("tenths", "3276.8", kRefused);
    row("tenths", "1e308", kRefused);
    row("tenths", "1e400", kRefused);
    row("tenths", "", kRefused);
    row("tenths", " ", kRefused);

    // Command21: nearest whole number, 0..2147483647, low 16 bits.
    row("station", "258", 0x0102);
    // Rounds like signed16 but accepts 0..2147483647 and keeps the low 16 bits: 65536 gives 0, and
    // 70000 gives 0x1170.
    row("station", "0", 0);
    row("station", "65536", 0);
    row("station", "70000", 0x1170);
    row("station", "2.5", 2);
    row("station", "3.5", 4);
    row("station", "2147483647", 0xFFFF);
    row("station", "-1", kRefused);
    row("station", "2147483648", kRefused);
    row("station", "99999999999999999999", kRefused);
    row("station", " ", kRefused);

    // Slaveaddr: a whole number in the 32-bit range, its low 8 bits.
    row("stationByte", "1", 0x01);
    row("stationByte", "255", 0xFF);
    // 256 wraps to 0x00 and -1 to 0xFF.
    row("stationByte", "256", 0x00);
    row("stationByte", "-1", 0xFF);
    row("stationByte", "2147483647", 0xFF);
    row("stationByte", "-2147483648", 0x00);
    row("stationByte", "2147483648", kRefused);
    row("stationByte", "", kRefused);
    row("stationByte", " ", kRefused);
    row("stationByte", "abc", kRefused);
    row("stationByte", "1.5", kRefused);
  }
  void text() {
    QFETCH(QString, conversion);
    QFETCH(QString, text);
    QFETCH(int, value);
    const auto converted = conversionNamed(conversion)(text);
    QCOMPARE(converted.value_or(kRefused), value);
  }

  // Rate accepts positions 0..11 of a 12-entry list and returns the position itself. Enable
  // accepts 0 and 1. Sensor maps a position to its code, and 256 is refused rather than wrapping
  // to byte 0, whose code is 0x00.
  void positions_data() {
    QTest::addColumn<QString>("conversion");
    QTest::addColumn<int>("position");
    QTest::addColumn<int>("value");
    QTest::newRow("rate first") << "rate" << 0 << 0;
    QTest::newRow("rate last") << "rate" << 11 << 11;
    QTest::newRow("rate beyond") << "rate" << 12 << kRefused;
    QTest::newRow("rate none") << "rate" << -1 << kRefused;
    QTest::newRow("enable on") << "enable" << 1 << 1;
    QTest::newRow("enable beyond") << "enable" << 2 << kRefused;
    QTest::newRow("sensor PT100") << "sensor" << 0 << 0x00;
    QTest::newRow("sensor K") << "sensor" << 2 << 0x10;
    QTest::newRow("sensor +-100mV") << "sensor" << 10 << 0x23;
    QTest::newRow("sensor NTC") << "sensor" << 12 << 0x1F;
    QTest::newRow("sensor beyond") << "sensor" << 13 << kRefused;
    QTest::newRow("sensor wraps no byte") << "sensor" << 256 << kRefused;
    QTest::newRow("sensor none") << "sensor" << -1 << kRefused;
  }
  void positions() {
    QFETCH(QString, conversion);
    QFETCH(int, position);
    QFETCH(int, value);
    // Stays empty for an unknown conversion name, which then reads as a refusal.
    std::optional<std::uint16_t> converted;
    if (conversion == "rate") converted = dev::listPositionValue(position, 12);
    if (conversion == "enable") converted = dev::enableValue(position);
    if (conversion == "sensor") converted = dev::sensorCodeValue(position);
    QCOMPARE(converted ? int(*converted) : kRefused, value);
  }

  // A live temperature register to degrees, at the edges: the error marker and its
  // neighbours, the sign, the extremes, and a register not read.
  void temperatureDegrees_data() {
    QTest::addColumn<int>("raw");  // -1: not read
    QTest::addColumn<double>("degrees");
    QTest::addColumn<bool>("value");
    QTest::newRow("zero") << 0x0000 << 0.0 << true;
    QTest::newRow("25.0") << 250 << 25.0 << true;
    // The register holds signed tenths: 0xFFFF is -1, so -0.1 degrees.
    QTest::newRow("-0.1") << 0xFFFF << -0.1 << true;
    // 0xF800 is -2048, the error marker, and gives no value. Its neighbours -2049 and -2047 give
    // -204.9 and -204.7.
    QTest::newRow("error marker") << 0xF800 << 0.0 << false;
    QTest::newRow("below the marker") << 0xF7FF << -204.9 << true;
    QTest::newRow("above the marker") << 0xF801 << -204.7 << true;
    QTest::newRow("highest") << 0x7FFF << 3276.7 << true;
    QTest::newRow("lowest") << 0x8000 << -3276.8 << true;
    QTest::newRow("not read") << -1 << 0.0 << false;
  }
  void temperatureDegrees() {
    QFETCH(int, raw);
    QFETCH(double, degrees);
    QFETCH(bool, value);
    // A negative raw value becomes an empty optional, the not-read case.
    const auto converted = dev::temperatureDegrees(
        raw < 0 ? std::nullopt : std::optional<std::uint16_t>(static_cast<std::uint16_t>(raw)));
    QCOMPARE(converted.has_value(), value);
    if (value) QCOMPARE(*converted, degrees);
  }

  void sensorTable() {
    const auto& entries = dev::sensorTypeEntries();
    // Each of the 13 positions must map to a code and back to itself. The 0xEE start values make
    // an output that was never written fail the comparison.
    QCOMPARE(entries.size(), 13);
    for (std::uint8_t position = 0; position < 13; ++position) {
      std::uint8_t code = 0xEE;
      QVERIFY(dev::ListIndex_to_type(position, code));
      std::uint8_t back = 0xEE;
      QVERIFY(dev::type_to_ListIndex(code, back));
      QCOMPARE(back, position);
    }
    // On failure both functions must leave the output untouched, here 0x77; 13 is past the end,
    // and 0x02 is not a sensor code.
    std::uint8_t out = 0x77;
    QVERIFY(!dev::ListIndex_to_type(13, out));
    QCOMPARE(out, std::uint8_t{0x77});
    QVERIFY(!dev::type_to_ListIndex(0x02, out));
    QCOMPARE(out, std::uint8_t{0x77});
    QVERIFY(dev::type_to_ListIndex(0x23, out));
    QCOMPARE(out, std::uint8_t{10});
    QCOMPARE(entries.at(10), "+-100mV");
    QCOMPARE(entries.at(11), "RES");
  }

  void rate43000Rule() {
    const auto& rates = dev::deviceRateEntries();
    QCOMPARE(rates.at(dev::kRate43000Position), "43000");
    QCOMPARE(rates.at(dev::kRate9600Position), "9600");
    // Position 8 becomes 5, while 9 and -1 come back unchanged.
    QCOMPARE(dev::applyRate43000Rule(8), 5);
    QCOMPARE(dev::applyRate43000Rule(9), 9);
    QCOMPARE(dev::applyRate43000Rule(-1), -1);
  }
};

QTEST_APPLESS_MAIN(TestDeviceConversions)
#include "tst_device_conversions.moc"
