#pragma once

// The read and write commands of the window as data. Each button is a list of steps
// run in order by one executor in the window; the order differs per button and is
// observable (which fields are blanked and whether ReplyKind is set before a test
// refuses), so it is kept here exactly.

#include "protocol/user_message.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace qv52l::device {

// The window's fields that commands read, blank or fill, named as the controls.
enum class Field {
  None,
  CH1,             // live temperature (text)
  just1,           // offset (text)
  Array_Rp,        // K value (text)
  Array_Bx,        // B value (text)
  resistance,      // (text)
  NtcTemp,         // module temperature (text)
  random_ID,       // (text)
  fhGPRSaddr,      // module station address (text)
  bt,              // module rate (list)
  usart_stop,      // module stop bits (list)
  usart_PS,        // module parity (list)
  Array_type_CH1,  // sensor type (combo; "请选择" is no selection)
  CH_EN,           // channel enable (list)
};

[[nodiscard]] bool isListField(Field field);

enum class Step {
  SetReplyKind,   // ReplyKind := CommandDefinition::replyKind
  Blank,          // blank CommandDefinition::blankField: one space, the empty text, or no selection
  ChannelTest,    // no channel selected: box "请先选择通道", stop
  SelectionTest,  // CommandDefinition::selectionField has no selection: its box, stop
  Send,           // build the command text (may be refused: box, stop) and send it
};

enum class Blank { Space, Empty, NoSelection };

// What the window gathers at the Send step.
struct CommandInput {
  QString station;         // text of Slaveaddr
  int channel = -1;        // selected position of CHx, -1 for none
  QString valueText;       // text of CommandDefinition::valueField when it is a text box
  int valuePosition = -1;  // selected position of CommandDefinition::valueField when it is a list
};

// A command text ready for SendHexCommand, or the box that refuses the input.
using BuildResult = std::variant<std::string, UserMessage>;

struct CommandDefinition {
  std::string_view button;  // the button's control name
  std::int32_t replyKind = 0;
  std::vector<Step> steps;
  Field blankField = Field::None;
  Blank blank = Blank::Space;
  Field selectionField = Field::None;
  QString selectionMessage;        // text of the selection test's box
  Field valueField = Field::None;  // where the value to write comes from
  std::function<BuildResult(const CommandInput&)> build;
};

// Every read and write button, in no particular order.
[[nodiscard]] const std::vector<CommandDefinition>& commandTable();
// The definition of a button's command by its control name, or nullptr.
[[nodiscard]] const CommandDefinition* findCommand(std::string_view button);

// The box of the channel test.
[[nodiscard]] UserMessage channelTestMessage();

}  // namespace qv52l::device
