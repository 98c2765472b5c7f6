#include "session/settings_table.h"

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
    row("offset", 0xFF80, "-12.8", "-12.8", 0xFF80);
    row("offset", 0xF800, "-204.8", "-204.8", 0xF800);  // no marker on the offset
    row("offset", 0x8000, "-3276.8", "-3276.8", 0x8000);
    row("offset", 0, "0", "0", 0);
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
    QTest::addColumn<QString>("accepted");  // with a refusal
    auto row = [](const char* name, const char* text, int value, const char* accepted = "") {
      QTest::addRow("%s \"%s\"", name, text)
          << QString(name) << QString::fromUtf8(text) << value << QString::fromUtf8(accepted);
    };
    row("offset", "-12.8", 0xFF80);
    row("offset", " 2.5 ", 25);
    row("offset", "3276.7", 0x7FFF);
    row("offset", "3276.8", kRefused, "-3276.8..3276.7");
    row("offset", "0.25", kRefused, "-3276.8..3276.7");  // finer than the module keeps
    row("offset", "abc", kRefused, "-3276.8..3276.7");
    row("k", "65535", 65535);
    row("k", "65536", kRefused, "0..65535");
    row("b", "-1", kRefused, "0..65535");
    row("b", "1.5", kRefused, "0..65535");
    row("station", "1", 1);
    row("station", "247", 247);
    row("station", "0", kRefused, "1..247");
    row("station", "248", kRefused, "1..247");
    row("sensor", "ntc", 0x1F);
    row("sensor", "+-100MV", 0x23);
    row("sensor", "16", 0x10);
    row("sensor", "2", 0x02);
    row("sensor", "256", kRefused,
        "PT100, PT1000, K, J, R, S, T, E, B, N, +-100mV, RES, NTC, 0..255");
    row("enable", "On", 1);
    row("enable", "false", 0);
    row("enable", "1", 1);
    row("enable", "2", kRefused, "on, off, true, false, 1, 0");
    row("baud", "9600", 5);
    row("baud", "56000", 9);
    row("baud", "43000", kRefused, "1200, 2400, 4800, 9600, 19200, 38400, 56000, 57600, 115200");
    row("baud", "300", kRefused, "1200, 2400, 4800, 9600, 19200, 38400, 56000, 57600, 115200");
    row("parity", "EVEN", 2);
    row("parity", "mark", kRefused, "none, odd, even");
    row("stop-bits", "1.5", 1);
    row("stop-bits", "2.0", 2);
    row("stop-bits", "3", kRefused, "1, 1.5, 2");
    row("temperature", "20", kRefused, "");  // read-only: nothing is accepted
    row("id", "1", kRefused, "");
  }
  void fromText() {
    QFETCH(QString, name);
    QFETCH(QString, text);
    QFETCH(int, value);
    QFETCH(QString, accepted);
    const ses::Parsed parsed = ses::fromText(setting(name), text);
    QCOMPARE(parsedValue(parsed), value);
    if (const auto* refusal = std::get_if<ses::Refusal>(&parsed)) {
      QCOMPARE(refusal->accepted, accepted);
    }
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
