#pragma once

#include <QFont>

namespace qv52l::ui {

// The windows' face "宋体" at a point size given for 96 dpi. The size is set in
// device-independent pixels (points * 96 / 72) so that text keeps its proportion to
// the fixed layout on any screen. Where 宋体 is missing, the closest Song/Ming faces
// that Debian ships follow, then any face that carries Simplified Chinese.
QFont songFont(double points, bool bold = false);

// Pixels at 96 dpi for a length in twips (1440 to the inch).
constexpr int twips(int value) { return value / 15; }

}  // namespace qv52l::ui
