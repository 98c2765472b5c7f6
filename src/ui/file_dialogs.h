#pragma once

#include <QString>

#include <functional>

class QWidget;

namespace qv52l::ui {

// The file pickers of a window, replaceable so that tests hand over paths instead of
// meeting a modal dialog. Each returns the chosen path, or an empty string.
struct FileDialogs {
  using Picker =
      std::function<QString(QWidget* parent, const QString& caption, const QString& filter)>;
  Picker openFile;
  Picker saveFile;

  // The toolkit's dialogs.
  static FileDialogs standard();
};

}  // namespace qv52l::ui
