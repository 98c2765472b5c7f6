/*
 * Checks PortMap, which gives COM numbers device paths from two sources it calls: pins, read from
 * a [Ports] settings section by pinsFrom, and the serial devices the system lists. Pins to a
 * missing path, a directory, a regular file or nothing are skipped; with numbering on, listed
 * devices not already pinned take the free numbers in autoNumberOrder. Pins are read when the map
 * is built and on refresh(), reloadPin() rereads one number, and the device list is fetched only
 * when numbering or a description needs it. portNumber and portName convert between COM names and
 * numbers.
 */
#include "serial/port_map.h"
#include "serial/port_name.h"

#include <QCoreApplication>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <map>

using qv52l::PortMap;
using qv52l::PortPins;
using qv52l::SerialDevice;

using Keys = std::map<QString, QString>;  // key under [Ports] -> value
// Registering these types lets QTest columns and QFETCH carry them.
Q_DECLARE_METATYPE(Keys)
Q_DECLARE_METATYPE(PortPins)

namespace {

// A device list as the system would report it; nothing here is ever opened.
PortMap::DeviceSource devicesNamed(const QStringList& paths) {
  // Descriptions are built from the path, so a test can tell which device a description came from.
  return [paths] {
    QList<SerialDevice> devices;
    for (const QString& path : paths) devices.append({path, QStringLiteral("desc of ") + path});
    return devices;
  };
}

PortMap::PinSource pinned(std::map<int, QString> pins, bool autoNumber = true) {
  return [pins = std::move(pins), autoNumber] { return PortPins{pins, autoNumber}; };
}

std::map<int, QString> mapping(const PortMap& map) {
  std::map<int, QString> out;
  // value() throws on an unmapped number, so this only suits maps whose every listed number has a
  // path.
  for (int number : map.numbers()) out[number] = map.devicePath(number).value();
  return out;
}

}  // namespace

class TestPortMap : public QObject {
  Q_OBJECT

 private:
  // The scratch directory serves as a directory pin and holds the regular file and the settings
  // file; QTemporaryDir removes it all on destruction.
  QTemporaryDir scratch_;
  QString regularFile_;

 private slots:
  void initTestCase() {
    QVERIFY(scratch_.isValid());
    // A regular file with a tty-like name; the pins test still expects it skipped.
    regularFile_ = scratch_.filePath(QStringLiteral("ttyFAKE0"));
    QFile file(regularFile_);
    QVERIFY(file.open(QIODevice::WriteOnly));
  }

  void portNames_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("number");  // 0: not a port name
    // Only COM, in any letter case, followed by one to six digits without a leading zero and
    // nothing else, names a port.
    QTest::newRow("COM1") << "COM1" << 1;
    QTest::newRow("two digits") << "COM12" << 12;
    QTest::newRow("any letter case") << "com6" << 6;
    QTest::newRow("six digits") << "COM999999" << 999999;
    QTest::newRow("seven digits") << "COM1000000" << 0;
    QTest::newRow("zero") << "COM0" << 0;
    QTest::newRow("leading zero") << "COM01" << 0;
    QTest::newRow("no number") << "COM" << 0;
    QTest::newRow("letters") << "COMX" << 0;
    QTest::newRow("sign") << "COM-1" << 0;
    QTest::newRow("trailing text") << "COM1a" << 0;
    QTest::newRow("space before") << " COM1" << 0;
    QTest::newRow("other prefix") << "Port7" << 0;
    QTest::newRow("empty") << "" << 0;
  }
  void portNames() {
    QFETCH(QString, name);
    QFETCH(int, number);
    QCOMPARE(qv52l::portNumber(name).value_or(0), number);
    // Every accepted number must survive a round trip through portName.
    if (number > 0) QCOMPARE(qv52l::portNumber(qv52l::portName(number)), number);
  }

  void pins_data() {
    QTest::addColumn<PortPins>("pins");
    QTest::addColumn<QStringList>("devices");
    QTest::addColumn<QList<int>>("numbers");
    QTest::addColumn<QStringList>("paths");

    QTest::newRow("pins only") << PortPins{{{3, "/dev/null"}, {12, "/dev/zero"}}, false}
                               << QStringList{"/dev/ttyS0", "/dev/ttyUSB0"} << QList<int>{3, 12}
                               << QStringList{"/dev/null", "/dev/zero"};
    QTest::newRow("nonexistent, directory, regular file and empty pins are skipped")
        << PortPins{{{1, "/dev/no-such-tty"},
                     {2, scratch_.path()},
                     {3, regularFile_},
                     {4, ""},
                     {5, "/dev/null"}},
                    false}
        << QStringList{} << QList<int>{5} << QStringList{"/dev/null"};
    // Pins 1 and 3 hold and pin 2 is skipped; the devices, ordered ttyS0, ttyUSB0, ttyACM0, take
    // the free numbers 2, 4 and 5.
    QTest::newRow("auto numbers fill the gaps, a skipped pin's number included")
        << PortPins{{{1, "/dev/null"}, {2, "/dev/no-such-tty"}, {3, "/dev/zero"}}, true}
        << QStringList{"/dev/ttyACM0", "/dev/ttyUSB0", "/dev/ttyS0"} << QList<int>{1, 2, 3, 4, 5}
        << QStringList{"/dev/null", "/dev/ttyS0", "/dev/zero", "/dev/ttyUSB0", "/dev/ttyACM0"};
    // /dev/null is listed and pinned to 2, so it keeps only 2 and ttyUSB0 takes the free 1.
    QTest::newRow("a pinned device is not numbered a second time")
        << PortPins{{{2, "/dev/null"}}, true} << QStringList{"/dev/null", "/dev/ttyUSB0"}
        << QList<int>{1, 2} << QStringList{"/dev/ttyUSB0", "/dev/null"};
    // Default PortPins number every listed device, ttyS4 before ttyUSB1 by family.
    QTest::newRow("no pins at all: every device, from 1")
        << PortPins{} << QStringList{"/dev/ttyUSB1", "/dev/ttyS4"} << QList<int>{1, 2}
        << QStringList{"/dev/ttyS4", "/dev/ttyUSB1"};
  }
  void pins() {
    QFETCH(PortPins, pins);
    QFETCH(QStringList, devices);
    QFETCH(QList<int>, numbers);
    QFETCH(QStringList, paths);

    const PortMap map([pins] { return pins; }, devicesNamed(devices));
    QCOMPARE(map.numbers(), numbers);
    QStringList got;
    for (int number : numbers) got.append(map.devicePath(number).value());
    QCOMPARE(got, paths);
    // Numbers outside the mapping give an empty optional.
    QVERIFY(!map.devicePath(0));
    QVERIFY(!map.devicePath(100));
  }

  // The [Ports] section as a user writes it, read from a settings file of its own.
  void pinsFromSettings_data() {
    QTest::addColumn<Keys>("keys");
    QTest::addColumn<PortPins>("pins");
    QTest::newRow("pins and numbering off")
        << Keys{{"COM3", "/dev/ttyUSB0"}, {"COM12", " /dev/pts/4 "}, {"AutoNumber", "false"}}
        << PortPins{{{3, "/dev/ttyUSB0"}, {12, "/dev/pts/4"}}, false};
    QTest::newRow("keys that name no port are ignored; COM in any case")
        << Keys{{"COM0", "/dev/null"},
                {"COMX", "/dev/null"},
                {"Port7", "/dev/null"},
                {"COM01", "/dev/null"},
                {"com6", "/dev/zero"}}
        << PortPins{{{6, "/dev/zero"}}, true};
    QTest::newRow("empty pin kept as written") << Keys{{"COM2", ""}} << PortPins{{{2, ""}}, true};
    QTest::newRow("nothing saved") << Keys{} << PortPins{};
  }
  void pinsFromSettings() {
    QFETCH(Keys, keys);
    QFETCH(PortPins, pins);
    // Every row reuses the same file, so it is cleared first.
    QSettings settings(scratch_.filePath(QStringLiteral("pins.conf")), QSettings::IniFormat);
    settings.clear();
    settings.setValue(QStringLiteral("Config/ComPort"), 3);  // another section: not a pin
    // The expected pins show values read back trimmed, AutoNumber off only with false and on when
    // absent, non-port keys dropped, and an empty pin kept here, to be skipped only when a map is
    // built.
    for (const auto& [key, value] : keys) settings.setValue(QStringLiteral("Ports/") + key, value);
    const PortPins read = PortMap::pinsFrom(settings);
    QCOMPARE(read.pins, pins.pins);
    QCOMPARE(read.autoNumber, pins.autoNumber);
  }

  void pinsAndDescriptions() {
    const PortMap map(pinned({{7, "/dev/null"}, {8, "/dev/zero"}}),
                      devicesNamed({"/dev/null", "/dev/ttyUSB3"}));
    QVERIFY(map.isPinned(7));
    QVERIFY(!map.isPinned(1));
    // A pinned device still takes its description from the system list when the list names it; 8
    // points at a path the list lacks.
    QCOMPARE(map.description(7), QStringLiteral("desc of /dev/null"));
    QCOMPARE(map.description(8), QString());  // pinned, the system says nothing about it
    // Numbering is on, so ttyUSB3 takes 1, the first number no pin holds.
    QCOMPARE(map.description(1), QStringLiteral("desc of /dev/ttyUSB3"));
    QCOMPARE(map.description(2), QString());  // not mapped
  }

  void devicesAreListedOnlyWhenNeeded() {
    // Listing serial devices probes some of them; with pins only, nothing is listed
    // until a description is wanted.
    int listed = 0;
    const auto counting = [&listed] {
      ++listed;
      return QList<SerialDevice>{{"/dev/null", "the null device"}};
    };
    // With numbering off the pins alone give paths, so nothing is listed; the first description
    // lists once and the second reuses that list.
    const PortMap pinsOnly(pinned({{1, "/dev/null"}}, false), counting);
    QCOMPARE(pinsOnly.devicePath(1), std::optional<QString>("/dev/null"));
    QCOMPARE(listed, 0);
    QCOMPARE(pinsOnly.description(1), QStringLiteral("the null device"));
    QCOMPARE(pinsOnly.description(1), QStringLiteral("the null device"));
    QCOMPARE(listed, 1);

    // With numbering on, building the map needs the list at once.
    const PortMap numbered(pinned({{1, "/dev/null"}}), counting);
    QCOMPARE(listed, 2);
  }

  void pinsAreReadWhenBuiltAndOnRefresh() {
    PortPins current{{{1, "/dev/null"}}, false};
    // The pin source reads current by reference, so its later change reaches the map only when the
    // map asks again.
    PortMap map([&current] { return current; }, devicesNamed({"/dev/ttyUSB0"}));
    current = PortPins{{{2, "/dev/zero"}}, true};
    QCOMPARE(mapping(map), (std::map<int, QString>{{1, "/dev/null"}}));
    // refresh() rereads the pins: numbering is now on, so ttyUSB0 takes 1 and the new pin holds 2.
    map.refresh();
    QCOMPARE(mapping(map), (std::map<int, QString>{{1, "/dev/ttyUSB0"}, {2, "/dev/zero"}}));
  }

  // A pinned number follows its pin at every reload; an unpinned one stays as numbered.
  void reloadPinFollowsThePin() {
    PortPins current{{{1, "/dev/null"}}, true};
    PortMap map([&current] { return current; }, devicesNamed({"/dev/ttyUSB0"}));
    QCOMPARE(mapping(map), (std::map<int, QString>{{1, "/dev/null"}, {2, "/dev/ttyUSB0"}}));
    current.pins = {{1, "/dev/zero"}, {2, "/dev/full"}};
    // Number 1 was pinned and follows its new pin; number 2 was numbered, so the new pin to
    // /dev/full is not taken.
    map.reloadPin(1);
    map.reloadPin(2);
    QCOMPARE(mapping(map), (std::map<int, QString>{{1, "/dev/zero"}, {2, "/dev/ttyUSB0"}}));
    current.pins = {{1, "/dev/no-such-tty"}};
    // A reloaded pin is kept even when its path does not exist, unlike at building; once the pin
    // is gone, the number has no path.
    map.reloadPin(1);
    QCOMPARE(map.devicePath(1), std::optional<QString>("/dev/no-such-tty"));
    current.pins.clear();
    map.reloadPin(1);
    QVERIFY(!map.devicePath(1));
  }

  void autoNumberOrder_data() {
    QTest::addColumn<QStringList>("devices");
    QTest::addColumn<QStringList>("ordered");
    // ttyS, ttyUSB and ttyACM come first in that order, other prefixes follow by name, and within
    // a prefix the index compares as a number, so ttyUSB2 precedes ttyUSB10.
    QTest::newRow("families, then natural index")
        << QStringList{"rfcomm0", "ttyACM0", "ttyUSB10", "ttyUSB2", "ttyS1", "ttyS0", "ttyUSB0"}
        << QStringList{"ttyS0", "ttyS1", "ttyUSB0", "ttyUSB2", "ttyUSB10", "ttyACM0", "rfcomm0"};
    QTest::newRow("the rest by name, then index")
        << QStringList{"ttyXRUSB1", "ttyAMA10", "rfcomm1", "ttyAMA9", "ttyS31", "ttyS3"}
        << QStringList{"ttyS3", "ttyS31", "rfcomm1", "ttyAMA9", "ttyAMA10", "ttyXRUSB1"};
    QTest::newRow("paths order by their file names")
        << QStringList{"/dev/ttyUSB1", "/dev/ttyACM0", "/dev/ttyS2", "/dev/ttyUSB0"}
        << QStringList{"/dev/ttyS2", "/dev/ttyUSB0", "/dev/ttyUSB1", "/dev/ttyACM0"};
    // An index too long for any integer still sorts, after every smaller one.
    QTest::newRow("no index sorts before index 0; huge index last")
        << QStringList{"ttyUSB99999999999999999999", "ttyUSB0", "ttyUSB"}
        << QStringList{"ttyUSB", "ttyUSB0", "ttyUSB99999999999999999999"};
    QTest::newRow("leading zeros do not change the index")
        << QStringList{"ttyS010", "ttyS9"} << QStringList{"ttyS9", "ttyS010"};
    QTest::newRow("empty") << QStringList{} << QStringList{};
  }
  void autoNumberOrder() {
    QFETCH(QStringList, devices);
    QFETCH(QStringList, ordered);
    QCOMPARE(PortMap::autoNumberOrder(devices), ordered);
  }
};

QTEST_GUILESS_MAIN(TestPortMap)
#include "tst_port_map.moc"
