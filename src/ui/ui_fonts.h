#pragma once

#include <QFont>

class QLineEdit;

namespace qv52l::ui {

// The windows' face "宋体" at a point size given for 96 dpi. The size is set in
// device-independent pixels (points * 96 / 72) so that text keeps its proportion to
// the fixed layout on any screen. Where 宋体 is missing, the closest Song/Ming faces
// that Debian ships follow, then any face that carries Simplified Chinese.
QFont songFont(double points, bool bold = false);

// Where an ideograph's em box puts its baseline, as a share of the em.
inline constexpr double kIdeographicAscent = 0.88;

// Centres the em box of an ideograph in a single-line box, keeping the box's horizontal
// alignment. The toolkit centres a line edit's text by the font's whole line box, which
// for the CJK faces is almost half an em taller than an ideograph; in a box not much
// higher than its font that puts ideographs low enough to lose their bottom strokes.
// Call after the box has its font and size.
void centreIdeographs(QLineEdit& box);

// Pixels at 96 dpi for a length in twips (1440 to the inch).
constexpr int twips(int value) { return value / 15; }

}  // namespace qv52l::ui
