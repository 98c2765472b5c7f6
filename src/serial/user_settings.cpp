#include "serial/user_settings.h"

#include <QCoreApplication>
#include <QFileInfo>

namespace qv52l {

namespace {

QString& sharedProgram() {
  static QString program;
  return program;
}

}  // namespace

void shareUserSettingsOf(const QString& program) { sharedProgram() = program; }

std::unique_ptr<QSettings> userSettings() {
  // Named after the running executable, independent of any application name a test or
  // tool sets on the QCoreApplication.
  const QString name = sharedProgram().isEmpty()
                           ? QFileInfo(QCoreApplication::applicationFilePath()).completeBaseName()
                           : sharedProgram();
  return std::make_unique<QSettings>(QSettings::NativeFormat, QSettings::UserScope, name, name);
}

}  // namespace qv52l
