/*
 * Keeps, for each kind of job file, the folder last used under its own key in the user settings,
 * and builds a file dialog's starting path from it. rememberJobFolder writes the folder after a
 * choice; jobFolder and jobPath read it back and treat a folder that no longer exists as none.
 */
#include "ui/module/job_folders.h"

#include "serial/user_settings.h"

#include <QDir>
#include <QFileInfo>

namespace qv52l::ui {

namespace {

// Each kind has its own key, so a backup folder never moves the template or log folder; a value
// outside the four cases gives an empty key.
QString key(JobFiles kind) {
  switch (kind) {
    case JobFiles::Backups:
      return QStringLiteral("Module/Folders/Backups");
    case JobFiles::Logs:
      return QStringLiteral("Module/Folders/Logs");
    case JobFiles::Templates:
      return QStringLiteral("Module/Folders/Templates");
    case JobFiles::Reports:
      return QStringLiteral("Module/Folders/Reports");
  }
  return {};
}

}  // namespace

QString jobFolder(JobFiles kind) {
  const QString folder = userSettings()->value(key(kind)).toString();
  // A saved folder that has since been removed or renamed reads as empty, so jobPath falls back to
  // the bare name.
  return !folder.isEmpty() && QFileInfo(folder).isDir() ? folder : QString();
}

QString jobPath(JobFiles kind, const QString& name) {
  const QString folder = jobFolder(kind);
  if (folder.isEmpty()) return name;
  // With folder "/b": name "x.json" gives "/b/x.json", an empty name gives "/b"; with no folder,
  // "x.json" stays "x.json".
  return name.isEmpty() ? folder : QDir(folder).filePath(name);
}

void rememberJobFolder(JobFiles kind, const QString& chosen, bool isFolder) {
  if (chosen.isEmpty()) return;
  const QFileInfo info(chosen);
  // A chosen file keeps its folder, while a chosen folder is kept itself; both are made absolute
  // so a relative choice still points to the same place later.
  const QString folder = isFolder ? info.absoluteFilePath() : info.absolutePath();
  const auto settings = userSettings();
  settings->setValue(key(kind), folder);
  settings->sync();
}

}  // namespace qv52l::ui
