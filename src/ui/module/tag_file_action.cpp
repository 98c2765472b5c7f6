// The tags of the bus part's cabinet file naming the log's columns.

#include "ui/module/module_window.h"

#include "session/jobs/temperature_log.h"
#include "session/module/cabinet_file.h"
#include "session/module/module_config.h"
#include "ui/module/window_line.h"

namespace qv52l::ui {

QStringList ModuleWindow::logNamesFor(const QList<int>& stations) const {
  return tags_ ? session::taggedColumns(session::logColumns(stations), *tags_,
                                        line_->session().options().station)
               : QStringList{};
}

QString ModuleWindow::logHeaderFor(const QList<int>& stations) const {
  const QString header =
      stations.isEmpty() ? session::csvHeader() : session::busCsvHeader(stations);
  return tags_ ? session::taggedLogHeader(header, *tags_, line_->session().options().station)
               : header;
}

}  // namespace qv52l::ui
