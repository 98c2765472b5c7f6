#include "ui/file_dialogs.h"

#include <QFileDialog>

namespace qv52l::ui {

FileDialogs FileDialogs::standard() {
  FileDialogs dialogs;
  dialogs.openFile = [](QWidget* parent, const QString& caption, const QString& filter) {
    return QFileDialog::getOpenFileName(parent, caption, QString(), filter);
  };
  dialogs.saveFile = [](QWidget* parent, const QString& caption, const QString& filter) {
    return QFileDialog::getSaveFileName(parent, caption, QString(), filter);
  };
  return dialogs;
}

}  // namespace qv52l::ui
