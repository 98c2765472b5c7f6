#pragma once

// The folders of a job: a file dialog starts where the last file of its kind went, so
// that a day's backups, logs, templates and reports stay together without browsing for
// them each time. Kept in the tool's settings file, per kind.

#include <QString>

namespace qv52l::ui {

enum class JobFiles { Backups, Logs, Templates, Reports };

// The folder last used for `kind`; empty when none was, or it is gone.
[[nodiscard]] QString jobFolder(JobFiles kind);
// Where a dialog for `kind` starts: `name` in that folder, or the folder itself, or just
// `name` when no folder was used yet.
[[nodiscard]] QString jobPath(JobFiles kind, const QString& name = {});
// Remembers the folder of `chosen` (a file, or with `isFolder` a folder) for `kind`.
void rememberJobFolder(JobFiles kind, const QString& chosen, bool isFolder = false);

}  // namespace qv52l::ui
