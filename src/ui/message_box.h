#pragma once

#include "protocol/user_message.h"

class QWidget;

namespace qv52l::ui {

// The program's message boxes: modal, one OK button, the application title when the
// message names none.
MessageSink messageBoxSink(QWidget* parent);

}  // namespace qv52l::ui
