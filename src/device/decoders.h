#pragma once

// What an accepted reply shows, per ReplyKind: pure functions of the reply bytes.

#include "device/commands.h"
#include "protocol/frame_codec.h"
#include "protocol/user_message.h"

#include <QString>

#include <cstdint>
#include <optional>

namespace qv52l::device {

struct Decoded {
  enum class Action {
    Leave,           // the reply is too short, or the kind has no decoding: change nothing
    SetText,         // set `text` into `field`
    SelectPosition,  // select `position` in the list `field`
    ClearSelection,  // leave the list `field` with no selection
    ShowMessage,     // show `message` (the reset's "复位成功")
  };
  Action action = Action::Leave;
  Field field = Field::None;
  QString text;
  int position = -1;
  UserMessage message;
};

[[nodiscard]] Decoded decodeReply(std::int32_t replyKind, const Bytes& reply);

// The text form of v / 10 in single precision: at most seven significant digits, no
// trailing zeros or point ("25.3", "25", "0.5", "-3276.8").
[[nodiscard]] QString tenthsText(float v);

}  // namespace qv52l::device
