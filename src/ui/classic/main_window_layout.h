#pragma once

// The main window's fixed layout as data. Positions and sizes are in twips, relative to
// the window's client area or to the frame that holds the control.

#include <span>

namespace qv52l::ui {

enum class ControlKind { Label, Frame, Button, TextBox, List, Combo, Monitor };

// The window's font size in points; a control whose row names none uses it.
inline constexpr double kWindowFontPoints = 14.25;

struct ControlDef {
  const char* name;
  ControlKind kind;
  const char* parent;  // nullptr: the window
  int left, top, width, height;
  const char* caption;
  double points;  // 0: the window's font
  bool highlight = false;

  [[nodiscard]] constexpr double fontPoints() const {
    return points > 0 ? points : kWindowFontPoints;
  }
};

// Every control of the window in creation order, which is also the drawing order among
// siblings.
std::span<const ControlDef> mainWindowLayout();

}  // namespace qv52l::ui
