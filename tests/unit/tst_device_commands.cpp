/*
 * Checks the device command table end to end. Each row names a button, passes the station,
 * channel, value text and list position through findCommand and the command's build, and compares
 * either the request text it returns or the refusal message. Built text then goes through
 * buildFrame, which appends the CRC, and GetHEXString, so the frame on the wire is checked as
 * well. Further slots check each command's metadata directly: its reply kind, the order of its
 * steps, which field it blanks and how, and which selection and value fields it reads. A last slot
 * checks the table size and the shared channel message.
 */
#include "device/commands.h"
#include "device/register_map.h"
#include "protocol/frame_codec.h"

#include <QTest>

#include <string>

using qv52l::MessageIcon;
using qv52l::UserMessage;
using qv52l::device::Blank;
using qv52l::device::CommandInput;
using qv52l::device::Field;
using qv52l::device::Step;

namespace {

// Concatenates piece the given number of times; repeat(" 00 01", 16) yields the sixteen register
// words of an all-channel write.
QString repeat(const char* piece, int times) {
  QString out;
  for (int i = 0; i < times; ++i) out += QLatin1String(piece);
  return out;
}

// Looks the button up by name and builds from the four inputs; rows pass -1 for a channel or
// position when none is chosen. An unknown name aborts the whole run through qFatal rather than
// failing one row, since a null command cannot be built.
qv52l::device::BuildResult build(const QString& button, const QString& station, int channel,
                                 const QString& valueText, int valuePosition) {
  const auto* command = qv52l::device::findCommand(button.toStdString());
  if (command == nullptr) qFatal("no such button");
  return command->build(CommandInput{station, channel, valueText, valuePosition});
}

// Renders a value as at least two uppercase hex digits, zero padded: 0x5 gives "05" and 0xAB gives
// "AB". It does not mask, so callers pass one byte at a time.
QString hex2(unsigned value) {
  return QStringLiteral("%1").arg(value, 2, 16, QLatin1Char('0')).toUpper();
}

// Turns a step list into space-separated words so a whole order compares as one string:
// {SetReplyKind, Blank, ChannelTest, Send} gives "kind blank channel send".
QString stepsText(const std::vector<Step>& steps) {
  QStringList names;
  for (const Step step : steps) {
    switch (step) {
      case Step::SetReplyKind:
        names << "kind";
        break;
      case Step::Blank:
        names << "blank";
        break;
      case Step::ChannelTest:
        names << "channel";
        break;
      case Step::SelectionTest:
        names << "selection";
        break;
      case Step::Send:
        names << "send";
        break;
    }
  }
  return names.join(' ');
}

// Range texts appended to the error prefixes in refusals_data; the first covers the full 32-bit
// integer range, the second the signed 16-bit range.
const QString kWholeRange = QStringLiteral("请输入整数，范围为(-2147483648~2147483647)");
const QString kSigned16Range = QStringLiteral("请输入数值，范围为(-32768~32767)");

}  // namespace

// Data-driven slots: each X_data slot fills a table, and QTest runs the matching X once per row.
class TestDeviceCommands : public QObject {
  Q_OBJECT

 private slots:
  // The exact command text (letter case included) and the frame on the wire.
  void requests_data() {
    // Columns are the button name, the raw station text, the zero-based channel (-1 for none), the
    // value text, the list position (-1 for none), the expected request text and the expected
    // frame in uppercase hex.
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("station");
    QTest::addColumn<int>("channel");
    QTest::addColumn<QString>("valueText");
    QTest::addColumn<int>("valuePosition");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("frame");

    auto row = [](const char* name, const char* button, const char* station, int channel,
                  const char* valueText, int valuePosition, const QString& text,
                  const QString& frame) {
      QTest::newRow(name) << QString(button) << QString(station) << channel << QString(valueText)
                          << valuePosition << text << frame;
    };
    // Reads, CH1 and CH13.
    row("Command8 CH1", "Command8", "1", 0, "", -1, "01 03 00 28 00 01", "01 03 00 28 00 01 04 02");
    row("Command8 CH13", "Command8", "1", 12, "", -1, "01 03 00 34 00 01",
        "01 03 00 34 00 01 C5 C4");
    row("Command9 CH1", "Command9", "1", 0, "", -1, "01 03 06 04 00 01", "01 03 06 04 00 01 C5 43");
    row("Command9 CH13", "Command9", "1", 12, "", -1, "01 03 06 10 00 01",
        "01 03 06 10 00 01 85 47");
    row("B_read CH1", "B_read", "1", 0, "", -1, "01 03 05 F0 00 01", "01 03 05 F0 00 01 84 F5");
    row("B_read CH13", "B_read", "1", 12, "", -1, "01 03 05 FC 00 01", "01 03 05 FC 00 01 44 F6");
    row("Command11 CH1", "Command11", "1", 0, "", -1, "01 03 06 68 00 01",
        "01 03 06 68 00 01 05 5E");
    row("Command11 CH13", "Command11", "1", 12, "", -1, "01 03 06 74 00 01",
        "01 03 06 74 00 01 C4 98");
    row("Command15 CH1", "Command15", "1", 0, "", -1, "01 03 02 58 00 01",
        "01 03 02 58 00 01 04 61");
    row("Command15 CH13", "Command15", "1", 12, "", -1, "01 03 02 64 00 01",
        "01 03 02 64 00 01 C4 6D");
    row("Command27 CH1", "Command27", "1", 0, "", -1, "01 03 00 DC 00 01",
        "01 03 00 DC 00 01 45 F0");
    row("Command27 CH13", "Command27", "1", 12, "", -1, "01 03 00 E8 00 01",
        "01 03 00 E8 00 01 04 3E");
    // Command2 crosses a byte boundary: CH12 is 0x01F4 + 11 = 0x01FF and CH13 is 0x0200, so the
    // carry into the high byte must reach the text.
    row("Command2 CH1", "Command2", "1", 0, "", -1, "01 03 01 F4 00 01", "01 03 01 F4 00 01 C4 04");
    row("Command2 CH12", "Command2", "1", 11, "", -1, "01 03 01 FF 00 01",
        "01 03 01 FF 00 01 B5 C6");
    row("Command2 CH13", "Command2", "1", 12, "", -1, "01 03 02 00 00 01",
        "01 03 02 00 00 01 85 B2");
    row("Command2 CH16", "Command2", "1", 15, "", -1, "01 03 02 03 00 01",
        "01 03 02 03 00 01 75 B2");
    // Commands without a channel get -1 and read a fixed register.
    row("Command25", "Command25", "1", -1, "", -1, "01 03 00 20 00 01", "01 03 00 20 00 01 85 C0");
    row("Command58", "Command58", "1", -1, "", -1, "01 03 00 21 00 01", "01 03 00 21 00 01 D4 00");
    // The request text keeps lowercase hex for these registers while the frame is uppercase, so
    // text and frame are compared with different letter case.
    row("Command20", "Command20", "1", -1, "", -1, "01 03 00 1e 00 01", "01 03 00 1E 00 01 E4 0C");
    row("Command7", "Command7", "1", -1, "", -1, "01 03 00 1f 00 01", "01 03 00 1F 00 01 B5 CC");
    row("Command65", "Command65", "1", -1, "", -1, "01 03 00 22 00 01", "01 03 00 22 00 01 24 00");
    row("Command57", "Command57", "1", -1, "", -1, "01 03 00 23 00 01", "01 03 00 23 00 01 75 C0");
    // Station texts: only the low 8 bits travel; surrounding spaces are tolerated.
    row("station 256 is broadcast", "Command8", "256", 0, "", -1, "00 03 00 28 00 01",
        "00 03 00 28 00 01 05 D3");
    // Only the low 8 bits of the station are sent: 256 gives 0x00, and -1, whose 32-bit pattern is
    // 0xFFFFFFFF, gives 0xFF.
    row("station -1", "Command8", "-1", 0, "", -1, "FF 03 00 28 00 01", "FF 03 00 28 00 01 11 DC");
    row("station with spaces", "Command8", " 7 ", 0, "", -1, "07 03 00 28 00 01",
        "07 03 00 28 00 01 04 64");

    // Single writes.
    row("Command6 position 1", "Command6", "1", -1, "", 1, "01 06 00 1f 00 01",
        "01 06 00 1F 00 01 79 CC");
    // Command6 sends the list position itself, so position 11 goes out as 00 0B.
    row("Command6 115200", "Command6", "1", -1, "", 11, "01 06 00 1f 00 0B",
        "01 06 00 1F 00 0B F9 CB");
    row("Command64 2.0", "Command64", "1", -1, "", 2, "01 06 00 22 00 02",
        "01 06 00 22 00 02 A8 01");
    row("Command60 EVEN", "Command60", "1", -1, "", 2, "01 06 00 23 00 02",
        "01 06 00 23 00 02 F9 C1");
    // Command21 sends the low 16 bits of the value: 258 is 0x0102, and 65536 is 0x10000, whose low
    // 16 bits are 0x0000.
    row("Command21 258", "Command21", "1", -1, "258", -1, "01 06 00 1e 01 02",
        "01 06 00 1E 01 02 69 9D");
    row("Command21 65536", "Command21", "1", -1, "65536", -1, "01 06 00 1e 00 00",
        "01 06 00 1E 00 00 E9 CC");
    row("Command16 CH1 on", "Command16", "1", 0, "", 1, "01 06 02 58 00 01",
        "01 06 02 58 00 01 C8 61");
    row("Command16 CH13 off", "Command16", "1", 12, "", 0, "01 06 02 64 00 00",
        "01 06 02 64 00 00 C9 AD");
    // Command26 sends a sensor code, not the position: position 10 becomes 0x23 and position 11
    // becomes 0x1E.
    row("Command26 CH1 +-100mV", "Command26", "1", 0, "", 10, "01 06 00 DC 00 23",
        "01 06 00 DC 00 23 09 E9");
    row("Command26 CH13 RES", "Command26", "1", 12, "", 11, "01 06 00 E8 00 1E",
        "01 06 00 E8 00 1E 89 F6");
    row("Command10 CH1 100", "Command10", "1", 0, "100", -1, "01 06 06 04 00 64",
        "01 06 06 04 00 64 C9 68");
    // 70000 is 0x11170 and is cut to 0x1170; 40000 fits in 16 bits but not in the signed range,
    // and Command10 still accepts it.
    row("Command10 CH13 70000", "Command10", "1", 12, "70000", -1, "01 06 06 10 11 70",
        "01 06 06 10 11 70 85 33");
    row("Command10 40000", "Command10", "1", 0, "40000", -1, "01 06 06 04 9C 40",
        "01 06 06 04 9C 40 A0 73");
    // B_set writes the signed value in two's complement, so -1 is FF FF and -32768 is 80 00.
    // Fractions round to nearest with halves to even, so 2.5 gives 2 and 3.5 gives 4.
    row("B_set CH1 -1", "B_set", "1", 0, "-1", -1, "01 06 05 F0 FF FF", "01 06 05 F0 FF FF 88 85");
    row("B_set CH13 -32768", "B_set", "1", 12, "-32768", -1, "01 06 05 FC 80 00",
        "01 06 05 FC 80 00 28 F6");
    row("B_set 2.5 to even", "B_set", "1", 0, "2.5", -1, "01 06 05 F0 00 02",
        "01 06 05 F0 00 02 08 F4");
    row("B_set 3.5 to even", "B_set", "1", 0, "3.5", -1, "01 06 05 F0 00 04",
        "01 06 05 F0 00 04 88 F6");
    // Command3 sends tenths: 12.7 is 127 = 0x7F, -0.25 is -2.5 tenths rounded to the even -2 =
    // 0xFFFE, -12.8 is -128 = 0xFF80, and 13 is 130 = 0x82.
    row("Command3 CH1 12.7", "Command3", "1", 0, "12.7", -1, "01 06 01 F4 00 7F",
        "01 06 01 F4 00 7F 88 24");
    row("Command3 CH12 -0.25", "Command3", "1", 11, "-0.25", -1, "01 06 01 FF FF FE",
        "01 06 01 FF FF FE 78 76");
    row("Command3 CH13 -12.8", "Command3", "1", 12, "-12.8", -1, "01 06 02 00 FF 80",
        "01 06 02 00 FF 80 C8 22");
    row("Command3 CH16 13", "Command3", "1", 15, "13", -1, "01 06 02 03 00 82",
        "01 06 02 03 00 82 F8 13");

    // All-channel writes: 39 bytes, 41 with the CRC; the channel plays no part.
    row("Command17 on", "Command17", "1", -1, "", 1, "01 10 02 58 00 10 20" + repeat(" 00 01", 16),
        "01 10 02 58 00 10 20" + repeat(" 00 01", 16) + " 8D E8");
    row("Command12 NTC", "Command12", "1", 5, "", 12, "01 10 00 DC 00 10 20" + repeat(" 00 1F", 16),
        "01 10 00 DC 00 10 20" + repeat(" 00 1F", 16) + " 1B B9");
    row("Command13 100", "Command13", "1", -1, "100", -1,
        "01 10 06 04 00 10 20" + repeat(" 00 64", 16),
        "01 10 06 04 00 10 20" + repeat(" 00 64", 16) + " E2 FB");
    row("Command14 -2", "Command14", "1", -1, "-2", -1,
        "01 10 05 f0 00 10 20" + repeat(" FF FE", 16),
        "01 10 05 F0 00 10 20" + repeat(" FF FE", 16) + " CE 8A");
    // Station 12 appears as 0C in the first byte, and 32767 is the top of the signed range.
    row("Command13 station 12, 32767", "Command13", "12", -1, "32767", -1,
        "0C 10 06 04 00 10 20" + repeat(" 7F FF", 16),
        "0C 10 06 04 00 10 20" + repeat(" 7F FF", 16) + " B3 68");
  }
  // A refused build fails the row with its own text. Otherwise the text must match exactly, and
  // buildFrame must accept it and append the CRC that the frame column ends with.
  void requests() {
    QFETCH(QString, button);
    QFETCH(QString, station);
    QFETCH(int, channel);
    QFETCH(QString, valueText);
    QFETCH(int, valuePosition);
    QFETCH(QString, text);
    QFETCH(QString, frame);

    const auto result = build(button, station, channel, valueText, valuePosition);
    if (const auto* refused = std::get_if<UserMessage>(&result)) QFAIL(qPrintable(refused->text));
    const auto* built = std::get_if<std::string>(&result);
    QCOMPARE(QString::fromStdString(*built), text);
    const auto bytes = qv52l::buildFrame(*built);
    QVERIFY(bytes.has_value());
    QCOMPARE(QString::fromStdString(qv52l::GetHEXString(*bytes)), frame);
  }

  // The restart and reset values are set when the build is configured.
  void fixedWrites() {
    using qv52l::device::kResetCommValue;
    using qv52l::device::kRestartValue;
    // The expected text is built from the constants, so the check holds for whatever values the
    // build configures. Each value is written high byte first, to register 0x0025 for Command59
    // and 0x0109 for Command83.
    const auto restart = build("Command59", "1", -1, "", -1);
    QCOMPARE(QString::fromStdString(std::get<std::string>(restart)),
             "01 06 00 25 " + hex2(kRestartValue >> 8U) + ' ' + hex2(kRestartValue & 0xFFU));
    const auto reset = build("Command83", "1", -1, "", -1);
    QCOMPARE(QString::fromStdString(std::get<std::string>(reset)),
             "01 06 01 09 " + hex2(kResetCommValue >> 8U) + ' ' + hex2(kResetCommValue & 0xFFU));
  }

  void refusals_data() {
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("station");
    QTest::addColumn<int>("channel");
    QTest::addColumn<QString>("valueText");
    QTest::addColumn<int>("valuePosition");
    QTest::addColumn<QString>("message");
    QTest::addColumn<int>("icon");

    // Icons are stored as int because that is the column type. Input errors carry Warning, and the
    // missing-selection guards carry None.
    const int warning = int(MessageIcon::Warning);
    const int none = int(MessageIcon::None);
    // The station error message is a fixed prefix followed by the full 32-bit range text.
    const QString station = QStringLiteral("站地址输入错误，") + kWholeRange;
    auto row = [](const char* name, const char* button, const char* stationText, int channel,
                  const QString& valueText, int valuePosition, const QString& message, int icon) {
      QTest::newRow(name) << QString(button) << QString(stationText) << channel << valueText
                          << valuePosition << message << icon;
    };
    // Every command, read or write, checks the station text at the send.
    row("station empty, read", "Command25", "", -1, "", -1, station, warning);
    // Empty, blank, non-integer and out-of-range station texts are refused the same way for reads
    // and writes; 2147483648 is one past the 32-bit maximum.
    row("station one space, write", "Command59", " ", -1, "", -1, station, warning);
    row("station letters", "Command8", "abc", 0, "", -1, station, warning);
    row("station fraction", "Command10", "1.5", 0, "100", -1, station, warning);
    row("station beyond 32 bits", "Command83", "2147483648", -1, "", -1, station, warning);
    row("station far beyond", "Command7", "99999999999999999999", -1, "", -1, station, warning);
    // Both station and value are bad here and the station message is expected, so the station is
    // checked first.
    row("station checked before the value", "Command10", "x", 0, "x", -1, station, warning);

    const QString k = QStringLiteral("K值设置输入错误，");
    const QString b = QStringLiteral("B值设置输入错误，");
    // Command10 reports errors against the 32-bit range even though only 16 bits are sent, and a
    // single space counts as no number.
    row("K fraction", "Command10", "1", 0, "1.5", -1, k + kWholeRange, warning);
    row("K left blank by a read", "Command10", "1", 0, " ", -1, k + kWholeRange, warning);
    row("K beyond 32 bits", "Command10", "1", 0, "2147483648", -1, k + kWholeRange, warning);
    // The all-channel K write uses the signed 16-bit range, so 40000, which Command10 accepts, is
    // refused by Command13.
    row("all-channel K 40000", "Command13", "1", -1, "40000", -1, k + kSigned16Range, warning);
    row("all-channel K empty", "Command13", "1", -1, "", -1, k + kSigned16Range, warning);
    row("B 32768", "B_set", "1", 0, "32768", -1, b + kSigned16Range, warning);
    // 1e400 does not fit a double, yet it is still refused with the range message.
    row("B huge exponent", "B_set", "1", 0, "1e400", -1, b + kSigned16Range, warning);
    row("all-channel B letters", "Command14", "1", -1, "abc", -1, b + kSigned16Range, warning);
    // 3276.8 is 32768 tenths, one past the signed 16-bit maximum.
    row("offset beyond 16 bits", "Command3", "1", 0, "3276.8", -1,
        QStringLiteral("偏移值设置输入错误，请输入数值，范围为(-3276.8~3276.7)"), warning);
    row("station setting negative", "Command21", "1", -1, "-1", -1,
        QStringLiteral("站地址设置输入错误，请输入数值，范围为(0~2147483647)"), warning);

    // Guards behind the window's own tests: never a frame for a missing channel or entry.
    row("no channel", "Command8", "1", -1, "", -1, QStringLiteral("请先选择通道"), none);
    row("channel 16", "Command3", "1", 16, "1", -1, QStringLiteral("请先选择通道"), none);
    row("rate not selected", "Command6", "1", -1, "", -1, QStringLiteral("请先选择\r\n"), none);
    row("rate beyond the list", "Command6", "1", -1, "", 12, QStringLiteral("请先选择\r\n"), none);
    row("sensor beyond the list", "Command26", "1", 0, "", 13, QStringLiteral("请先选择类型\r\n"),
        none);
    row("enable beyond the list", "Command17", "1", -1, "", 2, QStringLiteral("请先选择类型\r\n"),
        none);
  }
  void refusals() {
    QFETCH(QString, button);
    QFETCH(QString, station);
    QFETCH(int, channel);
    QFETCH(QString, valueText);
    QFETCH(int, valuePosition);
    QFETCH(QString, message);
    QFETCH(int, icon);

    // A row passes only when build refuses with the exact text and icon and an empty title.
    const auto result = build(button, station, channel, valueText, valuePosition);
    const auto* refused = std::get_if<UserMessage>(&result);
    QVERIFY(refused != nullptr);
    QCOMPARE(refused->text, message);
    QCOMPARE(int(refused->icon), icon);
    QVERIFY(refused->title.isEmpty());
  }

  // Which handlers set ReplyKind and blank before the channel test shows to the user.
  void steps_data() {
    // Fields and enums are stored as int, and Field::None means the command has no such field.
    QTest::addColumn<QString>("button");
    QTest::addColumn<int>("replyKind");
    QTest::addColumn<QString>("steps");
    QTest::addColumn<int>("blankField");
    QTest::addColumn<int>("blank");
    QTest::addColumn<int>("selectionField");
    QTest::addColumn<QString>("selectionMessage");
    QTest::addColumn<int>("valueField");

    // The button name doubles as the row name.
    auto row = [](const char* button, int kind, const char* steps, Field blankField, Blank blank,
                  Field selectionField, const QString& message, Field valueField) {
      QTest::newRow(button) << QString(button) << kind << QString(steps) << int(blankField)
                            << int(blank) << int(selectionField) << message << int(valueField);
    };
    // Short names keep rows on one line: sp blanks with a space, and sel clears a list selection.
    const Field no = Field::None;
    const auto sp = Blank::Space;
    const auto sel = Blank::NoSelection;
    const QString none;
    const QString select = QStringLiteral("请先选择\r\n");
    const QString type = QStringLiteral("请先选择类型\r\n");

    // Step orders differ per command and are compared exactly, so reordering a command's steps
    // fails its row. Command8 to B_read set the kind and blank before the channel test, while
    // Command11 to Command27 test the channel first.
    row("Command8", 2, "kind blank channel send", Field::CH1, sp, no, none, no);
    row("Command9", 3, "kind blank channel send", Field::Array_Rp, sp, no, none, no);
    row("B_read", 4, "kind blank channel send", Field::Array_Bx, sp, no, none, no);
    row("Command11", 6, "channel kind blank send", Field::resistance, sp, no, none, no);
    row("Command15", 21, "channel kind blank send", Field::CH_EN, sel, no, none, no);
    row("Command27", 20, "channel kind blank send", Field::Array_type_CH1, sel, no, none, no);
    row("Command2", 5, "channel blank kind send", Field::just1, sp, no, none, no);
    // Command25 is the only read that blanks with Blank::Empty.
    row("Command25", 8, "kind blank send", Field::NtcTemp, Blank::Empty, no, none, no);
    row("Command58", 30, "blank kind send", Field::random_ID, sp, no, none, no);
    row("Command20", 9, "blank kind send", Field::fhGPRSaddr, sp, no, none, no);
    row("Command7", 10, "kind blank send", Field::bt, sel, no, none, no);
    row("Command65", 50, "kind blank send", Field::usart_stop, sel, no, none, no);
    row("Command57", 51, "kind blank send", Field::usart_PS, sel, no, none, no);

    // Writes set no reply kind, except Command83 with 7. Writes that read a list name it as both
    // the selection field and the value field, along with its refusal message.
    row("Command6", 0, "selection kind send", no, sp, Field::bt, select, Field::bt);
    row("Command64", 0, "selection kind send", no, sp, Field::usart_stop, select,
        Field::usart_stop);
    row("Command60", 0, "selection kind send", no, sp, Field::usart_PS, select, Field::usart_PS);
    row("Command21", 0, "kind send", no, sp, no, none, Field::fhGPRSaddr);
    row("Command16", 0, "kind channel selection send", no, sp, Field::CH_EN, type, Field::CH_EN);
    row("Command26", 0, "kind channel selection send", no, sp, Field::Array_type_CH1, type,
        Field::Array_type_CH1);
    row("Command10", 0, "channel kind send", no, sp, no, none, Field::Array_Rp);
    row("B_set", 0, "channel kind send", no, sp, no, none, Field::Array_Bx);
    row("Command3", 0, "channel kind send", no, sp, no, none, Field::just1);
    row("Command17", 0, "kind selection send", no, sp, Field::CH_EN, type, Field::CH_EN);
    row("Command12", 0, "kind selection send", no, sp, Field::Array_type_CH1, type,
        Field::Array_type_CH1);
    row("Command13", 0, "kind send", no, sp, no, none, Field::Array_Rp);
    row("Command14", 0, "kind send", no, sp, no, none, Field::Array_Bx);
    row("Command59", 0, "kind send", no, sp, no, none, no);
    row("Command83", 7, "kind send", no, sp, no, none, no);
  }
  void steps() {
    QFETCH(QString, button);
    QFETCH(int, replyKind);
    QFETCH(QString, steps);
    QFETCH(int, blankField);
    QFETCH(int, blank);
    QFETCH(int, selectionField);
    QFETCH(QString, selectionMessage);
    QFETCH(int, valueField);

    // Checks the metadata directly, without building a request.
    const auto* command = qv52l::device::findCommand(button.toStdString());
    QVERIFY(command != nullptr);
    QCOMPARE(command->replyKind, replyKind);
    QCOMPARE(stepsText(command->steps), steps);
    QCOMPARE(int(command->blankField), blankField);
    // The blank kind matters only when a field is blanked. Then a NoSelection blank must go with a
    // list field, and a Space or Empty blank with a non-list field.
    if (command->blankField != Field::None) {
      QCOMPARE(int(command->blank), blank);
      QCOMPARE(qv52l::device::isListField(command->blankField),
               command->blank == Blank::NoSelection);
    }
    QCOMPARE(int(command->selectionField), selectionField);
    QCOMPARE(command->selectionMessage, selectionMessage);
    QCOMPARE(int(command->valueField), valueField);
  }

  void table() {
    // 28 entries, one per row of steps_data, so every command has its metadata checked; Command1
    // has no entry.
    QCOMPARE(qv52l::device::commandTable().size(), std::size_t{28});
    QVERIFY(qv52l::device::findCommand("Command1") == nullptr);
    // The message must match the missing-channel refusal expected in refusals_data: no icon and no
    // title.
    const UserMessage channel = qv52l::device::channelTestMessage();
    QCOMPARE(channel, (UserMessage{QStringLiteral("请先选择通道"), MessageIcon::None, {}}));
  }
};

// Runs the slots without creating an application object. The moc include is needed because the
// Q_OBJECT class is defined in this source file.
QTEST_APPLESS_MAIN(TestDeviceCommands)
#include "tst_device_commands.moc"
