#pragma once

#include <QPixmap>

namespace qv52l::ui {

inline constexpr int kSplashPictureWidth = 800;
inline constexpr int kSplashPictureHeight = 641;

// The splash's picture: the product name over a drawing of the module on its rail.
QPixmap splashPicture();

}  // namespace qv52l::ui
