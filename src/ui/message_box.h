#pragma once

#include "protocol/user_message.h"

#include <QString>

class QWidget;

namespace qv52l::ui {

// The application title carried by every message box that names none of its own.
inline const QString kApplicationTitle = QStringLiteral("QV52-L调试软件");

// How the box's one button is captioned: the toolkit's own word (translated with the
// rest of Qt's dialogs), or the fixed "OK" that the classic window has always shown.
enum class OkCaption { Toolkit, Fixed };

// The program's message boxes: modal, one OK button, the application title when the
// message names none.
MessageSink messageBoxSink(QWidget* parent, OkCaption caption = OkCaption::Toolkit);

}  // namespace qv52l::ui
