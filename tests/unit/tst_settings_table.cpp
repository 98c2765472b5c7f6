// The table of settings: names, registers of each channel, and which settings the
// classic window writes for all channels at once.

#include "device/register_map.h"
#include "session/module/settings_table.h"

#include <QTest>

#include <set>

using namespace qv52l::session;
using namespace qv52l::device;

// Checks lookups and register addresses of single settings, then properties that must hold over
// the whole table.
class TestSettingsTable : public QObject {
  Q_OBJECT

 private slots:
  void rows_data();
  void rows();
  void tableIsConsistent();
};

void TestSettingsTable::rows_data() {
  QTest::addColumn<QString>("name");
  QTest::addColumn<int>("channel");
  QTest::addColumn<int>("address");
  QTest::addColumn<bool>("writable");
  // Whether the setting is in the set written to all channels at once.
  QTest::addColumn<bool>("block");

  // Channels are counted from 0, so CH1 is channel 0 and CH16 is 15.
  QTest::newRow("temperature CH1") << "temperature" << 0 << 0x0028 << false << false;
  QTest::newRow("resistance CH16") << "resistance" << 15 << 0x0677 << false << false;
  QTest::newRow("sensor CH3") << "sensor" << 2 << 0x00DE << true << true;
  QTest::newRow("enable CH16") << "enable" << 15 << 0x0267 << true << true;
  QTest::newRow("offset CH12") << "offset" << 11 << 0x01FF << true << false;
  // Channel registers follow one another, so the offset of CH12 at 0x01FF puts CH13 at 0x0200
  // across the boundary.
  QTest::newRow("offset CH13 crosses 0x0200") << "offset" << 12 << 0x0200 << true << false;
  QTest::newRow("k CH1") << "k" << 0 << 0x0604 << true << true;
  QTest::newRow("b CH16") << "b" << 15 << 0x05FF << true << true;
  // Module-wide settings take kNoChannel and sit at one fixed register.
  QTest::newRow("station") << "station" << kNoChannel << 0x001E << true << false;
  QTest::newRow("baud") << "baud" << kNoChannel << 0x001F << true << false;
  QTest::newRow("parity") << "parity" << kNoChannel << 0x0023 << true << false;
  QTest::newRow("stop-bits") << "stop-bits" << kNoChannel << 0x0022 << true << false;
  QTest::newRow("module-temperature")
      << "module-temperature" << kNoChannel << 0x0020 << false << false;
  QTest::newRow("id") << "id" << kNoChannel << 0x0021 << false << false;
}

void TestSettingsTable::rows() {
  QFETCH(QString, name);
  QFETCH(int, channel);
  QFETCH(int, address);
  QFETCH(bool, writable);
  QFETCH(bool, block);

  const Setting* setting = findSetting(name.toStdString());
  QVERIFY(setting);
  // A setting has channel scope exactly when its row names a channel.
  QCOMPARE(setting->scope == Scope::Channel, channel != kNoChannel);
  QCOMPARE(int(SettingRef{setting, channel}.address()), address);
  QCOMPARE(setting->writable, writable);
  QCOMPARE(setting->allChannelBlock, block);
  // Every listed setting, writable or not, must also be readable.
  QVERIFY(setting->readable);
}

void TestSettingsTable::tableIsConsistent() {
  // The table holds exactly 13 settings; any added or removed one must update this count.
  QCOMPARE(settingsTable().size(), std::size_t{13});
  // Lookup is case-sensitive, and an empty name finds nothing.
  QVERIFY(!findSetting("Temperature"));
  QVERIFY(!findSetting(""));
  // No two settings share a register.
  std::set<int> registers;
  for (const Setting& s : settingsTable()) {
    // A channel setting spans kChannelCount consecutive registers from its address; a module
    // setting spans one.
    const int span = s.scope == Scope::Channel ? kChannelCount : 1;
    // insert reports false on a register already seen, so any overlap between two settings fails
    // here.
    for (int a = s.address; a < s.address + span; ++a) QVERIFY(registers.insert(a).second);
    // Only channel settings are written for all channels at once.
    QVERIFY(!s.allChannelBlock || (s.scope == Scope::Channel && s.writable));
  }
}

QTEST_GUILESS_MAIN(TestSettingsTable)
#include "tst_settings_table.moc"
