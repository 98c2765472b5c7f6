/*
 * Tests the cabinet file, which holds a project, a cabinet and per-station module names and
 * channel tags. It covers parsing a hand-written file, writing a skeleton and reading it back, the
 * reasons given in English and Chinese for refused files, the tag line put before a log's CSV
 * header, and reading from disk. parseCabinetFile and readCabinetFile return either a CabinetFile
 * or a reason string, and reasonOf pulls that string out for failure messages. Each refusal row is
 * built by edited(), which changes one spot of kHandWritten, so the refused text differs from a
 * file that parses only at that spot.
 */
#include "session/module/cabinet_file.h"
#include "session/module/module_config.h"

#include <QTemporaryDir>
#include <QTest>

namespace ses = qv52l::session;

namespace {

// A hand-written file as a person leaves it: fields in another order, channels left out,
// spaces around a tag, and keys of their own.
const QByteArray kHandWritten = R"({
  "format": "qv52l-cabinet", "version": 1,
  "project": "Boiler house 3", "cabinet": "CP-07",
  "checked-by": "Li",
  "modules": [
    {"name": "AI-1", "station": 2, "channels": [
      {"channel": 1, "tag": " TT-101 ", "description": "Boiler inlet", "note": "kept?"},
      {"channel": 16, "tag": "TT-116"}
    ]},
    {"station": 5}
  ]
})";

// The reason of a refusal, for a failure's message; empty for a file read.
QString reasonOf(const std::variant<ses::CabinetFile, QString>& parsed) {
  // get_if yields null when the variant holds a parsed file, which gives the empty string.
  const auto* reason = std::get_if<QString>(&parsed);
  return reason ? *reason : QString();
}

// kHandWritten with `from` replaced by `to` (the first occurrence).
QByteArray edited(const char* from, const char* to) {
  QByteArray text = kHandWritten;
  // Only the first occurrence is replaced; the assert stops a row whose search text is absent from
  // passing the file through unchanged.
  const qsizetype at = text.indexOf(from);
  Q_ASSERT(at >= 0);
  return text.replace(at, qsizetype(qstrlen(from)), to);
}

}  // namespace

class TestCabinetFile : public QObject {
  Q_OBJECT

 private slots:
  void handWrittenFile() {
    const auto parsed = ses::parseCabinetFile(kHandWritten);
    QVERIFY2(std::holds_alternative<ses::CabinetFile>(parsed), qPrintable(reasonOf(parsed)));
    const auto& file = std::get<ses::CabinetFile>(parsed);
    QCOMPARE(file.project, "Boiler house 3");
    QCOMPARE(file.cabinet, "CP-07");
    // Two stations, 2 and 5; station 5 names nothing and lists no channels.
    QCOMPARE(file.stations.size(), 2);
    QCOMPARE(file.moduleName(2), "AI-1");
    // Channel indexes here are 0-based while the file's numbers are 1-based; the spaces around the
    // tag are trimmed, and the extra keys "checked-by" and "note" cause no refusal.
    QCOMPARE(file.channelName(2, 0), "TT-101");
    QCOMPARE(file.find(2)->channels[0].description, "Boiler inlet");
    QCOMPARE(file.channelName(2, 15), "TT-116");
    // Untagged channels, and stations the file does not name, keep their place's name.
    QCOMPARE(file.channelName(2, 1), "S2.CH2");
    // The fallback name is S<station>.CH<index+1>, even for station 9, which the file does not
    // have.
    QCOMPARE(file.channelName(5, 0), "S5.CH1");
    QCOMPARE(file.channelName(9, 3), "S9.CH4");
    QCOMPARE(file.moduleName(9), QString());
    // Station 5 is the only station in the file outside the given list 1, 2, 3.
    QCOMPARE(file.stationsBesides({1, 2, 3}), QList<int>{5});
  }

  // The skeleton's text reads back as what was written, and a person fills it in without
  // touching anything but the quotes.
  void textRoundTrip() {
    ses::CabinetFile file;
    // Quotes and non-Latin text must survive escaping and come back equal.
    file.project = QStringLiteral("锅炉房 \"3\"");
    ses::CabinetStation station;
    station.station = 12;
    station.id = 0x520C;
    // channels[2] is written as channel 3; sensor and enabled appear in the text because they are
    // set here.
    station.channels[2] = {QStringLiteral("TT-103"), QStringLiteral("出口"),
                           QStringLiteral("PT100"), false};
    // Aggregate order is station, id, name, channels; this station has no id and no channels.
    file.stations = {station, ses::CabinetStation{3, std::nullopt, QStringLiteral("AI-3"), {}}};
    const QByteArray text = ses::cabinetFileText(file);
    QVERIFY(text.contains(R"({"channel": 3, "tag": "TT-103", "description": "出口", )"
                          R"("sensor": "PT100", "enabled": false},)"));
    // Channel 1 is untagged yet still written out, with an empty tag and description for a person
    // to fill in.
    QVERIFY(text.contains(R"({"channel": 1, "tag": "", "description": ""},)"));
    const auto parsed = ses::parseCabinetFile(text);
    QVERIFY2(std::holds_alternative<ses::CabinetFile>(parsed), qPrintable(reasonOf(parsed)));
    const auto& back = std::get<ses::CabinetFile>(parsed);
    QCOMPARE(back.project, file.project);
    QCOMPARE(back.stations.size(), 2);
    QCOMPARE(back.find(12)->id, std::optional<std::uint16_t>(0x520C));
    QCOMPARE(back.find(3)->id, std::nullopt);
    QCOMPARE(back.moduleName(3), "AI-3");
    QCOMPARE(back.find(12)->channels[2].sensor, std::optional<QString>("PT100"));
    // Writing the parsed file again gives the same bytes, so nothing is lost or reordered along
    // the way.
    QCOMPARE(ses::cabinetFileText(back), text);
  }

  // What is refused, and the reason says where, in both languages.
  void refused_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("english");
    QTest::addColumn<QString>("chinese");
    // Dropping the comma after "CP-07" breaks the JSON, and the reason gives the line and column.
    QTest::newRow("not JSON") << edited("\"CP-07\",", "\"CP-07\"") << "at line 4, column 4"
                              << "第 4 行第 4 列";
    QTest::newRow("a list") << QByteArray("[]") << "holds a JSON list"
                            << "JSON 列表";
    QTest::newRow("a module backup") << QByteArray(R"({"format": "qv52l-module", "version": 1})")
                                     << R"("format" is "qv52l-module", not "qv52l-cabinet")"
                                     << "不是机柜文件";
    QTest::newRow("no format") << QByteArray(R"({"modules": []})") << R"("format" is missing)"
                               << R"(缺少 "format")";
    QTest::newRow("version 2") << edited("\"version\": 1", "\"version\": 2")
                               << "version 2 is not supported"
                               << "不支持机柜文件版本 2";
    QTest::newRow("no modules") << QByteArray(R"({"format": "qv52l-cabinet", "version": 1})")
                                << R"("modules" is missing or not a list)"
                                << "缺失或不是列表";
    QTest::newRow("module without station") << edited(R"({"station": 5})", R"({"name": "AI-5"})")
                                            << R"(modules[1]: "station" is missing)"
                                            << R"(modules[1]：缺少 "station")";
    QTest::newRow("station 0") << edited(R"("station": 5)", R"("station": 0)")
                               << R"(modules[1]: "station" is 0 (accepted: 1..247))"
                               << "可接受: 1..247";
    QTest::newRow("station as text")
        << edited(R"("station": 5)", R"("station": "5")") << R"("station" is "5")"
        << R"("station" 为 "5")";
    // Turning station 5 into 2 repeats modules[0], and the reason names both indexes.
    QTest::newRow("station twice") << edited(R"("station": 5)", R"("station": 2)")
                                   << "modules[1]: station 2 is given twice (also modules[0])"
                                   << "站地址 2 出现两次";
    // Replaces the quoted tag, spaces and quotes included, with the bare number 101.
    QTest::newRow("tag as a number")
        << edited(R"(" TT-101 ")", "101") << R"(station 2, channel 1: "tag" must be text, not 101)"
        << R"(站地址 2，通道 1："tag" 必须是文本，不是 101)";
    QTest::newRow("tag as a list")
        << edited(R"("TT-116")", R"(["TT-116"])") << R"(station 2, channel 16: "tag" must be text)"
        << "通道 16";
    QTest::newRow("name as a number")
        << edited(R"("AI-1")", "1") << R"(station 2: "name" must be text, not 1)"
        << "必须是文本";
    QTest::newRow("project as an object")
        << edited(R"("Boiler house 3")", "{}") << R"("project" must be text, not {...})"
        << R"("project" 必须是文本)";
    QTest::newRow("tag with a line break")
        << edited("TT-116", R"(TT-1\n16)") << "channel 16: \"tag\" holds a line break"
        << "含有换行符";
    QTest::newRow("tag with a comma")
        << edited("TT-116", "TT,116") << R"("tag" "TT,116" holds a comma)"
        << "含有逗号";
    QTest::newRow("channel 17") << edited(R"("channel": 16)", R"("channel": 17)")
                                << R"(station 2: "channel" is 17 (accepted: 1..16))"
                                << "可接受: 1..16";
    QTest::newRow("channel 0") << edited(R"("channel": 16)", R"("channel": 0)")
                               << R"("channel" is 0 (accepted: 1..16))"
                               << "可接受: 1..16";
    QTest::newRow("channel 1.5") << edited(R"("channel": 16)", R"("channel": 1.5)")
                                 << R"("channel" is 1.5)"
                                 << "1.5";
    QTest::newRow("channel without number")
        << edited(R"("channel": 16, )", "") << R"(station 2: "channel" is missing)"
        << R"(缺少 "channel")";
    QTest::newRow("channel twice")
        << edited(R"("channel": 16)", R"("channel": 1)") << "station 2: channel 1 is given twice"
        << "通道 1 出现两次";
    QTest::newRow("channels not a list")
        << edited(R"({"station": 5})", R"({"station": 5, "channels": {}})")
        << R"(station 5: "channels" must be a list)"
        << "必须是列表";
    // Station 5's channel 4 gets TT-101, which S2.CH1 holds as " TT-101 "; the clash is found
    // after trimming.
    QTest::newRow("one tag on two channels")
        << edited(R"({"station": 5})",
                  R"({"station": 5, "channels": [{"channel": 4, "tag": "TT-101"}]})")
        << R"(tag "TT-101" is given to S2.CH1 and to S5.CH4)"
        << "同时用于 S2.CH1 和 S5.CH4";
  }
  void refused() {
    QFETCH(QByteArray, text);
    QFETCH(QString, english);
    QFETCH(QString, chinese);
    const auto inEnglish = ses::parseCabinetFile(text, ses::Wording::English);
    QVERIFY(std::holds_alternative<QString>(inEnglish));
    // Only part of the reason is matched, so the wording around it may change without breaking the
    // test.
    QVERIFY2(std::get<QString>(inEnglish).contains(english), qPrintable(reasonOf(inEnglish)));
    const auto inChinese = ses::parseCabinetFile(text, ses::Wording::Chinese);
    QVERIFY(std::holds_alternative<QString>(inChinese));
    const QString reason = std::get<QString>(inChinese);
    QVERIFY2(reason.contains(chinese), qPrintable(reason));
    // A Chinese dialog never carries an English reason.
    QVERIFY2(!reason.contains(QStringLiteral(" is ")) && !reason.contains(QStringLiteral("must")),
             qPrintable(reason));
  }

  // A log's header gets a line of tags before it; the places stay on the second line,
  // which is what a log of other columns, or of no tags, is told apart by.
  void logHeader() {
    // TT-116 becomes =TT-116 so the test can check how a formula-like tag is written.
    const auto parsed = ses::parseCabinetFile(edited("TT-116", "=TT-116"));
    const auto& tags = std::get<ses::CabinetFile>(parsed);
    const QString bus = ses::busCsvHeader({1, 2});
    const QString tagged = ses::taggedLogHeader(bus, tags);
    // The header ends with a newline, so the split gives the tag line, the bus header line and an
    // empty string.
    const QStringList lines = tagged.split('\n');
    QCOMPARE(lines.size(), 3);
    QCOMPARE(lines[1] + '\n', bus);
    const QStringList names = lines[0].split(',');
    // The tag line has exactly one cell per header column.
    QCOMPARE(names.size(), bus.count(',') + 1);
    // Cell 0 is the time and cells 1..16 are station 1, so cell 17 is station 2 channel 1;
    // untagged cells keep the place name.
    QCOMPARE(names.mid(15, 4), (QStringList{"S1.CH15", "S1.CH16", "TT-101", "S2.CH2"}));
    // A tag is a cell that a spreadsheet does not take for a formula.
    QCOMPARE(names[32], "'=TT-116");
    // The last column, S2 ms, has no tag and keeps its own name.
    QCOMPARE(names.last(), "S2 ms");
    // One module's log takes the tags of its station.
    const QString one = ses::taggedLogHeader(ses::csvHeader(), tags, 2);
    // In a single-module log, untagged columns keep the header's own name, CH2 here.
    QVERIFY(one.startsWith("time,TT-101,CH2,"));
    // Station 1 has no tags, so no tag line is added; the same holds for a bus of stations 1 and
    // 3.
    QCOMPARE(ses::taggedLogHeader(ses::csvHeader(), tags, 1), ses::csvHeader());
    QCOMPARE(ses::taggedLogHeader(ses::busCsvHeader({1, 3}), tags), ses::busCsvHeader({1, 3}));

    // An existing log goes on only under the same two lines.
    QTemporaryDir dir;
    const QString path = dir.filePath("log.csv");
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write((tagged + "2026-01-01T00:00:00Z,1\n").toUtf8());
    file.close();
    // The file written above carries the tagged header and one data row.
    const ses::ExistingLog same = ses::examineLog(path, tagged);
    QVERIFY(same.matches);
    QCOMPARE(same.columns.stations, (QList<int>{1, 2}));
    const ses::ExistingLog untagged = ses::examineLog(path, bus);
    // The bare bus header lacks the tag line, so it does not match.
    QVERIFY(!untagged.matches);
    // The unedited file tags channel 16 as TT-116 rather than =TT-116, so the tag line differs,
    // yet the stations are still read from the second line.
    const ses::ExistingLog retagged = ses::examineLog(
        path,
        ses::taggedLogHeader(bus, std::get<ses::CabinetFile>(ses::parseCabinetFile(kHandWritten))));
    QVERIFY(!retagged.matches);
    QCOMPARE(retagged.columns.stations, (QList<int>{1, 2}));
  }

  void fileOnDisk() {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("cabinet.json"));
    const auto missing = ses::readCabinetFile(path);
    // Nothing has been written yet, so the file does not exist.
    QVERIFY(std::get<QString>(missing).startsWith(QStringLiteral("cannot read ") + path));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(edited("\"CP-07\",", "\"CP-07\""));
    file.close();
    const auto broken = ses::readCabinetFile(path, ses::Wording::Chinese);
    // The Chinese reason is the path followed by the same line and column as the "not JSON" row.
    QCOMPARE(std::get<QString>(broken), path + QStringLiteral("：不是 JSON：第 4 行第 4 列出错"));
  }
};

QTEST_GUILESS_MAIN(TestCabinetFile)
#include "tst_cabinet_file.moc"
