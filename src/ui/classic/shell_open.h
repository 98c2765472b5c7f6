#pragma once

#include <QString>

namespace qv52l::ModOpenFile {

// Window show codes of the desktop's open-document operation.
inline constexpr int kShowNoActivate = 4;

// Hands a document or web address to the desktop's default handler. The working
// directory and the show code have no portable equivalent: the desktop decides how
// the opening program starts and whether its window takes the focus. Failures are not
// reported, as nothing would be done about them.
void ShellOpen(const QString& document, const QString& directory, int showCode);

}  // namespace qv52l::ModOpenFile
