#pragma once
// What both screenshot programs set up: the emulator's pseudo-terminal as COM1 at
// 9600 bit/s, where the module window opens by default.

#include "serial/user_settings.h"

#include <QString>

#include <string>

namespace qv52l::shot {

inline void pinCom1(const std::string& portPath) {
  const auto settings = userSettings();
  settings->setValue(QStringLiteral("Ports/AutoNumber"), false);
  settings->setValue(QStringLiteral("Ports/COM1"), QString::fromStdString(portPath));
  settings->setValue(QStringLiteral("Config/ComPort"), QStringLiteral("1"));
  settings->setValue(QStringLiteral("Config/Baudrate"), QStringLiteral("5"));
  settings->sync();
}

}  // namespace qv52l::shot
