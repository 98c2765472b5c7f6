/*
 * Lets the user pick a CSV log from the logs job folder and shows it in the trend plot, reporting
 * a refusal as a warning or success as a row count.
 */
#include "ui/module/module_window.h"

#include "ui/module/job_folders.h"
#include "ui/module/module_window_texts.h"
#include "ui/module/trend_log_file.h"
#include "ui/module/trend_plot.h"

#include <QDir>
#include <QFileInfo>

namespace qv52l::ui {

void ModuleWindow::openLog() {
  const QString path = prompts_.dialogs.openFile(this, texts::kOpenLogCaption, texts::kCsvFilter,
                                                 jobPath(JobFiles::Logs));
  if (path.isEmpty()) return;
  rememberJobFolder(JobFiles::Logs, path);
  const auto shown = showLogFile(*plot_, path);
  // showLogFile returns either a reason string for a refusal or a ShownLog.
  if (const auto* why = std::get_if<QString>(&shown)) {
    const QString text = texts::kLogRefused.arg(QDir::toNativeSeparators(path), *why);
    line_->setStatus(text);
    prompts_.messages({text, MessageIcon::Warning, {}});
    return;
  }
  const auto& log = std::get<ShownLog>(shown);
  QString text = texts::kLogShown.arg(QFileInfo(path).fileName()).arg(log.rows);
  if (log.lastLineCut) text += texts::kLastLineCut;
  line_->setStatus(text);
}

}  // namespace qv52l::ui
