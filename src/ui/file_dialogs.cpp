#include "ui/file_dialogs.h"

#include <QFileDialog>
#include <QRegularExpression>

namespace qv52l::ui {

namespace {

// "json" of "配置文件 (*.json);;所有文件 (*)": the suffix of the filter's first pattern.
QString firstSuffix(const QString& filter) {
  static const QRegularExpression pattern(QStringLiteral(R"(\(\*\.(\w+))"));
  return pattern.match(filter).captured(1);
}

}  // namespace

FileDialogs FileDialogs::standard() {
  FileDialogs dialogs;
  dialogs.openFile = [](QWidget* parent, const QString& caption, const QString& filter,
                        const QString& suggested) {
    return QFileDialog::getOpenFileName(parent, caption, suggested, filter);
  };
  dialogs.saveFile = [](QWidget* parent, const QString& caption, const QString& filter,
                        const QString& suggested) {
    QFileDialog dialog(parent, caption, QString(), filter);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    // The dialog adds the suffix itself, so that it also asks before replacing the file
    // of that full name.
    dialog.setDefaultSuffix(firstSuffix(filter));
    if (!suggested.isEmpty()) dialog.selectFile(suggested);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return QString();
    return dialog.selectedFiles().constFirst();
  };
  dialogs.openFolder = [](QWidget* parent, const QString& caption, const QString&,
                          const QString& suggested) {
    return QFileDialog::getExistingDirectory(parent, caption, suggested);
  };
  return dialogs;
}

}  // namespace qv52l::ui
