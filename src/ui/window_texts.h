#pragma once

// Texts that both windows show: the classic window names the module window with them.

#include <QString>

namespace qv52l::ui::texts {

// The classic window's way to the module window (its traffic monitor's context menu).
inline const QString kOpenFromMonitor = QStringLiteral("模块总览...");

}  // namespace qv52l::ui::texts
