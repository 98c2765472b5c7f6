/*
 * Turns the bytes of an accepted reply into one Decoded action for the window, chosen by the
 * ReplyKind the button set before sending. The reset reply is checked for its echoed reset value.
 * Every other kind reads one 16-bit value from bytes 3 and 4 and shows it as plain text, as
 * tenths, or as a list position. select turns any out-of-range position into a cleared list.
 */
#include "device/decoders.h"

#include "device/register_map.h"
#include "protocol/reply_kind.h"

namespace qv52l::device {

namespace {

// A one-register read reply: station, function, byte count, value high, value low, CRC.
constexpr std::size_t kValueHigh = 3;
constexpr std::size_t kValueLow = 4;

Decoded setText(Field field, QString text) {
  Decoded d;
  d.action = Decoded::Action::SetText;
  d.field = field;
  d.text = std::move(text);
  return d;
}

// Example: a stop-bits reply with low byte 3, checked against a three-entry list, clears the
// selection instead of selecting.
Decoded select(Field field, int position, int count) {
  Decoded d;
  d.field = field;
  if (position >= 0 && position < count) {
    d.action = Decoded::Action::SelectPosition;
    d.position = position;
  } else {
    d.action = Decoded::Action::ClearSelection;
  }
  return d;
}

Decoded temperature(Field field, float value) {
  // The error value -2048 is compared after conversion to float, so a reading of exactly -2048.0
  // shows the error text.
  if (value == static_cast<float>(kTemperatureError)) return setText(field, QStringLiteral("错误"));
  return setText(field, tenthsText(value));
}

int count(const QStringList& entries) { return static_cast<int>(entries.size()); }

}  // namespace

QString tenthsText(float v) {
  float quotient = v / 10.0F;
  // -0.0F compares equal to 0.0F, so this assignment replaces a negative zero with a positive one.
  if (quotient == 0.0F) quotient = 0.0F;  // never "-0"
  // 'g' with seven digits is what single precision holds; Qt always writes a point and
  // drops trailing zeros, whatever the user's locale.
  return QString::number(static_cast<double>(quotient), 'g', 7);
}

Decoded decodeReply(std::int32_t replyKind, const Bytes& reply) {
  namespace rk = ReplyKinds;

  // Handled before the length test below because it reads bytes 4 and 5 and so needs at least six
  // bytes. A reply without the expected value changes nothing.
  if (replyKind == rk::ResetComm) {
    if (reply.size() > 5 && reply[4] == (kResetCommValue >> 8U) &&
        reply[5] == (kResetCommValue & 0xFFU)) {
      Decoded d;
      d.action = Decoded::Action::ShowMessage;
      d.message = UserMessage{QStringLiteral("复位成功"), MessageIcon::None, {}};
      return d;
    }
    return {};
  }

  if (reply.size() <= kValueLow) return {};
  const std::uint8_t high = reply[kValueHigh];
  const std::uint8_t low = reply[kValueLow];
  // Unsigned reading of the two bytes; 0x01 then 0x2C gives "300".
  const QString unsignedText = QString::number(high * 256 + low);
  float signedValue = 0.0F;
  byte_to_Integer(signedValue, high, low);
  std::uint8_t sensorPosition = 0;
  // Only the low byte is looked up. A code missing from the sensor table gives -1, which select
  // turns into ClearSelection.
  const bool sensorKnown = type_to_ListIndex(low, sensorPosition);
  const int listPosition = sensorKnown ? sensorPosition : -1;

  switch (replyKind) {
    case rk::ChannelTemp:
      return temperature(Field::CH1, signedValue);
    case rk::ModuleTemp:
      return temperature(Field::NtcTemp, signedValue);
    case rk::Offset:
      return setText(Field::just1, tenthsText(signedValue));
    case rk::KValue:
      return setText(Field::Array_Rp, unsignedText);
    case rk::BValue:
      return setText(Field::Array_Bx, unsignedText);
    case rk::Resistance:
      return setText(Field::resistance, unsignedText);
    case rk::StationAddr:
      return setText(Field::fhGPRSaddr, unsignedText);
    case rk::RandomId:
      return setText(Field::random_ID, unsignedText);
    case rk::BaudRate:
      // A module reporting position 8 (43000) is shown at position 5 (9600).
      return select(Field::bt, applyRate43000Rule(low), count(deviceRateEntries()));
    case rk::StopBits:
      return select(Field::usart_stop, low, count(stopBitEntries()));
    case rk::ParityMode:
      return select(Field::usart_PS, low, count(parityEntries()));
    case rk::SensorType:
      return select(Field::Array_type_CH1, listPosition, count(sensorTypeEntries()));
    case rk::ChannelEnable:
      return select(Field::CH_EN, listPosition, count(enableEntries()));
    default:
      return {};
  }
}

}  // namespace qv52l::device
