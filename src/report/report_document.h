#pragma once

// The commissioning report: one page per module (identity, the 16 channels' settings,
// the stability check with a verdict per channel, the channel's last trims, lines for
// the engineer's name and signature); with several modules a summary page first. In
// Chinese like the window, or in English.

#include "report/line_check.h"
#include "session/jobs/report_collector.h"
#include "session/module/cabinet_file.h"

#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <optional>

namespace qv52l::report {

struct ReportInput {
  QList<session::ModuleReport> modules;
  QList<QJsonObject> trims;  // the trim record, oldest first
  QString port;
  double minutes = 1.0;
  double maxSpread = 1.0;  // degrees a channel's readings may spread and still pass
  QDateTime time;
  Language language = Language::Chinese;
  bool summary = false;  // a summary page before the modules' pages
  QString engineer;      // printed on the engineer's line; empty: a blank line to fill in
  // A bus's short line doctor: its "通讯检查" page after the modules' pages.
  std::optional<session::DoctorResult> lineCheck;
  // The plant's names: the project and cabinet in the header, each module's name, and a
  // tag and description beside each channel.
  std::optional<session::CabinetFile> tags;
};

// The trims shown per channel, newest first: one keeps a module on one page.
inline constexpr int kTrimsPerChannel = 1;

[[nodiscard]] QString reportHtml(const ReportInput& input);
// Writes the PDF; the reason, naming the file, when it cannot.
[[nodiscard]] std::optional<QString> writeReportPdf(const QString& path, const ReportInput& input);

// The module's verdict: every enabled channel passed.
[[nodiscard]] bool modulePasses(const session::ModuleReport& module, double maxSpread);

}  // namespace qv52l::report
