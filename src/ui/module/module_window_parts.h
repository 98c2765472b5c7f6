#pragma once

// Small helpers the module window's files share; not part of the window's interface.

#include "session/module/module_config.h"
#include "session/module/settings_table.h"

#include <QList>
#include <QString>

#include <array>
#include <cstdint>
#include <optional>

class QPushButton;
class QWidget;

namespace qv52l::ui::parts {

// Every readable setting of the module and of its 16 channels.
QList<session::SettingRef> readableSettings();
session::SettingRef moduleSetting(const char* name);
// A push button named for tests.
QPushButton* button(const QString& text, const char* name, QWidget* parent);

}  // namespace qv52l::ui::parts
