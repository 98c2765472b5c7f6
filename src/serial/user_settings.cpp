#include "serial/user_settings.h"

#include <QCoreApplication>
#include <QFileInfo>

namespace qv52l {

std::unique_ptr<QSettings> userSettings() {
  // applicationName() defaults to the executable's base name; read it from the path so
  // that a program that renames itself still finds the file its user expects.
  const QString name = QFileInfo(QCoreApplication::applicationFilePath()).completeBaseName();
  return std::make_unique<QSettings>(QSettings::NativeFormat, QSettings::UserScope, name, name);
}

}  // namespace qv52l
