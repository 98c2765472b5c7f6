#include "session/module/settings_table.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>

namespace ses = qv52l::session;

namespace {

const ses::Setting& setting(const QString& name) {
  const auto* found = ses::findSetting(name.toStdString());
  if (!found) qFatal("no setting %s", qPrintable(name));
  return *found;
}

// A JSON value written as one JSON text, so that table rows can hold any value kind.
QJsonValue json(const QString& text) {
  return QJsonDocument::fromJson(QStringLiteral("[%1]").arg(text).toUtf8()).array().at(0);
}

QString jsonText(const QJsonValue& value) {
  return QString::fromUtf8(QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact))
      .mid(1)
      .chopped(1);
}

constexpr int kRefused = -1;

int parsedValue(const ses::Parsed& parsed) {
  if (const auto* raw = std::get_if<std::uint16_t>(&parsed)) return *raw;
  return kRefused;
}

}  // namespace

class TestSettingValues : public QObject {
  Q_OBJECT

 private slots:
  // Register value -> JSON and text, and JSON back to the same register value where the
  // setting takes writes.
  void toJsonAndText_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("raw");
    QTest::addColumn<QString>("json");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("back");  // what fromJson gives for the JSON; kRefused
    auto row = [](const char* name, int raw, const char* jsonValue, const char* text, int back) {
      QTest::addRow("%s %d", name, raw)
          << QString(name) << raw << QString(jsonValue) << QString::fromUtf8(text) << back;
    };
    row("temperature", 231, "23.1", "23.1", kRefused);
    row("temperature", 0xFFFF, "-0.1", "-0.1", kRefused);
    row("temperature", 0xF800, "null", "错误", kRefused);
    row("temperature", 0xF801, "-204.7", "-204.7", kRefused);
    row("module-temperature", 0xF800, "null", "错误", kRefused);
    row("temperature", 220, "22", "22.0", kRefused);  // text always with one decimal
    row("offset", 0xFF80, "-12.8", "-12.8", 0xFF80);
    row("offset", 0xF800, "-204.8", "-204.8", 0xF800);  // no marker on the offset
    row("offset", 0x8000, "-3276.8", "-3276.8", 0x8000);
    row("offset", 0, "0", "0.0", 0);
    row("offset", 0xFFEC, "-2", "-2.0", 0xFFEC);
    row("k", 65535, "65535", "65535", 65535);
    row("b", 0, "0", "0", 0);
    row("resistance", 1640, "1640", "1640", kRefused);
    row("id", 0xBEEF, "48879", "48879", kRefused);
    row("station", 247, "247", "247", 247);
    row("sensor", 0x00, "\"PT100\"", "PT100", 0x00);
    row("sensor", 0x23, "\"+-100mV\"", "+-100mV", 0x23);
    row("sensor", 0x0110, "\"K\"", "K", 0x10);  // the high byte is not part of the code
    row("sensor", 0x02, "2", "2", 0x02);        // a code outside the table stays a number
    row("enable", 1, "true", "on", 1);
    row("enable", 0, "false", "off", 0);
    row("enable", 7, "7", "7", kRefused);
    row("baud", 0, "null", "不支持", kRefused);
    row("baud", 1, "null", "不支持", kRefused);
    row("baud", 2, "1200", "1200", 2);
    row("baud", 8, "43000", "43000", kRefused);  // the PC side cannot run it
    row("baud", 11, "115200", "115200", 11);
    row("baud", 12, "null", "不支持 (12)", kRefused);
    row("parity", 2, "\"even\"", "even", 2);
    row("parity", 3, "3", "3", kRefused);
    row("stop-bits", 0, "1", "1", 0);
    row("stop-bits", 1, "1.5", "1.5", 1);
    row("stop-bits", 2, "2", "2", 2);
    row("stop-bits", 3, "3", "3", kRefused);
  }
  void toJsonAndText() {
    QFETCH(QString, name);
    QFETCH(int, raw);
    QFETCH(QString, json);
    QFETCH(QString, text);
    QFETCH(int, back);
    const auto& s = setting(name);
    const QJsonValue value = ses::toJson(s, static_cast<std::uint16_t>(raw));
    QCOMPARE(jsonText(value), json);
    QCOMPARE(ses::toText(s, static_cast<std::uint16_t>(raw)), text);
    QCOMPARE(parsedValue(ses::fromJson(s, value)), back);
  }

  // What a person types, and what is refused with which accepted range or list.
  void fromText_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("value");
    QTest::addColumn<QString>("reason");  // with a refusal: the sentence every face shows
    auto row = [](const char* name, const char* text, int value, const char* reason = "") {
      QTest::addRow("%s \"%s\"", name, text)
          << QString(name) << QString::fromUtf8(text) << value << QString::fromUtf8(reason);
    };
    const char* const sensors =
        "accepted: PT100, PT1000, K, J, R, S, T, E, B, N, +-100mV, RES, NTC";
    const char* const rates =
        "accepted: 1200, 2400, 4800, 9600, 19200, 38400, 56000, 57600, 115200";
    row("offset", "-12.8", 0xFF80);
    row("offset", " 2.5 ", 25);
    row("offset", "3276.7", 0x7FFF);
    row("offset", "3276.8", kRefused, "accepted: -3276.8..3276.7");
    row("offset", "3276.75", kRefused, "accepted: -3276.8..3276.7");
    // Inside the range, but finer than the module keeps: the reason is the tenths.
    row("offset", "0.25", kRefused, "offset takes tenths of a degree: 0.2 or 0.3");
    row("offset", "-1.55", kRefused, "offset takes tenths of a degree: -1.6 or -1.5");
    row("offset", "abc", kRefused, "accepted: -3276.8..3276.7");
    row("k", "65535", 65535);
    row("k", "65536", kRefused, "accepted: 0..65535");
    row("b", "-1", kRefused, "accepted: 0..65535");
    row("b", "1.5", kRefused, "b takes whole numbers: 1 or 2");
    row("station", "1", 1);
    row("station", "247", 247);
    row("station", "0", kRefused, "accepted: 1..247");
    row("station", "248", kRefused, "accepted: 1..247");
    row("station", "7.5", kRefused, "station takes whole numbers: 7 or 8");
    // Sensor types by name; a number only where it is a code of the table.
    row("sensor", "ntc", 0x1F);
    row("sensor", "+-100MV", 0x23);
    row("sensor", "16", 0x10);
    row("sensor", "2", kRefused, sensors);
    row("sensor", "256", kRefused, sensors);
    row("sensor", "PT99", kRefused, sensors);
    row("enable", "On", 1);
    row("enable", "false", 0);
    row("enable", "1", 1);
    row("enable", "2", kRefused, "accepted: on, off, true, false, 1, 0");
    row("baud", "9600", 5);
    row("baud", "56000", 9);
    row("baud", "43000", kRefused, rates);
    row("baud", "300", kRefused, rates);
    row("parity", "EVEN", 2);
    row("parity", "mark", kRefused, "accepted: none, odd, even");
    row("stop-bits", "1.5", 1);
    row("stop-bits", "2.0", 2);
    row("stop-bits", "3", kRefused, "accepted: 1, 1.5, 2");
    row("temperature", "20", kRefused, "read-only");
    row("id", "1", kRefused, "read-only");
  }
  void fromText() {
    QFETCH(QString, name);
    QFETCH(QString, text);
    QFETCH(int, value);
    QFETCH(QString, reason);
    const ses::Parsed parsed = ses::fromText(setting(name), text);
    QCOMPARE(parsedValue(parsed), value);
    if (const auto* refusal = std::get_if<ses::Refusal>(&parsed)) {
      QCOMPARE(refusal->reason, reason);
    }
  }

  // What the module means by a value: the sensor type is its low byte.
  void sameMeaning_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("a");
    QTest::addColumn<int>("b");
    QTest::addColumn<bool>("same");
    QTest::newRow("sensor high byte") << "sensor" << 0x0110 << 0x10 << true;
    QTest::newRow("sensor code") << "sensor" << 0x10 << 0x11 << false;
    QTest::newRow("k high byte") << "k" << 0x0110 << 0x10 << false;
    QTest::newRow("offset") << "offset" << 0xFFF6 << 0xFFF6 << true;
    QTest::newRow("baud codes without a rate") << "baud" << 0 << 1 << false;
  }
  void sameMeaning() {
    QFETCH(QString, name);
    QFETCH(int, a);
    QFETCH(int, b);
    QFETCH(bool, same);
    QCOMPARE(ses::sameMeaning(setting(name), static_cast<std::uint16_t>(a),
                              static_cast<std::uint16_t>(b)),
             same);
  }

  // JSON of the wrong kind is refused rather than read as something else.
  void fromJsonKinds_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("json");
    QTest::addColumn<int>("value");
    QTest::newRow("enable number") << "enable"
                                   << "1" << 1;
    QTest::newRow("enable string") << "enable"
                                   << "\"on\"" << kRefused;
    QTest::newRow("offset string") << "offset"
                                   << "\"1.5\"" << kRefused;
    QTest::newRow("offset null") << "offset"
                                 << "null" << kRefused;
    QTest::newRow("offset float tenths") << "offset"
                                         << "23.1" << 231;
    QTest::newRow("station fraction") << "station"
                                      << "1.5" << kRefused;
    QTest::newRow("baud null") << "baud"
                               << "null" << kRefused;
    QTest::newRow("parity number") << "parity"
                                   << "0" << kRefused;
    QTest::newRow("sensor unknown name") << "sensor"
                                         << "\"X\"" << kRefused;
    // A backup of a module that holds a code outside the table restores as it was.
    QTest::newRow("sensor code outside the table") << "sensor"
                                                   << "2" << 2;
    QTest::newRow("stop-bits string") << "stop-bits"
                                      << "\"1.5\"" << kRefused;
  }
  void fromJsonKinds() {
    QFETCH(QString, name);
    QFETCH(QString, json);
    QFETCH(int, value);
    QCOMPARE(parsedValue(ses::fromJson(setting(name), ::json(json))), value);
  }
};

QTEST_GUILESS_MAIN(TestSettingValues)
#include "tst_setting_values.moc"
