#include "ui/classic/shell_open.h"

#include <QDesktopServices>
#include <QUrl>

namespace qv52l::ModOpenFile {

void ShellOpen(const QString& document, const QString& /*directory*/, int /*showCode*/) {
  QUrl url(document.trimmed());
  // A bare web address ("www.example.com") is meant as one, not as a relative file.
  if (url.scheme().isEmpty()) url = QUrl(QStringLiteral("http://") + document.trimmed());
  if (url.isValid()) QDesktopServices::openUrl(url);
}

}  // namespace qv52l::ModOpenFile
