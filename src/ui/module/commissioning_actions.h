#pragma once

#include "session/jobs/job_runner.h"
#include "session/jobs/report_collector.h"
#include "session/jobs/trim_operation.h"
#include "session/module/cabinet_file.h"

#include <QList>
#include <QObject>

#include <functional>
#include <memory>
#include <optional>

class QWidget;

namespace qv52l::ui {

class ChannelTableModel;
class ConfigFiles;
class ModuleCard;
class ReportDialog;
class TrimDialog;
class WindowLine;

// Commissioning, a part of the module window, each job in a dialog over the window's line:
// the offset trim of the connected module, and the report of it or of the modules ticked
// in the bus panel. What the trim leaves in the module shows in the channel table and the
// module card it is given; its dialogs open over `parent`.
class CommissioningActions : public QObject {
  Q_OBJECT

 public:
  // `tickedStations` lists the modules ticked in the bus panel; several make a bus report.
  CommissioningActions(WindowLine& line, ChannelTableModel& model, ModuleCard& card,
                       const ConfigFiles& files, std::function<QList<int>()> tickedStations,
                       QWidget* parent);

  // The tags that name the report's channels (none: the channels' own names).
  void setTags(const std::optional<session::CabinetFile>& tags) { tags_ = tags; }

 public slots:
  void openTrim();
  void openReport();

 signals:
  // A trim or report has the line: the bus panel takes no work meanwhile.
  void busyChanged(bool busy);

 private:
  void startTrim(TrimDialog* dialog);
  void runTrim(session::TrimOperation* trim, TrimDialog* dialog,
               const session::JobRunner::Finished& finished);
  void trimFinished(const session::TrimOperation& trim, const session::Error& error,
                    TrimDialog* dialog, const session::JobRunner::Finished& finished);
  void startReport(ReportDialog* dialog);
  void runReport(session::ReportCollector* collector, ReportDialog* dialog,
                 const std::shared_ptr<bool>& stopped, const std::function<void()>& stop,
                 const session::JobRunner::Finished& finished);
  void reportCollected(const session::ReportCollector& collector, const session::Error& error,
                       bool stopped, ReportDialog* dialog);
  [[nodiscard]] QString suggestedReportName() const;

  WindowLine& line_;
  ChannelTableModel& model_;
  ModuleCard& card_;
  const ConfigFiles& files_;
  std::function<QList<int>()> tickedStations_;
  QWidget* window_;
  std::optional<session::CabinetFile> tags_;
  // What the status bar says: a failure's summary in the dialog is the status bar's text.
  QString status_;
};

}  // namespace qv52l::ui
