#pragma once

#include <QByteArray>
#include <QIcon>

namespace qv52l::ui {

// The main window's icon: a transmitter module with a thermometer, drawn for the
// common icon sizes.
QIcon applicationIcon();

// The same picture as an SVG document (64 x 64 user units), for the desktop's icon
// theme; written at build time, so that the menu shows what the window draws.
QByteArray applicationIconSvg();

}  // namespace qv52l::ui
