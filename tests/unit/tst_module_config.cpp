/*
 * Checks how a module's registers become a backup and back: the JSON object, its written text, and
 * the reading of files, with each refusal worded in English and in Chinese. sampleModule builds
 * one RegisterValues that differs in every register; toBackup turns it into the file object,
 * backupFileText into text, and fromBackup or readBackupFile back into values, which must equal
 * the originals for every setting in backupSettings. Other tests cover the order settings are
 * restored and read in, which registers differ, the CSV log's lines and cells, file and sidecar
 * names, station lists and cabinet inventories.
 */
#include "session/module/module_config.h"
#include "session/module/station_list.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QTest>
#include <QTimeZone>

namespace ses = qv52l::session;

namespace {

ses::SettingRef ref(const char* name, int channel = ses::kNoChannel) {
  return ses::SettingRef{ses::findSetting(name), channel};
}

// A whole configuration as a module would hold it, different in every register.
ses::RegisterValues sampleModule() {
  ses::RegisterValues values;
  // Stored register codes, not the file's words: the round trip expects baud 6 as 19200, parity 2
  // as "even" and stop-bits 1 as 1.5.
  values.set(ref("station"), 7);
  values.set(ref("baud"), 6);
  values.set(ref("parity"), 2);
  values.set(ref("stop-bits"), 1);
  values.set(ref("id"), 0xBEEF);
  for (int n = 0; n < 16; ++n) {
    // Channels 1, 4, 7, 10, 13 and 16 (n = 0, 3, ..., 15) are disabled; channel 5 (n = 4) is
    // enabled.
    values.set(ref("enable", n), n % 3 == 0 ? 0 : 1);
    values.set(ref("sensor", n), n == 4 ? 0x02 : 0x1F);  // one code outside the table
    // Offsets are signed tenths of a degree stored as 16 bits: n = 4 gives -20, which the file
    // shows as -2.0; the cast wraps negatives into the upper half of the range.
    values.set(ref("offset", n), static_cast<std::uint16_t>(-40 + 5 * n));
    values.set(ref("k", n), static_cast<std::uint16_t>(10000 + n));
    values.set(ref("b", n), static_cast<std::uint16_t>(65535 - n));
  }
  return values;
}

QJsonObject sampleFile() {
  // The +1 hour zone is kept in the "saved" text as +01:00.
  return ses::toBackup(sampleModule(), QDateTime(QDate(2026, 3, 1), QTime(8, 30), QTimeZone(3600)));
}

}  // namespace

class TestModuleConfig : public QObject {
  Q_OBJECT

 private slots:
  void backupRoundTrip() {
    const QJsonObject file = sampleFile();
    QCOMPARE(file["format"].toString(), "qv52l-module");
    QCOMPARE(file["version"].toInt(), 1);
    QCOMPARE(file["saved"].toString(), "2026-03-01T08:30:00+01:00");
    // The module's register codes appear as their meanings, and id as its number, 0xBEEF being
    // 48879.
    QCOMPARE(file["module"].toObject(), (QJsonObject{{"station", 7},
                                                     {"baud", 19200},
                                                     {"parity", "even"},
                                                     {"stop-bits", 1.5},
                                                     {"id", 0xBEEF}}));
    const QJsonArray channels = file["channels"].toArray();
    QCOMPARE(channels.size(), 16);
    // channels[4] is channel 5: the file numbers channels from 1.
    QCOMPARE(channels[4].toObject(), (QJsonObject{{"channel", 5},
                                                  {"enable", true},
                                                  {"sensor", 2},
                                                  {"offset", -2.0},
                                                  {"k", 10004},
                                                  {"b", 65531}}));

    // Through the file's text, as a restore reads it.
    const auto parsed =
        ses::fromBackup(QJsonDocument::fromJson(QJsonDocument(file).toJson()).object());
    // A refusal arrives as the QString alternative; failing here prints the reason instead of the
    // mismatch below.
    if (const auto* reason = std::get_if<QString>(&parsed)) QFAIL(qPrintable(*reason));
    const auto& values = std::get<ses::RegisterValues>(parsed);
    const auto original = sampleModule();
    // Every backed-up register, module and channel, must come back to the value sampleModule gave
    // it.
    for (const auto& r : ses::backupSettings()) QCOMPARE(values.get(r), original.get(r));
  }

  // The file's text: keys in the documented order, a line per channel, and the same JSON.
  void backupFileText() {
    const QJsonObject file = sampleFile();
    const QByteArray text = ses::backupFileText(file);
    const QList<QByteArray> lines = text.split('\n');
    QCOMPARE(lines[1], "  \"format\": \"qv52l-module\",");
    QCOMPARE(lines[4],
             "  \"module\": {\"station\": 7, \"baud\": 19200, \"parity\": \"even\", "
             "\"stop-bits\": 1.5, \"id\": 48879},");
    QCOMPARE(lines[10],
             "    {\"channel\": 5, \"enable\": true, \"sensor\": 2, \"offset\": -2, "
             "\"k\": 10004, \"b\": 65531},");
    // The hand-laid text must still parse to the same object toBackup produced.
    QCOMPARE(QJsonDocument::fromJson(text).object(), file);
  }

  // A file that would make the module hold something it cannot, or that is not a backup,
  // is refused with the place at fault.
  void fromBackupRefuses_data() {
    QTest::addColumn<QString>("path");  // "module/baud", "channels/3/offset", "format", ...
    QTest::addColumn<QString>("json");  // the value put there; empty: the key is removed
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("chinese");  // the same reason as the window gives it
    // Each row edits one place in a valid sample file; the English and Chinese messages are
    // prefixes, since some go on to list every accepted value.
    QTest::newRow("format") << "format"
                            << "\"other\""
                            << "not a module backup"
                            << QString::fromUtf8("不是模块备份：\"format\" 不是 \"qv52l-module\"");
    QTest::newRow("version") << "version"
                             << "2"
                             << "backup version 2 is not supported"
                             << QString::fromUtf8("不支持备份版本 2");
    QTest::newRow("rate 43000") << "module/baud"
                                << "43000"
                                << "module: \"baud\" is 43000 (accepted: 1200,"
                                << QString::fromUtf8("module：\"baud\" 为 43000（可接受: 1200,");
    // Station numbers must be 1 to 247, so 0 falls just below the range.
    QTest::newRow("station 0") << "module/station"
                               << "0"
                               << "module: \"station\" is 0 (accepted: 1..247)"
                               << QString::fromUtf8("module：\"station\" 为 0（可接受: 1..247）");
    QTest::newRow("id missing") << "module/id"
                                << ""
                                << "module: \"id\" is missing"
                                << QString::fromUtf8("module：缺少 \"id\"");
    // 0.25 is not a whole number of tenths; the English reason names the two nearest values that
    // are.
    QTest::newRow("offset too fine")
        << "channels/2/offset"
        << "0.25"
        << "channel 3: \"offset\" is 0.25 (offset takes tenths of a degree: 0.2 or 0.3)"
        << QString::fromUtf8("通道 3：\"offset\" 为 0.25（可接受: ");
    QTest::newRow("sensor name") << "channels/15/sensor"
                                 << "\"PT10\""
                                 << "channel 16: \"sensor\" is \"PT10\" (accepted: PT100,"
                                 << QString::fromUtf8(
                                        "通道 16：\"sensor\" 为 \"PT10\"（可接受: PT100,");
    QTest::newRow("k missing") << "channels/0/k"
                               << ""
                               << "channel 1: \"k\" is missing"
                               << QString::fromUtf8("通道 1：缺少 \"k\"");
    QTest::newRow("enable kind") << "channels/9/enable"
                                 << "\"yes\""
                                 << "channel 10: \"enable\" is \"yes\""
                                 << QString::fromUtf8("通道 10：\"enable\" 为 \"yes\"");
    // Setting the second entry's channel to 1 makes it repeat the first entry's channel.
    QTest::newRow("channel twice") << "channels/1/channel"
                                   << "1"
                                   << "channels[1]: channel 1 appears twice"
                                   << QString::fromUtf8("channels[1]：通道 1 出现两次");
    QTest::newRow("channel 17") << "channels/1/channel"
                                << "17"
                                << "channels[1]: \"channel\" must be a number from 1 to 16"
                                << QString::fromUtf8(
                                       "channels[1]：\"channel\" 必须是 1 到 16 的数字");
    // With no field given, the whole sixteenth channel entry is removed, leaving 15.
    QTest::newRow("15 channels") << "channels/15"
                                 << ""
                                 << "\"channels\" must be a list of 16"
                                 << QString::fromUtf8("\"channels\" 必须是 16 个通道的列表");
  }
  void fromBackupRefuses() {
    QFETCH(QString, path);
    QFETCH(QString, json);
    QFETCH(QString, message);
    QJsonObject file = sampleFile();
    const QStringList parts = path.split('/');
    const QJsonValue value =
        json.isEmpty() ? QJsonValue(QJsonValue::Undefined)
                       : QJsonDocument::fromJson(("[" + json + "]").toUtf8()).array().at(0);
    // Generic over QJsonObject: a defined value replaces the key, an undefined one removes it.
    const auto put = [&value](auto& container, const auto& key) {
      if (value.isUndefined()) {
        container.remove(key);
      } else {
        container[key] = value;
      }
    };
    if (parts.size() == 1) {
      put(file, parts[0]);
    } else if (parts[0] == "module") {
      // toObject and toArray hand back copies, so each edited level has to be written back into
      // its parent or the edit is lost.
      QJsonObject module = file["module"].toObject();
      put(module, parts[1]);
      file["module"] = module;
    } else {
      QJsonArray channels = file["channels"].toArray();
      const int index = parts[1].toInt();
      // A path of two parts, "channels/N", names a whole entry, which is removed rather than
      // edited.
      if (parts.size() == 2) {
        channels.removeAt(index);
      } else {
        QJsonObject channel = channels[index].toObject();
        put(channel, parts[2]);
        channels[index] = channel;
      }
      file["channels"] = channels;
    }
    const auto parsed = ses::fromBackup(file);
    QVERIFY(std::holds_alternative<QString>(parsed));
    QVERIFY2(std::get<QString>(parsed).startsWith(message), qPrintable(std::get<QString>(parsed)));
    QFETCH(QString, chinese);
    // The same file read again with Chinese wording must be refused for the same place.
    const auto worded = ses::fromBackup(file, ses::Wording::Chinese);
    QVERIFY(std::holds_alternative<QString>(worded));
    QVERIFY2(std::get<QString>(worded).startsWith(chinese), qPrintable(std::get<QString>(worded)));
  }

  // A station list the window refuses says why in the window's language; the command line
  // keeps English.
  void stationListReasons_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("english");
    QTest::addColumn<QString>("chinese");
    QTest::newRow("letters") << "2-l3"
                             << "\"l3\" is no station: stations are 1..247"
                             << QString::fromUtf8("\"l3\" 不是站地址：站地址为 1..247");
    // A list of only whitespace counts as empty.
    QTest::newRow("empty") << " "
                           << "the station list is empty" << QString::fromUtf8("站地址列表为空");
    QTest::newRow("empty entry") << "1,,3"
                                 << "\"1,,3\" has an empty entry between commas"
                                 << QString::fromUtf8("\"1,,3\" 的两个逗号之间是空的");
    QTest::newRow("two dashes") << "1-2-3"
                                << "\"1-2-3\" is no station or range"
                                << QString::fromUtf8("\"1-2-3\" 不是站地址或范围");
    QTest::newRow("backwards") << "9-3"
                               << "\"9-3\" runs backwards: write the lower station first"
                               << QString::fromUtf8("\"9-3\" 顺序颠倒：请先写较小的站地址");
  }
  void stationListReasons() {
    QFETCH(QString, text);
    QFETCH(QString, english);
    QFETCH(QString, chinese);
    // The default wording is English; both forms are compared whole, not by prefix.
    const auto plain = ses::parseStationList(text);
    QVERIFY(std::holds_alternative<QString>(plain));
    QCOMPARE(std::get<QString>(plain), english);
    const auto worded = ses::parseStationList(text, ses::Wording::Chinese);
    QVERIFY(std::holds_alternative<QString>(worded));
    QCOMPARE(std::get<QString>(worded), chinese);
  }

  void restoreOrder() {
    const auto channelOnly = ses::restoreSettings(false);
    // Five per-channel settings times 16 channels, with no module-wide register.
    QCOMPARE(channelOnly.size(), 5 * 16);
    for (const auto& r : channelOnly) QVERIFY(r.channel != ses::kNoChannel);
    // One setting's sixteen channels stand together, in channel order.
    QCOMPARE(channelOnly[16], ref("sensor", 0));
    QCOMPARE(channelOnly[31], ref("sensor", 15));

    const auto withComm = ses::restoreSettings(true);
    // The same 80 channel registers, then the four communication settings at indices 80 to 83 in
    // this exact order.
    QCOMPARE(withComm.size(), 5 * 16 + 4);
    QCOMPARE(withComm.mid(80), (QList<ses::SettingRef>{ref("parity"), ref("stop-bits"), ref("baud"),
                                                       ref("station")}));
    // The random ID is recorded, never written.
    QVERIFY(!withComm.contains(ref("id")));
  }

  // A long read goes setting by setting, so that it can stop between two requests.
  void readSteps() {
    const auto steps = ses::readSteps(ses::backupSettings());
    // One step for the five module settings, then one step per channel setting: 1 + 5 = 6.
    QCOMPARE(steps.size(), 6);
    QCOMPARE(steps[0], (QList<ses::SettingRef>{ref("station"), ref("baud"), ref("parity"),
                                               ref("stop-bits"), ref("id")}));
    for (const auto& step : steps.mid(1)) {
      QCOMPARE(step.size(), 16);
      // Each later step holds one setting for all sixteen channels.
      for (const auto& r : step) QCOMPARE(r.setting, step.first().setting);
    }
    // The module's settings come first wherever they stand.
    const auto comm = ses::readSteps(ses::restoreSettings(true));
    // The comm list places its four module settings last, yet they come out as the first step, and
    // id is not among them.
    QCOMPARE(comm.first().size(), 4);
    QCOMPARE(comm.size(), 6);
  }

  void differencesInOrder() {
    const ses::RegisterValues wanted = sampleModule();
    ses::RegisterValues current = sampleModule();
    // station is not in restoreSettings(false), so its change must not show in the first
    // comparison.
    current.set(ref("station"), 9);         // never compared without comm
    current.set(ref("k", 3), 1);            // differs
    // The low byte stays 0x1F; the test expects this not to count as a difference, so only the
    // sensor code is compared.
    current.set(ref("sensor", 0), 0x011F);  // same code, another high byte
    current.set(ref("enable", 1), 0);       // differs
    ses::RegisterValues partial;            // nothing read: everything differs
    // Differences come in the order of the settings list: enable's block comes before k's, so
    // enable 1 precedes k 3.
    const auto diffs = ses::differences(wanted, current, ses::restoreSettings(false));
    QCOMPARE(diffs.size(), 2);
    QCOMPARE(diffs[0].ref, ref("enable", 1));
    QCOMPARE(diffs[0].wanted, 1);
    // current is optional: it holds what was read, or nothing when the register was not read.
    QCOMPARE(diffs[0].current, std::optional<std::uint16_t>(0));
    QCOMPARE(diffs[1].ref, ref("k", 3));

    const auto comm = ses::differences(wanted, current, ses::restoreSettings(true));
    // With communication settings included, station is last, matching restoreSettings(true), and
    // wants 7 where 9 was read.
    QCOMPARE(comm.last().ref, ref("station"));
    QCOMPARE(comm.last().wanted, 7);

    const auto unread = ses::differences(wanted, partial, ses::restoreSettings(false));
    // An empty read leaves every one of the 80 channel registers different, each with no current
    // value.
    QCOMPARE(unread.size(), 80);
    QCOMPARE(unread[0].current, std::nullopt);
  }

  // The log's first line is its column header; each line after it is numbers only.
  void csv() {
    QCOMPARE(ses::csvHeader(),
             "time,CH1,CH2,CH3,CH4,CH5,CH6,CH7,CH8,CH9,CH10,CH11,CH12,CH13,CH14,CH15,CH16,"
             "response ms\n");
    std::array<std::optional<std::uint16_t>, 16> temperatures{};
    // Values are tenths of a degree: 231 is written 23.1.
    temperatures[0] = 231;
    temperatures[1] = 0xF800;  // error marker
    temperatures[2] = 220;
    // Taken as a signed 16-bit value, 0xFFF6 is -10, written -1.0; unset channels and the 0xF800
    // marker both leave empty cells.
    temperatures[15] = 0xFFF6;
    const QString line = ses::csvLine(
        QDateTime(QDate(2026, 3, 1), QTime(8, 30, 0, 5), QTimeZone(-7200)), temperatures, 12.34);
    // The time keeps milliseconds and the -2 hour offset; the 12.34 ms response time is written
    // with one decimal, 12.3.
    QCOMPARE(line, "2026-03-01T08:30:00.005-02:00,23.1,,22.0,,,,,,,,,,,,,-1.0,12.3\n");
  }

  // No cell a spreadsheet would run as a formula; numbers stay numbers.
  void csvCell_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("cell");
    // A sign before a plain number stays as written, so numeric cells remain numbers.
    QTest::newRow("negative number") << "-12.5"
                                     << "-12.5";
    QTest::newRow("plus number") << "+3"
                                 << "+3";
    // Text that starts with =, +, - or @ gets a leading apostrophe so the spreadsheet takes it as
    // text.
    QTest::newRow("formula") << "=1+2"
                             << "'=1+2";
    QTest::newRow("plus text") << "+-100mV"
                               << "'+-100mV";
    QTest::newRow("minus text") << "-cmd|' /C calc'!A0"
                                << "'-cmd|' /C calc'!A0";
    QTest::newRow("at") << "@SUM(A1)"
                        << "'@SUM(A1)";
    // A comma or a quote makes the cell quoted, with inner quotes doubled.
    QTest::newRow("comma") << "a,b"
                           << "\"a,b\"";
    QTest::newRow("quote") << "say \"hi\""
                           << "\"say \"\"hi\"\"\"";
    QTest::newRow("empty") << ""
                           << "";
  }
  void csvCell() {
    QFETCH(QString, text);
    QFETCH(QString, cell);
    QCOMPARE(ses::csvCell(text), cell);
  }

  void sidecarPath_data() {
    QTest::addColumn<QString>("log");
    QTest::addColumn<QString>("sidecar");
    // A .csv suffix, in any case, is replaced; any other name gets .module.json appended.
    QTest::newRow("csv") << "/tmp/log.csv"
                         << "/tmp/log.module.json";
    QTest::newRow("upper case") << "LOG.CSV"
                                << "LOG.module.json";
    QTest::newRow("no suffix") << "log"
                               << "log.module.json";
    QTest::newRow("other suffix") << "run.txt"
                                  << "run.txt.module.json";
  }
  void sidecarPath() {
    QFETCH(QString, log);
    QFETCH(QString, sidecar);
    QCOMPARE(ses::sidecarPath(log), sidecar);
  }

  // A file that is no backup says what it is instead ("no error occurred" is no reason).
  void readBackupFile_data() {
    QTest::addColumn<QByteArray>("content");  // empty: no file
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("chinese");
    // An empty content means the file is never written; each %1 becomes the temporary path.
    QTest::newRow("missing") << QByteArray()
                             << "cannot read %1: " << QString::fromUtf8("无法读取 %1");
    QTest::newRow("not json") << QByteArray("{\"format\": ")
                              << "%1 is not JSON: " << QString::fromUtf8("%1 不是 JSON（第 ");
    QTest::newRow("list") << QByteArray("[1, 2]")
                          << "%1 is not a module backup: it holds a JSON list, not an object"
                          << QString::fromUtf8("%1 不是模块备份：其中是 JSON 列表，不是对象");
    QTest::newRow("other object") << QByteArray("{\"a\": 1}")
                                  << "%1: not a module backup: \"format\" is not"
                                  << QString::fromUtf8("%1：不是模块备份：\"format\" 不是");
  }
  void readBackupFile() {
    QFETCH(QByteArray, content);
    QFETCH(QString, message);
    QTemporaryDir dir;
    const QString path = dir.filePath("b.json");
    // Only non-empty content is written, so the missing row reads a path that does not exist.
    if (!content.isEmpty()) {
      QFile file(path);
      QVERIFY(file.open(QIODevice::WriteOnly));
      file.write(content);
    }
    const auto read = ses::readBackupFile(path);
    QVERIFY(std::holds_alternative<QString>(read));
    // Messages are prefixes, since the reader's own detail follows them.
    QVERIFY2(std::get<QString>(read).startsWith(message.arg(path)),
             qPrintable(std::get<QString>(read)));
    QFETCH(QString, chinese);
    const auto worded = ses::readBackupFile(path, ses::Wording::Chinese);
    QVERIFY(std::holds_alternative<QString>(worded));
    QVERIFY2(std::get<QString>(worded).startsWith(chinese.arg(path)),
             qPrintable(std::get<QString>(worded)));
  }

  // Backup names carry the day; a second backup on one day never replaces the first.
  void backupNames() {
    QTemporaryDir dir;
    const QDate day(2026, 12, 14);
    // Station padded to three digits, then the ID and the day as yyyyMMdd.
    QCOMPARE(ses::backupFileName(2, 20994, day), "S002-QV52L-20994-20261214.json");
    const QString first = ses::freeBackupPath(dir.path(), 2, 20994, day);
    QCOMPARE(first, dir.filePath("S002-QV52L-20994-20261214.json"));
    // Opening for writing creates an empty file, which is enough to take the name.
    QFile(first).open(QIODevice::WriteOnly);
    const QString second = ses::freeBackupPath(dir.path(), 2, 20994, day);
    // A taken name gets -2, then -3, so an existing backup is never written over.
    QCOMPARE(second, dir.filePath("S002-QV52L-20994-20261214-2.json"));
    QFile(second).open(QIODevice::WriteOnly);
    QCOMPARE(ses::freeBackupPath(dir.path(), 2, 20994, day),
             dir.filePath("S002-QV52L-20994-20261214-3.json"));
  }

  // A cabinet's inventory gives each saved module with its file; a file name that leads
  // out of the inventory's folder, or a listed file that is gone, refuses the whole.
  void cabinetInventory_data() {
    QTest::addColumn<QString>("file");  // station 4's file as the inventory names it
    QTest::addColumn<QString>("refusal");
    QTest::newRow("beside it") << "S004.json" << QString();
    // A name leading to the parent folder is refused even though the file it names exists there
    // too.
    QTest::newRow("elsewhere") << "../S004.json"
                               << "is not a file name in its folder";
    // The row's name is the whole refusal expected, so the reason must quote the name of the file
    // that is gone.
    QTest::newRow("gone") << "S009.json"
                          << "S009.json";
  }
  void cabinetInventory() {
    QFETCH(QString, file);
    QFETCH(QString, refusal);
    QTemporaryDir dir;
    QFile backup(dir.filePath("S004.json"));
    QVERIFY(backup.open(QIODevice::WriteOnly));
    // Station 4's backup is written beside the inventory under the name the first row uses.
    backup.write(ses::backupFileText(sampleFile()));
    backup.close();
    const QJsonArray modules{
        QJsonObject{{"station", 3}, {"status", "missing"}},
        QJsonObject{{"station", 4}, {"status", "saved"}, {"id", 0xBEEF}, {"file", file}}};
    QFile inventory(dir.filePath("bus.json"));
    QVERIFY(inventory.open(QIODevice::WriteOnly));
    inventory.write(
        QJsonDocument(ses::busInventory(QDateTime::currentDateTime(), "COM1", modules)).toJson());
    inventory.close();
    // A refusal, for any listed file, stands for the whole inventory.
    const auto read = ses::readCabinet(inventory.fileName());
    if (!refusal.isEmpty()) {
      const auto* why = std::get_if<QString>(&read);
      QVERIFY(why);
      QVERIFY2(why->contains(refusal), qPrintable(*why));
      return;
    }
    if (const auto* why = std::get_if<QString>(&read)) QFAIL(qPrintable(*why));
    const auto& cabinet = std::get<QList<ses::CabinetModule>>(read);
    QCOMPARE(cabinet.size(), 1);
    QCOMPARE(cabinet[0].station, 4);
    QCOMPARE(cabinet[0].id, std::optional<std::uint16_t>(0xBEEF));
    // The module's values are read from its backup file, not from the inventory.
    QCOMPARE(cabinet[0].values.get(ref("offset", 3)), sampleModule().get(ref("offset", 3)));
    // The inventory and a plain backup must be told apart by their files.
    QVERIFY(ses::isBusFile(inventory.fileName()));
    QVERIFY(!ses::isBusFile(backup.fileName()));
  }

  void readBackupFileRoundTrip() {
    QTemporaryDir dir;
    const QString path = dir.filePath("b.json");
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(ses::backupFileText(sampleFile()));
    file.close();
    const auto read = ses::readBackupFile(path);
    QVERIFY(std::holds_alternative<ses::BackupFile>(read));
    const auto& backup = std::get<ses::BackupFile>(read);
    // saved comes back as the text the file holds, offset included.
    QCOMPARE(backup.saved, "2026-03-01T08:30:00+01:00");
    const auto original = sampleModule();
    for (const auto& r : ses::backupSettings()) QCOMPARE(backup.values.get(r), original.get(r));
  }
};

QTEST_GUILESS_MAIN(TestModuleConfig)
#include "tst_module_config.moc"
