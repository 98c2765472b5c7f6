#include "serial/port_map.h"
#include "serial/user_settings.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <map>

using qv52l::PortMap;
using qv52l::SerialDevice;

using Pins = std::map<QString, QString>;  // key under [Ports] -> value
Q_DECLARE_METATYPE(Pins)

namespace {

// A device list as the system would report it; nothing here is ever opened.
PortMap::DeviceSource devicesNamed(const QStringList& paths) {
  return [paths] {
    QList<SerialDevice> devices;
    for (const QString& path : paths) devices.append({path, QStringLiteral("desc of ") + path});
    return devices;
  };
}

void writePorts(const Pins& pins) {
  const auto settings = qv52l::userSettings();
  settings->remove(QStringLiteral("Ports"));
  for (const auto& [key, value] : pins) settings->setValue(QStringLiteral("Ports/") + key, value);
  settings->sync();
}

std::map<int, QString> mapping(const PortMap& map) {
  std::map<int, QString> out;
  for (int number : map.numbers()) out[number] = map.devicePath(number).value();
  return out;
}

}  // namespace

class TestPortMap : public QObject {
  Q_OBJECT

 private:
  QTemporaryDir scratch_;
  QString regularFile_;

 private slots:
  void initTestCase() {
    QVERIFY(scratch_.isValid());
    regularFile_ = scratch_.filePath(QStringLiteral("ttyFAKE0"));
    QFile file(regularFile_);
    QVERIFY(file.open(QIODevice::WriteOnly));
  }

  void pins_data() {
    QTest::addColumn<Pins>("pins");
    QTest::addColumn<QStringList>("devices");
    QTest::addColumn<QList<int>>("numbers");
    QTest::addColumn<QStringList>("paths");

    const QString off = QStringLiteral("false");
    QTest::newRow("pins only") << Pins{{"COM3", "/dev/null"},
                                       {"COM12", "/dev/zero"},
                                       {"AutoNumber", off}}
                               << QStringList{"/dev/ttyS0", "/dev/ttyUSB0"} << QList<int>{3, 12}
                               << QStringList{"/dev/null", "/dev/zero"};
    QTest::newRow("nonexistent, directory, regular file and empty pins are skipped")
        << Pins{{"COM1", "/dev/no-such-tty"}, {"COM2", scratch_.path()},
                {"COM3", regularFile_},       {"COM4", ""},
                {"COM5", "/dev/null"},        {"AutoNumber", off}}
        << QStringList{} << QList<int>{5} << QStringList{"/dev/null"};
    QTest::newRow("keys that name no port are ignored; COM in any case")
        << Pins{{"COM0", "/dev/null"},
                {"COMX", "/dev/null"},
                {"Port7", "/dev/null"},
                {"com6", "/dev/zero"},
                {"AutoNumber", off}}
        << QStringList{} << QList<int>{6} << QStringList{"/dev/zero"};
    QTest::newRow("auto numbers fill the gaps, a skipped pin's number included")
        << Pins{{"COM1", "/dev/null"}, {"COM2", "/dev/no-such-tty"}, {"COM3", "/dev/zero"}}
        << QStringList{"/dev/ttyACM0", "/dev/ttyUSB0", "/dev/ttyS0"} << QList<int>{1, 2, 3, 4, 5}
        << QStringList{"/dev/null", "/dev/ttyS0", "/dev/zero", "/dev/ttyUSB0", "/dev/ttyACM0"};
    QTest::newRow("a pinned device is not numbered a second time")
        << Pins{{"COM2", "/dev/null"}} << QStringList{"/dev/null", "/dev/ttyUSB0"}
        << QList<int>{1, 2} << QStringList{"/dev/ttyUSB0", "/dev/null"};
    QTest::newRow("no settings at all: every device, from 1")
        << Pins{} << QStringList{"/dev/ttyUSB1", "/dev/ttyS4"} << QList<int>{1, 2}
        << QStringList{"/dev/ttyS4", "/dev/ttyUSB1"};
  }
  void pins() {
    QFETCH(Pins, pins);
    QFETCH(QStringList, devices);
    QFETCH(QList<int>, numbers);
    QFETCH(QStringList, paths);
    writePorts(pins);

    const PortMap map(devicesNamed(devices));
    QCOMPARE(map.numbers(), numbers);
    QStringList got;
    for (int number : numbers) got.append(map.devicePath(number).value());
    QCOMPARE(got, paths);
    QVERIFY(!map.devicePath(0));
    QVERIFY(!map.devicePath(100));
  }

  void pinsAndDescriptions() {
    writePorts({{"COM7", "/dev/null"}, {"COM8", "/dev/zero"}});
    const PortMap map(devicesNamed({"/dev/null", "/dev/ttyUSB3"}));
    QVERIFY(map.isPinned(7));
    QVERIFY(!map.isPinned(1));
    QCOMPARE(map.description(7), QStringLiteral("desc of /dev/null"));
    QCOMPARE(map.description(8), QString());  // pinned, the system says nothing about it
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
    writePorts({{"COM1", "/dev/null"}, {"AutoNumber", "false"}});
    const PortMap pinsOnly(counting);
    QCOMPARE(pinsOnly.devicePath(1), std::optional<QString>("/dev/null"));
    QCOMPARE(listed, 0);
    QCOMPARE(pinsOnly.description(1), QStringLiteral("the null device"));
    QCOMPARE(pinsOnly.description(1), QStringLiteral("the null device"));
    QCOMPARE(listed, 1);

    writePorts({{"COM1", "/dev/null"}});
    const PortMap numbered(counting);
    QCOMPARE(listed, 2);
  }

  void settingsAreReadWhenBuiltAndOnRefresh() {
    writePorts({{"COM1", "/dev/null"}, {"AutoNumber", "false"}});
    PortMap map(devicesNamed({"/dev/ttyUSB0"}));
    writePorts({{"COM2", "/dev/zero"}});
    QCOMPARE(mapping(map), (std::map<int, QString>{{1, "/dev/null"}}));
    map.refresh();
    QCOMPARE(mapping(map), (std::map<int, QString>{{1, "/dev/ttyUSB0"}, {2, "/dev/zero"}}));
  }

  void autoNumberOrder_data() {
    QTest::addColumn<QStringList>("devices");
    QTest::addColumn<QStringList>("ordered");
    QTest::newRow("families, then natural index")
        << QStringList{"rfcomm0", "ttyACM0", "ttyUSB10", "ttyUSB2", "ttyS1", "ttyS0", "ttyUSB0"}
        << QStringList{"ttyS0", "ttyS1", "ttyUSB0", "ttyUSB2", "ttyUSB10", "ttyACM0", "rfcomm0"};
    QTest::newRow("the rest by name, then index")
        << QStringList{"ttyXRUSB1", "ttyAMA10", "rfcomm1", "ttyAMA9", "ttyS31", "ttyS3"}
        << QStringList{"ttyS3", "ttyS31", "rfcomm1", "ttyAMA9", "ttyAMA10", "ttyXRUSB1"};
    QTest::newRow("paths order by their file names")
        << QStringList{"/dev/ttyUSB1", "/dev/ttyACM0", "/dev/ttyS2", "/dev/ttyUSB0"}
        << QStringList{"/dev/ttyS2", "/dev/ttyUSB0", "/dev/ttyUSB1", "/dev/ttyACM0"};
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

int main(int argc, char** argv) {
  // The settings file must live in a scratch folder before anything reads it.
  QTemporaryDir config;
  if (!config.isValid()) return 1;
  qputenv("XDG_CONFIG_HOME", QFile::encodeName(config.path()));
  QCoreApplication app(argc, argv);
  TestPortMap test;
  return QTest::qExec(&test, argc, argv);
}

#include "tst_port_map.moc"
