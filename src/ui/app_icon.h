#pragma once

#include <QIcon>

namespace qv52l::ui {

// The main window's icon: a transmitter module with a thermometer, drawn for the
// common icon sizes.
QIcon applicationIcon();

}  // namespace qv52l::ui
