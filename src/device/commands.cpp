/*
 * Turns each window button into a data record: a reply kind, an ordered list of steps, the fields
 * to blank, test or take a value from, and a build function that writes the request as spaced hex
 * text. makeTable assembles every record from small Layout helpers. commandTable builds that table
 * once and keeps it, and findCommand looks a record up by button name. At the Send step the window
 * passes a CommandInput to build, which runs compose. compose writes the station byte, the head,
 * any channel address and the register value, or returns the UserMessage that refuses the input
 * and stops the button.
 */
#include "device/commands.h"

#include "device/register_map.h"
#include "device/value_conversions.h"
#include "protocol/reply_kind.h"

#include <utility>

namespace qv52l::device {

namespace {

// Every request text is: station byte, a fixed head (its letter case kept as the texts
// have always been written; the codec reads either), the computed address byte(s) of a
// per-channel register, then one or sixteen register values. A read has the same shape
// with the register count 0x0001 in place of the value.
enum class Addressing {
  None,      // the head holds the whole address
  LowByte,   // the head holds the high byte, which no channel changes
  // RegOffset is 0x01F4, so channel 12 already reaches 0x0200 and channel 15 gives 0x0203; a low
  // byte alone would send the wrong address for the last four channels.
  BothBytes  // the offset block crosses 0x0200, so both bytes are computed
};

// Chooses where registerValue takes the 16-bit word: the layout's fixed word for reads and fixed
// writes, a list position for list fields, or parsed text for text fields. Only the four text
// sources carry a range message for their refusal.
enum class Source {
  RegisterCount,  // reads: one register
  Fixed,          // restart / reset value
  ListPosition,   // bt, usart_stop, usart_PS
  EnableValue,    // CH_EN
  SensorCode,     // Array_type_CH1
  WholeNumberLow16,
  Signed16,
  Tenths,
  StationAddress,
};

// Everything compose needs to build one button's text; each button's build function holds its own
// copy.
struct Layout {
  std::string_view head;
  Addressing addressing = Addressing::None;
  // First register of a per-channel block, to which the channel position is added; ignored when
  // addressing is None.
  std::uint16_t base = 0;
  Source source = Source::RegisterCount;
  // How many times the value's two bytes are appended: 1, or 16 for the all-channel writes, one
  // copy per channel.
  int repeat = 1;
  // The word sent by the RegisterCount and Fixed sources; the default 0x0001 serves as the
  // one-register count of every read.
  std::uint16_t fixed = 0x0001;
  // Number of entries in the list, which the ListPosition conversion checks the selected position
  // against.
  int listCount = 0;
  QString caption{};           // frame caption that names the value in a refusal
  QString selectionMessage{};  // refusal of a list position the list does not have
};

const QString kSelectMessage = QStringLiteral("请先选择\r\n");
const QString kSelectTypeMessage = QStringLiteral("请先选择类型\r\n");
const QString kStationCaption = QStringLiteral("站地址");
const QString kWholeNumberRange = QStringLiteral("请输入整数，范围为(-2147483648~2147483647)");

// Two uppercase hex digits of the low byte only, so hex2(0x01F4) gives "F4"; callers shift right
// by 8 to get a high byte.
std::string hex2(unsigned value) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  return {kDigits[(value >> 4) & 0xFU], kDigits[value & 0xFU]};
}

// Warning box whose text is the caption, a fixed error phrase, then the accepted form of the
// value.
UserMessage refusal(const QString& caption, const QString& accepted) {
  return UserMessage{caption + QStringLiteral("输入错误，") + accepted, MessageIcon::Warning, {}};
}

// Works out the 16-bit word to send, or the box that refuses it. Each source has its own
// conversion, and any conversion that gives no value ends in a message.
std::variant<std::uint16_t, UserMessage> registerValue(const Layout& layout,
                                                       const CommandInput& input) {
  std::optional<std::uint16_t> value;
  QString accepted;
  switch (layout.source) {
    // Reads and fixed writes ignore the input entirely.
    case Source::RegisterCount:
    case Source::Fixed:
      return layout.fixed;
    case Source::ListPosition:
      value = listPositionValue(input.valuePosition, layout.listCount);
      break;
    case Source::EnableValue:
      value = enableValue(input.valuePosition);
      break;
    case Source::SensorCode:
      value = sensorCodeValue(input.valuePosition);
      break;
    case Source::WholeNumberLow16:
      value = wholeNumberLow16(input.valueText);
      accepted = kWholeNumberRange;
      break;
    case Source::Signed16:
      value = signed16Value(input.valueText);
      accepted = QStringLiteral("请输入数值，范围为(-32768~32767)");
      break;
    case Source::Tenths:
      value = tenthsValue(input.valueText);
      accepted = QStringLiteral("请输入数值，范围为(-3276.8~3276.7)");
      break;
    case Source::StationAddress:
      value = stationAddressValue(input.valueText);
      accepted = QStringLiteral("请输入数值，范围为(0~2147483647)");
      break;
  }
  if (value) return *value;
  // A list without a selection is stopped by the selection test before the text is
  // built; this only guards a caller that skipped it.
  if (accepted.isEmpty()) return UserMessage{layout.selectionMessage, MessageIcon::None, {}};
  // Text sources name the value by the layout's caption, so K, B, offset and station refusals each
  // say which entry was wrong.
  return refusal(layout.caption, accepted);
}

// Builds the request in protocol order and returns at the first refusal, so no partial text is
// ever sent. Example: Command8 with station "1" and channel 2 gives "01" + " 03 00" + " 2A"
// (0x0028 + 2) + " 00 01", that is "01 03 00 2A 00 01".
BuildResult compose(const Layout& layout, const CommandInput& input) {
  const auto station = stationByte(input.station);
  // The station is checked first, so a bad station refuses the command even when its channel or
  // value is also bad.
  if (!station) return refusal(kStationCaption, kWholeNumberRange);

  std::string text = hex2(*station);
  text += layout.head;
  if (layout.addressing != Addressing::None) {
    // Guards the address arithmetic: a position outside 0..15 would address a register outside the
    // block, so it gets the channel test's own box.
    if (input.channel < 0 || input.channel >= kChannelCount) return channelTestMessage();
    const std::uint16_t address = channelAddress(layout.base, input.channel);
    // High byte first, then low: channel 15 of the offset block sends " 02 03".
    if (layout.addressing == Addressing::BothBytes) text += ' ' + hex2(address >> 8U);
    text += ' ' + hex2(address & 0xFFU);
  }

  const auto value = registerValue(layout, input);
  if (const auto* message = std::get_if<UserMessage>(&value)) return *message;
  const auto v = std::get<std::uint16_t>(value);
  // The word also goes high byte first; 0x012C becomes " 01 2C".
  const std::string valueText = ' ' + hex2(v >> 8U) + ' ' + hex2(v & 0xFFU);
  // All-channel writes repeat the same word sixteen times, so every channel is given the one value
  // typed.
  for (int i = 0; i < layout.repeat; ++i) text += valueText;
  return text;
}

// Reads.
Layout moduleRead(std::string_view head) { return Layout{.head = head}; }
// LowByte because every read head here already ends with the block's high byte.
Layout channelRead(std::string_view head, std::uint16_t base) {
  return Layout{.head = head, .addressing = Addressing::LowByte, .base = base};
}

// Writes.
Layout listWrite(std::string_view head, int listCount) {
  return Layout{.head = head,
                .source = Source::ListPosition,
                .listCount = listCount,
                .selectionMessage = kSelectMessage};
}
// For the list sources the caption is empty, and a failure shows kSelectTypeMessage instead of a
// refusal.
Layout channelWrite(std::string_view head, Addressing addressing, std::uint16_t base, Source source,
                    const QString& caption) {
  return Layout{.head = head,
                .addressing = addressing,
                .base = base,
                .source = source,
                .caption = caption,
                .selectionMessage = kSelectTypeMessage};
}
// No channel addressing: the head itself carries the start register, the register count and the
// byte count.
Layout allChannelWrite(std::string_view head, Source source, const QString& caption) {
  return Layout{.head = head,
                .source = source,
                .repeat = kChannelCount,
                .caption = caption,
                .selectionMessage = kSelectTypeMessage};
}
// The value comes from the build configuration through register_map, not from any window field.
Layout fixedWrite(std::string_view head, std::uint16_t value) {
  return Layout{.head = head, .source = Source::Fixed, .fixed = value};
}

// The Layout is moved into the closure, so each table entry owns it. head is a string_view of a
// string literal, which has static storage and outlives the table.
std::function<BuildResult(const CommandInput&)> builder(Layout layout) {
  return [layout = std::move(layout)](const CommandInput& input) { return compose(layout, input); };
}

using S = Step;

// Reads never test a selection or take a value. Their Blank step clears blankField, which is the
// same field the reply's decoding later fills.
CommandDefinition readCommand(std::string_view button, std::int32_t replyKind,
                              std::vector<Step> steps, Field blankField, Blank blank,
                              Layout layout) {
  return CommandDefinition{.button = button,
                           .replyKind = replyKind,
                           .steps = std::move(steps),
                           .blankField = blankField,
                           .blank = blank,
                           .selectionField = Field::None,
                           .selectionMessage = {},
                           .valueField = Field::None,
                           .build = builder(std::move(layout))};
}

// Writes blank nothing, so the Space passed as blank is never used. Buttons given none as
// selectionField also list no SelectionTest step.
CommandDefinition writeCommand(std::string_view button, std::int32_t replyKind,
                               std::vector<Step> steps, Field selectionField,
                               QString selectionMessage, Field valueField, Layout layout) {
  return CommandDefinition{.button = button,
                           .replyKind = replyKind,
                           .steps = std::move(steps),
                           .blankField = Field::None,
                           .blank = Blank::Space,
                           .selectionField = selectionField,
                           .selectionMessage = std::move(selectionMessage),
                           .valueField = valueField,
                           .build = builder(std::move(layout))};
}

// List sizes are read from the register map, so list writes accept exactly the positions their
// lists show: 12 rates, 3 stop bits and 3 parities.
std::vector<CommandDefinition> makeTable() {
  namespace rk = ReplyKinds;
  const QString kK = QStringLiteral("K值设置");
  const QString kB = QStringLiteral("B值设置");
  const QString kOffset = QStringLiteral("偏移值设置");
  const QString kStationSetting = QStringLiteral("站地址设置");
  const int rates = static_cast<int>(deviceRateEntries().size());
  const int stopBits = static_cast<int>(stopBitEntries().size());
  const int parities = static_cast<int>(parityEntries().size());
  const Field none = Field::None;
  const QString noText;

  // Module read heads hold function 03 and the whole register (" 00 1e" is RegStationAddr 0x001E).
  // Single writes use 06. The 10 heads give the block's start register (" 02 58" is
  // RegChannelEnable), count 0x0010 and byte count 0x20, which is 32, two bytes per channel.
  return {
      // Reads: which of them set ReplyKind and blank before the channel test is
      // visible to the user (the blank stays after the box), so the order is kept.
      readCommand("Command8", rk::ChannelTemp, {S::SetReplyKind, S::Blank, S::ChannelTest, S::Send},
                  Field::CH1, Blank::Space, channelRead(" 03 00", RegChannelTemp)),
      readCommand("Command9", rk::KValue, {S::SetReplyKind, S::Blank, S::ChannelTest, S::Send},
                  Field::Array_Rp, Blank::Space, channelRead(" 03 06", RegKValue)),
      readCommand("B_read", rk::BValue, {S::SetReplyKind, S::Blank, S::ChannelTest, S::Send},
                  Field::Array_Bx, Blank::Space, channelRead(" 03 05", RegBValue)),
      readCommand("Command11", rk::Resistance, {S::ChannelTest, S::SetReplyKind, S::Blank, S::Send},
                  Field::resistance, Blank::Space, channelRead(" 03 06", RegResistance)),
      readCommand("Command15", rk::ChannelEnable,
                  {S::ChannelTest, S::SetReplyKind, S::Blank, S::Send}, Field::CH_EN,
                  Blank::NoSelection, channelRead(" 03 02", RegChannelEnable)),
      readCommand("Command27", rk::SensorType, {S::ChannelTest, S::SetReplyKind, S::Blank, S::Send},
                  Field::Array_type_CH1, Blank::NoSelection, channelRead(" 03 00", RegSensorType)),
      readCommand("Command2", rk::Offset, {S::ChannelTest, S::Blank, S::SetReplyKind, S::Send},
                  Field::just1, Blank::Space,
                  Layout{.head = " 03", .addressing = Addressing::BothBytes, .base = RegOffset}),
      readCommand("Command25", rk::ModuleTemp, {S::SetReplyKind, S::Blank, S::Send}, Field::NtcTemp,
                  Blank::Empty, moduleRead(" 03 00 20")),
      readCommand("Command58", rk::RandomId, {S::Blank, S::SetReplyKind, S::Send}, Field::random_ID,
                  Blank::Space, moduleRead(" 03 00 21")),
      readCommand("Command20", rk::StationAddr, {S::Blank, S::SetReplyKind, S::Send},
                  Field::fhGPRSaddr, Blank::Space, moduleRead(" 03 00 1e")),
      readCommand("Command7", rk::BaudRate, {S::SetReplyKind, S::Blank, S::Send}, Field::bt,
                  Blank::NoSelection, moduleRead(" 03 00 1f")),
      readCommand("Command65", rk::StopBits, {S::SetReplyKind, S::Blank, S::Send},
                  Field::usart_stop, Blank::NoSelection, moduleRead(" 03 00 22")),
      readCommand("Command57", rk::ParityMode, {S::SetReplyKind, S::Blank, S::Send},
                  Field::usart_PS, Blank::NoSelection, moduleRead(" 03 00 23")),

      // Writes.
      writeCommand("Command6", rk::None, {S::SelectionTest, S::SetReplyKind, S::Send}, Field::bt,
                   kSelectMessage, Field::bt, listWrite(" 06 00 1f", rates)),
      writeCommand("Command64", rk::None, {S::SelectionTest, S::SetReplyKind, S::Send},
                   Field::usart_stop, kSelectMessage, Field::usart_stop,
                   listWrite(" 06 00 22", stopBits)),
      writeCommand("Command60", rk::None, {S::SelectionTest, S::SetReplyKind, S::Send},
                   Field::usart_PS, kSelectMessage, Field::usart_PS,
                   listWrite(" 06 00 23", parities)),
      writeCommand(
          "Command21", rk::None, {S::SetReplyKind, S::Send}, none, noText, Field::fhGPRSaddr,
          Layout{
              .head = " 06 00 1e", .source = Source::StationAddress, .caption = kStationSetting}),
      writeCommand(
          "Command16", rk::None, {S::SetReplyKind, S::ChannelTest, S::SelectionTest, S::Send},
          Field::CH_EN, kSelectTypeMessage, Field::CH_EN,
          channelWrite(" 06 02", Addressing::LowByte, RegChannelEnable, Source::EnableValue, {})),
      writeCommand(
          "Command26", rk::None, {S::SetReplyKind, S::ChannelTest, S::SelectionTest, S::Send},
          Field::Array_type_CH1, kSelectTypeMessage, Field::Array_type_CH1,
          channelWrite(" 06 00", Addressing::LowByte, RegSensorType, Source::SensorCode, {})),
      writeCommand(
          "Command10", rk::None, {S::ChannelTest, S::SetReplyKind, S::Send}, none, noText,
          Field::Array_Rp,
          channelWrite(" 06 06", Addressing::LowByte, RegKValue, Source::WholeNumberLow16, kK)),
      writeCommand("B_set", rk::None, {S::ChannelTest, S::SetReplyKind, S::Send}, none, noText,
                   Field::Array_Bx,
                   channelWrite(" 06 05", Addressing::LowByte, RegBValue, Source::Signed16, kB)),
      writeCommand("Command3", rk::None, {S::ChannelTest, S::SetReplyKind, S::Send}, none, noText,
                   Field::just1,
                   channelWrite(" 06", Addressing::BothBytes, RegOffset, Source::Tenths, kOffset)),
      writeCommand("Command17", rk::None, {S::SetReplyKind, S::SelectionTest, S::Send},
                   Field::CH_EN, kSelectTypeMessage, Field::CH_EN,
                   allChannelWrite(" 10 02 58 00 10 20", Source::EnableValue, {})),
      writeCommand("Command12", rk::None, {S::SetReplyKind, S::SelectionTest, S::Send},
                   Field::Array_type_CH1, kSelectTypeMessage, Field::Array_type_CH1,
                   allChannelWrite(" 10 00 DC 00 10 20", Source::SensorCode, {})),
      writeCommand("Command13", rk::None, {S::SetReplyKind, S::Send}, none, noText, Field::Array_Rp,
                   allChannelWrite(" 10 06 04 00 10 20", Source::Signed16, kK)),
      writeCommand("Command14", rk::None, {S::SetReplyKind, S::Send}, none, noText, Field::Array_Bx,
                   allChannelWrite(" 10 05 f0 00 10 20", Source::Signed16, kB)),
      writeCommand("Command59", rk::None, {S::SetReplyKind, S::Send}, none, noText, none,
                   fixedWrite(" 06 00 25", kRestartValue)),
      writeCommand("Command83", rk::ResetComm, {S::SetReplyKind, S::Send}, none, noText, none,
                   fixedWrite(" 06 01 09", kResetCommValue)),
  };
}

}  // namespace

// True for the five fields whose value is a selected position; every other field is a text box
// whose value arrives as valueText.
bool isListField(Field field) {
  switch (field) {
    case Field::bt:
    case Field::usart_stop:
    case Field::usart_PS:
    case Field::Array_type_CH1:
    case Field::CH_EN:
      return true;
    default:
      return false;
  }
}

// Built on the first call and kept for the program's life; C++ runs that first initialization once
// even when calls overlap.
const std::vector<CommandDefinition>& commandTable() {
  static const std::vector<CommandDefinition> table = makeTable();
  return table;
}

// Linear search that returns the first match; the pointer stays valid because the table is never
// rebuilt.
const CommandDefinition* findCommand(std::string_view button) {
  for (const auto& command : commandTable()) {
    if (command.button == button) return &command;
  }
  return nullptr;
}

// Icon None, unlike the warning refusals. compose also returns this box when the channel is out of
// range.
UserMessage channelTestMessage() {
  return UserMessage{QStringLiteral("请先选择通道"), MessageIcon::None, {}};
}

}  // namespace qv52l::device
