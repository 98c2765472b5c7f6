#pragma once

// The line doctor's verdict in words for the window and the paper alike: one sentence
// per finding (Chinese built from the finding's code and the measured figures, English the
// command line's own), a quality per station, and the report's "通讯检查" page.

#include "session/jobs/line_doctor.h"

#include <QString>

namespace qv52l::report {

enum class Language { Chinese, English };

enum class Quality { Good, Warning, Fault };

// Fault: the module cannot be worked with as it is (another setting, no reply, two at one
// station, refused reads); warning: it works, with something to look at.
[[nodiscard]] Quality quality(const QList<session::Finding>& findings);
[[nodiscard]] QString qualityText(Quality quality, Language language);

[[nodiscard]] QString findingText(const session::Finding& finding,
                                  const session::LineMeasurements& line,
                                  const session::Diagnosis& diagnosis, Language language);
// "站地址 2: ..." or "线路: ..." (station 0).
[[nodiscard]] QString placedFindingText(const session::Finding& finding,
                                        const session::LineMeasurements& line,
                                        const session::Diagnosis& diagnosis, Language language);

// The report's page: the per-station table and the findings.
[[nodiscard]] QString lineCheckHtml(const session::DoctorResult& check, Language language);

}  // namespace qv52l::report
