#pragma once

#include "session/line/session_counters.h"

#include <QStatusBar>

class QLabel;

namespace qv52l::ui {

// The module window's status bar, a part of the window: what the window last did (the
// whole text in its tip), the edits not yet written, and the line's counters.
class WindowStatusBar : public QStatusBar {
  Q_OBJECT

 public:
  // `state`, when given, stands beside the edits: monitoring giving way to a job, say.
  explicit WindowStatusBar(QLabel* state = nullptr, QWidget* parent = nullptr);

  void say(const QString& text);
  // A longer account of what was said (a restore's summary), in the tip.
  void explain(const QString& detail);
  void showEditCount(int count);
  void showCounters(const session::SessionCounters& counters);

  // Named by objectName for tests.
  QLabel* statusText = nullptr;
  QLabel* editsText = nullptr;
  QLabel* countersText = nullptr;
};

}  // namespace qv52l::ui
